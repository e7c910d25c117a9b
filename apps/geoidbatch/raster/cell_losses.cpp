#include "raster/cell_losses.h"

#include <cstdio>

#include "common/counted_text.h"

namespace geoidbatch {

namespace {

// Areas named one by one, at most; more are named by the box that holds them.
constexpr std::size_t MOST_AREAS_NAMED = 3;

std::string range(std::int64_t first, std::int64_t last) { return std::to_string(first) + ".." + std::to_string(last); }

std::string box(const CellArea& area) {
    return "rows " + range(area.top, area.bottom) + ", columns " + range(area.left, area.right);
}

// Six decimals after as many digits as the value has before the point: a centre far off
// (a raster placed by a wrong geotransform) is shown whole, never cut short.
std::string degrees(double value) {
    const int size = std::snprintf(nullptr, 0, "%.6f", value);
    if (size <= 0) return "?";
    std::string text(static_cast<std::size_t>(size), '\0');
    static_cast<void>(std::snprintf(text.data(), text.size() + 1, "%.6f", value));
    return text;
}

// "rows 0..9, columns 0..99; rows 10..99, columns 0..9 of dem.tif", or, for cells scattered
// wider, "rows 0..99, columns 0..99 of dem.tif (12.5% of those cells)".
std::string place(std::uint64_t count, const CellArea& whole, const CellAreas& areas, const std::string& input) {
    const std::vector<CellArea> named = areas.areas();
    if (!areas.scattered() && !named.empty() && named.size() <= MOST_AREAS_NAMED) {
        std::string text;
        for (const CellArea& area : named) text += (text.empty() ? "" : "; ") + box(area);
        return text + " of " + input;
    }
    char share[32];
    static_cast<void>(std::snprintf(share, sizeof share, "%.1f%%",
                                    100.0 * static_cast<double>(count) / static_cast<double>(whole.cells())));
    return box(whole) + " of " + input + " (" + share + " of those cells)";
}

}  // namespace

std::vector<std::string> lossMessages(const CellCounts& counts, const std::string& input, const char* outputType) {
    std::vector<std::string> messages;
    const std::string became = " became nodata";
    if (counts.outside > 0) {
        messages.push_back(counted(counts.outside, "cell", "cells") + " outside every grid" + became + ": " +
                           place(counts.outside, counts.outsideBox, counts.outsideAreas, input) + ", centres at lat " +
                           degrees(counts.outsideSouth) + ".." + degrees(counts.outsideNorth) + ", lon " +
                           degrees(counts.outsideWest) + ".." + degrees(counts.outsideEast));
    }
    if (counts.unusable > 0) {
        messages.push_back(counted(counts.unusable, "cell", "cells") + " where the grid's nodes give no value" +
                           became);
    }
    if (counts.unplaced > 0) {
        messages.push_back(counted(counts.unplaced, "cell", "cells") +
                           " whose centre PROJ could not place in latitude and longitude" + became + ": " +
                           place(counts.unplaced, counts.unplacedBox, counts.unplacedAreas, input));
    }
    if (counts.unfit > 0) {
        messages.push_back(counted(counts.unfit, "cell", "cells") + " whose value does not fit " + outputType +
                           " or is its nodata value" + became);
    }
    return messages;
}

}  // namespace geoidbatch
