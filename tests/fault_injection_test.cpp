// Every operation that a run performs on a file is made to fail in turn (a build of the
// program with fault injection compiled in), and the outcome is checked against what the
// program promises for that file.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "program_runner.h"
#include "test_support.h"

namespace {

// Two overlapping grids and enough positions that the input takes several reads and the
// output several writes.
void writeScenario(const ScratchDirectory& directory, bool withRegional, bool withGlobal) {
    if (withRegional) {
        writeBytes(directory.file("k7306u00.bin"),
                   gridFileBytes(makeHeader(30.0, 250.0, 0.5, 0.5, 41, 61),
                                 [](int row, int column) { return static_cast<float>(0.5 * row + 0.25 * column); }));
    }
    if (withGlobal) {
        writeBytes(directory.file("k7306g00.bin"),
                   gridFileBytes(makeHeader(-90.0, 0.0, 2.0, 2.0, 91, 181),
                                 [](int row, int column) { return static_cast<float>(row % 7 - column % 5); }));
    }
    std::string input;
    char pair[64];
    for (int k = 0; k < 150000; ++k) {
        const double lat = -80.0 + (k % 1600) * 0.1;
        const double lon = -179.0 + (k % 3571) * 0.1;
        std::snprintf(pair, sizeof pair, "%.12f %.12f\n", lat / RADIANS_TO_DEGREES, lon / RADIANS_TO_DEGREES);
        input += pair;
    }
    writeText(directory.file("input.usr"), input);
}

std::string outputOf(bool withRegional, bool withGlobal) {
    ScratchDirectory directory;
    writeScenario(directory, withRegional, withGlobal);
    const ProgramRun run = runProgram(nativeProgram(GEOIDBATCH_PROGRAM), directory);
    EXPECT_EQ(run.exitStatus, 0);
    return run.output;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The walk runs with one thread and with several: every failing operation must end as
// the program promises either way.
class FaultInjection : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override { setenv("GEOIDBATCH_THREADS", GetParam(), 1); }
    void TearDown() override { unsetenv("GEOIDBATCH_THREADS"); }
};

INSTANTIATE_TEST_SUITE_P(Threads, FaultInjection, testing::Values("1", "2"));

TEST_P(FaultInjection, EveryFailingFileOperationEndsAsPromised) {
    const std::string full = outputOf(true, true);
    const std::string withoutRegional = outputOf(false, true);
    const std::string withoutGlobal = outputOf(true, false);
    ASSERT_GT(full.size(), std::size_t{1} << 20);  // more than one write

    std::map<std::string, int> seen;
    for (int failAt = 1;; ++failAt) {
        ScratchDirectory directory;
        ScratchDirectory logDirectory;
        writeScenario(directory, true, true);
        const std::string log = logDirectory.file("fault");
        setenv("GEOIDBATCH_FAIL_AT", std::to_string(failAt).c_str(), 1);
        setenv("GEOIDBATCH_FAULT_LOG", log.c_str(), 1);
        const ProgramRun run = runProgram(nativeProgram(FAULTY_PROGRAM), directory);
        unsetenv("GEOIDBATCH_FAIL_AT");
        unsetenv("GEOIDBATCH_FAULT_LOG");
        const std::string fault = readWholeFile(log);
        if (fault.empty()) {
            // Past the last operation: nothing failed, and the run is the normal one.
            EXPECT_EQ(run.exitStatus, 0);
            EXPECT_TRUE(run.output == full);
            break;
        }
        const std::string operation = fault.substr(0, fault.find(' '));
        const std::string file = fault.substr(fault.find(' ') + 1, fault.size() - fault.find(' ') - 2);
        ++seen[operation + " " + file];
        SCOPED_TRACE("operation " + std::to_string(failAt) + ": " + operation + " " + file);
        ASSERT_TRUE(run.exitStatus == 0 || run.exitStatus == 1);
        if (run.exitStatus == 0) {
            EXPECT_EQ(run.console, "");
        } else {
            EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1);
        }

        if (file == "output.usr") {
            EXPECT_EQ(run.exitStatus, 1);
            if (operation == "create") {
                EXPECT_TRUE(startsWith(run.errors, "cannot open output.usr: "));
                EXPECT_FALSE(run.outputExists);
            } else {
                EXPECT_TRUE(startsWith(run.errors, "cannot write output.usr: "));
                EXPECT_TRUE(startsWith(full, run.output)) << "earlier lines lost or altered";
                if (operation == "close") {
                    EXPECT_TRUE(run.output == full);
                }
            }
        } else if (file == "input.usr") {
            if (operation == "open") {
                EXPECT_EQ(run.exitStatus, 0);
                EXPECT_TRUE(run.output.empty());
            } else if (operation == "read") {
                EXPECT_EQ(run.exitStatus, 1);
                EXPECT_TRUE(startsWith(run.errors, "cannot read input.usr: "));
                EXPECT_TRUE(startsWith(full, run.output)) << "earlier lines lost or altered";
            } else {
                EXPECT_EQ(run.exitStatus, 0);
                EXPECT_TRUE(run.output == full);
            }
        } else {
            // A grid that cannot be opened or whose header cannot be read is skipped; one
            // that cannot be measured or mapped is read by positioned reads instead.
            EXPECT_EQ(run.exitStatus, 0);
            const bool skipped = operation == "open" || operation == "readAt";
            const std::string& without = file == "k7306u00.bin"   ? withoutRegional
                                         : file == "k7306g00.bin" ? withoutGlobal
                                                                  : full;  // a grid that is absent anyway
            EXPECT_TRUE(run.output == (skipped ? without : full));
        }
    }
    // The run's operations, each made to fail once.
    for (const char* expected :
         {"open input.usr", "create output.usr", "open k7306u00.bin", "open k7306g00.bin", "readAt k7306u00.bin",
          "readAt k7306g00.bin", "length k7306g00.bin", "map k7306u00.bin", "read input.usr", "write output.usr",
          "close input.usr", "close output.usr", "close k7306g00.bin"}) {
        EXPECT_EQ(seen.count(expected), 1u) << expected;
    }
}

// geoidbatch heights -o: whichever operation fails, the output file is either replaced by
// a complete run or left as it was, and no other file is left behind.
TEST(FaultInjection, AnOutputFileIsReplacedWholeOrLeftAsItWas) {
    const auto prepare = [](const ScratchDirectory& directory) {
        writeBytes(directory.file("k7306u00.bin"),
                   gridFileBytes(makeHeader(30.0, 250.0, 0.5, 0.5, 41, 61),
                                 [](int row, int column) { return static_cast<float>(0.5 * row + 0.25 * column); }));
        std::string lines;
        char line[64];
        for (int k = 0; k < 30000; ++k) {
            std::snprintf(line, sizeof line, "%.6f,%.6f,station %d\n", 31.0 + (k % 1700) * 0.01,
                          -109.0 + (k % 2800) * 0.01, k);
            lines += line;
        }
        writeText(directory.file("in.csv"), lines);
        writeText(directory.file("out.csv"), "earlier\n");
    };
    const std::string command = " heights -o out.csv in.csv";
    std::string full;
    {
        ScratchDirectory directory;
        prepare(directory);
        const ProgramRun run = runProgram(nativeProgram(GEOIDBATCH_PROGRAM) + command, directory);
        ASSERT_EQ(run.exitStatus, 0) << run.errors;
        full = readWholeFile(directory.file("out.csv"));
        ASSERT_GT(full.size(), std::size_t{1} << 20);  // more than one write
    }

    std::map<std::string, int> seen;
    for (int failAt = 1;; ++failAt) {
        ScratchDirectory directory;
        ScratchDirectory logDirectory;
        prepare(directory);
        const std::string log = logDirectory.file("fault");
        setenv("GEOIDBATCH_FAIL_AT", std::to_string(failAt).c_str(), 1);
        setenv("GEOIDBATCH_FAULT_LOG", log.c_str(), 1);
        const ProgramRun run = runProgram(nativeProgram(FAULTY_PROGRAM) + command, directory);
        unsetenv("GEOIDBATCH_FAIL_AT");
        unsetenv("GEOIDBATCH_FAULT_LOG");
        const std::string fault = readWholeFile(log);
        const std::string written = readWholeFile(directory.file("out.csv"));
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(directory.path()))
            files += entry.is_regular_file();
        EXPECT_EQ(files, 3u) << "a file left behind";
        if (fault.empty()) {
            EXPECT_EQ(run.exitStatus, 0);
            EXPECT_TRUE(written == full);
            break;
        }
        const std::string operation = fault.substr(0, fault.find(' '));
        ++seen[operation];
        SCOPED_TRACE("operation " + std::to_string(failAt) + ": " + fault);
        if (run.exitStatus == 2) {
            EXPECT_EQ(written, "earlier\n");
        } else {
            // A grid read that failed leaves its nodes unknown: values may go, lines never.
            EXPECT_TRUE(run.exitStatus == 0 || run.exitStatus == 1);
            EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), std::count(full.begin(), full.end(), '\n'));
            if (run.exitStatus == 0) {
                EXPECT_TRUE(written == full);
            }
        }
    }
    for (const char* expected : {"open", "create", "read", "write", "close", "rename"}) {
        EXPECT_GE(seen[expected], 1) << expected;
    }
}

// A grid that convert cannot read is named with the reason of the call that failed, not
// of whatever ran after it: each failing call injects its own code.
TEST(FaultInjection, AGridThatCannotBeReadIsNamedWithTheFailingCallsReason) {
    struct Case {
        const char* operation;
        const char* failAt;
        const char* message;
    };
    const Case cases[] = {
        {"open", "1", "geoidbatch: cannot open g.bin: Permission denied\n"},
        {"length", "1", "geoidbatch: cannot read g.bin: Input/output error\n"},
        {"readAt", "1", "geoidbatch: cannot read g.bin: Input/output error\n"},  // the header
        {"readAt", "2", "geoidbatch: cannot read g.bin: Input/output error\n"},  // the nodes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.failAt);
        ScratchDirectory directory;
        const auto nodes = [](int row, int column) { return static_cast<float>(row - column); };
        writeBytes(directory.file("g.bin"), gridFileBytes(makeHeader(30.0, 250.0, 0.5, 0.5, 3, 4), nodes));
        setenv("GEOIDBATCH_FAIL_ONLY", c.operation, 1);
        setenv("GEOIDBATCH_FAIL_AT", c.failAt, 1);
        const ProgramRun run = runProgram(nativeProgram(FAULTY_PROGRAM) + " convert g.bin g.gtx", directory);
        unsetenv("GEOIDBATCH_FAIL_ONLY");
        unsetenv("GEOIDBATCH_FAIL_AT");
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.errors, c.message);
        EXPECT_FALSE(std::filesystem::exists(directory.file("g.gtx")));
    }
}

}  // namespace

namespace {

// The Nth read of "input.usr" failing leaves what one thread leaves: the same lines, the
// same status and message, whatever the other threads do meanwhile. Besides the plain
// scenario, the first read (1 MiB) ends right after a token that stops the reading, or in
// the middle of a number.
std::string endingFirstReadWith(const std::string& token) {
    std::string text;
    while (text.size() < (std::size_t{1} << 20) - 64) text += "0.698131700798 -1.745329251994\n";
    text += std::string((std::size_t{1} << 20) - token.size() - text.size(), ' ');
    return text + token + " 0.7 0.1\n0.7 0.2\n";
}

TEST(FaultInjectionOnThreads, AFailingReadEndsAsOnOneThread) {
    for (const std::string& ending :
         {std::string(), std::string("0.5x"), std::string("0.6 -1."), std::string("0.6 1e")}) {
        for (int failAt = 1;; ++failAt) {
            std::string outputs[2];
            std::string messages[2];
            int statuses[2] = {};
            bool failed = false;
            for (int k = 0; k < 2; ++k) {
                ScratchDirectory directory;
                ScratchDirectory logDirectory;
                writeScenario(directory, true, true);
                if (!ending.empty()) writeText(directory.file("input.usr"), endingFirstReadWith(ending));
                setenv("GEOIDBATCH_THREADS", k == 0 ? "1" : "2", 1);
                setenv("GEOIDBATCH_FAIL_ONLY", "read", 1);
                setenv("GEOIDBATCH_FAIL_AT", std::to_string(failAt).c_str(), 1);
                setenv("GEOIDBATCH_FAULT_LOG", logDirectory.file("fault").c_str(), 1);
                const ProgramRun run = runProgram(nativeProgram(FAULTY_PROGRAM), directory);
                for (const char* name :
                     {"GEOIDBATCH_THREADS", "GEOIDBATCH_FAIL_ONLY", "GEOIDBATCH_FAIL_AT", "GEOIDBATCH_FAULT_LOG"}) {
                    unsetenv(name);
                }
                failed |= !readWholeFile(logDirectory.file("fault")).empty();
                outputs[k] = run.output;
                messages[k] = run.errors;
                statuses[k] = run.exitStatus;
            }
            SCOPED_TRACE("ending \"" + ending + "\", read " + std::to_string(failAt));
            EXPECT_EQ(statuses[1], statuses[0]);
            EXPECT_EQ(messages[1], messages[0]);
            EXPECT_TRUE(outputs[1] == outputs[0]);
            if (!failed) break;
        }
    }
}

}  // namespace
