#pragma once
// The command-line options that say how lines of positions are read, shared by every
// command that reads them (`heights`, and `grids --map --points`): --columns,
// --delimiter, --header / --no-header, --radians and --west-positive.

#include <string>

#include "CLI/CLI.hpp"

#include "lines/position_lines.h"

namespace geoidbatch {

struct PositionOptions {
    std::string columns;
    std::string delimiter;
    bool header = false;
    bool noHeader = false;
    bool radians = false;
    bool westPositive = false;
};

/// Adds the options to `command`, filling `options`; `note` ends each option's help
/// (", with --points", say).
void addPositionOptions(CLI::App& command, PositionOptions& options, const std::string& note = "");

/// Checks what parsing alone cannot: that a height column comes with three columns, that
/// no column is named twice, and that column names come with a header. Throws
/// CLI::ValidationError.
void checkPositionOptions(const PositionOptions& options, HeightColumn height);

/// The reading of lines that the options ask for, with a height column of `height` in
/// `unit`.
LineOptions lineOptionsFrom(const PositionOptions& options, HeightColumn height, HeightUnit unit = HeightUnit::metre);

}  // namespace geoidbatch
