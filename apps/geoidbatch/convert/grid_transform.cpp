/*
 * Carries out conversion's transforms by asking the engine for a NodeLayout and copying the
 * source's nodes into it through fillLayout. The layout can be one for east longitudes, a global
 * wrap or a box cut. The wrap and box plans also carry a refusal, worded into a CommandError by
 * wrapRefusalText or boxRefusalText, and notes that become warnings. batchRunMissesText words the
 * longitudes the batch run would not find, with a convert command that writes them where it looks.
 */
#include "convert/grid_transform.h"

#include <cstdint>
#include <optional>
#include <string>

#include "common/json_writer.h"

namespace geoidbatch {

namespace {

// The grid of `layout`, each node taken from where the engine's layout says.
NodeGrid laidOut(const NodeGrid& grid, const NodeLayout& layout) {
    NodeGrid result;
    result.header = layout.header;
    // The product is taken in size_t, so 40000 rows x 60000 columns (2.4e9 nodes) does not
    // overflow a 32-bit int.
    result.nodes.resize(static_cast<std::size_t>(layout.header.rowCount) *
                        static_cast<std::size_t>(layout.header.columnCount));
    // fillLayout copies raw bytes, so each node keeps its exact bits; a margin node with no source
    // node makes it fail.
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
    // When the layout keeps the node order, only the header changes and the nodes are moved, not
    // copied.
    if (!layout.inPlace) return laidOut(grid, layout);
    grid.header = layout.header;
    return grid;
}

NodeGrid wrapGlobal(const NodeGrid& grid, std::string& warning) {
    GlobalWrap wrap;
    const NodeLayout layout = globalLayout(grid.header, wrap);
    // A refusal throws before any node is copied.
    if (wrap.refusal != WrapRefusal::none) throw CommandError(wrapRefusalText(wrap, grid.header));
    // A pole the grid stops short of is no refusal; columns are still wrapped and the grid
    // written, with a warning naming one pole or both.
    if (!wrap.reachesSouthPole || !wrap.reachesNorthPole) {
        warning = std::string("the grid stops short of the ") +
                  (!wrap.reachesSouthPole && !wrap.reachesNorthPole ? "poles"
                   : !wrap.reachesSouthPole                         ? "south pole"
                                                                    : "north pole") +
                  ": only its columns are wrapped there";
    }
    return laidOut(grid, layout);
}

NodeGrid cutBox(const NodeGrid& grid, const GridExtent& box, std::string& warning) {
    const NodeSourcing sourcing(grid.header);
    const BoxCut cut = planBoxCut(sourcing, box);
    if (cut.refusal != BoxRefusal::none) throw CommandError(boxRefusalText(cut.refusal));
    NodeGrid result = laidOut(grid, boxLayout(sourcing, cut));
    // A box the source serves only in part still gives a grid; the warning states what it covers,
    // as shortest round-trip numbers.
    if (!cut.coversBox) {
        const GridExtent covered = coveredExtent(gridEntryFromHeader(cut.header));
        warning = "the source ends too near the box to serve all of it: the grid covers lat " +
                  range(covered.southLat, covered.northLat) + ", lon " + range(covered.westLon, covered.eastLon);
    }
    return result;
}

std::string wrapRefusalText(const GlobalWrap& wrap, const GridHeader& header) {
    switch (wrap.refusal) {
    case WrapRefusal::none: return {};
    case WrapRefusal::notRoundTheGlobe:
        // For example, 719 columns of 0.5 degrees give the message "719 columns of 0.5 degrees do
        // not make 360".
        return "--global needs a grid that goes around the globe: " + std::to_string(header.columnCount) +
               " columns of " + shortestText(header.lonSpacing) + (header.lonSpacing == 1.0 ? " degree" : " degrees") +
               " do not make 360";
    case WrapRefusal::oddColumnsPerTurn:
        return "--global needs an even number of columns per turn, to reflect rows onto L + 180";
    case WrapRefusal::rowsDoNotReflect:
        return std::string("--global: rows do not reflect onto rows across the ") +
               (wrap.pole == Pole::south ? "south" : "north") + " pole";
    case WrapRefusal::tooFewRowsOrColumns: {
        // wrap.need indexes these four phrases in this order.
        const char* const needs[] = {"longitude 0", "longitude 360", "the south pole", "the north pole"};
        return std::string("--global: no number of copied columns or reflected rows gives ") +
               needs[static_cast<int>(wrap.need)] + " a 6x6 window; the grid has too few rows or columns";
    }
    }
    // Reached only for a refusal value that matches no case; it gives no text.
    return {};
}

std::string boxRefusalText(BoxRefusal refusal) {
    switch (refusal) {
    case BoxRefusal::none: return {};
    case BoxRefusal::notFinite: return "--box: every bound must be a finite number";
    case BoxRefusal::southNorthOfNorth: return "--box: the south latitude lies north of the north one";
    case BoxRefusal::noNodeInside: return "--box: no node of the grid lies inside the box";
    }
    // Reached only for a value that matches no case.
    return {};
}

std::string batchRunMissesText(const GridEntry& entry, const GridExtent& area, const std::filesystem::path& source,
                               const std::filesystem::path& westernPart) {
    const std::optional<LongitudeSpan> missed = batchRunMisses(entry, area);
    // Empty when the batch run misses nothing in the area.
    if (!missed) return {};
    // The suggested command cuts the missed span, from its west end up to 0, at the area's
    // latitudes.
    return "the batch run compares a longitude west of 0 as " + shortestText(FULL_TURN) +
           " more and finds no value here for " + range(missed->west, missed->east) + "; geoidbatch convert " +
           source.string() + " " + westernPart.string() + " --box " + shortestText(area.southLat) + " " +
           shortestText(area.northLat) + " " + shortestText(missed->west) + " 0 writes them where it does";
}

}  // namespace geoidbatch
