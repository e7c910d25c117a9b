// The C interface over GridSet. Each entry point checks its arguments, calls the C++
// library inside one guard that turns every exception into an error code and this
// thread's message, and writes its outputs only once nothing can fail any more.

#include "geoidbatch/geoidbatch_c.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "geoidbatch/geoidbatch.h"

// The opaque handle C callers hold, created only by handOver and freed only by geoidbatch_close.
// It owns the GridSet and a copy of each grid's path as a narrow string.
struct geoidbatch_grid_set {
    geoidbatch::GridSet set;
    // Filled in the order of set.grids(), so names[k] and set.grids()[k] describe the same grid.
    // Nothing changes the vector after handOver, so the pointers that geoidbatch_grid_name and
    // geoidbatch_grid_text hand out stay valid until the handle is closed.
    std::vector<std::string> names;  // the loaded grids' paths, handed out as C strings
};

namespace {

using namespace geoidbatch;

// These tie each C status number to the library's enum value, so a Status can be cast to uint8_t
// and back. If either side is renumbered, the build fails.
static_assert(GEOIDBATCH_STATUS_SPLINE6 == static_cast<int>(Status::spline6));
static_assert(GEOIDBATCH_STATUS_SPLINE4 == static_cast<int>(Status::spline4));
static_assert(GEOIDBATCH_STATUS_QUADRATIC3 == static_cast<int>(Status::quadratic3));
static_assert(GEOIDBATCH_STATUS_OUTSIDE == static_cast<int>(Status::outside));
static_assert(GEOIDBATCH_STATUS_DATA_LIMIT == static_cast<int>(Status::dataLimit));
static_assert(GEOIDBATCH_STATUS_NAN_NODE == static_cast<int>(Status::nanNode));
static_assert(GEOIDBATCH_STATUS_BEYOND_POLE == static_cast<int>(Status::beyondPole));
// geoidbatch_heights reinterprets the caller's uint8_t array as a Status array, which relies on
// this one-byte size.
static_assert(sizeof(Status) == sizeof(std::uint8_t));

// Any bit outside this mask makes optionsOf reject the call with GEOIDBATCH_ERROR_ARGUMENT instead
// of ignoring the bit.
constexpr unsigned KNOWN_FLAGS = GEOIDBATCH_RADIANS | GEOIDBATCH_LONGITUDES_AS_GIVEN | GEOIDBATCH_FALL_THROUGH;
// The same rule for the flags of geoidbatch_open_sources, checked by openOptionsOf.
constexpr unsigned KNOWN_OPEN_FLAGS = GEOIDBATCH_OPEN_SKIP_MISSING | GEOIDBATCH_OPEN_AS_STORED;

// Each thread sees only the message of its own latest failure. A successful call leaves the
// message untouched, so it is meaningful only right after a call returned an error code.
thread_local std::string lastError;

// A failure as the C caller sees it: a code and the message kept for this thread.
struct Failure {
    int code;
    std::string message;
};

// The one place an error kind of the library becomes a code of this interface.
int codeOf(GridSetErrorKind kind) {
    // A kind not listed here falls out of the switch and is reported as GEOIDBATCH_ERROR_SYSTEM.
    // For example, missingFile gives GEOIDBATCH_ERROR_NOT_FOUND.
    switch (kind) {
    case GridSetErrorKind::noSource:
    case GridSetErrorKind::notModelName: return GEOIDBATCH_ERROR_ARGUMENT;
    case GridSetErrorKind::notDirectory:
    case GridSetErrorKind::modelNotFound:
    case GridSetErrorKind::missingFile: return GEOIDBATCH_ERROR_NOT_FOUND;
    case GridSetErrorKind::nothingLoaded: return GEOIDBATCH_ERROR_NO_GRID;
    }
    return GEOIDBATCH_ERROR_SYSTEM;
}

// Stores the message for this thread and returns the code, so a handler can end with `return
// failed(...)`.
int failed(int code, std::string message) noexcept {
    try {
        lastError = std::move(message);
    } catch (...) {
        // Clearing keeps an earlier failure's message from being read as the reason for this code.
        lastError.clear();  // no memory for the message: the code alone tells
    }
    return code;
}

// Runs `body`, which returns GEOIDBATCH_OK or throws; no exception leaves.
template <typename Body>
int guarded(Body&& body) noexcept {
    // bad_alloc derives from std::exception, so it must be caught first to get its own memory
    // code. Any other std::exception becomes a system error carrying its what() text.
    try {
        return body();
    } catch (const Failure& failure) {
        return failed(failure.code, failure.message);
    } catch (const GridSetError& error) {
        return failed(codeOf(error.kind()), error.what());
    } catch (const std::bad_alloc&) {
        return failed(GEOIDBATCH_ERROR_MEMORY, "out of memory");
    } catch (const std::exception& error) {
        return failed(GEOIDBATCH_ERROR_SYSTEM, error.what());
    } catch (...) {
        return failed(GEOIDBATCH_ERROR_SYSTEM, "unknown failure");
    }
}

// Every argument check goes through this helper, so a broken precondition always surfaces as
// GEOIDBATCH_ERROR_ARGUMENT with the given text.
void require(bool holds, const char* message) {
    if (!holds) throw Failure{GEOIDBATCH_ERROR_ARGUMENT, message};
}

// The app reads paths the same way: UTF-8 on Windows, the bytes as they are elsewhere.
std::filesystem::path pathOf(const char* text) {
    // The caller's bytes are copied unchanged into a u8string, so the path is built from UTF-8 and
    // converted to the native form where that differs. The text must not be NULL, and every caller
    // checks this first.
    const std::string bytes = text;
    return std::filesystem::path(std::u8string(bytes.begin(), bytes.end()));
}

// The reverse direction: the path's UTF-8 form, copied byte for byte into a std::string that C
// callers can read as char.
std::string shown(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The unique_ptr frees the new handle if building the names throws. *out is written only after
// every name is in place, so a failed open leaves the caller's pointer untouched.
int handOver(GridSet set, geoidbatch_grid_set** out) {
    auto opened = std::make_unique<geoidbatch_grid_set>(geoidbatch_grid_set{std::move(set), {}});
    for (const GridReport& grid : opened->set.grids()) opened->names.push_back(shown(grid.path));
    *out = opened.release();
    return GEOIDBATCH_OK;
}

// The query options the flags give; the threads are the caller's to set.
QueryOptions optionsOf(unsigned flags) {
    // Checked first, so a stray bit fails the call before any option is set.
    require((flags & ~KNOWN_FLAGS) == 0, "unknown flags: only GEOIDBATCH_RADIANS and GEOIDBATCH_LONGITUDES_AS_GIVEN");
    QueryOptions options;
    // For example, flags = GEOIDBATCH_RADIANS gives radians, Longitudes::anyTurn and no
    // fall-through, while threads keeps its default.
    options.unit = (flags & GEOIDBATCH_RADIANS) != 0 ? AngleUnit::radians : AngleUnit::degrees;
    options.longitudes = (flags & GEOIDBATCH_LONGITUDES_AS_GIVEN) != 0 ? Longitudes::asGiven : Longitudes::anyTurn;
    options.fallThrough = (flags & GEOIDBATCH_FALL_THROUGH) != 0;
    return options;
}

// A model is named by plain text, so it skips pathOf. Directory and file sources become paths.
GridSource sourceOf(const geoidbatch_source& source) {
    require(source.text != nullptr, "a source's text is NULL");
    switch (source.kind) {
    case GEOIDBATCH_SOURCE_DIRECTORY: return GridSource::directory(pathOf(source.text));
    case GEOIDBATCH_SOURCE_FILE: return GridSource::file(pathOf(source.text));
    case GEOIDBATCH_SOURCE_MODEL: return GridSource::model(source.text);
    default:
        throw Failure{GEOIDBATCH_ERROR_ARGUMENT, "unknown source kind " + std::to_string(source.kind) +
                                                     ": GEOIDBATCH_SOURCE_DIRECTORY, _FILE or _MODEL"};
    }
}

// Each option keeps OpenOptions' default unless its flag is set.
OpenOptions openOptionsOf(unsigned flags) {
    require((flags & ~KNOWN_OPEN_FLAGS) == 0,
            "unknown open flags: only GEOIDBATCH_OPEN_SKIP_MISSING and GEOIDBATCH_OPEN_AS_STORED");
    OpenOptions options;
    if ((flags & GEOIDBATCH_OPEN_SKIP_MISSING) != 0) options.missingFiles = MissingFiles::skip;
    if ((flags & GEOIDBATCH_OPEN_AS_STORED) != 0) options.fileCheck = FileCheck::asStored;
    return options;
}

// Every per-position array must match lat's length. For example, a lon of 3 against a lat of 4
// fails with "lon holds 3 elements, lat 4".
void requireSameLength(std::size_t count, std::size_t length, const char* what) {
    if (length != count) {
        throw Failure{GEOIDBATCH_ERROR_ARGUMENT, std::string(what) + " holds " + std::to_string(length) +
                                                     " elements, lat " + std::to_string(count)};
    }
}

// On a lattice, each output array must have one element per lat-lon pair.
void requireLatticeLength(std::size_t cells, std::size_t length, const char* what) {
    if (length != cells) {
        throw Failure{GEOIDBATCH_ERROR_ARGUMENT, std::string(what) + " holds " + std::to_string(length) +
                                                     " elements, the lattice " + std::to_string(cells)};
    }
}

// An array the caller passes with its length: NULL only when the length is 0.
void requireArray(const void* data, std::size_t length, const char* what) {
    // A NULL with length 0 passes and later becomes an empty span. A NULL with any other length is
    // rejected.
    if (data == nullptr && length != 0) {
        throw Failure{GEOIDBATCH_ERROR_ARGUMENT,
                      std::string(what) + " is NULL with a length of " + std::to_string(length)};
    }
}

// Throws unless the set has a grid `index`.
void requireGrid(const geoidbatch_grid_set& set, size_t index) {
    // Valid indices run from 0 to the count minus one, because names holds exactly one entry per
    // loaded grid.
    if (index >= set.names.size()) {
        throw Failure{GEOIDBATCH_ERROR_ARGUMENT,
                      "grid " + std::to_string(index) + " of a set of " + std::to_string(set.names.size())};
    }
}

}  // namespace

extern "C" {

const char* geoidbatch_version(void) { return VERSION; }

// Points into this thread's string. It is empty if no call on this thread has failed yet, and its
// text may change with the next failing call on this thread.
const char* geoidbatch_last_error(void) { return lastError.c_str(); }

// Numbers below 0 or above beyondPole's value never reach statusName.
const char* geoidbatch_status_name(int status) {
    if (status < 0 || status > static_cast<int>(Status::beyondPole)) return "unknown";
    return statusName(static_cast<Status>(status));
}

// The handle pointer is checked before the directory, so a call with both NULL reports "set is
// NULL".
int geoidbatch_open_directory(const char* directory, geoidbatch_grid_set** set) {
    return guarded([&] {
        require(set != nullptr, "set is NULL");
        require(directory != nullptr, "directory is NULL");
        return handOver(GridSet::openDirectory(pathOf(directory)), set);
    });
}

// Every name is checked and converted before anything is opened. A NULL entry fails the call with
// no grid read.
int geoidbatch_open_files(const char* const* files, size_t count, geoidbatch_grid_set** set) {
    return guarded([&] {
        require(set != nullptr, "set is NULL");
        require(files != nullptr || count == 0, "files is NULL");
        std::vector<std::filesystem::path> paths;
        for (std::size_t k = 0; k < count; ++k) {
            require(files[k] != nullptr, "a file name is NULL");
            paths.push_back(pathOf(files[k]));
        }
        return handOver(GridSet::openFiles(paths), set);
    });
}

int geoidbatch_open_model(const char* name, geoidbatch_grid_set** set) {
    return guarded([&] {
        require(set != nullptr, "set is NULL");
        require(name != nullptr, "name is NULL");
        return handOver(GridSet::openModel(name), set);
    });
}

// The open flags are checked before any source is converted, so bad flags are reported even when a
// source is also bad.
int geoidbatch_open_sources(const geoidbatch_source* sources, size_t count, unsigned open_flags,
                            geoidbatch_grid_set** set) {
    return guarded([&] {
        require(set != nullptr, "set is NULL");
        require(sources != nullptr || count == 0, "sources is NULL");
        const OpenOptions options = openOptionsOf(open_flags);
        std::vector<GridSource> list;
        for (std::size_t k = 0; k < count; ++k) list.push_back(sourceOf(sources[k]));
        return handOver(GridSet::open(list, options), set);
    });
}

// Deleting a null pointer does nothing. After this, every name or text pointer taken from the
// handle dangles.
void geoidbatch_close(geoidbatch_grid_set* set) { delete set; }

int geoidbatch_grid_count(const geoidbatch_grid_set* set, size_t* count) {
    return guarded([&] {
        require(set != nullptr, "set is NULL");
        require(count != nullptr, "count is NULL");
        *count = set->names.size();
        return GEOIDBATCH_OK;
    });
}

// The pointer stays valid until geoidbatch_close, and nothing is copied.
int geoidbatch_grid_name(const geoidbatch_grid_set* set, size_t index, const char** name) {
    return guarded([&] {
        require(set != nullptr, "set is NULL");
        require(name != nullptr, "name is NULL");
        requireGrid(*set, index);
        *name = set->names[index].c_str();
        return GEOIDBATCH_OK;
    });
}

// The path comes from the converted names, while the other texts point straight into the
// GridReport strings. An unknown `which` throws before *text is written.
int geoidbatch_grid_text(const geoidbatch_grid_set* set, size_t index, int which, const char** text) {
    return guarded([&] {
        require(set != nullptr, "set is NULL");
        require(text != nullptr, "text is NULL");
        requireGrid(*set, index);
        const GridReport& grid = set->set.grids()[index];
        switch (which) {
        case GEOIDBATCH_GRID_PATH: *text = set->names[index].c_str(); break;
        case GEOIDBATCH_GRID_FORMAT: *text = grid.format.c_str(); break;
        case GEOIDBATCH_GRID_MODEL_NAME: *text = grid.modelName.c_str(); break;
        case GEOIDBATCH_GRID_VERTICAL_CRS: *text = grid.verticalCrs.c_str(); break;
        default: throw Failure{GEOIDBATCH_ERROR_ARGUMENT, "unknown grid text " + std::to_string(which)};
        }
        return GEOIDBATCH_OK;
    });
}

// value is required, but status and grid are optional. Unknown flags and query failures throw
// before any output is written.
int geoidbatch_height(const geoidbatch_grid_set* set, double lat, double lon, unsigned flags, double* value,
                      uint8_t* status, int32_t* grid) {
    return guarded([&] {
        require(set != nullptr, "set is NULL");
        require(value != nullptr, "value is NULL");
        const Height height = set->set.height(lat, lon, optionsOf(flags));
        *value = height.value;
        if (status != nullptr) *status = static_cast<uint8_t>(height.status);
        if (grid != nullptr) *grid = height.grid;
        return GEOIDBATCH_OK;
    });
}

// lon and values must match lat's length. statuses and grids may be NULL, and then their length
// must be 0, so they are passed on as empty spans.
int geoidbatch_heights(const geoidbatch_grid_set* set, const double* lat, size_t lat_count, const double* lon,
                       size_t lon_count, double* values, size_t value_count, uint8_t* statuses, size_t status_count,
                       // The C interface is fixed: its flags and thread count stay side by side.
                       // NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
                       int32_t* grids, size_t grid_count, unsigned flags, unsigned threads) {
    return guarded([&] {
        require(set != nullptr, "set is NULL");
        requireArray(lat, lat_count, "lat");
        requireArray(lon, lon_count, "lon");
        requireArray(values, value_count, "values");
        requireArray(statuses, status_count, "statuses");
        requireArray(grids, grid_count, "grids");
        requireSameLength(lat_count, lon_count, "lon");
        requireSameLength(lat_count, value_count, "values");
        // Lengths are compared only for arrays the caller supplied.
        if (statuses != nullptr) requireSameLength(lat_count, status_count, "statuses");
        if (grids != nullptr) requireSameLength(lat_count, grid_count, "grids");
        QueryOptions options = optionsOf(flags);
        options.threads = threads;
        // The thread count comes from the argument, replacing the default that optionsOf left in
        // place.
        set->set.heights(std::span<const double>(lat, lat_count), std::span<const double>(lon, lon_count),
                         std::span<double>(values, value_count),
                         std::span<Status>(reinterpret_cast<Status*>(statuses), statuses != nullptr ? status_count : 0),
                         std::span<std::int32_t>(grids, grids != nullptr ? grid_count : 0), options);
        return GEOIDBATCH_OK;
    });
}

// Heights for every pair of one lat and one lon, so values needs lat_count × lon_count elements.
// For example, 3 latitudes and 4 longitudes need 12 values.
int geoidbatch_heights_on_lattice(const geoidbatch_grid_set* set, const double* lat, size_t lat_count,
                                  const double* lon, size_t lon_count, double* values, size_t value_count,
                                  uint8_t* statuses, size_t status_count,
                                  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): as geoidbatch_heights
                                  int32_t* grids, size_t grid_count, unsigned flags, unsigned threads) {
    return guarded([&] {
        require(set != nullptr, "set is NULL");
        requireArray(lat, lat_count, "lat");
        requireArray(lon, lon_count, "lon");
        requireArray(values, value_count, "values");
        requireArray(statuses, status_count, "statuses");
        requireArray(grids, grid_count, "grids");
        // The test lat_count <= SIZE_MAX / lon_count means the product below cannot wrap. A
        // lon_count of 0 skips the division, and the product is then 0.
        require(lon_count == 0 || lat_count <= SIZE_MAX / lon_count, "the lattice has more cells than a size_t counts");
        const std::size_t cells = lat_count * lon_count;
        requireLatticeLength(cells, value_count, "values");
        if (statuses != nullptr) requireLatticeLength(cells, status_count, "statuses");
        if (grids != nullptr) requireLatticeLength(cells, grid_count, "grids");
        QueryOptions options = optionsOf(flags);
        options.threads = threads;
        set->set.heightsOnLattice(
            std::span<const double>(lat, lat_count), std::span<const double>(lon, lon_count),
            std::span<double>(values, value_count),
            std::span<Status>(reinterpret_cast<Status*>(statuses), statuses != nullptr ? status_count : 0),
            std::span<std::int32_t>(grids, grids != nullptr ? grid_count : 0), options);
        return GEOIDBATCH_OK;
    });
}

}  // extern "C"
