#pragma once

#include "CLI/CLI.hpp"

#include "common/command.h"

namespace geoidbatch {

/// geoidbatch models: lists the models found by name; `models add` registers one.
Command addModelsCommand(CLI::App& app);

}  // namespace geoidbatch
