// geoidbatch models: every model the program finds by name, and `models add`, which
// registers a grid file as a model in the user's model directory with its identity.

#include "models/models_command.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "geoidbatch/grid_set.h"

#include "common/failure.h"
#include "common/file_output.h"
#include "common/grid_choice.h"
#include "common/json_writer.h"
#include "common/printable_text.h"
#include "common/standard_streams.h"
#include "common/vertical_crs.h"
#include "engine/models.h"

namespace geoidbatch {

namespace {

// The options of both forms of the command; file, name, verticalCrs and force are bound to the
// options of `models add`.
struct ModelsOptions {
    bool add = false;
    std::string file;
    std::string name;
    std::string verticalCrs;
    bool force = false;
};

// Spells a path from its UTF-8 form, copied byte for byte from char8_t to char, then passed
// through printableText like every other name from outside.
std::string text(const std::filesystem::path& path) {
    const std::u8string spelt = path.u8string();
    return printableText(std::string(spelt.begin(), spelt.end()));
}

std::string extentText(const GridExtent& extent) {
    return "lat " + shortestText(extent.southLat) + ".." + shortestText(extent.northLat) + ", lon " +
           shortestText(extent.westLon) + ".." + shortestText(extent.eastLon);
}

// The grid of `path` as a set would open it; the report of the file either way.
GridReport openedReport(const std::filesystem::path& path, std::string& why) {
    // `why` is written only on failure; on success the report is that of the one grid in this
    // one-source set.
    try {
        const GridSet set = GridSet::open({GridSource::file(path)});
        return set.grids().front();
    } catch (const GridSetError& error) {
        why = error.what();
        // A failure may come with no per-file report; a default GridReport is then returned and
        // the caller judges it by its state.
        return error.report().empty() ? GridReport{} : error.report().front();
    }
}

int listModels() {
    const std::vector<ModelFile> models = modelFiles();
    std::string table;
    std::string shadowed;
    std::vector<std::string> seen;
    for (const ModelFile& model : models) {
        std::string why;
        const GridReport report = openedReport(model.path, why);
        // A name seen before is shadowed, since the file listed first for it is the one --model
        // opens. Both files keep their line in the table, and the later one is also noted below
        // it.
        const bool first = std::find(seen.begin(), seen.end(), model.name) == seen.end();
        if (!first) {
            shadowed += model.name + ": also " + text(model.path) + ", which --model " + model.name +
                        " does not reach (the first file listed serves)\n";
        }
        seen.push_back(model.name);
        table += printableText(model.name) + "\t";
        if (report.state == GridState::loaded) {
            table += report.format + "\t" + extentText(report.extent) + "\t";
        } else {
            // The reason fills the format column and leaves the extent column empty, so the
            // vertical CRS and the file stay in their own columns.
            table += std::string("not usable: ") + printableText(why) + "\t\t";
        }
        table += (model.verticalCrs.empty() ? std::string("-") : printableText(model.verticalCrs)) + "\t" +
                 text(model.path) + "\n";
    }
    // With no model, the searched directories are named on the error stream, yet the exit is 0:
    // finding none is not treated as a failure of the command.
    if (models.empty()) {
        std::string places;
        for (const std::filesystem::path& directory : GridSet::modelDirectories())
            places += (places.empty() ? "" : ", ") + text(directory);
        reportError("no model in " + places + "; geoidbatch models add FILE registers one");
        return 0;
    }
    const std::string heading = "name\tformat\textent\tvertical CRS\tfile\n";
    // Exit 2 only when standard output cannot be written.
    return writeStandardOutput(heading + table + shadowed) ? 0 : 2;
}

// The extension a model's file of `format` keeps, so that its name finds it again.
std::string extensionOf(const std::string& format) {
    // rfind(prefix, 0) == 0 tests whether format starts with prefix, so every "grid file…" or
    // "ISG…" format maps to one extension; an unlisted format returns empty, and addModel refuses
    // it.
    if (format.rfind("grid file", 0) == 0) return ".bin";
    if (format == "GTX") return ".gtx";
    if (format.rfind("ISG", 0) == 0) return ".isg";
    if (format == "PGM geoid") return ".pgm";
    if (format == "GeoTIFF") return ".tif";
    return {};
}

int addModel(const ModelsOptions& options) {
    const std::filesystem::path file = pathFromArgument(options.file);
    const std::u8string stem = file.stem().u8string();
    // Without --name the file's stem names the model: national.isg registers as national.
    const std::string name = options.name.empty() ? std::string(stem.begin(), stem.end()) : options.name;
    // The name is checked before the file is opened, so a bad name reads nothing.
    if (!GridSet::isModelName(name)) {
        reportError("\"" + printableText(name) +
                    "\" is not a model name (letters, digits, '.', '_' and '-', not starting with '.'); --name "
                    "NAME gives one");
        return 2;
    }
    std::string why;
    GridReport report = openedReport(file, why);
    if (report.state != GridState::loaded) {
        reportError("cannot register " + text(file) + ": " + why);
        return 2;
    }
    const std::string extension = extensionOf(report.format);
    if (extension.empty()) {
        reportError("cannot register " + text(file) + ": its format (" + report.format +
                    ") is not one a model is kept in; geoidbatch convert makes it a grid file");
        return 2;
    }
    const std::filesystem::path directory = userModelDirectory();
    // An empty path means there is nowhere to register the model.
    if (directory.empty()) {
        reportError("no user model directory: set XDG_DATA_HOME or HOME");
        return 2;
    }
    try {
        // Placed inside the try, so that a CommandError from here on is reported and exits 2 like
        // the steps below it.
        report = withDeclaredVerticalCrs({report}, options.verticalCrs).front();
        std::error_code error;
        // An existing file with any model extension blocks the name, not only one of the new
        // format: a national.gtx blocks adding national.isg unless --force is given.
        for (const char* other : MODEL_EXTENSIONS) {
            if (!options.force && std::filesystem::exists(directory / (name + other), error)) {
                reportError("a model named " + name + " is registered already (" + text(directory / (name + other)) +
                            "); --force replaces it, --name NAME registers this one under another name");
                return 2;
            }
        }
        // Creating a directory that already exists is no error; the error_code form reports
        // failure instead of throwing.
        std::filesystem::create_directories(directory, error);
        if (error) throw CommandError("cannot create " + text(directory) + ": " + error.message());
        // The whole file is read into memory before anything is written, so a file that cannot be
        // read leaves the directory untouched. A file that fails to open leaves the stream failed
        // rather than at its end, which throws below.
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) throw CommandError("cannot read " + text(file));
        // The registration first: a model's file is what makes its name found, so an
        // interrupt between the two leaves no model without its identity.
        std::string registration = "# geoidbatch model " + name + ", registered from " + text(file) + "\n";
        if (!report.verticalCrs.empty()) registration += "vertical crs: " + report.verticalCrs + "\n";
        writeWholeFile(directory / (name + REGISTRATION_EXTENSION), registration, true);
        writeWholeFile(directory / (name + extension), bytes, options.force);
        // A model replaced by one of another format leaves no file of the old one to serve first.
        for (const char* other : MODEL_EXTENSIONS) {
            // Compares a const char* with the std::string extension by text, so every model
            // extension but the new one is removed: for example, an old national.gtx when
            // national.isg replaces it. Removal errors go into `error` and do not stop the
            // command.
            if (other != extension) std::filesystem::remove(directory / (name + other), error);
        }
    } catch (const CommandError& error) {
        reportError(error.what());
        return 2;
    }
    std::string said =
        "registered " + name + ": " + report.format + ", " + extentText(report.extent) + ", " +
        (report.verticalCrs.empty() ? std::string("no vertical CRS stated (--vertical-crs CRS states one)")
                                    : "vertical CRS " + verticalCrsInWords(report.verticalCrs)) +
        ", in " + text(directory / (name + extension)) + "\n";
    // The name it is known by may still be another's, earlier in the search.
    try {
        const ModelFile serving = findModel(name);
        // findModel follows the full search order; if the file it serves is not in the user
        // directory, an earlier directory holds the same name. A GridSetError from it only drops
        // this note.
        if (serving.path.parent_path() != directory) {
            said += "note: --model " + name + " still finds " + text(serving.path) +
                    ", which comes first in the search (GEOIDBATCH_MODEL_PATH)\n";
        }
    } catch (const GridSetError&) {
    }
    return writeStandardOutput(said) ? 0 : 2;
}

}  // namespace

// `options` is shared with the callback, so the values CLI11 writes while parsing outlive this
// function and reach addModel.
Command addModelsCommand(CLI::App& app) {
    auto options = std::make_shared<ModelsOptions>();
    CLI::App* command = app.add_subcommand("models", "List the models found by name; register one with `models add`");
    command->footer(
        "One line per model file: name, format, extent, vertical CRS and file, tab-separated. Models are\n"
        "looked for, in this order, in the directories of GEOIDBATCH_MODEL_PATH; the user's directory\n"
        "($XDG_DATA_HOME/geoidbatch/models, by default ~/.local/share/geoidbatch/models); the installed models;\n"
        "PROJ's data directories (PROJ_DATA, else PROJ_LIB; $XDG_DATA_HOME/proj; /usr/local/share/proj;\n"
        "/usr/share/proj). A model is a file NAME.bin, NAME.gtx, NAME.isg, NAME.pgm or NAME.tif (GeoTIFF,\n"
        "where the build has GDAL); within a directory the first of these serves. --model NAME opens\n"
        "the first found; a name found again later is listed and reported below the table.\n\n"
        "Examples:\n"
        "  geoidbatch models\n"
        "  geoidbatch models add national.isg --vertical-crs EPSG:5703");
    CLI::App* add = command->add_subcommand(
        "add", "Check a grid file and register it in the user's model directory, with its vertical CRS");
    add->add_option("FILE", options->file, "Grid file in a format read by content (grid file, GTX, ISG, PGM geoid)")
        ->required();
    add->add_option("--name", options->name, "The model's name (default: the file's stem)")->option_text("NAME");
    add->add_option("--vertical-crs", options->verticalCrs,
                    "The vertical CRS whose heights the grid gives, where the file does not state it: an authority "
                    "code such as EPSG:5703, or WKT")
        ->option_text("CRS");
    add->add_flag("--force", options->force, "Replace a model of the same name in the user's directory");
    add->footer(
        "The file is copied into the user's model directory as NAME and its format's extension, beside\n"
        "NAME.model, which keeps its vertical CRS; both are written whole or not at all.");
    // Whether `add` was parsed decides the action; a bare `geoidbatch models` lists the models.
    return Command{command, [options, add]() { return add->parsed() ? addModel(*options) : listModels(); }};
}

}  // namespace geoidbatch
