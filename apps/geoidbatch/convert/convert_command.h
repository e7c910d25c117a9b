#pragma once

#include "CLI/CLI.hpp"

#include "common/command.h"

namespace geoidbatch {

/// geoidbatch convert: converts a grid to the format the batch run reads, or out of it.
Command addConvertCommand(CLI::App& app);

}  // namespace geoidbatch
