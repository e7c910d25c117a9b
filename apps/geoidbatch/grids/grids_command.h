#pragma once

#include "CLI/CLI.hpp"

#include "common/command.h"

namespace geoidbatch {

/// geoidbatch grids: inspects, checks and pictures a set of grids.
Command addGridsCommand(CLI::App& app);

}  // namespace geoidbatch
