#pragma once
// Where a command takes its grids from: --grids DIR (the eighteen fixed names, in their
// priority), --grid FILE (any name) and --model NAME (an installed model), each as often
// as wanted; their order on the command line is their priority. Without any of them: the
// directories and files listed in GEOIDBATCH_GRIDS, else the working directory.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "geoidbatch/grid_set.h"
#include "geoidbatch/grid_source.h"

// Declared only: the readers of positions and of blocks include this header for the grid
// set alone, and CLI11 costs every file that includes it seconds to compile.
namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace geoidbatch {

/// The grid sources a command line gave.
struct GridSourceOptions {
    std::vector<GridSource> sources;  ///< in the order given; empty when none was
    /// --vertical-crs: the vertical CRS the grids given are declared to give heights in,
    /// as given (see common/vertical_crs.h); empty when not declared.
    std::string verticalCrs;
};

/// Adds --grids, --grid, --model and --vertical-crs to `command`; after parsing, `options`
/// holds what they gave, the sources in the order given.
void addGridSourceOptions(CLI::App& command, GridSourceOptions& options);

/// Adds --fall-through, which sets QueryOptions::fallThrough.
CLI::Option* addFallThroughOption(CLI::App& command, bool& fallThrough);

/// The sources that `options` names, or that the defaults give, as a person reads them
/// ("the working directory", "fine.bin, regional, model egm96-15", ...).
std::string describeGridSource(const GridSourceOptions& options);

/// The grids opened, or why they could not be: the set with its report, or no set, the
/// failure's message (which then also says how to point the command elsewhere, or which
/// option was probably meant) and every file that was tried (empty when none was).
struct GridSourceOpening {
    std::optional<GridSet> set;
    std::vector<GridReport> report;
    std::string failure;
};
GridSourceOpening tryGridSource(const GridSourceOptions& options);

/// Opens the grids. Throws CommandError with tryGridSource's failure.
GridSet openGridSource(const GridSourceOptions& options);

/// Why `report`'s file is not in its set, as the command line says it: the library's
/// reason and, for a file in a format that conversion reads, the command that converts it.
std::string reasonInWords(const GridReport& report);

/// Reports each grid of the set that could not be used ("skipping grid NAME: REASON").
void reportSkippedGrids(const GridSet& grids);

/// A name for each loaded grid of `set`, in its order, that tells it from the others:
/// the file name, or the path as opened where two grids share a file name.
std::vector<std::filesystem::path> distinctGridNames(const GridSet& set);

/// A file name given on the command line, as a path: the program takes its arguments as
/// UTF-8 on every platform.
std::filesystem::path pathFromArgument(const std::string& argument);

}  // namespace geoidbatch
