// Installed models: where they are looked for, which names they have, and the file a
// name stands for.

#include "engine/models.h"

#include <algorithm>
#include <cstdlib>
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

}  // namespace

std::filesystem::path modelFile(std::string_view name) {
    if (!GridSet::isModelName(name)) {
        throw GridSetError(GridSetErrorKind::notModelName,
                           "\"" + std::string(name) +
                               "\" is not a model name (letters, digits, '.', '_' and '-', not starting with '.')");
    }
    const std::vector<std::filesystem::path> directories = GridSet::modelDirectories();
    const std::string fileName = std::string(name) + ".bin";
    for (const std::filesystem::path& directory : directories) {
        std::error_code ignored;
        std::filesystem::path path = directory / fileName;
        if (std::filesystem::exists(path, ignored)) return path;
    }
    std::string looked;
    for (const std::filesystem::path& directory : directories)
        looked += (looked.empty() ? "" : ", ") + directory.string();
    throw GridSetError(GridSetErrorKind::modelNotFound,
                       "no model named " + std::string(name) + " in " + (looked.empty() ? "no directory" : looked) +
                           " (GEOIDBATCH_MODEL_PATH names more directories); " + modelsThere());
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
    return directories;
}

std::vector<std::string> GridSet::modelNames() {
    std::vector<std::string> names;
    for (const std::filesystem::path& directory : modelDirectories()) {
        std::error_code error;
        for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
             entry.increment(error)) {
            const std::filesystem::path& path = entry->path();
            if (path.extension() != ".bin") continue;
            const std::u8string stem = path.stem().u8string();
            std::string model(stem.begin(), stem.end());
            if (isModelName(model)) names.push_back(std::move(model));
        }
    }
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
