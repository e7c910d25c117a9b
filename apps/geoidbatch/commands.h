#pragma once
// The program's commands. Each adds itself, with its options, to the program's command
// line and returns what runs it once the line is parsed; the run returns the exit
// status. Conventions shared by every command: help and version on standard output with
// status 0; usage errors on standard error with status 2; messages start with
// "geoidbatch: ".

#include <functional>
#include <string>
#include <string_view>

#include "CLI/CLI.hpp"
#include "geoidbatch/grid_set.h"

namespace geoidbatch {

using CommandRun = std::function<int()>;

/// A command as main() holds it: its place on the command line, and what runs it.
struct Command {
    CLI::App* app;
    CommandRun run;
};

/// geoidbatch heights: geoid heights, or heights converted with them, appended to lines of
/// positions in degrees.
Command addHeightsCommand(CLI::App& app);

/// geoidbatch grids: inspects, checks and pictures a set of grids.
Command addGridsCommand(CLI::App& app);

/// geoidbatch convert: converts a grid to the format the batch run reads, or out of it.
Command addConvertCommand(CLI::App& app);

/// geoidbatch raster: converts the heights of an elevation raster between the ellipsoid
/// and the geoid, or writes N on its cells.
Command addRasterCommand(CLI::App& app);

/// Writes "geoidbatch: MESSAGE" and a line end to standard error, the message made
/// printable (common/printable_text.h): whatever bytes a file name or a field brings in,
/// the message shows them whole and the terminal takes none as a command.
///
/// A run whose messages cannot be written cannot tell what it did: when standard error
/// fails (a closed pipe, a full disk), the process ends at once with status 2 and the
/// temporary of any file it was writing is removed.
void reportError(std::string_view message);

/// Writes `text`, as it is, to standard error; ends the process as reportError does when
/// it cannot.
void writeStandardError(std::string_view text);

/// Writes `text` to standard output, all of it, checked. False, once the reason is
/// reported ("cannot write standard output: REASON"), when it could not; the command then
/// ends with status 2.
bool writeStandardOutput(std::string_view text);

/// Reports each grid of the set that could not be used ("skipping grid NAME: REASON").
void reportSkippedGrids(const GridSet& grids);

}  // namespace geoidbatch
