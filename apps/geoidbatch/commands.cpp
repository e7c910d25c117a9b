#include "commands.h"

#include <cstdio>

#include "lines/position_lines.h"

namespace geoidbatch {

void reportError(const std::string& message) {
    // If even standard error fails, the exit status still tells.
    static_cast<void>(std::fprintf(stderr, "geoidbatch: %s\n", message.c_str()));
}

void reportSkippedGrids(const GridSet& grids) {
    for (const GridReport& grid : grids.report()) {
        if (grid.state == GridState::loaded || grid.state == GridState::absent) continue;
        std::string message = "skipping grid " + fileNameForMessages(grid.path) + ": " + gridStateName(grid.state);
        if (!grid.reason.empty()) message += " (" + grid.reason + ")";
        reportError(message);
    }
}

}  // namespace geoidbatch
