// The grid set: opening in priority order, the coverage test and priority search, and
// the per-point and bulk queries.

#include "geoidbatch/grid_set.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/grid.h"
#include "engine/grid_geometry.h"
#include "engine/grid_interpolation.h"
#include "engine/grid_set_internal.h"
#include "engine/longitudes.h"
#include "io/install_layout.h"
#include "io/path_list.h"
#include "io/platform.h"

namespace geoidbatch {

namespace {

// Positions go through a bulk query a block at a time: while one block is interpolated,
// the next has been located and the nodes of its windows are on their way into the
// cache. Each block is interpolated stage by stage (see interpolateCells).
constexpr int BLOCK_SIZE = 16;
static_assert(BLOCK_SIZE <= MAX_CELL_BATCH);

// Below this many positions a part is not worth a thread of its own.
constexpr std::size_t POSITIONS_PER_THREAD = 16384;

}  // namespace

bool fitFailed(const Height& height) { return height.grid >= 0 && !hasValue(height.status); }

Height fallThrough(const Loaded& set, const LatLon& position, Longitudes rule, const Height& first) {
    std::size_t next = 0;
    locatePosition(set, position, rule, 0, &next);
    for (;;) {
        const ServingCell located = locatePosition(set, position, rule, next, &next);
        if (located.gridIndex < 0) return first;
        const Height height =
            heightOf(located, interpolateCell(set.grids[static_cast<std::size_t>(located.gridIndex)], located.cell));
        if (hasValue(height.status)) return Height{height.value, height.status, height.grid, true};
    }
}

namespace {

// Where the results of a bulk query go: into `heights`, or else into `values`, and
// `statuses` and `grids` unless they are null.
struct BulkOutput {
    double* values;
    Status* statuses;
    std::int32_t* grids;
    Height* heights;
};

struct LocatedBlock {
    ServingCell cells[BLOCK_SIZE];
    bool beyondPole[BLOCK_SIZE];  // refused before any search; its cell serves nothing
    int count = 0;
};

void locateBlock(const Loaded& set, const double* lat, const double* lon, std::size_t count,
                 const QueryOptions& options, LocatedBlock& block) {
    block.count = static_cast<int>(count);
    for (std::size_t k = 0; k < count; ++k) {
        const LatLon position = inDegrees(lat[k], lon[k], options.unit);
        block.beyondPole[k] = refusedBeyondPole(position.lat, options.latitudes);
        const ServingCell located =
            block.beyondPole[k] ? ServingCell{} : locatePosition(set, position, options.longitudes);
        // A window asked for by the position before is in the cache already.
        const bool asBefore = k > 0 && sameAnchor(located, block.cells[k - 1]);
        if (located.gridIndex >= 0 && !asBefore) {
            prefetchWindow(set.grids[static_cast<std::size_t>(located.gridIndex)], located.cell);
        }
        block.cells[k] = located;
    }
}

void put(const BulkOutput& out, std::size_t at, const Height& height) {
    if (out.heights != nullptr) {
        out.heights[at] = height;
        return;
    }
    out.values[at] = height.value;
    if (out.statuses != nullptr) out.statuses[at] = height.status;
    if (out.grids != nullptr) out.grids[at] = height.grid;
}

// Interpolates the block of positions lat[first...], lon[first...]. Falling through is a
// parameter of the template so that the batch run's path does not even test for it.
template <bool FALL_THROUGH>
void interpolateBlock(const Loaded& set, const LocatedBlock& block, const double* lat, const double* lon,
                      const BulkOutput& out, std::size_t first, const QueryOptions& options, SixWindowRows& recent) {
    Fit fits[BLOCK_SIZE];
    interpolateCells(set.grids, block.cells, block.count, fits, recent);
    for (int k = 0; k < block.count; ++k) {
        Height height = block.beyondPole[k] ? beyondPoleHeight() : heightOf(block.cells[k], fits[k]);
        const std::size_t at = first + static_cast<std::size_t>(k);
        if constexpr (FALL_THROUGH) {
            if (fitFailed(height)) {
                height = fallThrough(set, inDegrees(lat[at], lon[at], options.unit), options.longitudes, height);
            }
        }
        put(out, at, height);
    }
}

template <bool FALL_THROUGH>
void heightsInOneThread(const Loaded& set, const double* lat, const double* lon, std::size_t count,
                        const BulkOutput& out, const QueryOptions& options) {
    LocatedBlock blocks[2];
    SixWindowRows recent;
    int current = 0;
    std::size_t first = 0;
    locateBlock(set, lat, lon, std::min<std::size_t>(count, BLOCK_SIZE), options, blocks[current]);
    while (first < count) {
        const std::size_t next = first + static_cast<std::size_t>(blocks[current].count);
        LocatedBlock& following = blocks[1 - current];
        following.count = 0;
        if (next < count) {
            locateBlock(set, lat + next, lon + next, std::min<std::size_t>(count - next, BLOCK_SIZE), options,
                        following);
        }
        interpolateBlock<FALL_THROUGH>(set, blocks[current], lat, lon, out, first, options, recent);
        first = next;
        current = 1 - current;
    }
}

}  // namespace

unsigned threadsFor(std::size_t count, const QueryOptions& options) {
    unsigned threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    const std::size_t useful = std::max<std::size_t>(1, count / POSITIONS_PER_THREAD);
    if (useful < threads) threads = static_cast<unsigned>(useful);
    return threads;
}

void inParts(std::size_t count, unsigned threads, const std::function<void(std::size_t, std::size_t)>& part) {
    if (threads <= 1) {
        part(0, count);
        return;
    }
    // Contiguous parts, one per thread; the caller's thread takes the first.
    std::vector<std::thread> workers;
    std::vector<std::pair<std::size_t, std::size_t>> leftOver;
    for (unsigned t = 1; t < threads; ++t) {
        const std::size_t first = count * t / threads;
        const std::size_t last = count * (t + 1) / threads;
        try {
            workers.emplace_back(part, first, last);
        } catch (const std::system_error&) {
            leftOver.emplace_back(first, last);  // no thread to spare: done here instead
        }
    }
    part(0, count / threads);
    for (const auto& [first, last] : leftOver) part(first, last);
    for (std::thread& worker : workers) worker.join();
}

namespace {

void checkLength(std::size_t wanted, std::size_t length, const char* what) {
    if (length != wanted) {
        throw std::invalid_argument(std::string("heights: ") + what + " holds " + std::to_string(length) +
                                    " elements, the latitudes " + std::to_string(wanted));
    }
}

std::string shownPath(const std::filesystem::path& path) {
    return path.empty() || path == "." ? std::string("the working directory") : path.string();
}

std::string describeSkipped(const std::vector<GridReport>& report) {
    std::string text;
    for (const GridReport& grid : report) {
        if (grid.state == GridState::absent) continue;
        if (!text.empty()) text += "; ";
        text += grid.path.filename().string() + ": " + gridStateName(grid.state);
        if (!grid.reason.empty()) text += " (" + grid.reason + ")";
    }
    return text;
}

}  // namespace

const char* statusName(Status status) {
    switch (status) {
    case Status::spline6: return "spline6";
    case Status::spline4: return "spline4";
    case Status::quadratic3: return "quadratic3";
    case Status::outside: return "outside";
    case Status::dataLimit: return "data-limit";
    case Status::nanNode: return "nan-node";
    case Status::beyondPole: return "beyond-pole";
    }
    return "unknown";
}

const char* gridStateName(GridState state) {
    switch (state) {
    case GridState::loaded: return "loaded";
    case GridState::absent: return "absent";
    case GridState::cannotOpen: return "cannot open";
    case GridState::shortFile: return "short file";
    case GridState::unsoundHeader: return "unsound header";
    case GridState::notGridFile: return "not a grid file";
    case GridState::wrongLength: return "wrong length";
    }
    return "unknown";
}

GridSetError::GridSetError(const std::string& message, std::vector<GridReport> report) :
    std::runtime_error(message), report_(std::make_shared<const std::vector<GridReport>>(std::move(report))) {}

const std::vector<GridReport>& GridSetError::report() const noexcept { return *report_; }

GridSet::GridSet(std::shared_ptr<const detail::LoadedGrids> loaded) : loaded_(std::move(loaded)) {}

std::string gridSourceName(const GridSource& source) {
    switch (source.kind) {
    case GridSource::Kind::directory: return shownPath(source.path);
    case GridSource::Kind::file: return source.path.string();
    case GridSource::Kind::model: return "model " + source.name;
    }
    return {};
}

namespace {

// One file that a source names, in priority order.
struct NamedFile {
    std::filesystem::path path;
    bool fixedName;      // one of a directory's names, whose absence is expected
    std::size_t source;  // into the sources
};

void checkDirectory(const std::filesystem::path& directory) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(directory, error);
    if (std::filesystem::is_directory(status)) return;
    if (status.type() == std::filesystem::file_type::not_found) {
        throw GridSetError("no such directory: " + directory.string(), {});
    }
    if (std::filesystem::exists(status)) throw GridSetError(directory.string() + " is not a directory", {});
    throw GridSetError("cannot open directory " + directory.string() + ": " + error.message(), {});
}

std::string modelsThere() {
    const std::vector<std::string> names = GridSet::modelNames();
    if (names.empty()) return "none is installed there";
    std::string text = "the models there: ";
    for (std::size_t k = 0; k < names.size(); ++k) text += (k == 0 ? "" : ", ") + names[k];
    return text;
}

std::filesystem::path modelFile(std::string_view name) {
    if (!GridSet::isModelName(name)) {
        throw GridSetError("\"" + std::string(name) +
                               "\" is not a model name (letters, digits, '.', '_' and '-', not starting with '.')",
                           {});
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
    throw GridSetError("no model named " + std::string(name) + " in " + (looked.empty() ? "no directory" : looked) +
                           " (GEOIDBATCH_MODEL_PATH names more directories); " + modelsThere(),
                       {});
}

// The files the sources name, in priority. Throws GridSetError for a source that names
// nothing at all.
std::vector<NamedFile> namedFiles(const std::vector<GridSource>& sources) {
    std::vector<NamedFile> files;
    for (std::size_t k = 0; k < sources.size(); ++k) {
        const GridSource& source = sources[k];
        if (source.kind == GridSource::Kind::file) {
            files.push_back({source.path, false, k});
        } else if (source.kind == GridSource::Kind::model) {
            files.push_back({modelFile(source.name), false, k});
        } else {
            // In the working directory the names stay bare, as the batch run has always opened them.
            const bool here = source.path.empty() || source.path == ".";
            if (!here) checkDirectory(source.path);
            for (const char* name : GRID_FILE_NAMES) {
                files.push_back({here ? std::filesystem::path(name) : source.path / name, true, k});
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

std::string nothingLoaded(const std::vector<GridSource>& sources, const std::vector<GridReport>& report) {
    const std::string skipped = describeSkipped(report);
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

}  // namespace

GridSet GridSet::open(const std::vector<GridSource>& sources, const OpenOptions& options) {
    if (sources.empty()) throw GridSetError("no grid source given", {});
    auto set = std::make_shared<Loaded>();
    FilesMet met;
    for (const NamedFile& file : namedFiles(sources)) {
        GridOpening opening =
            openGrid(file.path, file.fixedName ? MissingFile::absent : MissingFile::cannotOpen, options.fileCheck);
        // A file reached again is dropped here, at its later place, where it could never serve.
        if (met.metBefore(opening)) continue;
        opening.report.source = sources[file.source];
        if (opening.grid) {
            set->grids.push_back(std::move(*opening.grid));
            set->loaded.push_back(opening.report);
        }
        set->report.push_back(std::move(opening.report));
    }
    if (set->grids.empty()) {
        const std::string message = nothingLoaded(sources, set->report);
        throw GridSetError(message, std::move(set->report));
    }
    return GridSet(std::move(set));
}

GridSet GridSet::openDirectory(const std::filesystem::path& directory, const OpenOptions& options) {
    return open({GridSource::directory(directory)}, options);
}

GridSet GridSet::openFiles(const std::vector<std::filesystem::path>& files, const OpenOptions& options) {
    if (files.empty()) throw GridSetError("no grid files given", {});
    std::vector<GridSource> sources;
    sources.reserve(files.size());
    for (const std::filesystem::path& file : files) sources.push_back(GridSource::file(file));
    return open(sources, options);
}

GridSet GridSet::openModel(std::string_view name) { return open({GridSource::model(std::string(name))}); }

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

const std::vector<GridReport>& GridSet::report() const { return loaded_->report; }

const std::vector<GridReport>& GridSet::grids() const { return loaded_->loaded; }

Height GridSet::height(double lat, double lon, const QueryOptions& options) const {
    const LatLon position = inDegrees(lat, lon, options.unit);
    if (refusedBeyondPole(position.lat, options.latitudes)) return beyondPoleHeight();
    const ServingCell located = locatePosition(*loaded_, position, options.longitudes);
    if (located.gridIndex < 0) return heightOf(located, Fit{});
    const Height height =
        heightOf(located, interpolateCell(loaded_->grids[static_cast<std::size_t>(located.gridIndex)], located.cell));
    if (options.fallThrough && fitFailed(height)) return fallThrough(*loaded_, position, options.longitudes, height);
    return height;
}

void GridSet::heights(std::span<const double> lat, std::span<const double> lon, std::span<double> values,
                      const QueryOptions& options) const {
    heights(lat, lon, values, {}, {}, options);
}

namespace {

// The bulk query into `out` (offsets from the first position), on up to the threads asked.
void heightsInThreads(const Loaded& set, std::span<const double> lat, std::span<const double> lon,
                      const BulkOutput& out, const QueryOptions& options) {
    const std::size_t count = lat.size();
    inParts(count, threadsFor(count, options), [&](std::size_t first, std::size_t last) {
        const BulkOutput partOut{out.values == nullptr ? nullptr : out.values + first,
                                 out.statuses == nullptr ? nullptr : out.statuses + first,
                                 out.grids == nullptr ? nullptr : out.grids + first,
                                 out.heights == nullptr ? nullptr : out.heights + first};
        const auto one = options.fallThrough ? heightsInOneThread<true> : heightsInOneThread<false>;
        one(set, lat.data() + first, lon.data() + first, last - first, partOut, options);
    });
}

}  // namespace

void GridSet::heights(std::span<const double> lat, std::span<const double> lon, std::span<double> values,
                      std::span<Status> statuses, std::span<std::int32_t> grids, const QueryOptions& options) const {
    const std::size_t count = lat.size();
    checkLength(count, lon.size(), "the longitudes");
    checkLength(count, values.size(), "the values");
    if (!statuses.empty()) checkLength(count, statuses.size(), "the statuses");
    if (!grids.empty()) checkLength(count, grids.size(), "the grid indices");
    const BulkOutput out{values.data(), statuses.empty() ? nullptr : statuses.data(),
                         grids.empty() ? nullptr : grids.data(), nullptr};
    heightsInThreads(*loaded_, lat, lon, out, options);
}

void GridSet::heights(std::span<const double> lat, std::span<const double> lon, std::span<Height> heights,
                      const QueryOptions& options) const {
    checkLength(lat.size(), lon.size(), "the longitudes");
    checkLength(lat.size(), heights.size(), "the heights");
    heightsInThreads(*loaded_, lat, lon, BulkOutput{nullptr, nullptr, nullptr, heights.data()}, options);
}

}  // namespace geoidbatch
