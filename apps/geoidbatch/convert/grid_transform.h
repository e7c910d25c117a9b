#pragma once
// What conversion does to a grid between reading and writing. Nodes are only moved,
// copied or left out, never recomputed: every node of the result has the bits of a
// node of the source. Where each node comes from is the engine's grid layout, the one by
// which the library holds a grid it reads from another format.

#include <filesystem>
#include <string>

#include "engine/grid_access.h"
#include "grid_io/grid_files.h"

namespace geoidbatch {

/// Moves the grid's longitudes where the batch run compares them, by whole turns: a grid
/// that goes round the globe is rotated so that its first column is the first at or east
/// of 0 (a repeated last column is dropped); any other grid goes where
/// placedForTheBatchRun places its span.
NodeGrid onEastLongitudes(NodeGrid grid);

/// For a grid on 0..360 that goes round the globe: the margins of planGlobalWrap, filled
/// with the grid's own nodes, so that every longitude from 0 to 360 and each pole the
/// grid reaches get the full 6x6 window. Throws CommandError with the plan's refusal;
/// `warning` says which pole the grid stops short of.
NodeGrid wrapGlobal(const NodeGrid& grid, std::string& warning);

/// The grid of planBoxCut: the nodes inside `box` and margins from the source's own,
/// across 0 and the poles as wrapGlobal fills them. Throws CommandError with the plan's
/// refusal; `warning` says what part of the box the source does not serve.
NodeGrid cutBox(const NodeGrid& grid, const GridExtent& box, std::string& warning);

/// Why planGlobalWrap refuses `header`'s grid, worded for `--global`; empty when it does not.
std::string wrapRefusalText(const GlobalWrap& wrap, const GridHeader& header);

/// Why planBoxCut refuses a box, worded for `--box`; empty when it does not.
std::string boxRefusalText(BoxRefusal refusal);

/// What the batch run misses of the grid `entry` within `area` (batchRunMisses), with the
/// conversion of `source` into `westernPart` that writes those longitudes where the batch
/// run looks; empty when it misses nothing there.
std::string batchRunMissesText(const GridEntry& entry, const GridExtent& area, const std::filesystem::path& source,
                               const std::filesystem::path& westernPart);

}  // namespace geoidbatch
