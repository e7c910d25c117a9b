/*
 * Examines each grid of a set: streams every loaded grid's nodes through fixed buffers to count
 * NaN and out-of-range nodes and find extremes and mean, turns what reports and statistics show
 * into Problems, and lists pairs of grids whose covered areas overlap. inspectGrids reopens each
 * loaded grid and computes its NodeStatistics, then runs addProblems on every grid and compares
 * every pair of opened grids under three longitude shifts. anyPresent and failsCheck summarise the
 * result.
 */
#include "grid_inspection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "grid_interpolation.h"
#include "json_writer.h"

namespace geoidbatch {

namespace {

// Nodes pass through a buffer of this many at a time: memory stays fixed whatever the
// grid's size.
constexpr std::size_t CHUNK_NODES = std::size_t{1} << 16;
// Independent partial sums and extremes, so that the pass runs in vector registers; the
// order of additions is fixed, so the mean is the same on every run.
constexpr std::size_t LANES = 8;

struct Accumulator {
    double sum[LANES] = {};
    // Filled with +infinity and -infinity by the constructor, so the first number in a lane
    // replaces them.
    double low[LANES];
    double high[LANES];
    std::uint64_t nan[LANES] = {};
    std::uint64_t beyond[LANES] = {};

    Accumulator() {
        std::fill(low, low + LANES, std::numeric_limits<double>::infinity());
        std::fill(high, high + LANES, -std::numeric_limits<double>::infinity());
    }

    void add(const float* values, std::size_t count) {
        std::size_t k = 0;
        // Full blocks go one value per lane; the tail then spreads over lanes from 0: 19 values
        // fill two blocks of 8 and put the last 3 in lanes 0 to 2.
        for (; k + LANES <= count; k += LANES) {
            for (std::size_t lane = 0; lane < LANES; ++lane) take(lane, values[k + lane]);
        }
        for (std::size_t lane = 0; k < count; ++k, ++lane) take(lane, values[k]);
    }

    void take(std::size_t lane, float node) {
        const double value = node;
        // A NaN compares unequal to itself; it adds nothing to the sum and, since every comparison
        // with it is false, never changes the extremes or the beyond count.
        const bool isNan = value != value;
        nan[lane] += isNan ? 1 : 0;
        sum[lane] += isNan ? 0.0 : value;
        low[lane] = value < low[lane] ? value : low[lane];
        high[lane] = value > high[lane] ? value : high[lane];
        beyond[lane] += (value < -DATA_LIMIT || value > DATA_LIMIT) ? 1 : 0;
    }
};

// Intersects a with b moved shift degrees east; equal edges count as overlap, so grids that only
// touch are reported.
bool overlapOf(const GridExtent& a, const GridExtent& b, double shift, GridExtent& area) {
    area.southLat = std::max(a.southLat, b.southLat);
    area.northLat = std::min(a.northLat, b.northLat);
    area.westLon = std::max(a.westLon, b.westLon + shift);
    area.eastLon = std::min(a.eastLon, b.eastLon + shift);
    return area.southLat <= area.northLat && area.westLon <= area.eastLon;
}

// Picks the singular wording only for exactly 1: count(2, "byte", "bytes") gives "2 bytes".
std::string count(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void addProblems(const InspectedGrid& inspected, std::size_t index, std::vector<Problem>& problems) {
    const GridReport& report = inspected.report;
    const std::string name = gridName(report);
    const auto add = [&](bool fails, const std::string& text) { problems.push_back({index, fails, name + ": " + text}); };
    // Absent grids produce no problem; any other state short of loaded produces one that fails the
    // check.
    if (report.state == GridState::absent) return;
    if (report.state != GridState::loaded) {
        add(true, std::string("skipped: ") + gridStateName(report.state) + (report.reason.empty() ? "" : ": " + report.reason));
        return;
    }
    const NodeStatistics& statistics = inspected.statistics;
    // A short file fails the check; extra bytes after the last node only warn.
    if (report.fileLength < report.neededLength) {
        add(true, "short: " + std::to_string(report.fileLength) + " bytes where the header needs " +
                      std::to_string(report.neededLength) + "; the last " +
                      count(statistics.missingNodes, "node reads", "nodes read") + " as NaN");
    } else if (report.fileLength > report.neededLength) {
        add(false, count(report.fileLength - report.neededLength, "byte", "bytes") + " after the last node");
    }
    if (statistics.nanNodes > 0) add(false, count(statistics.nanNodes, "node is", "nodes are") + " NaN");
    if (statistics.beyondLimit > 0) {
        add(false, count(statistics.beyondLimit, "node lies", "nodes lie") + " beyond +-99.999 (no value near them on the 3x3 fit)");
    }
    const GridHeader& header = report.header;
    const GridExtent& extent = report.extent;
    const GridExtent& covered = report.covered;
    if (extent.westLon < 0.0) {
        add(false, "longitudes written west of 0 (" + shortestText(extent.westLon) + ".." + shortestText(extent.eastLon) +
                       "): the batch run moves a western longitude onto 0..360 and never reaches these columns; "
                       "geoidbatch convert moves them");
    }
    // True when one more column would close the circle: 1439 columns at 0.25 give 1440 * 0.25 =
    // 360.
    const bool allLongitudes = (static_cast<double>(header.columnCount) + 1.0) * header.lonSpacing >= 360.0;
    if (allLongitudes && covered.eastLon - covered.westLon < 360.0) {
        add(false, "spans all longitudes but its columns do not wrap: positions between " +
                       shortestText(covered.eastLon) + " and " + shortestText(covered.westLon + 360.0) +
                       " are not covered; geoidbatch convert --global wraps them");
    }
    // Warns when the extent comes within one spacing of a pole but the covered area stops short of
    // it.
    if (allLongitudes && ((extent.southLat <= -90.0 + header.latSpacing && covered.southLat > -90.0) ||
                          (extent.northLat >= 90.0 - header.latSpacing && covered.northLat < 90.0))) {
        add(false, "reaches a pole but covers positions only to " + shortestText(covered.southLat) + ".." +
                       shortestText(covered.northLat) + "; geoidbatch convert --global reflects rows across the poles");
    }
}

}  // namespace

std::string gridName(const GridReport& report) { return report.path.filename().string(); }

bool Inspection::anyPresent() const {
    return std::any_of(grids.begin(), grids.end(),
                       [](const InspectedGrid& grid) { return grid.report.state != GridState::absent; });
}

bool Inspection::failsCheck() const {
    return std::any_of(problems.begin(), problems.end(), [](const Problem& problem) { return problem.failsCheck; });
}

NodeStatistics nodeStatistics(const Grid& grid) {
    NodeStatistics statistics;
    const GridEntry& entry = grid.entry;
    // Counted in 64 bits, since rows times columns can exceed an int.
    statistics.nodes = static_cast<std::uint64_t>(entry.rowCount) * static_cast<std::uint64_t>(entry.columnCount);
    std::vector<unsigned char> bytes(4 * CHUNK_NODES);
    std::vector<float> values(CHUNK_NODES);
    Accumulator accumulator;
    std::uint64_t present = 0;
    while (present < statistics.nodes) {
        // The minimum is taken in 64 bits, so the cast to size_t never exceeds CHUNK_NODES.
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_NODES, statistics.nodes - present));
        // Nodes are 4 bytes each and start after the header, so node n lies at GRID_HEADER_SIZE +
        // 4n.
        const std::int64_t got = grid.file.readAt(bytes.data(), 4 * wanted, GRID_HEADER_SIZE + 4 * present);
        // A failed read counts as none, and a trailing partial node is dropped by the division.
        const std::size_t nodes = got < 0 ? 0 : static_cast<std::size_t>(got) / 4;
        decodeNodes(bytes.data(), static_cast<int>(nodes), values.data());
        accumulator.add(values.data(), nodes);
        present += nodes;
        // A short read means the file ends here; the nodes not read become missingNodes.
        if (nodes < wanted) break;
    }
    statistics.missingNodes = statistics.nodes - present;
    double sum = 0;
    statistics.minimum = std::numeric_limits<double>::infinity();
    statistics.maximum = -std::numeric_limits<double>::infinity();
    // Lanes are combined in fixed order, so the sum and mean come out the same on every run.
    for (std::size_t lane = 0; lane < LANES; ++lane) {
        sum += accumulator.sum[lane];
        statistics.nanNodes += accumulator.nan[lane];
        statistics.beyondLimit += accumulator.beyond[lane];
        statistics.minimum = std::min(statistics.minimum, accumulator.low[lane]);
        statistics.maximum = std::max(statistics.maximum, accumulator.high[lane]);
    }
    const std::uint64_t numbers = present - statistics.nanNodes;
    // With no non-NaN node read, minimum, maximum and mean are all NaN rather than the infinities
    // left in the lanes.
    if (numbers == 0) {
        statistics.minimum = statistics.maximum = statistics.mean = std::numeric_limits<double>::quiet_NaN();
    } else {
        statistics.mean = sum / static_cast<double>(numbers);
    }
    return statistics;
}

Inspection inspectGrids(const std::vector<GridReport>& report) {
    Inspection inspection;
    for (const GridReport& entry : report) {
        InspectedGrid inspected;
        inspected.report = entry;
        if (entry.state == GridState::loaded) {
            // The grid is reopened and its nodes read afresh; only when this succeeds does it get
            // statistics and join the overlap comparison.
            GridOpening opening = openGrid(entry.path, false);
            if (opening.grid) {
                inspected.statistics = nodeStatistics(*opening.grid);
                inspected.grid = std::move(opening.grid);
            } else {
                inspected.report = opening.report;  // changed since the set was opened
            }
        }
        inspection.grids.push_back(std::move(inspected));
    }
    for (std::size_t k = 0; k < inspection.grids.size(); ++k) addProblems(inspection.grids[k], k, inspection.problems);
    // Each unordered pair of opened grids is compared once, and can give up to three overlaps, one
    // per shift.
    for (std::size_t a = 0; a < inspection.grids.size(); ++a) {
        if (!inspection.grids[a].grid) continue;
        for (std::size_t b = a + 1; b < inspection.grids.size(); ++b) {
            if (!inspection.grids[b].grid) continue;
            // The library matches a longitude on another convention too: compare whole turns.
            for (const double shift : {0.0, -360.0, 360.0}) {
                GridExtent area;
                if (overlapOf(inspection.grids[a].report.covered, inspection.grids[b].report.covered, shift, area)) {
                    inspection.overlaps.push_back({a, b, area});
                }
            }
        }
    }
    return inspection;
}

}  // namespace geoidbatch
