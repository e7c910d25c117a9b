/*
 * Builds the layouts a grid is held or converted in, and copies 4-byte nodes into them. The layout
 * functions only work out headers: eastLongitudeLayout rotates or shifts longitudes, globalLayout
 * adds planGlobalWrap's padding around that, and boxLayout takes a cut. fillLayout copies each
 * result row from the source through NodeSourcing. fillMargins fills padding from the base block
 * already in the same buffer, so that block must be filled first.
 */
#include "engine/grid_layout.h"

#include <cstring>

namespace geoidbatch {

namespace {

// A remainder always in [0, count): index -1 with count 360 gives 359. Count must not be 0, and
// both callers test the turn for 0 before calling this.
std::int64_t wrapped(std::int64_t index, std::int64_t count) {
    const std::int64_t r = index % count;
    return r < 0 ? r + count : r;
}

}  // namespace

NodeLayout eastLongitudeLayout(const GridHeader& source) {
    NodeLayout layout;
    layout.base = source;
    if (spansAllLongitudes(source)) {
        const TurnRotation rotation = rotationOntoZero(source);
        const std::int32_t turn = columnsPerTurn(source);
        layout.base.westLon = rotation.westLon;
        layout.base.columnCount = turn;
        layout.columnShift = rotation.firstColumn;
        // No copy is needed only when nothing is rotated and no repeated last column is dropped.
        layout.inPlace = rotation.firstColumn == 0 && turn == source.columnCount;
    } else {
        // A grid that does not go round the globe keeps its columns; only its west longitude
        // moves, by whole turns.
        layout.base.westLon = source.westLon + turnsForTheBatchRun(source) * FULL_TURN;
        layout.inPlace = true;
    }
    layout.header = layout.base;
    return layout;
}

NodeLayout globalLayout(const GridHeader& source, GlobalWrap& wrap) {
    NodeLayout layout = eastLongitudeLayout(source);
    wrap = planGlobalWrap(source);
    if (wrap.refusal != WrapRefusal::none) return layout;
    const Padding& padding = wrap.padding;
    // With 2 rows and columns of padding on every side, a 180 x 360 base gives first (-2, -2) and
    // last (181, 361), a result of 184 x 364 nodes.
    layout.first = NodeIndex{-padding.south, -padding.west};
    const NodeIndex last{layout.base.rowCount - 1 + padding.north, layout.base.columnCount - 1 + padding.east};
    layout.header = subgridHeader(layout.base, layout.first, last);
    layout.inPlace =
        layout.inPlace && padding.south == 0 && padding.north == 0 && padding.west == 0 && padding.east == 0;
    return layout;
}

NodeLayout heldLayout(const GridHeader& source) {
    if (!spansAllLongitudes(source)) return eastLongitudeLayout(source);
    GlobalWrap wrap;
    return globalLayout(source, wrap);
}

NodeLayout boxLayout(const NodeSourcing& sourcing, const BoxCut& cut) {
    NodeLayout layout;
    // columnShift stays 0 and inPlace false, so a cut's nodes are always copied.
    layout.base = sourcing.source();
    layout.first = cut.first;
    layout.header = cut.header;
    return layout;
}

bool fillLayout(const NodeLayout& layout, const GridHeader& source, const unsigned char* nodes, unsigned char* result) {
    const NodeSourcing sourcing(layout.base);
    const std::int64_t turn = sourcing.columnsPerTurn();
    const std::int64_t columns = layout.header.columnCount;
    // Source rows are strided by the source's own column count, which exceeds the turn when a
    // repeated last column was dropped.
    const std::uint64_t sourceRowBytes = 4 * static_cast<std::uint64_t>(source.columnCount);
    for (std::int64_t row = 0; row < layout.header.rowCount; ++row) {
        const std::optional<NodeIndex> from = sourcing.sourceOf(NodeIndex{layout.first.row + row, layout.first.column});
        if (!from) return false;
        const unsigned char* sourceRow = nodes + static_cast<std::uint64_t>(from->row) * sourceRowBytes;
        unsigned char* out = result + 4 * static_cast<std::uint64_t>(row) * static_cast<std::uint64_t>(columns);
        // With no turn, a row is one contiguous run, refused if it would pass the base's last
        // column.
        if (turn == 0) {
            if (from->column + columns > layout.base.columnCount) return false;
            std::memcpy(out, sourceRow + 4 * from->column, 4 * static_cast<std::size_t>(columns));
            continue;
        }
        // Consecutive columns of a grid round the globe: runs up to the end of a turn.
        std::int64_t column = wrapped(from->column + layout.columnShift, turn);
        for (std::int64_t done = 0; done < columns;) {
            // Each run stops at the turn's end and the next restarts at column 0: starting at
            // column 358 of a 360-column turn with 5 wanted, this copies 2 nodes, then 3 from
            // column 0.
            const std::int64_t run = std::min(turn - column, columns - done);
            std::memcpy(out + 4 * done, sourceRow + 4 * column, 4 * static_cast<std::size_t>(run));
            done += run;
            column = 0;
        }
    }
    return true;
}

bool fillMargins(const NodeLayout& layout, unsigned char* nodes) {
    const NodeSourcing sourcing(layout.base);
    const std::int64_t turn = sourcing.columnsPerTurn();
    const std::int64_t columns = layout.header.columnCount;
    const NodeIndex& first = layout.first;
    const auto at = [&](std::int64_t row, std::int64_t column) {
        return nodes + 4 * (static_cast<std::uint64_t>(row) * static_cast<std::uint64_t>(columns) +
                            static_cast<std::uint64_t>(column));
    };
    // The block's columns in the layout: a row of the base fills only the margins beside it.
    const std::int64_t blockWest = -first.column;
    const std::int64_t blockEast = blockWest + layout.base.columnCount;
    for (std::int64_t row = 0; row < layout.header.rowCount; ++row) {
        const std::int64_t baseRow = first.row + row;
        const bool inBlock = baseRow >= 0 && baseRow < layout.base.rowCount;
        // A row inside the block that spans the whole width has no margins.
        if (inBlock && blockWest <= 0 && blockEast >= columns) continue;
        const std::optional<NodeIndex> from = sourcing.sourceOf(NodeIndex{baseRow, first.column});
        // Margins are copied around a turn, so without one they cannot be filled.
        if (!from || turn == 0) return false;
        for (std::int64_t column = 0; column < columns; ++column) {
            // Skips the block's own columns: with first.column -2 and 360 base columns, columns 2
            // to 361 are passed over.
            if (inBlock && column == blockWest) column = blockEast;
            if (column >= columns) break;
            const std::int64_t sourceColumn = wrapped(from->column + column, turn);
            // Reads the block's copy in this same buffer, so the base's nodes must already be
            // there.
            std::memcpy(at(row, column), at(from->row - first.row, sourceColumn - first.column), 4);
        }
    }
    return true;
}

}  // namespace geoidbatch
