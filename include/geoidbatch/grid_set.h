#pragma once
// A set of grids opened once, in an order of priority, and asked for heights.
//
// Thread safety: a GridSet never changes after it is opened. Every member function is
// const and may be called from any number of threads at once, without locks. Copies are
// cheap and share the same open, read-only mapped files; the files are closed when the
// last copy goes.
//
// Files under an open set: a grid file that is replaced by renaming another file over
// it (as package managers do) is safe: the set keeps reading the file it opened. A file
// that is truncated or rewritten in place while a set has it mapped is not: reading a
// page that no longer exists ends the process (SIGBUS on POSIX systems), and rewritten
// nodes show through. Replace grids by rename, never in place.
//
// Memory: the headers and one read-only mapping per grid; node values are read from the
// mapping, never copied. A query on one thread allocates nothing; a bulk query on more
// (QueryOptions::threads) allocates once, and once for each thread it starts.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "geoidbatch/export.h"
#include "geoidbatch/grid_header.h"
#include "geoidbatch/grid_report.h"
#include "geoidbatch/grid_source.h"
#include "geoidbatch/height.h"

namespace geoidbatch {

/// The batch run's factor from radians to degrees: exactly this decimal, not the
/// full-precision 180/pi.
///
/// The batch run's values, the one statement of when a query gives them: the batch run
/// multiplies the radians it reads by RADIANS_TO_DEGREES, moves a negative longitude up by
/// 360 once, and asks with Longitudes::asGiven and Latitudes::asGiven. A query given those
/// degrees with those options (or the radians themselves with AngleUnit::radians, which
/// multiplies alike, and a longitude not negative) gives the very doubles and statuses the
/// batch run prints to "output.usr". Under the default options a query differs from it only
/// where the rules differ: no value beyond a pole, and a value where a longitude turned by
/// whole turns meets a grid that the longitude as compared does not.
inline constexpr double RADIANS_TO_DEGREES = 57.29577951308;

/// The unit of the latitudes and longitudes a query passes.
enum class AngleUnit : std::uint8_t {
    degrees,
    radians,  ///< multiplied by RADIANS_TO_DEGREES, as the batch run does
};

/// How longitudes are matched with the grids' own.
enum class Longitudes : std::uint8_t {
    /// East-positive in any convention: -180..180, 0..360 or beyond. A negative longitude
    /// is first moved up by 360, as the batch run does, and the first grid in priority
    /// that covers it serves; when none does, each grid in priority is tried with the
    /// longitude moved by whole turns into its own range.
    anyTurn,
    /// Compared with the grids exactly as given, nothing added: for a caller that applies
    /// a rule of its own (the batch run adds 360 to negative longitudes, and no more).
    asGiven,
};

/// Whether latitudes beyond the poles are given a value.
enum class Latitudes : std::uint8_t {
    /// A latitude beyond +-90 degrees (isBeyondPole) gets no value and Status::beyondPole,
    /// even where a grid's rows reach past the pole: the rule of every front end.
    withinPoles,
    /// Compared with the grids as given, whatever they are: the batch run's rule, under
    /// which a grid whose rows reach past a pole serves there.
    asGiven,
};

/// How a query reads its positions and how it runs.
struct QueryOptions {
    AngleUnit unit = AngleUnit::degrees;
    Longitudes longitudes = Longitudes::anyTurn;
    Latitudes latitudes = Latitudes::withinPoles;
    /// Threads for a bulk query: 0, the default, means one per hardware thread; 1 keeps
    /// the query on the calling thread. Results are the same whatever the count.
    unsigned threads = 0;
    /// Off (the batch run's rule): the first grid that covers a position serves it, even
    /// when its fit meets an unusable node (dataLimit or nanNode). On: such a position
    /// goes on to the next grid in priority that covers it, and the first that gives a
    /// value serves; where none does, the first grid's result stands.
    bool fallThrough = false;
};

/// How opening judges a grid file against its header.
enum class FileCheck : std::uint8_t {
    /// A file its header cannot describe is skipped and reported: one in another format
    /// (GTX, TIFF, NetCDF, text), or one shorter than its header's rows and columns need,
    /// or longer by a whole row or more.
    strict,
    /// The header taken as stored, the batch run's way: only a file shorter than a header
    /// and one node, or an unsound header, is skipped, and a file shorter than its header
    /// says reads its missing nodes as NaN.
    asStored,
};

/// What opening does with a grid file named as a source (GridSource::file) that does not
/// exist. Every front end follows the same rule: the C++ library, the C API and Python.
/// Refusing is the default, as PROJ refuses a grid it is told to use and cannot find: a set
/// that silently lacked a file its caller named would give another grid's heights where
/// the caller expects that file's, and nothing would show it.
enum class MissingFiles : std::uint8_t {
    /// Refused: GridSetError with GridSetErrorKind::missingFile, before any grid is opened.
    refuse,
    /// Skipped and reported, with GridState::cannotOpen and the system's reason, as any
    /// named file that cannot be used is: the set opens when another grid loads. For a
    /// caller that lists grids that may or may not be installed.
    skip,
};

/// How a set is opened. Whatever the options, a grid file that is not a regular file (a
/// named pipe, a device, a directory) is skipped without being read, and one of a
/// directory's fixed names that is absent is reported as GridState::absent.
struct OpenOptions {
    FileCheck fileCheck = FileCheck::strict;
    MissingFiles missingFiles = MissingFiles::refuse;
};

namespace detail {
// The state of an open set, and the library's own way in to it; both private to the
// library.
struct LoadedGrids;
struct GridSetAccess;
}  // namespace detail

/// Why a set could not be opened.
enum class GridSetErrorKind : std::uint8_t {
    noSource,       ///< no source, or no file, was given
    notDirectory,   ///< a directory source that does not exist, is not a directory or cannot be read
    notModelName,   ///< a model source whose name is not a model name (see GridSet::isModelName)
    modelNotFound,  ///< no model directory holds the name
    nothingLoaded,  ///< the sources named files and none of them loaded: report() says why
    missingFile,    ///< a file source that does not exist (unless MissingFiles::skip)
};

/// A set that could not be opened. The message says why in words; kind() says it for a
/// program, and report() holds every file that was tried (empty unless nothingLoaded).
class GEOIDBATCH_API GridSetError : public std::runtime_error {
public:
    GridSetError(GridSetErrorKind kind, const std::string& message, std::vector<GridReport> report = {});
    /// Kept for programs built against the first releases: the kind is nothingLoaded.
    [[deprecated("give the kind")]] GridSetError(const std::string& message, std::vector<GridReport> report);
    GridSetErrorKind kind() const noexcept;
    const std::vector<GridReport>& report() const noexcept;

private:
    // One pointer, as in the first releases, so that the class keeps its size.
    struct Details;
    std::shared_ptr<const Details> details_;
};

/// Grids in an order of priority: the first grid that covers a position serves it (see
/// QueryOptions::fallThrough for the exception). A grid covers the positions at least one
/// node spacing inside its outermost rows and columns, the bounds included.
class GEOIDBATCH_API GridSet {
public:
    /// The grids of `sources`, in their order: a directory contributes its fixed names in
    /// their own priority at its place. A file reached twice (named twice, or through a
    /// directory and by name; compared as files, not as spellings) is opened and reported
    /// once, at its first place. A file that cannot be used is skipped and reported.
    /// Throws GridSetError, with an empty report(), for a source that names nothing: a
    /// directory that is not one, a model name that is not one or that no directory
    /// holds; and, with the report, when no grid loads.
    static GridSet open(const std::vector<GridSource>& sources, const OpenOptions& options = {});

    /// The eighteen fixed grid file names of the batch run, in their priority, looked up
    /// in `directory` (the working directory when empty); absent names are skipped.
    /// Throws GridSetError when it is not a directory or none loads.
    static GridSet openDirectory(const std::filesystem::path& directory, const OpenOptions& options = {});

    /// The files given, of any names, in this order of priority. A file that cannot be
    /// used is skipped and reported. Throws GridSetError when none loads.
    static GridSet openFiles(const std::vector<std::filesystem::path>& files, const OpenOptions& options = {});

    /// The model `name` (letters, digits, '.', '_' and '-'; "egm96-15", say): the file
    /// NAME.bin, NAME.gtx, NAME.isg or NAME.pgm (in that order) in the first of
    /// modelDirectories() that holds one; a name in a later directory is not reached. Its
    /// report names the model and the vertical CRS its registration states (see
    /// `geoidbatch models add`). Throws GridSetError when the name is not a model name, no
    /// directory holds it (the error's report() is then empty, and its message names the
    /// models there), or it does not load.
    static GridSet openModel(std::string_view name);

    /// Whether openModel takes `name` as a model name at all: 1 to 100 letters, digits,
    /// '.', '_' and '-', not starting with '.'.
    static bool isModelName(std::string_view name);

    /// Where models are looked for, in order: each directory of the environment
    /// variable GEOIDBATCH_MODEL_PATH (separated by ':', or ';' on Windows); the user's
    /// model directory ($XDG_DATA_HOME/geoidbatch/models, by default
    /// ~/.local/share/geoidbatch/models); then the models installed beside the code that
    /// runs: as seen from the shared library libgeoidbatch.so when that is what runs, the
    /// models directory beside the Python module when that is, and share/geoidbatch/models
    /// beside the program's bin directory; then the directory the library was configured
    /// to be installed for; last PROJ's data directories, so that a grid kept for PROJ
    /// serves by its PROJ name: PROJ_DATA (else PROJ_LIB), the user's
    /// ($XDG_DATA_HOME/proj), /usr/local/share/proj and /usr/share/proj. Each once.
    static std::vector<std::filesystem::path> modelDirectories();

    /// The names of the models in modelDirectories(), sorted, each once.
    static std::vector<std::string> modelNames();

    /// Every file that opening tried, in priority order, loaded or not.
    const std::vector<GridReport>& report() const;

    /// The loaded grids in priority order; Height::grid indexes this. Each report names
    /// the source the grid came from.
    const std::vector<GridReport>& grids() const;

    /// The height at one position. Latitudes are compared with the grids as given (no
    /// reduction), those beyond a pole as `options.latitudes` says; longitudes as
    /// `options.longitudes` says. `options.threads` is unused.
    Height height(double lat, double lon, const QueryOptions& options = {}) const;

    /// Heights of many positions: values[k] for (lat[k], lon[k]), exactly what height()
    /// gives for each, NaN where there is no value. Throws std::invalid_argument unless
    /// the spans have one length.
    void heights(std::span<const double> lat, std::span<const double> lon, std::span<double> values,
                 const QueryOptions& options = {}) const;

    /// The same, with the status and the serving grid of each position too.
    void heights(std::span<const double> lat, std::span<const double> lon, std::span<double> values,
                 std::span<Status> statuses, std::span<std::int32_t> grids, const QueryOptions& options = {}) const;

    /// Heights of a lattice: every latitude of `lat` with every longitude of `lon`, as the
    /// cells of a raster in geographic coordinates are. values[r * lon.size() + c] (and
    /// statuses, grids, which may be empty) for (lat[r], lon[c]): exactly what heights()
    /// gives for that position, bit for bit, and much faster where many positions share a
    /// grid cell's column, since a fit's work that depends on the longitude alone is then
    /// done once for all of them. Threads as options.threads says, sharing the rows. Throws
    /// std::invalid_argument unless the output spans hold lat.size() * lon.size() elements.
    void heightsOnLattice(std::span<const double> lat, std::span<const double> lon, std::span<double> values,
                          std::span<Status> statuses, std::span<std::int32_t> grids,
                          const QueryOptions& options = {}) const;

    /// The same, each position's outcome as one Height: exactly what height() gives.
    void heights(std::span<const double> lat, std::span<const double> lon, std::span<Height> heights,
                 const QueryOptions& options = {}) const;

private:
    friend struct detail::GridSetAccess;
    explicit GridSet(std::shared_ptr<const detail::LoadedGrids> loaded);
    std::shared_ptr<const detail::LoadedGrids> loaded_;
};

}  // namespace geoidbatch
