#pragma once
// The program's command line: which command the arguments name, its options parsed,
// and the command run. Each command lives in its own folder and hands the dispatcher
// what runs it (common/command.h).

namespace geoidbatch {

/// Parses the arguments after the program's name and runs the command they name;
/// returns the exit status. Help, version and usage errors are written here: help and
/// version on standard output with status 0, usage errors on standard error with
/// status 2.
int runCommandLine(int argc, char** argv);

}  // namespace geoidbatch
