"""`geoidbatch heights --crs`: positions in a CRS's own axes and units, each line's value
against the library's own N (the Python module's bulk call) at the latitude and longitude
that GDAL's OSR gives for the same coordinates, on the CRS's own geographic CRS; and the
refusals. Run through CTest, which names the program in GEOIDBATCH_PROGRAM."""

import os
import subprocess
from fractions import Fraction

import numpy as np
import pytest

import geoidbatch
from conftest import SOURCE

osr = pytest.importorskip("osgeo.osr")
osr.UseExceptions()

PROGRAM = os.environ.get("GEOIDBATCH_PROGRAM", str(SOURCE / "build" / "geoidbatch"))

# Metres to the unit, as the nearest doubles of the exact ratios.
FACTORS = {"m": 1.0, "ftUS": float(Fraction(3937, 1200))}


@pytest.fixture
def grid(tmp_path, write_grid):
    """A global grid a degree apart, with structure at the scale of its cells."""
    rows, columns = np.mgrid[0:181, 0:361]
    nodes = 20.0 + 0.2 * rows - 0.1 * columns + 3.0 * np.sin(rows * 0.7) * np.cos(columns * 1.1)
    return write_grid(tmp_path / "global.bin", -90.0, -180.0, 1.0, nodes)


def run(*arguments, stdin=""):
    return subprocess.run([PROGRAM, "heights", *map(str, arguments)], input=stdin, capture_output=True, text=True)


def placed(crs, first, second):
    """Latitudes and longitudes of coordinates given in the CRS's own axis order, as GDAL's
    OSR takes them to the CRS's own geographic CRS; NaN where it cannot."""
    reference = osr.SpatialReference()
    reference.SetFromUserInput(crs)
    if reference.IsCompound():
        reference.StripVertical()
    geographic = reference.CloneGeogCS()
    geographic.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    reference.SetAxisMappingStrategy(osr.OAMS_AUTHORITY_COMPLIANT)
    transformation = osr.CoordinateTransformation(reference, geographic)
    lat = np.full(len(first), np.nan)
    lon = np.full(len(first), np.nan)
    for k, (a, b) in enumerate(zip(first, second)):
        try:
            lon[k], lat[k], _ = transformation.TransformPoint(a, b)
        except RuntimeError:  # outside the projection's domain
            pass
    return lat, lon


# CRS, input lines (the first two fields the CRS's axes in its own order, a third the
# height), options, the unit of the height column, the lines PROJ cannot place.
CASES = [
    ("EPSG:32632", "easting,northing\n500000,5000000\n612345.678,5234567.891\n250000,4400000\n", [], "m", []),
    ("EPSG:2263+6360", "x y H\n988000 200000 30\n1050000.5 250000.25 -12.5\n", ["--to-ellipsoidal"], "ftUS", []),
    ("ESRI:102037", "e;n\n1000000;2000000\n10000000;10000000\n-3000000;500000\n", [], "m", [2]),
    # In feet, where GDAL's transformation places every position rather than the inverse alone.
    ("+proj=ortho +lat_0=-90 +lon_0=0 +datum=WGS84 +units=us-ft",
     "3000000 6000000\n1e8 1e8\n-9000000.5 1500000\n", [], "m", [2]),
    ("EPSG:4326", "45.5 9.25\n-33.125 151.5\n", [], "m", []),
    ("OGC:CRS84", "9.25 45.5\n151.5 -33.125\n", [], "m", []),
    ("EPSG:31467", "northing,easting\n5400000,3500000\n5600000.5,3650000.25\n", [], "m", []),
]


@pytest.mark.parametrize("crs, lines, options, unit, unplaced", CASES, ids=[case[0].split()[0] for case in CASES])
def test_each_position_gets_the_librarys_n_where_osr_places_it(grid, crs, lines, options, unit, unplaced):
    result = run("--crs", crs, "--grid", grid, "--only", "-d", "12", *options, stdin=lines)

    rows = [line.replace(",", " ").replace(";", " ").split() for line in lines.splitlines()]
    if not rows[0][0][0].isdigit() and rows[0][0][0] != "-":
        rows = rows[1:]
    first = np.array([float(row[0]) for row in rows])
    second = np.array([float(row[1]) for row in rows])
    lat, lon = placed(crs, first, second)
    n = geoidbatch.GridSet(files=[grid]).heights(np.nan_to_num(lat), np.nan_to_num(lon))
    expected = n * FACTORS[unit]
    if options == ["--to-ellipsoidal"]:
        expected = np.array([float(row[2]) for row in rows]) + expected
    got = result.stdout.splitlines()
    assert len(got) == len(rows), result.stderr
    for k, text in enumerate(got):
        if k + 1 in unplaced:
            assert np.isnan(lat[k]) and text == "nan"
            continue
        assert np.isfinite(lat[k]), (crs, k)
        assert abs(float(text) - expected[k]) <= 1e-12 * max(1.0, abs(expected[k])), (crs, k, text, expected[k])
    assert result.returncode == (1 if unplaced else 0), result.stderr
    header = 1 if len(lines.splitlines()) > len(rows) else 0
    assert "ERROR" not in result.stderr  # GDAL's own messages are kept off
    for k in unplaced:
        assert f"-:{k + header}: easting " in result.stderr
        assert "PROJ cannot invert the projection there" in result.stderr


def test_report_states_the_crs_and_a_compound_crs_sets_the_height_unit(grid):
    result = run("--crs", "EPSG:2263+6360", "--grid", grid, "--to-ellipsoidal", "--report", stdin="x y H\n988000 200000 30\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[0] == "x y H ellipsoidal_height_ftUS grid status"
    assert ("geoidbatch: positions: easting and northing [US survey foot] in NAD83 / New York Long Island (ftUS) + "
            "NAVD88 height (ftUS), taken to latitude and longitude on NAD83 (no datum shift)") in result.stderr
    utm = run("--crs", "EPSG:25832", "--grid", grid, "--report", stdin="500000 5000000\n")
    assert "in ETRS89 / UTM zone 32N, taken to latitude and longitude on ETRS89" in utm.stderr


@pytest.mark.parametrize("arguments, lines, message", [
    ([], "easting,northing\n500000,5000000\n", "give their coordinate system with --crs"),
    (["-c", "E,N"], "E,N\n500000,5000000\n", "give their coordinate system with --crs"),
    (["--crs", "EPSG:99999"], "1 2\n", "--crs EPSG:99999: not a coordinate system PROJ knows"),
    (["--crs", "EPSG:5703"], "1 2\n", "is neither geographic nor projected"),
    (["--crs", "EPSG:4807"], "1 2\n", "not degrees from Greenwich (grad, Paris)"),
    (["--crs", "EPSG:2263+6360", "--to-ellipsoidal", "--height-unit", "m"], "1 2 3\n",
     "--height-unit m disagrees with --crs EPSG:2263+6360, whose heights (NAVD88 height (ftUS)) are in ftUS"),
    (["--crs", "EPSG:2263+6360", "--to-orthometric"], "1 2 3\n", "--to-orthometric reads ellipsoidal heights"),
    (["--crs", "EPSG:32632", "--radians"], "1 2\n", "--radians: cannot go with --crs"),
    (["--crs", "EPSG:32632"], "lat,lon\n1,2\n", "no column of the header (lat, lon) is named as the easting"),
    (["--crs", "EPSG:32632", "--to-orthometric"], "easting,northing,height,h\n500000,5000000,3,4\n",
     'the header has two columns for the height, "height" and "h"; choose with -c'),
    (["--crs", "EPSG:32632", "--to-orthometric"], "easting,northing,z\n500000,5000000,3\n",
     "no column of the header (easting, northing, z) is named as the height; give the columns with -c in the CRS's"),
])
def test_refusals(grid, arguments, lines, message):
    result = run("--grid", grid, *arguments, stdin=lines)
    assert result.returncode == 2
    assert message in result.stderr
    assert result.stdout == ""
