#pragma once
// Runs a built program in a directory and collects what it left: the exit status, the
// console and "output.usr".
//
// The program under test is the one this suite was built with, or the one named by
// GEOIDBATCH_PROGRAM; GEOIDBATCH_RUNNER, when set, is put before it (a wrapper such as
// Wine for a Windows build), so that one suite serves every build.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/wait.h>

#include "test_support.h"

struct ProgramRun {
    int exitStatus = -1;
    std::string console;  // standard output and standard error together
    std::string errors;   // standard error alone
    std::string standardOutput;
    bool outputExists = false;
    std::string output;
};

/// The command that starts a native program.
inline std::string nativeProgram(const std::string& path) { return "'" + path + "'"; }

/// The command that starts the program under test.
inline std::string programUnderTest() {
    const char* path = std::getenv("GEOIDBATCH_PROGRAM");
    const char* runner = std::getenv("GEOIDBATCH_RUNNER");
    return (runner != nullptr ? std::string(runner) + " " : std::string()) +
           nativeProgram(path != nullptr ? path : GEOIDBATCH_PROGRAM);
}

/// Whether the program under test is a Windows build, whose system texts and rules for
/// opening directories are Windows's own.
inline bool testingWindowsBuild() {
    const char* path = std::getenv("GEOIDBATCH_PROGRAM");
    const std::string program = path != nullptr ? path : GEOIDBATCH_PROGRAM;
    return program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
}

/// Runs `command` in `directory` with `input` as its standard input (none when empty).
inline ProgramRun runProgram(const std::string& command, const ScratchDirectory& directory,
                             const std::string& input = {}) {
    ScratchDirectory captures;
    std::string inputFile = "/dev/null";
    if (!input.empty()) {
        inputFile = captures.file("in");
        if (!writeText(inputFile, input)) std::abort();
    }
    const std::string line = "cd '" + directory.path().string() + "' && " + command + " >'" + captures.file("out") +
                             "' 2>'" + captures.file("err") + "' <'" + inputFile + "'";
    const int status = std::system(line.c_str());
    ProgramRun run;
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.errors = readWholeFile(captures.file("err"));
    run.standardOutput = readWholeFile(captures.file("out"));
    run.console = run.standardOutput + run.errors;
    const std::string output = directory.file("output.usr");
    run.outputExists = std::filesystem::is_regular_file(output);
    if (run.outputExists) run.output = readWholeFile(output);
    return run;
}
