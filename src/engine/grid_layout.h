#pragma once
// Where the nodes of a grid read whole go: the one rule by which the engine lays out a
// grid it reads from another format, and by which `convert` writes one. Longitudes move
// by whole turns where the batch run compares them; a grid that goes round the globe is
// rotated to start at 0 and, where it can be, wrapped as planGlobalWrap says (copied
// columns on both sides, rows reflected across each pole it reaches). Nodes are only
// moved or copied, never recomputed.
//
// Nodes are counted from 0 (NodeIndex). Nothing here throws.

#include <cstdint>
#include <string>

#include "geoidbatch/grid_header.h"

#include "engine/grid_geometry.h"

namespace geoidbatch {

/// A grid made of a source's nodes: node (row, column) of the result is node
/// `first` + (row, column) of `base` as NodeSourcing extends it, and base column c is
/// column c + `columnShift` of the source, by whole turns.
struct NodeLayout {
    GridHeader header;  ///< of the result
    GridHeader base;    ///< the source as the sourcing sees it
    NodeIndex first;
    std::int64_t columnShift = 0;
    /// Whether the result is the source's nodes in their order (no copy is needed).
    bool inPlace = false;
};

/// The source with its longitudes where the batch run compares them: a grid that goes
/// round the globe rotated so that its first column is the first at or east of 0 (a
/// repeated last column dropped); any other grid moved by turnsForTheBatchRun.
NodeLayout eastLongitudeLayout(const GridHeader& source);

/// The source rotated as eastLongitudeLayout does and wrapped as planGlobalWrap says;
/// `wrap` holds the plan (its refusal when the grid cannot be wrapped, and the layout is
/// then eastLongitudeLayout's).
NodeLayout globalLayout(const GridHeader& source, GlobalWrap& wrap);

/// The layout the engine holds a grid read from another format in: globalLayout for a
/// grid that goes round the globe and can be wrapped, else eastLongitudeLayout.
NodeLayout heldLayout(const GridHeader& source);

/// The layout of planBoxCut's grid, cut from `sourcing`'s source.
NodeLayout boxLayout(const NodeSourcing& sourcing, const BoxCut& cut);

/// Copies the nodes of `layout` from `nodes` (the source's rowCount x columnCount nodes of
/// 4 bytes, rows from the south) into `result` (the layout's header's nodes alike), bytes
/// unchanged. False when a node of the result has no node of the source.
bool fillLayout(const NodeLayout& layout, const GridHeader& source, const unsigned char* nodes, unsigned char* result);

/// Fills, in `nodes` (the layout's header's nodes, 4 bytes each), every node outside the
/// block that holds the layout's base (its rows from -first.row, its columns from
/// -first.column), from the nodes of that block, which must hold the base's nodes already.
/// False when a node of the margins has no node of the base.
bool fillMargins(const NodeLayout& layout, unsigned char* nodes);

}  // namespace geoidbatch
