// The program against a plain second implementation (reference/plain_batch.cpp) on
// seeded random grid sets and positions: the two must write the same bytes.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geoidbatch/grid_set.h"

#include "batch/output_writer.h"
#include "plain_numbers.h"
#include "program_runner.h"
#include "random_grid_sets.h"
#include "test_support.h"
#include "text/fixed_point.h"

namespace {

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

// One seeded case: random grids and 3000 positions in a scratch directory, and what the
// batch run wrote for them.
struct BatchCase {
    ScratchDirectory directory;
    std::string input;
    ProgramRun batch;

    explicit BatchCase(int seed) {
        std::mt19937_64 random(static_cast<std::uint64_t>(seed));
        const std::vector<GridSetting> grids = writeRandomGrids(directory, random);
        input = randomPositions(grids, random, 3000);
        writeText(directory.file("input.usr"), input);
        batch = runProgram(programUnderTest(), directory);
    }
};

TEST(ReferenceComparison, TheLibraryGivesWhatTheBatchRunWrites) {
    for (int seed = 1; seed <= 12; ++seed) {
        const BatchCase batchCase(seed);
        const ProgramRun& run = batchCase.batch;
        ASSERT_EQ(run.exitStatus, 0) << "seed " << seed;

        // The positions in radians, straight from the text, as a caller would pass them.
        const std::vector<double> numbers = readPlainly(batchCase.input).numbers;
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
            // Opened as the batch run opens it: a grid file shorter than its header loads.
            const GridSet set = GridSet::openDirectory(batchCase.directory.path(), OpenOptions{FileCheck::asStored});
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

// Removes the grid files shorter than their headers say; whether there were any.
bool removeFilesCutShort(const std::filesystem::path& directory) {
    bool removed = false;
    for (const auto& file : std::filesystem::directory_iterator(directory)) {
        const std::string bytes = readWholeFile(file.path().string());
        if (file.path().extension() != ".bin" || bytes.size() < GRID_HEADER_SIZE) continue;
        const GridHeader header = decodeGridHeader(reinterpret_cast<const unsigned char*>(bytes.data()));
        if (bytes.size() < gridFileLength(header)) removed = std::filesystem::remove(file.path()) || removed;
    }
    return removed;
}

TEST(ReferenceComparison, HeightsInRadiansGivesWhatTheBatchRunWrites) {
    for (int seed = 1; seed <= 12; ++seed) {
        const BatchCase batchCase(seed);
        ASSERT_EQ(batchCase.batch.exitStatus, 0) << "seed " << seed;

        // The same doubles, one pair a line.
        const std::vector<double> numbers = readPlainly(batchCase.input).numbers;
        std::string lines;
        char line[64];
        for (std::size_t k = 0; k + 1 < numbers.size(); k += 2) {
            std::snprintf(line, sizeof line, "%.17g %.17g\n", numbers[k], numbers[k + 1]);
            lines += line;
        }
        // heights skips a grid file cut short, which the batch run, taking headers as
        // stored, still loads: the two are held against the set without such files.
        ProgramRun batch = batchCase.batch;
        if (removeFilesCutShort(batchCase.directory.path()))
            batch = runProgram(programUnderTest(), batchCase.directory);
        const ProgramRun heights =
            runProgram(programUnderTest() + " heights --radians --only --report", batchCase.directory, lines);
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
            if (status == "outside") written = "nan";     // the batch run's 999.999
            if (status == "data-limit") written = "nan";  // the batch run's 1000.000
            if (status != "outside" && status != "data-limit" && status != "nan-node") ++covered;
            ASSERT_EQ(value, written) << "seed " << seed << ", line " << k + 1 << ": " << got[k];
        }
        EXPECT_GT(covered, 0u) << "seed " << seed;
    }
}

}  // namespace
