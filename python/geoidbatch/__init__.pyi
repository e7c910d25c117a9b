"""Typing stubs of the extension module geoidbatch (python/geoidbatch_module.cpp), for
editors and type checkers. The module's docstrings tell what each call does."""

import enum
import os
from collections.abc import Iterable
from dataclasses import dataclass
from typing import Any, NamedTuple, overload

import numpy as np
import numpy.typing as npt

_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]

__version__: str
RADIANS_TO_DEGREES: float
FEET_PER_METRE: float
US_SURVEY_FEET_PER_METRE: float
STATUS_NAMES: tuple[str, ...]

class GridSetError(RuntimeError):
    report: tuple[GridReport, ...]

class Status(enum.IntEnum):
    SPLINE6 = 0
    SPLINE4 = 1
    QUADRATIC3 = 2
    OUTSIDE = 3
    DATA_LIMIT = 4
    NAN_NODE = 5
    BEYOND_POLE = 6

@dataclass(frozen=True)
class GridHeader:
    south_lat: float
    west_lon: float
    lat_spacing: float
    lon_spacing: float
    row_count: int
    column_count: int
    kind: int

@dataclass(frozen=True)
class GridExtent:
    south_lat: float
    north_lat: float
    west_lon: float
    east_lon: float

@dataclass(frozen=True)
class Model:
    name: str

@dataclass(frozen=True)
class GridReport:
    path: str
    source: str | Model
    state: str
    reason: str
    header: GridHeader | None
    extent: GridExtent | None
    covered: GridExtent | None
    file_length: int
    needed_length: int

class StatusArray(np.ndarray[Any, np.dtype[np.uint8]]):
    def tolist(self) -> list[Status]: ...  # type: ignore[override]

class HeightArrays(NamedTuple):
    values: npt.NDArray[np.float64]
    statuses: StatusArray
    grids: npt.NDArray[np.int32]

class GridSet:
    @overload
    def __init__(self, directory: _Path) -> None: ...
    @overload
    def __init__(self, *, files: Iterable[_Path]) -> None: ...
    @overload
    def __init__(self, *, model: str) -> None: ...
    @overload
    def __init__(self, *, sources: Iterable[_Path | Model | tuple[str, str]]) -> None: ...
    def heights(
        self, lat: npt.ArrayLike, lon: npt.ArrayLike, *, radians: bool = False, threads: int = 0,
        fall_through: bool = False
    ) -> npt.NDArray[np.float64]: ...
    def heights_with_status(
        self, lat: npt.ArrayLike, lon: npt.ArrayLike, *, radians: bool = False, threads: int = 0,
        fall_through: bool = False
    ) -> HeightArrays: ...
    @property
    def grids(self) -> tuple[GridReport, ...]: ...
    @property
    def report(self) -> tuple[GridReport, ...]: ...
    @staticmethod
    def model_directories() -> list[str]: ...
    def __reduce__(self) -> tuple[Any, tuple[tuple[list[tuple[str, str]]]]]: ...
    def __getstate__(self) -> tuple[list[tuple[str, str]]]: ...
    def __setstate__(self, state: tuple[list[tuple[str, str]]], /) -> None: ...
