"""Geoid heights interpolated from regional grid files, over numpy arrays.

Open a GridSet once (directories of the eighteen fixed grid names, grid files and installed
models, in priority order) and ask it for heights of any number of positions. Values are the
library's exact doubles; heights() says when they are the very values the batch run writes."""

from __future__ import annotations

import copyreg
import dataclasses
import enum
import errno
import os
import stat
import sys
from collections.abc import Iterable
from typing import TYPE_CHECKING, Any, NamedTuple, NoReturn, Union, overload

import numpy as np
import numpy.typing as npt

from geoidbatch import _core

__all__ = [
    "FEET_PER_METRE", "RADIANS_TO_DEGREES", "STATUS_NAMES", "US_SURVEY_FEET_PER_METRE", "GridExtent", "GridHeader",
    "GridReport", "GridSet", "GridSetError", "GridSetErrorKind", "HeightArrays", "Latitudes", "Longitudes",
    "MissingFiles", "Model", "Status", "StatusArray",
]

__version__: str = _core.VERSION
RADIANS_TO_DEGREES: float = _core.RADIANS_TO_DEGREES
FEET_PER_METRE: float = _core.FEET_PER_METRE
US_SURVEY_FEET_PER_METRE: float = _core.US_SURVEY_FEET_PER_METRE
#: The name the command line shows for each status code: STATUS_NAMES[Status.OUTSIDE] is "outside".
STATUS_NAMES: tuple[str, ...] = _core.STATUS_NAMES

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Status(enum.IntEnum):
    """How a position got its value, or why it has none: the elements of
    heights_with_status().statuses (a StatusArray of their codes); Status(code) turns a
    code into its member, and STATUS_NAMES[code] is the name the command line shows.
      SPLINE6     natural splines over 6x6 nodes
      SPLINE4     the same over 4x4 nodes, near a grid's edge
      QUADRATIC3  a 3x3 fit, in the strip a hundredth of a cell wide along a grid's
                  northern and eastern limit of coverage
      OUTSIDE     no grid covers the position (no value)
      DATA_LIMIT  the 3x3 fit met a node beyond +-99.999 or not a number (no value)
      NAN_NODE    a spline window held a NaN node (no value)
      BEYOND_POLE the latitude lies beyond +-90 degrees, by more than 1e-9 (no value,
                  whatever a grid's rows hold)"""

    # The library's codes (geoidbatch::Status), in its order.
    SPLINE6 = 0
    SPLINE4 = 1
    QUADRATIC3 = 2
    OUTSIDE = 3
    DATA_LIMIT = 4
    NAN_NODE = 5
    BEYOND_POLE = 6


class Longitudes(enum.Enum):
    """How a query matches longitudes with the grids' own (the library's Longitudes).
      ANY_TURN  east-positive in any convention: -180..180, 0..360 or beyond. A negative
                longitude is first moved up by 360, as the batch run does, and the first
                grid in priority that covers it serves; when none does, each grid in
                priority is tried with the longitude moved by whole turns into its range.
      AS_GIVEN  compared with the grids exactly as given, nothing added: for a caller
                that applies a rule of its own."""

    ANY_TURN = 0
    AS_GIVEN = 1


class Latitudes(enum.Enum):
    """Whether a query gives latitudes beyond the poles a value (the library's Latitudes).
      WITHIN_POLES  a latitude beyond +-90 degrees gets no value (Status.BEYOND_POLE), even
                    where a grid's rows reach past the pole
      AS_GIVEN      compared with the grids as given: the batch run's rule, under which a
                    grid whose rows reach past a pole serves there"""

    WITHIN_POLES = 0
    AS_GIVEN = 1


class MissingFiles(enum.Enum):
    """What opening does with a grid file named as a source that does not exist (the
    library's MissingFiles): one rule in C++, C and Python.
      REFUSE  the default: FileNotFoundError, whose .kind is GridSetErrorKind.MISSING_FILE,
              before any grid is opened, since a set without a grid its caller named would
              give another grid's heights where that grid's are expected
      SKIP    skipped and reported ('cannot open', with the system's reason) as any named
              file that cannot be used is: the set opens when another grid loads"""

    SKIP = 0
    REFUSE = 1


class GridSetErrorKind(enum.Enum):
    """Why a set could not be opened (the library's GridSetErrorKind): the .kind of the
    exception that GridSet() raises then.
      NO_SOURCE        no source, or no file, was given                    ValueError
      NOT_DIRECTORY    a directory that does not exist, is not a directory
                       or cannot be read             FileNotFoundError, NotADirectoryError
                                                     or another OSError
      NOT_MODEL_NAME   a name no model can have                            ValueError
      MODEL_NOT_FOUND  no model directory holds the name                   FileNotFoundError
      NOTHING_LOADED   sources named files and none loaded                 GridSetError
      MISSING_FILE     a named file that does not exist, under
                       MissingFiles.REFUSE                                 FileNotFoundError"""

    NO_SOURCE = 0
    NOT_DIRECTORY = 1
    NOT_MODEL_NAME = 2
    MODEL_NOT_FOUND = 3
    NOTHING_LOADED = 4
    MISSING_FILE = 5


@dataclasses.dataclass(frozen=True)
class GridHeader:
    """A grid file's header as stored: row 1 (the southernmost) at south_lat, column 1
    (the westernmost) at west_lon, degrees east-positive; kind is carried along, unused."""

    south_lat: float
    west_lon: float
    lat_spacing: float
    lon_spacing: float
    row_count: int
    column_count: int
    kind: int


@dataclasses.dataclass(frozen=True)
class GridExtent:
    """An area between two latitudes and two longitudes, degrees, bounds included."""

    south_lat: float
    north_lat: float
    west_lon: float
    east_lon: float


@dataclasses.dataclass(frozen=True)
class Model:
    """An installed model by name, as a source of GridSet(sources=[...]):
    Model("egm96-15"). GridSet.model_directories() says where models are found."""

    name: str


@dataclasses.dataclass(frozen=True)
class GridReport:
    """One grid file as opening found it.
      path           as opened
      source         the source that named it: the directory or the file as given,
                     or a Model
      state          'loaded', 'absent', 'cannot open', 'short file', 'unsound header',
                     'not a grid file' or 'wrong length'
      reason         why it is not in the set; empty when it is
      header         a GridHeader as read; None when none could be
      extent         the outermost rows and columns (None unless loaded)
      covered        the extent less one spacing on every side: the positions the grid
                     serves (None unless loaded)
      file_length    bytes in the file
      needed_length  bytes the header's rows and columns need; nodes a loaded file
                     lacks read as NaN
      format         the file's format once its content told it ('grid file', 'GTX',
                     'ISG 2.0' ...); empty where the file was not read
      model_name     the model the grid's heights belong to, where something states it;
                     empty otherwise, never guessed
      vertical_crs   the vertical CRS whose heights the grid gives, as stated (an
                     authority code such as 'EPSG:5703', or WKT); empty otherwise"""

    path: str
    source: str | Model
    state: str
    reason: str
    header: GridHeader | None
    extent: GridExtent | None
    covered: GridExtent | None
    file_length: int
    needed_length: int
    format: str = ""
    model_name: str = ""
    vertical_crs: str = ""


if TYPE_CHECKING:
    _StatusCodes = np.ndarray[Any, np.dtype[np.uint8]]
else:
    _StatusCodes = np.ndarray


class StatusArray(_StatusCodes):
    """The statuses of heights_with_status(): a numpy array of uint8 Status codes whose
    elements come back as Status values (r.statuses[0], list(r.statuses), .tolist()).
    Comparisons and counts are numpy's, at its speed, on the codes:
      numpy.count_nonzero(r.statuses == geoidbatch.Status.OUTSIDE)"""

    def __getitem__(self, index: Any) -> Any:
        item = super().__getitem__(index)
        return item if isinstance(item, np.ndarray) else Status(item)

    def __iter__(self) -> Any:
        if self.ndim == 1:
            return map(Status, self.view(np.ndarray).tolist())
        return super().__iter__()

    def tolist(self) -> list[Status]:
        # Nested lists of them, for more than one dimension.
        def statuses(codes: Any) -> Any:
            return [statuses(code) for code in codes] if isinstance(codes, list) else Status(codes)

        listed: list[Status] = statuses(self.view(np.ndarray).tolist())
        return listed

    def __array_ufunc__(self, ufunc: np.ufunc, method: str, *inputs: Any, **keywords: Any) -> Any:
        # What numpy computes from statuses (a comparison, a count) is not a status.
        def plain(values: tuple[Any, ...]) -> tuple[Any, ...]:
            return tuple(v.view(np.ndarray) if isinstance(v, StatusArray) else v for v in values)

        if "out" in keywords:
            keywords["out"] = plain(keywords["out"])
        return getattr(ufunc, method)(*plain(inputs), **keywords)


class HeightArrays(NamedTuple):
    """What heights_with_status() gives: values (float64, NaN where there is no value),
    statuses (a StatusArray: uint8 codes whose elements come back as Status values) and
    grids (int32 indices into GridSet.grids, -1 where no grid served)."""

    values: npt.NDArray[np.float64]
    statuses: StatusArray
    grids: npt.NDArray[np.int32]


class GridSetError(RuntimeError):
    """No grid of a set could be loaded. The message says where the set was looked for and
    why nothing loaded; .report holds a GridReport for every file that was tried, and .kind
    is GridSetErrorKind.NOTHING_LOADED."""

    report: tuple[GridReport, ...] = ()
    kind: GridSetErrorKind = GridSetErrorKind.NOTHING_LOADED


def _report(fields: tuple[Any, ...]) -> GridReport:
    """A GridReport from the tuple _core gives for one."""
    path, (source_kind, source), state, reason, header, extent, covered, *rest = fields
    return GridReport(path, Model(source) if source_kind == "model" else source, state, reason,
                      GridHeader(*header) if header is not None else None,
                      GridExtent(*extent) if extent is not None else None,
                      GridExtent(*covered) if covered is not None else None, *rest)


def _reports(tuples: Iterable[tuple[Any, ...]]) -> tuple[GridReport, ...]:
    return tuple(_report(fields) for fields in tuples)


def _raise_open_error(failure: _core.OpenError, sources: list[_Source]) -> NoReturn:
    """The one place where the library's refusal to open becomes the Python exception that
    callers catch, with the library's kind in .kind and its message."""
    code, message, reports = failure.args
    kind = GridSetErrorKind(code)
    error: Exception
    if kind is GridSetErrorKind.NOTHING_LOADED:
        error = GridSetError(message)
        error.report = _reports(reports)
    elif kind is GridSetErrorKind.MODEL_NOT_FOUND:
        error = FileNotFoundError(message)
    elif kind is GridSetErrorKind.NOT_DIRECTORY:
        error = _directory_error(message, sources)
    elif kind is GridSetErrorKind.MISSING_FILE:
        error = _missing_file_error(sources) or FileNotFoundError(message)
    else:
        error = ValueError(message)
    _raise(error, kind)


def _raise(error: Exception, kind: GridSetErrorKind) -> NoReturn:
    error.kind = kind  # type: ignore[attr-defined]
    raise error from None


def _directory_error(message: str, sources: list[_Source]) -> OSError:
    """The library refused a directory: as OSError, whose class says the system's reason
    (FileNotFoundError, NotADirectoryError, PermissionError) for a caller to catch, and
    whose filename is the path as given. The library's error carries its kind but not the
    system's code, so the code is read here, after the refusal, from the directory."""
    for source in sources:
        if source.kind != "directory":
            continue
        try:
            if stat.S_ISDIR(os.stat(source.path or b".").st_mode):
                continue
        except OSError as failure:
            return OSError(failure.errno, failure.strerror, source.given)
        return OSError(errno.ENOTDIR, os.strerror(errno.ENOTDIR), source.given)
    return OSError(message)


def _missing_file_error(sources: list[_Source]) -> OSError | None:
    """The first file source that does not exist, as FileNotFoundError with the path as
    given for its filename; None when every one exists."""
    for source in sources:
        if source.kind != "file":
            continue
        try:
            os.stat(source.path)
        except (FileNotFoundError, NotADirectoryError):
            return FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), source.given)
        except OSError:
            pass
    return None


class _Source(NamedTuple):
    """One source as _core takes it, with the argument it came from."""

    kind: str  # "directory", "file" or "model"
    path: bytes  # empty for a model
    name: str  # a model's name, empty otherwise
    given: Any

    def for_core(self) -> tuple[str, bytes | str]:
        value: bytes | str = self.name if self.kind == "model" else self.path
        return (self.kind, value)

    def pickled(self) -> tuple[str, str]:
        """(kind, path or name), with the path made absolute: a worker of a cluster does not
        share the caller's working directory."""
        if self.kind == "model":
            return (self.kind, self.name)
        return (self.kind, os.fsdecode(os.path.abspath(self.path or b".")))


def _path(given: Any) -> bytes:
    """A path as Python's own functions take one (str, bytes or os.PathLike), refused as
    they refuse it: TypeError for another type, ValueError for an embedded null byte."""
    path = os.fsencode(given)
    if b"\0" in path:
        raise ValueError("embedded null byte")
    return path


def _model_name(given: Any) -> str:
    """A model name as given, a str; a null byte in it is refused before any message names
    it, which it would cut short. Whether it is a model name is the library's to say."""
    if not isinstance(given, str):
        raise TypeError(f"a model name is a str, not {type(given).__name__}")
    if "\0" in given:
        raise ValueError("embedded null byte")
    return given


def _directory(given: Any) -> _Source:
    return _Source("directory", _path(given), "", given)


def _file(given: Any) -> _Source:
    return _Source("file", _path(given), "", given)


def _model(given: Any) -> _Source:
    return _Source("model", b"", _model_name(given), given)


def _any_source(item: Any) -> _Source:
    """One item of sources=[...]: a path (a directory or a file, whichever it is), a Model,
    or ("model", NAME)."""
    if isinstance(item, Model):
        return _model(item.name)
    if isinstance(item, tuple):
        if len(item) == 2 and item[0] == "model":
            return _model(item[1])
        raise TypeError('a source tuple is ("model", NAME)')
    return _directory(item) if os.path.isdir(_path(item)) else _file(item)


def _sources(directory: Any, files: Any, model: Any, sources: Any) -> list[_Source]:
    """The sources of GridSet()'s arguments, checked as Python arguments are."""
    if sum(argument is not None for argument in (directory, files, model, sources)) != 1:
        raise TypeError("GridSet() takes one of: a directory, files=[...], model=NAME or sources=[...]")
    if directory is not None:
        return [_directory(directory)]
    if model is not None:
        return [_model(model)]
    if files is not None:
        if isinstance(files, (str, bytes)):
            raise TypeError("files= takes a list of paths, not one path")
        listed = [_file(item) for item in files]
        if not listed:
            raise ValueError("files= names no grid file")
        return listed
    if isinstance(sources, (str, bytes, tuple)):
        raise TypeError("sources= takes a list of sources, not one source")
    listed = [_any_source(item) for item in sources]
    if not listed:
        raise ValueError("sources= names no source")
    return listed


def _unpickled(state: Any) -> tuple[list[_Source], MissingFiles]:
    """The sources and the rule of a pickled set. A set pickled before the rule was an
    option refused a missing file."""
    if not isinstance(state, tuple) or len(state) not in (1, 2):
        raise ValueError("GridSet: unknown pickled state")
    missing_files = MissingFiles(state[1]) if len(state) == 2 else MissingFiles.REFUSE
    sources = []
    for kind, value in state[0]:
        if kind == "model":
            sources.append(_model(value))
        elif kind in ("directory", "file"):
            sources.append(_Source(kind, _path(value), "", value))
        else:
            raise ValueError("GridSet: unknown pickled state")
    return sources, missing_files


class GridSet:
    """Grids in an order of priority: the first grid that covers a position serves it
    (but see fall_through in heights()). A set never changes once opened; queries may
    run from any number of threads."""

    _core_set: _core.GridSet
    _sources: list[_Source]
    _missing_files: MissingFiles
    _grids: tuple[GridReport, ...]
    _report: tuple[GridReport, ...]

    @overload
    def __init__(self, directory: _Path) -> None: ...
    @overload
    def __init__(self, *, files: Iterable[_Path], missing_files: MissingFiles = ...) -> None: ...
    @overload
    def __init__(self, *, model: str) -> None: ...
    @overload
    def __init__(self, *, sources: Iterable[_Path | Model | tuple[str, str]],
                 missing_files: MissingFiles = ...) -> None: ...

    def __init__(self, directory: Any = None, *, files: Any = None, model: Any = None, sources: Any = None,
                 missing_files: MissingFiles = MissingFiles.REFUSE) -> None:
        """Opens one of:
          directory  the eighteen fixed grid names (k7306u00.bin ... k7306g00.bin) in it;
          files      grid files of any names, a list in priority order;
          model      an installed model by name (see model_directories());
          sources    a list in priority order of directories and grid files (paths, each
                     taken as what it is) and models (Model("egm96-15") or ("model",
                     "egm96-15")); a directory gives its fixed names at its place. A file
                     reached twice is opened once, at its first place;
          missing_files  what becomes of a named file (files=, or a path of sources= that
                     is not a directory) that does not exist: MissingFiles.REFUSE, the default
                     in C++, C and Python, or SKIP (skipped and reported).
        Raises FileNotFoundError for a directory or model that does not exist, and for a
        file under MissingFiles.REFUSE; NotADirectoryError; ValueError for an empty list or
        a name no model can have; GridSetError when no grid loads. Where the library
        refused, the exception's .kind is its GridSetErrorKind. Pickles as the absolute
        paths and model names it was opened from, in their order, and missing_files:
        unpickling opens them again."""
        self._open(_sources(directory, files, model, sources), missing_files)

    def _open(self, sources: list[_Source], missing_files: MissingFiles) -> None:
        refuse = _code(missing_files, MissingFiles) == MissingFiles.REFUSE.value
        try:
            opened = _core.GridSet([source.for_core() for source in sources], refuse)
        except _core.OpenError as failure:
            _raise_open_error(failure, sources)
        self._core_set = opened
        self._sources = sources
        self._missing_files = missing_files
        self._grids = _reports(opened.grids)
        self._report = _reports(opened.report)

    def _opened(self) -> _core.GridSet:
        if not isinstance(self, GridSet):
            raise TypeError(f"a GridSet is wanted, not {type(self).__name__}")
        try:
            return self._core_set
        except AttributeError:
            raise ValueError("this GridSet was never opened: GridSet.__new__() made it without GridSet.__init__()") \
                from None

    def heights(self, lat: npt.ArrayLike, lon: npt.ArrayLike, *, radians: bool = False, threads: int = 0,
                fall_through: bool = False, longitudes: Longitudes = Longitudes.ANY_TURN,
                latitudes: Latitudes = Latitudes.WITHIN_POLES) -> npt.NDArray[np.float64]:
        """Heights of the positions (lat[k], lon[k]): a float64 array of their shape, NaN
        where there is no value.
          lat, lon  arrays or sequences of one shape (no broadcasting); degrees, any
                    longitude convention;
          radians   take them as radians, converted with the batch run's own factor
                    (RADIANS_TO_DEGREES). With longitudes=Longitudes.AS_GIVEN and
                    latitudes=Latitudes.AS_GIVEN too, a position whose longitude is not
                    negative gets the very value and status the batch run writes; under
                    the default rules values differ from those only where the rules do:
                    none beyond a pole, and one where a longitude turned by whole turns
                    meets a grid;
          threads   threads that share the work, 0 for one per hardware thread; the
                    values are the same whatever the count;
          fall_through  where the first grid that covers a position meets an unusable
                    node (DATA_LIMIT or NAN_NODE), take the next grid in priority that
                    covers it and gives a value (off: the batch run's rule);
          longitudes  how longitudes meet the grids' own: Longitudes.ANY_TURN, or AS_GIVEN
                    for a caller with a rule of its own (see Longitudes);
          latitudes   Latitudes.WITHIN_POLES, or AS_GIVEN to let a grid whose rows reach
                    past a pole serve there (see Latitudes).
        A latitude beyond +-90 degrees gets no value (Status.BEYOND_POLE), even where a grid's
        rows reach past the pole, unless latitudes=Latitudes.AS_GIVEN. Runs without the GIL.
        Raises ValueError when the shapes differ, TypeError for what is not numbers, and
        MemoryError for an input too large to convert to float64.
        Values are in metres. For heights h and H in feet, take N into feet first, by one
        multiplication, as geoidbatch heights --height-unit does:
          H = h - grid_set.heights(lat, lon) * geoidbatch.US_SURVEY_FEET_PER_METRE  # ftUS
          h = H + grid_set.heights(lat, lon) * geoidbatch.FEET_PER_METRE            # ft
        never h - N with N in metres."""
        values: npt.NDArray[np.float64] = GridSet._opened(self).heights(
            lat, lon, radians, threads, fall_through, _code(longitudes, Longitudes), _code(latitudes, Latitudes),
            False)
        return values

    def heights_with_status(self, lat: npt.ArrayLike, lon: npt.ArrayLike, *, radians: bool = False,
                            threads: int = 0, fall_through: bool = False,
                            longitudes: Longitudes = Longitudes.ANY_TURN,
                            latitudes: Latitudes = Latitudes.WITHIN_POLES) -> HeightArrays:
        """As heights(), with how each position got its value: a HeightArrays of values,
        statuses (a StatusArray, whose elements are Status values) and grids (indices into
        GridSet.grids of the grid that finally served, -1 where none did), each of the
        positions' shape."""
        return _height_arrays(GridSet._opened(self).heights(
            lat, lon, radians, threads, fall_through, _code(longitudes, Longitudes), _code(latitudes, Latitudes),
            True))

    def heights_on_lattice(self, lat_axis: npt.ArrayLike, lon_axis: npt.ArrayLike, *, radians: bool = False,
                           threads: int = 0, fall_through: bool = False,
                           longitudes: Longitudes = Longitudes.ANY_TURN,
                           latitudes: Latitudes = Latitudes.WITHIN_POLES) -> npt.NDArray[np.float64]:
        """Heights of a lattice, every latitude of lat_axis with every longitude of lon_axis,
        as the cells of a raster in geographic coordinates are: a float64 array of shape
        (len(lat_axis), len(lon_axis)) whose [r, c] is what heights() gives for
        (lat_axis[r], lon_axis[c]), bit for bit, with the same options. Much faster than
        heights() on the meshgrid where many positions share a grid cell's column. Raises
        ValueError for an axis that is not one-dimensional."""
        values: npt.NDArray[np.float64] = GridSet._opened(self).heights_on_lattice(
            lat_axis, lon_axis, radians, threads, fall_through, _code(longitudes, Longitudes),
            _code(latitudes, Latitudes), False)
        return values

    def heights_with_status_on_lattice(self, lat_axis: npt.ArrayLike, lon_axis: npt.ArrayLike, *,
                                       radians: bool = False, threads: int = 0, fall_through: bool = False,
                                       longitudes: Longitudes = Longitudes.ANY_TURN,
                                       latitudes: Latitudes = Latitudes.WITHIN_POLES) -> HeightArrays:
        """As heights_on_lattice(), with how each position got its value, as
        heights_with_status() gives it."""
        return _height_arrays(GridSet._opened(self).heights_on_lattice(
            lat_axis, lon_axis, radians, threads, fall_through, _code(longitudes, Longitudes),
            _code(latitudes, Latitudes), True))

    @property
    def grids(self) -> tuple[GridReport, ...]:
        """The loaded grids in priority order, a tuple of GridReports; heights_with_status().grids
        indexes it."""
        GridSet._opened(self)
        return self._grids

    @property
    def report(self) -> tuple[GridReport, ...]:
        """Every file that opening tried, in priority order, loaded or not: a tuple of GridReports."""
        GridSet._opened(self)
        return self._report

    @staticmethod
    def model_directories() -> list[str]:
        """Where models are looked for, in order: the directories of GEOIDBATCH_MODEL_PATH, then
        the models directory beside this package (where pip and the installs put them), then
        share/geoidbatch/models beside the Python interpreter's bin directory, then the
        directory the library was configured to be installed for."""
        return _core.model_directories()

    def __repr__(self) -> str:
        GridSet._opened(self)
        sources = self._sources
        if len(sources) > 1 and all(source.kind == "file" for source in sources):
            names = [f"{len(sources)} files"]
        else:
            names = [f"model {source.name}" if source.kind == "model" else repr(source.pickled()[1])
                     for source in sources]
        count = len(self._grids)
        return f"<geoidbatch.GridSet: {count} {'grid' if count == 1 else 'grids'} from {', '.join(names)}>"

    def __reduce__(self) -> tuple[Any, tuple[type[GridSet]], tuple[list[tuple[str, str]], int]]:
        # Every pickle protocol takes a set as protocol 2 does: a new object, then its state
        # through __setstate__, which opens it again.
        return copyreg.__newobj__, (type(self),), self.__getstate__()  # type: ignore[attr-defined]

    def __getstate__(self) -> tuple[list[tuple[str, str]], int]:
        GridSet._opened(self)
        return [source.pickled() for source in self._sources], _code(self._missing_files, MissingFiles)

    def __setstate__(self, state: tuple[list[tuple[str, str]], int], /) -> None:
        self._open(*_unpickled(state))


def _code(option: enum.Enum, kind: type[enum.Enum]) -> int:
    if not isinstance(option, kind):
        raise TypeError(f"a {kind.__name__} is wanted, not {type(option).__name__}")
    code: int = option.value
    return code


def _height_arrays(results: tuple[Any, Any, Any]) -> HeightArrays:
    values, statuses, grids = results
    return HeightArrays(values, statuses.view(StatusArray), grids)


def _run_program() -> NoReturn:
    """Runs the program geoidbatch that the package carries, with sys.argv[1:], in this
    process's place: the command `geoidbatch` of a pip install. The package's models
    directory comes after any of GEOIDBATCH_MODEL_PATH, so that the program finds the
    models the wheel carries as the module does."""
    package = os.path.dirname(os.path.abspath(__file__))
    models = os.path.join(package, "models")
    given = os.environ.get("GEOIDBATCH_MODEL_PATH", "")
    os.environ["GEOIDBATCH_MODEL_PATH"] = given + os.pathsep + models if given else models
    os.execv(os.path.join(package, "bin", "geoidbatch"), ["geoidbatch", *sys.argv[1:]])
