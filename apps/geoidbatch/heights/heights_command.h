#pragma once

#include "CLI/CLI.hpp"

#include "common/command.h"

namespace geoidbatch {

/// geoidbatch heights: geoid heights, or heights converted with them, appended to lines of
/// positions in degrees.
Command addHeightsCommand(CLI::App& app);

}  // namespace geoidbatch
