#include "convert/grid_transform.h"

#include <cstdint>

#include "common/json_writer.h"

namespace geoidbatch {

namespace {

// The grid of `layout`, each node taken from where the engine's layout says.
NodeGrid laidOut(const NodeGrid& grid, const NodeLayout& layout) {
    NodeGrid result;
    result.header = layout.header;
    result.nodes.resize(static_cast<std::size_t>(layout.header.rowCount) *
                        static_cast<std::size_t>(layout.header.columnCount));
    if (!fillLayout(layout, grid.header, reinterpret_cast<const unsigned char*>(grid.nodes.data()),
                    reinterpret_cast<unsigned char*>(result.nodes.data()))) {
        throw CommandError("a margin node has no node of the source to take its value from");
    }
    return result;
}

std::string range(double from, double to) { return shortestText(from) + ".." + shortestText(to); }

}  // namespace

NodeGrid onEastLongitudes(NodeGrid grid) {
    const NodeLayout layout = eastLongitudeLayout(grid.header);
    if (!layout.inPlace) return laidOut(grid, layout);
    grid.header = layout.header;
    return grid;
}

NodeGrid wrapGlobal(const NodeGrid& grid, std::string& warning) {
    GlobalWrap wrap;
    const NodeLayout layout = globalLayout(grid.header, wrap);
    if (!wrap.refusal.empty()) throw CommandError(wrap.refusal);
    warning = wrap.shortOfPoles;
    return laidOut(grid, layout);
}

NodeGrid cutBox(const NodeGrid& grid, const GridExtent& box, std::string& warning) {
    const NodeSourcing sourcing(grid.header);
    const BoxCut cut = planBoxCut(sourcing, box);
    if (!cut.refusal.empty()) throw CommandError(cut.refusal);
    NodeGrid result = laidOut(grid, boxLayout(sourcing, cut));
    if (!cut.coversBox) {
        const GridExtent covered = coveredExtent(gridEntryFromHeader(cut.header));
        warning = "the source ends too near the box to serve all of it: the grid covers lat " +
                  range(covered.southLat, covered.northLat) + ", lon " + range(covered.westLon, covered.eastLon);
    }
    return result;
}

}  // namespace geoidbatch
