// Runs the program under test (see program_runner.h) in fresh directories with small
// grids written here, and checks the bytes of "output.usr", the console and the exit
// status. The same scenarios and bytes hold for every build; only the system's own texts
// in messages, and whether a directory can be opened as a file, are the platform's.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "geoidbatch/grid_set.h"

#include "program_runner.h"
#include "test_support.h"

namespace {

void expectQuietSuccess(const ProgramRun& run, const std::string& output) {
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.console, "");
    EXPECT_TRUE(run.outputExists);
    EXPECT_EQ(run.output, output);
}

std::string radians(double degrees) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", degrees / RADIANS_TO_DEGREES);
    return text;
}

// 41 x 61 nodes over 30..50 N, 250..280 E (110..80 W), half a degree apart; the nodes
// follow 0.5 * row + 0.25 * column, which every window reproduces.
const GridHeader REGIONAL = makeHeader(30.0, 250.0, 0.5, 0.5, 41, 61);
float linearNode(int row, int column) { return static_cast<float>(0.5 * row + 0.25 * column); }

void writeGrid(const ScratchDirectory& directory, const char* name, const GridHeader& header,
               const NodeFunction& nodes) {
    ASSERT_TRUE(writeBytes(directory.file(name), gridFileBytes(header, nodes)));
}

void writeInput(const ScratchDirectory& directory, const std::string& text) {
    ASSERT_TRUE(writeText(directory.file("input.usr"), text));
}

// 40.15 N 99.9 W: row 21.3, column 21.2 -> 15.95 on the 6x6 window.
// 49.498 N 99.9 W: row 39.996, within a hundredth of the last covered row -> 3x3 window.
// 10 N 99.9 W: outside every grid.
const std::string INSIDE = radians(40.15) + " " + radians(-99.9);
const std::string NORTH_STRIP = radians(49.498) + " " + radians(-99.9);
const std::string OUTSIDE = radians(10.0) + " " + radians(-99.9);
const std::string EXPECTED_THREE = "  15.950\r\n  25.298\r\n 999.999\r\n";

TEST(EndToEnd, InterpolatesEveryPositionAndFlagsUncoveredOnes) {
    ScratchDirectory directory;
    writeGrid(directory, "k7306u00.bin", REGIONAL, linearNode);
    writeInput(directory, INSIDE + "\n" + NORTH_STRIP + "\n" + OUTSIDE + "\n");
    expectQuietSuccess(runProgram(programUnderTest(), directory), EXPECTED_THREE);
}

TEST(EndToEnd, LineEndsAndLayoutOfTheInputDoNotMatter) {
    const std::string layouts[] = {
        INSIDE + "\r\n" + NORTH_STRIP + "\r\n" + OUTSIDE + "\r\n",
        INSIDE + " " + NORTH_STRIP + " " + OUTSIDE,
        "\n\t " + radians(40.15) + "\n" + radians(-99.9) + " " + radians(49.498) + "\r\n\r\n" + radians(-99.9) + "\v" +
            OUTSIDE + "\f",
        "\xEF\xBB\xBF" + INSIDE + "\n" + NORTH_STRIP + "\n" + OUTSIDE + "\n",
    };
    for (const std::string& input : layouts) {
        ScratchDirectory directory;
        writeGrid(directory, "k7306u00.bin", REGIONAL, linearNode);
        writeInput(directory, input);
        expectQuietSuccess(runProgram(programUnderTest(), directory), EXPECTED_THREE);
    }
}

TEST(EndToEnd, ReadingStopsAtCtrlZAWordOrAnOddLastNumber) {
    struct Case {
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        {INSIDE + "\n" + OUTSIDE + "\n\x1A" + INSIDE + "\n", "  15.950\r\n 999.999\r\n"},
        {INSIDE + " " + OUTSIDE + " end " + INSIDE, "  15.950\r\n 999.999\r\n"},
        {INSIDE + " word " + OUTSIDE + " " + INSIDE, "  15.950\r\n"},
        {INSIDE + " " + OUTSIDE + " " + radians(40.0), "  15.950\r\n 999.999\r\n"},
        {"", ""},
        {" \r\n\t", ""},
    };
    for (const Case& c : cases) {
        ScratchDirectory directory;
        writeGrid(directory, "k7306u00.bin", REGIONAL, linearNode);
        writeInput(directory, c.input);
        expectQuietSuccess(runProgram(programUnderTest(), directory), c.output);
    }
}

TEST(EndToEnd, TheFirstCoveringGridInOrderOfPriorityWins) {
    ScratchDirectory directory;
    const GridHeader small = makeHeader(39.0, 259.0, 0.5, 0.5, 9, 9);  // 39..43 N, 259..263 E
    writeGrid(directory, "k7306a00.bin", REGIONAL, [](int, int) { return 2.0f; });
    writeGrid(directory, "k7306u00.bin", small, [](int, int) { return 1.0f; });
    writeInput(directory, INSIDE + "\n" + radians(45.0) + " " + radians(-99.9) + "\n");
    expectQuietSuccess(runProgram(programUnderTest(), directory), "   1.000\r\n   2.000\r\n");
}

TEST(EndToEnd, ABoundOneSpacingInsideIsCoveredAndTheNextDoubleOutsideIsNot) {
    const double lat = 0.7 * RADIANS_TO_DEGREES;  // what the program makes of 0.7 radians
    struct Case {
        double southBound;
        const char* output;
    };
    const Case cases[] = {{lat, "   3.000\r\n"}, {std::nextafter(lat, 90.0), " 999.999\r\n"}};
    for (const Case& c : cases) {
        ScratchDirectory directory;
        // Subtracting and adding back 0.5 is exact at this magnitude.
        writeGrid(directory, "k7306u00.bin", makeHeader(c.southBound - 0.5, 0.0, 0.5, 0.5, 20, 20),
                  [](int, int) { return 3.0f; });
        writeInput(directory, "0.7 0.1\n");
        expectQuietSuccess(runProgram(programUnderTest(), directory), c.output);
    }
}

TEST(EndToEnd, ShortAndUnsoundGridFilesAreSkipped) {
    ScratchDirectory directory;
    std::vector<unsigned char> shortGrid = gridFileBytes(REGIONAL, [](int, int) { return 1.0f; });
    shortGrid.resize(47);
    ASSERT_TRUE(writeBytes(directory.file("k7306u00.bin"), shortGrid));
    GridHeader zeroSpacing = REGIONAL;
    zeroSpacing.latSpacing = 0.0;
    writeGrid(directory, "k7306a00.bin", zeroSpacing, [](int, int) { return 2.0f; });
    std::filesystem::create_directory(directory.file("k7306a01.bin"));
    // A named pipe that no one writes: opening it to read would wait for ever.
    ASSERT_EQ(mkfifo(directory.file("k7306a02.bin").c_str(), 0600), 0);
    writeGrid(directory, "k7306a03.bin", REGIONAL, [](int, int) { return 4.0f; });
    writeInput(directory, INSIDE);
    expectQuietSuccess(runProgram(programUnderTest(), directory), "   4.000\r\n");
}

TEST(EndToEnd, AGridShorterThanItsHeaderGivesNaNOrTheNoDataFlag) {
    ScratchDirectory directory;
    // The header claims 41 rows; the file ends inside row 3.
    std::vector<unsigned char> bytes = gridFileBytes(REGIONAL, linearNode);
    bytes.resize(GRID_HEADER_SIZE + 4 * 61 * 2 + 10);
    ASSERT_TRUE(writeBytes(directory.file("k7306u00.bin"), bytes));
    writeInput(directory, INSIDE + " " + NORTH_STRIP);
    expectQuietSuccess(runProgram(programUnderTest(), directory), "     nan\r\n1000.000\r\n");
}

TEST(EndToEnd, NothingToDoStillLeavesAnEmptyOutput) {
    struct Case {
        const char* name;
        bool input;
        bool grid;
        bool gridTooShort;
    };
    const Case cases[] = {
        {"no input.usr", false, true, false},
        {"no grid file", true, false, false},
        {"every grid header too short", true, true, true},
    };
    for (const Case& c : cases) {
        ScratchDirectory directory;
        ASSERT_TRUE(writeText(directory.file("output.usr"), "stale\r\n"));
        if (c.input) writeInput(directory, INSIDE);
        if (c.grid) {
            std::vector<unsigned char> bytes = gridFileBytes(REGIONAL, linearNode);
            if (c.gridTooShort) bytes.resize(40);
            ASSERT_TRUE(writeBytes(directory.file("k7306g00.bin"), bytes));
        }
        SCOPED_TRACE(c.name);
        expectQuietSuccess(runProgram(programUnderTest(), directory), "");
    }
}

TEST(EndToEnd, AnOutputThatCannotBeWrittenFailsTheRun) {
    struct Case {
        const char* name;
        void (*prepare)(const ScratchDirectory&);
        const char* message;
        const char* posixReason;
    };
    const Case cases[] = {
        {"a directory", [](const ScratchDirectory& d) { std::filesystem::create_directory(d.file("output.usr")); },
         "cannot open output.usr: ", "Is a directory"},
        {"a full device",
         [](const ScratchDirectory& d) { std::filesystem::create_symlink("/dev/full", d.file("output.usr")); },
         "cannot write output.usr: ", "No space left on device"},
    };
    for (const Case& c : cases) {
        ScratchDirectory directory;
        writeGrid(directory, "k7306u00.bin", REGIONAL, linearNode);
        writeInput(directory, INSIDE);
        c.prepare(directory);
        const ProgramRun run = runProgram(programUnderTest(), directory);
        EXPECT_EQ(run.exitStatus, 1) << c.name;
        const std::string posixMessage = std::string(c.message) + c.posixReason + "\n";
        if (testingWindowsBuild()) {
            EXPECT_EQ(run.errors.rfind(c.message, 0), 0u) << c.name << ": " << run.errors;
            EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << c.name;
        } else {
            EXPECT_EQ(run.errors, posixMessage) << c.name;
        }
    }
}

TEST(EndToEnd, AnInputThatCannotBeReadFailsTheRun) {
    ScratchDirectory directory;
    writeGrid(directory, "k7306u00.bin", REGIONAL, linearNode);
    std::filesystem::create_directory(directory.file("input.usr"));
    const ProgramRun run = runProgram(programUnderTest(), directory);
    if (testingWindowsBuild()) {
        // Windows does not open a directory as a file: no input, an empty output.
        expectQuietSuccess(run, "");
    } else {
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.errors, "cannot read input.usr: Is a directory\n");
        EXPECT_EQ(run.output, "");
    }
}

}  // namespace

namespace {

TEST(ResourceEdges, TenMillionBlanksBeforeTheFirstNumber) {
    ScratchDirectory directory;
    writeGrid(directory, "k7306u00.bin", REGIONAL, linearNode);
    writeInput(directory, std::string(10'000'000, ' ') + INSIDE);
    expectQuietSuccess(runProgram(programUnderTest(), directory), "  15.950\r\n");
}

TEST(ResourceEdges, AHeaderClaimingTwoBillionRowsAndColumnsOnA48ByteFile) {
    ScratchDirectory directory;
    std::vector<unsigned char> bytes = gridHeaderBytes(makeHeader(0.0, 0.0, 1e-7, 1e-7, INT32_MAX, INT32_MAX));
    bytes.resize(HEADER_READ_SIZE, 0);
    ASSERT_TRUE(writeBytes(directory.file("k7306u00.bin"), bytes));
    // Inside the claimed extent, far beyond the one node the file holds.
    writeInput(directory, radians(50.0) + " " + radians(60.0) + "\n" + radians(1e-6) + " " + radians(1e-6));
    expectQuietSuccess(runProgram(programUnderTest(), directory), "     nan\r\n     nan\r\n");
}

TEST(ResourceEdges, AllEighteenGridsPresentAndNestedTakeTheirPriority) {
    ScratchDirectory directory;
    // Grid k spans 30 - k/2 .. 50 + k/2 N and 250 - k/2 .. 280 + k/2 E with value k: every
    // grid covers the centre, and each ring around it is covered from grid k on.
    for (int k = 0; k < GRID_FILE_COUNT; ++k) {
        const double margin = k * 0.5;
        const GridHeader header = makeHeader(30.0 - margin, 250.0 - margin, 0.5, 0.5, 41 + 2 * k, 61 + 2 * k);
        writeGrid(directory, GRID_FILE_NAMES[k], header, [k](int, int) { return static_cast<float>(k); });
    }
    std::string input;
    std::string expected;
    char line[16];
    for (int k = 0; k < GRID_FILE_COUNT; ++k) {
        // Just inside grid k's northern coverage bound, outside every earlier grid's.
        const double lat = 50.0 + k * 0.5 - 0.5;
        input += radians(lat) + " " + radians(-95.0) + "\n";
        std::snprintf(line, sizeof line, "%8.3f\r\n", static_cast<double>(k));
        expected += line;
    }
    input += radians(40.0) + " " + radians(-95.0) + "\n";
    expected += "   0.000\r\n";
    writeInput(directory, input);
    expectQuietSuccess(runProgram(programUnderTest(), directory), expected);
}

TEST(ResourceEdges, AnInputPipeFedSlowlyByAnotherProcess) {
    ScratchDirectory directory;
    writeGrid(directory, "k7306u00.bin", REGIONAL, linearNode);
    ASSERT_EQ(mkfifo(directory.file("input.usr").c_str(), 0600), 0);
    // The writer sends a pair split over several writes, pausing between them.
    const std::string command = "(for part in '" + radians(40.15) + "' ' " + radians(-99.9) + "' '\n" + NORTH_STRIP +
                                "' ' " + OUTSIDE + "'; do printf '%s' \"$part\"; sleep 0.2; done) > '" +
                                directory.file("input.usr") + "' &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    expectQuietSuccess(runProgram(programUnderTest(), directory), EXPECTED_THREE);
}

}  // namespace

namespace {

TEST(ResourceEdges, NodesBeyondTwoGigabytesAreReadFromTheirPlace) {
    ScratchDirectory directory;
    // 14000 x 40000 nodes: the file is 2.24 GB, sparse except for a block of nodes near
    // its end, all 5.0; the rest reads as zero.
    const GridHeader header = makeHeader(0.0, 0.0, 0.001, 0.001, 14000, 40000);
    const std::string path = directory.file("k7306u00.bin");
    ASSERT_TRUE(writeBytes(path, gridHeaderBytes(header)));
    const std::uintmax_t length = GRID_HEADER_SIZE + 4ULL * 14000 * 40000;
    std::filesystem::resize_file(path, length);
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    const std::vector<unsigned char> five = gridFileBytes(makeHeader(0, 0, 1, 1, 1, 12), [](int, int) { return 5.0f; });
    for (long long row = 13985; row <= 13995; ++row) {
        const long long offset = static_cast<long long>(nodeByteOffset(40000, GridNode{row, 100}));
        ASSERT_GT(offset, 2147483647LL);
        ASSERT_EQ(fseeko(file, offset, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(five.data() + GRID_HEADER_SIZE, 4, 12, file), 12u);
    }
    std::fclose(file);
    writeInput(directory, radians(13.9894) + " " + radians(0.1044) + "\n" + radians(1.0) + " " + radians(1.0) + "\n");
    expectQuietSuccess(runProgram(programUnderTest(), directory), "   5.000\r\n   0.000\r\n");
}

}  // namespace
