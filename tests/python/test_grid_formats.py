"""Grid files in the formats read as they come (GTX, ISG, PGM geoid, the grid file format
big-endian, GeoTIFF), written here from one grid of known nodes by small writers of our own
(GeoTIFF through GDAL's Python bindings), and read by the peers that know them: GDAL (its
GTX and ISG drivers), PROJ's cct and GeographicLib's GeoidEval. Each peer reads the nodes we wrote, and `geoidbatch heights
--grid FILE` gives every format the own grid file's output. The exact doubles of every
format are held by the library's tests (grid_set_test.cpp); here the files are held
against the formats' other readers. Run through CTest, which names the program in
GEOIDBATCH_PROGRAM; a peer that is not installed skips its case."""

import json
import os
import shutil
import struct
import subprocess

import numpy as np
import pytest

from conftest import SOURCE

PROGRAM = os.environ.get("GEOIDBATCH_PROGRAM", str(SOURCE / "build" / "geoidbatch"))

# 21 x 25 nodes over 45..50 N, 5..11 E, a quarter degree apart, rows from the south; one
# node without data.
SOUTH, WEST, SPACING = 45.0, 5.0, 0.25
ROWS, COLUMNS = 21, 25
r, c = np.mgrid[0:ROWS, 0:COLUMNS]
NODES = (45.0 + 0.3 * r - 0.2 * c + 2.0 * np.sin(r * 0.9) * np.cos(c * 1.3)).astype(np.float32)
NODES[7, 11] = np.nan
NORTH = SOUTH + (ROWS - 1) * SPACING
EAST = WEST + (COLUMNS - 1) * SPACING


def write_grid(path, big_endian=False):
    order = ">" if big_endian else "<"
    header = struct.pack(order + "4d3i", SOUTH, WEST, SPACING, SPACING, ROWS, COLUMNS, 0)
    path.write_bytes(header + NODES.astype(order + "f4").tobytes())


def write_gtx(path, west=WEST):
    nodes = np.where(np.isnan(NODES), np.float32(-88.8888), NODES)
    path.write_bytes(struct.pack(">4d2i", SOUTH, west, SPACING, SPACING, ROWS, COLUMNS) + nodes.astype(">f4").tobytes())


def dms(degrees):
    seconds = round(abs(degrees) * 3600)
    return f"{'-' if degrees < 0 else ''}{seconds // 3600}\u00b0{seconds // 60 % 60:02d}'{seconds % 60:02d}\""


def write_isg(path, cell_edges=False, in_dms=False, version="2.0"):
    half = SPACING / 2 if cell_edges else 0.0
    angle = dms if in_dms else repr
    sep = " : " if version == "2.0" else " = "
    keys = [("model name", "TEST"), ("coord type", "geodetic"), ("coord units", "dms" if in_dms else "deg"),
            ("data ordering", "N-to-S, W-to-E"), ("lat min", angle(SOUTH - half)), ("lat max", angle(NORTH + half)),
            ("lon min", angle(WEST - half)), ("lon max", angle(EAST + half)), ("delta lat", angle(SPACING)),
            ("delta lon", angle(SPACING)), ("nrows", ROWS), ("ncols", COLUMNS), ("nodata", "-9999.0000")]
    if version != "1.0":
        keys.append(("ISG format", version))
    lines = ["begin_of_head " + "=" * 40] + [f"{key:<15}{sep}{value}" for key, value in keys]
    lines.append("end_of_head " + "=" * 42)
    for row in NODES[::-1]:
        lines.append(" ".join("-9999.0000" if np.isnan(v) else f"{float(v):.9g}" for v in row))
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")


# A PGM geoid file round the globe at 5 degrees: offset + scale x stored, rows from 90N.
PGM_WIDTH, PGM_HEIGHT, OFFSET, SCALE = 72, 37, -108.0, 0.003
STORED = ((np.arange(PGM_HEIGHT)[:, None] * 3701 + np.arange(PGM_WIDTH)[None, :] * 1013) % 60000).astype(np.uint16)


def write_pgm(path):
    head = f"P5\n# Geoid file for a test\n# Offset {OFFSET!r}\n# Scale {SCALE!r}\n# Origin 90N 0E\n"
    path.write_bytes((head + f"{PGM_WIDTH} {PGM_HEIGHT}\n65535\n").encode() + STORED.astype(">u2").tobytes())


def heights(grid, positions, decimals=12):
    text = "".join(f"{lat!r} {lon!r}\n" for lat, lon in positions)
    run = subprocess.run([PROGRAM, "heights", "--grid", str(grid), "--only", "-d", str(decimals), "-"],
                         input=text, capture_output=True, text=True)
    assert run.returncode in (0, 1), run.stderr
    return run.stdout


def node_positions():
    return [(SOUTH + i * SPACING, WEST + j * SPACING) for i in range(ROWS) for j in range(COLUMNS)]


def write_geotiff(path, pixel_is_point=False, int16=None):
    """A GeoTIFF of the nodes as PROJ publishes geoid grids; `int16` = (offset, scale)
    stores them as 16-bit integers, each the nearest to (node - offset) / scale."""
    from osgeo import gdal, osr
    gdal.UseExceptions()
    kind = gdal.GDT_Int16 if int16 else gdal.GDT_Float32
    dataset = gdal.GetDriverByName("GTiff").Create(str(path), COLUMNS, ROWS, 1, kind, ["COMPRESS=DEFLATE"])
    dataset.SetMetadata({"TYPE": "VERTICAL_OFFSET_GEOGRAPHIC_TO_VERTICAL", "grid_name": "test",
                         "target_crs_epsg_code": "5703"})
    if pixel_is_point:
        dataset.SetMetadataItem("AREA_OR_POINT", "Point")
    # On the pixels' corners: GDAL writes a pixel-is-point file's tie point on the node.
    dataset.SetGeoTransform([WEST - SPACING / 2, SPACING, 0.0, NORTH + SPACING / 2, 0.0, -SPACING])
    reference = osr.SpatialReference()
    reference.ImportFromEPSG(4979)
    dataset.SetSpatialRef(reference)
    band = dataset.GetRasterBand(1)
    band.SetUnitType("metre")
    if int16:
        offset, scale = int16
        band.SetNoDataValue(-32768)
        band.SetOffset(offset)
        band.SetScale(scale)
        stored = np.where(np.isnan(NODES), -32768, np.round((NODES.astype(np.float64) - offset) / scale))
        band.WriteArray(stored.astype(np.int16)[::-1])
    else:
        band.SetNoDataValue(-32768)
        band.WriteArray(np.where(np.isnan(NODES), np.float32(-32768), NODES)[::-1])
    dataset = None


def scaled_nodes(offset, scale):
    """The nodes a 16-bit GeoTIFF of write_geotiff states: offset + scale x stored in
    double, rounded once to float."""
    stored = np.round((NODES.astype(np.float64) - offset) / scale)
    return np.where(np.isnan(NODES), np.float32(np.nan), (offset + scale * stored).astype(np.float32))


def needs_gdal():
    pytest.importorskip("osgeo.gdal")
    # CTest says whether the build has GDAL, and so reads GeoTIFF.
    if os.environ.get("GEOIDBATCH_WITH_GDAL", "ON") != "ON":
        pytest.skip("this build reads no GeoTIFF (no GDAL)")


WRITERS = {
    "grid.gtx": write_gtx,
    "west.gtx": lambda path: write_gtx(path, WEST - 360.0),
    "big-endian.bin": lambda path: write_grid(path, big_endian=True),
    "nodes.isg": write_isg,
    "cells.isg": lambda path: write_isg(path, cell_edges=True),
    "dms.isg": lambda path: write_isg(path, in_dms=True, version="1.0"),
    "cells-dms.isg": lambda path: write_isg(path, cell_edges=True, in_dms=True, version="1.01"),
    "area.tif": write_geotiff,
    "point.tif": lambda path: write_geotiff(path, pixel_is_point=True),
}


@pytest.mark.parametrize("name", WRITERS)
def test_every_format_gives_the_grid_files_output(tmp_path, name):
    if name.endswith(".tif"):
        needs_gdal()
    write_grid(tmp_path / "own.bin")
    WRITERS[name](tmp_path / name)
    rng = np.random.default_rng(31)
    positions = [(float(a), float(b)) for a, b in zip(rng.uniform(SOUTH - 0.5, NORTH + 0.5, 300),
                                                      rng.uniform(WEST - 0.5, EAST + 0.5, 300))]
    positions += [(SOUTH + SPACING, WEST + SPACING), (NORTH - SPACING, EAST - SPACING), (47.0, 8.0 - 360.0)]
    assert heights(tmp_path / name, positions) == heights(tmp_path / "own.bin", positions)


def gdal_module():
    return pytest.importorskip("osgeo.gdal")


@pytest.mark.parametrize("name", ["grid.gtx", "cells.isg"])
def test_gdal_reads_the_nodes_as_written(tmp_path, name):
    # GDAL 3.6 reads ISG with its bounds on the cell edges, in degrees.
    gdal = gdal_module()
    gdal.UseExceptions()
    WRITERS[name](tmp_path / name)
    dataset = gdal.Open(str(tmp_path / name))
    band = dataset.GetRasterBand(1)
    values = band.ReadAsArray().astype(np.float32)[::-1]
    no_data = band.GetNoDataValue()
    values = np.where(values == np.float32(no_data), np.float32(np.nan), values)
    assert np.array_equal(values, NODES, equal_nan=True)
    x0, dx, _, y0, _, dy = dataset.GetGeoTransform()
    assert (x0 + dx / 2, y0 + dy / 2, dx, -dy) == (WEST, NORTH, SPACING, SPACING)


@pytest.mark.parametrize("name", ["grid.gtx", "area.tif", "point.tif"])
def test_cct_interpolates_the_fixture_at_its_nodes_to_its_nodes(tmp_path, name):
    # PROJ reads a GeoTIFF's registration itself: both give the nodes where we place them.
    if shutil.which("cct") is None:
        pytest.skip("PROJ's cct is absent (Debian: proj-bin)")
    if name.endswith(".tif"):
        needs_gdal()
    WRITERS[name](tmp_path / name)
    positions = [p for p, v in zip(node_positions(), NODES.ravel()) if not np.isnan(v)]
    text = "".join(f"{lon!r} {lat!r} 0 0\n" for lat, lon in positions)
    run = subprocess.run(["cct", "-d", "9", "+proj=vgridshift", f"+grids={tmp_path / name}", "+multiplier=1"],
                         input=text, capture_output=True, text=True, check=True)
    theirs = np.array([float(line.split()[2]) for line in run.stdout.splitlines()])
    expected = NODES.ravel()[~np.isnan(NODES.ravel())].astype(np.float64)
    assert np.max(np.abs(theirs - expected)) < 1e-6
    # Ours: the outermost rows and columns, and the nodes whose window meets the node
    # without data, get no value; every other node gets itself.
    ours = np.array([float(v) for v in heights(tmp_path / name, positions).split()])
    served = np.isfinite(ours)
    assert served.sum() > len(positions) // 2
    assert np.max(np.abs(ours[served] - expected[served])) < 1e-9


def test_geoideval_reads_the_pgm_nodes(tmp_path):
    if shutil.which("GeoidEval") is None:
        pytest.skip("GeographicLib's GeoidEval is absent (Debian: geographiclib-tools)")
    write_pgm(tmp_path / "fixture.pgm")
    rng = np.random.default_rng(5)
    rows = rng.integers(0, PGM_HEIGHT, 200)
    columns = rng.integers(0, PGM_WIDTH, 200)
    positions = [(90.0 - 5.0 * i, 5.0 * j) for i, j in zip(rows, columns)]
    text = "".join(f"{lat!r} {lon!r}\n" for lat, lon in positions)
    # Bilinear (-l): at a node, the node itself; GeoidEval prints 4 decimals.
    run = subprocess.run(["GeoidEval", "-d", str(tmp_path), "-n", "fixture", "-l"], input=text, capture_output=True,
                         text=True, check=True)
    theirs = np.array([float(v) for v in run.stdout.split()])
    stated = OFFSET + SCALE * STORED[rows, columns].astype(np.float64)
    assert np.max(np.abs(theirs - stated)) <= 5e-5
    ours = np.array([float(v) for v in heights(tmp_path / "fixture.pgm", positions).split()])
    assert np.max(np.abs(ours - stated.astype(np.float32).astype(np.float64))) < 1e-9


def test_grids_names_the_format(tmp_path):
    write_pgm(tmp_path / "fixture.pgm")
    write_isg(tmp_path / "nodes.isg")
    run = subprocess.run([PROGRAM, "grids", "--json", "--grid", str(tmp_path / "fixture.pgm"), "--grid",
                          str(tmp_path / "nodes.isg")], capture_output=True, text=True, check=True)
    formats = [grid["format"] for grid in json.loads(run.stdout)["grids"]]
    assert formats == ["PGM geoid", "ISG 2.0"]


def test_a_scaled_geotiff_reads_natively_and_converted_as_the_nodes_it_states(tmp_path):
    # 16-bit integers with a scale and an offset: natively and after `convert`, the very
    # doubles of the grid file of offset + scale x stored, never the stored integers.
    needs_gdal()
    geoidbatch = pytest.importorskip("geoidbatch")
    offset, scale = 40.0, 0.001
    write_geotiff(tmp_path / "int16.tif", int16=(offset, scale))
    run = subprocess.run([PROGRAM, "convert", str(tmp_path / "int16.tif"), str(tmp_path / "converted.bin")],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    converted = np.fromfile(tmp_path / "converted.bin", dtype="<f4", offset=44).reshape(ROWS, COLUMNS)
    assert np.array_equal(converted, scaled_nodes(offset, scale), equal_nan=True)
    rng = np.random.default_rng(7)
    lat = np.concatenate([rng.uniform(SOUTH - 0.5, NORTH + 0.5, 500), [SOUTH + SPACING, NORTH - SPACING]])
    lon = np.concatenate([rng.uniform(WEST - 0.5, EAST + 0.5, 500), [WEST + SPACING, EAST - SPACING]])
    native = geoidbatch.GridSet(files=[tmp_path / "int16.tif"]).heights(lat, lon)
    assert np.isfinite(native).sum() > 250
    assert native.tobytes() == geoidbatch.GridSet(files=[tmp_path / "converted.bin"]).heights(lat, lon).tobytes()


def test_proj_datas_egm96_as_geotiff_gives_the_models_doubles(tmp_path):
    # egm96_15.gtx from proj-data through gdal_translate: Float32 gives the installed
    # model's very doubles everywhere, poles and 0/360 included; Int16 with a scale and an
    # offset gives its converted grid's, within its step of the model.
    needs_gdal()
    geoidbatch = pytest.importorskip("geoidbatch")
    gtx = "/usr/share/proj/egm96_15.gtx"
    if not os.path.exists(gtx) or shutil.which("gdal_translate") is None:
        pytest.skip("proj-data's egm96_15.gtx or gdal_translate is absent")
    float32 = tmp_path / "egm96_15.tif"
    int16 = tmp_path / "egm96_15_int16.tif"
    subprocess.run(["gdal_translate", "-q", "-co", "COMPRESS=DEFLATE", gtx, str(float32)], check=True)
    # src -110..90 onto -20000..20000: stored = 200 x src + 2000, src = 0.005 x stored - 10.
    subprocess.run(["gdal_translate", "-q", "-ot", "Int16", "-scale", "-110", "90", "-20000", "20000", "-a_scale",
                    "0.005", "-a_offset", "-10", "-a_nodata", "none", gtx, str(int16)], check=True)
    rng = np.random.default_rng(96)
    lat = np.concatenate([rng.uniform(-90, 90, 5000), [-90.0, 90.0, 0.0, 89.9, -89.9, 45.0, 45.0]])
    lon = np.concatenate([rng.uniform(-180, 360, 5000), [0.0, 0.0, 360.0, 0.1, 359.9, -180.0, 180.0]])
    model = geoidbatch.GridSet(model="egm96-15").heights(lat, lon)
    assert np.isfinite(model).all()
    assert geoidbatch.GridSet(files=[float32]).heights(lat, lon).tobytes() == model.tobytes()
    run = subprocess.run([PROGRAM, "convert", "--global", str(int16), str(tmp_path / "int16.bin")],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    scaled = geoidbatch.GridSet(files=[int16]).heights(lat, lon)
    assert scaled.tobytes() == geoidbatch.GridSet(files=[tmp_path / "int16.bin"]).heights(lat, lon).tobytes()
    # gdal_translate may truncate where it scales: within one step.
    assert np.max(np.abs(scaled - model)) <= 0.0051
