// The pieces behind `grids` and `convert`: the GTX format, reading and writing whole
// grids, moving longitudes, wrapping a global grid, cutting a box, node statistics and
// the JSON and point readers.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "geoidbatch/grid_set.h"

#include "common/json_writer.h"
#include "convert/grid_transform.h"
#include "format/gtx_format.h"
#include "grid_io/grid_files.h"
#include "grids/grid_inspection.h"
#ifdef GEOIDBATCH_WITH_GDAL
#include "gdal/gdal_library.h"
#include "projection/centre_placement.h"
#endif
#include "test_support.h"

namespace {

// A quiet NaN used as a node value; NaN never equals itself, so the tests compare such nodes with
// std::isnan or by their bits, never with ==.
const float NAN_NODE = std::numeric_limits<float>::quiet_NaN();

// Compares the four bytes of each float, so -0.0f and 0.0f count as different and two NaNs of one
// bit pattern count as equal, unlike ==.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A grid whose every node tells where it came from: 100 * row + column, from 0.
NodeGrid labelledGrid(const GridHeader& header) {
    NodeGrid grid;
    grid.header = header;
    // Nodes are pushed row by row with the column running fastest, so on a 3 x 4 grid nodes[5] is
    // row 1, column 1 and holds 101; every label of these small grids is an exact float.
    for (int row = 0; row < header.rowCount; ++row) {
        for (int column = 0; column < header.columnCount; ++column)
            grid.nodes.push_back(static_cast<float>(100 * row + column));
    }
    return grid;
}

// A global grid at 30 degrees, written from -180 as the public models are.
const GridHeader GLOBAL_FROM_WEST = makeHeader(-90.0, -180.0, 30.0, 30.0, 7, 12);

// The header bytes are decoded, checked field by field and encoded again; matching all 40 bytes
// shows that decoding and encoding are each other's inverse on a real header.
TEST(GtxFormat, ReadsTheHeaderOfThePublicModelAndKeepsNodeBits) {
    // The first 40 bytes of EGM96's 15' GTX file.
    const unsigned char header[GTX_HEADER_SIZE] = {0xc0, 0x56, 0x80, 0, 0,    0,    0, 0, 0xc0, 0x66, 0x80, 0, 0, 0, 0,
                                                   0,    0x3f, 0xd0, 0, 0,    0,    0, 0, 0,    0x3f, 0xd0, 0, 0, 0, 0,
                                                   0,    0,    0,    0, 0x02, 0xd1, 0, 0, 0x05, 0xa0};
    const GridHeader decoded = decodeGtxHeader(header);
    EXPECT_EQ(decoded.southLat, -90.0);
    EXPECT_EQ(decoded.westLon, -180.0);
    EXPECT_EQ(decoded.latSpacing, 0.25);
    EXPECT_EQ(decoded.lonSpacing, 0.25);
    // With 0.25 degrees from -90 to 90 both poles are rows, 180 / 0.25 + 1 = 721, while the
    // columns from -180 stop one short of 180, 360 / 0.25 = 1440.
    EXPECT_EQ(decoded.rowCount, 721);
    EXPECT_EQ(decoded.columnCount, 1440);
    unsigned char again[GTX_HEADER_SIZE];
    encodeGtxHeader(decoded, again);
    EXPECT_EQ(std::memcmp(header, again, sizeof header), 0);

    // Values keep their bits, big-endian; no-data and NaN stand for each other.
    const float values[] = {-0x1.8p-149f, 85.39092f, -0.0f, NAN_NODE, GTX_NO_DATA};
    unsigned char bytes[4 * 5];
    // Five nodes take 20 bytes, four each, in the order given.
    encodeGtxNodes(values, 5, bytes);
    // Node 3 is NaN, so its bytes must be those of the no-data value; only its first and last byte
    // are checked.
    EXPECT_EQ(bytes[4 * 3], 0xc2);  // -88.8888f = 0xc2b1c711
    EXPECT_EQ(bytes[4 * 3 + 3], 0x11);
    float back[5];
    decodeGtxNodes(bytes, 5, back);
    // The first three must come back bit for bit; the last two only need to be NaN, since no-data
    // decodes to NaN and a NaN's bits are not kept.
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(sameBits(back[k], values[k])) << k;
    EXPECT_TRUE(std::isnan(back[3]));
    EXPECT_TRUE(std::isnan(back[4]));
}

// One grid in four files, native big-endian, native little-endian, GTX named so and GTX without a
// telling extension, must read back to one header and one set of nodes, so the reader has to find
// format and byte order from the content.
TEST(GridFiles, ReadEveryLayoutToTheSameGrid) {
    ScratchDirectory directory;
    // Kind 7 survives the native layouts; the GTX files read back kind 0, as the check in the loop
    // expects.
    const GridHeader header{10.0, 250.0, 0.5, 0.25, 3, 4, 7};
    const NodeGrid grid = labelledGrid(header);
    std::vector<unsigned char> big(GRID_HEADER_SIZE);
    encodeGridHeader(header, big.data());
    // The same header and nodes big-endian: every field reversed.
    for (const auto& [at, size] : {std::pair{0, 8}, {8, 8}, {16, 8}, {24, 8}, {32, 4}, {36, 4}, {40, 4}}) {
        // Each header field is reversed in place: four 8-byte fields at 0, 8, 16 and 24, then
        // three 4-byte fields at 32, 36 and 40; the bytes after 44 up to the end of the header
        // stay as written.
        std::reverse(big.begin() + at, big.begin() + at + size);
    }
    for (const float value : grid.nodes) {
        unsigned char node[4];
        // Each node is encoded as the native layout writes it and appended with its four bytes
        // reversed, which gives the big-endian node.
        encodeNodes(&value, 1, node);
        big.insert(big.end(), {node[3], node[2], node[1], node[0]});
    }
    ASSERT_TRUE(writeBytes(directory.file("big.bin"), big));
    writeGridFile(grid, directory.file("little.bin"), GridFileFormat::native, false);
    writeGridFile(grid, directory.file("grid.gtx"), GridFileFormat::gtx, false);
    // Written as GTX but without the extension, so the reader has to recognise it from its bytes
    // alone.
    writeGridFile(grid, directory.file("gtx-by-content"), GridFileFormat::gtx, false);
    for (const char* name : {"big.bin", "little.bin", "grid.gtx", "gtx-by-content"}) {
        const NodeGrid read = readGridFile(directory.file(name));
        EXPECT_EQ(read.header.westLon, 250.0) << name;
        EXPECT_EQ(read.header.lonSpacing, 0.25) << name;
        EXPECT_EQ(read.header.columnCount, 4) << name;
        // strstr picks out the two GTX files by "gtx" in their names.
        EXPECT_EQ(read.header.kind, std::strstr(name, "gtx") != nullptr ? 0 : 7) << name;
        EXPECT_EQ(read.nodes, grid.nodes) << name;
    }
    // gridFileBytes hands its callback rows and columns counted from 1, hence r - 1 and c - 1 to
    // match labelledGrid; the whole native file, header plus 4 x 12 = 48 bytes of nodes, must
    // equal what the helper builds byte for byte.
    EXPECT_EQ(
        readWholeFile(directory.file("little.bin")),
        std::string(
            reinterpret_cast<const char*>(
                gridFileBytes(header, [](int r, int c) { return static_cast<float>(100 * (r - 1) + c - 1); }).data()),
            GRID_HEADER_SIZE + 4 * 12));
}

// Each broken file must throw CommandError whose message holds the listed text; the match is a
// substring search, so a message may carry more around it.
TEST(GridFiles, RefuseWhatIsNoSoundCompleteGrid) {
    ScratchDirectory directory;
    const NodeGrid grid = labelledGrid(makeHeader(0.0, 0.0, 1.0, 1.0, 3, 3));
    writeGridFile(grid, directory.file("whole.gtx"), GridFileFormat::gtx, false);
    writeGridFile(grid, directory.file("whole.bin"), GridFileFormat::native, false);
    const std::string gtx = readWholeFile(directory.file("whole.gtx"));
    const std::string bin = readWholeFile(directory.file("whole.bin"));
    NodeGrid unsound = grid;
    // A zero latitude spacing is still written, so the writer lets it through and only the reader
    // must refuse it.
    unsound.header.latSpacing = 0.0;
    writeGridFile(unsound, directory.file("flat.gtx"), GridFileFormat::gtx, false);
    // The GTX file of 3 x 3 nodes has 40 + 36 = 76 bytes; four off leaves 72, one node short.
    writeText(directory.file("short.gtx"), gtx.substr(0, gtx.size() - 4));
    writeText(directory.file("short.bin"), bin.substr(0, bin.size() - 1));
    // Twenty bytes, not even the 40-byte GTX header.
    writeText(directory.file("header.gtx"), gtx.substr(0, 20));
    // A hundred zero bytes: long enough for a header, but every spacing and count in it is zero.
    writeText(directory.file("text.bin"), std::string(100, '\0'));
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"flat.gtx", "unsound GTX header: latSpacing is not a positive finite number"},
        {"short.gtx", "truncated: 72 bytes, the GTX header needs 76 bytes"},
        {"short.bin", "truncated: 79 bytes, its header needs 80 bytes"},
        {"header.gtx", "20 bytes, shorter than a GTX header"},
        {"text.bin", "no sound grid header"},
        {"absent.bin", "cannot open"},
    };
    for (const auto& c : cases) {
        try {
            readGridFile(directory.file(c.name));
            // Reached only when no exception was thrown; absent.bin is never written, so it has to
            // fail at opening.
            ADD_FAILURE() << c.name << " was read";
        } catch (const CommandError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
        }
    }
}

// Without the replace flag an existing file is refused and kept; with it the file is replaced; a
// write into a missing directory throws; and afterwards out.bin must be the only regular file, so
// no temporary is left beside it.
TEST(GridFiles, ReplaceOnlyWhenAskedAndLeaveNothingBeside) {
    ScratchDirectory directory;
    const NodeGrid grid = labelledGrid(makeHeader(0.0, 0.0, 1.0, 1.0, 2, 2));
    writeText(directory.file("out.bin"), "old");
    EXPECT_THROW(writeGridFile(grid, directory.file("out.bin"), GridFileFormat::native, false), CommandError);
    EXPECT_EQ(readWholeFile(directory.file("out.bin")), "old");
    writeGridFile(grid, directory.file("out.bin"), GridFileFormat::native, true);
    EXPECT_EQ(readGridFile(directory.file("out.bin")).nodes, grid.nodes);
    EXPECT_THROW(writeGridFile(grid, directory.file("no-such-directory/out.bin"), GridFileFormat::native, false),
                 CommandError);
    int files = 0;
    // is_regular_file gives 0 or 1, so the sum counts the regular files in the directory.
    for (const auto& entry : std::filesystem::directory_iterator(directory.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
}

// A GeoTIFF round trip must keep the georeferencing and every node's bits, and a raster tagged
// with a projected system must be refused rather than read as degrees.
TEST(Rasters, GeoTiffKeepsNodeBitsAndProjectedRastersAreRefused) {
    if (!rastersAvailable()) GTEST_SKIP() << "built without GDAL";
    ScratchDirectory directory;
    // South and west off whole degrees and two different spacings, so that a swap or a rounding of
    // any of the four values shows.
    NodeGrid grid = labelledGrid(makeHeader(-10.5, 250.25, 0.5, 0.25, 5, 7));
    grid.nodes[3] = NAN_NODE;
    // The lowest finite float, which must come back as that value and not as no-data.
    grid.nodes[4] = -0x1.fffffep+127f;
    writeGridFile(grid, directory.file("grid.tif"), GridFileFormat::geotiff, false);
    const NodeGrid read = readGridFile(directory.file("grid.tif"));
    EXPECT_EQ(read.header.southLat, -10.5);
    EXPECT_EQ(read.header.westLon, 250.25);
    EXPECT_EQ(read.header.latSpacing, 0.5);
    EXPECT_EQ(read.header.lonSpacing, 0.25);
    ASSERT_EQ(read.nodes.size(), grid.nodes.size());
    for (std::size_t k = 0; k < grid.nodes.size(); ++k) {
        // A node passes if its bits match, or if both sides are NaN of any pattern.
        EXPECT_TRUE(sameBits(read.nodes[k], grid.nodes[k]) || (std::isnan(read.nodes[k]) && std::isnan(grid.nodes[k])))
            << k;
    }
    // The same raster said to be in a projected system.
    const std::string translate = "gdal_translate -q -a_srs EPSG:3857 '" + directory.file("grid.tif") + "' '" +
                                  directory.file("projected.tif") + "' 2>/dev/null";
    // gdal_translate with -a_srs only assigns the system and leaves the cells as they were; the
    // paths are quoted for names with blanks and its messages are discarded; without the tool the
    // rest is skipped.
    if (std::system(translate.c_str()) != 0) GTEST_SKIP() << "no gdal_translate (Debian: gdal-bin)";
    try {
        readGridFile(directory.file("projected.tif"));
        ADD_FAILURE() << "a projected raster was read";
    } catch (const CommandError& error) {
        EXPECT_NE(std::string(error.what()).find("a projected grid"), std::string::npos) << error.what();
    }
}

#ifdef GEOIDBATCH_WITH_GDAL
// GDAL 3.6 writes signed bytes as Byte with PIXELTYPE=SIGNEDBYTE and reads them back as
// the unsigned bytes of the same bits (-5 as 251): a grid of them is read as signed.
TEST(Rasters, SignedBytesAreReadAsSigned) {
    std::string why;
    const GdalLibrary* gdal = loadGdal(why);
    if (gdal == nullptr) GTEST_SKIP() << why;
    ScratchDirectory directory;
    const std::string name = directory.file("signed.tif");
    const char* options[] = {"PIXELTYPE=SIGNEDBYTE", nullptr};
    // Three columns by two rows, one band of Byte, created with the signed-byte option.
    GdalDataset dataset(*gdal, gdal->GDALCreate(gdal->GDALGetDriverByName("GTiff"), name.c_str(), 3, 2, 1, GDT_Byte,
                                                const_cast<char**>(options)));
    ASSERT_NE(dataset.get(), nullptr);
    // Origin at 5 E, 50 N, one degree per cell, rows running south: the cells cover 5..8 E and
    // 48..50 N.
    double transform[6] = {5.0, 1.0, 0.0, 50.0, 0.0, -1.0};
    ASSERT_EQ(gdal->GDALSetGeoTransform(dataset.get(), transform), CE_None);
    // Written as Byte, so -5 is stored as the bits of 251, which the reader must turn back into
    // -5.
    std::int8_t cells[] = {-5, -128, 127, 0, 1, -1};  // rows from the north
    ASSERT_EQ(gdal->GDALRasterIO(gdal->GDALGetRasterBand(dataset.get(), 1), GF_Write, 0, 0, 3, 2, cells, 3, 2, GDT_Byte,
                                 0, 0),
              CE_None);
    ASSERT_TRUE(dataset.close());
    // The grid's rows go from the south, so the raster's second row comes first.
    const std::vector<float> expected = {0.0f, 1.0f, -1.0f, -5.0f, -128.0f, 127.0f};  // rows from the south
    EXPECT_EQ(readGridFile(name).nodes, expected);
}

// Projected positions go through the projection's inverse alone only where that gives
// GDAL's own coordinates, bit for bit; else through GDAL. Either way the values are GDAL's.
TEST(Placement, TheProjectionsInverseIsTakenWhereItGivesGdalsCoordinates) {
    std::string why;
    const GdalLibrary* gdal = loadGdal(why);
    if (gdal == nullptr) GTEST_SKIP() << why;
    const struct {
        const char* crs;
        double east;
        double north;
        bool direct;
    } cases[] = {
        {"EPSG:32632", 500000, 5000000, true},   // UTM: one inverse projection
        {"EPSG:3035", 4321000, 3210000, true},   // LAEA Europe
        {"EPSG:3857", 1000000, 6000000, false},  // Web Mercator: GDAL has a formula of its own
    };
    // For each system the placement's own choice of path is checked, then its results compared bit
    // for bit with GDAL's transformation of the same points.
    for (const auto& c : cases) {
        GdalSpatialReference crs(*gdal, gdal->OSRNewSpatialReference(nullptr));
        ASSERT_EQ(gdal->OSRSetFromUserInput(crs.get(), c.crs), OGRERR_NONE) << c.crs;
        // Traditional GIS order makes x the easting or longitude and y the northing or latitude on
        // both paths, whatever axis order the system's definition gives.
        gdal->OSRSetAxisMappingStrategy(crs.get(), OAMS_TRADITIONAL_GIS_ORDER);
        std::vector<double> x;
        std::vector<double> y;
        // A 5 x 5 patch: k % 5 picks the column and k / 5 the row, 1000.5 m apart east and 1000.25
        // m north, so no coordinate is a whole number.
        for (int k = 0; k < 25; ++k) {
            x.push_back(c.east + 1000.5 * (k % 5));
            y.push_back(c.north + 1000.25 * (k / 5));
        }
        const CentrePlacement placement(*gdal, crs.get(), x, y, 1);
        EXPECT_EQ(placement.direct(), c.direct) << c.crs;

        // The geographic system of the same datum, cloned from the projected one, as the
        // transformation's target.
        const GdalSpatialReference geographic(*gdal, gdal->OSRCloneGeogCS(crs.get()));
        gdal->OSRSetAxisMappingStrategy(geographic.get(), OAMS_TRADITIONAL_GIS_ORDER);
        const GdalTransformation transformation(*gdal,
                                                gdal->OCTNewCoordinateTransformation(crs.get(), geographic.get()));
        ASSERT_NE(transformation, nullptr);
        std::vector<double> gdalX = x;
        std::vector<double> gdalY = y;
        // One flag per point, set by OCTTransformEx; started at 1.
        std::vector<int> gdalPlaced(x.size(), 1);
        // GDAL works on copies, so x and y stay the projected input for the placement below.
        gdal->OCTTransformEx(transformation.get(), static_cast<int>(x.size()), gdalX.data(), gdalY.data(), nullptr,
                             gdalPlaced.data());
        std::vector<int> placed(x.size(), 0);
        // place rewrites x and y in place with the geographic coordinates and marks each point it
        // placed.
        placement.place(0, x, y, placed);
        for (std::size_t k = 0; k < x.size(); ++k) {
            ASSERT_EQ(placed[k], 1) << c.crs;
            // bit_cast compares all 64 bits, so even a last-bit difference from GDAL's result
            // fails.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(x[k]), std::bit_cast<std::uint64_t>(gdalX[k])) << c.crs;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(y[k]), std::bit_cast<std::uint64_t>(gdalY[k])) << c.crs;
        }
    }
}
#endif

// onEastLongitudes must move each grid so that the batch run, comparing longitudes on 0..360,
// finds it; the one crossing 0 is left where it is and reported by longitudesTheBatchRunMisses.
TEST(Longitudes, MoveOntoZeroTo360AsTheBatchRunComparesThem) {
    const struct {
        GridHeader header;
        double west;
        int columns;
        float firstNode;      // node (0, 0) after the move
        bool batchRunMisses;  // covered longitudes that the batch run finds nowhere
    } cases[] = {
        {GLOBAL_FROM_WEST, 0.0, 12, 6.0f, false},                                // rotated by half a turn
        {makeHeader(-90.0, -180.0, 30.0, 30.0, 7, 13), 0.0, 12, 6.0f, false},    // -180..180: the repeat goes
        {makeHeader(-90.0, 90.0, 30.0, 30.0, 7, 12), 0.0, 12, 9.0f, false},      // 90..420: 360 is column 9
        {makeHeader(-90.0, 0.0, 30.0, 30.0, 7, 12), 0.0, 12, 0.0f, false},       // already there
        {makeHeader(30.0, -110.0, 0.5, 0.5, 41, 61), 250.0, 61, 0.0f, false},    // regional, west of 0
        {makeHeader(30.0, 610.0, 0.5, 0.5, 41, 61), 250.0, 61, 0.0f, false},     // regional, a turn beyond
        {makeHeader(30.0, -10.0, 0.5, 0.5, 41, 41), -10.0, 41, 0.0f, true},      // crosses 0: left
        {makeHeader(30.0, 347.5, 0.25, 0.25, 9, 54), 347.5, 54, 0.0f, false},    // its margin reaches past 360
        {makeHeader(30.0, -0.5, 0.25, 0.25, 9, 1445), -0.5, 1445, 0.0f, false},  // wrapped: margins both sides
        {makeHeader(30.0, -0.5, 0.25, 0.25, 9, 166), -0.5, 166, 0.0f, false},    // a margin west of 0 only
    };
    // Worked cases: the -180 grid of 12 columns has 0 at column 6 (-180 + 6 x 30), so after the
    // half-turn node (0, 0) holds label 6; the 90 grid runs to 420 and its column 9 is 360, that
    // is 0, so it starts with label 9; -110 and 610 each move by a whole turn to 250; -0.5 with
    // 1445 columns ends at -0.5 + 1444 x 0.25 = 360.5.
    for (const auto& c : cases) {
        const NodeGrid moved = onEastLongitudes(labelledGrid(c.header));
        EXPECT_EQ(moved.header.westLon, c.west) << c.header.westLon;
        EXPECT_EQ(moved.header.columnCount, c.columns) << c.header.westLon;
        EXPECT_EQ(moved.at(0, 0), c.firstNode) << c.header.westLon;
        // Along row 1 the labels grow by one per column; a rotated grid wraps back once by its 12
        // columns, so in the first case at(1, 11) = 105 = 106 + 11 - 12.
        EXPECT_EQ(moved.at(1, c.columns - 1),
                  moved.at(1, 0) + static_cast<float>(c.columns - 1) - (c.firstNode > 0 ? 12.0f : 0.0f))
            << c.header.westLon;
        // Filled by the call; only the returned flag is checked.
        LongitudeSpan missed;
        EXPECT_EQ(longitudesTheBatchRunMisses(gridEntryFromHeader(moved.header), missed), c.batchRunMisses)
            << c.header.westLon;
    }
}

// placedForTheBatchRun moves a span by whole turns; turnedInto brings one longitude into a single
// turn from a lower bound (TurnFrom) or up to an upper bound (TurnTo).
TEST(Longitudes, PlacedForTheBatchRunByWholeTurns) {
    const struct {
        double west, east;
        double placedWest, placedEast;
    } cases[] = {
        {-12.0, 40.0, -12.0, 40.0},   // across 0: more of it east of 0 stays there
        {348.0, 40.0, -12.0, 40.0},   // the same, written with east < west
        {-40.0, 12.0, 320.0, 372.0},  // more of it west of 0: on 320..360 it is found
        {-12.0, 0.0, 348.0, 360.0},   // ends at 0: wholly on 0..360
        {-110.0, -80.0, 250.0, 280.0}, {610.0, 640.0, 250.0, 280.0},
        {350.0, 370.0, 350.0, 370.0},  // as much either way: the least move
        {-180.0, 180.0, 0.0, 360.0},   // a whole turn
    };
    for (const auto& c : cases) {
        const LongitudeSpan placed = placedForTheBatchRun(c.west, c.east);
        EXPECT_EQ(placed.west, c.placedWest) << c.west << ".." << c.east;
        EXPECT_EQ(placed.east, c.placedEast) << c.west << ".." << c.east;
    }
    // Whole turns are taken off exactly: 1e17 is 280 degrees on from 0.
    EXPECT_EQ(turnedInto(TurnFrom{0.0}, 1e17), 280.0);
    // -1e17 comes out as 80, that is -280 + 360: TurnFrom{-180} gives results from -180 up to
    // below 180.
    EXPECT_EQ(turnedInto(TurnFrom{-180.0}, -1e17), -280.0 + 360.0);
    // TurnTo{180} keeps 180 itself, so 540 and -180, each whole turns away from 180, both land on
    // 180.
    EXPECT_EQ(turnedInto(TurnTo{180.0}, 540.0), 180.0);
    EXPECT_EQ(turnedInto(TurnTo{180.0}, -180.0), 180.0);
    // An infinite longitude has no place in any turn and comes back as NaN.
    EXPECT_TRUE(std::isnan(turnedInto(TurnFrom{0.0}, std::numeric_limits<double>::infinity())));
}

TEST(GlobalWrap, CopiesColumnsAndReflectsRowsSoEveryLongitudeAndThePolesGetTheFullWindow) {
    std::string warning;
    const NodeGrid source = onEastLongitudes(labelledGrid(GLOBAL_FROM_WEST));
    // wrapGlobal reports what it could not do through the warning string, which must stay empty
    // for a full global grid.
    const NodeGrid wrapped = wrapGlobal(source, warning);
    EXPECT_EQ(warning, "");
    // Two rows and columns before the first covered position's anchor, three after the
    // last; the last column anchors on 360 itself.
    EXPECT_EQ(wrapped.header.southLat, -150.0);
    EXPECT_EQ(wrapped.header.westLon, -60.0);
    EXPECT_EQ(wrapped.header.rowCount, 7 + 2 + 3);
    EXPECT_EQ(wrapped.header.columnCount, 12 + 2 + 4);
    for (int row = 0; row < wrapped.header.rowCount; ++row) {
        const double lat = -150.0 + 30.0 * row;
        for (int column = 0; column < wrapped.header.columnCount; ++column) {
            const double lon = -60.0 + 30.0 * column;
            const bool beyondPole = std::fabs(lat) > 90.0;
            // Beyond a pole the latitude is reflected back, -120 to -60 and 120 to 60, and the
            // longitude moved half a turn, as on the far side of the pole.
            const double sourceLat = lat < -90.0 ? -180.0 - lat : lat > 90.0 ? 180.0 - lat : lat;
            // Adding 720 keeps fmod's argument positive for the lowest longitude: -60 beyond a
            // pole gives -60 + 180 + 720 = 840, which is 120.
            const double sourceLon = std::fmod(lon + (beyondPole ? 180.0 : 0.0) + 720.0, 360.0);
            // Source rows count from -90 and columns from 0 in 30-degree steps; lround turns the
            // quotients into indices.
            const float expected = source.at(std::lround((sourceLat + 90.0) / 30.0), std::lround(sourceLon / 30.0));
            ASSERT_EQ(wrapped.at(row, column), expected) << lat << " " << lon;
        }
    }

    // Read by the library: every longitude and both poles on the 6x6 window, and a
    // western longitude served as its eastern equal.
    ScratchDirectory directory;
    writeGridFile(wrapped, directory.file("global.bin"), GridFileFormat::native, false);
    // The wrapped grid is now read through the library's GridSet, as a batch run reads it.
    const GridSet set = GridSet::openFiles({directory.file("global.bin")});
    for (const auto& [lat, lon] : {std::pair{0.0, 0.0},
                                   {0.0, 359.99},
                                   {0.0, 360.0},
                                   {-90.0, 10.0},
                                   {90.0, 10.0},
                                   {-89.99, 200.0},
                                   {89.99, 0.0},
                                   {45.0, -0.1},
                                   {-90.0, 0.0},
                                   {90.0, 359.99}}) {
        // spline6 is the status of a position served by the full 6 x 6 window.
        EXPECT_EQ(set.height(lat, lon).status, Status::spline6) << lat << " " << lon;
    }
    const Height west = set.height(45.0, -0.1);
    const Height east = set.height(45.0, 359.9);
    // -0.1 and 359.9 are one place; the two values must be exactly equal, not just close.
    EXPECT_EQ(west.value, east.value);
}

TEST(GlobalWrap, RefusesWhatCannotWrapAndWrapsOnlyColumnsShortOfThePoles) {
    const GridHeader refused[] = {
        makeHeader(30.0, 250.0, 0.5, 0.5, 41, 61),  // regional
        makeHeader(-90.0, 0.0, 40.0, 40.0, 5, 9),   // nine columns: L + 180 is no column
        makeHeader(-80.0, 0.0, 25.0, 30.0, 7, 12),  // rows do not reflect onto rows
        makeHeader(0.0, 0.0, 1.0, 1.0, 10, 359),    // 359 columns of 1 degree make no turn
    };
    for (const GridHeader& header : refused) {
        std::string warning;
        EXPECT_THROW(wrapGlobal(labelledGrid(header), warning), CommandError) << header.columnCount;
        // planGlobalWrap must give a refusal for each header that wrapGlobal throws on, without
        // wrapping anything.
        EXPECT_NE(planGlobalWrap(header).refusal, WrapRefusal::none) << header.columnCount;
    }
    std::string warning;
    // A band from -60 to 60 at 10 degrees reaches neither pole: its 13 rows stay, its 12 columns
    // gain 2 + 4 to make 18, and the warning names the poles.
    const NodeGrid band = wrapGlobal(labelledGrid(makeHeader(-60.0, 0.0, 10.0, 30.0, 13, 12)), warning);
    EXPECT_EQ(band.header.rowCount, 13);
    EXPECT_EQ(band.header.columnCount, 18);
    EXPECT_NE(warning.find("poles"), std::string::npos);
}

TEST(Box, KeepsTheNodesInsideWithMarginsForTheFullWindowFromTheSourcesOwnNodes) {
    // 11 x 11 nodes at 0..10, one degree apart: 100 * row + column.
    const NodeGrid grid = labelledGrid(makeHeader(0.0, 0.0, 1.0, 1.0, 11, 11));
    // Boxes are south, north, west, east. Rows run from two before the node at or south of the
    // box's south edge to three after the node at or south of its north edge, clipped to the
    // source: 2..5 gives 0..8, 9 rows, and 3.2..3.8 anchors on 3 at both edges, giving 1..6, 6
    // rows.
    const struct {
        GridExtent box;
        double south, west;
        int rows, columns;
        bool warns;  // the source ends too near the box to serve all of it
    } cases[] = {
        // Two rows and columns before the box, three after it, as the 6x6 window needs.
        {{2.0, 5.0, 3.0, 4.0}, 0.0, 1.0, 9, 7, false},
        // Between node lines: both neighbours; the source has one column west of it.
        {{3.2, 3.8, 3.2, 3.8}, 1.0, 1.0, 6, 6, false},
        {{1.5, 2.5, 0.5, 1.5}, 0.0, 0.0, 6, 5, true},
        // Beyond the source: all of it.
        {{-5.0, 50.0, 0.0, 50.0}, 0.0, 0.0, 11, 11, true},
        // Across 0 on a grid that starts at 0.
        {{4.0, 5.0, -5.0, 2.0}, 2.0, 0.0, 7, 6, true},
        // Across 0 written as east < west: the same.
        {{4.0, 5.0, 355.0, 2.0}, 2.0, 0.0, 7, 6, true},
    };
    for (const auto& c : cases) {
        std::string warning;
        const NodeGrid cut = cutBox(grid, c.box, warning);
        EXPECT_EQ(cut.header.southLat, c.south) << c.box.southLat << " " << c.box.westLon;
        EXPECT_EQ(cut.header.westLon, c.west) << c.box.southLat << " " << c.box.westLon;
        EXPECT_EQ(cut.header.rowCount, c.rows) << c.box.southLat << " " << c.box.westLon;
        EXPECT_EQ(cut.header.columnCount, c.columns) << c.box.southLat << " " << c.box.westLon;
        // Nodes sit one degree apart from 0, so the first node's label is 100 x south + west.
        EXPECT_EQ(cut.at(0, 0), static_cast<float>(100 * c.south + c.west)) << c.box.southLat << " " << c.box.westLon;
        // The box 1.5..2.5 by 0.5..1.5 wants rows from -1 and columns from -2; clipping them to 0
        // loses part of the window, which must raise a warning.
        EXPECT_EQ(!warning.empty(), c.warns) << c.box.southLat << " " << c.box.westLon << ": " << warning;
    }
    // Each must throw: south above north, a box with no node inside, and an infinite edge.
    const GridExtent refused[] = {
        {5.0, 2.0, 0.0, 10.0},    // south of north
        {20.0, 30.0, 0.0, 10.0},  // no node inside
        {0.0, std::numeric_limits<double>::infinity(), 0.0, 10.0},
    };
    for (const GridExtent& box : refused) {
        std::string warning;
        EXPECT_THROW(cutBox(grid, box, warning), CommandError) << box.southLat << " " << box.westLon;
    }
}

TEST(Box, AcrossZeroOnAGlobalGridGivesOneGridThatServesEveryPositionOfTheBox) {
    // A global grid at 2 degrees; boxes cut across 0 and meeting at 0.
    const NodeGrid global = onEastLongitudes(labelledGrid(makeHeader(-90.0, -180.0, 2.0, 2.0, 91, 181)));
    ScratchDirectory directory;
    std::string wrapWarning;
    // The wrapped whole grid is the reference that the cut grids are checked against.
    writeGridFile(wrapGlobal(global, wrapWarning), directory.file("global.bin"), GridFileFormat::native, false);
    const struct {
        const char* name;
        GridExtent box;
        double west;
    } boxes[] = {
        {"across.bin", {30.0, 60.0, -12.0, 40.0}, -16.0},
        {"west.bin", {30.0, 60.0, -12.0, 0.0}, 344.0},
        {"east.bin", {30.0, 60.0, 0.0, 40.0}, -4.0},
    };
    // The expected west edges lie two 2-degree columns before each box's first anchor: -12 gives
    // -16, 0 gives -4, and the western half, placed on 348..360 by a whole turn, gives 344.
    for (const auto& b : boxes) {
        std::string warning;
        const NodeGrid cut = cutBox(global, b.box, warning);
        EXPECT_EQ(warning, "") << b.name;
        EXPECT_EQ(cut.header.westLon, b.west) << b.name;
        writeGridFile(cut, directory.file(b.name), GridFileFormat::native, false);
    }
    const GridSet source = GridSet::openFiles({directory.file("global.bin")});
    const GridSet across = GridSet::openFiles({directory.file("across.bin")});
    const GridSet halves = GridSet::openFiles({directory.file("west.bin"), directory.file("east.bin")});
    // asGiven keeps each longitude as written instead of moving it, as the batch run compares
    // them.
    QueryOptions batchRun;
    batchRun.longitudes = Longitudes::asGiven;
    for (double lat = 30.0; lat <= 60.0; lat += 1.25) {
        for (double lon = -12.0; lon <= 40.0; lon += 0.75) {
            const Height expected = source.height(lat, lon);
            for (const GridSet* set : {&across, &halves}) {
                const Height got = set->height(lat, lon);
                EXPECT_EQ(got.status, Status::spline6) << lat << " " << lon;
                // The cut grids hold the same nodes, so their values may differ from the reference
                // only by float rounding, within 1e-4.
                EXPECT_NEAR(got.value, expected.value, 1e-4) << lat << " " << lon;
            }
            // The batch run's own rule finds every position of the box in the two halves.
            EXPECT_EQ(halves.height(lat, movedUpOnce(lon), batchRun).status, Status::spline6) << lat << " " << lon;
        }
    }
}

TEST(NodeStatistics, CountEveryKindOfNodeInOnePass) {
    // 3 x 3 nodes: one NaN, one beyond the limit, and the file two nodes short; as the
    // batch run opens it, the short file loads.
    std::vector<unsigned char> bytes = gridFileBytes(makeHeader(0.0, 0.0, 1.0, 1.0, 3, 3), [](int r, int c) {
        // Rows and columns count from 1 here; rows give -1, -2 and -3, with NaN at (1, 2) and 150,
        // beyond the limit, at (2, 1).
        if (r == 1 && c == 2) return NAN_NODE;
        if (r == 2 && c == 1) return 150.0f;
        return static_cast<float>(-r);
    });
    // Eight bytes off the end drop the last two nodes, (3, 2) and (3, 3).
    bytes.erase(bytes.end() - 8, bytes.end());
    ScratchDirectory directory;
    ASSERT_TRUE(writeBytes(directory.file("grid.bin"), bytes));
    // asStored lets the short file load, its missing nodes reading as NaN.
    const GridSet set = GridSet::openFiles({directory.file("grid.bin")}, OpenOptions{FileCheck::asStored});
    const std::optional<GridView> grid = GridView::of(set, directory.file("grid.bin"));
    ASSERT_TRUE(grid);
    // Of nine nodes two are missing and one is NaN, which leaves -1, -1, -2, 150, -2 and -3 for
    // the minimum, maximum and mean.
    const NodeStatistics statistics = nodeStatistics(*grid);
    EXPECT_EQ(statistics.nodes, 9u);
    EXPECT_EQ(statistics.missingNodes, 2u);
    EXPECT_EQ(statistics.nanNodes, 1u);
    EXPECT_EQ(statistics.beyondLimit, 1u);
    EXPECT_EQ(statistics.reachableBeyond, 1u);
    EXPECT_EQ(statistics.minimum, -3.0);
    EXPECT_EQ(statistics.maximum, 150.0);
    EXPECT_EQ(statistics.mean, (-1.0 - 1.0 + 150.0 - 2.0 - 2.0 - 3.0) / 6.0);

    const Inspection inspection = inspectGrids(set.report(), &set);
    // The report must hold three problems and fail the check; only the first, about the short
    // file, is checked by its text.
    ASSERT_EQ(inspection.problems.size(), 3u);
    EXPECT_TRUE(inspection.failsCheck());
    EXPECT_EQ(inspection.problems[0].text,
              "grid.bin: short: 72 bytes where the header needs 80; the last 2 nodes read as NaN");
}

// Two-space indentation, a comma after every member but the last, NaN written as null, the largest
// 64-bit unsigned written whole and an empty object as {}.
TEST(JsonWriter, NestsEscapesAndWritesShortestNumbers) {
    JsonWriter json;
    json.beginObject();
    json.key("name").value("a \"b\"\n");
    json.key("values").beginArray();
    json.value(0.25);
    json.value(-109.5);
    json.value(std::numeric_limits<double>::quiet_NaN());
    json.value(std::uint64_t{18446744073709551615u});
    json.endArray();
    json.key("empty").beginObject();
    json.endObject();
    json.endObject();
    EXPECT_EQ(json.text(),
              "{\n  \"name\": \"a \\\"b\\\"\\n\",\n  \"values\": [\n    0.25,\n    -109.5,\n    null,\n"
              "    18446744073709551615\n  ],\n  \"empty\": {}\n}\n");
    // shortestText gives the fewest digits that read back to the same value, so a float 0.1 prints
    // as 0.1 and not as its double expansion.
    EXPECT_EQ(shortestText(0.1f), "0.1");
    EXPECT_EQ(shortestText(1.0 / 120.0), "0.008333333333333333");
}

}  // namespace
