// The Python module geoidbatch: the library's GridSet over numpy arrays. Every value comes
// from the library's bulk call, so Python sees the very doubles the batch run writes;
// nothing here computes a height.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "geoidbatch/geoidbatch.h"

namespace py = pybind11;
using namespace geoidbatch;

namespace {

using InputArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Python types made once at import and kept for the life of the process: references to
// them are never released, so nothing is freed after the interpreter has gone.
struct PythonTypes {
    // The exception type GridSetError, kept as a raw pointer because PyErr_SetObject and
    // PyErr_NewExceptionWithDoc work with PyObject*; defineTypes creates it and never releases the
    // reference.
    PyObject* gridSetError = nullptr;
    // Each handle holds a reference taken with release() from the object that defineTypes made.
    // Nothing decrements it, so the type outlives every GridSet and report that refers to it.
    py::handle gridHeader;
    py::handle gridExtent;
    py::handle gridReport;
    py::handle heightArrays;
    py::handle model;
    py::handle statusArray;
};

// The one PythonTypes of the process, a function-local static built on first call. defineTypes
// fills it at import, before any GridSet exists. The converters below only read it.
PythonTypes& types() {
    static PythonTypes instance;
    return instance;
}

// What a Python GridSet holds. The set is queried from C++, sources is for pickling and repr, and
// the two tuples are built once at opening so that the grids and report properties return the same
// objects on every read.
struct PyGridSet {
    GridSet set;
    // What the set was opened from, so that it can be opened again where it is unpickled.
    // Paths are absolute: a worker of a cluster does not share the caller's working directory.
    std::vector<GridSource> sources;
    py::tuple grids;
    py::tuple report;
};

// The arguments are (errno, strerror text, filename), which Python's OSError turns into .errno,
// .strerror and .filename. For example, ENOENT with "grids" prints as "[Errno 2] No such file or
// directory: 'grids'".
[[noreturn]] void raiseOsError(PyObject* type, int code, const py::handle& filename) {
    PyErr_SetObject(type, py::make_tuple(code, std::strerror(code), filename).ptr());
    throw py::error_already_set();
}

// The library's text as Python shows it. A message may name a file whose name is not
// UTF-8: such bytes read as \xHH, so that the message is always a str and prints.
py::str messageText(const std::string& text) {
    // The "backslashreplace" handler makes decoding succeed for any byte sequence. A null result
    // therefore means a Python-level failure such as memory, which is passed on as the pending
    // error.
    PyObject* made = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
    if (made == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(made);
}

// Raises `type` with a single str argument, decoded as messageText decodes it, so the text carries
// no raw bytes.
[[noreturn]] void raiseWith(PyObject* type, const std::string& message) {
    PyErr_SetObject(type, messageText(message).ptr());
    throw py::error_already_set();
}

// Paths as Python shows them: undecodable bytes come back as they went in
// (surrogateescape), as os.fsdecode gives them.
py::str pathText(const std::filesystem::path& path) {
    // The native byte string is decoded with the interpreter's filesystem encoding and
    // surrogateescape. Passing the resulting str back through pathOf gives the same bytes, which
    // unpickling relies on.
    const std::string& native = path.native();
    PyObject* text = PyUnicode_DecodeFSDefaultAndSize(native.data(), static_cast<Py_ssize_t>(native.size()));
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

// The dataclass is called positionally, so the argument order must follow the field order that
// defineTypes gives GridHeader.
py::object headerObject(const GridHeader& header) {
    return types().gridHeader(header.southLat, header.westLon, header.latSpacing, header.lonSpacing, header.rowCount,
                              header.columnCount, header.kind);
}

// Positional, in GridExtent's field order: south, north, west, east.
py::object extentObject(const GridExtent& extent) {
    return types().gridExtent(extent.southLat, extent.northLat, extent.westLon, extent.eastLon);
}

// A source as Python gives it: the path of a directory or a file, or a Model.
py::object sourceObject(const GridSource& source) {
    // A model source becomes a Model instance and any other source becomes its path as a str,
    // matching the GridReport.source annotation "str | Model".
    if (source.kind == GridSource::Kind::model) return types().model(source.name);
    return pathText(source.path);
}

// The state decides which parts of the report carry meaning. A header exists once it was read,
// that is for loaded, unsoundHeader and wrongLength. Extent and covered exist only for a loaded
// grid; otherwise they are None.
py::object reportObject(const GridReport& report) {
    const bool loaded = report.state == GridState::loaded;
    const bool headerRead =
        loaded || report.state == GridState::unsoundHeader || report.state == GridState::wrongLength;
    // Nine positional arguments in GridReport's field order. The library's format, model name and
    // vertical CRS are not passed, because this dataclass has no field for them.
    return types().gridReport(
        pathText(report.path), sourceObject(report.source), gridStateName(report.state), messageText(report.reason),
        headerRead ? headerObject(report.header) : py::none(), loaded ? extentObject(report.extent) : py::none(),
        loaded ? extentObject(report.covered) : py::none(), report.fileLength, report.neededLength);
}

// The reports converted in their order, so an index into GridSet.grids names the same grid as the
// library's grid index.
py::tuple reportTuple(const std::vector<GridReport>& reports) {
    py::tuple tuple(reports.size());
    for (std::size_t k = 0; k < reports.size(); ++k) tuple[k] = reportObject(reports[k]);
    return tuple;
}

[[noreturn]] void raiseGridSetError(const GridSetError& error) {
    // The instance is built with only the message as its argument. The reports are then attached
    // as the attribute .report, which an exception derived from RuntimeError accepts.
    const py::object exception = py::reinterpret_borrow<py::object>(types().gridSetError)(messageText(error.what()));
    exception.attr("report") = reportTuple(error.report());
    // Passing an instance of the type makes that very object the pending exception, so its .report
    // attribute reaches the caller.
    PyErr_SetObject(types().gridSetError, exception.ptr());
    throw py::error_already_set();
}

// A path as Python's own functions take one (str, bytes or os.PathLike), refused as they
// refuse it: TypeError for another type, ValueError for an embedded null byte.
std::filesystem::path pathOf(const py::handle& argument) {
    PyObject* converted = nullptr;
    // PyUnicode_FSConverter accepts str, bytes and os.PathLike and stores a new bytes object in
    // `converted`. A return of 0 leaves Python's TypeError or ValueError pending.
    if (PyUnicode_FSConverter(argument.ptr(), &converted) == 0) throw py::error_already_set();
    // Steals the new reference, so the bytes are freed when the function returns.
    const auto bytes = py::reinterpret_steal<py::bytes>(converted);
    return std::filesystem::path(static_cast<std::string>(bytes));
}

// A model name as given, a str; a null byte in it is refused before any message names it,
// which it would cut short.
std::string modelNameOf(const py::handle& argument) {
    // The check uses PyUnicode_Check, so str subclasses pass as well. Anything else is refused
    // with the type's name and is not converted.
    if (!py::isinstance<py::str>(argument)) {
        throw py::type_error("a model name is a str, not " +
                             static_cast<std::string>(py::str(py::type::of(argument).attr("__name__"))));
    }
    auto name = argument.cast<std::string>();
    // The check comes before modelSource, whose message quotes the name as a C++ string.
    if (name.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return name;
}

// An empty path stands for the working directory. The result is absolute and lexically normalised,
// without symlinks being resolved. For example, with a working directory of /w, "a/../g" becomes
// /w/g.
std::filesystem::path absolutePath(const std::filesystem::path& path) {
    return std::filesystem::absolute(path.empty() ? std::filesystem::path(".") : path).lexically_normal();
}

// The set of a GridSet object, which __init__ must have made: pybind11 gives an object
// made by GridSet.__new__ alone storage that holds no set.
const PyGridSet& gridSetOf(const py::handle& self) {
    // A subclass of GridSet passes this check too. Anything else gets TypeError before pybind11
    // internals touch its memory.
    if (!py::isinstance<PyGridSet>(self)) {
        throw py::type_error("a GridSet is wanted, not " +
                             static_cast<std::string>(py::str(py::type::of(self).attr("__name__"))));
    }
    // Looks up the PyGridSet slot of the instance through pybind11's internal instance layout.
    // This is what tells an object built by __init__ from one made by __new__ alone.
    const py::detail::value_and_holder held = reinterpret_cast<py::detail::instance*>(self.ptr())
                                                  ->get_value_and_holder(py::detail::get_type_info(typeid(PyGridSet)));
    // The holder is constructed only once __init__ (openSource) or __setstate__ (unpickled) has
    // stored a set. Without this check value_ptr would point at storage that holds no set.
    if (!held.holder_constructed()) {
        throw py::value_error("this GridSet was never opened: GridSet.__new__() made it without GridSet.__init__()");
    }
    return *held.value_ptr<PyGridSet>();
}

// Opens `given`; `again` is the same list with absolute paths, for pickling.
PyGridSet opened(const std::vector<GridSource>& given, std::vector<GridSource> again) {
    try {
        // GridSet::open runs with default options, so missing files follow the library's default
        // rule. The reports are converted while the set is known to be open, once for the life of
        // the object.
        PyGridSet opened{GridSet::open(given), std::move(again), py::tuple(), py::tuple()};
        opened.grids = reportTuple(opened.set.grids());
        opened.report = reportTuple(opened.set.report());
        return opened;
    } catch (const GridSetError& failure) {
        // No file tried: a source that names nothing, which only a model can be once
        // paths and names have been checked here.
        if (failure.report().empty()) raiseWith(PyExc_FileNotFoundError, failure.what());
        // Any other failure, with files that were tried, becomes GridSetError carrying their
        // reports.
        raiseGridSetError(failure);
    }
}

GridSource absoluteSource(const GridSource& source) {
    // Model names have no path to make absolute and are kept as given.
    if (source.kind == GridSource::Kind::model) return source;
    // The same kind, with the path made absolute and an empty name.
    return GridSource{source.kind, absolutePath(source.path), {}};
}

// A source named by a path: a directory or a file, whichever it is.
GridSource pathSource(const py::handle& argument) {
    const std::filesystem::path path = pathOf(argument);
    std::error_code error;
    // The error_code overload does not throw. A path that cannot be examined yields a status that
    // does not exist, and so FileNotFoundError.
    const std::filesystem::file_status status = std::filesystem::status(path.empty() ? "." : path, error);
    if (!std::filesystem::exists(status)) raiseOsError(PyExc_FileNotFoundError, ENOENT, argument);
    // Anything that exists and is not a directory is taken as a grid file. Whether it really is
    // one is left to opening.
    return std::filesystem::is_directory(status) ? GridSource::directory(path) : GridSource::file(path);
}

GridSource modelSource(const std::string& name) {
    // The name is checked here, before the library searches model directories, so that an
    // impossible name gives ValueError rather than FileNotFoundError.
    if (!GridSet::isModelName(name)) {
        throw py::value_error("\"" + name + "\" is not a model name (letters, digits, '.', '_' and '-', " +
                              "not starting with '.')");
    }
    return GridSource::model(name);
}

// One item of sources=[...]: a path, a Model, or ("model", NAME).
GridSource sourceOf(const py::handle& item) {
    // The checks run in order: a Model instance first, then a tuple, then anything else as a path.
    // A Model's name is checked as any other str name would be.
    if (py::isinstance(item, types().model)) return modelSource(modelNameOf(item.attr("name")));
    if (py::isinstance<py::tuple>(item)) {
        const auto pair = item.cast<py::tuple>();
        // The only tuple accepted has exactly two items with the str "model" first. A tuple such
        // as ("file", path) is refused and is not read as a path.
        if (pair.size() == 2 && py::isinstance<py::str>(pair[0]) && pair[0].cast<std::string>() == "model") {
            return modelSource(modelNameOf(pair[1]));
        }
        throw py::type_error("a source tuple is (\"model\", NAME)");
    }
    // A str, bytes or os.PathLike; anything else fails in pathOf with Python's own TypeError.
    return pathSource(item);
}

PyGridSet openSources(const py::handle& argument) {
    // These types are refused before iteration: a str would iterate into one-character paths, and
    // a tuple would be ambiguous with the ("model", NAME) form.
    if (py::isinstance<py::str>(argument) || py::isinstance<py::bytes>(argument) ||
        py::isinstance<py::tuple>(argument)) {
        throw py::type_error("sources= takes a list of sources, not one source");
    }
    std::vector<GridSource> sources;
    // Each item is converted and checked in turn, so the first bad item raises and later ones are
    // not examined.
    for (const py::handle item : py::iter(argument)) sources.push_back(sourceOf(item));
    // Emptiness can only be known after iteration, because the argument may be any iterable,
    // including a generator.
    if (sources.empty()) throw py::value_error("sources= names no source");
    std::vector<GridSource> again;
    again.reserve(sources.size());
    // A second list with absolute paths, in the same order, keeps pickled sets independent of the
    // working directory. The set itself is opened from the paths as given, so its reports show
    // them as written.
    for (const GridSource& source : sources) again.push_back(absoluteSource(source));
    return opened(sources, std::move(again));
}

PyGridSet openDirectory(const py::handle& argument) {
    const std::filesystem::path directory = pathOf(argument);
    std::error_code error;
    // Empty means the working directory. The error_code overload makes an unreadable status count
    // as absent.
    const std::filesystem::file_status status = std::filesystem::status(directory.empty() ? "." : directory, error);
    if (!std::filesystem::exists(status)) raiseOsError(PyExc_FileNotFoundError, ENOENT, argument);
    // The two OS errors follow the order of the checks. A path that does not exist gives ENOENT,
    // and a path that exists but is a file or something else gives ENOTDIR.
    if (!std::filesystem::is_directory(status)) raiseOsError(PyExc_NotADirectoryError, ENOTDIR, argument);
    return opened({GridSource::directory(directory)}, {GridSource::directory(absolutePath(directory))});
}

PyGridSet openFiles(const py::handle& argument) {
    // A single str or bytes is iterable, so it is refused here rather than split into characters.
    // A tuple of paths is accepted.
    if (py::isinstance<py::str>(argument) || py::isinstance<py::bytes>(argument)) {
        throw py::type_error("files= takes a list of paths, not one path");
    }
    std::vector<GridSource> files;
    std::vector<GridSource> again;
    for (const py::handle item : py::iter(argument)) {
        std::filesystem::path file = pathOf(item);
        std::error_code error;
        // Only existence is checked. The library reports whatever a file turns out to be, and a
        // failing check counts as not existing.
        if (!std::filesystem::exists(file, error)) raiseOsError(PyExc_FileNotFoundError, ENOENT, item);
        // The absolute path is recorded before the given path is moved into `files`.
        again.push_back(GridSource::file(absolutePath(file)));
        files.push_back(GridSource::file(std::move(file)));
    }
    // An empty iterable names no file; this is ValueError, not GridSetError.
    if (files.empty()) throw py::value_error("files= names no grid file");
    return opened(files, std::move(again));
}

PyGridSet openSource(const py::object& directory, const py::object& files, const py::object& model,
                     const py::object& sources) {
    // Counts the keyword arguments that are not None. For example, GridSet() gives 0 and
    // GridSet("g", model="x") gives 2, and both raise the TypeError below.
    const int given = static_cast<int>(!directory.is_none()) + static_cast<int>(!files.is_none()) +
                      static_cast<int>(!model.is_none()) + static_cast<int>(!sources.is_none());
    if (given != 1) {
        throw py::type_error("GridSet() takes one of: a directory, files=[...], model=NAME or sources=[...]");
    }
    // Exactly one argument is set here, so the order of these tests does not change which opener
    // runs.
    if (!directory.is_none()) return openDirectory(directory);
    if (!files.is_none()) return openFiles(files);
    if (!sources.is_none()) return openSources(sources);
    // A model has no path to make absolute, so the same source serves for opening and for
    // pickling.
    const GridSource source = modelSource(modelNameOf(model));
    return opened({source}, {source});
}

// The positions of one query: two arrays of one shape, float64, C order.
struct Positions {
    // The converted latitude array, which must stay alive while the library reads lat.data()
    // without the GIL.
    InputArray lat;
    InputArray lon;
    // The common shape, copied so the result arrays are allocated with it.
    std::vector<py::ssize_t> shape;
    // The element count, the product of the shape. It is 1 for a 0-d input and 0 for an empty one.
    std::size_t count = 0;
};

// `given` as a float64 array in C order, converted as numpy converts (a copy only where
// needed). A failure is numpy's own: MemoryError for an input too large to copy, and
// otherwise a TypeError that names the argument and numpy's reason.
InputArray inputArray(const py::handle& given, const char* name) {
    // The numpy C API as pybind11 has loaded it, used to call PyArray_FromAny with explicit flags.
    auto& numpy = py::detail::npy_api::get();
    // The flags with which pybind11 converts an argument of type InputArray.
    constexpr int flags = static_cast<int>(py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_) |
                          static_cast<int>(py::array::c_style) | static_cast<int>(py::array::forcecast);
    // PyArray_FromAny steals a reference to the dtype, which is why the dtype is released rather
    // than borrowed. The flags make the result a base-class ndarray, C-contiguous and float64,
    // with forced casts.
    PyObject* made = numpy.PyArray_FromAny_(given.ptr(), py::dtype::of<double>().release().ptr(), 0, 0, flags, nullptr);
    if (made == nullptr) {
        // Memory errors pass through unchanged so that they stay MemoryError rather than becoming
        // a TypeError.
        if (PyErr_ExceptionMatches(PyExc_MemoryError) != 0) throw py::error_already_set();
        // Fetches numpy's pending error so its text can go into the message. It is restored
        // immediately afterwards, so that raise_from can chain it.
        py::error_already_set reason;
        const std::string message = std::string(name) + " must be numbers (an array or a sequence of them), not " +
                                    static_cast<std::string>(py::str(py::type::of(given).attr("__name__"))) + ": " +
                                    static_cast<std::string>(py::str(reason.value()));
        reason.restore();
        // Sets the TypeError with numpy's error as its __cause__, so the traceback shows both.
        py::raise_from(PyExc_TypeError, message.c_str());
        // raise_from only sets the Python error, so the C++ throw is still needed to unwind to
        // pybind11.
        throw py::error_already_set();
    }
    // PyArray_FromAny returned a new reference, owned from here by the InputArray.
    return py::reinterpret_steal<InputArray>(made);
}

Positions positionsOf(const py::handle& latGiven, const py::handle& lonGiven) {
    // The argument names in the messages ("lat", "lon") match the Python keyword names of
    // heights().
    InputArray lat = inputArray(latGiven, "lat");
    InputArray lon = inputArray(lonGiven, "lon");
    // Both arrays need the same number of dimensions and equal extents in each; no broadcasting is
    // done. For example, shapes (3,) and (1, 3) differ in ndim and are refused.
    const bool sameShape = lat.ndim() == lon.ndim() && std::equal(lat.shape(), lat.shape() + lat.ndim(), lon.shape());
    if (!sameShape) {
        throw py::value_error("lat and lon differ in shape: " + std::string(py::str(lat.attr("shape"))) + " and " +
                              std::string(py::str(lon.attr("shape"))));
    }
    std::vector<py::ssize_t> shape(lat.shape(), lat.shape() + lat.ndim());
    // For C-contiguous float64 arrays of one shape this many doubles follow each data pointer,
    // which makes the spans below valid.
    const auto count = static_cast<std::size_t>(lat.size());
    return Positions{std::move(lat), std::move(lon), std::move(shape), count};
}

// The library's bulk call over the positions, without the GIL (no Python object is touched
// inside). `statuses` and `grids` may be null.
void bulkHeights(const PyGridSet& self, const Positions& positions, double* values, Status* statuses,
                 std::int32_t* grids, bool radians, unsigned threads, bool fallThrough) {
    // The output arrays were allocated from positions.shape, so they hold count elements each.
    const std::size_t count = positions.count;
    QueryOptions options;
    options.unit = radians ? AngleUnit::radians : AngleUnit::degrees;
    options.threads = threads;
    options.fallThrough = fallThrough;
    // The GIL is released only after every Python object has been built. The arrays stay
    // referenced by their owners in the caller until the call returns.
    const py::gil_scoped_release released;
    // Empty spans stand for results not asked for. For an empty input every span is empty and the
    // call has nothing to write.
    self.set.heights(std::span<const double>(positions.lat.data(), count),
                     std::span<const double>(positions.lon.data(), count), std::span<double>(values, count),
                     statuses != nullptr ? std::span<Status>(statuses, count) : std::span<Status>(),
                     grids != nullptr ? std::span<std::int32_t>(grids, count) : std::span<std::int32_t>(), options);
}

py::array_t<double> heights(const py::object& handle, const py::handle& lat, const py::handle& lon, bool radians,
                            unsigned threads, bool fallThrough) {
    // The set is checked before the positions are converted, so a GridSet that was never opened
    // fails before any array is copied.
    const PyGridSet& self = gridSetOf(handle);
    const Positions positions = positionsOf(lat, lon);
    // The array is allocated without initial values; the bulk call writes every element.
    py::array_t<double> values(positions.shape);
    bulkHeights(self, positions, values.mutable_data(), nullptr, nullptr, radians, threads, fallThrough);
    return values;
}

py::object heightsWithStatus(const py::object& handle, const py::handle& lat, const py::handle& lon, bool radians,
                             unsigned threads, bool fallThrough) {
    // Validation runs in the same order as in heights(): the set, then the positions.
    const PyGridSet& self = gridSetOf(handle);
    const Positions positions = positionsOf(lat, lon);
    py::array_t<double> values(positions.shape);
    // Three arrays of the positions' shape. The uint8 array receives the Status bytes directly.
    py::array_t<std::uint8_t> statuses(positions.shape);
    py::array_t<std::int32_t> grids(positions.shape);
    // The statuses are written as Status values into the array's bytes, which numpy reads
    // back as their small integers; the StatusArray view gives them back one by one as
    // geoidbatch.Status, and costs nothing.
    static_assert(sizeof(Status) == sizeof(std::uint8_t));
    // The reinterpret_cast relies on Status being one byte, as the static_assert above checks.
    bulkHeights(self, positions, values.mutable_data(), reinterpret_cast<Status*>(statuses.mutable_data()),
                grids.mutable_data(), radians, threads, fallThrough);
    // view(StatusArray) makes a subclass view that shares the buffer without copying. HeightArrays
    // then bundles the three arrays as the namedtuple defined in defineTypes.
    return types().heightArrays(values, statuses.attr("view")(types().statusArray), grids);
}

// The sources as (kind, path or name) pairs: "directory", "file" or "model".
py::tuple pickledState(const py::handle& handle) {
    // Pickling reads the absolute sources stored at opening, not the paths as given.
    const PyGridSet& self = gridSetOf(handle);
    // Indexed by the enum's value, so this array follows the order of GridSource::Kind: directory,
    // then file, then model.
    const char* const kinds[] = {"directory", "file", "model"};
    py::list sources;
    for (const GridSource& source : self.sources) {
        const bool model = source.kind == GridSource::Kind::model;
        sources.append(
            py::make_tuple(kinds[static_cast<int>(source.kind)], model ? py::str(source.name) : pathText(source.path)));
    }
    // The state is a 1-tuple holding the list; unpickled checks that size.
    return py::make_tuple(sources);
}

PyGridSet unpickled(const py::tuple& state) {
    // Any other shape of state raises RuntimeError through pybind11's translation of
    // std::runtime_error.
    if (state.size() != 1) throw std::runtime_error("GridSet: unknown pickled state");
    std::vector<GridSource> sources;
    // Paths come back as the str values that pathText produced. pathOf re-encodes them with
    // surrogateescape, so undecodable bytes survive the round trip.
    for (const py::handle item : state[0]) {
        const auto pair = item.cast<py::tuple>();
        const auto kind = pair[0].cast<std::string>();
        if (kind == "directory")
            sources.push_back(GridSource::directory(pathOf(pair[1])));
        else if (kind == "file")
            sources.push_back(GridSource::file(pathOf(pair[1])));
        else if (kind == "model")
            sources.push_back(GridSource::model(modelNameOf(pair[1])));
        else
            throw std::runtime_error("GridSet: unknown pickled state");
    }
    // The paths are already absolute, so the same list is used for opening and for a later
    // pickling.
    return opened(sources, sources);
}

// How every pickle protocol takes a set: as protocol 2 does (a new object, then its
// state through __setstate__, which opens it), so that protocols 0 and 1 do not fall back
// on copyreg's reconstructor, which cannot make a GridSet.
py::tuple reduced(const py::handle& handle) {
    // The state comes from gridSetOf, so pickling an unopened GridSet raises ValueError.
    py::tuple state = pickledState(handle);
    // copyreg.__newobj__(cls) calls cls.__new__(cls). pickle then passes the state to
    // __setstate__, defined by py::pickle, which opens the set into the new object.
    return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"), py::make_tuple(py::type::of(handle)),
                          state);
}

py::str describe(const py::handle& handle) {
    // The description uses the recorded sources and the count of loaded grids, which can be
    // smaller than the number of files tried.
    const PyGridSet& self = gridSetOf(handle);
    const std::vector<GridSource>& sources = self.sources;
    const auto isFile = [](const GridSource& source) { return source.kind == GridSource::Kind::file; };
    py::list names;
    // Several sources that are all files are summarised by their count. For example, three files
    // with two loaded give "<geoidbatch.GridSet: 2 grids from 3 files>".
    if (sources.size() > 1 && std::all_of(sources.begin(), sources.end(), isFile)) {
        names.append(py::str(std::to_string(sources.size()) + " files"));
    } else {
        // A path as Python writes a str: quoted, and escaped where a name is not UTF-8.
        for (const GridSource& source : sources) {
            // Models are shown as "model NAME" and paths through repr. One directory "/g" with one
            // loaded grid gives "<geoidbatch.GridSet: 1 grid from '/g'>".
            names.append(source.kind == GridSource::Kind::model ? py::str("model " + source.name)
                                                                : py::repr(pathText(source.path)));
        }
    }
    const std::size_t count = self.set.grids().size();
    // The grid count picks between the singular and plural forms; the names are joined with ", ".
    return py::str("<geoidbatch.GridSet: {} {} from {}>")
        .format(count, count == 1 ? "grid" : "grids", py::str(", ").attr("join")(names));
}

// A frozen dataclass of this module, so that it prints, compares, converts with
// dataclasses.asdict() and pickles like one written in Python.
// Its name and its doc are kept apart by the fields, as in dataclasses.make_dataclass(),
// so that one is not passed for the other.
py::object makeDataclass(py::module_& module, const char* name,
                         std::initializer_list<std::pair<const char*, py::handle>> fields, const char* doc) {
    // make_dataclass takes its fields as (name, type) pairs. The "types" may be strings, which
    // serve only as annotations.
    py::list fieldList;
    for (const auto& [field, type] : fields) fieldList.append(py::make_tuple(field, type));
    py::object made =
        py::module_::import("dataclasses").attr("make_dataclass")(name, fieldList, py::arg("frozen") = true);
    // Setting __module__ and storing the class under its name in this module lets pickle and copy
    // find the class again by module and name.
    made.attr("__module__") = module.attr("__name__");
    made.attr("__doc__") = doc;
    // The module attribute holds a reference of its own; the returned object gives the caller one
    // more to keep.
    module.attr(name) = made;
    return made;
}

// The released reference belongs to PythonTypes.model from here on and is never decremented.
py::handle defineModel(py::module_& module, const py::object& strType) {
    return makeDataclass(module, "Model", {{"name", strType}},
                         "An installed model by name, as a source of GridSet(sources=[...]):\n"
                         "Model(\"egm96-15\"). GridSet.model_directories() says where models are found.")
        .release();
}

// The array type of heights_with_status().statuses, written in Python: a numpy subclass
// whose elements come back as Status values, while comparisons, sums and counts stay
// numpy's own, on the uint8 codes and at numpy's speed.
constexpr const char* STATUS_ARRAY_SOURCE = R"(
def make(numpy, Status):
    class StatusArray(numpy.ndarray):
        def __getitem__(self, index):
            item = super().__getitem__(index)
            return item if isinstance(item, numpy.ndarray) else Status(item)

        def __iter__(self):
            if self.ndim == 1:
                return map(Status, self.view(numpy.ndarray).tolist())
            return super().__iter__()

        def tolist(self):
            def statuses(codes):
                return [statuses(code) for code in codes] if isinstance(codes, list) else Status(codes)
            return statuses(self.view(numpy.ndarray).tolist())

        def __array_ufunc__(self, ufunc, method, *inputs, **keywords):
            # What numpy computes from statuses (a comparison, a count) is not a status.
            def plain(values):
                return tuple(v.view(numpy.ndarray) if isinstance(v, StatusArray) else v for v in values)
            if "out" in keywords:
                keywords["out"] = plain(keywords["out"])
            return getattr(ufunc, method)(*plain(inputs), **keywords)
    return StatusArray
)";

py::object makeStatusArray(py::module_& module, const py::object& status) {
    py::dict scope;
    // The source is executed in a fresh dict, so its names stay out of the module; only the
    // factory `make` is taken from the scope.
    py::exec(STATUS_ARRAY_SOURCE, scope);
    // The class is built inside a function so that it closes over numpy and the Status enum of
    // this module.
    py::object made = scope["make"](py::module_::import("numpy"), status);
    made.attr("__module__") = module.attr("__name__");
    // A class defined inside a function has a qualname like "make.<locals>.StatusArray", which
    // pickle cannot look up. The name is reset to match the module attribute set below.
    made.attr("__qualname__") = "StatusArray";
    made.attr("__doc__") =
        "The statuses of heights_with_status(): a numpy array of uint8 Status codes whose\n"
        "elements come back as Status values (r.statuses[0], list(r.statuses), .tolist()).\n"
        "Comparisons and counts are numpy's, at its speed, on the codes:\n"
        "  numpy.count_nonzero(r.statuses == geoidbatch.Status.OUTSIDE)";
    module.attr("StatusArray") = made;
    return made;
}

// Status, its names and the StatusArray that holds their codes.
void defineStatus(py::module_& module, PythonTypes& made) {
    // Member k gets code k, so memberNames must follow the order of the library's Status values.
    // STATUS_NAMES[k] is built from the same k, which keeps the two lists aligned.
    py::list members;
    const char* const memberNames[] = {"SPLINE6",    "SPLINE4",  "QUADRATIC3", "OUTSIDE",
                                       "DATA_LIMIT", "NAN_NODE", "BEYOND_POLE"};
    py::tuple statusNames(std::size(memberNames));
    for (std::size_t k = 0; k < std::size(memberNames); ++k) {
        members.append(py::make_tuple(memberNames[k], k));
        statusNames[k] = statusName(static_cast<Status>(k));
    }
    // The functional IntEnum API. module= makes members pickle as geoidbatch.Status, and IntEnum
    // keeps them equal to their integer codes.
    py::object status =
        py::module_::import("enum").attr("IntEnum")("Status", members, py::arg("module") = "geoidbatch");
    status.attr("__doc__") =
        "How a position got its value, or why it has none: the elements of\n"
        "heights_with_status().statuses (a StatusArray of their codes); Status(code) turns a\n"
        "code into its member, and STATUS_NAMES[code] is the name the command line shows.\n"
        "  SPLINE6     natural splines over 6x6 nodes\n"
        "  SPLINE4     the same over 4x4 nodes, near a grid's edge\n"
        "  QUADRATIC3  a 3x3 fit, in the strip a hundredth of a cell wide along a grid's\n"
        "              northern and eastern limit of coverage\n"
        "  OUTSIDE     no grid covers the position (no value)\n"
        "  DATA_LIMIT  the 3x3 fit met a node beyond +-99.999 or not a number (no value)\n"
        "  NAN_NODE    a spline window held a NaN node (no value)\n"
        "  BEYOND_POLE the latitude lies beyond +-90 degrees, by more than 1e-9 (no value,\n"
        "              whatever a grid's rows hold)";
    module.attr("Status") = status;
    module.attr("STATUS_NAMES") = statusNames;
    // StatusArray needs Status, so it is created only after Status has been defined.
    made.statusArray = makeStatusArray(module, status).release();
}

void defineTypes(py::module_& module) {
    // The builtin types serve as field annotations for the dataclasses.
    const py::object builtins = py::module_::import("builtins");
    const py::object floatType = builtins.attr("float");
    const py::object intType = builtins.attr("int");
    const py::object strType = builtins.attr("str");
    PythonTypes& made = types();

    // GridSetError is a subclass of RuntimeError, so existing handlers of RuntimeError also catch
    // it.
    made.gridSetError = PyErr_NewExceptionWithDoc(
        "geoidbatch.GridSetError",
        "No grid of a set could be loaded. The message says where the set was looked for and\n"
        "why nothing loaded; .report holds a GridReport for every file that was tried.",
        PyExc_RuntimeError, nullptr);
    module.attr("GridSetError") = py::handle(made.gridSetError);

    // Status and StatusArray come first; the dataclasses below do not depend on them.
    defineStatus(module, made);

    // The field order here is the positional order that headerObject uses.
    made.gridHeader =
        makeDataclass(module, "GridHeader",
                      {{"south_lat", floatType},
                       {"west_lon", floatType},
                       {"lat_spacing", floatType},
                       {"lon_spacing", floatType},
                       {"row_count", intType},
                       {"column_count", intType},
                       {"kind", intType}},
                      "A grid file's header as stored: row 1 (the southernmost) at south_lat, column 1\n"
                      "(the westernmost) at west_lon, degrees east-positive; kind is carried along, unused.")
            .release();
    // Model is defined before GridReport, whose source field names it in an annotation.
    made.model = defineModel(module, strType);
    made.gridExtent =
        makeDataclass(
            module, "GridExtent",
            {{"south_lat", floatType}, {"north_lat", floatType}, {"west_lon", floatType}, {"east_lon", floatType}},
            "An area between two latitudes and two longitudes, degrees, bounds included.")
            .release();
    // Nine fields, in the positional order that reportObject passes.
    made.gridReport =
        makeDataclass(module, "GridReport",
                      {{"path", strType},
                       {"source", py::str("str | Model")},
                       {"state", strType},
                       {"reason", strType},
                       {"header", py::str("GridHeader | None")},
                       {"extent", py::str("GridExtent | None")},
                       {"covered", py::str("GridExtent | None")},
                       {"file_length", intType},
                       {"needed_length", intType}},
                      "One grid file as opening found it.\n"
                      "  path           as opened\n"
                      "  source         the source that named it: the directory or the file as given,\n"
                      "                 or a Model\n"
                      "  state          'loaded', 'absent', 'cannot open', 'short file', 'unsound header',\n"
                      "                 'not a grid file' or 'wrong length'\n"
                      "  reason         why it is not in the set; empty when it is\n"
                      "  header         a GridHeader as read; None when none could be\n"
                      "  extent         the outermost rows and columns (None unless loaded)\n"
                      "  covered        the extent less one spacing on every side: the positions the grid\n"
                      "                 serves (None unless loaded)\n"
                      "  file_length    bytes in the file\n"
                      "  needed_length  bytes the header's rows and columns need; nodes a loaded file\n"
                      "                 lacks read as NaN")
            .release();

    // A namedtuple with module= so that a HeightArrays result pickles and reprs as
    // geoidbatch.HeightArrays.
    py::object heightArrays = py::module_::import("collections")
                                  .attr("namedtuple")("HeightArrays", py::make_tuple("values", "statuses", "grids"),
                                                      py::arg("module") = "geoidbatch");
    heightArrays.attr("__doc__") =
        "What heights_with_status() gives: values (float64, NaN where there is no value),\n"
        "statuses (a StatusArray: uint8 codes whose elements come back as Status values) and\n"
        "grids (int32 indices into GridSet.grids, -1 where no grid served).";
    module.attr("HeightArrays") = heightArrays;
    // The module attribute keeps one reference; the released one belongs to PythonTypes for the
    // life of the process.
    made.heightArrays = heightArrays.release();
}

void defineGridSet(py::module_& module) {
    // py::init(&openSource) makes the constructor a factory. Only a successful open constructs the
    // holder that gridSetOf checks. The defaults for threads and fall_through are read from
    // QueryOptions, so they follow the library's own defaults.
    py::class_<PyGridSet>(module, "GridSet",
                          "Grids in an order of priority: the first grid that covers a position serves it\n"
                          "(but see fall_through in heights()). A set never changes once opened; queries may\n"
                          "run from any number of threads.")
        .def(py::init(&openSource), py::arg("directory") = py::none(), py::kw_only(), py::arg("files") = py::none(),
             py::arg("model") = py::none(), py::arg("sources") = py::none(),
             "Opens one of:\n"
             "  directory  the eighteen fixed grid names (k7306u00.bin ... k7306g00.bin) in it;\n"
             "  files      grid files of any names, a list in priority order;\n"
             "  model      an installed model by name (see model_directories());\n"
             "  sources    a list in priority order of directories and grid files (paths, each\n"
             "             taken as what it is) and models (Model(\"egm96-15\") or (\"model\",\n"
             "             \"egm96-15\")); a directory gives its fixed names at its place. A file\n"
             "             reached twice is opened once, at its first place.\n"
             "Raises FileNotFoundError for a directory, file or model that does not exist,\n"
             "NotADirectoryError, ValueError for an empty list or a name no model can have, and\n"
             "GridSetError when no grid loads. Pickles as the absolute paths and model names it\n"
             "was opened from, in their order: unpickling opens them again.")
        .def("heights", &heights, py::arg("lat"), py::arg("lon"), py::kw_only(), py::arg("radians") = false,
             py::arg("threads") = QueryOptions{}.threads, py::arg("fall_through") = QueryOptions{}.fallThrough,
             "Heights of the positions (lat[k], lon[k]): a float64 array of their shape, NaN\n"
             "where there is no value.\n"
             "  lat, lon  arrays or sequences of one shape (no broadcasting); degrees, any\n"
             "            longitude convention;\n"
             "  radians   take them as radians, converted with the batch run's own factor\n"
             "            (RADIANS_TO_DEGREES), so values are those output.usr shows. With\n"
             "            radians, where the batch run writes a value the value is the same,\n"
             "            except beyond a pole (BEYOND_POLE); where it writes 999.999, the\n"
             "            library may still serve a grid written on another longitude convention;\n"
             "  threads   threads that share the work, 0 for one per hardware thread; the\n"
             "            values are the same whatever the count;\n"
             "  fall_through  where the first grid that covers a position meets an unusable\n"
             "            node (DATA_LIMIT or NAN_NODE), take the next grid in priority that\n"
             "            covers it and gives a value (off: the batch run's rule).\n"
             "A latitude beyond +-90 degrees gets no value (Status.BEYOND_POLE), even where a grid's\n"
             "rows reach past the pole. Runs without the GIL. Raises ValueError when the shapes\n"
             "differ, TypeError for what is not numbers, and MemoryError for an input too large\n"
             "to convert to float64.\n"
             "Values are in metres. For heights h and H in feet, take N into feet first, by one\n"
             "multiplication, as geoidbatch heights --height-unit does:\n"
             "  H = h - grid_set.heights(lat, lon) * geoidbatch.US_SURVEY_FEET_PER_METRE  # ftUS\n"
             "  h = H + grid_set.heights(lat, lon) * geoidbatch.FEET_PER_METRE            # ft\n"
             "never h - N with N in metres.")
        .def("heights_with_status", &heightsWithStatus, py::arg("lat"), py::arg("lon"), py::kw_only(),
             py::arg("radians") = false, py::arg("threads") = QueryOptions{}.threads,
             py::arg("fall_through") = QueryOptions{}.fallThrough,
             "As heights(), with how each position got its value: a HeightArrays of values,\n"
             "statuses (a StatusArray, whose elements are Status values) and grids (indices into\n"
             "GridSet.grids of the grid that finally served, -1 where none did), each of the\n"
             "positions' shape.")
        .def_property_readonly(
            "grids", [](const py::handle& self) { return gridSetOf(self).grids; },
            "The loaded grids in priority order, a tuple of GridReports; heights_with_status().grids\n"
            "indexes it.")
        .def_property_readonly(
            "report", [](const py::handle& self) { return gridSetOf(self).report; },
            "Every file that opening tried, in priority order, loaded or not: a tuple of GridReports.")
        .def_static(
            "model_directories",
            [] {
                // A static method, so the search order can be read without opening a set. Each
                // directory is converted as the paths in reports are.
                py::list directories;
                for (const std::filesystem::path& directory : GridSet::modelDirectories()) {
                    directories.append(pathText(directory));
                }
                return directories;
            },
            "Where models are looked for, in order: the directories of GEOIDBATCH_MODEL_PATH, then\n"
            "the models directory beside this module (where pip and the installs put them), then\n"
            "share/geoidbatch/models beside the Python interpreter's bin directory, then the\n"
            "directory the library was configured to be installed for.")
        .def("__repr__", &describe)
        .def("__reduce__", &reduced)
        .def(py::pickle(&pickledState, &unpickled));
}

// The command `geoidbatch` of a pip install: the program the wheel carries in the
// package's bin directory, run in this process's place with the arguments given, and with
// the package's models directory after any of GEOIDBATCH_MODEL_PATH, so that it finds
// the models the wheel carries as the module does.
void runProgram() {
    // Everything here goes through Python's os module, so the environment and execv are those of
    // the running interpreter.
    const py::module_ os = py::module_::import("os");
    const py::object join = os.attr("path").attr("join");
    // The directory that holds the imported geoidbatch module, where bin/ and models/ are found.
    const py::object package = os.attr("path").attr("dirname")(py::module_::import("geoidbatch").attr("__file__"));
    const py::object program = join(package, "bin", "geoidbatch");
    const py::object models = join(package, "models");
    const py::object environment = os.attr("environ");
    // An unset variable gives the empty string, which counts as false just below.
    const py::object given = environment.attr("get")("GEOIDBATCH_MODEL_PATH", "");
    // The package's models come after any directories already given. For example, "/m" becomes
    // "/m:<package>/models" with ':' as os.pathsep; unset or empty gives just "<package>/models".
    environment["GEOIDBATCH_MODEL_PATH"] = py::bool_(given) ? py::object(given + os.attr("pathsep") + models) : models;
    py::list arguments;
    arguments.append("geoidbatch");
    // argv[0] is replaced by "geoidbatch" and the remaining arguments are passed unchanged.
    const py::list givenArguments = py::module_::import("sys").attr("argv");
    for (std::size_t k = 1; k < givenArguments.size(); ++k) arguments.append(givenArguments[k]);
    // execv replaces the process and does not return when it succeeds. A failure raises OSError
    // from the os module.
    os.attr("execv")(program, arguments);
}

}  // namespace

PYBIND11_MODULE(geoidbatch, module) {
    module.doc() =
        "Geoid heights interpolated from regional grid files, over numpy arrays.\n\n"
        "Open a GridSet once (directories of the eighteen fixed grid names, grid files and installed\n"
        "models, in priority order) and ask it for heights of any number of positions. Values are the\n"
        "library's exact doubles: with radians=True, the very values the batch run writes to output.usr.";
    // The library's version and conversion factors are exported unchanged, so Python code
    // multiplies by the same doubles as the command line.
    module.attr("__version__") = VERSION;
    module.attr("RADIANS_TO_DEGREES") = RADIANS_TO_DEGREES;
    module.attr("FEET_PER_METRE") = FEET_PER_METRE;
    module.attr("US_SURVEY_FEET_PER_METRE") = US_SURVEY_FEET_PER_METRE;
    // Types must exist in PythonTypes before any GridSet is opened, because the report conversion
    // reads them.
    defineTypes(module);

    // The GridSet class itself, whose docstrings refer to the types defined just above.
    defineGridSet(module);
    module.def("_run_program", &runProgram,
               "Runs the program geoidbatch that the package carries, with sys.argv[1:], in this\n"
               "process's place: the command `geoidbatch` of a pip install.");
}
