"""Typing stubs of the compiled part of geoidbatch (python/geoidbatch_core.cpp); the
package's own types are in __init__.py."""

from collections.abc import Iterable
from typing import Any

import numpy as np
import numpy.typing as npt

VERSION: str
RADIANS_TO_DEGREES: float
FEET_PER_METRE: float
US_SURVEY_FEET_PER_METRE: float
STATUS_NAMES: tuple[str, ...]

# A GridReport's fields, its source as a (kind, path or name) pair.
_ReportTuple = tuple[Any, ...]

class OpenError(Exception): ...

class GridSet:
    def __init__(self, sources: Iterable[tuple[str, bytes | str]], refuse_missing: bool) -> None: ...
    @property
    def grids(self) -> tuple[_ReportTuple, ...]: ...
    @property
    def report(self) -> tuple[_ReportTuple, ...]: ...
    def heights(
        self, lat: npt.ArrayLike, lon: npt.ArrayLike, radians: bool, threads: int, fall_through: bool,
        longitudes: int, latitudes: int, with_status: bool
    ) -> Any: ...
    def heights_on_lattice(
        self, lat_axis: npt.ArrayLike, lon_axis: npt.ArrayLike, radians: bool, threads: int, fall_through: bool,
        longitudes: int, latitudes: int, with_status: bool
    ) -> Any: ...

def model_directories() -> list[str]: ...
