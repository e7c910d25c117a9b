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
#include "io/platform.h"

namespace geoidbatch {

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// Positions go through a bulk query a block at a time: while one block is interpolated,
// the next has been located and the nodes of its windows are on their way into the
// cache. Each block is interpolated stage by stage (see interpolateCells).
constexpr int BLOCK_SIZE = 8;
static_assert(BLOCK_SIZE <= MAX_CELL_BATCH);

// Below this many positions a part is not worth a thread of its own.
constexpr std::size_t POSITIONS_PER_THREAD = 16384;

}  // namespace

ServingCell locatePosition(const Loaded& set, const LatLon& position, Longitudes rule) {
    ServingCell located;
    const double lat = position.lat;
    const double given = position.lon;
    const double lon = rule == Longitudes::anyTurn ? movedUpOnce(given) : given;
    const std::size_t count = set.grids.size();
    for (std::size_t k = 0; k < count; ++k) {
        if (covers(set.loaded[k].covered, LatLon{lat, lon})) {
            located.gridIndex = static_cast<int>(k);
            located.cell = locateCell(set.grids[k].entry, LatLon{lat, lon});
            return located;
        }
    }
    // No grid covers the longitude as the batch run would compare it: only now may a
    // grid written on another longitude convention, or a longitude beyond one turn, match.
    // The turns are taken off the longitude as given: a huge one moved up by a turn has
    // been rounded away from its meridian already.
    if (rule == Longitudes::anyTurn && std::isfinite(lon)) {
        for (std::size_t k = 0; k < count; ++k) {
            const GridExtent& covered = set.loaded[k].covered;
            const double turned = turnedInto(TurnFrom{covered.westLon}, given);
            if (turned != lon && covers(covered, LatLon{lat, turned})) {
                located.gridIndex = static_cast<int>(k);
                located.cell = locateCell(set.grids[k].entry, LatLon{lat, turned});
                return located;
            }
        }
    }
    return located;
}

LatLon inDegrees(double lat, double lon, AngleUnit unit) {
    if (unit == AngleUnit::radians) return LatLon{degreesFromRadians(lat), degreesFromRadians(lon)};
    return LatLon{lat, lon};
}

Height heightOf(const ServingCell& located, const Fit& fit) {
    if (located.gridIndex < 0) return Height{NOT_A_NUMBER, Status::outside, -1};
    return Height{fit.value, fit.status, located.gridIndex};
}

namespace {

// Where the results of a bulk query go; statuses and grids may be null.
struct BulkOutput {
    double* values;
    Status* statuses;
    std::int32_t* grids;
};

struct LocatedBlock {
    ServingCell cells[BLOCK_SIZE];
    int count = 0;
};

void locateBlock(const Loaded& set, const double* lat, const double* lon, std::size_t count,
                 const QueryOptions& options, LocatedBlock& block) {
    block.count = static_cast<int>(count);
    for (std::size_t k = 0; k < count; ++k) {
        const ServingCell located = locatePosition(set, inDegrees(lat[k], lon[k], options.unit), options.longitudes);
        if (located.gridIndex >= 0) {
            prefetchWindow(set.grids[static_cast<std::size_t>(located.gridIndex)], located.cell);
        }
        block.cells[k] = located;
    }
}

void interpolateBlock(const Loaded& set, const LocatedBlock& block, const BulkOutput& out,
                      std::size_t first) {
    Fit fits[BLOCK_SIZE];
    interpolateCells(set.grids, block.cells, block.count, fits);
    for (int k = 0; k < block.count; ++k) {
        const Height height = heightOf(block.cells[k], fits[k]);
        const std::size_t at = first + static_cast<std::size_t>(k);
        out.values[at] = height.value;
        if (out.statuses != nullptr) out.statuses[at] = height.status;
        if (out.grids != nullptr) out.grids[at] = height.grid;
    }
}

void heightsInOneThread(const Loaded& set, const double* lat, const double* lon, std::size_t count,
                        const BulkOutput& out, const QueryOptions& options) {
    LocatedBlock blocks[2];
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
        interpolateBlock(set, blocks[current], out, first);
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

GridSetError::GridSetError(const std::string& message, std::vector<GridReport> report)
    : std::runtime_error(message), report_(std::make_shared<const std::vector<GridReport>>(std::move(report))) {}

const std::vector<GridReport>& GridSetError::report() const noexcept { return *report_; }

GridSet::GridSet(std::shared_ptr<const detail::LoadedGrids> loaded) : loaded_(std::move(loaded)) {}

namespace {

// Opens each path in turn; the set, or null when no grid loaded (the report then says why).
std::shared_ptr<Loaded> openPaths(const std::vector<std::filesystem::path>& paths, MissingFile missing,
                                  const OpenOptions& options) {
    auto set = std::make_shared<Loaded>();
    for (const std::filesystem::path& path : paths) {
        GridOpening opening = openGrid(path, missing, options.fileCheck);
        if (opening.grid) {
            set->grids.push_back(std::move(*opening.grid));
            set->loaded.push_back(opening.report);
        }
        set->report.push_back(std::move(opening.report));
    }
    return set;
}

}  // namespace

GridSet GridSet::openDirectory(const std::filesystem::path& directory, const OpenOptions& options) {
    std::vector<std::filesystem::path> paths;
    // In the working directory the names stay bare, as the batch run has always opened them.
    const bool here = directory.empty() || directory == ".";
    for (const char* name : GRID_FILE_NAMES) paths.push_back(here ? std::filesystem::path(name) : directory / name);
    std::shared_ptr<Loaded> set = openPaths(paths, MissingFile::absent, options);
    if (set->grids.empty()) {
        const std::string skipped = describeSkipped(set->report);
        const std::string message =
            skipped.empty() ? "no grid file in " + shownPath(directory) +
                                  " (looked for k7306u00.bin, k7306a00.bin ... k7306g00.bin)"
                            : "no usable grid in " + shownPath(directory) + ": " + skipped;
        throw GridSetError(message, std::move(set->report));
    }
    return GridSet(std::move(set));
}

GridSet GridSet::openFiles(const std::vector<std::filesystem::path>& files, const OpenOptions& options) {
    if (files.empty()) throw GridSetError("no grid files given", {});
    std::shared_ptr<Loaded> set = openPaths(files, MissingFile::cannotOpen, options);
    if (set->grids.empty()) {
        const std::string message = "no usable grid among the files given: " + describeSkipped(set->report);
        throw GridSetError(message, std::move(set->report));
    }
    return GridSet(std::move(set));
}

std::vector<std::filesystem::path> GridSet::modelDirectories() {
    std::vector<std::filesystem::path> directories;
    if (const char* variable = std::getenv("GEOIDBATCH_MODEL_PATH")) {
        const std::string list = variable;
        for (std::size_t start = 0; start <= list.size();) {
            std::size_t end = list.find(PATH_LIST_SEPARATOR, start);
            if (end == std::string::npos) end = list.size();
            if (end > start) directories.emplace_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    const std::filesystem::path program = executablePath();
    if (!program.empty()) {
        directories.push_back(program.parent_path().parent_path() / "share" / "geoidbatch" / "models");
    }
#ifdef GEOIDBATCH_MODEL_DIR
    const std::filesystem::path installed = GEOIDBATCH_MODEL_DIR;
    if (std::find(directories.begin(), directories.end(), installed) == directories.end()) {
        directories.push_back(installed);
    }
#endif
    return directories;
}

bool GridSet::isModelName(std::string_view name) {
    if (name.empty() || name.size() > 100 || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

GridSet GridSet::openModel(std::string_view name) {
    if (!isModelName(name)) {
        throw GridSetError("\"" + std::string(name) +
                               "\" is not a model name (letters, digits, '.', '_' and '-', not starting with '.')",
                           {});
    }
    const std::vector<std::filesystem::path> directories = modelDirectories();
    const std::string fileName = std::string(name) + ".bin";
    for (const std::filesystem::path& directory : directories) {
        std::error_code ignored;
        const std::filesystem::path path = directory / fileName;
        if (!std::filesystem::exists(path, ignored)) continue;
        std::shared_ptr<Loaded> set = openPaths({path}, MissingFile::cannotOpen, OpenOptions{});
        if (set->grids.empty()) {
            const std::string message = "model " + std::string(name) + " does not load: " + describeSkipped(set->report);
            throw GridSetError(message, std::move(set->report));
        }
        return GridSet(std::move(set));
    }
    std::string looked;
    for (const std::filesystem::path& directory : directories) looked += (looked.empty() ? "" : ", ") + directory.string();
    throw GridSetError("no model named " + std::string(name) + " in " + (looked.empty() ? "no directory" : looked) +
                           " (GEOIDBATCH_MODEL_PATH names more directories)",
                       {});
}

const std::vector<GridReport>& GridSet::report() const { return loaded_->report; }

const std::vector<GridReport>& GridSet::grids() const { return loaded_->loaded; }

Height GridSet::height(double lat, double lon, const QueryOptions& options) const {
    const ServingCell located = locatePosition(*loaded_, inDegrees(lat, lon, options.unit), options.longitudes);
    if (located.gridIndex < 0) return heightOf(located, Fit{});
    return heightOf(located, interpolateCell(loaded_->grids[static_cast<std::size_t>(located.gridIndex)], located.cell));
}

void GridSet::heights(std::span<const double> lat, std::span<const double> lon, std::span<double> values,
                      const QueryOptions& options) const {
    heights(lat, lon, values, {}, {}, options);
}

void GridSet::heights(std::span<const double> lat, std::span<const double> lon, std::span<double> values,
                      std::span<Status> statuses, std::span<std::int32_t> grids,
                      const QueryOptions& options) const {
    const std::size_t count = lat.size();
    checkLength(count, lon.size(), "the longitudes");
    checkLength(count, values.size(), "the values");
    if (!statuses.empty()) checkLength(count, statuses.size(), "the statuses");
    if (!grids.empty()) checkLength(count, grids.size(), "the grid indices");

    inParts(count, threadsFor(count, options), [&](std::size_t first, std::size_t last) {
        const BulkOutput out{values.data() + first, statuses.empty() ? nullptr : statuses.data() + first,
                             grids.empty() ? nullptr : grids.data() + first};
        heightsInOneThread(*loaded_, lat.data() + first, lon.data() + first, last - first, out, options);
    });
}

}  // namespace geoidbatch
