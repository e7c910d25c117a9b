#pragma once
// The words for a set in which no grid loaded, from the report of every file tried. The
// library says each file's reason as the report holds it; the program adds its own advice
// (the command that converts a file), so the reason's wording is the caller's.

#include <algorithm>
#include <string>
#include <vector>

#include "geoidbatch/grid_report.h"
#include "geoidbatch/grid_source.h"

namespace geoidbatch {

/// What the files tried were: "NAME: STATE (REASON)" for each that is not absent, with
/// REASON as `reasonOf(report)` words it.
template <typename ReasonOf>
std::string skippedInWords(const std::vector<GridReport>& report, ReasonOf reasonOf) {
    std::string text;
    for (const GridReport& grid : report) {
        if (grid.state == GridState::absent) continue;
        if (!text.empty()) text += "; ";
        text += grid.path.filename().string() + ": " + gridStateName(grid.state);
        const std::string reason = reasonOf(grid);
        if (!reason.empty()) text += " (" + reason + ")";
    }
    return text;
}

/// Why no grid of `sources` loaded.
template <typename ReasonOf>
std::string nothingLoadedInWords(const std::vector<GridSource>& sources, const std::vector<GridReport>& report,
                                 ReasonOf reasonOf) {
    const std::string skipped = skippedInWords(report, reasonOf);
    const auto isFile = [](const GridSource& source) { return source.kind == GridSource::Kind::file; };
    if (std::all_of(sources.begin(), sources.end(), isFile)) return "no usable grid among the files given: " + skipped;
    if (sources.size() == 1 && sources[0].kind == GridSource::Kind::model) {
        return "model " + sources[0].name + " does not load: " + skipped;
    }
    std::string places;
    for (const GridSource& source : sources) places += (places.empty() ? "" : ", ") + gridSourceName(source);
    if (skipped.empty())
        return "no grid file in " + places + " (looked for k7306u00.bin, k7306a00.bin ... k7306g00.bin)";
    return "no usable grid in " + places + ": " + skipped;
}

}  // namespace geoidbatch
