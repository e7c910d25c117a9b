"""The DEM example: its cells are those `geoidbatch raster` writes, bit for bit, on a
geographic DEM with nodata and a UTM one, partly outside the grid."""

import os
import subprocess
import sys

import numpy as np
import pytest

import geoidbatch
from conftest import SOURCE

gdal = pytest.importorskip("osgeo.gdal")
osr = pytest.importorskip("osgeo.osr")
pytest.importorskip("rasterio")
gdal.UseExceptions()

sys.path.insert(0, str(SOURCE / "examples" / "python"))
import dem_heights  # noqa: E402  (the example, from its own directory)

PROGRAM = os.environ.get("GEOIDBATCH_PROGRAM", str(SOURCE / "build" / "geoidbatch"))


def make_dem(path, crs, transform, nodata, unit=None):
    dataset = gdal.GetDriverByName("GTiff").Create(str(path), 60, 50, 1, gdal.GDT_Float32,
                                                   ["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"])
    dataset.SetGeoTransform(transform)
    reference = osr.SpatialReference()
    reference.SetFromUserInput(crs)
    dataset.SetSpatialRef(reference)
    values = 100.0 + 900.0 * np.random.default_rng(5).random((50, 60))
    band = dataset.GetRasterBand(1)
    if nodata is not None:
        values[10:20, 5:9] = nodata
        band.SetNoDataValue(nodata)
    if unit is not None:
        band.SetUnitType(unit)
    band.WriteArray(values)
    dataset = None


GEOGRAPHIC = (10.5, 0.01, 0.0, 48.2, 0.0, -0.01)


@pytest.mark.parametrize("crs, transform, nodata, unit, direction", [
    ("EPSG:4326", GEOGRAPHIC, -9999.0, None, "--to-orthometric"),
    ("EPSG:32632", (610000.0, 400.0, 0.0, 5285000.0, 0.0, -400.0), None, "metre", "--to-orthometric"),
    ("EPSG:4326", GEOGRAPHIC, -9999.0, "US survey foot", "--to-orthometric"),  # N taken into feet
    ("EPSG:4269+6360", GEOGRAPHIC, None, None, "--to-ellipsoidal"),  # NAVD88 height (ftUS)
])
def test_the_example_writes_what_the_program_writes(tmp_path, write_grid, crs, transform, nodata, unit, direction):
    # 45..48 N, 5..11 E: both DEMs reach past its northern or eastern edge.
    rows, columns = np.mgrid[0:13, 0:25]
    grid = write_grid(tmp_path / "grid.bin", 45.0, 5.0, 0.25, 47.0 + np.sin(rows * 0.7) - 0.1 * columns)
    make_dem(tmp_path / "dem.tif", crs, transform, nodata, unit)

    sign = 1.0 if direction == "--to-ellipsoidal" else -1.0
    lost = dem_heights.convert_dem(tmp_path / "dem.tif", tmp_path / "example.tif", geoidbatch.GridSet(files=[grid]),
                                   sign)
    program = subprocess.run([PROGRAM, "raster", str(tmp_path / "dem.tif"), str(tmp_path / "program.tif"),
                              direction, "--grid", str(grid), "-q"], capture_output=True, text=True)
    assert program.returncode == 1, program.stderr
    assert 0 < lost < 60 * 50
    assert f"geoidbatch: {lost} cells outside every grid" in program.stderr
    example = gdal.Open(str(tmp_path / "example.tif"))
    written = gdal.Open(str(tmp_path / "program.tif"))
    assert np.array_equal(example.ReadAsArray(), written.ReadAsArray(), equal_nan=True)
    assert example.GetRasterBand(1).GetNoDataValue() == pytest.approx(written.GetRasterBand(1).GetNoDataValue(),
                                                                      nan_ok=True)
    assert example.GetRasterBand(1).GetUnitType() == written.GetRasterBand(1).GetUnitType()


@pytest.mark.parametrize("crs, unit, message", [
    ("EPSG:4326", "furlong", "its band gives the heights' unit as 'furlong', which this example cannot convert"),
    ("EPSG:4269+6360", "metre", "its band gives heights in m but its CRS in ftUS"),
])
def test_the_example_refuses_heights_whose_unit_it_cannot_tell(tmp_path, write_grid, capsys, crs, unit, message):
    grid = write_grid(tmp_path / "grid.bin", 45.0, 5.0, 0.25, np.full((13, 25), 47.0))
    make_dem(tmp_path / "dem.tif", crs, GEOGRAPHIC, None, unit)
    assert dem_heights.main([str(tmp_path / "dem.tif"), str(tmp_path / "out.tif"), "--grid", str(grid)]) == 2
    assert message in capsys.readouterr().err
    assert not (tmp_path / "out.tif").exists()
