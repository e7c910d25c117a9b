#pragma once
// Runs a built program in a directory and collects what it left: the exit status, the
// console and "output.usr". GEOIDBATCH_RUNNER, when set, is put before the program's
// path (a wrapper such as an emulator), so one suite serves every build.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

struct ProgramRun {
    int exitStatus = -1;
    std::string console;  // standard output and standard error together
    std::string errors;   // standard error alone
    bool outputExists = false;
    std::string output;
};

inline ProgramRun runProgram(const std::string& program, const ScratchDirectory& directory) {
    ScratchDirectory captures;
    const char* runner = std::getenv("GEOIDBATCH_RUNNER");
    const std::string command = "cd '" + directory.path().string() + "' && " +
                                (runner != nullptr ? std::string(runner) + " " : "") + "'" +
                                program + "' >'" + captures.file("out") + "' 2>'" +
                                captures.file("err") + "' </dev/null";
    const int status = std::system(command.c_str());
    ProgramRun run;
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.errors = readWholeFile(captures.file("err"));
    run.console = readWholeFile(captures.file("out")) + run.errors;
    const std::string output = directory.file("output.usr");
    run.outputExists = std::filesystem::is_regular_file(output);
    if (run.outputExists) run.output = readWholeFile(output);
    return run;
}

