// Opening a grid set: the files its sources name, in priority order, each opened once.

#include "geoidbatch/grid_set.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "engine/grid.h"
#include "engine/grid_set_internal.h"
#include "engine/models.h"
#include "engine/opening_words.h"

namespace geoidbatch {

namespace {

// One file that a source names, in priority order.
struct NamedFile {
    std::filesystem::path path;
    bool fixedName;      // one of a directory's names, whose absence is expected
    std::size_t source;  // into the sources
    // What a model's name and registration state it is; empty for other files.
    std::string modelName;
    std::string verticalCrs;
};

void checkDirectory(const std::filesystem::path& directory) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(directory, error);
    if (std::filesystem::is_directory(status)) return;
    if (status.type() == std::filesystem::file_type::not_found) {
        throw GridSetError(GridSetErrorKind::notDirectory, "no such directory: " + directory.string());
    }
    if (std::filesystem::exists(status))
        throw GridSetError(GridSetErrorKind::notDirectory, directory.string() + " is not a directory");
    throw GridSetError(GridSetErrorKind::notDirectory,
                       "cannot open directory " + directory.string() + ": " + error.message());
}

void checkFileExists(const std::filesystem::path& file) {
    std::error_code error;
    if (std::filesystem::status(file, error).type() == std::filesystem::file_type::not_found) {
        throw GridSetError(GridSetErrorKind::missingFile, "no such file: " + file.string());
    }
}

// The files the sources name, in priority. Throws GridSetError for a source that names
// nothing at all.
std::vector<NamedFile> namedFiles(const std::vector<GridSource>& sources, MissingFiles missing) {
    std::vector<NamedFile> files;
    for (std::size_t k = 0; k < sources.size(); ++k) {
        const GridSource& source = sources[k];
        if (source.kind == GridSource::Kind::file) {
            if (missing == MissingFiles::refuse) checkFileExists(source.path);
            files.push_back({source.path, false, k, {}, {}});
        } else if (source.kind == GridSource::Kind::model) {
            ModelFile model = findModel(source.name);
            files.push_back({std::move(model.path), false, k, std::move(model.name), std::move(model.verticalCrs)});
        } else {
            // In the working directory the names stay bare, as the batch run has always opened them.
            const bool here = source.path.empty() || source.path == ".";
            if (!here) checkDirectory(source.path);
            for (const char* name : GRID_FILE_NAMES) {
                files.push_back({here ? std::filesystem::path(name) : source.path / name, true, k, {}, {}});
            }
        }
    }
    return files;
}

// The files met so far: by identity where a file opened, else by its path made absolute.
class FilesMet {
public:
    // Whether the file was met before; it is remembered either way.
    bool metBefore(const GridOpening& opening) {
        if (opening.identity) return metBefore(identities_, *opening.identity);
        std::error_code ignored;
        return metBefore(paths_, std::filesystem::absolute(opening.report.path, ignored).lexically_normal());
    }

private:
    template <typename Key>
    static bool metBefore(std::vector<Key>& met, const Key& key) {
        if (std::find(met.begin(), met.end(), key) != met.end()) return true;
        met.push_back(key);
        return false;
    }

    std::vector<FileIdentity> identities_;
    std::vector<std::filesystem::path> paths_;
};

}  // namespace

struct GridSetError::Details {
    GridSetErrorKind kind;
    std::vector<GridReport> report;
};

GridSetError::GridSetError(GridSetErrorKind kind, const std::string& message, std::vector<GridReport> report) :
    std::runtime_error(message), details_(std::make_shared<const Details>(Details{kind, std::move(report)})) {}

GridSetError::GridSetError(const std::string& message, std::vector<GridReport> report) :
    GridSetError(GridSetErrorKind::nothingLoaded, message, std::move(report)) {}

GridSetErrorKind GridSetError::kind() const noexcept { return details_->kind; }

const std::vector<GridReport>& GridSetError::report() const noexcept { return details_->report; }

GridSet::GridSet(std::shared_ptr<const detail::LoadedGrids> loaded) : loaded_(std::move(loaded)) {}

GridSet GridSet::open(const std::vector<GridSource>& sources, const OpenOptions& options) {
    if (sources.empty()) throw GridSetError(GridSetErrorKind::noSource, "no grid source given");
    auto set = std::make_shared<Loaded>();
    FilesMet met;
    for (const NamedFile& file : namedFiles(sources, options.missingFiles)) {
        GridOpening opening =
            openGrid(file.path, file.fixedName ? MissingFile::absent : MissingFile::cannotOpen, options.fileCheck);
        // A file reached again is dropped here, at its later place, where it could never serve.
        if (met.metBefore(opening)) continue;
        opening.report.source = sources[file.source];
        // A model's name and registration say what it is before the file's own words do.
        if (!file.modelName.empty()) opening.report.modelName = file.modelName;
        if (!file.verticalCrs.empty()) opening.report.verticalCrs = file.verticalCrs;
        if (opening.grid) {
            set->grids.push_back(std::move(*opening.grid));
            set->loaded.push_back(opening.report);
        }
        set->report.push_back(std::move(opening.report));
    }
    if (set->grids.empty()) {
        const std::string message =
            nothingLoadedInWords(sources, set->report, [](const GridReport& grid) { return grid.reason; });
        throw GridSetError(GridSetErrorKind::nothingLoaded, message, std::move(set->report));
    }
    return GridSet(std::move(set));
}

GridSet GridSet::openDirectory(const std::filesystem::path& directory, const OpenOptions& options) {
    return open({GridSource::directory(directory)}, options);
}

GridSet GridSet::openFiles(const std::vector<std::filesystem::path>& files, const OpenOptions& options) {
    if (files.empty()) throw GridSetError(GridSetErrorKind::noSource, "no grid files given");
    std::vector<GridSource> sources;
    sources.reserve(files.size());
    for (const std::filesystem::path& file : files) sources.push_back(GridSource::file(file));
    return open(sources, options);
}

GridSet GridSet::openModel(std::string_view name) { return open({GridSource::model(std::string(name))}); }

const std::vector<GridReport>& GridSet::report() const { return loaded_->report; }

const std::vector<GridReport>& GridSet::grids() const { return loaded_->loaded; }

}  // namespace geoidbatch
