"""`geoidbatch raster` on small DEMs made here with GDAL: each cell against the library's own
N (the Python module's bulk call, at the cell's centre), nodata, partial coverage, the
refusals, the vertical CRS and unit written, the layout kept, an interrupted run, and round
trips. Run through CTest, which names the program in GEOIDBATCH_PROGRAM."""

import os
import pathlib
import resource
import signal
import subprocess
import time
from fractions import Fraction
from types import SimpleNamespace

import numpy as np
import pytest

import geoidbatch
from conftest import SOURCE

gdal = pytest.importorskip("osgeo.gdal")
osr = pytest.importorskip("osgeo.osr")
gdal.UseExceptions()

PROGRAM = os.environ.get("GEOIDBATCH_PROGRAM", str(SOURCE / "build" / "geoidbatch"))

# Metres to the unit, as the nearest doubles of the exact ratios.
FACTORS = {"m": 1.0, "ft": float(Fraction(1250, 381)), "ftUS": float(Fraction(3937, 1200))}

# Geographic cells of 0.02 degrees over 46.8..47.4 N, 7.2..8.0 E; UTM zone 32N cells of
# 500 m over the same area.
GEOGRAPHIC = (7.2, 0.02, 0.0, 47.4, 0.0, -0.02)
ROTATED = (7.2, 0.02, 0.001, 47.4, 0.001, -0.02)
UTM = (380000.0, 500.0, 0.0, 5250000.0, 0.0, -500.0)


@pytest.fixture
def grid(tmp_path, write_grid) -> pathlib.Path:
    """A regional grid over 45..50 N, 5..11 E, a quarter degree apart, with structure at
    the scale of its cells."""
    rows, columns = np.mgrid[0:21, 0:25]
    nodes = 45.0 + 0.3 * rows - 0.2 * columns + 2.0 * np.sin(rows * 0.9) * np.cos(columns * 1.3)
    return write_grid(tmp_path / "regional.bin", 45.0, 5.0, 0.25, nodes)


@pytest.fixture
def model(grid, tmp_path, monkeypatch) -> str:
    """The regional grid installed as the model egm96-15, whose heights the program knows
    to be EGM96 heights (EPSG:5773)."""
    directory = tmp_path / "models"
    directory.mkdir()
    (directory / "egm96-15.bin").write_bytes(grid.read_bytes())
    monkeypatch.setenv("GEOIDBATCH_MODEL_PATH", str(directory))
    return "egm96-15"


def make_dem(path, crs="EPSG:4326", transform=GEOGRAPHIC, shape=(30, 40), dtype="Float32", nodata=None,
             unit=None, options=("TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=DEFLATE"), seed=1,
             values=None, bands=1, signed_bytes=False):
    """A DEM of heights 200..1200 with a few nodata cells where `nodata` is given; with
    `signed_bytes`, a Byte DEM of heights -120..120 marked PIXELTYPE=SIGNEDBYTE, as GDAL 3.6
    writes signed bytes."""
    rows, columns = shape
    if signed_bytes:
        options = (*options, "PIXELTYPE=SIGNEDBYTE")
    dataset = gdal.GetDriverByName("GTiff").Create(str(path), columns, rows, bands, gdal.GetDataTypeByName(dtype),
                                                   list(options))
    dataset.SetGeoTransform(transform)
    if crs is not None:
        reference = osr.SpatialReference()
        reference.SetFromUserInput(crs)
        dataset.SetSpatialRef(reference)
    if values is None:
        values = 200.0 + 1000.0 * np.random.default_rng(seed).random(shape)
        if signed_bytes:
            values = values / 5.0 - 140.0
        if dtype != "Float32" and dtype != "Float64":
            values = np.round(values)
        if nodata is not None:
            values[3:6, 10:14] = nodata
    for k in range(1, bands + 1):
        band = dataset.GetRasterBand(k)
        if nodata is not None:
            band.SetNoDataValue(nodata)
        if unit is not None:
            band.SetUnitType(unit)
        band.WriteArray(np.asarray(values).astype(np.int8).view(np.uint8) if signed_bytes else values)
    dataset = None
    return pathlib.Path(path)


def run(*arguments, check=None):
    result = subprocess.run([PROGRAM, "raster", *map(str, arguments)], capture_output=True, text=True)
    if check is not None:
        assert result.returncode == check, result.stderr
    return result


def read(path):
    """The raster's dataset, its first band (valid while the dataset is held) and its cells."""
    dataset = gdal.Open(str(path))
    band = dataset.GetRasterBand(1)
    return SimpleNamespace(dataset=dataset, band=band, cells=band.ReadAsArray())


def centres(path):
    """Latitudes and longitudes of the cells' centres: x0 + (column + 0.5) dx + (row + 0.5) rx
    and alike for y, through PROJ to the projection's own geographic CRS where projected."""
    dataset = gdal.Open(str(path))
    t = dataset.GetGeoTransform()
    row, column = np.mgrid[0:dataset.RasterYSize, 0:dataset.RasterXSize] + 0.5
    x = (t[0] + column * t[1]) + row * t[2]
    y = (t[3] + column * t[4]) + row * t[5]
    reference = dataset.GetSpatialRef()
    if reference is not None and reference.IsProjected():
        geographic = reference.CloneGeogCS()
        for r in (reference, geographic):
            r.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
        placed = np.array(osr.CoordinateTransformation(reference, geographic).TransformPoints(
            np.column_stack([x.ravel(), y.ravel()])))
        x, y = placed[:, 0].reshape(x.shape), placed[:, 1].reshape(y.shape)
    return y, x


def geoid(path, grid_files):
    lat, lon = centres(path)
    return geoidbatch.GridSet(files=grid_files).heights(lat, lon)


def same_cells(got, expected):
    assert got.dtype == expected.dtype
    assert np.array_equal(got, expected, equal_nan=True)


@pytest.mark.parametrize("name, dem, mode, extra", [
    ("geographic", dict(), "--to-orthometric", []),
    ("geographic, double, one thread", dict(dtype="Float64"), "--to-ellipsoidal", ["--threads", "1"]),
    ("rotated", dict(transform=ROTATED), "--to-orthometric", []),
    ("every hardware thread by 0", dict(), "--to-orthometric", ["--threads", "0"]),
    ("UTM", dict(crs="EPSG:32632", transform=UTM, nodata=-9999.0), "--to-orthometric", ["--threads", "3"]),
    ("Int16 with nodata", dict(dtype="Int16", nodata=-32768), "--to-ellipsoidal", []),
    ("UInt16 kept as UInt16", dict(dtype="UInt16", nodata=0), "--to-orthometric", ["--type", "UInt16"]),
    ("signed bytes, read as signed", dict(dtype="Byte", signed_bytes=True, nodata=-128), "--to-ellipsoidal", []),
    ("N alone", dict(crs="EPSG:32632", transform=UTM), "--geoid", []),
    ("Lambert-93, on its own datum", dict(crs="EPSG:2154", transform=(1024400.0, 500.0, 0.0, 6703200.0, 0.0, -500.0)),
     "--to-orthometric", []),
    ("Lambert equal-area", dict(crs="EPSG:3035", transform=(4116900.0, 500.0, 0.0, 2696700.0, 0.0, -500.0)),
     "--to-orthometric", []),
    ("Web Mercator, which GDAL places by a formula of its own",
     dict(crs="EPSG:3857", transform=(812600.0, 500.0, 0.0, 5999400.0, 0.0, -500.0)), "--geoid", []),
    ("one strip larger than a piece", dict(transform=(7.2, 0.002, 0.0, 47.4, 0.0, -0.002), shape=(400, 400),
                                           options=("BLOCKYSIZE=400", "COMPRESS=DEFLATE")), "--to-orthometric", []),
])
def test_each_cell_is_the_height_converted_with_the_librarys_n(tmp_path, grid, name, dem, mode, extra):
    source = make_dem(tmp_path / "dem.tif", **dem)
    out = tmp_path / "out.tif"
    run(source, out, mode, "--grid", grid, "--height-unit", "m", *extra, check=0)

    h = read(source).cells
    if dem.get("signed_bytes"):
        h = h.view(np.int8)
        assert h.min() < 0, name
    output = read(out)
    dataset, band, got = output.dataset, output.band, output.cells
    n = geoid(source, [grid])
    assert 0.5 < np.nanmin(np.abs(n)), name  # every cell inside the grid
    values = {"--to-orthometric": h - n, "--to-ellipsoidal": h + n, "--geoid": n}[mode]
    dtype = dem.get("dtype", "Float32")
    expected_type = {"Float64": np.float64, "UInt16": np.uint16}.get(dtype, np.float32)
    expected = values.astype(np.float64)
    if np.issubdtype(expected_type, np.integer):
        expected = np.sign(expected) * np.floor(np.abs(expected) + 0.5)  # halves away from zero
    expected = expected.astype(expected_type)
    nodata = dem.get("nodata")
    if nodata is not None and mode != "--geoid":
        expected[h == nodata] = nodata
        assert band.GetNoDataValue() == nodata
    same_cells(got, expected)
    assert dataset.GetGeoTransform() == dem.get("transform", GEOGRAPHIC), name
    assert (dataset.RasterYSize, dataset.RasterXSize) == dem.get("shape", (30, 40)), name


@pytest.mark.parametrize("name, west, where", [
    # 49.5..50.5 N: the grid serves up to 49.75 N.
    ("a band along the north", 7.0, "rows 0..36, columns 0..19 of {dem}, centres at lat 49.770000..50.490000, lon "
     "7.010000..7.390000"),
    # ... and up to 10.75 E: the cells outside are an L, named as its two boxes.
    ("an L along the north and the east", 10.5, "rows 0..36, columns 0..19; rows 37..49, columns 13..19 of {dem}, "
     "centres at lat 49.510000..50.490000, lon 10.510000..10.890000"),
    # Rotated, so that the eastern edge crosses every row at another column: no few boxes.
    ("rotated across the east", (10.5, 0.02, 0.004, 50.5, 0.0, -0.02), "rows 0..49, columns 0..19 of {dem} "
     "({share} of those cells), centres at lat 49.510000..50.490000, lon 10.512000..11.088000"),
    # A far-off raster, 1e25 degrees east: its longitudes are written whole.
    ("far off", 1e25, "rows 0..49, columns 0..19 of {dem}, centres at lat 49.510000..50.490000, lon "
     "10000000000000000905969664.000000..10000000000000000905969664.000000"),
])
def test_cells_outside_the_grids_become_nodata_counted_and_placed(tmp_path, grid, name, west, where):
    transform = west if isinstance(west, tuple) else (west, 0.02, 0.0, 50.5, 0.0, -0.02)
    dem = make_dem(tmp_path / "dem.tif", transform=transform, shape=(50, 20), nodata=-9999.0)
    out = tmp_path / "out.tif"
    result = run(dem, out, "--to-orthometric", "--grid", grid, "--height-unit", "m", "-q", check=1)

    h = read(dem).cells
    output = read(out)
    band, got = output.band, output.cells
    lat, lon = centres(dem)
    outside = (lat > 49.75) | (lon > 10.75)
    assert band.GetNoDataValue() == -9999.0
    assert np.all(got[outside] == -9999.0)
    inside = ~outside & (h != -9999.0)
    same_cells(got[inside], (h - geoid(dem, [grid]))[inside].astype(np.float32))
    assert result.stdout == ""
    cells = np.count_nonzero(outside & (h != -9999.0))
    where = where.replace("{dem}", str(dem)).replace("{share}", f"{100 * cells / outside.size:.1f}%")
    assert result.stderr == f"geoidbatch: {cells} cells outside every grid became nodata: {where}\n", name


def test_centres_beyond_the_projections_reach_become_nodata_and_are_counted(tmp_path, grid):
    # Lambert equal-area reaches 12.74 million metres from its centre (the antipode): the
    # eastern five of these ten columns lie beyond it, the western five far from the grid.
    dem = make_dem(tmp_path / "dem.tif", crs="EPSG:3035", shape=(3, 10), nodata=-9999.0,
                   transform=(17021000.0, 10000.0, 0.0, 3215000.0, 0.0, -10000.0))
    out = tmp_path / "out.tif"
    result = run(dem, out, "--to-orthometric", "--grid", grid, "--height-unit", "m", "-q", check=1)

    lat, _ = centres(dem)
    beyond = ~np.isfinite(lat)
    assert np.array_equal(beyond.any(axis=0), np.arange(10) >= 5)
    assert np.all(read(out).cells == -9999.0)
    assert "geoidbatch: 15 cells outside every grid became nodata" in result.stderr
    assert ("geoidbatch: 15 cells whose centre PROJ could not place in latitude and longitude became nodata: rows "
            f"0..2, columns 5..9 of {dem}\n") in result.stderr


def test_a_raster_without_nodata_gets_one_only_when_a_cell_loses_its_value(tmp_path, grid):
    inside = make_dem(tmp_path / "inside.tif")
    run(inside, tmp_path / "a.tif", "--to-orthometric", "--grid", grid, "--height-unit", "m", check=0)
    assert read(tmp_path / "a.tif").band.GetNoDataValue() is None

    across = make_dem(tmp_path / "across.tif", transform=(10.005, 0.02, 0.0, 47.4, 0.0, -0.02), dtype="Int16")
    run(across, tmp_path / "b.tif", "--to-orthometric", "--grid", grid, "--height-unit", "m", "--type", "Int16",
        check=1)
    output = read(tmp_path / "b.tif")
    band, got = output.band, output.cells
    assert band.GetNoDataValue() == -32768
    assert np.count_nonzero(got == -32768) == 30 * 3  # the three columns east of 10.75 E


@pytest.mark.parametrize("name, dem, arguments, message", [
    ("no CRS", dict(crs=None), ["--to-orthometric"], "dem.tif states no coordinate system; give it with --assume-crs"),
    ("orthometric already", dict(crs="EPSG:4326+5773"), ["--to-orthometric", "--model", "egm96-15"],
     "refusing to convert {dem} --to-orthometric: it declares orthometric heights already: EGM96 height "
     "(EPSG:5773); --ignore-declared-heights converts it all the same"),
    ("--force, which now only replaces OUT", dict(crs="EPSG:4326+5773"), ["--to-orthometric", "--model", "egm96-15",
                                                                          "--force"],
     "--ignore-declared-heights converts it all the same (--force only replaces OUT)"),
    ("a format raster does not write", dict(), ["--to-orthometric", "-of", "PNG"],
     "-of PNG: raster writes GTiff (GeoTIFF) or COG (cloud-optimised GeoTIFF)"),
    ("overviews of no method", dict(), ["--to-orthometric", "--overviews", "fastest"], "--overviews fastest: give none"),
    ("overview levels out of order", dict(), ["--to-orthometric", "--overviews", "average:4,2"],
     "levels are increasing factors of 2 or more"),
    ("ellipsoidal already", dict(crs="EPSG:4979"), ["--to-ellipsoidal"],
     "refusing to convert {dem} --to-ellipsoidal: it declares ellipsoidal heights already"),
    ("another geoid's heights", dict(crs="EPSG:4269+6360"), ["--to-ellipsoidal", "--model", "egm96-15"],
     "its heights are NAVD88 height (ftUS) (EPSG:6360), but the grids give N for EGM96 height (EPSG:5773)"),
    ("a CRS assumed over the raster's", dict(crs="EPSG:4326"), ["--to-orthometric", "--grid", "{grid}", "--assume-crs",
                                                    "EPSG:4326"], "states its coordinate system (WGS 84)"),
    ("three bands", dict(bands=3), ["--to-orthometric"], "dem.tif has 3 bands; choose one with --band N"),
    ("band beyond", dict(), ["--to-orthometric", "--band", "2"], "--band 2: {dem} has 1 band"),
    ("units disagree", dict(crs="EPSG:4326+5773", unit="ft"), ["--to-ellipsoidal"],
     "dem.tif: its band gives heights in ft but its CRS (EGM96 height (EPSG:5773)) in m; --height-unit m, ft or "
     "ftUS says which unit they are in"),
    ("unknown unit", dict(unit="furlong"), ["--to-orthometric"],
     "its band gives the heights' unit as \"furlong\", which this program cannot convert"),
    ("nodata the type cannot hold", dict(nodata=-9999.5), ["--to-orthometric", "--type", "Int16"],
     "its nodata value -9999.5 cannot be written as Int16; choose another --type"),
    ("not GeoTIFF", dict(), ["--to-orthometric", "--out", "out.img"], "raster writes GeoTIFF"),
    ("no grid", dict(), ["--to-orthometric", "--grid", "missing.bin"], "no such file: missing.bin"),
    ("a geotransform not finite", dict(transform=(float("nan"), 0.02, 0.0, 47.4, 0.0, -0.02)), ["--to-orthometric"],
     "dem.tif: its geotransform (nan, 0.02, 0, 47.4, 0, -0.02) holds a number that is not finite; its cells have "
     "no place on the Earth"),
    ("a geotransform of no area", dict(transform=(7.2, 0.02, 0.01, 47.4, 0.0, 0.0)), ["--to-orthometric"],
     "dem.tif: its geotransform (7.2, 0.02, 0.01, 47.4, 0, 0) gives its cells no area"),
    ("corners beyond a double", dict(transform=(7.2, 1e307, 0.0, 47.4, 0.0, -0.02)), ["--to-orthometric"],
     "takes its corners beyond the numbers a double holds"),
    ("a device of zeros", dict(), ["--to-orthometric", "--in", "/dev/zero"],
     "cannot open /dev/zero: GDAL recognises no raster format in its content"),
    ("a compression GDAL does not know", dict(), ["--to-orthometric", "-co", "COMPRESS=NOPE"],
     "--co COMPRESS=NOPE: 'NOPE' is an unexpected value for COMPRESS creation option of type string-select "
     "(gdalinfo --format GTiff lists the options it takes)"),
    ("a creation option GDAL does not know", dict(), ["--to-orthometric", "--co", "BOGUS=1"],
     "--co BOGUS=1: driver GTiff does not support creation option BOGUS"),
    ("a creation option GDAL refuses, said of OUT", dict(), ["--to-orthometric", "-co", "PREDICTOR=7"],
     "geoidbatch: cannot create {out}: PREDICTOR=7 is not supported\n"),
    ("a declared vertical CRS that contradicts the model's", dict(),
     ["--to-orthometric", "--model", "egm96-15", "--vertical-crs", "EPSG:5703"],
     "--vertical-crs EPSG:5703 (NAVD88 height) contradicts egm96-15.bin, which states EPSG:5773 (EGM96 height)"),
    ("a declared CRS that is not vertical", dict(), ["--to-orthometric", "--vertical-crs", "EPSG:4326"],
     "--vertical-crs EPSG:4326 is WGS 84, not a vertical CRS"),
    ("a declared CRS PROJ does not read", dict(), ["--to-orthometric", "--vertical-crs", "EPSG:0"],
     "--vertical-crs EPSG:0: PROJ does not read it as a CRS"),
])
def test_what_cannot_be_done_well_is_refused_and_leaves_nothing(tmp_path, grid, model, name, dem, arguments, message):
    source = make_dem(tmp_path / "dem.tif", **dem)
    out = "out.tif"
    if "--out" in arguments:
        out = arguments[arguments.index("--out") + 1]
        arguments = arguments[:arguments.index("--out")]
    if "--in" in arguments:
        source = arguments[arguments.index("--in") + 1]
        arguments = arguments[:arguments.index("--in")]
    if "--grid" not in arguments and "--model" not in arguments:
        arguments = [*arguments, "--grid", str(grid)]
    arguments = [argument.replace("{grid}", str(grid)) for argument in arguments]
    before = sorted(os.listdir(tmp_path))
    result = run(source, tmp_path / out, *arguments)
    assert result.returncode == 2, name
    assert message.replace("{dem}", str(source)).replace("{out}", str(tmp_path / out)) in result.stderr, name
    assert f".{out}." not in result.stderr, name  # the hidden temporary is never named
    assert sorted(os.listdir(tmp_path)) == before, name


def test_gdals_warnings_and_lossy_creation_options_reach_the_user(tmp_path, grid):
    dem = make_dem(tmp_path / "dem.tif")
    out = tmp_path / "out.tif"
    lossy = ": its heights are not those computed"
    cases = [  # creation options, what standard error says
        (["NBITS=7"], "Only NBITS=16 is supported for data type Float32"),  # ignored by GDAL: nothing lost
        (["NBITS=16"], "-co NBITS=16 keeps fewer bits of each value" + lossy),
        (["COMPRESS=LERC_DEFLATE", "MAX_Z_ERROR=0.01"], "-co COMPRESS=LERC_DEFLATE is lossy as given" + lossy),
        (["COMPRESS=LERC_DEFLATE"], None),
        (["COMPRESS=ZSTD"], None),
    ]
    for options, said in cases:
        arguments = [word for option in options for word in ("-co", option)]
        result = run(dem, out, "--to-orthometric", "--grid", grid, "--height-unit", "m", "--force", *arguments, "-q",
                     check=0)
        assert result.stderr == (f"geoidbatch: warning: {out}: {said}\n" if said else ""), options


def test_ignore_declared_heights_converts_what_the_crs_says_is_converted_already(tmp_path, model):
    dem = make_dem(tmp_path / "dem.tif", crs="EPSG:4326+5773")
    run(dem, tmp_path / "out.tif", "--to-orthometric", "--model", model, "--ignore-declared-heights", check=0)


def test_an_existing_out_is_replaced_only_with_force(tmp_path, grid):
    dem = make_dem(tmp_path / "dem.tif")
    out = tmp_path / "out.tif"
    out.write_bytes(b"kept")
    result = run(dem, out, "--geoid", "--grid", grid, check=2)
    assert (result.stderr, out.read_bytes()) == (f"geoidbatch: {out} exists; --force replaces it\n", b"kept")
    run(dem, out, "--geoid", "--grid", grid, "--force", check=0)
    same_cells(read(out).cells, geoid(dem, [grid]).astype(np.float32))


def vertical_of(path):
    reference = gdal.Open(str(path)).GetSpatialRef()
    return (reference.GetName(), reference.GetAxesCount(), reference.GetAuthorityCode("COMPD_CS|VERT_CS"),
            reference.GetTargetLinearUnits("VERT_CS"))


@pytest.mark.parametrize("name, crs, unit, arguments, expected", [
    ("orthometric on the model", "EPSG:4326", None, ["--to-orthometric", "--model", "egm96-15"],
     ("WGS 84 + EGM96 height", 3, "5773", 1.0)),
    ("UTM orthometric", "EPSG:32632", None, ["--to-orthometric", "--model", "egm96-15"],
     ("WGS 84 / UTM zone 32N + EGM96 height", 3, "5773", 1.0)),
    ("in US survey feet", "EPSG:4326", "ftUS", ["--to-orthometric", "--model", "egm96-15"],
     ("WGS 84 + EGM96 height (ftUS)", 3, None, float(Fraction(1200, 3937)))),
    ("ellipsoidal", "EPSG:4326+5773", None, ["--to-ellipsoidal", "--model", "egm96-15"], ("WGS 84", 3, None, 1.0)),
    ("ellipsoidal in feet", "EPSG:4326", "ft", ["--to-ellipsoidal", "--model", "egm96-15"], ("WGS 84", 2, None, 1.0)),
    ("ellipsoidal NAD83, which has no 3D EPSG code", "EPSG:4269", None, ["--to-ellipsoidal", "--model", "egm96-15"],
     ("NAD83", 3, None, 1.0)),
    ("ellipsoidal UTM", "EPSG:32632", None, ["--to-ellipsoidal", "--model", "egm96-15"],
     ("WGS 84 / UTM zone 32N", 3, None, 1.0)),
    ("other grids", "EPSG:4326", None, ["--to-orthometric", "--grid", "{grid}"], ("WGS 84", 2, None, 1.0)),
    ("other grids declared", "EPSG:32632", None, ["--to-orthometric", "--grid", "{grid}", "--vertical-crs",
                                                  "EPSG:5703"], ("WGS 84 / UTM zone 32N + NAVD88 height", 3, "5703", 1.0)),
    ("other grids declared, in US survey feet", "EPSG:4326", "ftUS",
     ["--to-orthometric", "--grid", "{grid}", "--vertical-crs", "EPSG:5703"],
     ("WGS 84 + NAVD88 height (ftUS)", 3, None, float(Fraction(1200, 3937)))),
    ("the model declared as it states", "EPSG:4326", None,
     ["--to-orthometric", "--model", "egm96-15", "--vertical-crs", "EPSG:5773"], ("WGS 84 + EGM96 height", 3, "5773", 1.0)),
])
def test_the_output_declares_its_vertical_datum(tmp_path, grid, model, name, crs, unit, arguments, expected):
    transform = UTM if crs == "EPSG:32632" else GEOGRAPHIC
    dem = make_dem(tmp_path / "dem.tif", crs=crs, transform=transform, unit=unit)
    arguments = [argument.replace("{grid}", str(grid)) for argument in arguments]
    out = tmp_path / "out.tif"
    run(dem, out, *arguments, "--height-unit", unit or "m", check=0)
    got = vertical_of(out)
    assert got[:3] == expected[:3], name
    if "--to-ellipsoidal" in arguments and expected[1] == 3:
        # Where GeoTIFF's keys cannot hold the 3D CRS, GDAL's side file does.
        reference = gdal.Open(str(out)).GetSpatialRef()
        assert (reference.IsCompound(), reference.IsGeographic(), reference.GetAxisName(None, 2)) == \
            (0, int(crs != "EPSG:32632"), "Ellipsoidal height"), name
        assert (tmp_path / "out.tif.aux.xml").exists() == (crs != "EPSG:4326+5773"), name
    assert got[3] == pytest.approx(expected[3], rel=1e-14), name
    metadata = gdal.Open(str(out)).GetMetadata()
    grids = "model egm96-15" if "--model" in arguments else "regional.bin"
    assert metadata["GEOIDBATCH_GRIDS"] == grids, name


def test_the_output_keeps_the_layout_description_and_metadata(tmp_path, grid):
    layouts = [
        (("TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=16", "COMPRESS=ZSTD", "PREDICTOR=3"), "Float32", [],
         ([32, 16], "ZSTD", "3")),
        (("BLOCKYSIZE=4", "COMPRESS=LZW", "PREDICTOR=2"), "Int16", [], ([40, 4], "LZW", "2")),
        (("TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=DEFLATE", "PREDICTOR=3"), "Float32",
         ["-co", "COMPRESS=LZW", "--co", "PREDICTOR=1"], ([16, 16], "LZW", None)),  # GDAL's spelling and ours
    ]
    for options, dtype, extra, (block, compression, predictor) in layouts:
        dem = make_dem(tmp_path / "dem.tif", dtype=dtype, options=options)
        described = gdal.Open(str(dem), gdal.GA_Update)
        described.SetMetadataItem("SOURCE", "survey 2024")
        described.GetRasterBand(1).SetDescription("elevation")
        described.GetRasterBand(1).SetMetadataItem("STATISTICS_MEAN", "700")
        described.GetRasterBand(1).SetMetadataItem("SENSOR", "lidar")
        described = None
        out = tmp_path / "out.tif"
        run(dem, out, "--to-orthometric", "--grid", grid, "--height-unit", "m", "--force", *extra, check=0)
        output = read(out)
        dataset, band = output.dataset, output.band
        structure = dataset.GetMetadata("IMAGE_STRUCTURE")
        assert (band.GetBlockSize(), structure.get("COMPRESSION"), structure.get("PREDICTOR")) == \
            (block, compression, predictor), options
        assert gdal.GetDataTypeName(band.DataType) == "Float32"
        assert dataset.GetMetadataItem("SOURCE") == "survey 2024"
        assert (band.GetDescription(), band.GetMetadata()) == ("elevation", {"SENSOR": "lidar"})
        assert sorted(os.listdir(tmp_path)) == ["dem.tif", "out.tif", "regional.bin"]


@pytest.mark.parametrize("name, source, arguments, layout, levels", [
    ("-of COG from a GeoTIFF, overviews as the COG driver makes them", "GTiff", ["-of", "COG"], "COG", [2, 4, 8]),
    ("a COG gives a COG, with its overviews", "COG", [], "COG", [4]),
    ("-of GTiff from a COG keeps the overviews", "COG", ["-of", "GTiff"], None, [4]),
    ("a GeoTIFF's overviews rebuilt", "GTiff with overviews", [], None, [4]),
    ("--overviews with its levels", "GTiff", ["--overviews", "average:2,4"], None, [2, 4]),
    ("--overviews none on a COG", "COG", ["--overviews", "none"], "COG", []),
])
def test_the_output_format_and_its_overviews(tmp_path, grid, name, source, arguments, layout, levels):
    dem = make_dem(tmp_path / "dem.tif", transform=(7.2, 0.002, 0.0, 47.4, 0.0, -0.002), shape=(200, 300),
                   options=("TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64", "COMPRESS=DEFLATE"))
    if source != "GTiff":
        gdal.Open(str(dem), gdal.GA_Update).BuildOverviews("AVERAGE", [4])
    if source == "COG":
        gdal.Translate(str(tmp_path / "cog.tif"), str(dem), format="COG",
                       creationOptions=["BLOCKSIZE=64", "OVERVIEWS=FORCE_USE_EXISTING"])
        dem = tmp_path / "cog.tif"
    out = tmp_path / "out.tif"
    run(dem, out, "--to-orthometric", "--grid", grid, "--height-unit", "m", *arguments, check=0)

    output = read(out)
    same_cells(output.cells, (read(dem).cells - geoid(dem, [grid])).astype(np.float32))
    assert output.dataset.GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE") == layout, name
    overviews = [output.band.GetOverview(k) for k in range(output.band.GetOverviewCount())]
    assert [round(300 / overview.XSize) for overview in overviews] == levels, name
    if layout == "COG":
        validate = pytest.importorskip("osgeo_utils.samples.validate_cloud_optimized_geotiff").validate
        _, errors, _ = validate(str(out), full_check=True)
        assert errors == [], name
        assert output.dataset.GetMetadataItem("GEOIDBATCH_GRIDS") == "regional.bin"
        assert output.band.GetUnitType() == "metre"
    assert not [entry for entry in os.listdir(tmp_path) if entry.startswith(".")], name


@pytest.mark.parametrize("name, unit, crs, factor", [
    ("metres by the band", "m", "EPSG:4326", "m"),
    ("feet by the band", "ft", "EPSG:4326", "ft"),
    ("US survey feet by the band", "US survey foot", "EPSG:4326", "ftUS"),
    ("ftUS by the band", "ftUS", "EPSG:4326", "ftUS"),
    ("US survey feet by the vertical CRS", None, "EPSG:4269+6360", "ftUS"),
])
def test_heights_in_feet_are_converted_with_n_in_feet(tmp_path, grid, name, unit, crs, factor):
    dem = make_dem(tmp_path / "dem.tif", crs=crs, unit=unit)
    out = tmp_path / "out.tif"
    result = run(dem, out, "--to-ellipsoidal", "--grid", grid, check=0)
    assert result.stderr == "", name
    h = read(dem).cells
    output = read(out)
    band, got = output.band, output.cells
    same_cells(got, (h + geoid(dem, [grid]) * FACTORS[factor]).astype(np.float32))
    assert band.GetUnitType() == {"m": "metre", "ft": "foot", "ftUS": "US survey foot"}[factor], name


def test_heights_of_no_stated_unit_are_taken_in_metres_and_the_summary_says_so(tmp_path, grid):
    dem = make_dem(tmp_path / "dem.tif")
    result = run(dem, tmp_path / "out.tif", "--to-orthometric", "--grid", grid, check=0)
    assert result.stderr == (f"geoidbatch: {dem} gives no unit for its heights: metres assumed "
                             "(--height-unit ft or ftUS says otherwise)\n"
                             f"geoidbatch: {tmp_path / 'out.tif'} declares no vertical CRS: regional.bin states no "
                             "vertical CRS (--vertical-crs CRS declares it)\n")
    assert result.stdout == (f"{tmp_path / 'out.tif'}: 40 x 30 Float32 cells of H [m] = h [m] \u2212 N [m], N from "
                             "regional.bin: 1200 converted, 0 nodata\n")


@pytest.mark.parametrize("arguments, factor", [([], "m"), (["--height-unit", "ftUS"], "ftUS")])
def test_n_alone_is_in_metres_unless_a_unit_is_given(tmp_path, grid, arguments, factor):
    dem = make_dem(tmp_path / "dem.tif", unit="ft")
    run(dem, tmp_path / "out.tif", "--geoid", "--grid", grid, *arguments, check=0)
    same_cells(read(tmp_path / "out.tif").cells, (geoid(dem, [grid]) * FACTORS[factor]).astype(np.float32))


@pytest.mark.parametrize("name, dtype, unit, crs, transform", [
    ("Float32 in metres", "Float32", "m", "EPSG:4326", GEOGRAPHIC),
    ("Int16 in metres", "Int16", "m", "EPSG:4326", GEOGRAPHIC),
    ("Float32 in US survey feet, UTM", "Float32", "ftUS", "EPSG:32632", UTM),
])
def test_there_and_back_gives_the_heights_again_within_the_types_rounding(tmp_path, grid, name, dtype, unit, crs,
                                                                           transform):
    dem = make_dem(tmp_path / "dem.tif", crs=crs, transform=transform, dtype=dtype, unit=unit, nodata=-9999)
    type_option = ["--type", dtype]
    run(dem, tmp_path / "there.tif", "--to-orthometric", "--grid", grid, *type_option, check=0)
    run(tmp_path / "there.tif", tmp_path / "back.tif", "--to-ellipsoidal", "--grid", grid, *type_option, check=0)
    h = read(dem).cells
    output = read(tmp_path / "back.tif")
    band, back = output.band, output.cells
    assert band.GetUnitType() == {"m": "metre", "ftUS": "US survey foot"}[unit]
    assert np.array_equal(back == -9999, h == -9999), name
    valid = h != -9999
    h, back = h[valid].astype(np.float64), back[valid].astype(np.float64)
    # Two roundings to the type: half a unit in the last place each, of the larger value.
    step = 1.0 if dtype == "Int16" else np.spacing(np.float32(np.abs(h).max() * 1.1)).astype(np.float64)
    assert np.max(np.abs(back - h)) <= step, name


def no_core_dump():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def catches(pid, number):
    """Whether the process has a handler of its own for the signal (Linux)."""
    with open(f"/proc/{pid}/status") as status:
        caught = next(line for line in status if line.startswith("SigCgt:")).split()[1]
    return (int(caught, 16) >> (number - 1)) & 1 == 1


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="tells a process's signal handlers from /proc")
@pytest.mark.parametrize("sent", [signal.SIGINT, signal.SIGQUIT, signal.SIGUSR1, signal.SIGALRM, signal.SIGVTALRM,
                                  signal.SIGRTMIN + 3])
def test_an_interrupted_run_leaves_nothing(tmp_path, grid, sent):
    # Big enough for the run to last well past the moment its temporary file appears.
    dem = make_dem(tmp_path / "dem.tif", crs="EPSG:32632", transform=(380000.0, 20.0, 0.0, 5250000.0, 0.0, -20.0),
                   shape=(1000, 1000), options=("TILED=YES",))
    process = subprocess.Popen([PROGRAM, "raster", str(dem), str(tmp_path / "out.tif"), "--to-orthometric", "--grid",
                                str(grid), "--threads", "1"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               preexec_fn=no_core_dump)  # SIGQUIT would dump one
    # The run has made its temporary file and set what an interrupt does with it.
    deadline = time.monotonic() + 30
    made = lambda: any(name.startswith(".out.tif.") for name in os.listdir(tmp_path))  # noqa: E731
    while not (made() and catches(process.pid, sent)):
        assert process.poll() is None and time.monotonic() < deadline, "the run ended before its output appeared"
        time.sleep(0.002)
    process.send_signal(sent)
    process.communicate()
    assert process.returncode == -sent
    assert sorted(os.listdir(tmp_path)) == ["dem.tif", "regional.bin"]
