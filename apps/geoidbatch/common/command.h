#pragma once
// What a command gives the dispatcher. Each command adds itself, with its options, to
// the program's command line and returns what runs it once the line is parsed; the run
// returns the exit status. Conventions shared by every command: help and version on
// standard output with status 0; usage errors on standard error with status 2; messages
// start with "geoidbatch: " (common/standard_streams.h).

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CLI/CLI.hpp"

namespace geoidbatch {

using CommandRun = std::function<int()>;

/// A command as the dispatcher holds it: its place on the command line, and what runs it.
struct Command {
    CLI::App* app;
    CommandRun run;
    /// Spellings the command takes for its options beside CLI11's, each with the option it
    /// means: GDAL's single-dash "-co" for "--co", say, which CLI11 cannot declare.
    std::vector<std::pair<std::string, std::string>> spellings = {};
};

}  // namespace geoidbatch
