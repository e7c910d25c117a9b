#include "convert/grid_transform.h"

#include <cstdint>

#include "common/json_writer.h"

namespace geoidbatch {

namespace {

// The grid of `rows` x `columns` nodes whose node (0, 0) is `first` of the sourcing's
// grid, each node taken from where the sourcing says.
NodeGrid sourcedGrid(const NodeGrid& grid, const NodeSourcing& sourcing, const NodeIndex& first,
                     const GridHeader& header) {
    NodeGrid result;
    result.header = header;
    result.nodes.reserve(static_cast<std::size_t>(header.rowCount) * static_cast<std::size_t>(header.columnCount));
    for (std::int64_t row = 0; row < header.rowCount; ++row) {
        for (std::int64_t column = 0; column < header.columnCount; ++column) {
            const std::optional<NodeIndex> from = sourcing.sourceOf(NodeIndex{first.row + row, first.column + column});
            if (!from) throw CommandError("a margin node has no node of the source to take its value from");
            result.nodes.push_back(grid.at(from->row, from->column));
        }
    }
    return result;
}

std::string range(double from, double to) { return shortestText(from) + ".." + shortestText(to); }

}  // namespace

NodeGrid onEastLongitudes(NodeGrid grid) {
    GridHeader& header = grid.header;
    if (spansAllLongitudes(header)) {
        const TurnRotation rotation = rotationOntoZero(header);
        const std::int32_t turn = columnsPerTurn(header);
        if (rotation.firstColumn == 0 && turn == header.columnCount && rotation.westLon == header.westLon) return grid;
        GridHeader rotated = header;
        rotated.westLon = rotation.westLon;
        rotated.columnCount = turn;
        return sourcedGrid(grid, NodeSourcing(header), NodeIndex{0, rotation.firstColumn}, rotated);
    }
    header.westLon = header.westLon + turnsForTheBatchRun(header) * FULL_TURN;
    return grid;
}

NodeGrid wrapGlobal(const NodeGrid& grid, std::string& warning) {
    const GlobalWrap wrap = planGlobalWrap(grid.header);
    if (!wrap.refusal.empty()) throw CommandError(wrap.refusal);
    warning = wrap.shortOfPoles;
    const Padding& padding = wrap.padding;
    const NodeIndex first{-padding.south, -padding.west};
    const NodeIndex last{grid.header.rowCount - 1 + padding.north, columnsPerTurn(grid.header) - 1 + padding.east};
    const GridHeader header = subgridHeader(grid.header, first, last);
    return sourcedGrid(grid, NodeSourcing(grid.header), first, header);
}

NodeGrid cutBox(const NodeGrid& grid, const GridExtent& box, std::string& warning) {
    const NodeSourcing sourcing(grid.header);
    const BoxCut cut = planBoxCut(sourcing, box);
    if (!cut.refusal.empty()) throw CommandError(cut.refusal);
    NodeGrid result = sourcedGrid(grid, sourcing, cut.first, cut.header);
    if (!cut.coversBox) {
        const GridExtent covered = coveredExtent(gridEntryFromHeader(cut.header));
        warning = "the source ends too near the box to serve all of it: the grid covers lat " +
                  range(covered.southLat, covered.northLat) + ", lon " + range(covered.westLon, covered.eastLon);
    }
    return result;
}

}  // namespace geoidbatch
