// The C interface: the C++ library's doubles, statuses and grids through it, every way of
// failing as a code and a message with the outputs left alone, and messages kept apart
// for each thread.

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "geoidbatch/geoidbatch.h"
#include "geoidbatch/geoidbatch_c.h"

#include "random_grid_sets.h"

namespace {

// Compares the bytes of the doubles, so equal NaN payloads match and 0.0 differs from -0.0, which
// == would not do.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A set opened through the C interface, closed at the end of the test.
struct CSet {
    geoidbatch_grid_set* set = nullptr;
    // Runs even when opening failed and set is still nullptr.
    ~CSet() { geoidbatch_close(set); }
};

// Maps the C flag bits onto QueryOptions so the same query can be asked through both interfaces.
// fallThrough is set on every call; unit and longitudes keep their defaults unless their bit is
// set.
QueryOptions optionsOf(unsigned flags) {
    QueryOptions options;
    if ((flags & GEOIDBATCH_RADIANS) != 0) options.unit = AngleUnit::radians;
    if ((flags & GEOIDBATCH_LONGITUDES_AS_GIVEN) != 0) options.longitudes = Longitudes::asGiven;
    options.fallThrough = (flags & GEOIDBATCH_FALL_THROUGH) != 0;
    return options;
}

// The C lattice call against the C++ one, on the first latitudes and longitudes given.
void expectTheLibrarysLattice(const GridSet& set, const geoidbatch_grid_set* opened, const std::vector<double>& lat,
                              const std::vector<double>& lon, unsigned flags, const std::string& context) {
    // Only the first 40 latitudes and 50 longitudes are used, giving a 40 × 50 = 2000-point
    // lattice. The callers pass 2000 positions, enough for either axis.
    const std::vector<double> rows(lat.begin(), lat.begin() + 40);
    const std::vector<double> columns(lon.begin(), lon.begin() + 50);
    // One output entry per row-column pair. The element-by-element loop below needs the C call and
    // the C++ call to lay them out in the same order.
    const std::size_t n = rows.size() * columns.size();
    std::vector<double> expectedValues(n);
    std::vector<Status> expectedStatuses(n);
    std::vector<std::int32_t> expectedGrids(n);
    // The C++ lattice call with the equivalent options is the reference for every C run below.
    set.heightsOnLattice(rows, columns, expectedValues, expectedStatuses, expectedGrids, optionsOf(flags));
    // One thread and three threads must each give the same bits as the C++ call, so splitting the
    // lattice across threads may change no result.
    for (const unsigned threads : {1u, 3u}) {
        std::vector<double> values(n);
        std::vector<std::uint8_t> statuses(n);
        std::vector<std::int32_t> grids(n);
        ASSERT_EQ(geoidbatch_heights_on_lattice(opened, rows.data(), rows.size(), columns.data(), columns.size(),
                                                values.data(), n, statuses.data(), n, grids.data(), n, flags, threads),
                  GEOIDBATCH_OK)
            << geoidbatch_last_error();
        for (std::size_t k = 0; k < n; ++k) {
            ASSERT_TRUE(sameBits(values[k], expectedValues[k])) << context << " lattice, threads " << threads;
            // Statuses cross the C boundary as uint8_t, so the C++ enum is cast to that width for
            // the comparison.
            ASSERT_EQ(statuses[k], static_cast<std::uint8_t>(expectedStatuses[k])) << context << " lattice";
            ASSERT_EQ(grids[k], expectedGrids[k]) << context << " lattice";
        }
    }
}

// The C calls against the C++ bulk call, position by position and bit by bit.
void expectTheLibrarysResults(const GridSet& set, const geoidbatch_grid_set* opened, const std::vector<double>& lat,
                              const std::vector<double>& lon, unsigned flags, const std::string& context) {
    const QueryOptions options = optionsOf(flags);
    const std::size_t n = lat.size();
    std::vector<double> expectedValues(n);
    std::vector<Status> expectedStatuses(n);
    std::vector<std::int32_t> expectedGrids(n);
    // The C++ bulk call is the reference: values, statuses and grid indexes for every position.
    set.heights(lat, lon, expectedValues, expectedStatuses, expectedGrids, options);

    std::vector<double> values(n);
    std::vector<std::uint8_t> statuses(n);
    std::vector<std::int32_t> grids(n);
    // The bulk C call on three threads with all three outputs supplied.
    ASSERT_EQ(geoidbatch_heights(opened, lat.data(), n, lon.data(), n, values.data(), n, statuses.data(), n,
                                 grids.data(), n, flags, 3),
              GEOIDBATCH_OK);
    // A second bulk call passes NULL with length 0 for statuses and grids, on one thread. This
    // checks that those outputs are optional and that leaving them out changes no value.
    std::vector<double> valuesOnly(n);
    ASSERT_EQ(geoidbatch_heights(opened, lat.data(), n, lon.data(), n, valuesOnly.data(), n, nullptr, 0, nullptr, 0,
                                 flags, 1),
              GEOIDBATCH_OK);
    // Each position is also asked alone through geoidbatch_height. The single, threaded bulk and
    // values-only results must all equal the C++ bulk result bit for bit.
    for (std::size_t k = 0; k < n; ++k) {
        double one = 0;
        std::uint8_t status = 0;
        std::int32_t grid = 0;
        ASSERT_EQ(geoidbatch_height(opened, lat[k], lon[k], flags, &one, &status, &grid), GEOIDBATCH_OK);
        ASSERT_TRUE(sameBits(values[k], expectedValues[k])) << context;
        ASSERT_TRUE(sameBits(valuesOnly[k], expectedValues[k])) << context;
        ASSERT_TRUE(sameBits(one, expectedValues[k])) << context;
        ASSERT_EQ(statuses[k], static_cast<std::uint8_t>(expectedStatuses[k])) << context;
        // The single call's status must match the bulk status, which was already checked against
        // C++.
        ASSERT_EQ(status, statuses[k]) << context;
        ASSERT_EQ(grids[k], expectedGrids[k]) << context;
        ASSERT_EQ(grid, expectedGrids[k]) << context;
    }
}

TEST(CInterface, GivesTheLibrarysValuesStatusesAndGridsInEveryUnitAndLongitudeRule) {
    // Counts the seeds whose random grids opened, checked at the end.
    int setsCompared = 0;
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        ScratchDirectory directory;
        std::mt19937_64 random(seed);
        const std::vector<GridSetting> grids = writeRandomGrids(directory, random);
        CSet opened;
        // A random grid set may fail to open. The C++ open must then throw GridSetError for the
        // same directory, and the seed is skipped instead of compared.
        if (geoidbatch_open_directory(directory.path().c_str(), &opened.set) != GEOIDBATCH_OK) {
            EXPECT_THROW(GridSet::openDirectory(directory.path()), GridSetError) << geoidbatch_last_error();
            continue;
        }
        // The same directory opened through C++ gives the grids and heights that every C result is
        // compared with.
        const GridSet set = GridSet::openDirectory(directory.path());
        std::size_t count = 0;
        ASSERT_EQ(geoidbatch_grid_count(opened.set, &count), GEOIDBATCH_OK);
        ASSERT_EQ(count, set.grids().size());
        // For each grid, the name matches the C++ grid's path, and the path text gives the same
        // string. The format text is "grid file", and the model name and vertical CRS match the
        // C++ grid record.
        for (std::size_t k = 0; k < count; ++k) {
            const char* name = nullptr;
            ASSERT_EQ(geoidbatch_grid_name(opened.set, k, &name), GEOIDBATCH_OK);
            EXPECT_EQ(name, set.grids()[k].path.string());
            const char* text = nullptr;
            ASSERT_EQ(geoidbatch_grid_text(opened.set, k, GEOIDBATCH_GRID_PATH, &text), GEOIDBATCH_OK);
            EXPECT_EQ(text, name);
            ASSERT_EQ(geoidbatch_grid_text(opened.set, k, GEOIDBATCH_GRID_FORMAT, &text), GEOIDBATCH_OK);
            EXPECT_STREQ(text, "grid file");
            ASSERT_EQ(geoidbatch_grid_text(opened.set, k, GEOIDBATCH_GRID_MODEL_NAME, &text), GEOIDBATCH_OK);
            EXPECT_EQ(text, set.grids()[k].modelName);
            ASSERT_EQ(geoidbatch_grid_text(opened.set, k, GEOIDBATCH_GRID_VERTICAL_CRS, &text), GEOIDBATCH_OK);
            EXPECT_EQ(text, set.grids()[k].verticalCrs);
        }

        // Every random position is kept in degrees and in radians. Dividing by RADIANS_TO_DEGREES
        // gives the input for the GEOIDBATCH_RADIANS runs.
        std::vector<double> lat, lon, latRadians, lonRadians;
        for (int k = 0; k < 2000; ++k) {
            const RandomPosition position = randomPosition(grids, random);
            lat.push_back(position.lat);
            lon.push_back(position.lon);
            latRadians.push_back(position.lat / RADIANS_TO_DEGREES);
            lonRadians.push_back(position.lon / RADIANS_TO_DEGREES);
        }
        const std::string context = "seed " + std::to_string(seed);
        // Point queries are compared under four flag settings: none, longitudes as given, radians,
        // and falling through.
        expectTheLibrarysResults(set, opened.set, lat, lon, 0, context);
        expectTheLibrarysResults(set, opened.set, lat, lon, GEOIDBATCH_LONGITUDES_AS_GIVEN, context + " as given");
        expectTheLibrarysResults(set, opened.set, latRadians, lonRadians, GEOIDBATCH_RADIANS, context + " radians");
        expectTheLibrarysResults(set, opened.set, lat, lon, GEOIDBATCH_FALL_THROUGH, context + " falling through");
        // The lattice is compared with no flags, with two flags combined by bitwise or, and in
        // radians.
        expectTheLibrarysLattice(set, opened.set, lat, lon, 0, context);
        expectTheLibrarysLattice(set, opened.set, lat, lon, GEOIDBATCH_FALL_THROUGH | GEOIDBATCH_LONGITUDES_AS_GIVEN,
                                 context + " falling through, as given");
        expectTheLibrarysLattice(set, opened.set, latRadians, lonRadians, GEOIDBATCH_RADIANS, context + " radians");
        ++setsCompared;
    }
    // At least three of the six seeds must give an openable set, so a run where most sets fail to
    // open cannot pass on too few comparisons.
    EXPECT_GE(setsCompared, 3);
}

TEST(CInterface, EachFailureIsACodeAndAMessageAndLeavesTheOutputsAlone) {
    ScratchDirectory directory;
    // 91 rows from -90 in 2-degree steps end at 90. 181 columns from 0 in 2-degree steps end at
    // 360.
    writeBytes(directory.file("k7306g00.bin"), gridFileBytes(makeHeader(-90.0, 0.0, 2.0, 2.0, 91, 181),
                                                             [](int row, int column) { return float(row - column); }));
    // A 9-byte file, too short to be a grid. The "no file loads" case expects its size in the
    // message.
    writeText(directory.file("short.bin"), "too short");
    ScratchDirectory empty;
    CSet opened;
    ASSERT_EQ(geoidbatch_open_directory(directory.path().c_str(), &opened.set), GEOIDBATCH_OK);
    const std::string here = directory.path().string();
    const std::string missing = directory.file("missing");
    const std::string shortFile = directory.file("short.bin");
    const std::string grid = directory.file("k7306g00.bin");

    // Each output starts as a sentinel that a failing call must not overwrite.
    geoidbatch_grid_set* const untouched = reinterpret_cast<geoidbatch_grid_set*>(&opened);
    geoidbatch_grid_set* out = untouched;
    double values[3] = {7.0, 7.0, 7.0};
    const double lat[3] = {10.0, 20.0, 30.0};
    const double lon[3] = {10.0, 20.0, 30.0};
    std::uint8_t statuses[3] = {9, 9, 9};
    std::size_t count = 99;
    const char* name = "untouched";
    // A single NULL entry: with count 0 it tests the empty list, with count 1 the NULL name.
    const char* const noFiles[1] = {nullptr};
    const char* const shortFiles[1] = {shortFile.c_str()};
    // A good grid followed by a missing file. Without the skip flag, the missing one makes the
    // whole open fail.
    const geoidbatch_source missingSources[2] = {{GEOIDBATCH_SOURCE_FILE, grid.c_str()},
                                                 {GEOIDBATCH_SOURCE_FILE, missing.c_str()}};
    // 7 is no known source kind.
    const geoidbatch_source unknownSource[1] = {{7, grid.c_str()}};
    // A model source whose name holds a path step is refused before any lookup.
    const geoidbatch_source badModel[1] = {{GEOIDBATCH_SOURCE_MODEL, "../etc"}};
    const char* text = "untouched";
    const double latticeLat[2] = {10.0, 20.0};
    // Each case holds a label, the call, the code it must return, and a substring that the last
    // message must contain. The check is a substring match, so a message may carry more, as in the
    // "(9 bytes" case.
    struct Case {
        const char* what;
        std::function<int()> call;
        int code;
        std::string inMessage;
    };
    // Every case shares the same output variables and sentinels. A failing call that wrote to any
    // of them shows up in the checks after the loop.
    const Case cases[] = {
        {"missing directory", [&] { return geoidbatch_open_directory(missing.c_str(), &out); },
         GEOIDBATCH_ERROR_NOT_FOUND, "no such directory: " + missing},
        {"a file for a directory", [&] { return geoidbatch_open_directory(grid.c_str(), &out); },
         GEOIDBATCH_ERROR_NOT_FOUND, grid + " is not a directory"},
        {"no grid in the directory", [&] { return geoidbatch_open_directory(empty.path().c_str(), &out); },
         GEOIDBATCH_ERROR_NO_GRID, "no grid file in " + empty.path().string()},
        {"no place for the set", [&] { return geoidbatch_open_directory(here.c_str(), nullptr); },
         GEOIDBATCH_ERROR_ARGUMENT, "set is NULL"},
        {"no files", [&] { return geoidbatch_open_files(noFiles, 0, &out); }, GEOIDBATCH_ERROR_ARGUMENT,
         "no grid files given"},
        {"a NULL file name", [&] { return geoidbatch_open_files(noFiles, 1, &out); }, GEOIDBATCH_ERROR_ARGUMENT,
         "a file name is NULL"},
        {"a missing file among good ones, refused", [&] { return geoidbatch_open_sources(missingSources, 2, 0, &out); },
         GEOIDBATCH_ERROR_NOT_FOUND, "no such file: " + missing},
        {"no sources", [&] { return geoidbatch_open_sources(missingSources, 0, 0, &out); }, GEOIDBATCH_ERROR_ARGUMENT,
         "no grid source given"},
        {"an unknown source kind", [&] { return geoidbatch_open_sources(unknownSource, 1, 0, &out); },
         GEOIDBATCH_ERROR_ARGUMENT, "unknown source kind 7"},
        {"an unknown open flag", [&] { return geoidbatch_open_sources(missingSources, 2, 4, &out); },
         GEOIDBATCH_ERROR_ARGUMENT, "unknown open flags"},
        {"a model source not a model name", [&] { return geoidbatch_open_sources(badModel, 1, 0, &out); },
         GEOIDBATCH_ERROR_ARGUMENT, "\"../etc\" is not a model name"},
        {"no file loads", [&] { return geoidbatch_open_files(shortFiles, 1, &out); }, GEOIDBATCH_ERROR_NO_GRID,
         "short.bin: short file (9 bytes"},
        {"bad model name", [&] { return geoidbatch_open_model("../etc/passwd", &out); }, GEOIDBATCH_ERROR_ARGUMENT,
         "\"../etc/passwd\" is not a model name"},
        {"no such model", [&] { return geoidbatch_open_model("no-such-model", &out); }, GEOIDBATCH_ERROR_NOT_FOUND,
         "GEOIDBATCH_MODEL_PATH"},
        {"count of a NULL set", [&] { return geoidbatch_grid_count(nullptr, &count); }, GEOIDBATCH_ERROR_ARGUMENT,
         "set is NULL"},
        {"name beyond the count", [&] { return geoidbatch_grid_name(opened.set, 1, &name); }, GEOIDBATCH_ERROR_ARGUMENT,
         "grid 1 of a set of 1"},
        {"height of a NULL set", [&] { return geoidbatch_height(nullptr, 1.0, 2.0, 0, values, nullptr, nullptr); },
         GEOIDBATCH_ERROR_ARGUMENT, "set is NULL"},
        {"height with an unknown flag",
         [&] { return geoidbatch_height(opened.set, 1.0, 2.0, 8, values, nullptr, nullptr); },
         GEOIDBATCH_ERROR_ARGUMENT, "unknown flags"},
        {"heights of a NULL set",
         [&] { return geoidbatch_heights(nullptr, lat, 3, lon, 3, values, 3, nullptr, 0, nullptr, 0, 0, 1); },
         GEOIDBATCH_ERROR_ARGUMENT, "set is NULL"},
        {"fewer longitudes",
         [&] { return geoidbatch_heights(opened.set, lat, 3, lon, 2, values, 3, nullptr, 0, nullptr, 0, 0, 1); },
         GEOIDBATCH_ERROR_ARGUMENT, "lon holds 2 elements, lat 3"},
        {"fewer values",
         [&] { return geoidbatch_heights(opened.set, lat, 3, lon, 3, values, 2, nullptr, 0, nullptr, 0, 0, 1); },
         GEOIDBATCH_ERROR_ARGUMENT, "values holds 2 elements, lat 3"},
        {"statuses of another length",
         [&] { return geoidbatch_heights(opened.set, lat, 3, lon, 3, values, 3, statuses, 1, nullptr, 0, 0, 1); },
         GEOIDBATCH_ERROR_ARGUMENT, "statuses holds 1 elements, lat 3"},
        {"lattice values of another length",
         [&] {
             // 2 latitudes × 3 longitudes make 6 lattice points, but values holds 3. The call is
             // refused with both counts in the message.
             return geoidbatch_heights_on_lattice(opened.set, latticeLat, 2, lon, 3, values, 3, nullptr, 0, nullptr, 0,
                                                  0, 1);
         },
         GEOIDBATCH_ERROR_ARGUMENT, "values holds 3 elements, the lattice 6"},
        {"grid text of an unknown kind", [&] { return geoidbatch_grid_text(opened.set, 0, 9, &text); },
         GEOIDBATCH_ERROR_ARGUMENT, "unknown grid text 9"},
        {"grid text beyond the count",
         [&] { return geoidbatch_grid_text(opened.set, 1, GEOIDBATCH_GRID_FORMAT, &text); }, GEOIDBATCH_ERROR_ARGUMENT,
         "grid 1 of a set of 1"},
        {"NULL values with a length",
         [&] { return geoidbatch_heights(opened.set, lat, 3, lon, 3, nullptr, 3, nullptr, 0, nullptr, 0, 0, 1); },
         GEOIDBATCH_ERROR_ARGUMENT, "values is NULL with a length of 3"},
    };
    // The last message is read right after each call, so it must belong to that call.
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.code) << c.what;
        EXPECT_NE(std::string(geoidbatch_last_error()).find(c.inMessage), std::string::npos)
            << c.what << ": " << geoidbatch_last_error();
    }
    // These are checked once, after all cases have run. Any single case that wrote an output would
    // change one of them.
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(values[0], 7.0);
    EXPECT_EQ(statuses[0], 9);
    EXPECT_EQ(count, 99u);
    EXPECT_STREQ(name, "untouched");
    EXPECT_STREQ(text, "untouched");
}

// One rule for a named file that is missing, whichever way in: refused by default, as in
// C++, and skipped on request; and a list of sources opens as GridSet::open opens it.
TEST(CInterface, OpensAsTheLibraryOpens) {
    ScratchDirectory directory;
    writeBytes(directory.file("k7306g00.bin"), gridFileBytes(makeHeader(-90.0, 0.0, 2.0, 2.0, 91, 181),
                                                             [](int row, int column) { return float(row - column); }));
    // 21 rows and columns at 0.5 degree from 40 and 5 cover latitudes 40 to 50 and longitudes 5 to
    // 15.
    writeBytes(directory.file("regional.bin"), gridFileBytes(makeHeader(40.0, 5.0, 0.5, 0.5, 21, 21),
                                                             [](int row, int column) { return float(row * column); }));
    const std::string missing = directory.file("missing.bin");
    const std::string regional = directory.file("regional.bin");
    // The missing file comes before the regional one.
    const char* const files[2] = {missing.c_str(), regional.c_str()};
    CSet fromFiles;
    // By default a missing named file refuses the whole open, with the not-found code.
    EXPECT_EQ(geoidbatch_open_files(files, 2, &fromFiles.set), GEOIDBATCH_ERROR_NOT_FOUND);
    try {
        GridSet::openFiles({missing, regional});
        ADD_FAILURE() << "a missing file was not refused";
    } catch (const GridSetError& error) {
        // The C++ open also refuses, and the error kind tells a missing file from other failures.
        EXPECT_EQ(error.kind(), GridSetErrorKind::missingFile);
    }
    OpenOptions skipping;
    skipping.missingFiles = MissingFiles::skip;
    // With skipping, only the regional grid loads. The report keeps an entry for the missing file,
    // the first one given, marked cannotOpen.
    const GridSet set = GridSet::openFiles({missing, regional}, skipping);
    EXPECT_EQ(set.grids().size(), 1u);
    EXPECT_EQ(set.report()[0].state, GridState::cannotOpen);
    const geoidbatch_source skippedSources[2] = {{GEOIDBATCH_SOURCE_FILE, missing.c_str()},
                                                 {GEOIDBATCH_SOURCE_FILE, regional.c_str()}};
    CSet skipped;
    // GEOIDBATCH_OPEN_SKIP_MISSING must load what MissingFiles::skip loads; the grid counts are
    // compared below.
    ASSERT_EQ(geoidbatch_open_sources(skippedSources, 2, GEOIDBATCH_OPEN_SKIP_MISSING, &skipped.set), GEOIDBATCH_OK)
        << geoidbatch_last_error();
    std::size_t count = 0;
    ASSERT_EQ(geoidbatch_grid_count(skipped.set, &count), GEOIDBATCH_OK);
    EXPECT_EQ(count, set.grids().size());

    const std::string here = directory.path().string();
    // A file, then the directory holding both grid files, then the missing file, all opened with
    // skipping.
    const geoidbatch_source sources[3] = {{GEOIDBATCH_SOURCE_FILE, regional.c_str()},
                                          {GEOIDBATCH_SOURCE_DIRECTORY, here.c_str()},
                                          {GEOIDBATCH_SOURCE_FILE, missing.c_str()}};
    CSet fromSources;
    ASSERT_EQ(geoidbatch_open_sources(sources, 3, GEOIDBATCH_OPEN_SKIP_MISSING, &fromSources.set), GEOIDBATCH_OK)
        << geoidbatch_last_error();
    const GridSet listed = GridSet::open(
        {GridSource::file(regional), GridSource::directory(directory.path()), GridSource::file(missing)}, skipping);
    ASSERT_EQ(geoidbatch_grid_count(fromSources.set, &count), GEOIDBATCH_OK);
    ASSERT_EQ(count, listed.grids().size());
    // The directory holds both .bin files and regional.bin is also named alone, yet both
    // interfaces give a set of two grids.
    ASSERT_EQ(count, 2u);
    // Names compared index by index, so both sets list the grids in the same order.
    for (std::size_t k = 0; k < count; ++k) {
        const char* name = nullptr;
        ASSERT_EQ(geoidbatch_grid_name(fromSources.set, k, &name), GEOIDBATCH_OK);
        EXPECT_EQ(name, listed.grids()[k].path.string());
    }
    // Latitude 44 at longitude 8 lies inside the regional grid, while 10 lies outside it. So two
    // different positions are compared, each on value bits and on the grid index that answered.
    for (const double lat : {44.0, 10.0}) {
        double value = 0;
        std::int32_t grid = 9;
        ASSERT_EQ(geoidbatch_height(fromSources.set, lat, 8.0, 0, &value, nullptr, &grid), GEOIDBATCH_OK);
        const Height expected = listed.height(lat, 8.0);
        EXPECT_TRUE(sameBits(value, expected.value));
        EXPECT_EQ(grid, expected.grid);
    }
}

TEST(CInterface, EachThreadReadsItsOwnLastMessage) {
    geoidbatch_grid_set* set = nullptr;
    // The main thread's message names the missing model.
    ASSERT_EQ(geoidbatch_open_model("first-missing-model", &set), GEOIDBATCH_ERROR_NOT_FOUND);
    std::string other;
    // A second thread fails with a different argument error. Its message must not replace the main
    // thread's.
    std::thread([&] {
        EXPECT_EQ(geoidbatch_open_model("../second", &set), GEOIDBATCH_ERROR_ARGUMENT);
        other = geoidbatch_last_error();
    }).join();
    // Read after the other thread finished, the main thread's message still names its own failure.
    EXPECT_NE(std::string(geoidbatch_last_error()).find("first-missing-model"), std::string::npos);
    EXPECT_NE(other.find("../second"), std::string::npos);
    EXPECT_STREQ(geoidbatch_version(), VERSION);
    EXPECT_STREQ(geoidbatch_status_name(GEOIDBATCH_STATUS_DATA_LIMIT), "data-limit");
    EXPECT_STREQ(geoidbatch_status_name(GEOIDBATCH_STATUS_BEYOND_POLE), "beyond-pole");
    // A status code with no name gives "unknown" rather than failing.
    EXPECT_STREQ(geoidbatch_status_name(7), "unknown");
}

// A grid whose rows run past the poles serves no latitude beyond them, in degrees or in
// radians, one at a time or in bulk on any number of threads (0: one per hardware thread).
TEST(CInterface, LatitudesBeyondAPoleGetNoValueWhateverTheUnitAndTheThreads) {
    ScratchDirectory directory;
    // 185 rows from -92 in 1-degree steps end at -92 + 184 = 92, so the grid runs two degrees past
    // each pole. 361 columns span 0 to 360.
    writeBytes(directory.file("past-poles.bin"),
               gridFileBytes(makeHeader(-92.0, 0.0, 1.0, 1.0, 185, 361),
                             [](int row, int column) { return static_cast<float>(row % 9 - column % 4); }));
    const std::string path = directory.file("past-poles.bin");
    const char* const files[1] = {path.c_str()};
    CSet opened;
    ASSERT_EQ(geoidbatch_open_files(files, 1, &opened.set), GEOIDBATCH_OK) << geoidbatch_last_error();
    // 89.9 and -89.9 lie inside the poles and get spline values. 90.3, 90.5, -90.2 and -90.25 lie
    // past a pole although the grid's rows cover them.
    const struct {
        double lat;
        std::uint8_t status;
    } cases[] = {
        {89.9, GEOIDBATCH_STATUS_SPLINE6},      {90.3, GEOIDBATCH_STATUS_BEYOND_POLE},
        {90.5, GEOIDBATCH_STATUS_BEYOND_POLE},  {-89.9, GEOIDBATCH_STATUS_SPLINE6},
        {-90.2, GEOIDBATCH_STATUS_BEYOND_POLE}, {-90.25, GEOIDBATCH_STATUS_BEYOND_POLE},
    };
    // Both units and three thread counts, 0 standing for one per hardware thread.
    for (const unsigned flags : {0u, unsigned{GEOIDBATCH_RADIANS}}) {
        for (const unsigned threads : {0u, 1u, 2u}) {
            std::vector<double> lat;
            std::vector<double> lon;
            for (const auto& c : cases) {
                // In radians, both coordinates are scaled down by the same factor, so they name
                // the same positions as the degree cases.
                const double scale = flags == GEOIDBATCH_RADIANS ? 1.0 / RADIANS_TO_DEGREES : 1.0;
                lat.push_back(c.lat * scale);
                lon.push_back(10.3 * scale);
            }
            std::vector<double> values(lat.size());
            std::vector<std::uint8_t> statuses(lat.size());
            ASSERT_EQ(geoidbatch_heights(opened.set, lat.data(), lat.size(), lon.data(), lon.size(), values.data(),
                                         values.size(), statuses.data(), statuses.size(), nullptr, 0, flags, threads),
                      GEOIDBATCH_OK);
            for (std::size_t k = 0; k < lat.size(); ++k) {
                SCOPED_TRACE(std::to_string(cases[k].lat) + " flags " + std::to_string(flags) + " threads " +
                             std::to_string(threads));
                EXPECT_EQ(statuses[k], cases[k].status);
                // The value is NaN exactly when the status is beyond-pole, and a number otherwise.
                EXPECT_EQ(std::isnan(values[k]), cases[k].status == GEOIDBATCH_STATUS_BEYOND_POLE);
                double one = 0;
                std::uint8_t status = 99;
                std::int32_t grid = 99;
                // The single call must give the bulk call's status and value bits for the same
                // input and flags.
                ASSERT_EQ(geoidbatch_height(opened.set, lat[k], lon[k], flags, &one, &status, &grid), GEOIDBATCH_OK);
                EXPECT_EQ(status, cases[k].status);
                EXPECT_TRUE(sameBits(one, values[k]));
                // A position beyond a pole reports grid -1, which no grid index uses.
                if (status == GEOIDBATCH_STATUS_BEYOND_POLE) {
                    EXPECT_EQ(grid, -1);
                }
            }
        }
    }
}

}  // namespace
