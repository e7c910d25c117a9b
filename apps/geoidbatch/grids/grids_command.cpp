// geoidbatch grids: what each grid file of a set holds and whether the batch run can use
// it, which grid wins where covered areas overlap, and a picture of the set.

#include "grids/grids_command.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "common/file_output.h"
#include "common/grid_choice.h"
#include "common/standard_streams.h"
#include "common/vertical_crs.h"
#include "grids/grid_inspection.h"
#include "grids/inspection_output.h"
#include "lines/position_options.h"
#include "lines/position_reader.h"
#include "map/grid_map.h"

namespace geoidbatch {

namespace {

// Filled in by the command-line parser through the shared pointer in addGridsCommand. runGrids
// gets a copy once parsing and the callback's checks have passed.
struct GridsOptions {
    std::string directory;
    GridSourceOptions source;
    bool fallThrough = false;
    bool json = false;
    bool check = false;
    std::string map;
    std::string points;
    MapOptions mapOptions;
    PositionOptions pointLines;
};

// Exit status when nothing could be inspected, when the report could not be written, or when the
// map failed. CHECK_FAILED (1) is for --check with problems, and 0 is success.
constexpr int NOTHING_INSPECTED = 2;

// The map's format comes from its file's extension: refused before any work when it is
// unknown, or PNG in a build without librsvg.
void checkMapFile(const std::string& map) {
    if (map.empty()) return;
    // Runs from the parse callback, so a bad extension is refused before any grid is opened.
    // writeMap relies on this when it dereferences mapFormatFor without a test.
    const std::optional<MapFormat> format = mapFormatFor(pathFromArgument(map));
    if (!format) {
        throw CLI::ValidationError(
            "--map", map + " does not end in .svg, .html or .png, which name the formats a map is written in");
    }
    if (*format == MapFormat::png && !pngBuilt()) {
        throw CLI::ValidationError("--map", "this geoidbatch was built without librsvg, which draws PNG: write " + map +
                                                " as .svg or .html instead");
    }
}
constexpr int CHECK_FAILED = 1;

// Hands the positions of the points file to the map a block at a time, read as `heights`
// reads its input; lines that give none are named as `heights` names them: the first
// twenty, then their count.
std::optional<CommandFailure> feedPoints(GridMap& map, const GridsOptions& options) {
    // No height column is read from the points file, only positions. Names are asked for so that
    // --labels has a column to use.
    LineOptions lineOptions = lineOptionsFrom(options.pointLines, HeightColumn::none);
    lineOptions.names = true;
    PositionStream stream(options.points, lineOptions);
    PositionBlock block;
    std::vector<std::string_view> lines;
    std::vector<std::uint64_t> lineNumbers;
    // shown counts the line messages already reported. After the last block, only the bad lines
    // beyond these are summed into one message.
    std::uint64_t shown = 0;
    while (stream.next(block)) {
        for (const LineMessage& message : block.messages) {
            reportError(options.points + ":" + std::to_string(message.lineNumber) + ": " + message.text);
        }
        shown += block.messages.size();
        // Cleared for each block, so each PointBlock carries just this block's line texts and
        // numbers, in position order.
        lines.clear();
        lineNumbers.clear();
        for (std::size_t k = 0; k < block.positionCount(); ++k) {
            lines.push_back(block.lineText(k));
            lineNumbers.push_back(block.lineNumber(k));
        }
        map.addPoints(PointBlock{block.lat, block.lon, block.names, lines, lineNumbers});
    }
    // A read failure is returned only after the blocks before it have gone to the map. The caller
    // then reports it and writes no map file.
    if (stream.failure()) return stream.failure();
    if (stream.badLines() > shown) reportError(faultsNotShown(stream.badLines() - shown));
    return std::nullopt;
}

// Writes the map of the set, with the positions of the points file when there is one;
// the failure to read that file, if any. Throws what writing the map throws.
std::optional<CommandFailure> writeMap(const GridsOptions& options, const std::optional<GridSet>& set,
                                       const Inspection& inspection, const std::string& source) {
    GridMap map(inspection, source, options.mapOptions);
    // A missing or damaged land file costs only the coastlines: the problem is reported, and the
    // map is still written.
    if (!map.landProblem().empty()) reportError("the map has no coastlines: " + map.landProblem());
    // Positions are placed only when a set loaded, because showPoints takes the set to find the
    // grid that serves each one. Without a set, the points file is not read at all.
    if (!options.points.empty() && set) {
        map.showPoints(*set, options.fallThrough);
        if (std::optional<CommandFailure> failure = feedPoints(map, options)) return failure;
        // --labels without a name column is reported but does not stop the map.
        if (options.mapOptions.labels && !map.pointsNamed()) {
            reportError("--labels: " + options.points +
                        " has no name column (name, id, station, label, site or point in its header)");
        }
    }
    const std::filesystem::path path = pathFromArgument(options.map);
    // mapFormatFor cannot be empty here, because checkMapFile refused every other extension during
    // parsing.
    switch (*mapFormatFor(path)) {
    case MapFormat::svg: writeWholeFile(path, map.svg(), true); break;
    case MapFormat::html:
        // A map is drawn only of a set in which a grid loaded.
        if (!set) throw std::runtime_error("no loaded grid to map");
        writeWholeFile(path, map.page(*set, options.fallThrough), true);
        break;
    case MapFormat::png: writeWholeFile(path, map.png(), true); break;
    }
    return std::nullopt;
}

int runGrids(GridsOptions options) {
    // A DIR argument replaces any other sources with that one directory; the parser already
    // refuses DIR alongside --grids, --grid or --model.
    if (!options.directory.empty())
        options.source.sources = {GridSource::directory(pathFromArgument(options.directory))};
    const std::string source = describeGridSource(options.source);
    GridSourceOpening opening = tryGridSource(options.source);
    std::optional<GridSet>& set = opening.set;
    std::vector<GridReport> report = std::move(opening.report);
    // Grids are still inspected when no set opened but opening reported files, for example all of
    // them skipped. Only when both are missing does the opening's failure become the whole output.
    if (!set && report.empty()) {
        reportError(opening.failure);
        return NOTHING_INSPECTED;
    }
    try {
        // A declared vertical CRS is applied to the reports. A CommandError from that step ends
        // the command the same way a failed opening does.
        report = withDeclaredVerticalCrs(std::move(report), options.source.verticalCrs);
    } catch (const CommandError& error) {
        reportError(error.what());
        return NOTHING_INSPECTED;
    }

    const Inspection inspection = inspectGrids(report, set ? &*set : nullptr);
    // --json takes precedence over --check. --check alone writes only the problem lines, which are
    // empty when there are none.
    const std::string text = options.json    ? inspectionJson(inspection, source)
                             : options.check ? problemLines(inspection)
                                             : inspectionText(inspection, source);
    // The report is written before the no-file test, so a set of absent names is still listed
    // before exiting with 2. An output that cannot be written also ends with 2.
    if (!writeStandardOutput(text)) return NOTHING_INSPECTED;
    if (!inspection.anyPresent()) {
        reportError("no grid file in " + source);
        return NOTHING_INSPECTED;
    }

    // A map failure ends with 2 even when --check would have failed with 1, because the check's
    // status is only decided after the map is written.
    if (!options.map.empty()) {
        try {
            if (const std::optional<CommandFailure> failure = writeMap(options, set, inspection, source)) {
                reportError(failure->message());
                return NOTHING_INSPECTED;
            }
        } catch (const std::runtime_error& error) {
            reportError(error.what());
            return NOTHING_INSPECTED;
        }
    }
    // Without --check, problems do not change the exit status; with it, any listed problem gives
    // 1.
    if (options.check && inspection.failsCheck()) return CHECK_FAILED;
    return 0;
}

}  // namespace

Command addGridsCommand(CLI::App& app) {
    // The options live in a shared pointer because both the validation callback and the run
    // function capture them, and both outlive this call.
    auto options = std::make_shared<GridsOptions>();
    CLI::App* command = app.add_subcommand("grids", "Inspect, check and picture a set of grid files");
    command->footer(
        "For each grid, in priority order: whether it loads or why it is skipped, rows and columns, spacing,\n"
        "extent and covered area (on both longitude conventions), the file's length against what the header\n"
        "needs, node statistics and the header's kind; then where covered areas overlap and which grid wins.\n"
        "Grids: DIR, or --grids, --grid and --model, as often as wanted, in priority order as given; else those\n"
        "listed in GEOIDBATCH_GRIDS, else the working directory.");
    CLI::Option* directory =
        command->add_option("DIR", options->directory, "Directory holding grid files under the eighteen fixed names");
    addGridSourceOptions(*command, options->source);
    // DIR is one way of naming grids, so CLI11 refuses it together with any of the other source
    // options.
    directory->excludes(command->get_option("--grids"))
        ->excludes(command->get_option("--grid"))
        ->excludes(command->get_option("--model"));
    command->add_flag("--json", options->json, "Write the report as one JSON document");
    command->add_flag("--check", options->check,
                      "Write one line per problem; exit 1 when it writes any (a grid skipped or short, or one "
                      "that gives other values than it could), 0 when every present grid is sound, 2 when "
                      "nothing could be inspected");
    CLI::Option* map =
        command
            ->add_option("--map", options->map,
                         "Write a map of the set: shaded nodes, coastlines, covered areas, a graticule. The extension "
                         "gives the format: .svg, .html (one page with pan, zoom and hover) or .png")
            ->option_text("FILE.svg|FILE.html|FILE.png");
    // --center and --points need --map, while --labels, the fall-through option and the
    // point-reading options need --points. None of them is accepted where it would be ignored.
    command->add_option("--center", options->mapOptions.center, "With --map: the central meridian of a world map")
        ->option_text("LON")
        ->needs(map);
    command->add_flag("--labels", options->mapOptions.labels, "With --map and --points: names beside the positions");
    CLI::Option* points = command
                              ->add_option("--points", options->points,
                                           "With --map: positions to show, read as geoidbatch heights reads "
                                           "its input, each coloured by the grid that serves it")
                              ->option_text("FILE")
                              ->needs(map);
    addFallThroughOption(*command, options->fallThrough)->needs(points);
    addPositionOptions(*command, options->pointLines, " (with --points)");
    for (const char* name : {"--columns", "--delimiter", "--header", "--no-header", "--radians", "--west-positive"}) {
        command->get_option(name)->needs(points);
    }
    command->get_option("--labels")->needs(points);
    // Runs once parsing succeeds and before the run function. Bad position options, or a map
    // extension that cannot be written, stop the command before any grid is read.
    command->callback([options] {
        checkPositionOptions(options->pointLines, HeightColumn::none);
        checkMapFile(options->map);
    });
    return Command{command, [options] { return runGrids(*options); }};
}

}  // namespace geoidbatch
