/*
 * Turns an Inspection into the grids command's three outputs: the readable report, one JSON
 * document, and the problem lines that --check writes. Both report forms walk the grids in
 * priority order, numbered from 1, then list the overlaps by the same numbers; only the JSON also
 * carries the problems. headerWasRead decides for each grid whether its header fields appear, and
 * only loaded grids get areas, lengths and node statistics. In the text, names, reasons, model
 * names and problems pass through printableText, while the JSON hands its strings to JsonWriter as
 * they are.
 */
#include "grids/inspection_output.h"

#include <algorithm>
#include <cstdio>

#include "common/grid_choice.h"
#include "common/json_writer.h"
#include "common/printable_text.h"
#include "common/vertical_crs.h"
#include "engine/grid_access.h"

namespace geoidbatch {

namespace {

// Whether the report holds the header as read: a damaged file of another format has its
// fault in the reason, and no header of the grid file format.
bool headerWasRead(const GridReport& report) {
    // An empty format or "grid file" means the file was read as the grid file format. Such a file
    // that was judged unsoundHeader or wrongLength still had a header read, while absent, unopened
    // or other-format files have none to show.
    const bool ownFormat = report.format.empty() || report.format == "grid file";
    return report.state == GridState::loaded ||
           (ownFormat && (report.state == GridState::unsoundHeader || report.state == GridState::wrongLength));
}

std::string range(double from, double to) { return shortestText(from) + ".." + shortestText(to); }

std::string longitudes(const GridExtent& area) {
    std::string text = "lon " + range(area.westLon, area.eastLon);
    // A span of a full turn or more covers every longitude, so no second convention is given.
    if (area.eastLon - area.westLon >= FULL_TURN) return text + " (all longitudes)";
    // Shown on the other convention: 0..360 for a western area, -180..180 otherwise.
    const bool western = area.westLon < 0.0;
    const auto other = [western](double lon) {
        return western ? turnedInto(TurnFrom{0.0}, lon) : turnedInto(TurnTo{180.0}, lon);
    };
    return text + " (on " + (western ? "0..360" : "-180..180") + ": " +
           range(other(area.westLon), other(area.eastLon)) + ")";
}

std::string area(const GridExtent& extent) {
    return "lat " + range(extent.southLat, extent.northLat) + ", " + longitudes(extent);
}

std::string mean(double value) {
    char text[64];
    // Four decimals: a mean of 12.34567 shows as 12.3457.
    static_cast<void>(std::snprintf(text, sizeof text, "%.4f", value));
    return text;
}

void writeArea(JsonWriter& json, const char* name, const GridExtent& extent) {
    json.key(name).beginObject();
    json.key("south").value(extent.southLat);
    json.key("north").value(extent.northLat);
    json.key("west").value(extent.westLon);
    json.key("east").value(extent.eastLon);
    json.endObject();
}

// Whether the grids came from more than one source.
bool severalSources(const Inspection& inspection) {
    const std::vector<InspectedGrid>& grids = inspection.grids;
    // With no grids the lambda never runs, so front() is never read on an empty vector.
    return std::any_of(grids.begin(), grids.end(),
                       [&](const InspectedGrid& grid) { return grid.report.source != grids.front().report.source; });
}

// The grid as the text names it: its file name, and, where the grids came from several
// sources, the source that named it, unless the name already says it. Escaped as messages
// are (printableText): a file name may hold a line break or a terminal's escape sequence.
std::string shownName(const GridReport& report, bool withSource) {
    const std::string name = gridName(report);
    const std::string source = gridSourceName(report.source);
    // The source is added in parentheses only when the grids came from several sources and the
    // source's name differs from the file name.
    return printableText(!withSource || source == name ? name : name + " (" + source + ")");
}

}  // namespace

std::string inspectionText(const Inspection& inspection, const std::string& source) {
    std::string text = "grids of " + printableText(source) + ", in priority order:\n";
    const bool withSource = severalSources(inspection);
    for (std::size_t k = 0; k < inspection.grids.size(); ++k) {
        const InspectedGrid& grid = inspection.grids[k];
        const GridReport& report = grid.report;
        text += std::to_string(k + 1) + " " + shownName(report, withSource) + ": ";
        // The format is named only when it is not the grid file format the batch run reads.
        if (report.state == GridState::loaded) {
            // The format is named where it is not the grid file format the batch run reads.
            text += report.format.empty() || report.format == "grid file" ? "loaded\n"
                                                                          : "loaded from " + report.format + "\n";
        } else {
            text +=
                report.state == GridState::absent ? "absent" : std::string("skipped: ") + gridStateName(report.state);
            const std::string reason = reasonInWords(report);
            text += reason.empty() ? "\n" : ": " + printableText(reason) + "\n";
        }
        // Header lines appear for every grid whose header was read, skipped ones included.
        // Everything after the header line is for loaded grids only.
        if (!headerWasRead(report)) continue;
        const GridHeader& header = report.header;
        // Spacing is shown in degrees and again in minutes: 0.25 by 0.5 degrees reads as 15' x
        // 30'.
        text += "    " + std::to_string(header.rowCount) + " rows x " + std::to_string(header.columnCount) +
                " columns, spacing " + shortestText(header.latSpacing) + " x " + shortestText(header.lonSpacing) +
                " degrees (" + shortestText(header.latSpacing * 60.0) + "' x " +
                shortestText(header.lonSpacing * 60.0) + "'), kind " + std::to_string(header.kind) + "\n";
        if (report.state != GridState::loaded) continue;
        if (!report.modelName.empty()) text += "    model    " + printableText(report.modelName) + "\n";
        text += "    vertical " +
                (report.verticalCrs.empty() ? std::string("CRS not stated") : verticalCrsInWords(report.verticalCrs)) +
                "\n";
        text += "    extent   " + area(report.extent) + "\n";
        text += "    covered  " + area(report.covered) + "\n";
        text += "    length   " + std::to_string(report.fileLength) + " bytes";
        // Length is compared with neededLength only for formats whose name starts with "grid
        // file"; for any other format, only the byte count is shown.
        if (!report.format.starts_with("grid file")) {
            // Decoded from another format: its length is that format's, checked as it was read.
            text += "\n";
        } else if (report.fileLength == report.neededLength) {
            text += ", as the header needs\n";
        } else if (report.fileLength < report.neededLength) {
            // For a short file, the line gives the bytes missing and the count of trailing nodes
            // that statistics counted as missing.
            text += ", " + std::to_string(report.neededLength - report.fileLength) + " missing: the last " +
                    std::to_string(grid.statistics.missingNodes) + " nodes read as NaN\n";
        } else {
            text += ", " + std::to_string(report.fileLength - report.neededLength) + " more than the header needs\n";
        }
        const NodeStatistics& statistics = grid.statistics;
        // Minimum and maximum are narrowed to float before shortestText, the type in which nodes
        // are read, so they print at that precision.
        text += "    nodes    min " + shortestText(static_cast<float>(statistics.minimum)) + ", max " +
                shortestText(static_cast<float>(statistics.maximum)) + ", mean " + mean(statistics.mean) + "; " +
                std::to_string(statistics.nanNodes) + " NaN, " + std::to_string(statistics.beyondLimit) + " beyond +-" +
                shortestText(DATA_LIMIT) + "\n";
    }
    if (!inspection.overlaps.empty()) {
        text += "overlaps of covered areas:\n";
        for (const Overlap& overlap : inspection.overlaps) {
            // Overlaps are named the same way as the grid lines above, winner first.
            text += "    " + shownName(inspection.grids[overlap.winner].report, withSource) + " over " +
                    shownName(inspection.grids[overlap.loser].report, withSource) + ": " + area(overlap.area) + "\n";
        }
    }
    return text;
}

std::string inspectionJson(const Inspection& inspection, const std::string& source) {
    JsonWriter json;
    json.beginObject();
    json.key("source").value(source);
    json.key("grids").beginArray();
    for (std::size_t k = 0; k < inspection.grids.size(); ++k) {
        const InspectedGrid& grid = inspection.grids[k];
        const GridReport& report = grid.report;
        json.beginObject();
        // Priorities are 1-based, matching the text report and the winner and loser numbers below.
        json.key("priority").value(static_cast<std::int64_t>(k + 1));
        json.key("name").value(gridName(report));
        json.key("path").value(report.path.string());
        json.key("source").value(gridSourceName(report.source));
        json.key("state").value(gridStateName(report.state));
        if (!report.format.empty()) json.key("format").value(report.format);
        if (const std::string reason = reasonInWords(report); !reason.empty()) json.key("reason").value(reason);
        // Header fields appear only for a header that was read, as in the text report.
        if (headerWasRead(report)) {
            const GridHeader& header = report.header;
            json.key("rows").value(header.rowCount);
            json.key("columns").value(header.columnCount);
            json.key("latSpacing").value(header.latSpacing);
            json.key("lonSpacing").value(header.lonSpacing);
            json.key("kind").value(header.kind);
            json.key("southLat").value(header.southLat);
            json.key("westLon").value(header.westLon);
        }
        if (report.state == GridState::loaded) {
            if (!report.modelName.empty()) json.key("modelName").value(report.modelName);
            if (!report.verticalCrs.empty()) json.key("verticalCrs").value(report.verticalCrs);
            writeArea(json, "extent", report.extent);
            writeArea(json, "covered", report.covered);
        }
        // A file that was opened has a length even when it was skipped; an absent or unopenable
        // one has none.
        if (report.state != GridState::absent && report.state != GridState::cannotOpen) {
            json.key("fileLength").value(report.fileLength);
        }
        // Node statistics and the needed length appear only for loaded grids, the only ones whose
        // nodes could be read.
        if (report.state == GridState::loaded) {
            json.key("neededLength").value(report.neededLength);
            const NodeStatistics& statistics = grid.statistics;
            json.key("nodes").beginObject();
            json.key("count").value(statistics.nodes);
            json.key("missing").value(statistics.missingNodes);
            json.key("nan").value(statistics.nanNodes);
            json.key("beyondLimit").value(statistics.beyondLimit);
            json.key("beyondLimitInReach").value(statistics.reachableBeyond);
            json.key("min").value(statistics.minimum);
            json.key("max").value(statistics.maximum);
            json.key("mean").value(statistics.mean);
            json.endObject();
        }
        json.endObject();
    }
    json.endArray();
    json.key("overlaps").beginArray();
    for (const Overlap& overlap : inspection.overlaps) {
        json.beginObject();
        // winner and loser are indices into grids, shown 1-based so they match each grid's
        // priority.
        json.key("winner").value(static_cast<std::int64_t>(overlap.winner + 1));
        json.key("loser").value(static_cast<std::int64_t>(overlap.loser + 1));
        writeArea(json, "area", overlap.area);
        json.endObject();
    }
    json.endArray();
    // Problems appear only here and in problemLines; the text report does not list them.
    json.key("problems").beginArray();
    for (const Problem& problem : inspection.problems) {
        json.beginObject();
        json.key("priority").value(static_cast<std::int64_t>(problem.grid + 1));
        json.key("fileFault").value(problem.fileFault);
        json.key("text").value(problem.text);
        json.endObject();
    }
    json.endArray();
    json.endObject();
    return json.text();
}

std::string problemLines(const Inspection& inspection) {
    std::string text;
    // Writes one escaped line per problem. With no problems the result is empty, so --check writes
    // nothing.
    for (const Problem& problem : inspection.problems) text += printableText(problem.text) + "\n";
    return text;
}

}  // namespace geoidbatch
