// Models by name: where they are looked for, which names they have, the file a name
// stands for, and what its registration says it is.

#include "engine/models.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "geoidbatch/grid_set.h"

#include "io/install_layout.h"
#include "io/path_list.h"
#include "io/platform.h"

namespace geoidbatch {

namespace {

std::string modelsThere() {
    const std::vector<std::string> names = GridSet::modelNames();
    if (names.empty()) return "none is installed there";
    std::string text = "the models there: ";
    for (std::size_t k = 0; k < names.size(); ++k) text += (k == 0 ? "" : ", ") + names[k];
    return text;
}

// Where PROJ is installed by the system's packages (Debian's proj-data) or by hand.
constexpr const char* PROJ_SYSTEM_DIRECTORIES[] = {"/usr/local/share/proj", "/usr/share/proj"};

bool isModelExtension(const std::filesystem::path& extension) {
    return std::any_of(std::begin(MODEL_EXTENSIONS), std::end(MODEL_EXTENSIONS),
                       [&extension](const char* known) { return extension == known; });
}

// $XDG_DATA_HOME, else ~/.local/share (on Windows %LOCALAPPDATA%); empty where none is set.
std::filesystem::path userDataDirectory() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && *data != '\0') return data;
#ifdef _WIN32
    if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr && *local != '\0') return local;
#endif
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".local" / "share";
    return {};
}

// The vertical CRS that the registration of `name` in `directory` states; where it has
// none, the one the table of known models gives. A registration is the user's word on the
// file: one that states no vertical CRS is not given the table's.
std::string identityOf(const std::filesystem::path& directory, const std::string& name) {
    std::ifstream registration(directory / (name + REGISTRATION_EXTENSION));
    if (!registration) return knownVerticalCrs(name);
    std::string line;
    while (std::getline(registration, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        constexpr std::string_view KEY = "vertical crs:";
        if (line.rfind(KEY, 0) != 0) continue;
        std::string value = line.substr(KEY.size());
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t") + 1);
        return value;
    }
    return {};
}

// The model `name` in `directory`: its file of the first extension there.
std::optional<ModelFile> modelIn(const std::filesystem::path& directory, const std::string& name) {
    for (const char* extension : MODEL_EXTENSIONS) {
        const std::filesystem::path path = directory / (name + extension);
        std::error_code ignored;
        if (std::filesystem::exists(path, ignored)) return ModelFile{name, path, identityOf(directory, name)};
    }
    return std::nullopt;
}

}  // namespace

ModelFile findModel(std::string_view name) {
    if (!GridSet::isModelName(name)) {
        throw GridSetError(GridSetErrorKind::notModelName,
                           "\"" + std::string(name) +
                               "\" is not a model name (letters, digits, '.', '_' and '-', not starting with '.')");
    }
    const std::vector<std::filesystem::path> directories = GridSet::modelDirectories();
    for (const std::filesystem::path& directory : directories) {
        if (std::optional<ModelFile> model = modelIn(directory, std::string(name))) return *model;
    }
    std::string looked;
    for (const std::filesystem::path& directory : directories)
        looked += (looked.empty() ? "" : ", ") + directory.string();
    throw GridSetError(GridSetErrorKind::modelNotFound,
                       "no model named " + std::string(name) + " in " + (looked.empty() ? "no directory" : looked) +
                           " (GEOIDBATCH_MODEL_PATH names more directories); " + modelsThere());
}

std::vector<ModelFile> modelFiles() {
    std::vector<ModelFile> files;
    for (const std::filesystem::path& directory : GridSet::modelDirectories()) {
        std::vector<std::string> names;
        std::error_code error;
        for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
             entry.increment(error)) {
            const std::filesystem::path& path = entry->path();
            if (!isModelExtension(path.extension())) continue;
            const std::u8string stem = path.stem().u8string();
            std::string model(stem.begin(), stem.end());
            if (GridSet::isModelName(model)) names.push_back(std::move(model));
        }
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        for (const std::string& name : names) {
            // Each file of the name, though only the first extension's serves from here.
            for (const char* extension : MODEL_EXTENSIONS) {
                const std::filesystem::path path = directory / (name + extension);
                std::error_code ignored;
                if (!std::filesystem::is_regular_file(path, ignored)) continue;
                files.push_back({name, path, identityOf(directory, name)});
            }
        }
    }
    return files;
}

std::string knownVerticalCrs(std::string_view name) {
    // The models whose vertical CRS is known from their name alone: the installed EGM96
    // model, and the grid PROJ's database names for the same geoid.
    struct Known {
        std::string_view name;
        std::string_view crs;
    };
    static constexpr Known KNOWN[] = {{"egm96-15", "EPSG:5773"}, {"egm96_15", "EPSG:5773"}};
    for (const Known& known : KNOWN) {
        if (known.name == name) return std::string(known.crs);
    }
    return {};
}

std::filesystem::path userModelDirectory() {
    const std::filesystem::path data = userDataDirectory();
    return data.empty() ? data : data / "geoidbatch" / "models";
}

std::vector<std::filesystem::path> GridSet::modelDirectories() {
    std::vector<std::filesystem::path> directories;
    if (const char* variable = std::getenv("GEOIDBATCH_MODEL_PATH")) {
        for (const std::string& entry : pathListEntries(variable)) directories.emplace_back(entry);
    }
    const auto addOnce = [&directories](const std::filesystem::path& directory) {
        const std::filesystem::path normal = directory.lexically_normal();
        if (std::find(directories.begin(), directories.end(), normal) == directories.end()) {
            directories.push_back(normal);
        }
    };
    // The user's own, registered by `geoidbatch models add`, before the installed models:
    // a name the user chose on purpose serves, and `geoidbatch models` reports the other.
    if (const std::filesystem::path user = userModelDirectory(); !user.empty()) addOnce(user);
    // The models installed with the code that runs, found from its own files' places, so
    // that an install moved elsewhere, or made with `cmake --install --prefix`, finds them.
    const std::filesystem::path program = executablePath();
    const std::filesystem::path holder = codeFilePath();
    if (!holder.empty() && holder != program) {
        // libgeoidbatch.so, or a Python extension, whose package keeps its models beside it.
        const bool sharedLibrary = holder.filename().string().starts_with("libgeoidbatch");
        addOnce(holder.parent_path() / (sharedLibrary ? MODELS_FROM_LIBDIR : "models"));
    }
    if (!program.empty()) addOnce(program.parent_path() / MODELS_FROM_BINDIR);
    addOnce(INSTALLED_MODEL_DIR);
    // PROJ's grids, last, so that a grid people already have for PROJ serves by its PROJ
    // name without hiding a model of ours: PROJ_DATA (PROJ_LIB where it is unset, as PROJ
    // before 9.1 named it), the user's PROJ directory, the system's.
    const char* projData = std::getenv("PROJ_DATA");
    if (projData == nullptr) projData = std::getenv("PROJ_LIB");
    if (projData != nullptr) {
        for (const std::string& entry : pathListEntries(projData)) addOnce(entry);
    }
    if (const std::filesystem::path data = userDataDirectory(); !data.empty()) addOnce(data / "proj");
    for (const char* system : PROJ_SYSTEM_DIRECTORIES) addOnce(system);
    return directories;
}

std::vector<std::string> GridSet::modelNames() {
    std::vector<std::string> names;
    for (const ModelFile& model : modelFiles()) names.push_back(model.name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

bool GridSet::isModelName(std::string_view name) {
    if (name.empty() || name.size() > 100 || name.front() == '.') return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace geoidbatch
