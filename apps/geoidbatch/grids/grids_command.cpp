// geoidbatch grids: what each grid file of a set holds and whether the batch run can use
// it, which grid wins where covered areas overlap, and a picture of the set.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "common/file_output.h"
#include "grids/grid_inspection.h"
#include "grids/grid_map.h"
#include "common/grid_source.h"
#include "grids/inspection_output.h"
#include "lines/position_lines.h"
#include "lines/position_options.h"

namespace geoidbatch {

namespace {

struct GridsOptions {
    std::string directory;
    GridSource source;
    bool json = false;
    bool check = false;
    std::string map;
    std::string points;
    PositionOptions pointLines;
};

constexpr int NOTHING_INSPECTED = 2;
constexpr int CHECK_FAILED = 1;

void writeOut(const std::string& text) { static_cast<void>(std::fwrite(text.data(), 1, text.size(), stdout)); }

// Which of the inspected grids served each position.
std::vector<MapPoint> servedPoints(const GridSet& set, const Inspection& inspection, const PositionList& positions) {
    const std::size_t count = positions.lat.size();
    std::vector<double> values(count);
    std::vector<Status> statuses(count);
    std::vector<std::int32_t> grids(count);
    set.heights(positions.lat, positions.lon, values, statuses, grids);
    std::vector<MapPoint> points;
    for (std::size_t k = 0; k < count; ++k) {
        MapPoint point{positions.lat[k], positions.lon[k], -1, false};
        if (grids[k] >= 0) {
            const std::filesystem::path& served = set.grids()[static_cast<std::size_t>(grids[k])].path;
            for (std::size_t g = 0; g < inspection.grids.size(); ++g) {
                if (inspection.grids[g].report.path == served) point.grid = static_cast<int>(g);
            }
            point.hasValue = hasValue(statuses[k]);
        }
        points.push_back(point);
    }
    return points;
}

// Lines of the points file that give no position, as `heights` names them: the first
// twenty, then their count.
void reportPointProblems(const std::vector<std::string>& problems) {
    for (std::size_t k = 0; k < problems.size() && k < LINE_MESSAGES_SHOWN; ++k) reportError(problems[k]);
    if (problems.size() > LINE_MESSAGES_SHOWN) reportError(faultsNotShown(problems.size() - LINE_MESSAGES_SHOWN));
}

int runGrids(GridsOptions options) {
    if (!options.directory.empty()) options.source.directory = options.directory;
    const std::string source = describeGridSource(options.source);
    std::optional<GridSet> set;
    std::vector<GridReport> report;
    try {
        set.emplace(openGridSource(options.source));
        report = set->report();
    } catch (const GridSetError& error) {
        report = error.report();
        if (report.empty()) {
            reportError(error.what());
            return NOTHING_INSPECTED;
        }
    }

    const Inspection inspection = inspectGrids(report, set ? &*set : nullptr);
    if (options.json) {
        writeOut(inspectionJson(inspection, source));
    } else if (options.check) {
        writeOut(problemLines(inspection));
    } else {
        writeOut(inspectionText(inspection, source));
    }
    if (!inspection.anyPresent()) {
        reportError("no grid file in " + source);
        return NOTHING_INSPECTED;
    }

    if (!options.map.empty()) {
        try {
            std::vector<MapPoint> points;
            if (!options.points.empty() && set) {
                const PositionList positions =
                    readPositions(pathFromArgument(options.points), lineOptionsFrom(options.pointLines, false));
                reportPointProblems(positions.problems);
                points = servedPoints(*set, inspection, positions);
            }
            writeWholeFile(pathFromArgument(options.map), gridMapSvg(inspection, source, points), true);
        } catch (const std::runtime_error& error) {
            reportError(error.what());
            return NOTHING_INSPECTED;
        }
    }
    if (options.check && inspection.failsCheck()) return CHECK_FAILED;
    return 0;
}

}  // namespace

Command addGridsCommand(CLI::App& app) {
    auto options = std::make_shared<GridsOptions>();
    CLI::App* command = app.add_subcommand("grids", "Inspect, check and picture a set of grid files");
    command->footer(
        "For each grid, in priority order: whether it loads or why it is skipped, rows and columns, spacing,\n"
        "extent and covered area (on both longitude conventions), the file's length against what the header\n"
        "needs, node statistics and the header's kind; then where covered areas overlap and which grid wins.\n"
        "Without DIR, --grids, --grid or --model: the directory named by GEOIDBATCH_GRIDS, else the working\n"
        "directory.");
    CLI::Option* directory =
        command->add_option("DIR", options->directory, "Directory holding grid files under the eighteen fixed names");
    addGridSourceOptions(*command, options->source);
    directory->excludes(command->get_option("--grids"))
        ->excludes(command->get_option("--grid"))
        ->excludes(command->get_option("--model"));
    command->add_flag("--json", options->json, "Write the report as one JSON document");
    command->add_flag("--check", options->check,
                      "Write one line per problem; exit 1 when a present grid would be skipped or is short, "
                      "0 when every present grid is sound, 2 when nothing could be inspected");
    CLI::Option* map = command->add_option("--map", options->map,
                                           "Write a picture of the set as SVG: shaded nodes, covered areas, a graticule")
                           ->option_text("FILE.svg");
    CLI::Option* points = command->add_option("--points", options->points,
                                               "With --map: positions to show, read as geoidbatch heights reads "
                                               "its input, each coloured by the grid that serves it")
                              ->option_text("FILE")
                              ->needs(map);
    addPositionOptions(*command, options->pointLines, " (with --points)");
    for (const char* name : {"--columns", "--delimiter", "--header", "--no-header", "--radians", "--west-positive"}) {
        command->get_option(name)->needs(points);
    }
    command->callback([options] { checkPositionOptions(options->pointLines, false); });
    return Command{command, [options] { return runGrids(*options); }};
}

}  // namespace geoidbatch
