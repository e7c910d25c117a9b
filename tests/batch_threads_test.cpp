// The batch run on several threads against the single-threaded run, in-process, on the
// random grid sets, with blocks and chunks forced small so that their boundaries fall
// inside numbers, between the two numbers of a pair and on every stop rule.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "batch/batch_run.h"
#include "random_grid_sets.h"
#include "test_support.h"

namespace {

struct RunResult {
    int exitStatus;
    std::string message;
    std::string output;
};

// Whether a run's "output.usr" is read back.
enum class Output { read, notRead };

RunResult runIn(const ScratchDirectory& directory, const BatchSettings& settings, Output output = Output::read) {
    WorkingDirectory inside(directory.path());
    const std::optional<CommandFailure> failure = runBatch(settings);
    return RunResult{failure ? 1 : 0, failure ? failure->message() : "",
                     output == Output::read ? readWholeFile("output.usr") : ""};
}

// The same positions ended by each stop rule in turn.
std::string withStopRule(const std::string& positions, int rule) {
    const std::size_t middle = positions.find('\n', positions.size() / 2) + 1;
    switch (rule) {
    case 0: return positions;
    case 1: return "\xEF\xBB\xBF" + positions;                                            // a byte-order mark
    case 2: return positions.substr(0, middle) + "\x1A" + positions.substr(middle);       // end of text
    case 3: return positions.substr(0, middle) + "1.5 word " + positions.substr(middle);  // a pair cut by a word
    case 4: return positions + " 0.25";      // an odd last number, no line end
    default: return "\xEF\xBB" + positions;  // half a byte-order mark
    }
}

TEST(BatchThreads, ManyThreadsWriteWhatOneWrites) {
    struct Setting {
        unsigned threads;
        std::size_t readSize;
        std::size_t tokenLimit;
    };
    // Reads of a few bytes cut numbers between chunks, and pairs; a token limit shorter
    // than a number splits tokens between their numbers and reads numbers in pieces.
    const Setting settings[] = {
        {2, 1 << 20, 64 << 10},
        {2, 7, 40},
        {3, 1, 64},
        {4, 13, 25},
        {2, 4096, 3},
        {3, 64, 17},
        {2, 5, 8},
        {1, 7, 40},
        {1, 1, 3},
    };
    for (int seed = 1; seed <= 12; ++seed) {
        std::mt19937_64 random(static_cast<std::uint64_t>(seed));
        ScratchDirectory directory;
        const std::vector<GridSetting> grids = writeRandomGrids(directory, random);
        const std::string input = withStopRule(randomPositions(grids, random, 400), seed % 6);
        ASSERT_TRUE(writeText(directory.file("input.usr"), input));
        const RunResult one = runIn(directory, BatchSettings{1, 1 << 20, 64 << 10});
        for (const Setting& setting : settings) {
            const RunResult many =
                runIn(directory, BatchSettings{setting.threads, setting.readSize, setting.tokenLimit});
            const std::string context = "seed " + std::to_string(seed) + ", " + std::to_string(setting.threads) +
                                        " threads, reads of " + std::to_string(setting.readSize) + ", tokens up to " +
                                        std::to_string(setting.tokenLimit);
            EXPECT_EQ(many.exitStatus, one.exitStatus) << context;
            EXPECT_EQ(many.message, one.message) << context;
            ASSERT_EQ(many.output, one.output) << context;
        }
    }
}

TEST(BatchThreads, AFailingOutputStopsEveryThreadWithTheSameMessage) {
    ScratchDirectory directory;
    std::mt19937_64 random(5);
    const std::vector<GridSetting> grids = writeRandomGrids(directory, random);
    ASSERT_TRUE(writeText(directory.file("input.usr"), randomPositions(grids, random, 200000)));
    std::filesystem::create_symlink("/dev/full", directory.file("output.usr"));
    // The output is /dev/full, which reads as endless zeros: it is not read back.
    const RunResult one = runIn(directory, BatchSettings{1, 1 << 20, 64 << 10}, Output::notRead);
    const RunResult many = runIn(directory, BatchSettings{3, 1 << 20, 64 << 10}, Output::notRead);
    EXPECT_EQ(one.exitStatus, 1);
    EXPECT_EQ(many.exitStatus, 1);
    EXPECT_EQ(many.message, "cannot write output.usr: No space left on device");
    EXPECT_EQ(many.message, one.message);
}

}  // namespace
