/*
 * Turns a command's grid-source options, else the GEOIDBATCH_GRIDS variable, else the working
 * directory, into an opened GridSet, and words any failure with a hint. addGridSourceOptions
 * registers the options, and each source option's callback rebuilds the whole ordered list once
 * parsing ends. tryGridSource opens that list and turns a CommandError or GridSetError into a
 * message with one suggestion; openGridSource throws that message instead. reportSkippedGrids and
 * distinctGridNames describe the grids of a set already opened.
 */
#include "common/grid_choice.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>
#include <utility>

#include "CLI/CLI.hpp"

#include "common/failure.h"
#include "common/standard_streams.h"
#include "engine/opening_words.h"
#include "io/path_list.h"

namespace geoidbatch {

namespace {

const char* const GRIDS_VARIABLE = "GEOIDBATCH_GRIDS";

std::string gridsVariable() {
    // An unset variable reads as the empty string, so unset and empty are treated alike.
    const char* variable = std::getenv(GRIDS_VARIABLE);
    return variable != nullptr ? variable : "";
}

// The sources in the order the command line gave them. CLI11 keeps each option's values
// in order, and the order of every value parsed across options: the two together give
// the interleaving.
std::vector<GridSource> sourcesInOrder(const CLI::App& command) {
    std::vector<GridSource> sources;
    // Counts how many values of each option are used so far: parse_order names an option once per
    // value, so its nth appearance takes its nth result. With "--grid a --grids d --grid b" the
    // order is grid, grids, grid, giving file a, directory d, file b.
    std::map<const CLI::Option*, std::size_t> taken;
    for (const CLI::Option* option : command.parse_order()) {
        const std::string& name = option->get_name();
        if (name != "--grids" && name != "--grid" && name != "--model") continue;
        const std::string& value = option->results().at(taken[option]++);
        if (name == "--grids") sources.push_back(GridSource::directory(pathFromArgument(value)));
        if (name == "--grid") sources.push_back(GridSource::file(pathFromArgument(value)));
        if (name == "--model") sources.push_back(GridSource::model(value));
    }
    return sources;
}

// The sources GEOIDBATCH_GRIDS lists: each entry a directory or a grid file, by what it is.
std::vector<GridSource> sourcesFromEnvironment(const std::string& list) {
    std::vector<GridSource> sources;
    for (const std::string& entry : pathListEntries(list)) {
        const std::filesystem::path path = pathFromArgument(entry);
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(path, error);
        // status with an error_code does not throw; an entry whose status cannot be read counts as
        // missing too.
        if (!std::filesystem::exists(status)) {
            throw CommandError("no such directory or file: " + entry + " (in " + GRIDS_VARIABLE + ")");
        }
        // Anything that exists and is not a directory, a device included, is taken as a grid file.
        sources.push_back(std::filesystem::is_directory(status) ? GridSource::directory(path) : GridSource::file(path));
    }
    return sources;
}

std::vector<GridSource> sourcesToOpen(const GridSourceOptions& options) {
    // Sources from the command line replace the variable entirely; the working directory, the
    // empty path, is used only when neither names any.
    if (!options.sources.empty()) return options.sources;
    std::vector<GridSource> sources = sourcesFromEnvironment(gridsVariable());
    if (sources.empty()) sources.push_back(GridSource::directory({}));
    return sources;
}

// What a directory source that is not a directory was probably meant to be.
std::string optionMeant(const std::vector<GridSource>& sources) {
    for (const GridSource& source : sources) {
        // Only directory sources that were named are checked; the working-directory default is
        // skipped.
        if (source.kind != GridSource::Kind::directory || source.path.empty()) continue;
        std::error_code error;
        if (std::filesystem::is_directory(source.path, error)) continue;
        const std::u8string spelt = source.path.u8string();
        const std::string name(spelt.begin(), spelt.end());
        // The first source that fits decides: a regular file suggests --grid, a known model name
        // suggests --model.
        if (std::filesystem::is_regular_file(source.path, error)) return "did you mean --grid " + name;
        const std::vector<std::string> models = GridSet::modelNames();
        if (std::find(models.begin(), models.end(), name) != models.end()) return "did you mean --model " + name;
    }
    return {};
}

// The command that converts a file of another format into a grid named as the file is, in
// the working directory: the source's own directory (/usr/share/proj, say) is seldom one
// the user may write in.
std::string conversionOf(const std::filesystem::path& path) {
    std::filesystem::path output = path.filename();
    output.replace_extension(".bin");
    // "/usr/share/proj/egm96_15.gtx" gives "egm96_15.bin"; a source already named "x.bin" would
    // map onto itself, so it becomes "x-grid.bin".
    if (output == path.filename()) output = path.stem().string() + "-grid.bin";
    return "geoidbatch convert " + path.string() + " " + output.string();
}

}  // namespace

std::string reasonInWords(const GridReport& report) {
    // A GeoTIFF is not a grid file only where the build has no GDAL, which converting it
    // needs as much: its reason says so, and no command would help.
    if (report.state != GridState::notGridFile || report.format == "GeoTIFF") return report.reason;
    if (report.format == "text") {
        return report.reason + "; " + conversionOf(report.path) + " converts a grid in a text format GDAL reads";
    }
    return report.reason + "; " + conversionOf(report.path) + " converts it";
}

std::filesystem::path pathFromArgument(const std::string& argument) {
    // Takes the argument's bytes as UTF-8, so a non-ASCII path keeps its bytes whatever the
    // locale's narrow encoding.
    return std::filesystem::path(std::u8string(argument.begin(), argument.end()));
}

void addGridSourceOptions(CLI::App& command, GridSourceOptions& options) {
    // Each option's callback runs once parsing is over, when the whole order is known.
    const auto collect = [&command, &options](const std::vector<std::string>&) {
        // Every source option calls this, and each call rebuilds the full list from the parse
        // order, so the last callback leaves the complete interleaving. The lambda holds `command`
        // and `options` by reference, so both must outlive parsing.
        options.sources = sourcesInOrder(command);
    };
    const auto add = [&](const char* name, const char* help, const char* text) {
        // Without extra arguments each occurrence takes exactly one value; repeating the option is
        // how several are given.
        command.add_option_function<std::vector<std::string>>(name, collect, help)
            ->option_text(text)
            ->allow_extra_args(false);
    };
    add("--grids",
        "Directory holding grid files under the eighteen fixed names (k7306u00.bin ... k7306g00.bin), used in "
        "their priority",
        "DIR");
    add("--grid",
        "Grid file of any name, in the grid file format (either byte order), GTX, ISG, a PGM geoid file or "
        "(built with GDAL) a GeoTIFF, told by its content",
        "FILE");
    add("--model", "Model by name, such as egm96-15, or egm96_15 from PROJ's data (`geoidbatch models` lists them)",
        "NAME");
    command
        .add_option("--vertical-crs", options.verticalCrs,
                    "The vertical CRS whose heights the grids give, where they do not state it: an authority code "
                    "such as EPSG:5703, or WKT; refused where a grid states another")
        ->option_text("CRS");
}

CLI::Option* addFallThroughOption(CLI::App& command, bool& fallThrough) {
    return command.add_flag("--fall-through", fallThrough,
                            "Where the first grid that covers a position meets an unusable node (data-limit or "
                            "nan-node),\ntake the value of the next grid in priority that covers it and gives one");
}

std::string describeGridSource(const GridSourceOptions& options) {
    if (options.sources.empty()) {
        // With no option given, this describes the fallback that sourcesToOpen would use.
        const std::string variable = gridsVariable();
        if (!pathListEntries(variable).empty()) return variable + " (from " + GRIDS_VARIABLE + ")";
        return "the working directory";
    }
    std::string text;
    for (const GridSource& source : options.sources) text += (text.empty() ? "" : ", ") + gridSourceName(source);
    return text;
}

GridSourceOpening tryGridSource(const GridSourceOptions& options) {
    GridSourceOpening opening;
    std::vector<GridSource> sources;
    try {
        // `sources` is set before opening, so optionMeant can still inspect it when GridSet::open
        // throws; if sourcesToOpen itself throws, it stays empty and no option is suggested.
        sources = sourcesToOpen(options);
        opening.set.emplace(GridSet::open(sources));
        opening.report = opening.set->report();
    } catch (const CommandError& error) {
        opening.failure = error.what();
    } catch (const GridSetError& error) {
        opening.report = error.report();
        // When nothing loaded, each grid's own reason is spelt out; any other kind keeps the
        // error's words.
        opening.failure = error.kind() == GridSetErrorKind::nothingLoaded
                              ? nothingLoadedInWords(sources, opening.report, reasonInWords)
                              : std::string(error.what());
        if (error.kind() == GridSetErrorKind::modelNotFound) {
            opening.failure += "; geoidbatch models add FILE registers one";
        }
    }
    // Every failure ends with exactly one hint: the option probably meant, or the general ways to
    // point elsewhere.
    if (!opening.set) {
        const std::string meant = optionMeant(sources);
        opening.failure += "; " + (!meant.empty() ? meant
                                                  : std::string("point elsewhere with --grids DIR, --grid FILE or "
                                                                "--model NAME, or set ") +
                                                        GRIDS_VARIABLE);
    }
    return opening;
}

GridSet openGridSource(const GridSourceOptions& options) {
    GridSourceOpening opening = tryGridSource(options);
    // The message already holds any system reason, so it becomes a CommandError with no code of
    // its own.
    if (!opening.set) throw CommandError(opening.failure);
    return std::move(*opening.set);
}

void reportSkippedGrids(const GridSet& grids) {
    for (const GridReport& grid : grids.report()) {
        // Loaded and absent grids say nothing; only grids that are present but unusable are
        // reported, one line each.
        if (grid.state == GridState::loaded || grid.state == GridState::absent) continue;
        std::string message = "skipping grid " + shown(grid.path) + ": " + gridStateName(grid.state);
        const std::string reason = reasonInWords(grid);
        if (!reason.empty()) message += " (" + reason + ")";
        reportError(message);
    }
}

std::vector<std::filesystem::path> distinctGridNames(const GridSet& set) {
    const std::vector<GridReport>& grids = set.grids();
    std::vector<std::filesystem::path> names;
    for (const GridReport& grid : grids) {
        const std::filesystem::path name = grid.path.filename();
        const auto sameName = [&](const GridReport& other) { return other.path.filename() == name; };
        // A file name shared by two grids is shown as the full path, otherwise the bare name:
        // "a/k7306u00.bin" and "b/k7306u00.bin" both stay full, while a lone "c/k7306g00.bin"
        // becomes "k7306g00.bin". Every grid is compared against every other.
        names.push_back(std::count_if(grids.begin(), grids.end(), sameName) > 1 ? grid.path : name);
    }
    return names;
}

}  // namespace geoidbatch
