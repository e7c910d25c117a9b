#pragma once
// Where a command takes its grids from: --grids DIR (the eighteen fixed names, in their
// priority), --grid FILE (repeatable; any names, in the order given) or --model NAME (an
// installed model). Without any of them: the directory named by GEOIDBATCH_GRIDS, else
// the working directory.

#include <string>
#include <vector>

#include "CLI/CLI.hpp"
#include "geoidbatch/grid_set.h"

namespace geoidbatch {

struct GridSource {
    std::string directory;
    std::vector<std::string> files;
    std::string model;
};

/// Adds --grids, --grid and --model to `command`, filling `source`; they exclude one another.
void addGridSourceOptions(CLI::App& command, GridSource& source);

/// The files or directory that `source` names, or that the defaults give, as a person
/// reads it ("the working directory", "model egm96-15", ...).
std::string describeGridSource(const GridSource& source);

/// Opens the grids. Throws GridSetError, whose message then also says how to point the
/// command elsewhere.
GridSet openGridSource(const GridSource& source);

/// A file name given on the command line, as a path: the program takes its arguments as
/// UTF-8 on every platform.
std::filesystem::path pathFromArgument(const std::string& argument);

}  // namespace geoidbatch
