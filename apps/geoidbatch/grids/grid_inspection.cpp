/*
 * Builds an inspection from one report per grid file: for a loaded grid, and only when a grid set
 * is given, it takes the grid's nodes from that set and counts their statistics, then gathers each
 * grid's problems, then finds where grids overlap. Problems carry the grid's index and a flag
 * marking them as failing; notes carry the flag unset. Grids and problems keep the order of the
 * reports. Overlaps are sought only between grids whose nodes were found in the set.
 */
#include "grids/grid_inspection.h"

#include <algorithm>

#include "common/counted_text.h"
#include "common/grid_choice.h"
#include "common/json_writer.h"
#include "convert/grid_transform.h"

namespace geoidbatch {

namespace {

std::string range(double from, double to) { return shortestText(from) + ".." + shortestText(to); }

// Why a present file is not in the set, and what the batch run makes of a file whose
// length its header does not describe: it takes headers as stored.
std::string skippedText(const GridReport& report) {
    std::string text = std::string("skipped: ") + gridStateName(report.state);
    const std::string reason = reasonInWords(report);
    if (!reason.empty()) text += ": " + reason;
    if (report.state == GridState::wrongLength) {
        if (report.fileLength < report.neededLength) {
            // Rounds up to whole nodes, so a node with only some of its four bytes present counts
            // as missing: 6 bytes short gives (6 + 3) / 4 = 2 nodes.
            const std::uint64_t missing = (report.neededLength - report.fileLength + 3) / 4;
            text += "; the batch run still loads it, its last " + counted(missing, "node reading", "nodes reading") +
                    " as NaN";
        } else {
            text += "; the batch run still loads it and ignores the rest";
        }
    }
    return text;
}

// Problems with the file's length and its nodes' values.
void addNodeProblems(const InspectedGrid& inspected, std::vector<std::string>& failing,
                     std::vector<std::string>& notes) {
    const GridReport& report = inspected.report;
    const NodeStatistics& statistics = inspected.statistics;
    // A short file goes to `failing` while extra bytes only make a note, because the batch run
    // ignores the rest but reads the missing nodes as NaN.
    if (report.fileLength < report.neededLength) {
        failing.push_back("short: " + std::to_string(report.fileLength) + " bytes where the header needs " +
                          std::to_string(report.neededLength) + "; the last " +
                          counted(statistics.missingNodes, "node reads", "nodes read") + " as NaN");
    } else if (report.fileLength > report.neededLength) {
        notes.push_back(counted(report.fileLength - report.neededLength, "byte", "bytes") + " after the last node");
    }
    if (statistics.nanNodes > 0) notes.push_back(counted(statistics.nanNodes, "node is", "nodes are") + " NaN");
    if (statistics.reachableBeyond > 0) {
        notes.push_back(counted(statistics.reachableBeyond, "node", "nodes") + " beyond +-" + shortestText(DATA_LIMIT) +
                        " in the last three rows or columns, where the 3x3 fit reads them: positions near them get "
                        "no value");
    }
}

// Problems of a grid that goes round the globe: longitudes or poles it does not cover,
// and whether conversion wraps them.
void addGlobeProblems(const GridReport& report, std::vector<std::string>& notes) {
    const GridHeader& header = report.header;
    const GridExtent& covered = report.covered;
    // An empty refusal means the wrap plan is accepted, so each note ends by naming `geoidbatch
    // convert --global` and what it does. Otherwise the note ends with the refusal in parentheses.
    const std::string refusal = wrapRefusalText(planGlobalWrap(header), header);
    const std::string remedy = refusal.empty() ? "; geoidbatch convert --global " : " (";
    if (!coversEveryLongitude(covered)) {
        // The uncovered stretch runs from the covered east edge to the west edge one full turn on:
        // covered -180..179 gives 179 to 180.
        notes.push_back("spans all longitudes but its columns do not wrap: positions between " +
                        shortestText(covered.eastLon) + " and " + shortestText(covered.westLon + FULL_TURN) +
                        " are not covered" + remedy + (refusal.empty() ? "wraps them" : refusal + ")"));
    }
    const bool shortOfPole = (reachesPole(header, Pole::south) && !coversPole(covered, Pole::south)) ||
                             (reachesPole(header, Pole::north) && !coversPole(covered, Pole::north));
    if (shortOfPole) {
        notes.push_back("reaches a pole but covers positions only to " + range(covered.southLat, covered.northLat) +
                        remedy + (refusal.empty() ? "reflects rows across the poles" : refusal + ")"));
    }
}

// Problems of any other grid: longitudes where the batch run does not look for them.
void addLongitudeProblems(const GridReport& report, std::vector<std::string>& notes) {
    const GridExtent& extent = report.extent;
    const double turns = turnsForTheBatchRun(report.header);
    // A non-zero count of turns means the grid's longitudes lie where the batch run does not look
    // for them. The note then shows where conversion shifts them, turns x FULL_TURN away, and the
    // sibling-file check below is skipped.
    if (turns != 0) {
        notes.push_back("longitudes written on " + range(extent.westLon, extent.eastLon) +
                        ", where the batch run does not look for them; geoidbatch convert moves them onto " +
                        range(extent.westLon + turns * FULL_TURN, extent.eastLon + turns * FULL_TURN));
        return;
    }
    // A name beside the grid with "-west.bin" after its stem: geoid.bin gives geoid-west.bin. It
    // is passed along so the batch-run note can name it.
    std::filesystem::path westernPart = report.path;
    westernPart.replace_filename(report.path.stem().string() + "-west.bin");
    const std::string missed =
        batchRunMissesText(gridEntryFromHeader(report.header), report.covered, report.path, westernPart);
    if (!missed.empty()) notes.push_back(missed);
}

void addProblems(const InspectedGrid& inspected, std::size_t index, std::vector<Problem>& problems) {
    const GridReport& report = inspected.report;
    const std::string name = gridName(report);
    // An absent file raises nothing. Any other state short of loaded gives exactly one failing
    // problem and no node or longitude checks.
    if (report.state == GridState::absent) return;
    if (report.state != GridState::loaded) {
        problems.push_back({index, true, name + ": " + skippedText(report)});
        return;
    }
    std::vector<std::string> failing;
    std::vector<std::string> notes;
    addNodeProblems(inspected, failing, notes);
    if (spansAllLongitudes(report.header)) {
        addGlobeProblems(report, notes);
    } else {
        addLongitudeProblems(report, notes);
    }
    const std::string prefix = name + ": ";
    // Failing problems come before notes for the same grid. Each one is prefixed with the file
    // name and tagged with the grid's index in the inspection.
    for (const std::string& text : failing) problems.push_back({index, true, prefix + text});
    for (const std::string& text : notes) problems.push_back({index, false, prefix + text});
}

}  // namespace

std::string gridName(const GridReport& report) { return report.path.filename().string(); }

// Counts a skipped file as present; only an absent one is not.
bool Inspection::anyPresent() const {
    return std::any_of(grids.begin(), grids.end(),
                       [](const InspectedGrid& grid) { return grid.report.state != GridState::absent; });
}

// Notes count too: any problem at all, failing or not, fails the check.
bool Inspection::failsCheck() const { return !problems.empty(); }

Inspection inspectGrids(const std::vector<GridReport>& report, const GridSet* set) {
    Inspection inspection;
    for (const GridReport& entry : report) {
        InspectedGrid inspected;
        inspected.report = entry;
        if (entry.state == GridState::loaded && set != nullptr) {
            // Without a set, or when the set holds no grid at this path, `grid` stays empty and
            // the statistics keep their defaults.
            inspected.grid = GridView::of(*set, entry.path);
            if (inspected.grid) inspected.statistics = nodeStatistics(*inspected.grid);
        }
        inspection.grids.push_back(std::move(inspected));
    }
    for (std::size_t k = 0; k < inspection.grids.size(); ++k) addProblems(inspection.grids[k], k, inspection.problems);
    // Each unordered pair is taken once, with a before b. Grids without a view are left out, and a
    // pair is recorded only when a shared area exists.
    for (std::size_t a = 0; a < inspection.grids.size(); ++a) {
        if (!inspection.grids[a].grid) continue;
        for (std::size_t b = a + 1; b < inspection.grids.size(); ++b) {
            if (!inspection.grids[b].grid) continue;
            const std::optional<GridExtent> shared =
                largestSharedArea(inspection.grids[a].report.covered, inspection.grids[b].report.covered);
            if (shared) inspection.overlaps.push_back({a, b, *shared});
        }
    }
    return inspection;
}

}  // namespace geoidbatch
