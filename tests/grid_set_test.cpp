// The library's public contract: opening a set, what each position gets and why, the
// longitude conventions, bulk against per-point queries, lattices against bulk queries,
// and queries from many threads.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "geoidbatch/geoidbatch.h"

#include "engine/grid_interpolation.h"
#include "engine/grid_layout.h"
#include "engine/grid_set_internal.h"
#include "engine/loaded_grids.h"
#include "grid_format_writers.h"
#ifdef GEOIDBATCH_TEST_GEOTIFF
#include "geotiff_writer.h"
#endif
#include "random_grid_sets.h"
#include "test_support.h"

// Every allocation through operator new in this program is counted, so that a test can
// hold the header's word on what a query allocates. ThreadSanitizer's runtime defines
// operator new itself, so under it nothing is counted and that test is skipped.
#if defined(__SANITIZE_THREAD__)
#define GEOIDBATCH_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Clang reports ThreadSanitizer through __has_feature, GCC through __SANITIZE_THREAD__; either one
// turns counting off.
#define GEOIDBATCH_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef GEOIDBATCH_COUNTS_ALLOCATIONS
// Without a thread sanitizer, the replacement operators below are compiled in and every allocation
// is counted.
#define GEOIDBATCH_COUNTS_ALLOCATIONS 1
#endif

namespace {
// Bumped by every replaced operator new. Relaxed order is enough because a test only compares the
// running total before and after a call and never orders other memory by it.
std::atomic<std::size_t> allocations{0};
}  // namespace

#if GEOIDBATCH_COUNTS_ALLOCATIONS

// Each delete frees what the matching new took from malloc; GCC, seeing a replaced new
// inlined beside std::free, takes them for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// A zero size is raised to 1 so that malloc gives a distinct non-null block; a null from malloc(0)
// would otherwise throw bad_alloc for a request that must succeed.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
// The array form forwards to the single form, so each new[] counts once.
void* operator new[](std::size_t size) { return operator new(size); }
// The nothrow forms too (GDAL, linked here, uses them): every form that a delete below
// frees must come from malloc.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // Counted like the throwing form, but a failed malloc returns null, as the nothrow forms must,
    // instead of throwing.
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
// Every delete form, plain or nothrow, sized or not, calls std::free. This pairs correctly only
// because every replaced new above takes its memory from malloc.
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
// Sized delete ignores the size, since free needs none.
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace {

const double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
const float NAN_VALUE_FLOAT = std::numeric_limits<float>::quiet_NaN();

// Compares representations, not values: two NaNs with the same bits match, while 0.0 and −0.0 do
// not, the opposite of ==. Results are held to the bit, not just to numeric equality.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// 41 x 61 nodes over 30..50 N, 250..280 E, half a degree apart, values 0.5 * row +
// 0.25 * column; node (21, 31) is NaN and node (41, 40) beyond the data limit.
const GridHeader REGIONAL = makeHeader(30.0, 250.0, 0.5, 0.5, 41, 61);
// Row 21, column 31 sits mid-grid, where a 6x6 spline window can take it in. Node (41, 40) lies in
// the top row, where only the 3x3 fit reaches, and 150 is beyond the data limit. Every other node
// lies on a plane, e.g. (1, 1) = 0.75, which every fit reproduces.
float regionalNode(int row, int column) {
    if (row == 21 && column == 31) return std::numeric_limits<float>::quiet_NaN();
    if (row == 41 && column == 40) return 150.0f;
    return static_cast<float>(0.5 * row + 0.25 * column);
}

// The same area written on -180..180, and a coarse global grid behind both.
const GridHeader REGIONAL_WEST = makeHeader(30.0, -110.0, 0.5, 0.5, 41, 61);
// 91 rows from −90 in steps of 2 reach 90, and 181 columns from 0 reach 360, so the global grid
// spans every longitude on 0..360.
const GridHeader GLOBAL = makeHeader(-90.0, 0.0, 2.0, 2.0, 91, 181);
// Small values that change from node to node, ranging from −4 to 6.
float globalNode(int row, int column) { return static_cast<float>(row % 7 - column % 5); }

// Writes the three files into a fresh scratch directory on construction. openDirectory does not
// look for the name west.grid, so a directory open finds only the first two; the results of
// writeBytes are not checked here.
struct GridFiles {
    ScratchDirectory directory;
    GridFiles() {
        writeBytes(directory.file("k7306u00.bin"), gridFileBytes(REGIONAL, regionalNode));
        writeBytes(directory.file("k7306g00.bin"), gridFileBytes(GLOBAL, globalNode));
        writeBytes(directory.file("west.grid"), gridFileBytes(REGIONAL_WEST, regionalNode));
    }
};

TEST(GridSetOpening, ByDirectoryOrByFilesInTheOrderGiven) {
    GridFiles files;
    // Table order puts the regional grid first, so it is the one that serves (40, 260).
    const GridSet byDirectory = GridSet::openDirectory(files.directory.path());
    ASSERT_EQ(byDirectory.grids().size(), 2u);
    EXPECT_EQ(byDirectory.grids()[0].path, files.directory.path() / "k7306u00.bin");
    EXPECT_EQ(byDirectory.height(40.0, 260.0).grid, 0);

    // Any names, and the list's order is the priority: the global grid first now.
    const GridSet byFiles =
        GridSet::openFiles({files.directory.file("k7306g00.bin"), files.directory.file("west.grid")});
    ASSERT_EQ(byFiles.grids().size(), 2u);
    // The global grid now has priority and serves the same point, although the regional grid
    // covers it too.
    EXPECT_EQ(byFiles.height(40.0, 260.0).grid, 0);
    const GridReport& west = byFiles.grids()[1];
    // In the grid file format, the west-convention header keeps −110. eastLon = −110 + 60 × 0.5 =
    // −80, and the covered area lies one spacing in: −110 + 0.5 = −109.5 and 30 + 40 × 0.5 − 0.5 =
    // 49.5.
    EXPECT_EQ(west.header.westLon, -110.0);
    EXPECT_EQ(west.extent.eastLon, -80.0);
    EXPECT_EQ(west.covered.westLon, -109.5);
    EXPECT_EQ(west.covered.northLat, 49.5);
}

TEST(GridSetOpening, SourcesInTheOrderGivenEachFileOnceAtItsFirstPlace) {
    GridFiles files;
    const std::filesystem::path& here = files.directory.path();
    ScratchDirectory models;
    std::filesystem::copy_file(files.directory.file("k7306g00.bin"), models.file("test-model.bin"));
    // The link reaches the regional file under another name, for the fourth case.
    std::filesystem::create_symlink(here / "k7306u00.bin", here / "linked.grid");
    // The model source is looked up in the directories this variable names; the copy there is
    // found as test-model.bin.
    setenv("GEOIDBATCH_MODEL_PATH", models.path().string().c_str(), 1);
    const GridSource directory = GridSource::directory(here);
    const GridSource west = GridSource::file(here / "west.grid");
    const GridSource model = GridSource::model("test-model");
    struct Case {
        const char* name;
        std::vector<GridSource> sources;
        std::vector<std::filesystem::path> grids;  // in priority
        std::vector<GridSource> from;              // the source of each
    };
    // Each file is kept once, at the first place any source reaches it. The ./ spelling of
    // west.grid is dropped. The link keeps the regional file at its own place, with its own name
    // and source. The directory then adds only the global file.
    const Case cases[] = {
        {"a file before a directory",
         {west, directory},
         {here / "west.grid", here / "k7306u00.bin", here / "k7306g00.bin"},
         {west, directory, directory}},
        {"a directory before a file",
         {directory, west},
         {here / "k7306u00.bin", here / "k7306g00.bin", here / "west.grid"},
         {directory, directory, west}},
        {"a model last", {west, model}, {here / "west.grid", models.path() / "test-model.bin"}, {west, model}},
        {"a file given twice, by another spelling and by a link, and again through its directory",
         {west, GridSource::file(here / "." / "west.grid"), GridSource::file(here / "linked.grid"), directory},
         {here / "west.grid", here / "linked.grid", here / "k7306g00.bin"},
         {west, GridSource::file(here / "linked.grid"), directory}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GridSet set = GridSet::open(c.sources);
        ASSERT_EQ(set.grids().size(), c.grids.size());
        for (std::size_t k = 0; k < c.grids.size(); ++k) {
            EXPECT_EQ(set.grids()[k].path, c.grids[k]);
            EXPECT_EQ(set.grids()[k].source, c.from[k]);
        }
        // Every file is named once in the report too.
        std::vector<std::filesystem::path> reported;
        // Made absolute and sorted, the report's paths must contain no two equal neighbours, so no
        // entry names the same path twice.
        for (const GridReport& report : set.report()) reported.push_back(std::filesystem::absolute(report.path));
        std::sort(reported.begin(), reported.end());
        EXPECT_EQ(std::adjacent_find(reported.begin(), reported.end()), reported.end());
    }
    // Unset so that later tests in this process do not search the scratch models directory.
    unsetenv("GEOIDBATCH_MODEL_PATH");
}

TEST(GridSetOpening, UnusableFilesAreSkippedAndSaySo) {
    GridFiles files;
    std::vector<unsigned char> shortGrid = gridFileBytes(REGIONAL, regionalNode);
    // 30 bytes is less than the header alone.
    shortGrid.resize(30);
    writeBytes(files.directory.file("short.grid"), shortGrid);
    GridHeader zeroSpacing = REGIONAL;
    // A zero spacing makes the header unsound, although the file is long enough.
    zeroSpacing.lonSpacing = 0;
    writeBytes(files.directory.file("unsound.grid"), gridFileBytes(zeroSpacing, regionalNode));
    // A missing file is refused unless the caller lets it be skipped (see NoGridAtAll...).
    OpenOptions skipping;
    // With skip, a missing file becomes a cannotOpen report entry instead of an exception.
    skipping.missingFiles = MissingFiles::skip;
    const GridSet set = GridSet::openFiles({files.directory.file("missing.grid"), files.directory.file("short.grid"),
                                            files.directory.file("unsound.grid"), files.directory.file("west.grid")},
                                           skipping);
    ASSERT_EQ(set.grids().size(), 1u);
    // One report entry per file given, in the order given, whether it loaded or not.
    ASSERT_EQ(set.report().size(), 4u);
    struct Expected {
        GridState state;
        const char* reason;
    };
    // The empty reason expected for the loaded file is found at position 0 of any string, so that
    // row checks only the state.
    const Expected expected[] = {{GridState::cannotOpen, "No such file or directory"},
                                 {GridState::shortFile, "30 bytes"},
                                 {GridState::unsoundHeader, "lonSpacing"},
                                 {GridState::loaded, ""}};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(set.report()[k].state, expected[k].state) << k;
        EXPECT_NE(set.report()[k].reason.find(expected[k].reason), std::string::npos) << set.report()[k].reason;
    }
}

// Nodes of one regional grid written in every format the library reads; node (7, 9) has
// no data.
float formatNode(int row, int column) {
    // A smooth surface that is not a plane, so the fits differ from one another and any misread
    // node or misplaced row changes the heights.
    if (row == 7 && column == 9) return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(12.0 * std::sin(row * 0.7) + 5.0 * std::cos(column * 1.3) + 0.01 * row * column);
}

// Every position of `lat` x `lon` gets the same double and status from both sets.
void expectSameHeights(const GridSet& expected, const GridSet& actual, const std::vector<double>& lat,
                       const std::vector<double>& lon, const std::string& what) {
    // Pairs every lat with every lon into two flat arrays, then runs one bulk query on each set.
    std::vector<double> lats;
    std::vector<double> lons;
    for (const double a : lat) {
        for (const double b : lon) {
            lats.push_back(a);
            lons.push_back(b);
        }
    }
    std::vector<double> want(lats.size());
    std::vector<double> got(lats.size());
    std::vector<Status> wantStatus(lats.size());
    std::vector<Status> gotStatus(lats.size());
    // Both calls share one grids buffer; only values and statuses are compared.
    std::vector<std::int32_t> grids(lats.size());
    expected.heights(lats, lons, want, wantStatus, grids);
    actual.heights(lats, lons, got, gotStatus, grids);
    std::size_t served = 0;
    for (std::size_t k = 0; k < lats.size(); ++k) {
        // ASSERT stops at the first mismatch, so a single fault does not flood the log.
        ASSERT_TRUE(sameBits(want[k], got[k]) && wantStatus[k] == gotStatus[k])
            << what << " at " << lats[k] << ", " << lons[k] << ": " << got[k] << " where the grid file gives "
            << want[k];
        served += std::isfinite(got[k]) ? 1 : 0;
    }
    // More than a quarter of the positions must get a value, so two sets that both fail everywhere
    // cannot pass.
    EXPECT_GT(served, lats.size() / 4) << what;
}

// Random positions in and around `extent`, its edges and covered bounds, and its nodes.
std::vector<double> axisPositions(double low, double high, double spacing, std::mt19937_64& random) {
    // Seven fixed positions: both edges, the covered bounds one spacing in, the neighbouring
    // double toward zero of the low covered bound (just outside it when low + spacing is
    // positive), and two points mid-cell. Then 24 draws from up to two spacings beyond each edge.
    std::vector<double> positions = {low,
                                     high,
                                     low + spacing,
                                     high - spacing,
                                     std::nextafter(low + spacing, 0.0),
                                     low + 2.5 * spacing,
                                     high - 0.5 * spacing};
    std::uniform_real_distribution<double> around(low - 2 * spacing, high + 2 * spacing);
    for (int k = 0; k < 24; ++k) positions.push_back(around(random));
    return positions;
}

TEST(GridSetOpening, EveryFormatGivesTheGridFilesDoubles) {
    using namespace format_writers;
    ScratchDirectory directory;
    writeBytes(directory.file("own.bin"), gridFileBytes(REGIONAL, formatNode));
    // GTX on the other longitude convention; ISG on the outer nodes and on the cell edges,
    // in degrees and in dms, in each version.
    writeBytes(directory.file("grid.gtx"), gtxBytes(REGIONAL_WEST, formatNode));
    writeBytes(directory.file("big-endian.bin"), bigEndianGridBytes(REGIONAL, formatNode));
    // IsgStyle{} is version 2.0, with bounds on the outer nodes, in degrees.
    writeText(directory.file("nodes.isg"), isgText(REGIONAL, formatNode, IsgStyle{}));
    writeText(directory.file("cells.isg"), isgText(REGIONAL, formatNode, IsgStyle{"2.0", true, false}));
    // Version 1.0 writes no version key; here with dms angles, on the −180..180 convention.
    writeText(directory.file("dms.isg"), isgText(REGIONAL_WEST, formatNode, IsgStyle{"1.0", false, true}));
    writeText(directory.file("cells-dms.isg"), isgText(REGIONAL, formatNode, IsgStyle{"1.01", true, true}));
    // The grid file of the same nodes is the reference that every other format must match bit for
    // bit.
    const GridSet own = GridSet::openFiles({directory.file("own.bin")});
    std::mt19937_64 random(31);
    std::vector<double> lat = axisPositions(30.0, 50.0, 0.5, random);
    std::vector<double> lon = axisPositions(250.0, 280.0, 0.5, random);
    // Each longitude is repeated one turn lower, so every file is queried on both conventions.
    const std::size_t eastern = lon.size();
    for (std::size_t k = 0; k < eastern; ++k) lon.push_back(lon[k] - 360.0);
    const struct {
        const char* file;
        const char* format;
    } cases[] = {{"grid.gtx", "GTX"},      {"big-endian.bin", "grid file, big-endian"},
                 {"nodes.isg", "ISG 2.0"}, {"cells.isg", "ISG 2.0"},
                 {"dms.isg", "ISG 1.0"},   {"cells-dms.isg", "ISG 1.01"}};
    for (const auto& format : cases) {
        const GridSet set = GridSet::openFiles({directory.file(format.file)});
        ASSERT_EQ(set.report()[0].state, GridState::loaded) << format.file << ": " << set.report()[0].reason;
        EXPECT_EQ(set.report()[0].format, format.format);
        const GridHeader& header = set.report()[0].header;
        EXPECT_EQ(header.southLat, 30.0) << format.file;
        // The GTX and dms ISG files are written with westLon −110, yet their reports must give
        // 250, as the others do.
        EXPECT_EQ(header.westLon, 250.0) << format.file;
        EXPECT_EQ(header.rowCount, REGIONAL.rowCount) << format.file;
        expectSameHeights(own, set, lat, lon, format.file);
    }
#ifdef GEOIDBATCH_TEST_GEOTIFF
    // GeoTIFF: floats as stored, pixel-is-area and pixel-is-point (the tie point on the
    // node); 16-bit integers with a scale and an offset against the grid file of the nodes
    // they state (offset + scale x stored, rounded once); the identity the file states.
    using geotiff_writer::GeoTiffStyle;
    // Floats stored as they are, handed to the writer as doubles.
    const auto stored = [](int row, int column) { return static_cast<double>(formatNode(row, column)); };
    // The 16-bit integer stored for each node is (node − 10) / 0.002, rounded; e.g. 12.0 is stored
    // as 1000. A NaN node stays NaN for the writer.
    const auto scaled = [](int row, int column) {
        const float node = formatNode(row, column);
        return std::isnan(node) ? NAN_VALUE : std::round((node - 10.0) / 0.002);
    };
    // What the integer file states, 10 + 0.002 × stored, rounded once to float. The grid file of
    // these nodes is the reference for the integer GeoTIFFs.
    const auto scaledGridNode = [&](int row, int column) {
        const double value = scaled(row, column);
        return std::isnan(value) ? NAN_VALUE_FLOAT : static_cast<float>(10.0 + 0.002 * value);
    };
    // Adding 30000 keeps the unsigned values positive. The offset 10 − 30000 × 0.002 = −50 takes
    // it back off: 31000 gives −50 + 62 = 12 again.
    const auto unsignedScaled = [&](int row, int column) { return scaled(row, column) + 30000.0; };
    GeoTiffStyle identified;
    identified.metadata.emplace_back("grid_name", "test_geoid");
    identified.metadata.emplace_back("target_crs_epsg_code", "5703");
    GeoTiffStyle point;
    point.pixelIsPoint = true;
    point.metadata = {{"target_crs_wkt", "VERTCRS[\"test height\"]"}};
    GeoTiffStyle doubles;
    doubles.type = GDT_Float64;
    doubles.metadata.clear();
    GeoTiffStyle int16;
    int16.type = GDT_Int16;
    int16.scale = 0.002;
    int16.offset = 10.0;
    GeoTiffStyle uint16 = int16;
    uint16.type = GDT_UInt16;
    uint16.offset = 10.0 - 30000.0 * 0.002;
    // In the unsigned file, 65535 marks no data.
    uint16.noData = 65535;
    uint16.pixelIsPoint = true;
    ASSERT_TRUE(geotiff_writer::writeGeoTiff(directory.file("float32.tif"), REGIONAL_WEST, stored, identified));
    ASSERT_TRUE(geotiff_writer::writeGeoTiff(directory.file("point.tif"), REGIONAL, stored, point));
    ASSERT_TRUE(geotiff_writer::writeGeoTiff(directory.file("float64.tif"), REGIONAL_WEST, stored, doubles));
    ASSERT_TRUE(geotiff_writer::writeGeoTiff(directory.file("int16.tif"), REGIONAL_WEST, scaled, int16));
    ASSERT_TRUE(geotiff_writer::writeGeoTiff(directory.file("uint16.tif"), REGIONAL, unsignedScaled, uint16));
    writeBytes(directory.file("scaled.bin"), gridFileBytes(REGIONAL, scaledGridNode));
    const GridSet ownScaled = GridSet::openFiles({directory.file("scaled.bin")});
    const struct {
        const char* file;
        const GridSet& own;
        const char* modelName;
        const char* verticalCrs;
    } geotiffs[] = {{"float32.tif", own, "test_geoid", "EPSG:5703"},
                    {"point.tif", own, "", "VERTCRS[\"test height\"]"},
                    {"float64.tif", own, "", ""},
                    {"int16.tif", ownScaled, "", ""},
                    {"uint16.tif", ownScaled, "", ""}};
    for (const auto& geotiff : geotiffs) {
        const GridSet set = GridSet::openFiles({directory.file(geotiff.file)});
        const GridReport& report = set.report()[0];
        ASSERT_EQ(report.state, GridState::loaded) << geotiff.file << ": " << report.reason;
        EXPECT_EQ(report.format, "GeoTIFF");
        EXPECT_EQ(report.header.southLat, 30.0) << geotiff.file;
        EXPECT_EQ(report.header.westLon, 250.0) << geotiff.file;
        EXPECT_EQ(report.header.rowCount, REGIONAL.rowCount) << geotiff.file;
        // The report carries the identity the metadata states: grid_name as the model name, and
        // the EPSG code as EPSG:5703 or the WKT as given. The file without metadata reports empty
        // strings.
        EXPECT_EQ(report.modelName, geotiff.modelName) << geotiff.file;
        EXPECT_EQ(report.verticalCrs, geotiff.verticalCrs) << geotiff.file;
        expectSameHeights(geotiff.own, set, lat, lon, geotiff.file);
    }
#endif
}

TEST(GridSetOpening, GlobalGridsInEveryFormatWrapAsConversionWrapsThem) {
    using namespace format_writers;
    // 2-degree nodes round the globe from 0E, pole to pole, as a PGM geoid file stores them:
    // offset + scale x stored, rows from the north.
    const GridHeader global = makeHeader(-90.0, 0.0, 2.0, 2.0, 91, 180);
    const double offset = -50.0;
    const double scale = 0.003;
    // Counted from 0 at the north-west. Node (40, 17) holds 65535, the no-data value; every other
    // value stays below 60000, so none is mistaken for it.
    const auto stored = [](int fromNorth, int column) {
        return fromNorth == 40 && column == 17 ? 65535u
                                               : static_cast<unsigned>((fromNorth * 3701 + column * 1013) % 60000);
    };
    const auto node = [&](int row, int column) {
        // Rows counted from 1 at the south map onto PGM rows counted from the north: row 91 is PGM
        // row 0, and row 1 is PGM row 90.
        const unsigned raw = stored(global.rowCount - row, column - 1);
        return raw == 65535u ? std::numeric_limits<float>::quiet_NaN()
                             : static_cast<float>(offset + scale * static_cast<double>(raw));
    };
    // The same nodes on -180..180, with the column at 180 repeated in ISG.
    const auto western = [&](int row, int column) { return node(row, (column - 1 + 90) % 180 + 1); };
    ScratchDirectory directory;
    writeBytes(directory.file("egm.pgm"), pgmBytes(180, 91, offset, scale, stored));
    writeBytes(directory.file("west.gtx"), gtxBytes(makeHeader(-90.0, -180.0, 2.0, 2.0, 91, 180), western));
    // With 181 columns the ISG grid ends at 180, and column 181 again takes eastern column 91, the
    // repeated column.
    writeText(directory.file("west.isg"), isgText(makeHeader(-90.0, -180.0, 2.0, 2.0, 91, 181), western, IsgStyle{}));
    // The grid file of the same nodes as `convert --global` writes it.
    std::vector<float> nodes;
    for (int row = 1; row <= global.rowCount; ++row) {
        for (int column = 1; column <= global.columnCount; ++column) nodes.push_back(node(row, column));
    }
    // The layout conversion uses for a global grid; once filled it has more rows and more columns
    // than the 91 x 180 stored grid (checked below).
    const NodeLayout layout = heldLayout(global);
    std::vector<float> wrapped(static_cast<std::size_t>(layout.header.rowCount) *
                               static_cast<std::size_t>(layout.header.columnCount));
    ASSERT_TRUE(fillLayout(layout, global, reinterpret_cast<const unsigned char*>(nodes.data()),
                           reinterpret_cast<unsigned char*>(wrapped.data())));
    EXPECT_GT(layout.header.rowCount, global.rowCount);
    EXPECT_GT(layout.header.columnCount, global.columnCount);
    const auto wrappedNode = [&](int row, int column) {
        return wrapped[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(layout.header.columnCount) +
                       static_cast<std::size_t>(column - 1)];
    };
    // This padded grid file is the reference the other readers must match, because they must wrap
    // a global grid the same way.
    writeBytes(directory.file("own.bin"), gridFileBytes(layout.header, wrappedNode));
    const GridSet own = GridSet::openFiles({directory.file("own.bin")});
    std::mt19937_64 random(90);
    std::vector<double> lat = axisPositions(-90.0, 90.0, 2.0, random);
    std::vector<double> lon = axisPositions(0.0, 360.0, 2.0, random);
    // The seam and its neighbours: −180 and 180 name one meridian, while −0.0 and −1e-9 sit at and
    // just west of 0.
    lon.insert(lon.end(), {-180.0, 180.0, -0.0, 359.999, -1e-9});
    // The grid file format big-endian reads as its little-endian twin, as stored: not wrapped.
    writeBytes(directory.file("plain.bin"), gridFileBytes(global, node));
    writeBytes(directory.file("big-endian.bin"), bigEndianGridBytes(global, node));
    expectSameHeights(GridSet::openFiles({directory.file("plain.bin")}),
                      GridSet::openFiles({directory.file("big-endian.bin")}), lat, lon, "big-endian.bin");
    for (const char* file : {"egm.pgm", "west.gtx", "west.isg"}) {
        const GridSet set = GridSet::openFiles({directory.file(file)});
        ASSERT_EQ(set.report()[0].state, GridState::loaded) << file << ": " << set.report()[0].reason;
        // Each of these readers must pad a global grid to the same row count as conversion.
        EXPECT_EQ(set.report()[0].header.rowCount, layout.header.rowCount) << file;
        expectSameHeights(own, set, lat, lon, file);
        // Every longitude and both poles are served.
        double values[4];
        // Both poles, and longitudes 0 and 360, must get a finite value from each wrapped format.
        set.heights(std::vector<double>{-90.0, 90.0, 0.0, 0.0}, std::vector<double>{0.0, 0.0, 0.0, 360.0}, values);
        for (const double value : values) EXPECT_TRUE(std::isfinite(value)) << file;
    }
}

TEST(GridSetOpening, DamagedFilesInEveryFormatAreRefusedSayingWhatIsWrong) {
    using namespace format_writers;
    // Five rows from 30 reach 32 N and seven columns from 10 reach 13 E: 35 nodes in all.
    const GridHeader small = makeHeader(30.0, 10.0, 0.5, 0.5, 5, 7);
    const auto tiny = [](int row, int column) { return static_cast<float>(row + 0.25 * column); };
    const auto edited = [](std::string text, const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string isg = isgText(small, tiny, IsgStyle{});
    Bytes shortGtx = gtxBytes(small, tiny);
    // Four bytes off: a 5 x 7 GTX file needs 40 header bytes and 35 four-byte nodes, 180, and now
    // holds 176.
    shortGtx.resize(shortGtx.size() - 4);
    // A PGM of 4 x 3 16-bit nodes needs 24 bytes after its header. `offset` may leave out the
    // Offset comment, `maxValue` is the stated maximum, and `extra` bytes overfill the nodes.
    const auto pgm = [](const char* offset, const char* maxValue, int extra) {
        std::string text = std::string("P5\n") + offset + "# Scale 0.003\n4 3\n" + maxValue + "\n";
        text.append(24 + extra, '\x01');
        return Bytes(text.begin(), text.end());
    };
    const auto text = [](const std::string& content) { return Bytes(content.begin(), content.end()); };
#ifdef GEOIDBATCH_TEST_GEOTIFF
    // A sound GeoTIFF of the small grid with one field of its style changed.
    using geotiff_writer::GeoTiffStyle;
    ScratchDirectory written;
    // Writes a sound small GeoTIFF with one GeoTiffStyle member, named by a pointer to member, set
    // to `value`, and returns its bytes. The one path is removed and rewritten on each call, so
    // each case holds its own bytes.
    const auto geotiff = [&](auto field, auto value) {
        GeoTiffStyle style;
        style.*field = value;
        const std::filesystem::path path = written.file("grid.tif");
        std::filesystem::remove(path);
        EXPECT_TRUE(geotiff_writer::writeGeoTiff(
            path, small, [&](int row, int column) { return static_cast<double>(tiny(row, column)); }, style));
        return text(readWholeFile(path.string()));
    };
#endif
    // The ISG cases each edit one line of the sound text. In rows.isg, 30..32 in steps of 0.5
    // gives 5 outer nodes or 4 cells, never 6. In few.isg, cutting 6 characters removes the last
    // value written, " 2.75" with its line end (row 1, column 7: 1 + 0.25 × 7), leaving 34 of 35.
    // In word.isg, " 5.25" is the first value written, at row 5, column 1.
    const struct {
        const char* name;
        Bytes bytes;
        GridState state;
        const char* reason;
    } cases[] = {
        {"short.gtx", shortGtx, GridState::wrongLength,
         "GTX: 176 bytes where its header's 5 rows x 7 columns need 180"},
        {"rows.isg", text(edited(isg, "nrows : 5", "nrows : 6")), GridState::unsoundHeader,
         "ISG 2.0: nrows is 6 where lat min..lat max 30 to 32 in steps of 0.5 give 5 (bounds on the outer nodes) or 4 "
         "(bounds on the cell edges)"},
        {"half-step.isg", text(edited(isg, "lat max : 32", "lat max : 32.25")), GridState::unsoundHeader,
         "ISG 2.0: lat min..lat max 30 to 32.25 is not a whole number of delta lat 0.5"},
        {"mixed.isg", text(edited(isg, "ncols : 7", "ncols : 6")), GridState::unsoundHeader,
         "ISG 2.0: nrows states the bounds on the outer nodes but ncols on the cell edges"},
        {"projected.isg", text(edited(isg, "coord type : geodetic", "coord type : projected")),
         GridState::unsoundHeader, "ISG 2.0: coord type projected: only geodetic grids"},
        {"headless.isg", text(edited(isg, "end_of_head", "end_of_text")), GridState::unsoundHeader,
         "ISG: no end_of_head line"},
        {"word.isg", text(edited(isg, " 5.25", " five")), GridState::unsoundHeader,
         "ISG 2.0: value five (row 1, column 1 from the north-west) is not a number"},
        {"few.isg", text(isg.substr(0, isg.size() - 6)), GridState::wrongLength,
         "ISG 2.0: 34 values where nrows x ncols need 35"},
        {"no-delta.isg", text(edited(isg, "delta lon", "delta_lon")), GridState::unsoundHeader,
         "ISG 2.0: no delta lon in the header"},
        {"no-offset.pgm", pgm("", "65535", 0), GridState::unsoundHeader, "PGM geoid: no # Offset comment"},
        {"long.pgm", pgm("# Offset -108\n", "65535", 2), GridState::wrongLength,
         "PGM geoid: 26 bytes of nodes where 4 x 3 nodes need 24"},
        {"bytes.pgm", pgm("# Offset -108\n", "255", 0), GridState::unsoundHeader,
         "PGM geoid: maximum value 255, where geoid files hold 16-bit nodes (65535)"},
#ifdef GEOIDBATCH_TEST_GEOTIFF
        {"torn.tif", text(std::string("II*\0", 4) + std::string(60, 't')), GridState::unsoundHeader,
         "GeoTIFF: GDAL cannot read it"},
        {"placeless.tif", geotiff(&GeoTiffStyle::geotransform, false), GridState::unsoundHeader,
         "GeoTIFF: no geotransform"},
        {"rotated.tif", geotiff(&GeoTiffStyle::rotated, true), GridState::unsoundHeader,
         "GeoTIFF: a rotated geotransform"},
        {"bands.tif", geotiff(&GeoTiffStyle::bands, 2), GridState::unsoundHeader,
         "GeoTIFF: 2 bands, where a grid of geoid heights has one"},
        {"subgrids.tif", geotiff(&GeoTiffStyle::subgrids, 3), GridState::unsoundHeader,
         "GeoTIFF: 3 subgrids, where a file of one grid is read"},
        {"feet.tif", geotiff(&GeoTiffStyle::unit, "ft"), GridState::unsoundHeader,
         "GeoTIFF: unit ft: only metres are read"},
        {"projected.tif", geotiff(&GeoTiffStyle::epsg, 3857), GridState::unsoundHeader,
         "GeoTIFF: a projected grid (WGS 84 / Pseudo-Mercator)"},
        {"shift.tif",
         geotiff(&GeoTiffStyle::metadata,
                 std::vector<std::pair<std::string, std::string>>{{"TYPE", "HORIZONTAL_OFFSET"}}),
         GridState::unsoundHeader, "GeoTIFF: TYPE HORIZONTAL_OFFSET: not a grid of geoid heights"},
#else
        {"torn.tif", text(std::string("II*\0", 4) + std::string(60, 't')), GridState::notGridFile,
         "GeoTIFF: this build has no GDAL, which reading GeoTIFF needs"},
#endif
    };
    ScratchDirectory directory;
    writeBytes(directory.file("good.bin"), gridFileBytes(small, tiny));
    for (const auto& damaged : cases) {
        writeBytes(directory.file(damaged.name), damaged.bytes);
        // Opened beside good.bin, the set still opens, and report()[0] tells why the damaged file
        // was refused.
        const GridSet set = GridSet::openFiles({directory.file(damaged.name), directory.file("good.bin")});
        const GridReport& report = set.report()[0];
        EXPECT_EQ(report.state, damaged.state) << damaged.name << ": " << report.reason;
        // The reason must begin with the expected text.
        EXPECT_EQ(report.reason.substr(0, std::string(damaged.reason).size()), damaged.reason) << damaged.name;
        // Alone, the file's name and the fault reach the error's message.
        try {
            // Alone, the damaged file leaves no grid, so opening must throw; the cast discards the
            // set that would be returned.
            static_cast<void>(GridSet::openFiles({directory.file(damaged.name)}));
            ADD_FAILURE() << damaged.name << " loaded";
        } catch (const GridSetError& error) {
            EXPECT_NE(std::string(error.what()).find(damaged.name), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(damaged.reason), std::string::npos) << error.what();
        }
    }
}

TEST(GridSetOpening, NoGridAtAllIsAnErrorThatNamesThePlaceAndTheReason) {
    ScratchDirectory empty;
    ScratchDirectory broken;
    // "too short" is 9 bytes, the length the message must quote.
    writeText(broken.file("k7306a01.bin"), "too short");
    struct Case {
        std::function<GridSet()> open;
        std::vector<std::string> inMessage;
    };
    const Case cases[] = {
        {[&] { return GridSet::openDirectory(empty.path()); },
         {"no grid file in ", empty.path().string(), "k7306u00.bin"}},
        {[&] { return GridSet::openDirectory(broken.path()); },
         {"no usable grid in ", broken.path().string(), "k7306a01.bin: short file (9 bytes"}},
        {[&] { return GridSet::openFiles({broken.file("none.bin")}); }, {"no such file: ", "none.bin"}},
        {[&] {
             // With missing files skipped, the only file gives a cannot-open reason instead of "no
             // such file".
             OpenOptions skipping;
             skipping.missingFiles = MissingFiles::skip;
             return GridSet::openFiles({broken.file("none.bin")}, skipping);
         },
         {"none.bin: cannot open (No such file"}},
        {[] { return GridSet::openFiles({}); }, {"no grid files given"}},
        {[] { return GridSet::openModel("../etc/passwd"); }, {"is not a model name"}},
        {[] { return GridSet::openModel("no-such-model"); }, {"no model named no-such-model in "}},
        {[&] { return GridSet::openDirectory(empty.path() / "none"); }, {"no such directory: ", "none"}},
        {[&] { return GridSet::openDirectory(broken.file("k7306a01.bin")); }, {"k7306a01.bin is not a directory"}},
        {[&] {
             OpenOptions skipping;
             skipping.missingFiles = MissingFiles::skip;
             // A skipped missing file and an empty directory: the message names both sources,
             // separated by a comma, and then the file's reason.
             return GridSet::open({GridSource::file(broken.file("none.bin")), GridSource::directory(empty.path())},
                                  skipping);
         },
         {"no usable grid in ", "none.bin, " + empty.path().string() + ": none.bin: cannot open"}},
        {[] { return GridSet::open({}); }, {"no grid source given"}},
    };
    // Each opening must throw a GridSetError whose message holds every expected part.
    for (const Case& c : cases) {
        try {
            c.open();
            ADD_FAILURE() << "opened: " << c.inMessage[0];
        } catch (const GridSetError& error) {
            for (const std::string& part : c.inMessage) {
                EXPECT_NE(std::string(error.what()).find(part), std::string::npos) << error.what();
            }
        }
    }
}

TEST(GridSetOpening, ModelsAreFoundOnTheModelPath) {
    GridFiles files;
    ScratchDirectory models;
    std::filesystem::copy_file(files.directory.file("k7306u00.bin"), models.file("test-model.bin"));
    // The first directory on the path does not exist; the search must go on to the second.
    setenv("GEOIDBATCH_MODEL_PATH", ("/nonexistent:" + models.path().string()).c_str(), 1);
    const GridSet set = GridSet::openModel("test-model");
    // A name that misses says which models there are.
    try {
        // A misspelled name: the message must list the models found there.
        GridSet::openModel("test-modl");
        ADD_FAILURE() << "opened test-modl";
    } catch (const GridSetError& error) {
        EXPECT_NE(std::string(error.what()).find("; the models there: "), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("test-model"), std::string::npos) << error.what();
    }
    // Unset before the ASSERTs below, which return from the test when they fail, so the variable
    // does not outlive the test.
    unsetenv("GEOIDBATCH_MODEL_PATH");
    ASSERT_EQ(set.grids().size(), 1u);
    EXPECT_EQ(set.grids()[0].path, models.path() / "test-model.bin");
    EXPECT_EQ(set.grids()[0].source, GridSource::model("test-model"));
}

TEST(GridSetQueries, EachStatusSaysWhatHappened) {
    GridFiles files;
    const GridSet set = GridSet::openDirectory(files.directory.path());
    struct Case {
        double lat, lon;
        Status status;
        std::int32_t grid;
        double value;  // NaN: no value
    };
    // Rows and columns of the regional grid: row r at 29.5 + 0.5 r, column c at 249.5 + 0.5 c.
    const Case cases[] = {
        {40.15, 260.1, Status::spline6, 0, 0.5 * 21.3 + 0.25 * 21.2},
        {30.6, 260.1, Status::spline4, 0, 0.5 * 2.2 + 0.25 * 21.2},
        {49.498, 260.1, Status::quadratic3, 0, 0.5 * 39.996 + 0.25 * 21.2},
        {49.498, 269.1, Status::dataLimit, 0, NAN_VALUE},  // the 3x3 window holds node (41, 40)
        {40.0, 264.6, Status::nanNode, 0, NAN_VALUE},      // the 6x6 window holds node (21, 31)
        {10.0, 100.0, Status::spline6, 1, NAN_VALUE},      // the global grid serves it
        {89.5, 100.0, Status::outside, -1, NAN_VALUE},     // beyond every grid
        {NAN_VALUE, 260.0, Status::outside, -1, NAN_VALUE},
    };
    // Worked: 40.15 is row 21.3 and 260.1 is column 21.2, mid-grid, so the 6x6 spline serves, and
    // on these planar nodes it gives 10.65 + 5.3 = 15.95. 30.6 (row 2.2) lies near the south edge,
    // leaving the 4x4 spline. 49.498 (row 39.996) lies in the top cell, leaving the 3x3 fit. 89.5
    // is north of the global grid's covered bound, 90 − 2 = 88.
    for (const Case& c : cases) {
        const Height height = set.height(c.lat, c.lon);
        EXPECT_EQ(height.status, c.status) << c.lat << " " << c.lon;
        EXPECT_EQ(height.grid, c.grid) << c.lat << " " << c.lon;
        // A value comes with exactly the statuses that hasValue accepts.
        EXPECT_EQ(hasValue(height.status), !std::isnan(height.value)) << c.lat << " " << c.lon;
        if (!std::isnan(c.value)) {
            EXPECT_NEAR(height.value, c.value, 1e-5) << c.lat << " " << c.lon;
        }
    }
    EXPECT_STREQ(statusName(Status::dataLimit), "data-limit");
    EXPECT_STREQ(statusName(Status::nanNode), "nan-node");
}

// A latitude beyond a pole names no place, even where a grid's rows run past the pole (as
// a global grid padded for the batch run's fits may): every query refuses it alike, and
// the batch run's rule (Latitudes::asGiven) alone still serves it.
TEST(GridSetQueries, LatitudesBeyondAPoleGetNoValueOnEveryPath) {
    ScratchDirectory directory;
    // 185 rows from −92 reach 92, so the covered area runs from −91 to 91; the 361 columns cover
    // every longitude on 0..360.
    const GridHeader pastPoles = makeHeader(-92.0, 0.0, 1.0, 1.0, 185, 361);  // covers -91..91
    writeBytes(directory.file("past-poles.grid"),
               gridFileBytes(pastPoles, [](int row, int column) { return static_cast<float>(row % 9 - column % 4); }));
    const GridSet set = GridSet::openFiles({directory.file("past-poles.grid")});
    QueryOptions batchRun;
    // The batch run's rules: longitudes and latitudes both compared with the grids as given.
    batchRun.longitudes = Longitudes::asGiven;
    batchRun.latitudes = Latitudes::asGiven;
    const double INFINITE = std::numeric_limits<double>::infinity();
    const struct {
        double lat;
        Status status;  // with the rule of every front end
    } cases[] = {
        {90.0, Status::spline4},
        {-90.0, Status::spline6},
        {90.0000000005, Status::spline4},  // within POLE_ROUNDING (1e-9 degrees) of the pole: the pole
        {90.000000002, Status::beyondPole},
        {-90.000000002, Status::beyondPole},
        {90.2, Status::beyondPole},
        {90.5, Status::beyondPole},
        {-90.2, Status::beyondPole},
        {-90.25, Status::beyondPole},
        {INFINITE, Status::beyondPole},
        {-INFINITE, Status::beyondPole},
        {NAN_VALUE, Status::outside},
    };
    std::vector<double> lat;
    std::vector<double> lon;
    // Each latitude is paired with a longitude on each convention, so lat and lon hold 24
    // positions.
    for (const auto& c : cases) {
        for (const double longitude : {10.3, -170.7}) {
            lat.push_back(c.lat);
            lon.push_back(longitude);
        }
    }
    // The same latitudes in radians.
    std::vector<double> inRadians(lat.size());
    std::transform(lat.begin(), lat.end(), inRadians.begin(), [](double l) { return l / RADIANS_TO_DEGREES; });
    std::vector<Height> bulk(lat.size());
    set.heights(lat, lon, bulk);
    std::vector<double> lattice(lat.size() * lon.size());
    std::vector<Status> latticeStatuses(lattice.size());
    // The lattice crosses all 24 latitudes with all 24 longitudes. Its diagonal entry k × 24 + k
    // is the position (lat[k], lon[k]), the one compared below.
    set.heightsOnLattice(lat, lon, lattice, latticeStatuses, {});
    QueryOptions radians;
    radians.unit = AngleUnit::radians;
    std::vector<double> lonRadians(lon.size());
    std::transform(lon.begin(), lon.end(), lonRadians.begin(), [](double l) { return l / RADIANS_TO_DEGREES; });
    for (std::size_t k = 0; k < lat.size(); ++k) {
        // k / 2, since each case gave two positions.
        const Status expected = cases[k / 2].status;
        SCOPED_TRACE(std::to_string(lat[k]) + " " + std::to_string(lon[k]));
        const Height one = set.height(lat[k], lon[k]);
        EXPECT_EQ(one.status, expected);
        EXPECT_EQ(std::isnan(one.value), !hasValue(expected));
        if (expected == Status::beyondPole) {
            EXPECT_EQ(one.grid, -1);
        }
        EXPECT_EQ(bulk[k].status, expected);
        EXPECT_TRUE(sameBits(bulk[k].value, one.value));
        EXPECT_EQ(latticeStatuses[k * lon.size() + k], expected);
        EXPECT_TRUE(sameBits(lattice[k * lon.size() + k], one.value));
        // Radians are turned into degrees first, and refused as those are.
        if (std::isfinite(lat[k]) && std::fabs(lat[k]) > 90.000000001) {
            EXPECT_EQ(set.height(inRadians[k], lonRadians[k], radians).status, expected);
        }
        // The batch run's rule compares the latitude with the grids as given.
        const Height asGiven = set.height(lat[k], lon[k] < 0 ? lon[k] + 360.0 : lon[k], batchRun);
        // Within ±91 the grid's padded rows cover the latitude, and the as-given latitude rule
        // lets it be served even beyond a pole; infinities lie outside every grid.
        if (std::isfinite(lat[k]) && std::fabs(lat[k]) <= 91.0) {
            EXPECT_TRUE(hasValue(asGiven.status)) << statusName(asGiven.status);
        }
    }
    EXPECT_STREQ(statusName(Status::beyondPole), "beyond-pole");
}

TEST(GridSetQueries, FallingThroughTakesTheNextGridThatGivesAValue) {
    GridFiles files;
    const GridSet both = GridSet::openDirectory(files.directory.path());
    const GridSet regionalAlone = GridSet::openFiles({files.directory.file("k7306u00.bin")});
    const GridSet globalAlone = GridSet::openFiles({files.directory.file("k7306g00.bin")});
    QueryOptions through;
    through.fallThrough = true;
    struct Case {
        const char* name;
        double lat, lon;
        Status firstStatus;  // what the regional grid gives
    };
    const Case cases[] = {
        {"a NaN node in the spline window", 40.0, 264.6, Status::nanNode},
        {"a node beyond the data limit in the 3x3 window", 49.498, 269.1, Status::dataLimit},
        {"a value: nothing to fall through", 40.15, 260.1, Status::spline6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without falling through, the regional grid's refusal stands, even with the global grid
        // behind it.
        const Height first = both.height(c.lat, c.lon);
        EXPECT_EQ(first.status, c.firstStatus);
        EXPECT_EQ(first.grid, 0);
        EXPECT_FALSE(first.fellThrough);
        const Height fell = both.height(c.lat, c.lon, through);
        // A value needs no falling through: the same bits from grid 0, not marked as fallen
        // through.
        if (hasValue(c.firstStatus)) {
            EXPECT_TRUE(sameBits(fell.value, first.value));
            EXPECT_EQ(fell.grid, 0);
            EXPECT_FALSE(fell.fellThrough);
            continue;
        }
        // Falling through gives exactly what the global grid gives alone, tagged with its index in
        // this set, 1.
        const Height global = globalAlone.height(c.lat, c.lon);
        EXPECT_TRUE(sameBits(fell.value, global.value));
        EXPECT_EQ(fell.status, global.status);
        EXPECT_EQ(fell.grid, 1);
        EXPECT_TRUE(fell.fellThrough);
        // With no grid behind it, the first grid's result stands.
        const Height alone = regionalAlone.height(c.lat, c.lon, through);
        EXPECT_EQ(alone.status, c.firstStatus);
        EXPECT_EQ(alone.grid, 0);
        EXPECT_FALSE(alone.fellThrough);
    }
}

TEST(GridSetQueries, AnyLongitudeConventionGivesTheSameValue) {
    GridFiles files;
    const GridSet east = GridSet::openFiles({files.directory.file("k7306u00.bin")});
    const GridSet west = GridSet::openFiles({files.directory.file("west.grid")});
    const double expected = east.height(40.15, 260.1).value;
    ASSERT_FALSE(std::isnan(expected));
    // A negative longitude is moved up by 360 first, exactly as the batch run does.
    EXPECT_TRUE(sameBits(east.height(40.15, 260.1 - 360.0).value, east.height(40.15, (260.1 - 360.0) + 360.0).value));
    // Near rather than same bits: several turns of 360 may leave the longitude a rounding step
    // away from 260.1.
    for (const double lon : {260.1, 260.1 - 360.0, 260.1 + 360.0, 260.1 - 720.0, 260.1 + 1080.0}) {
        EXPECT_NEAR(east.height(40.15, lon).value, expected, 1e-9) << lon;
        EXPECT_NEAR(west.height(40.15, lon).value, expected, 1e-9) << lon;
    }
    // Whole turns are taken off exactly, however large the longitude: 1e17 - 16 and
    // -1e17 + 544 name the meridian 264 (and -96).
    for (const double lon : {1e17 - 16.0, -1e17 + 544.0}) {
        EXPECT_TRUE(sameBits(east.height(40.15, lon).value, east.height(40.15, 264.0).value)) << lon;
        EXPECT_TRUE(sameBits(west.height(40.15, lon).value, west.height(40.15, -96.0).value)) << lon;
    }
    // Taken as given, only the grid's own convention matches.
    QueryOptions asGiven;
    asGiven.longitudes = Longitudes::asGiven;
    // As given, the eastern grid does not take −99.9, nor the western grid 260.1.
    EXPECT_EQ(east.height(40.15, -99.9, asGiven).status, Status::outside);
    EXPECT_EQ(west.height(40.15, 260.1, asGiven).status, Status::outside);
    EXPECT_EQ(west.height(40.15, -99.9, asGiven).status, Status::spline6);
    // Radians are converted with the batch run's own factor.
    QueryOptions radians;
    radians.unit = AngleUnit::radians;
    EXPECT_TRUE(sameBits(east.height(0.7, -1.7, radians).value,
                         east.height(0.7 * RADIANS_TO_DEGREES, -1.7 * RADIANS_TO_DEGREES).value));
}

TEST(GridSetQueries, CoverageBoundsOneSpacingInsideAreIncludedAndTheNextDoubleOutsideIsNot) {
    // Spacings 0.1 and 0.7 have no exact binary value, so the bounds below are computed from the
    // entry's own doubles.
    LoadedGrid grid(makeHeader(10.1, 20.3, 0.1, 0.7, 30, 40), [](int, int) { return 1.0f; });
    ASSERT_TRUE(grid.loaded());
    const GridSet set = GridSet::openFiles({grid.path()});
    const GridEntry& entry = grid.entry();
    // The covered bounds lie one spacing inside the node extent on every side.
    const double south = entry.southLat + entry.latSpacing;
    const double north = entry.northLat - entry.latSpacing;
    const double west = entry.westLon + entry.lonSpacing;
    const double east = entry.eastLon - entry.lonSpacing;
    const double midLat = (south + north) / 2;
    const double midLon = (west + east) / 2;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double lat, lon;
        bool covered;
    };
    const Case cases[] = {
        {south, midLon, true},      {std::nextafter(south, -inf), midLon, false},
        {north, midLon, true},      {std::nextafter(north, inf), midLon, false},
        {midLat, west, true},       {midLat, std::nextafter(west, -inf), false},
        {midLat, east, true},       {midLat, std::nextafter(east, inf), false},
        {NAN_VALUE, midLon, false}, {midLat, inf, false},
    };
    QueryOptions asGiven;
    asGiven.longitudes = Longitudes::asGiven;
    // As given, so no turn is taken off the longitudes; an infinite longitude is outside.
    for (const Case& c : cases) {
        EXPECT_EQ(set.height(c.lat, c.lon, asGiven).status != Status::outside, c.covered)
            << std::hexfloat << c.lat << " " << c.lon;
    }
}

// Positions over both grids, their edges and strips, and beyond them.
void randomPositions(std::size_t count, std::vector<double>& lat, std::vector<double>& lon) {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> latitude(-95.0, 95.0);
    std::uniform_real_distribution<double> longitude(-400.0, 400.0);
    std::uniform_real_distribution<double> regionalLat(29.0, 51.0);
    std::uniform_real_distribution<double> regionalLon(-111.0, 281.0);
    lat.resize(count);
    lon.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        const bool regional = random() % 2 == 0;
        lat[k] = regional ? regionalLat(random) : latitude(random);
        lon[k] = regional ? regionalLon(random) : longitude(random);
    }
}

// One bulk query's three outputs, each as long as the positions.
struct BulkResult {
    std::vector<double> values;
    std::vector<Status> statuses;
    std::vector<std::int32_t> grids;
};

// Runs one bulk query with statuses and grid indices into buffers sized to the positions.
BulkResult bulk(const GridSet& set, const std::vector<double>& lat, const std::vector<double>& lon,
                const QueryOptions& options) {
    BulkResult result{std::vector<double>(lat.size()), std::vector<Status>(lat.size()),
                      std::vector<std::int32_t>(lat.size())};
    set.heights(lat, lon, result.values, result.statuses, result.grids, options);
    return result;
}

// ASSERTs stop at the first difference and report its index.
void expectSame(const BulkResult& got, const BulkResult& expected, const std::string& context) {
    ASSERT_EQ(got.values.size(), expected.values.size());
    for (std::size_t k = 0; k < got.values.size(); ++k) {
        ASSERT_TRUE(sameBits(got.values[k], expected.values[k])) << context << " #" << k;
        ASSERT_EQ(got.statuses[k], expected.statuses[k]) << context << " #" << k;
        ASSERT_EQ(got.grids[k], expected.grids[k]) << context << " #" << k;
    }
}

TEST(GridSetQueries, BulkEqualsPerPointWhateverTheThreadCount) {
    GridFiles files;
    const GridSet set = GridSet::openFiles({files.directory.file("k7306u00.bin"), files.directory.file("west.grid"),
                                            files.directory.file("k7306g00.bin")});
    std::vector<double> lat;
    std::vector<double> lon;
    // 100003 positions, an odd count, so no even block size divides it.
    randomPositions(100003, lat, lon);
    // Each rule, and falling through, is checked on its own.
    for (const auto& [rule, fallThrough] :
         {std::pair{Longitudes::anyTurn, false}, std::pair{Longitudes::asGiven, false},
          std::pair{Longitudes::anyTurn, true}}) {
        QueryOptions options;
        options.longitudes = rule;
        options.fallThrough = fallThrough;
        BulkResult perPoint{{}, {}, {}};
        std::vector<Height> perPointHeights;
        for (std::size_t k = 0; k < lat.size(); ++k) {
            const Height height = set.height(lat[k], lon[k], options);
            perPoint.values.push_back(height.value);
            perPoint.statuses.push_back(height.status);
            perPoint.grids.push_back(height.grid);
            perPointHeights.push_back(height);
        }
        // Each thread count here, 0 among them, must reproduce the per-point bits.
        for (const unsigned threads : {1u, 3u, 0u}) {
            options.threads = threads;
            expectSame(bulk(set, lat, lon, options), perPoint, "threads " + std::to_string(threads));
        }
        // The Height overload must carry fellThrough as well as the value and grid.
        std::vector<Height> heights(lat.size());
        set.heights(lat, lon, heights, options);
        for (std::size_t k = 0; k < lat.size(); ++k) {
            ASSERT_TRUE(sameBits(heights[k].value, perPoint.values[k]));
            ASSERT_EQ(heights[k].grid, perPoint.grids[k]);
            ASSERT_EQ(heights[k].fellThrough, perPointHeights[k].fellThrough);
        }
        std::vector<double> valuesOnly(lat.size());
        set.heights(lat, lon, valuesOnly, options);
        for (std::size_t k = 0; k < lat.size(); ++k) ASSERT_TRUE(sameBits(valuesOnly[k], perPoint.values[k]));
    }
    std::vector<double> shorter(3);
    // An output shorter than the positions is refused with invalid_argument.
    EXPECT_THROW(set.heights(lat, lon, shorter), std::invalid_argument);
}

// Grid shapes for the lanes: every fit, nodes that are NaN or beyond the data limit
// (which the spline takes and the 3x3 fit refuses), and a file cut short.
struct LaneShape {
    const char* name;
    std::int32_t rows;
    std::int32_t columns;
    double spacing;
    // The one irregularity given to this shape's nodes.
    enum { plain, nanNodes, beyondLimit, cutShort } oddity;
};

// The smallest shapes leave only the smaller fits: 5 rows allow at most the 4x4 spline, and 3 rows
// only the 3x3 fit.
const LaneShape LANE_SHAPES[] = {
    {"wide", 40, 60, 0.25, LaneShape::plain},
    {"NaN and infinite nodes", 30, 30, 0.5, LaneShape::nanNodes},
    {"beyond the limit", 25, 35, 1.0 / 3, LaneShape::beyondLimit},
    {"cut short", 20, 24, 0.1, LaneShape::cutShort},
    {"4x4 at most", 5, 9, 2.0, LaneShape::plain},
    {"3x3 only", 3, 4, 1.0, LaneShape::plain},
};

// Writes a grid of each LANE_SHAPES shape into `directory`, and gives their headers.
std::vector<GridSetting> writeLaneGrids(const ScratchDirectory& directory) {
    std::vector<GridSetting> settings;
    for (std::size_t g = 0; g < std::size(LANE_SHAPES); ++g) {
        const LaneShape& shape = LANE_SHAPES[g];
        // Each grid sits 12 degrees north of the one before, starting at −40, all at 200 E.
        const GridHeader header = makeHeader(-40.0 + 12.0 * static_cast<double>(g), 200.0, shape.spacing, shape.spacing,
                                             shape.rows, shape.columns);
        std::vector<unsigned char> bytes = gridFileBytes(header, [&](int row, int column) {
            // NaN nodes beside infinities of both signs, whose terms give NaNs of another sign.
            if (shape.oddity == LaneShape::nanNodes && (row * 7 + column) % 23 == 0) return NAN_VALUE_FLOAT;
            if (shape.oddity == LaneShape::nanNodes && (row * 7 + column) % 23 == 2) {
                return (row % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
            }
            if (shape.oddity == LaneShape::beyondLimit && (row + column * 3) % 17 == 0) {
                // Every 17th node in this pattern is beyond the data limit: 150 on even rows,
                // −infinity on odd ones.
                return (row % 2 == 0) ? 150.0f : -std::numeric_limits<float>::infinity();
            }
            return static_cast<float>(std::sin(row * 0.7) * 40.0 + std::cos(column * 1.3) * 25.0);
        });
        // Keeps three quarters of the bytes, so the last rows are cut off.
        if (shape.oddity == LaneShape::cutShort) bytes.resize(bytes.size() * 3 / 4);
        // Named from the table, so openDirectory takes them in LANE_SHAPES order.
        writeBytes(directory.file(GRID_FILE_NAMES[g]), bytes);
        settings.push_back({header, 0, 0});
    }
    return settings;
}

// Every lane set this machine runs, forced one at a time, gives each position exactly
// what interpolateCell gives it on its own, in blocks of every size, with positions
// sharing their window now and then.
TEST(GridSetQueries, LanesGiveTheScalarBitsOnEveryInstructionSetThatRuns) {
    std::mt19937_64 random(27);
    ScratchDirectory directory;
    const std::vector<GridSetting> settings = writeLaneGrids(directory);
    // FileCheck::asStored lets the cut-short file load, as the next line's count requires all six
    // grids.
    const GridSet set = GridSet::openDirectory(directory.path(), OpenOptions{FileCheck::asStored});
    ASSERT_EQ(set.grids().size(), std::size(LANE_SHAPES));
    // Reaches the loaded grids behind the public set through the detail accessor, so the lanes can
    // be driven directly.
    const detail::LoadedGrids& loaded = *detail::GridSetAccess::of(set);
    std::vector<ServingCell> cells;
    for (int k = 0; k < 40000; ++k) {
        const RandomPosition position = randomPosition(settings, random);
        cells.push_back(locatePosition(loaded, LatLon{position.lat, position.lon}, Longitudes::anyTurn));
        // About one position in four is moved into the cell of the one before, so consecutive
        // cells share a window.
        if (k > 0 && random() % 4 == 0) {
            // Elsewhere in the cell of the position before.
            ServingCell near = cells[cells.size() - 2];
            // Fractions from −0.01 to 0.99 include values just below 0.
            near.cell.rowFraction = static_cast<float>(std::uniform_real_distribution<double>(-0.01, 0.99)(random));
            near.cell.columnFraction = static_cast<float>(std::uniform_real_distribution<double>(-0.01, 0.99)(random));
            cells.back() = near;
        }
    }
    // The scalar reference for each position; positions no grid serves keep a default Fit, which
    // is never compared.
    std::vector<Fit> expected(cells.size());
    for (std::size_t k = 0; k < cells.size(); ++k) {
        if (cells[k].gridIndex >= 0) {
            expected[k] = interpolateCell(loaded.grids[static_cast<std::size_t>(cells[k].gridIndex)], cells[k].cell);
        }
    }
    int ran = 0;
    for (const LaneSet lanes : LANE_SETS) {
        if (!runsLaneSet(lanes)) continue;
        ++ran;
        // One `recent` serves every batch of this lane set, and each lane set starts with a fresh
        // one.
        SixWindowRows recent;
        // Filled with the value expected where no grid serves.
        std::vector<Fit> got(cells.size(), Fit{-1.0, Status::outside});
        for (std::size_t first = 0; first < cells.size();) {
            // Batches of 1 to MAX_CELL_BATCH cells; the last batch is trimmed to what is left.
            const int count =
                std::min<int>(1 + static_cast<int>(random() % MAX_CELL_BATCH), static_cast<int>(cells.size() - first));
            interpolateCellsIn(lanes, loaded.grids, &cells[first], count, &got[first], recent);
            first += static_cast<std::size_t>(count);
        }
        for (std::size_t k = 0; k < cells.size(); ++k) {
            const Fit want = cells[k].gridIndex >= 0 ? expected[k] : Fit{-1.0, Status::outside};
            ASSERT_TRUE(sameBits(got[k].value, want.value)) << laneSetName(lanes) << " #" << k;
            ASSERT_EQ(got[k].status, want.status) << laneSetName(lanes) << " #" << k;
        }
    }
    EXPECT_GE(ran, 2);  // the scalar path and the build's own vectors run everywhere
    // Tallies the scalar fits by status, using Status's value as an index into an array of 7.
    // Every fit and both refusals must occur more than 20 times, or the shapes did not exercise
    // them.
    std::size_t fits[7] = {};
    for (const Fit& fit : expected) ++fits[static_cast<std::size_t>(fit.status)];
    for (const Status status :
         {Status::spline6, Status::spline4, Status::quadratic3, Status::dataLimit, Status::nanNode}) {
        EXPECT_GT(fits[static_cast<std::size_t>(status)], 20u) << statusName(status);
    }
}

// Every lane set locates each position of a block as the scalar search does: the grid,
// the cell and its fractions to the bit, and the refusals beyond a pole, in degrees and
// in radians, under every longitude and latitude rule, values no grid takes among them.
TEST(GridSetQueries, LanesLocateAsTheScalarSearchOnEveryInstructionSetThatRuns) {
    std::mt19937_64 random(31);
    ScratchDirectory directory;
    const std::vector<GridSetting> settings = writeLaneGrids(directory);
    const GridSet set = GridSet::openDirectory(directory.path(), OpenOptions{FileCheck::asStored});
    const detail::LoadedGrids& loaded = *detail::GridSetAccess::of(set);
    const double infinity = std::numeric_limits<double>::infinity();
    // About one coordinate in 16 is replaced by one of these: NaN, infinities, −0.0, latitudes
    // 2e-9 beyond each pole, one 5e-10 beyond (within the pole allowance), huge values, and
    // longitudes off 0..360.
    const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                          infinity,
                          -infinity,
                          -0.0,
                          90.0 + 2e-9,
                          -90.0 - 2e-9,
                          90.0 + 5e-10,
                          1e300,
                          -1e300,
                          -400.0,
                          560.0,
                          4e9};
    std::vector<double> lat;
    std::vector<double> lon;
    for (int k = 0; k < 6000; ++k) {
        const RandomPosition position = randomPosition(settings, random);
        // Latitude and longitude are replaced independently.
        lat.push_back(random() % 16 == 0 ? odd[random() % std::size(odd)] : position.lat);
        lon.push_back(random() % 16 == 0 ? odd[random() % std::size(odd)] : position.lon);
    }
    for (const AngleUnit unit : {AngleUnit::degrees, AngleUnit::radians}) {
        for (const Longitudes longitudes : {Longitudes::anyTurn, Longitudes::asGiven}) {
            for (const Latitudes latitudes : {Latitudes::withinPoles, Latitudes::asGiven}) {
                QueryOptions options;
                options.unit = unit;
                options.longitudes = longitudes;
                options.latitudes = latitudes;
                const double scale = unit == AngleUnit::radians ? 1.0 / RADIANS_TO_DEGREES : 1.0;
                std::vector<double> givenLat(lat.size());
                std::vector<double> givenLon(lon.size());
                for (std::size_t k = 0; k < lat.size(); ++k) {
                    givenLat[k] = lat[k] * scale;
                    givenLon[k] = lon[k] * scale;
                }
                for (const LaneSet lanes : LANE_SETS) {
                    if (!runsLaneSet(lanes)) continue;
                    for (std::size_t first = 0; first < lat.size();) {
                        // Blocks of 1 to BLOCK_SIZE positions; the last block is trimmed.
                        const std::size_t count = std::min<std::size_t>(1 + random() % BLOCK_SIZE, lat.size() - first);
                        LocatedBlock block;
                        locateBlockIn(lanes, loaded, &givenLat[first], &givenLon[first], count, options, block);
                        for (std::size_t k = 0; k < count; ++k) {
                            // The reference: converted to degrees, checked against the pole under
                            // the latitude rule, then passed to the scalar search. A position
                            // refused beyond a pole expects an empty ServingCell.
                            const LatLon position = inDegrees(givenLat[first + k], givenLon[first + k], unit);
                            const bool beyond = refusedBeyondPole(position.lat, latitudes);
                            const ServingCell want =
                                beyond ? ServingCell{} : locatePosition(loaded, position, longitudes);
                            const ServingCell& got = block.cells[k];
                            const std::string where =
                                std::string(laneSetName(lanes)) + " #" + std::to_string(first + k);
                            ASSERT_EQ(block.beyondPole[k], beyond) << where;
                            ASSERT_EQ(got.gridIndex, want.gridIndex) << where;
                            // Cell indices and fractions are compared only where a grid serves.
                            if (want.gridIndex < 0) continue;
                            ASSERT_EQ(got.cell.rowIndex, want.cell.rowIndex) << where;
                            ASSERT_EQ(got.cell.columnIndex, want.cell.columnIndex) << where;
                            ASSERT_TRUE(sameBits(got.cell.rowFraction, want.cell.rowFraction)) << where;
                            ASSERT_TRUE(sameBits(got.cell.columnFraction, want.cell.columnFraction)) << where;
                        }
                        first += count;
                    }
                }
            }
        }
    }
}

// The cell centres of a raster over one of the grids: rows from the north, columns from
// the west, spaced finer than the grid (many cells in one grid cell), coarser, or
// neither, reaching past the grid's edges, on either longitude convention.
struct Lattice {
    // lat runs down the rows and lon along the columns; the lattice's positions are every pairing
    // of the two, row by row.
    std::vector<double> lat;
    std::vector<double> lon;
};

Lattice randomLattice(const std::vector<GridSetting>& grids, std::mt19937_64& random) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const GridHeader& grid = grids[random() % grids.size()].header;
    // Lattice steps per grid spacing: 1/3 makes each step three spacings long, and 120 puts 120
    // steps in one spacing.
    const double cellsPerNode[] = {1.0 / 3, 1.0, 2.5, 12.0, 120.0};
    const double latStep = grid.latSpacing / cellsPerNode[random() % 5];
    const double lonStep = grid.lonSpacing / cellsPerNode[random() % 5];
    const std::size_t rows = 1 + random() % 150;
    const std::size_t columns = 1 + random() % 150;
    // North lies 0.1 to 1.3 of the grid's height above its south edge, so sometimes above the
    // grid. West lies from 0.3 of the width before the grid to 0.9 after it, and half the time one
    // turn lower.
    const double north = grid.southLat + (unit(random) * 1.2 + 0.1) * grid.rowCount * grid.latSpacing;
    const double west = grid.westLon + (unit(random) * 1.2 - 0.3) * grid.columnCount * grid.lonSpacing -
                        (random() % 2 == 0 ? 360.0 : 0.0);
    Lattice lattice;
    // Cell centres, going south from `north` by half a step and then whole steps.
    for (std::size_t r = 0; r < rows; ++r) lattice.lat.push_back(north + (r + 0.5) * -latStep);
    for (std::size_t c = 0; c < columns; ++c) lattice.lon.push_back(west + (c + 0.5) * lonStep);
    return lattice;
}

// Two grids on the same columns, the second's rows starting two rows north of the
// first's: a lattice column that leaves the first northward enters the second at the
// anchor rows the first had just below its edge.
std::vector<GridSetting> writeAlignedGrids(const ScratchDirectory& directory) {
    // The second grid's south is 31 = 30 + 2 × 0.5. The first grid's north is 30 + 40 × 0.5 = 50,
    // the second's 31 + 59 × 0.5 = 60.5.
    const std::vector<GridSetting> grids = {{makeHeader(30.0, 250.0, 0.5, 0.5, 41, 61), 0, 0},
                                            {makeHeader(31.0, 250.0, 0.5, 0.5, 60, 61), 0, 0}};
    writeBytes(directory.file("k7306u00.bin"), gridFileBytes(grids[0].header, regionalNode));
    // The names put the first grid ahead of the second in table order.
    writeBytes(directory.file("k7306a00.bin"), gridFileBytes(grids[1].header, globalNode));
    return grids;
}

// Columns across both of them, rows from north of the first grid's edge into it.
Lattice alignedLattice(std::mt19937_64& random) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Lattice lattice;
    // Starts 0.5 to 1.5 degrees north of the first grid's top row at 50, then steps 0.05 south for
    // 80 rows, 4 degrees in all.
    const double north = 50.5 + unit(random);
    for (int r = 0; r < 80; ++r) lattice.lat.push_back(north + (r + 0.5) * -0.05);
    for (int c = 0; c < 40; ++c) lattice.lon.push_back(250.5 + (c + 0.5) * 0.7);
    return lattice;
}

TEST(GridSetQueries, LatticeGivesTheBulkCallsBitsOnRandomLattices) {
    std::mt19937_64 random(7);
    for (int round = 0; round < 60; ++round) {
        ScratchDirectory directory;
        // Every fourth round uses the aligned pair of grids.
        const bool aligned = round % 4 == 0;
        const std::vector<GridSetting> grids =
            aligned ? writeAlignedGrids(directory) : writeRandomGrids(directory, random);
        const GridSet set = GridSet::openDirectory(directory.path());
        Lattice lattice = aligned ? alignedLattice(random) : randomLattice(grids, random);
        // About one round in four gives the lattice in radians.
        const bool radians = random() % 4 == 0;
        if (radians) {
            for (double& lat : lattice.lat) lat /= RADIANS_TO_DEGREES;
            for (double& lon : lattice.lon) lon /= RADIANS_TO_DEGREES;
        }
        std::vector<double> lat;
        std::vector<double> lon;
        for (const double rowLat : lattice.lat) {
            for (const double columnLon : lattice.lon) {
                lat.push_back(rowLat);
                lon.push_back(columnLon);
            }
        }
        QueryOptions options;
        options.unit = radians ? AngleUnit::radians : AngleUnit::degrees;
        options.longitudes = random() % 3 == 0 ? Longitudes::asGiven : Longitudes::anyTurn;
        options.fallThrough = random() % 2 == 0;
        options.threads = 1;
        // The reference: one bulk query over every lattice position, on one thread.
        const BulkResult expected = bulk(set, lat, lon, options);
        // The lattice call then runs on 1 to 3 threads and must give the same bits.
        options.threads = 1 + static_cast<unsigned>(random() % 3);
        BulkResult got{std::vector<double>(lat.size()), std::vector<Status>(lat.size()),
                       std::vector<std::int32_t>(lat.size())};
        set.heightsOnLattice(lattice.lat, lattice.lon, got.values, got.statuses, got.grids, options);
        expectSame(got, expected, "round " + std::to_string(round));
    }
}

TEST(GridSetQueries, LatticeOutputMustHoldEveryPosition) {
    GridFiles files;
    const GridSet set = GridSet::openDirectory(files.directory.path());
    const std::vector<double> lat = {40.0, 41.0};
    const std::vector<double> lon = {260.0, 261.0, 262.0};
    std::vector<double> values(5);
    // A 2 x 3 lattice needs 6 outputs; 5 is refused.
    EXPECT_THROW(set.heightsOnLattice(lat, lon, values, {}, {}), std::invalid_argument);
}

// Sets of many grids: with 100 a lattice's tiles hold fewer rows and columns, and with 2100,
// more than a tile keeps on the stack, its positions are searched one by one. The same
// bits either way.
TEST(GridSetQueries, LatticeOverManyGridsGivesTheBulkCallsBits) {
    ScratchDirectory directory;
    std::vector<std::filesystem::path> files;
    for (int k = 0; k < 2100; ++k) {
        files.push_back(directory.file("g" + std::to_string(k) + ".bin"));
        // Overlapping 9x9 grids, each 4 degrees across, offset by hundredths of a degree so their
        // cells differ; node values shifted by k give each grid its own heights.
        const double south = 40.0 + 0.01 * (k % 7);
        writeBytes(files.back(), gridFileBytes(makeHeader(south, 250.0 + 0.01 * (k % 5), 0.5, 0.5, 9, 9),
                                               [k](int row, int column) { return float(row * 0.5 + column - k); }));
    }
    Lattice lattice;
    for (int r = 0; r < 30; ++r) lattice.lat.push_back(39.7 + 0.15 * r);
    // Longitudes on −180..180, over the grids at 250 E.
    for (int c = 0; c < 25; ++c) lattice.lon.push_back(-110.3 + 0.17 * c);
    std::vector<double> lat;
    std::vector<double> lon;
    for (const double rowLat : lattice.lat) {
        for (const double columnLon : lattice.lon) {
            lat.push_back(rowLat);
            lon.push_back(columnLon);
        }
    }
    // First 100 grids, then all 2100.
    for (const std::size_t count : {std::size_t{100}, files.size()}) {
        const GridSet set =
            GridSet::openFiles(std::vector<std::filesystem::path>(files.begin(), files.begin() + count));
        ASSERT_EQ(set.grids().size(), count);
        QueryOptions options;
        options.threads = 1;
        const BulkResult expected = bulk(set, lat, lon, options);
        BulkResult got{std::vector<double>(lat.size()), std::vector<Status>(lat.size()),
                       std::vector<std::int32_t>(lat.size())};
        set.heightsOnLattice(lattice.lat, lattice.lon, got.values, got.statuses, got.grids, options);
        expectSame(got, expected, std::to_string(count) + " grids");
        // The first grid, which has priority where it covers, must serve some of the cells.
        EXPECT_GT(std::count(got.grids.begin(), got.grids.end(), 0), 0);
    }
}

// What grid_set.h says a query costs in memory: with one thread nothing, with more one
// allocation and one for each thread started. Counted on every query, with and without
// falling through, on a lattice of more rows than one tile holds.
TEST(GridSetQueries, QueriesAllocateNothingOnOneThread) {
    ScratchDirectory directory;
    std::mt19937_64 random(11);
    writeRandomGrids(directory, random);
    writeBytes(directory.file("k7306u00.bin"), gridFileBytes(REGIONAL, regionalNode));
    writeBytes(directory.file("k7306g00.bin"), gridFileBytes(GLOBAL, globalNode));
    const GridSet set = GridSet::openDirectory(directory.path());
    std::vector<double> lat;
    std::vector<double> lon;
    randomPositions(50000, lat, lon);
    std::vector<double> values(lat.size());
    std::vector<Status> statuses(lat.size());
    std::vector<std::int32_t> grids(lat.size());
    std::vector<Height> heights(lat.size());
    // 300 rows by 160 columns, taken from the random positions.
    std::vector<double> rows(lat.begin(), lat.begin() + 300);
    std::vector<double> columns(lon.begin(), lon.begin() + 160);
    std::vector<double> cells(rows.size() * columns.size());
    // Skipped only after setup; nothing before the counting starts is measured.
    if (!GEOIDBATCH_COUNTS_ALLOCATIONS) GTEST_SKIP() << "operator new is the sanitizer's";
    const std::size_t counting = allocations.load();
    // A probe allocation must move the counter, which shows that the counting operator new is the
    // one linked in.
    const auto probe = std::make_unique<double>(1.0);
    ASSERT_GT(allocations.load(), counting) << "operator new is not the counting one";
    for (const unsigned threads : {1u, 2u}) {
        for (const bool fallThrough : {false, true}) {
            QueryOptions options;
            options.threads = threads;
            options.fallThrough = fallThrough;
            // One thread may allocate nothing; two threads may allocate up to two blocks.
            const std::size_t allowed = threads == 1 ? 0 : threads;
            const auto counted = [&](const char* what, const auto& query) {
                const std::size_t before = allocations.load();
                query();
                EXPECT_LE(allocations.load() - before, allowed)
                    << what << ", threads " << threads << (fallThrough ? ", falling through" : "");
            };
            counted("height", [&] { set.height(lat[0], lon[0], options); });
            counted("heights", [&] { set.heights(lat, lon, values, options); });
            counted("heights with statuses", [&] { set.heights(lat, lon, values, statuses, grids, options); });
            counted("heights as Height", [&] { set.heights(lat, lon, heights, options); });
            // Empty spans for statuses and grids ask for values only.
            counted("heightsOnLattice", [&] { set.heightsOnLattice(rows, columns, cells, {}, {}, options); });
        }
    }
    // The lattice's 300 rows take more than one tile of rows: the same bits all the same.
    std::vector<double> cellLat;
    std::vector<double> cellLon;
    for (const double rowLat : rows) {
        for (const double columnLon : columns) {
            cellLat.push_back(rowLat);
            cellLon.push_back(columnLon);
        }
    }
    QueryOptions options;
    options.threads = 1;
    const BulkResult expected = bulk(set, cellLat, cellLon, options);
    BulkResult got{std::vector<double>(cells.size()), std::vector<Status>(cells.size()),
                   std::vector<std::int32_t>(cells.size())};
    set.heightsOnLattice(rows, columns, got.values, got.statuses, got.grids, options);
    expectSame(got, expected, "300 rows");
}

TEST(GridSetQueries, EightThreadsAtOnceOnOneSetGiveTheSameBits) {
    GridFiles files;
    const GridSet set = GridSet::openDirectory(files.directory.path());
    std::vector<double> lat;
    std::vector<double> lon;
    randomPositions(200000, lat, lon);
    QueryOptions options;
    options.threads = 1;
    const BulkResult expected = bulk(set, lat, lon, options);
    // Sized beforehand, so each thread writes only its own element and the vector never grows
    // while they run.
    std::vector<BulkResult> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread holds its own copy of the set: copies share the grids.
        threads.emplace_back([&, t, copy = set] { results[t] = bulk(copy, lat, lon, options); });
    }
    // Joining before the comparisons makes every thread's result visible here.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) expectSame(results[t], expected, "thread " + std::to_string(t));
}

}  // namespace

// Every front end converts with this one function: N into the unit first, then one
// subtraction or addition. Taking h into metres and back would give 0x1.4e1e99039b5a4p+10
// in the third row.
TEST(HeightConversion, NIntoTheUnitFirstThenOneOperation) {
    // `words` is the exact formula text that heightConversionInWords must give.
    struct Case {
        double height;
        double geoid;
        HeightConversion conversion;
        HeightUnit unit;
        double expected;
        const char* words;
    };
    // In the first case there is no conversion: the result is N alone, whatever the height, even
    // 2^100.
    const Case cases[] = {
        {0x1p+100, 47.123456789, HeightConversion::none, HeightUnit::metre, 0x1.78fcd6e9b9cb2p+5, "N [m]"},
        {0, 47.123456789, HeightConversion::none, HeightUnit::foot, 0x1.35358341624cfp+7,
         "N [ft] = N [m] \u00D7 1250/381"},
        {1234.567, -31.0625, HeightConversion::toOrthometric, HeightUnit::foot, 0x1.4e1e99039b5a3p+10,
         "H [ft] = h [ft] \u2212 N [m] \u00D7 1250/381"},
        {1234.567, -31.0625, HeightConversion::toEllipsoidal, HeightUnit::usSurveyFoot, 0x1.1b29fdc805762p+10,
         "h [ftUS] = H [ftUS] + N [m] \u00D7 3937/1200"},
        {812.4, 28.999, HeightConversion::toOrthometric, HeightUnit::metre, 0x1.87b353f7ced91p+9,
         "H [m] = h [m] \u2212 N [m]"},
    };
    for (const Case& c : cases) {
        // Compared with ==: the exact bits of N converted into the unit and then one operation.
        EXPECT_EQ(convertedHeight(c.height, c.geoid, c.conversion, c.unit), c.expected) << c.words;
        // The text must match exactly, including the × and − signs.
        EXPECT_EQ(heightConversionInWords(c.conversion, c.unit), c.words);
    }
}
