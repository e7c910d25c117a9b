"""Shared fixtures of the Python module's tests. Run through CTest (scripts/run-tests), which
puts the built module on PYTHONPATH and names the random-case writer in GEOIDBATCH_RANDOM_CASE."""

import os
import pathlib
import struct

import numpy as np
import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture
def examples() -> pathlib.Path:
    """The bundled grid set: two regional grids ahead of a global one."""
    return SOURCE / "examples"


@pytest.fixture
def random_case_program() -> str:
    program = os.environ.get("GEOIDBATCH_RANDOM_CASE", str(SOURCE / "build" / "tests" / "random_case"))
    if not os.access(program, os.X_OK):
        pytest.skip("the random-case writer is not built (build with -DGEOIDBATCH_PYTHON=ON)")
    return program


@pytest.fixture
def write_grid():
    """Writes a grid file: the 44-byte little-endian header, then the float32 nodes, rows
    from the south, each from the west."""
    def write(path, south_lat, west_lon, spacing, nodes) -> pathlib.Path:
        nodes = np.asarray(nodes, dtype="<f4")
        rows, columns = nodes.shape
        header = struct.pack("<4d3i", south_lat, west_lon, spacing, spacing, rows, columns, 0)
        pathlib.Path(path).write_bytes(header + nodes.tobytes())
        return pathlib.Path(path)
    return write
