"""The Python module: the library's exact doubles, shapes in and out, errors, the grids'
descriptions, pickling, and the bulk call running without the GIL."""

import copy
import dataclasses
import os
import pathlib
import pickle
import shutil
import subprocess
import sys
import threading
import time

import numpy as np
import pandas as pd
import pytest

import geoidbatch

# The eighteen fixed names in their priority.
GRID_FILE_NAMES = ["k7306u00.bin"] + [f"k7306a0{k}.bin" for k in range(5)] + \
    [f"k7306u0{k}.bin" for k in range(1, 9)] + ["k7306h00.bin", "k7306p00.bin", "k7306s00.bin", "k7306g00.bin"]


def bits(values):
    return np.ascontiguousarray(values, dtype=np.float64).view(np.uint64)


@pytest.mark.parametrize("seed", range(1, 13))
def test_the_library_bulk_calls_doubles_to_the_bit(seed, random_case_program, tmp_path):
    subprocess.run([random_case_program, str(seed), str(tmp_path)], check=True)
    present = [tmp_path / name for name in GRID_FILE_NAMES if (tmp_path / name).exists()]
    if not (tmp_path / "values-degrees.f64").exists():
        with pytest.raises(geoidbatch.GridSetError):
            geoidbatch.GridSet(tmp_path)
        return
    for unit in ("degrees", "radians"):
        lat, lon = (np.fromfile(tmp_path / f"{name}-{unit}.f64") for name in ("lat", "lon"))
        values = np.fromfile(tmp_path / f"values-{unit}.f64")
        statuses = np.fromfile(tmp_path / f"statuses-{unit}.u8", dtype=np.uint8)
        grids = np.fromfile(tmp_path / f"grids-{unit}.i32", dtype=np.int32)
        radians = unit == "radians"
        # The directory's priority is the fixed names' order; the same files listed in that
        # order are the same set.
        for grid_set in (geoidbatch.GridSet(tmp_path), geoidbatch.GridSet(files=present)):
            result = grid_set.heights_with_status(lat, lon, radians=radians)
            assert np.array_equal(bits(result.values), bits(values)), unit
            assert np.array_equal(result.statuses, statuses), unit
            assert np.array_equal(result.grids, grids), unit
            # Enough positions for the work to be shared among threads.
            many = grid_set.heights(np.tile(lat, 20), np.tile(lon, 20), radians=radians, threads=3)
            assert np.array_equal(bits(many), bits(np.tile(values, 20))), unit


def test_any_shape_and_sequence_in_gives_that_shape_out(examples):
    grid_set = geoidbatch.GridSet(examples)
    lat = np.linspace(25.0, 89.0, 24)
    lon = np.linspace(-150.0, 30.0, 24)
    cases = {
        "list": (list(lat), list(lon)),
        "two dimensions": (lat.reshape(4, 6), lon.reshape(4, 6)),
        "transposed": (lat.reshape(4, 6).T, lon.reshape(4, 6).T),
        "strided": (lat[::3], lon[::3]),
        "float32": (lat.astype(np.float32), lon.astype(np.float32)),
        "integers": (lat.astype(int), lon.astype(int)),
        "pandas": (pd.Series(lat), pd.Series(lon)),
        "scalar": (40.0, -100.0),
        "empty": (np.empty(0), np.empty(0)),
    }
    for name, (lat_in, lon_in) in cases.items():
        result = grid_set.heights(lat_in, lon_in)
        assert result.dtype == np.float64, name
        assert result.shape == np.shape(lat_in), name
        flat = grid_set.heights(np.ravel(lat_in).astype(np.float64), np.ravel(lon_in).astype(np.float64))
        assert np.array_equal(bits(result.ravel()), bits(flat)), name
        with_status = grid_set.heights_with_status(lat_in, lon_in)
        assert with_status.statuses.shape == with_status.grids.shape == np.shape(lat_in), name


# A float32 view of 2**44 elements takes no memory; as float64 it would take 128 TiB.
TOO_LARGE_TO_COPY = np.broadcast_to(np.float32(1.0), (2 ** 44,))


@pytest.mark.parametrize("lat, lon, exception, text", [
    ([1.0, 2.0], [1.0, 2.0, 3.0], ValueError, "differ in shape"),
    (np.zeros((2, 3)), np.zeros((3, 2)), ValueError, "differ in shape"),
    (1.0, [1.0], ValueError, "differ in shape"),
    (["north"], [1.0], TypeError, "lat must be numbers .*not list: could not convert"),
    ([1.0], {"east": 1}, TypeError, "lon must be numbers .*not dict"),
    (TOO_LARGE_TO_COPY, TOO_LARGE_TO_COPY, MemoryError, ""),
], ids=["lengths", "shapes", "scalar and list", "text", "dict", "too large to copy"])
def test_positions_that_cannot_be_taken_are_refused(examples, lat, lon, exception, text):
    grid_set = geoidbatch.GridSet(examples)
    with pytest.raises(exception, match=text):
        grid_set.heights(lat, lon)
    with pytest.raises(exception, match=text):
        grid_set.heights_with_status(lat, lon)


def test_statuses_and_grids_say_what_served_each_position(tmp_path, write_grid):
    # 11 x 11 nodes over 0..10 N, 0..10 E; the node at 8 N, 2 E is NaN and the
    # north-eastern corner node is beyond the data limit.
    nodes = np.add.outer(np.arange(11.0), np.arange(11.0) * 0.5)
    nodes[8, 2] = np.nan
    nodes[10, 10] = 150.0
    write_grid(tmp_path / "one.grid", 0.0, 0.0, 1.0, nodes)
    grid_set = geoidbatch.GridSet(files=[tmp_path / "one.grid"])
    Status = geoidbatch.Status
    positions = [  # lat, lon, status
        (3.5, 6.5, Status.SPLINE6), (1.5, 8.5, Status.SPLINE4), (8.999, 8.999, Status.DATA_LIMIT),
        (8.999, 6.5, Status.QUADRATIC3), (7.5, 2.5, Status.NAN_NODE), (20.0, 5.0, Status.OUTSIDE),
        (90.2, 5.0, Status.BEYOND_POLE),
    ]
    lat, lon, expected = zip(*positions)
    result = grid_set.heights_with_status(lat, lon)
    assert [type(status) for status in result.statuses] == [Status] * len(expected)
    assert list(result.statuses) == result.statuses.tolist() == list(expected)
    assert result.statuses[5] is Status.OUTSIDE and result.statuses.dtype == np.uint8
    # Comparisons stay numpy's, on the codes.
    assert list(result.statuses == Status.OUTSIDE) == [False] * 5 + [True, False]
    assert list(result.grids) == [0, 0, 0, 0, 0, -1, -1]
    assert list(np.isnan(result.values)) == [False, False, True, False, True, True, True]
    assert [geoidbatch.STATUS_NAMES[code] for code in result.statuses] == \
        ["spline6", "spline4", "data-limit", "quadratic3", "nan-node", "outside", "beyond-pole"]


def test_a_latitude_beyond_a_pole_gets_no_value_though_a_grid_runs_past_it(tmp_path, write_grid):
    # Rows from 92 S to 92 N, a degree apart: the grid covers 91 S..91 N.
    write_grid(tmp_path / "past-poles.grid", -92.0, 0.0, 1.0, np.add.outer(np.arange(185.0), np.arange(361.0)) % 7)
    grid_set = geoidbatch.GridSet(files=[tmp_path / "past-poles.grid"])
    # A latitude past a pole by less than 1e-9 degrees (the rounding of radians) is the pole.
    lat = np.array([90.0000000005, 90.000000002, 90.5, -90.0, -90.2, -90.25, np.inf, np.nan])
    lon = np.full(lat.shape, 10.3)
    Status = geoidbatch.Status
    expected = [Status.SPLINE4, Status.BEYOND_POLE, Status.BEYOND_POLE, Status.SPLINE6, Status.BEYOND_POLE,
                Status.BEYOND_POLE, Status.BEYOND_POLE, Status.OUTSIDE]
    for radians, scale in [(False, 1.0), (True, 1.0 / geoidbatch.RADIANS_TO_DEGREES)]:
        for threads in [0, 1, 3]:
            result = grid_set.heights_with_status(lat * scale, lon * scale, radians=radians, threads=threads)
            exact = [abs(value) <= 90.000000001 for value in lat]
            # A latitude at a pole in radians need not come back to it as it was.
            assert [s for s, e in zip(result.statuses, exact) if not (radians and e)] == \
                [s for s, e in zip(expected, exact) if not (radians and e)]
            assert list(np.isnan(result.values)) == [not (s <= Status.QUADRATIC3) for s in result.statuses]


# Options of a query, each with the positions where it matters: the longitude rule, the
# latitude rule past a pole, fall-through and radians.
LATTICE_CASES = {  # name: (options, lat_axis, lon_axis)
    "any turn": ({}, np.linspace(-89.9, 89.9, 37), np.linspace(-540.0, 540.0, 61)),
    "longitudes as given": ({"longitudes": geoidbatch.Longitudes.AS_GIVEN}, np.linspace(25.0, 75.0, 21),
                            np.array([-170.0, -100.0, -0.0, 0.0, 100.0, 190.0, 260.0, 359.75, 360.0, 620.0])),
    "latitudes as given": ({"latitudes": geoidbatch.Latitudes.AS_GIVEN}, np.array([-91.0, -90.25, 89.0, 90.5, 91.0]),
                           np.linspace(0.0, 20.0, 9)),
    "fall through": ({"fall_through": True}, np.linspace(35.5, 44.5, 19), np.linspace(-104.5, -95.5, 19)),
    "radians": ({"radians": True}, np.radians(np.linspace(30.0, 60.0, 7)), np.radians(np.linspace(-130.0, 10.0, 9))),
    "edges and no numbers": ({}, np.array([np.nan, -np.inf, 30.25, 49.75, 49.999, 90.0]),
                             np.array([np.nan, np.inf, 250.25, 279.75, 279.999, -80.0])),
    "one row": ({}, [40.0], np.linspace(250.0, 280.0, 31)),
    "empty": ({}, np.empty(0), np.linspace(250.0, 280.0, 4)),
}


@pytest.mark.parametrize("name", LATTICE_CASES)
def test_a_lattice_gives_what_heights_gives_on_its_meshgrid_to_the_bit(name, examples, tmp_path, write_grid):
    options, lat_axis, lon_axis = LATTICE_CASES[name]
    # A fine grid with a NaN node ahead of the examples, and one whose rows run past the poles.
    nodes = np.full((17, 17), 5.0)
    nodes[8, 8] = np.nan
    write_grid(tmp_path / "fine.grid", 36.0, 256.0, 0.5, nodes)
    write_grid(tmp_path / "past-poles.grid", -92.0, 0.0, 1.0, np.add.outer(np.arange(185.0), np.arange(31.0)) % 7)
    grid_set = geoidbatch.GridSet(sources=[tmp_path / "fine.grid", examples, tmp_path / "past-poles.grid"])
    lat, lon = (np.ascontiguousarray(grid) for grid in np.meshgrid(lat_axis, lon_axis, indexing="ij"))
    expected = grid_set.heights_with_status(lat, lon, threads=1, **options)
    for threads in (1, 2):
        values = grid_set.heights_on_lattice(lat_axis, lon_axis, threads=threads, **options)
        result = grid_set.heights_with_status_on_lattice(lat_axis, lon_axis, threads=threads, **options)
        assert values.shape == result.statuses.shape == result.grids.shape == (len(lat_axis), len(lon_axis))
        assert np.array_equal(bits(values), bits(expected.values)), threads
        assert np.array_equal(bits(result.values), bits(expected.values)), threads
        assert np.array_equal(result.statuses, expected.statuses) and isinstance(result.statuses, geoidbatch.StatusArray)
        assert np.array_equal(result.grids, expected.grids), threads
    with pytest.raises(ValueError, match="one-dimensional"):
        grid_set.heights_on_lattice(lat, lon_axis)


def test_the_longitude_and_latitude_rules_are_the_librarys(examples, tmp_path, write_grid):
    write_grid(tmp_path / "past-poles.grid", -92.0, 0.0, 1.0, np.add.outer(np.arange(185.0), np.arange(31.0)) % 7)
    Status = geoidbatch.Status
    Longitudes, Latitudes = geoidbatch.Longitudes, geoidbatch.Latitudes
    regional = geoidbatch.GridSet(files=[examples / "k7306u00.bin"])
    past_poles = geoidbatch.GridSet(files=[tmp_path / "past-poles.grid"])
    cases = [  # grid set, lat, lon, options, status
        (regional, 40.0, -100.0, {}, Status.SPLINE6),
        (regional, 40.0, 620.0, {}, Status.SPLINE6),
        (regional, 40.0, -100.0, {"longitudes": Longitudes.AS_GIVEN}, Status.OUTSIDE),
        (regional, 40.0, 620.0, {"longitudes": Longitudes.AS_GIVEN}, Status.OUTSIDE),
        (regional, 40.0, 260.0, {"longitudes": Longitudes.AS_GIVEN}, Status.SPLINE6),
        (past_poles, 90.5, 10.3, {}, Status.BEYOND_POLE),
        (past_poles, 90.5, 10.3, {"latitudes": Latitudes.AS_GIVEN}, Status.SPLINE4),
        (past_poles, -90.25, 10.3, {"latitudes": Latitudes.AS_GIVEN}, Status.SPLINE4),
    ]
    for grid_set, lat, lon, options, status in cases:
        assert grid_set.heights_with_status([lat], [lon], **options).statuses[0] is status, (lat, lon, options)
    # The same value whichever way the longitude is written, where the rule finds the grid.
    assert bits(regional.heights([40.0], [-100.0])) == bits(regional.heights([40.0], [260.0], longitudes=Longitudes.AS_GIVEN))
    with pytest.raises(TypeError, match="a Longitudes is wanted, not str"):
        regional.heights([40.0], [-100.0], longitudes="as given")
    with pytest.raises(TypeError, match="a Latitudes is wanted, not Longitudes"):
        regional.heights([40.0], [-100.0], latitudes=Longitudes.AS_GIVEN)


def test_the_grids_are_described_as_plain_objects(tmp_path, write_grid):
    write_grid(tmp_path / "good.grid", 30.0, 250.0, 0.5, np.zeros((5, 7)))
    (tmp_path / "short.grid").write_bytes(bytes(30))
    write_grid(tmp_path / "unsound.grid", 30.0, 250.0, 0.0, np.zeros((5, 7)))
    grid_set = geoidbatch.GridSet(files=[tmp_path / "short.grid", tmp_path / "unsound.grid", tmp_path / "good.grid"])

    assert [report.state for report in grid_set.report] == ["short file", "unsound header", "loaded"]
    short, unsound, good = grid_set.report
    assert short.reason.startswith("30 bytes") and short.header is None and short.extent is None
    assert unsound.header.lat_spacing == 0.0 and unsound.extent is None and unsound.reason != ""
    assert grid_set.grids == (good,)
    assert dataclasses.asdict(good) == {
        "path": str(tmp_path / "good.grid"), "source": str(tmp_path / "good.grid"), "state": "loaded", "reason": "",
        "header": {"south_lat": 30.0, "west_lon": 250.0, "lat_spacing": 0.5, "lon_spacing": 0.5,
                   "row_count": 5, "column_count": 7, "kind": 0},
        "extent": {"south_lat": 30.0, "north_lat": 32.0, "west_lon": 250.0, "east_lon": 253.0},
        "covered": {"south_lat": 30.5, "north_lat": 31.5, "west_lon": 250.5, "east_lon": 252.5},
        "file_length": 44 + 4 * 35, "needed_length": 44 + 4 * 35,
        "format": "grid file", "model_name": "", "vertical_crs": "",
    }
    with pytest.raises(dataclasses.FrozenInstanceError):
        good.state = "absent"


def test_sources_in_the_order_given_and_which_served(examples, tmp_path, monkeypatch, write_grid):
    (tmp_path / "models").mkdir()
    monkeypatch.setenv("GEOIDBATCH_MODEL_PATH", str(tmp_path / "models"))
    shutil.copy(examples / "k7306g00.bin", tmp_path / "models" / "world.bin")
    # 17 x 17 nodes over 36..44 N, 256..264 E, all 5.0 but a NaN node at 40 N 260 E.
    nodes = np.full((17, 17), 5.0)
    nodes[8, 8] = np.nan
    fine = write_grid(tmp_path / "fine.grid", 36.0, 256.0, 0.5, nodes)
    regional = examples / "k7306u00.bin"
    # In the fine grid, at its NaN node, in the regional grid only, in the model only, outside all.
    lat, lon = [37.0, 40.0, 45.0, 10.0, 89.5], [-103.0, -100.0, -100.0, 10.0, 0.0]
    cases = [  # sources, fall_through, the grid that serves each position (None: no grid covers it)
        ([fine, regional, geoidbatch.Model("world")], False, ["fine.grid", "fine.grid", "k7306u00.bin", "world.bin", None]),
        ([str(fine), regional, ("model", "world")], True, ["fine.grid", "k7306u00.bin", "k7306u00.bin", "world.bin", None]),
        ([examples, fine, geoidbatch.Model("world")], True,
         ["k7306u00.bin", "k7306u00.bin", "k7306u00.bin", "k7306g00.bin", None]),
        ([regional, examples, fine, regional], False, ["k7306u00.bin", "k7306u00.bin", "k7306u00.bin", "k7306g00.bin", None]),
    ]
    for sources, fall_through, served in cases:
        grid_set = geoidbatch.GridSet(sources=sources)
        result = grid_set.heights_with_status(lat, lon, fall_through=fall_through)
        names = [pathlib.Path(grid_set.grids[k].path).name if k >= 0 else None for k in result.grids]
        assert names == served, sources
        # Only the fine grid's NaN node, where nothing falls through, and the pole give no value.
        no_value = [False, names[1] == "fine.grid", False, False, True]
        assert list(np.isnan(result.values)) == no_value, sources
        assert np.array_equal(bits(grid_set.heights(lat, lon, fall_through=fall_through)), bits(result.values))
    # Each grid with the source that named it; a file reached again is named once, at its first place.
    first = geoidbatch.GridSet(sources=[fine, examples, regional, geoidbatch.Model("world")])
    assert [(pathlib.Path(g.path).name, g.source) for g in first.grids] == [
        ("fine.grid", str(fine)), ("k7306u00.bin", str(examples)), ("k7306a00.bin", str(examples)),
        ("k7306g00.bin", str(examples)), ("world.bin", geoidbatch.Model("world"))]
    assert len(first.report) == 1 + 18 + 1


def test_an_installed_model_opens_by_name(examples, tmp_path, monkeypatch):
    shutil.copy(examples / "k7306u00.bin", tmp_path / "north-america.bin")
    monkeypatch.setenv("GEOIDBATCH_MODEL_PATH", str(tmp_path))
    assert geoidbatch.GridSet.model_directories()[0] == str(tmp_path)
    model = geoidbatch.GridSet(model="north-america")
    assert model.grids[0].path == str(tmp_path / "north-america.bin")
    lat, lon = np.linspace(31.0, 49.0, 50), np.linspace(-109.0, -81.0, 50)
    by_file = geoidbatch.GridSet(files=[examples / "k7306u00.bin"])
    assert np.array_equal(bits(model.heights(lat, lon)), bits(by_file.heights(lat, lon)))


def test_the_models_beside_the_module_open_with_no_variable(monkeypatch, tmp_path):
    monkeypatch.delenv("GEOIDBATCH_MODEL_PATH", raising=False)
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path))
    beside = pathlib.Path(geoidbatch.__file__).parent / "models"
    # The user's own models come first, then those beside the module.
    assert geoidbatch.GridSet.model_directories()[:2] == [str(tmp_path / "geoidbatch" / "models"), str(beside)]
    if not (beside / "egm96-15.bin").exists():
        pytest.skip("this build has no model egm96-15 (Debian: proj-data)")
    assert geoidbatch.GridSet(model="egm96-15").grids[0].path == str(beside / "egm96-15.bin")


def test_bad_sources_raise_clear_exceptions(examples, tmp_path, monkeypatch, write_grid):
    null = "embedded null byte"
    monkeypatch.setenv("GEOIDBATCH_MODEL_PATH", str(tmp_path / "models"))
    (tmp_path / "empty").mkdir()
    (tmp_path / "short.grid").write_bytes(bytes(30))
    missing = tmp_path / "missing"
    cases = [  # arguments, exception, text in its message
        ((missing,), {}, FileNotFoundError, "No such file or directory"),
        ((examples / "input.usr",), {}, NotADirectoryError, "Not a directory"),
        ((), {"files": [examples / "k7306u00.bin", missing], "missing_files": geoidbatch.MissingFiles.REFUSE},
         FileNotFoundError, "No such file or directory"),
        ((), {"files": []}, ValueError, "names no grid file"),
        ((), {"files": str(examples / "k7306u00.bin")}, TypeError, "list of paths"),
        ((tmp_path / "empty",), {}, geoidbatch.GridSetError, "no grid file in"),
        ((), {"files": [tmp_path / "short.grid"]}, geoidbatch.GridSetError, "short file"),
        ((), {"model": "no-such-model"}, FileNotFoundError, str(tmp_path / "models")),
        ((), {"model": "../egm96-15"}, ValueError, "is not a model name"),
        ((), {}, TypeError, "takes one of"),
        ((examples,), {"model": "egm96-15"}, TypeError, "takes one of"),
        ((examples,), {"sources": [examples]}, TypeError, "takes one of"),
        ((), {"sources": str(examples)}, TypeError, "list of sources"),
        ((), {"sources": []}, ValueError, "names no source"),
        ((), {"sources": [examples, missing], "missing_files": geoidbatch.MissingFiles.REFUSE}, FileNotFoundError,
         "No such file or directory"),
        ((), {"sources": [("models", "egm96-15")]}, TypeError, "source tuple"),
        ((), {"sources": [geoidbatch.Model("../egm96-15")]}, ValueError, "is not a model name"),
        ((), {"sources": [examples, geoidbatch.Model("no-such-model")]}, FileNotFoundError, str(tmp_path / "models")),
        # A null byte, refused as Python's own functions refuse it.
        ((f"{examples}\0x",), {}, ValueError, null),
        ((os.fsencode(examples) + b"\0x",), {}, ValueError, null),
        ((), {"files": [pathlib.Path("k7306u00.bin\0.bin")]}, ValueError, null),
        ((), {"sources": [examples / "a\0b"]}, ValueError, null),
        ((), {"model": "egm96\0-15"}, ValueError, null),
        ((), {"sources": [geoidbatch.Model("egm96\0-15")]}, ValueError, null),
        ((), {"sources": [("model", "egm96\0-15")]}, ValueError, null),
        ((), {"model": b"egm96-15"}, TypeError, "a model name is a str"),
        ((), {"files": [15]}, TypeError, "expected str, bytes or os.PathLike object, not int"),
    ]
    for arguments, keywords, exception, text in cases:
        with pytest.raises(exception, match=text) as raised:
            geoidbatch.GridSet(*arguments, **keywords)
        if exception is FileNotFoundError and "model" not in keywords and text != str(tmp_path / "models"):
            assert raised.value.filename == missing
    with pytest.raises(geoidbatch.GridSetError) as raised:
        geoidbatch.GridSet(tmp_path / "empty")
    assert isinstance(raised.value, RuntimeError)
    assert len(raised.value.report) == 18 and {report.state for report in raised.value.report} == {"absent"}


def test_the_librarys_refusals_carry_its_kind_and_its_words(examples, tmp_path, monkeypatch):
    monkeypatch.setenv("GEOIDBATCH_MODEL_PATH", str(tmp_path / "models"))
    (tmp_path / "empty").mkdir()
    Kind = geoidbatch.GridSetErrorKind
    # The program's arguments where it meets the same refusal and words it as the library does.
    cases = [  # arguments, keywords, exception, kind, the program's arguments
        ((tmp_path / "missing",), {}, FileNotFoundError, Kind.NOT_DIRECTORY, None),
        ((examples / "input.usr",), {}, NotADirectoryError, Kind.NOT_DIRECTORY, None),
        ((), {"model": "../egm96-15"}, ValueError, Kind.NOT_MODEL_NAME, ["--model", "../egm96-15"]),
        ((), {"sources": [examples, geoidbatch.Model(".hidden")]}, ValueError, Kind.NOT_MODEL_NAME, None),
        ((), {"model": "no-such-model"}, FileNotFoundError, Kind.MODEL_NOT_FOUND, None),
        ((tmp_path / "empty",), {}, geoidbatch.GridSetError, Kind.NOTHING_LOADED, ["--grids", tmp_path / "empty"]),
        ((), {"files": [tmp_path / "missing"], "missing_files": geoidbatch.MissingFiles.REFUSE}, FileNotFoundError,
         Kind.MISSING_FILE, None),
        ((), {"sources": [examples, tmp_path / "missing"], "missing_files": geoidbatch.MissingFiles.REFUSE},
         FileNotFoundError, Kind.MISSING_FILE, None),
        ((), {"files": [tmp_path / "missing"]}, FileNotFoundError, Kind.MISSING_FILE, None),
        ((), {"files": [tmp_path / "missing"], "missing_files": geoidbatch.MissingFiles.SKIP}, geoidbatch.GridSetError,
         Kind.NOTHING_LOADED, None),
    ]
    program = os.environ.get("GEOIDBATCH_PROGRAM")
    for arguments, keywords, exception, kind, command in cases:
        with pytest.raises(exception) as raised:
            geoidbatch.GridSet(*arguments, **keywords)
        assert raised.value.kind is kind, (arguments, keywords)
        if program is not None and command is not None:
            run = subprocess.run([program, "heights", *map(str, command)], input="40 -100\n", capture_output=True,
                                 text=True)
            assert run.returncode == 2 and f"geoidbatch: {raised.value}" in run.stderr, run.stderr
    # A named file that is not there is refused, as the C++ and C libraries do, unless
    # missing_files says to skip it; then it is reported. A pickled set keeps the rule.
    skipped = [  # sources, the grids loaded
        ({"files": [tmp_path / "missing", examples / "k7306u00.bin"]}, ["k7306u00.bin"]),
        ({"sources": [tmp_path / "missing", examples]}, ["k7306u00.bin", "k7306a00.bin", "k7306g00.bin"]),
    ]
    for keywords, loaded in skipped:
        with pytest.raises(FileNotFoundError):
            geoidbatch.GridSet(**keywords)
        grid_set = geoidbatch.GridSet(**keywords, missing_files=geoidbatch.MissingFiles.SKIP)
        assert [pathlib.Path(g.path).name for g in grid_set.grids] == loaded
        assert grid_set.report[0].state == "cannot open" and grid_set.report[0].path == str(tmp_path / "missing")
    (tmp_path / "gone.bin").write_bytes((examples / "k7306u00.bin").read_bytes())
    refusing = pickle.dumps(geoidbatch.GridSet(files=[tmp_path / "gone.bin", examples / "k7306a00.bin"]))
    skipping = pickle.dumps(geoidbatch.GridSet(files=[tmp_path / "gone.bin", examples / "k7306a00.bin"],
                                               missing_files=geoidbatch.MissingFiles.SKIP))
    (tmp_path / "gone.bin").unlink()
    with pytest.raises(FileNotFoundError):
        pickle.loads(refusing)
    assert len(pickle.loads(skipping).grids) == 1


@pytest.mark.parametrize("as_given", [os.fsencode, os.fsdecode], ids=["bytes", "surrogate-escaped str"])
def test_a_path_that_is_not_utf8_opens_and_fails_as_any_other(as_given, examples, tmp_path):
    directory = os.path.join(os.fsencode(tmp_path), b"grids-\xff")
    os.mkdir(directory)
    with pytest.raises(geoidbatch.GridSetError, match=r"no grid file in .*grids-\\xff") as raised:
        geoidbatch.GridSet(as_given(directory))
    assert raised.value.report[0].path == os.fsdecode(os.path.join(directory, b"k7306u00.bin"))
    shutil.copy(examples / "k7306u00.bin", os.path.join(directory, b"k7306u00.bin"))
    grid_set = geoidbatch.GridSet(as_given(directory))
    assert repr(grid_set) == f"<geoidbatch.GridSet: 1 grid from {os.fsdecode(directory)!r}>"
    assert os.fsencode(grid_set.grids[0].path) == os.path.join(directory, b"k7306u00.bin")


def test_a_pickled_set_opens_the_same_grids_anywhere(examples, tmp_path, monkeypatch):
    monkeypatch.setenv("GEOIDBATCH_MODEL_PATH", str(tmp_path))
    shutil.copy(examples / "k7306u00.bin", tmp_path / "north-america.bin")
    monkeypatch.chdir(examples.parent)
    sets = [geoidbatch.GridSet("examples"), geoidbatch.GridSet(files=["examples/k7306g00.bin"]),
            geoidbatch.GridSet(model="north-america"),
            geoidbatch.GridSet(sources=["examples/k7306a00.bin", geoidbatch.Model("north-america"), "examples"])]
    pickled = [pickle.dumps(grid_set) for grid_set in sets]
    monkeypatch.chdir(tmp_path)  # relative paths would now miss
    lat, lon = np.linspace(-80.0, 80.0, 101), np.linspace(-180.0, 180.0, 101)
    for grid_set, data in zip(sets, pickled):
        again = pickle.loads(data)
        assert [pathlib.Path(g.path).name for g in again.grids] == [pathlib.Path(g.path).name for g in grid_set.grids]
        assert [g.source for g in again.grids if isinstance(g.source, geoidbatch.Model)] == \
            [g.source for g in grid_set.grids if isinstance(g.source, geoidbatch.Model)]
        assert np.array_equal(bits(again.heights(lat, lon)), bits(grid_set.heights(lat, lon)))


def test_every_pickle_protocol_round_trips_and_a_set_never_opened_raises(examples):
    grid_set = geoidbatch.GridSet(examples)
    lat, lon = [40.0, 10.0, 95.0], [-100.0, 20.0, 0.0]
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        again = pickle.loads(pickle.dumps(grid_set, protocol))
        assert repr(again) == repr(grid_set), protocol
        assert np.array_equal(bits(again.heights(lat, lon)), bits(grid_set.heights(lat, lon))), protocol
    for again in [copy.copy(grid_set), copy.deepcopy(grid_set)]:
        assert np.array_equal(bits(again.heights(lat, lon)), bits(grid_set.heights(lat, lon)))
    never = geoidbatch.GridSet.__new__(geoidbatch.GridSet)
    uses = [lambda: never.heights(lat, lon), lambda: never.heights_with_status(lat, lon), lambda: never.grids,
            lambda: never.report, lambda: repr(never), lambda: pickle.dumps(never)]
    for use in uses:
        with pytest.raises(ValueError, match="never opened"):
            use()
    with pytest.raises(TypeError, match="a GridSet is wanted, not int"):
        geoidbatch.GridSet.heights(5, lat, lon)


def test_the_command_of_a_pip_install_is_the_program_and_finds_the_packages_models():
    """The entry point `geoidbatch` (pyproject.toml) runs the program from the package's bin
    directory with the package's models, as a wheel installs them."""
    environment = {k: v for k, v in os.environ.items() if k != "GEOIDBATCH_MODEL_PATH"}

    def command(*arguments, given=None):
        return subprocess.run([sys.executable, "-c", "import geoidbatch; geoidbatch._run_program()", *arguments],
                              input=given, capture_output=True, text=True, env=environment)

    version = command("--version")
    assert (version.returncode, version.stdout) == (0, f"geoidbatch {geoidbatch.__version__}\n")
    heights = command("heights", "--model", "egm96-15", "--only", given="40 -100\n")
    expected = geoidbatch.GridSet(model="egm96-15").heights([40.0], [-100.0])[0]
    assert heights.returncode == 0 and float(heights.stdout) == round(expected, 3), heights.stderr
    assert command("heights", "--no-such-option").returncode == 2


def test_heights_in_feet_convert_as_the_docstring_and_the_command_line_say(examples):
    # The factors are the exact ratios, as the nearest doubles (Python divides integers
    # correctly rounded).
    assert geoidbatch.FEET_PER_METRE == 1250 / 381
    assert geoidbatch.US_SURVEY_FEET_PER_METRE == 3937 / 1200
    program = os.environ.get("GEOIDBATCH_PROGRAM")
    if program is None:
        pytest.skip("the program is not named in GEOIDBATCH_PROGRAM")
    grid_set = geoidbatch.GridSet(examples)
    lat = np.array([40.015, 38.8405, 61.2181])
    lon = np.array([-105.27, -105.0442, -149.9003])
    h = np.array([5430.1, 14115.2, 104.0])
    lines = "".join(f"{a!r} {b!r} {c!r}\n" for a, b, c in zip(lat, lon, h))
    for unit, factor in (("ft", geoidbatch.FEET_PER_METRE), ("ftUS", geoidbatch.US_SURVEY_FEET_PER_METRE)):
        n = grid_set.heights(lat, lon) * factor
        orthometric = h - n
        run = subprocess.run([program, "heights", "--grids", str(examples), "--to-orthometric", "--height-unit", unit,
                              "-d", "9", "--only"], input=lines, capture_output=True, text=True, check=True)
        assert np.abs(np.array(run.stdout.split(), dtype=float) - orthometric).max() <= 5e-10, unit
        assert np.abs(orthometric + n - h).max() < 1e-9, unit


def test_the_bulk_call_lets_other_threads_run(examples):
    grid_set = geoidbatch.GridSet(examples)
    generator = np.random.default_rng(3)
    lat, lon = generator.uniform(-80.0, 80.0, 2_000_000), generator.uniform(-180.0, 180.0, 2_000_000)
    call = {}

    def query():
        call["start"] = time.perf_counter()
        grid_set.heights(lat, lon)
        call["end"] = time.perf_counter()

    worker = threading.Thread(target=query)
    ticks = []
    worker.start()
    while worker.is_alive():
        ticks.append(time.perf_counter())
    worker.join()
    # Holding the GIL through the call would leave this thread no moment in its middle half.
    quarter = (call["end"] - call["start"]) / 4
    assert any(call["start"] + quarter < tick < call["end"] - quarter for tick in ticks)
