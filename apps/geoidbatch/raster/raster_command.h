#pragma once

#include "CLI/CLI.hpp"

#include "common/command.h"

namespace geoidbatch {

/// geoidbatch raster: converts the heights of an elevation raster between the ellipsoid
/// and the geoid, or writes N on its cells.
Command addRasterCommand(CLI::App& app);

}  // namespace geoidbatch
