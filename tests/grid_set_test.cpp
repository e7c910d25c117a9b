// The library's public contract: opening a set, what each position gets and why, the
// longitude conventions, bulk against per-point queries, lattices against bulk queries,
// and queries from many threads.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "geoidbatch/geoidbatch.h"

#include "engine/grid_interpolation.h"
#include "engine/grid_set_internal.h"
#include "engine/loaded_grids.h"
#include "random_grid_sets.h"
#include "test_support.h"

namespace {

const double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
const float NAN_VALUE_FLOAT = std::numeric_limits<float>::quiet_NaN();

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// 41 x 61 nodes over 30..50 N, 250..280 E, half a degree apart, values 0.5 * row +
// 0.25 * column; node (21, 31) is NaN and node (41, 40) beyond the data limit.
const GridHeader REGIONAL = makeHeader(30.0, 250.0, 0.5, 0.5, 41, 61);
float regionalNode(int row, int column) {
    if (row == 21 && column == 31) return std::numeric_limits<float>::quiet_NaN();
    if (row == 41 && column == 40) return 150.0f;
    return static_cast<float>(0.5 * row + 0.25 * column);
}

// The same area written on -180..180, and a coarse global grid behind both.
const GridHeader REGIONAL_WEST = makeHeader(30.0, -110.0, 0.5, 0.5, 41, 61);
const GridHeader GLOBAL = makeHeader(-90.0, 0.0, 2.0, 2.0, 91, 181);
float globalNode(int row, int column) { return static_cast<float>(row % 7 - column % 5); }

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
    const GridSet byDirectory = GridSet::openDirectory(files.directory.path());
    ASSERT_EQ(byDirectory.grids().size(), 2u);
    EXPECT_EQ(byDirectory.grids()[0].path, files.directory.path() / "k7306u00.bin");
    EXPECT_EQ(byDirectory.height(40.0, 260.0).grid, 0);

    // Any names, and the list's order is the priority: the global grid first now.
    const GridSet byFiles =
        GridSet::openFiles({files.directory.file("k7306g00.bin"), files.directory.file("west.grid")});
    ASSERT_EQ(byFiles.grids().size(), 2u);
    EXPECT_EQ(byFiles.height(40.0, 260.0).grid, 0);
    const GridReport& west = byFiles.grids()[1];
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
    std::filesystem::create_symlink(here / "k7306u00.bin", here / "linked.grid");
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
        for (const GridReport& report : set.report()) reported.push_back(std::filesystem::absolute(report.path));
        std::sort(reported.begin(), reported.end());
        EXPECT_EQ(std::adjacent_find(reported.begin(), reported.end()), reported.end());
    }
    unsetenv("GEOIDBATCH_MODEL_PATH");
}

TEST(GridSetOpening, UnusableFilesAreSkippedAndSaySo) {
    GridFiles files;
    std::vector<unsigned char> shortGrid = gridFileBytes(REGIONAL, regionalNode);
    shortGrid.resize(30);
    writeBytes(files.directory.file("short.grid"), shortGrid);
    GridHeader zeroSpacing = REGIONAL;
    zeroSpacing.lonSpacing = 0;
    writeBytes(files.directory.file("unsound.grid"), gridFileBytes(zeroSpacing, regionalNode));
    const GridSet set = GridSet::openFiles({files.directory.file("missing.grid"), files.directory.file("short.grid"),
                                            files.directory.file("unsound.grid"), files.directory.file("west.grid")});
    ASSERT_EQ(set.grids().size(), 1u);
    ASSERT_EQ(set.report().size(), 4u);
    struct Expected {
        GridState state;
        const char* reason;
    };
    const Expected expected[] = {{GridState::cannotOpen, "No such file or directory"},
                                 {GridState::shortFile, "30 bytes"},
                                 {GridState::unsoundHeader, "lonSpacing"},
                                 {GridState::loaded, ""}};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(set.report()[k].state, expected[k].state) << k;
        EXPECT_NE(set.report()[k].reason.find(expected[k].reason), std::string::npos) << set.report()[k].reason;
    }
}

TEST(GridSetOpening, NoGridAtAllIsAnErrorThatNamesThePlaceAndTheReason) {
    ScratchDirectory empty;
    ScratchDirectory broken;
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
        {[&] { return GridSet::openFiles({broken.file("none.bin")}); }, {"none.bin: cannot open (No such file"}},
        {[] { return GridSet::openFiles({}); }, {"no grid files given"}},
        {[] { return GridSet::openModel("../etc/passwd"); }, {"is not a model name"}},
        {[] { return GridSet::openModel("no-such-model"); }, {"no model named no-such-model in "}},
        {[&] { return GridSet::openDirectory(empty.path() / "none"); }, {"no such directory: ", "none"}},
        {[&] { return GridSet::openDirectory(broken.file("k7306a01.bin")); }, {"k7306a01.bin is not a directory"}},
        {[&] {
             return GridSet::open({GridSource::file(broken.file("none.bin")), GridSource::directory(empty.path())});
         },
         {"no usable grid in ", "none.bin, " + empty.path().string() + ": none.bin: cannot open"}},
        {[] { return GridSet::open({}); }, {"no grid source given"}},
    };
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
    setenv("GEOIDBATCH_MODEL_PATH", ("/nonexistent:" + models.path().string()).c_str(), 1);
    const GridSet set = GridSet::openModel("test-model");
    // A name that misses says which models there are.
    try {
        GridSet::openModel("test-modl");
        ADD_FAILURE() << "opened test-modl";
    } catch (const GridSetError& error) {
        EXPECT_NE(std::string(error.what()).find("; the models there: "), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("test-model"), std::string::npos) << error.what();
    }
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
    for (const Case& c : cases) {
        const Height height = set.height(c.lat, c.lon);
        EXPECT_EQ(height.status, c.status) << c.lat << " " << c.lon;
        EXPECT_EQ(height.grid, c.grid) << c.lat << " " << c.lon;
        EXPECT_EQ(hasValue(height.status), !std::isnan(height.value)) << c.lat << " " << c.lon;
        if (!std::isnan(c.value)) {
            EXPECT_NEAR(height.value, c.value, 1e-5) << c.lat << " " << c.lon;
        }
    }
    EXPECT_STREQ(statusName(Status::dataLimit), "data-limit");
    EXPECT_STREQ(statusName(Status::nanNode), "nan-node");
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
        const Height first = both.height(c.lat, c.lon);
        EXPECT_EQ(first.status, c.firstStatus);
        EXPECT_EQ(first.grid, 0);
        EXPECT_FALSE(first.fellThrough);
        const Height fell = both.height(c.lat, c.lon, through);
        if (hasValue(c.firstStatus)) {
            EXPECT_TRUE(sameBits(fell.value, first.value));
            EXPECT_EQ(fell.grid, 0);
            EXPECT_FALSE(fell.fellThrough);
            continue;
        }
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
    LoadedGrid grid(makeHeader(10.1, 20.3, 0.1, 0.7, 30, 40), [](int, int) { return 1.0f; });
    ASSERT_TRUE(grid.loaded());
    const GridSet set = GridSet::openFiles({grid.path()});
    const GridEntry& entry = grid.entry();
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

struct BulkResult {
    std::vector<double> values;
    std::vector<Status> statuses;
    std::vector<std::int32_t> grids;
};

BulkResult bulk(const GridSet& set, const std::vector<double>& lat, const std::vector<double>& lon,
                const QueryOptions& options) {
    BulkResult result{std::vector<double>(lat.size()), std::vector<Status>(lat.size()),
                      std::vector<std::int32_t>(lat.size())};
    set.heights(lat, lon, result.values, result.statuses, result.grids, options);
    return result;
}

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
    randomPositions(100003, lat, lon);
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
        for (const unsigned threads : {1u, 3u, 0u}) {
            options.threads = threads;
            expectSame(bulk(set, lat, lon, options), perPoint, "threads " + std::to_string(threads));
        }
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
    EXPECT_THROW(set.heights(lat, lon, shorter), std::invalid_argument);
}

// Grid shapes for the lanes: every fit, nodes that are NaN or beyond the data limit
// (which the spline takes and the 3x3 fit refuses), and a file cut short.
struct LaneShape {
    const char* name;
    std::int32_t rows;
    std::int32_t columns;
    double spacing;
    enum { plain, nanNodes, beyondLimit, cutShort } oddity;
};

const LaneShape LANE_SHAPES[] = {
    {"wide", 40, 60, 0.25, LaneShape::plain},
    {"NaN and infinite nodes", 30, 30, 0.5, LaneShape::nanNodes},
    {"beyond the limit", 25, 35, 1.0 / 3, LaneShape::beyondLimit},
    {"cut short", 20, 24, 0.1, LaneShape::cutShort},
    {"4x4 at most", 5, 9, 2.0, LaneShape::plain},
    {"3x3 only", 3, 4, 1.0, LaneShape::plain},
};

// Every lane set this machine runs, forced one at a time, gives each position exactly
// what interpolateCell gives it on its own, in blocks of every size, with positions
// sharing their window now and then.
TEST(GridSetQueries, LanesGiveTheScalarBitsOnEveryInstructionSetThatRuns) {
    std::mt19937_64 random(27);
    ScratchDirectory directory;
    std::vector<GridSetting> settings;
    for (std::size_t g = 0; g < std::size(LANE_SHAPES); ++g) {
        const LaneShape& shape = LANE_SHAPES[g];
        const GridHeader header = makeHeader(-40.0 + 12.0 * static_cast<double>(g), 200.0, shape.spacing, shape.spacing,
                                             shape.rows, shape.columns);
        std::vector<unsigned char> bytes = gridFileBytes(header, [&](int row, int column) {
            // NaN nodes beside infinities of both signs, whose terms give NaNs of another sign.
            if (shape.oddity == LaneShape::nanNodes && (row * 7 + column) % 23 == 0) return NAN_VALUE_FLOAT;
            if (shape.oddity == LaneShape::nanNodes && (row * 7 + column) % 23 == 2) {
                return (row % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
            }
            if (shape.oddity == LaneShape::beyondLimit && (row + column * 3) % 17 == 0) {
                return (row % 2 == 0) ? 150.0f : -std::numeric_limits<float>::infinity();
            }
            return static_cast<float>(std::sin(row * 0.7) * 40.0 + std::cos(column * 1.3) * 25.0);
        });
        if (shape.oddity == LaneShape::cutShort) bytes.resize(bytes.size() * 3 / 4);
        writeBytes(directory.file(GRID_FILE_NAMES[g]), bytes);
        settings.push_back({header, 0, 0});
    }
    const GridSet set = GridSet::openDirectory(directory.path(), OpenOptions{FileCheck::asStored});
    ASSERT_EQ(set.grids().size(), std::size(LANE_SHAPES));
    const detail::LoadedGrids& loaded = *detail::GridSetAccess::of(set);
    std::vector<ServingCell> cells;
    for (int k = 0; k < 40000; ++k) {
        const RandomPosition position = randomPosition(settings, random);
        cells.push_back(locatePosition(loaded, LatLon{position.lat, position.lon}, Longitudes::anyTurn));
        if (k > 0 && random() % 4 == 0) {
            // Elsewhere in the cell of the position before.
            ServingCell near = cells[cells.size() - 2];
            near.cell.rowFraction = static_cast<float>(std::uniform_real_distribution<double>(-0.01, 0.99)(random));
            near.cell.columnFraction = static_cast<float>(std::uniform_real_distribution<double>(-0.01, 0.99)(random));
            cells.back() = near;
        }
    }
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
        SixWindowRows recent;
        std::vector<Fit> got(cells.size(), Fit{-1.0, Status::outside});
        for (std::size_t first = 0; first < cells.size();) {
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
    std::size_t fits[7] = {};
    for (const Fit& fit : expected) ++fits[static_cast<std::size_t>(fit.status)];
    for (const Status status :
         {Status::spline6, Status::spline4, Status::quadratic3, Status::dataLimit, Status::nanNode}) {
        EXPECT_GT(fits[static_cast<std::size_t>(status)], 20u) << statusName(status);
    }
}

// The cell centres of a raster over one of the grids: rows from the north, columns from
// the west, spaced finer than the grid (many cells in one grid cell), coarser, or
// neither, reaching past the grid's edges, on either longitude convention.
struct Lattice {
    std::vector<double> lat;
    std::vector<double> lon;
};

Lattice randomLattice(const std::vector<GridSetting>& grids, std::mt19937_64& random) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const GridHeader& grid = grids[random() % grids.size()].header;
    const double cellsPerNode[] = {1.0 / 3, 1.0, 2.5, 12.0, 120.0};
    const double latStep = grid.latSpacing / cellsPerNode[random() % 5];
    const double lonStep = grid.lonSpacing / cellsPerNode[random() % 5];
    const std::size_t rows = 1 + random() % 150;
    const std::size_t columns = 1 + random() % 150;
    const double north = grid.southLat + (unit(random) * 1.2 + 0.1) * grid.rowCount * grid.latSpacing;
    const double west = grid.westLon + (unit(random) * 1.2 - 0.3) * grid.columnCount * grid.lonSpacing -
                        (random() % 2 == 0 ? 360.0 : 0.0);
    Lattice lattice;
    for (std::size_t r = 0; r < rows; ++r) lattice.lat.push_back(north + (r + 0.5) * -latStep);
    for (std::size_t c = 0; c < columns; ++c) lattice.lon.push_back(west + (c + 0.5) * lonStep);
    return lattice;
}

// Two grids on the same columns, the second's rows starting two rows north of the
// first's: a lattice column that leaves the first northward enters the second at the
// anchor rows the first had just below its edge.
std::vector<GridSetting> writeAlignedGrids(const ScratchDirectory& directory) {
    const std::vector<GridSetting> grids = {{makeHeader(30.0, 250.0, 0.5, 0.5, 41, 61), 0, 0},
                                            {makeHeader(31.0, 250.0, 0.5, 0.5, 60, 61), 0, 0}};
    writeBytes(directory.file("k7306u00.bin"), gridFileBytes(grids[0].header, regionalNode));
    writeBytes(directory.file("k7306a00.bin"), gridFileBytes(grids[1].header, globalNode));
    return grids;
}

// Columns across both of them, rows from north of the first grid's edge into it.
Lattice alignedLattice(std::mt19937_64& random) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Lattice lattice;
    const double north = 50.5 + unit(random);
    for (int r = 0; r < 80; ++r) lattice.lat.push_back(north + (r + 0.5) * -0.05);
    for (int c = 0; c < 40; ++c) lattice.lon.push_back(250.5 + (c + 0.5) * 0.7);
    return lattice;
}

TEST(GridSetQueries, LatticeGivesTheBulkCallsBitsOnRandomLattices) {
    std::mt19937_64 random(7);
    for (int round = 0; round < 60; ++round) {
        ScratchDirectory directory;
        const bool aligned = round % 4 == 0;
        const std::vector<GridSetting> grids =
            aligned ? writeAlignedGrids(directory) : writeRandomGrids(directory, random);
        const GridSet set = GridSet::openDirectory(directory.path());
        Lattice lattice = aligned ? alignedLattice(random) : randomLattice(grids, random);
        const bool radians = random() % 4 == 0;
        if (radians) {
            for (double& lat : lattice.lat) lat /= DEGREES_PER_RADIAN;
            for (double& lon : lattice.lon) lon /= DEGREES_PER_RADIAN;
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
        const BulkResult expected = bulk(set, lat, lon, options);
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
    EXPECT_THROW(set.heightsOnLattice(lat, lon, values, {}, {}), std::invalid_argument);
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
    std::vector<BulkResult> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread holds its own copy of the set: copies share the grids.
        threads.emplace_back([&, t, copy = set] { results[t] = bulk(copy, lat, lon, options); });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) expectSame(results[t], expected, "thread " + std::to_string(t));
}

}  // namespace
