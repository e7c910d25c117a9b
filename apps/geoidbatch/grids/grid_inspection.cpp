#include "grids/grid_inspection.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/counted_text.h"
#include "engine/grid_interpolation.h"
#include "common/json_writer.h"

namespace geoidbatch {

namespace {

// Nodes pass through a buffer of this many at a time: memory stays fixed whatever the
// grid's size.
constexpr std::size_t CHUNK_NODES = std::size_t{1} << 18;

// The least float whose widened value lies beyond DATA_LIMIT: comparing floats with it
// and its negation decides exactly what comparing widened values with +-DATA_LIMIT does,
// and keeps the pass in single precision.
constexpr float BEYOND_LIMIT = 99.999f;
static_assert(BEYOND_LIMIT > DATA_LIMIT &&
              std::bit_cast<float>(std::bit_cast<std::uint32_t>(BEYOND_LIMIT) - 1) <= DATA_LIMIT);

// Four lanes of single and two of double precision, in vector registers on every target
// this program is built for.
using Floats = float __attribute__((vector_size(16)));
using Doubles = double __attribute__((vector_size(16)));
using Counts = std::int32_t __attribute__((vector_size(16)));

// Eight lanes of sums, extremes and counts. The additions happen in a fixed order, so
// the mean is the same on every run; minimum and maximum are exact whatever the order.
struct Accumulator {
    Doubles sum[4] = {};
    Floats low[2];
    Floats high[2];
    // Counts of one chunk (at most CHUNK_NODES / 4 a lane), then added to the totals.
    Counts nan[2] = {};
    Counts beyond[2] = {};
    std::uint64_t nanTotal = 0;
    std::uint64_t beyondTotal = 0;

    Accumulator() {
        const float infinity = std::numeric_limits<float>::infinity();
        low[0] = low[1] = Floats{infinity, infinity, infinity, infinity};
        high[0] = high[1] = -low[0];
    }

    /// Takes `count` floats in the machine's order at `bytes`.
    void add(const unsigned char* bytes, std::size_t count) {
        std::size_t k = 0;
        for (; k + 8 <= count; k += 8) {
            Floats v[2];
            std::memcpy(v, bytes + 4 * k, sizeof v);
            take(v);
        }
        if (k < count) {
            // The tail is padded with NaN, then the padding taken off the count again.
            const float missing = std::numeric_limits<float>::quiet_NaN();
            float last[8] = {missing, missing, missing, missing, missing, missing, missing, missing};
            std::memcpy(last, bytes + 4 * k, (count - k) * sizeof(float));
            Floats v[2];
            std::memcpy(v, last, sizeof v);
            take(v);
            nanTotal -= 8 - (count - k);
        }
        for (int half = 0; half < 2; ++half) {
            for (int lane = 0; lane < 4; ++lane) {
                nanTotal += static_cast<std::uint32_t>(nan[half][lane]);
                beyondTotal += static_cast<std::uint32_t>(beyond[half][lane]);
            }
            nan[half] = beyond[half] = Counts{};
        }
    }

    void take(const Floats (&v)[2]) {
        const Floats limit = {BEYOND_LIMIT, BEYOND_LIMIT, BEYOND_LIMIT, BEYOND_LIMIT};
        for (int half = 0; half < 2; ++half) {
            const Floats x = v[half];
            const Counts isNumber = x == x;  // -1 where true
            nan[half] += isNumber + 1;
            beyond[half] -= (x <= -limit) | (x >= limit);
            low[half] = x < low[half] ? x : low[half];
            high[half] = x > high[half] ? x : high[half];
            const Floats numbers = isNumber != 0 ? x : Floats{};
            sum[2 * static_cast<std::size_t>(half)] += Doubles{numbers[0], numbers[1]};
            sum[2 * static_cast<std::size_t>(half) + 1] += Doubles{numbers[2], numbers[3]};
        }
    }
};

double areaOf(const GridExtent& extent) {
    return (extent.northLat - extent.southLat) * (extent.eastLon - extent.westLon);
}

bool overlapOf(const GridExtent& a, const GridExtent& b, double shift, GridExtent& area) {
    area.southLat = std::max(a.southLat, b.southLat);
    area.northLat = std::min(a.northLat, b.northLat);
    area.westLon = std::max(a.westLon, b.westLon + shift);
    area.eastLon = std::min(a.eastLon, b.eastLon + shift);
    return area.southLat <= area.northLat && area.westLon <= area.eastLon;
}

void addProblems(const InspectedGrid& inspected, std::size_t index, std::vector<Problem>& problems) {
    const GridReport& report = inspected.report;
    const std::string name = gridName(report);
    const auto add = [&](bool fails, const std::string& text) { problems.push_back({index, fails, name + ": " + text}); };
    if (report.state == GridState::absent) return;
    if (report.state != GridState::loaded) {
        add(true, std::string("skipped: ") + gridStateName(report.state) + (report.reason.empty() ? "" : ": " + report.reason));
        return;
    }
    const NodeStatistics& statistics = inspected.statistics;
    if (report.fileLength < report.neededLength) {
        add(true, "short: " + std::to_string(report.fileLength) + " bytes where the header needs " +
                      std::to_string(report.neededLength) + "; the last " +
                      counted(statistics.missingNodes, "node reads", "nodes read") + " as NaN");
    } else if (report.fileLength > report.neededLength) {
        add(false, counted(report.fileLength - report.neededLength, "byte", "bytes") + " after the last node");
    }
    if (statistics.nanNodes > 0) add(false, counted(statistics.nanNodes, "node is", "nodes are") + " NaN");
    if (statistics.beyondLimit > 0) {
        add(false, counted(statistics.beyondLimit, "node lies", "nodes lie") + " beyond +-99.999 (no value near them on the 3x3 fit)");
    }
    const GridHeader& header = report.header;
    const GridExtent& extent = report.extent;
    const GridExtent& covered = report.covered;
    if (extent.westLon < 0.0) {
        add(false, "longitudes written west of 0 (" + shortestText(extent.westLon) + ".." + shortestText(extent.eastLon) +
                       "): the batch run moves a western longitude onto 0..360 and never reaches these columns; "
                       "geoidbatch convert moves them");
    }
    const bool allLongitudes = (static_cast<double>(header.columnCount) + 1.0) * header.lonSpacing >= 360.0;
    if (allLongitudes && covered.eastLon - covered.westLon < 360.0) {
        add(false, "spans all longitudes but its columns do not wrap: positions between " +
                       shortestText(covered.eastLon) + " and " + shortestText(covered.westLon + 360.0) +
                       " are not covered; geoidbatch convert --global wraps them");
    }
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
    statistics.nodes = static_cast<std::uint64_t>(entry.rowCount) * static_cast<std::uint64_t>(entry.columnCount);
    Accumulator accumulator;
    std::uint64_t present = 0;
    // Positioned reads through one buffer rather than the mapping: a pass over a large
    // file then neither faults in every page nor holds them in the process's memory.
    std::vector<unsigned char> bytes(4 * CHUNK_NODES);
    std::vector<float> values(std::endian::native == std::endian::little ? 0 : CHUNK_NODES);
    while (present < statistics.nodes) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_NODES, statistics.nodes - present));
        const std::int64_t got = readAt(grid.file.handle(), bytes.data(), 4 * wanted, GRID_HEADER_SIZE + 4 * present);
        const std::size_t nodes = got < 0 ? 0 : static_cast<std::size_t>(got) / 4;
        if constexpr (std::endian::native == std::endian::little) {
            accumulator.add(bytes.data(), nodes);
        } else {
            decodeNodes(bytes.data(), static_cast<int>(nodes), values.data());
            accumulator.add(reinterpret_cast<const unsigned char*>(values.data()), nodes);
        }
        present += nodes;
        if (nodes < wanted) break;
    }
    statistics.missingNodes = statistics.nodes - present;
    statistics.nanNodes = accumulator.nanTotal;
    statistics.beyondLimit = accumulator.beyondTotal;
    double sum = 0;
    for (const Doubles& lanes : accumulator.sum) sum += lanes[0] + lanes[1];
    statistics.minimum = std::numeric_limits<double>::infinity();
    statistics.maximum = -std::numeric_limits<double>::infinity();
    for (int half = 0; half < 2; ++half) {
        for (int lane = 0; lane < 4; ++lane) {
            statistics.minimum = std::min<double>(statistics.minimum, accumulator.low[half][lane]);
            statistics.maximum = std::max<double>(statistics.maximum, accumulator.high[half][lane]);
        }
    }
    if (present == statistics.nanNodes) {
        statistics.minimum = statistics.maximum = statistics.mean = std::numeric_limits<double>::quiet_NaN();
    } else {
        statistics.mean = sum / static_cast<double>(present - statistics.nanNodes);
    }
    return statistics;
}

Inspection inspectGrids(const std::vector<GridReport>& report) {
    Inspection inspection;
    for (const GridReport& entry : report) {
        InspectedGrid inspected;
        inspected.report = entry;
        if (entry.state == GridState::loaded) {
            GridOpening opening = openGrid(entry.path, false);
            if (opening.grid) {
                inspected.statistics = nodeStatistics(*opening.grid);
                inspected.grid = std::move(opening.grid);
            } else {
                inspected.report = opening.report;  // changed since the set was opened
                inspected.report.source = entry.source;
            }
        }
        inspection.grids.push_back(std::move(inspected));
    }
    for (std::size_t k = 0; k < inspection.grids.size(); ++k) addProblems(inspection.grids[k], k, inspection.problems);
    for (std::size_t a = 0; a < inspection.grids.size(); ++a) {
        if (!inspection.grids[a].grid) continue;
        for (std::size_t b = a + 1; b < inspection.grids.size(); ++b) {
            if (!inspection.grids[b].grid) continue;
            // The library matches a longitude on another convention too: whole turns are
            // compared, and the largest common area is the one shown.
            std::optional<GridExtent> largest;
            for (const double shift : {0.0, -360.0, 360.0}) {
                GridExtent area;
                if (overlapOf(inspection.grids[a].report.covered, inspection.grids[b].report.covered, shift, area) &&
                    (!largest || areaOf(area) > areaOf(*largest))) {
                    largest = area;
                }
            }
            if (largest) inspection.overlaps.push_back({a, b, *largest});
        }
    }
    return inspection;
}

}  // namespace geoidbatch
