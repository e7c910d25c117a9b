// The program against a plain second implementation (reference/plain_batch.cpp) on
// seeded random grid sets and positions: the two must write the same bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "batch_run.h"
#include "fixed_point.h"
#include "geoidbatch/grid_set.h"
#include "plain_numbers.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

constexpr double DEGREES_PER_RADIAN = 57.29577951308;

struct GridSetting {
    GridHeader header;
    float base;
    float slope;
};

// Grids of a few to a few dozen nodes a side, some overlapping, some narrow, with
// values near the data limit, the odd non-finite node and a file cut short.
std::vector<GridSetting> writeRandomGrids(const ScratchDirectory& directory, std::mt19937_64& random) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<GridSetting> settings;
    const int gridCount = 2 + static_cast<int>(random() % 5);
    for (int g = 0; g < gridCount; ++g) {
        GridHeader header;
        header.southLat = std::round(unit(random) * 60.0 - 30.0);
        header.westLon = std::round(unit(random) * 40.0 + 200.0);
        const double spacings[] = {0.5, 0.25, 1.0 / 60, 1.0 / 3, 0.1, 2.0};
        header.latSpacing = spacings[random() % 6];
        header.lonSpacing = spacings[random() % 6];
        header.rowCount = 3 + static_cast<std::int32_t>(random() % 30);
        header.columnCount = 3 + static_cast<std::int32_t>(random() % 30);
        header.kind = g;
        const float base = static_cast<float>(unit(random) * 180.0 - 90.0);
        const float slope = static_cast<float>(unit(random) * 4.0 - 2.0);
        const int oddity = static_cast<int>(random() % 6);
        std::vector<unsigned char> bytes = gridFileBytes(header, [&](int row, int column) {
            if (oddity == 0 && row == 3 && column == 2) return std::numeric_limits<float>::quiet_NaN();
            if (oddity == 1 && (row + column) % 7 == 0) return std::numeric_limits<float>::infinity();
            return static_cast<float>(base + slope * row + std::sin(column * 0.9) * 9.0f);
        });
        if (oddity == 2) bytes.resize(bytes.size() * 2 / 3);
        const std::size_t slot = (random() % 18);
        writeBytes(directory.file(GRID_FILE_NAMES[slot]), bytes);
        settings.push_back({header, base, slope});
    }
    return settings;
}

std::string randomPositions(const std::vector<GridSetting>& grids, std::mt19937_64& random, int count) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::string text;
    char number[64];
    for (int k = 0; k < count; ++k) {
        const GridHeader& h = grids[random() % grids.size()].header;
        // Rows and columns in grid units, aimed at the interior, the edges, the strips
        // and a little beyond.
        auto gridUnits = [&](std::int32_t nodes) {
            switch (random() % 5) {
            case 0: return (nodes - 2) - unit(random) * 0.012;         // within a hundredth of the last covered node
            case 1: return 1.0 + std::floor(unit(random) * (nodes - 2));  // on a node
            case 2: return unit(random) * (nodes + 1) - 1.0;           // anywhere, beyond the edges too
            default: return 1.0 + unit(random) * (nodes - 3);
            }
        };
        const double lat = h.southLat + gridUnits(h.rowCount) * h.latSpacing;
        double lon = h.westLon + gridUnits(h.columnCount) * h.lonSpacing;
        if (random() % 2) lon -= 360.0;  // west-negative
        const char* formats[] = {"%.17g %.17g\n", "%.12f\t%.12f\r\n", "%.8e %.8E ", "%.15g\n%.15g\n"};
        std::snprintf(number, sizeof number, formats[random() % 4], lat / DEGREES_PER_RADIAN,
                      lon / DEGREES_PER_RADIAN);
        text += number;
    }
    return text;
}

TEST(ReferenceComparison, RandomGridSetsGiveTheSameBytes) {
    for (int seed = 1; seed <= 12; ++seed) {
        std::mt19937_64 random(static_cast<std::uint64_t>(seed));
        ScratchDirectory program;
        ScratchDirectory reference;
        std::mt19937_64 sameRandom = random;
        const std::vector<GridSetting> grids = writeRandomGrids(program, random);
        writeRandomGrids(reference, sameRandom);
        const std::string input = randomPositions(grids, random, 3000);
        writeText(program.file("input.usr"), input);
        writeText(reference.file("input.usr"), input);
        const ProgramRun fast = runProgram(programUnderTest(), program);
        const ProgramRun plain = runProgram(nativeProgram(REFERENCE_PROGRAM), reference);
        ASSERT_EQ(fast.exitStatus, 0) << "seed " << seed;
        ASSERT_EQ(plain.exitStatus, 0) << "seed " << seed;
        ASSERT_EQ(std::count(fast.output.begin(), fast.output.end(), '\n'), 3000) << "seed " << seed;
        ASSERT_EQ(fast.output, plain.output) << "seed " << seed;
    }
}

// What "output.usr" shows for the library's results: the batch run's flags, "%8.3f", CR LF.
std::string asOutputLines(const std::vector<double>& values, const std::vector<Status>& statuses) {
    std::string text;
    char line[FIXED_TEXT_CAPACITY + 2];
    for (std::size_t k = 0; k < values.size(); ++k) {
        const std::size_t length = formatFixed3(outputValue(values[k], statuses[k]), line);
        text.append(line, length);
        text += "\r\n";
    }
    return text;
}

TEST(ReferenceComparison, TheLibraryGivesWhatTheBatchRunWrites) {
    for (int seed = 1; seed <= 12; ++seed) {
        std::mt19937_64 random(static_cast<std::uint64_t>(seed));
        ScratchDirectory directory;
        const std::vector<GridSetting> grids = writeRandomGrids(directory, random);
        const std::string input = randomPositions(grids, random, 3000);
        writeText(directory.file("input.usr"), input);
        const ProgramRun run = runProgram(programUnderTest(), directory);
        ASSERT_EQ(run.exitStatus, 0) << "seed " << seed;

        // The positions in radians, straight from the text, as a caller would pass them.
        const std::vector<double> numbers = readPlainly(input).numbers;
        std::vector<double> lat;
        std::vector<double> lon;
        for (std::size_t k = 0; k + 1 < numbers.size(); k += 2) {
            lat.push_back(numbers[k]);
            lon.push_back(numbers[k + 1]);
        }
        std::vector<double> values(lat.size());
        std::vector<Status> statuses(lat.size());
        std::vector<double> single(lat.size());
        std::vector<Status> singleStatuses(lat.size());
        try {
            const GridSet set = GridSet::openDirectory(directory.path());
            QueryOptions options;
            options.unit = AngleUnit::radians;
            set.heights(lat, lon, values, statuses, {}, options);
            for (std::size_t k = 0; k < lat.size(); ++k) {
                const Height height = set.height(lat[k], lon[k], options);
                single[k] = height.value;
                singleStatuses[k] = height.status;
            }
        } catch (const GridSetError&) {
            ASSERT_EQ(run.output, "") << "seed " << seed;  // no grid loads: the run writes nothing
            continue;
        }
        EXPECT_EQ(asOutputLines(values, statuses), run.output) << "seed " << seed;
        EXPECT_EQ(asOutputLines(single, singleStatuses), run.output) << "seed " << seed;
    }
}

// Splits text into lines, dropping the line ends.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

TEST(ReferenceComparison, HeightsInRadiansGivesWhatTheBatchRunWrites) {
    for (int seed = 1; seed <= 12; ++seed) {
        std::mt19937_64 random(static_cast<std::uint64_t>(seed));
        ScratchDirectory directory;
        const std::vector<GridSetting> grids = writeRandomGrids(directory, random);
        const std::string input = randomPositions(grids, random, 3000);
        writeText(directory.file("input.usr"), input);
        const ProgramRun batch = runProgram(programUnderTest(), directory);
        ASSERT_EQ(batch.exitStatus, 0) << "seed " << seed;

        // The same doubles, one pair a line.
        const std::vector<double> numbers = readPlainly(input).numbers;
        std::string lines;
        char line[64];
        for (std::size_t k = 0; k + 1 < numbers.size(); k += 2) {
            std::snprintf(line, sizeof line, "%.17g %.17g\n", numbers[k], numbers[k + 1]);
            lines += line;
        }
        const ProgramRun heights = runProgram(programUnderTest() + " heights --radians --only --report", directory, lines);
        if (batch.output.empty()) {
            ASSERT_EQ(heights.exitStatus, 2) << "seed " << seed;  // no grid loads
            continue;
        }
        ASSERT_NE(heights.exitStatus, 2) << "seed " << seed << ": " << heights.errors;
        const std::vector<std::string> expected = linesOf(batch.output);
        const std::vector<std::string> got = linesOf(heights.standardOutput);
        ASSERT_EQ(got.size(), expected.size()) << "seed " << seed;
        std::size_t covered = 0;
        for (std::size_t k = 0; k < got.size(); ++k) {
            const std::string value = got[k].substr(0, got[k].find(' '));
            const std::string status = got[k].substr(got[k].rfind(' ') + 1);
            std::string written = expected[k].substr(expected[k].find_first_not_of(' '));
            if (status == "outside") written = "nan";        // the batch run's 999.999
            if (status == "data-limit") written = "nan";     // the batch run's 1000.000
            if (status != "outside" && status != "data-limit" && status != "nan-node") ++covered;
            ASSERT_EQ(value, written) << "seed " << seed << ", line " << k + 1 << ": " << got[k];
        }
        EXPECT_GT(covered, 0u) << "seed " << seed;
    }
}

}  // namespace
