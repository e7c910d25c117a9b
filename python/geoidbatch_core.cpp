// geoidbatch._core: the library's GridSet over numpy arrays, the compiled part of the
// package. It knows no Python type of the package: reports come back as tuples and a set
// that cannot be opened as OpenError(kind, message, reports), which geoidbatch/__init__.py
// turns into its dataclasses and exceptions. Every value comes from the library's bulk
// calls; nothing here computes a height.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "geoidbatch/geoidbatch.h"

namespace py = pybind11;
using namespace geoidbatch;

namespace {

using InputArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Made once at import and kept for the life of the process, so that nothing is freed
// after the interpreter has gone.
PyObject* openError = nullptr;

// The library's text as Python shows it. A message may name a file whose name is not
// UTF-8: such bytes read as \xHH, so that the message is always a str and prints.
py::str messageText(const std::string& text) {
    PyObject* made = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
    if (made == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(made);
}

// Paths as Python shows them: undecodable bytes come back as they went in
// (surrogateescape), as os.fsdecode gives them.
py::str pathText(const std::filesystem::path& path) {
    const std::string& native = path.native();
    PyObject* text = PyUnicode_DecodeFSDefaultAndSize(native.data(), static_cast<Py_ssize_t>(native.size()));
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

py::object headerTuple(const GridHeader& header) {
    return py::make_tuple(header.southLat, header.westLon, header.latSpacing, header.lonSpacing, header.rowCount,
                          header.columnCount, header.kind);
}

py::object extentTuple(const GridExtent& extent) {
    return py::make_tuple(extent.southLat, extent.northLat, extent.westLon, extent.eastLon);
}

// The source kinds by the words geoidbatch.GridSet pickles them with.
constexpr const char* SOURCE_KINDS[] = {"directory", "file", "model"};

py::tuple sourceTuple(const GridSource& source) {
    const bool model = source.kind == GridSource::Kind::model;
    return py::make_tuple(SOURCE_KINDS[static_cast<int>(source.kind)],
                          model ? py::str(source.name) : pathText(source.path));
}

// A GridReport as a tuple, in the order of the fields of geoidbatch.GridReport, but for
// its source, which is a (kind, path or name) pair.
py::tuple reportTuple(const GridReport& report) {
    const bool loaded = report.state == GridState::loaded;
    const bool headerRead =
        loaded || report.state == GridState::unsoundHeader || report.state == GridState::wrongLength;
    return py::make_tuple(pathText(report.path), sourceTuple(report.source), gridStateName(report.state),
                          messageText(report.reason), headerRead ? headerTuple(report.header) : py::none(),
                          loaded ? extentTuple(report.extent) : py::none(),
                          loaded ? extentTuple(report.covered) : py::none(), report.fileLength, report.neededLength,
                          messageText(report.format), messageText(report.modelName), messageText(report.verticalCrs));
}

py::tuple reportTuples(const std::vector<GridReport>& reports) {
    py::tuple tuple(reports.size());
    for (std::size_t k = 0; k < reports.size(); ++k) tuple[k] = reportTuple(reports[k]);
    return tuple;
}

// The kind goes as the library's code, which geoidbatch.GridSetErrorKind names, so that a
// kind added to the library needs no change here.
[[noreturn]] void raiseOpenError(const GridSetError& error) {
    const py::tuple arguments =
        py::make_tuple(static_cast<int>(error.kind()), messageText(error.what()), reportTuples(error.report()));
    PyErr_SetObject(openError, arguments.ptr());
    throw py::error_already_set();
}

// One source as geoidbatch.GridSet passes it: ("directory" or "file", bytes) or
// ("model", str), already checked there.
GridSource sourceOf(const py::handle& item) {
    const auto pair = item.cast<py::tuple>();
    const auto kind = pair[0].cast<std::string>();
    if (kind == "model") return GridSource::model(pair[1].cast<std::string>());
    std::filesystem::path path(static_cast<std::string>(pair[1].cast<py::bytes>()));
    if (kind == "directory") return GridSource::directory(std::move(path));
    if (kind == "file") return GridSource::file(std::move(path));
    throw py::value_error("unknown source kind: " + kind);
}

// The library's rule for a grid file named as a source that does not exist.
OpenOptions openOptions(bool refuseMissing) {
    OpenOptions options;
    options.missingFiles = refuseMissing ? MissingFiles::refuse : MissingFiles::skip;
    return options;
}

class CoreGridSet {
public:
    CoreGridSet(const py::iterable& given, bool refuseMissing) : set_(opened(given, refuseMissing)) {}

    py::tuple grids() const { return reportTuples(set_.grids()); }
    py::tuple report() const { return reportTuples(set_.report()); }

    // The library's bulk call over the positions, without the GIL (no Python object is
    // touched inside). `statuses` and `grids` may be empty.
    void heights(const InputArray& lat, const InputArray& lon, double* values, Status* statuses, std::int32_t* grids,
                 const QueryOptions& options) const {
        const auto count = static_cast<std::size_t>(lat.size());
        const std::span<Status> statusSpan(statuses, statuses != nullptr ? count : 0);
        const std::span<std::int32_t> gridSpan(grids, grids != nullptr ? count : 0);
        const py::gil_scoped_release released;
        set_.heights(std::span<const double>(lat.data(), count), std::span<const double>(lon.data(), count),
                     std::span<double>(values, count), statusSpan, gridSpan, options);
    }

    void heightsOnLattice(const InputArray& lat, const InputArray& lon, double* values, Status* statuses,
                          std::int32_t* grids, const QueryOptions& options) const {
        const auto rows = static_cast<std::size_t>(lat.size());
        const auto columns = static_cast<std::size_t>(lon.size());
        const std::size_t count = rows * columns;
        const std::span<Status> statusSpan(statuses, statuses != nullptr ? count : 0);
        const std::span<std::int32_t> gridSpan(grids, grids != nullptr ? count : 0);
        const py::gil_scoped_release released;
        set_.heightsOnLattice(std::span<const double>(lat.data(), rows), std::span<const double>(lon.data(), columns),
                              std::span<double>(values, count), statusSpan, gridSpan, options);
    }

private:
    static GridSet opened(const py::iterable& given, bool refuseMissing) {
        std::vector<GridSource> sources;
        for (const py::handle item : given) sources.push_back(sourceOf(item));
        try {
            return GridSet::open(sources, openOptions(refuseMissing));
        } catch (const GridSetError& error) {
            raiseOpenError(error);
        }
    }

    GridSet set_;
};

// `given` as a float64 array in C order, converted as numpy converts (a copy only where
// needed). A failure is numpy's own: MemoryError for an input too large to copy, and
// otherwise a TypeError that names the argument and numpy's reason.
InputArray inputArray(const py::handle& given, const char* name) {
    auto& numpy = py::detail::npy_api::get();
    // The flags with which pybind11 converts an argument of type InputArray.
    constexpr int flags = static_cast<int>(py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_) |
                          static_cast<int>(py::array::c_style) | static_cast<int>(py::array::forcecast);
    PyObject* made = numpy.PyArray_FromAny_(given.ptr(), py::dtype::of<double>().release().ptr(), 0, 0, flags, nullptr);
    if (made == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_MemoryError) != 0) throw py::error_already_set();
        py::error_already_set reason;
        const std::string message = std::string(name) + " must be numbers (an array or a sequence of them), not " +
                                    static_cast<std::string>(py::str(py::type::of(given).attr("__name__"))) + ": " +
                                    static_cast<std::string>(py::str(reason.value()));
        reason.restore();
        py::raise_from(PyExc_TypeError, message.c_str());
        throw py::error_already_set();
    }
    return py::reinterpret_steal<InputArray>(made);
}

// The options as geoidbatch.GridSet passes them, the rules as the codes of the library's
// enums.
QueryOptions queryOptions(bool radians, unsigned threads, bool fallThrough, Longitudes longitudes,
                          Latitudes latitudes) {
    QueryOptions options;
    options.unit = radians ? AngleUnit::radians : AngleUnit::degrees;
    options.threads = threads;
    options.fallThrough = fallThrough;
    options.longitudes = longitudes;
    options.latitudes = latitudes;
    return options;
}

// Values, and where asked statuses and grids, of one shape. The statuses are written as
// Status values into the array's bytes, which numpy reads back as their small integers.
struct Results {
    bool withStatus;
    py::array_t<double> values;
    py::array_t<std::uint8_t> statuses;
    py::array_t<std::int32_t> grids;

    Results(const std::vector<py::ssize_t>& shape, bool statusToo) :
        withStatus(statusToo),
        values(shape),
        statuses(statusToo ? shape : std::vector<py::ssize_t>{0}),
        grids(statusToo ? shape : std::vector<py::ssize_t>{0}) {}

    Status* statusData() {
        static_assert(sizeof(Status) == sizeof(std::uint8_t));
        return withStatus ? reinterpret_cast<Status*>(statuses.mutable_data()) : nullptr;
    }
    std::int32_t* gridData() { return withStatus ? grids.mutable_data() : nullptr; }

    py::object given() const {
        if (!withStatus) return values;
        return py::make_tuple(values, statuses, grids);
    }
};

py::object heights(const CoreGridSet& self, const py::handle& latGiven, const py::handle& lonGiven, bool radians,
                   unsigned threads, bool fallThrough, int longitudes, int latitudes, bool withStatus) {
    const InputArray lat = inputArray(latGiven, "lat");
    const InputArray lon = inputArray(lonGiven, "lon");
    const bool sameShape = lat.ndim() == lon.ndim() && std::equal(lat.shape(), lat.shape() + lat.ndim(), lon.shape());
    if (!sameShape) {
        throw py::value_error("lat and lon differ in shape: " + std::string(py::str(lat.attr("shape"))) + " and " +
                              std::string(py::str(lon.attr("shape"))));
    }
    Results results(std::vector<py::ssize_t>(lat.shape(), lat.shape() + lat.ndim()), withStatus);
    self.heights(lat, lon, results.values.mutable_data(), results.statusData(), results.gridData(),
                 queryOptions(radians, threads, fallThrough, static_cast<Longitudes>(longitudes),
                              static_cast<Latitudes>(latitudes)));
    return results.given();
}

py::object heightsOnLattice(const CoreGridSet& self, const py::handle& latGiven, const py::handle& lonGiven,
                            bool radians, unsigned threads, bool fallThrough, int longitudes, int latitudes,
                            bool withStatus) {
    const InputArray lat = inputArray(latGiven, "lat_axis");
    const InputArray lon = inputArray(lonGiven, "lon_axis");
    if (lat.ndim() != 1 || lon.ndim() != 1) {
        throw py::value_error("lat_axis and lon_axis are one-dimensional, not of shapes " +
                              std::string(py::str(lat.attr("shape"))) + " and " +
                              std::string(py::str(lon.attr("shape"))));
    }
    Results results({lat.size(), lon.size()}, withStatus);
    self.heightsOnLattice(lat, lon, results.values.mutable_data(), results.statusData(), results.gridData(),
                          queryOptions(radians, threads, fallThrough, static_cast<Longitudes>(longitudes),
                                       static_cast<Latitudes>(latitudes)));
    return results.given();
}

py::list modelDirectories() {
    py::list directories;
    for (const std::filesystem::path& directory : GridSet::modelDirectories()) directories.append(pathText(directory));
    return directories;
}

}  // namespace

PYBIND11_MODULE(_core, module) {
    module.doc() =
        "The compiled part of geoidbatch: the library's GridSet over numpy arrays. Use the package\n"
        "geoidbatch, which gives it its types and its exceptions.";
    module.attr("VERSION") = VERSION;
    module.attr("RADIANS_TO_DEGREES") = RADIANS_TO_DEGREES;
    module.attr("FEET_PER_METRE") = FEET_PER_METRE;
    module.attr("US_SURVEY_FEET_PER_METRE") = US_SURVEY_FEET_PER_METRE;
    py::tuple statusNames(static_cast<std::size_t>(Status::beyondPole) + 1);
    for (std::size_t k = 0; k < statusNames.size(); ++k) statusNames[k] = statusName(static_cast<Status>(k));
    module.attr("STATUS_NAMES") = statusNames;

    openError = PyErr_NewExceptionWithDoc("geoidbatch._core.OpenError",
                                          "A set that could not be opened: (kind, message, reports), the kind as\n"
                                          "the library's GridSetErrorKind code.",
                                          PyExc_Exception, nullptr);
    module.attr("OpenError") = py::handle(openError);

    py::class_<CoreGridSet>(module, "GridSet")
        .def(py::init<const py::iterable&, bool>(), py::arg("sources"), py::arg("refuse_missing"),
             "Opens (kind, path or name) pairs, in priority order; raises OpenError.")
        .def_property_readonly("grids", &CoreGridSet::grids, "The loaded grids' reports, as tuples.")
        .def_property_readonly("report", &CoreGridSet::report, "Every report of opening, as tuples.")
        .def("heights", &heights, py::arg("lat"), py::arg("lon"), py::arg("radians"), py::arg("threads"),
             py::arg("fall_through"), py::arg("longitudes"), py::arg("latitudes"), py::arg("with_status"),
             "The bulk call: values, or (values, statuses, grids), of the positions' shape.")
        .def("heights_on_lattice", &heightsOnLattice, py::arg("lat_axis"), py::arg("lon_axis"), py::arg("radians"),
             py::arg("threads"), py::arg("fall_through"), py::arg("longitudes"), py::arg("latitudes"),
             py::arg("with_status"), "The lattice call: as heights(), of shape (len(lat_axis), len(lon_axis)).");
    module.def("model_directories", &modelDirectories, "GridSet::modelDirectories(), as str.");
}
