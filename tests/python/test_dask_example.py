"""The Dask examples: heights of a million positions, partition by partition on a local
cluster of two worker processes, are those of one bulk call; DEM tiles converted one per
task are those `geoidbatch raster` writes for each tile alone."""

import os
import pathlib
import subprocess
import sys

import numpy as np
import psutil
import pytest

import geoidbatch
from conftest import SOURCE

sys.path.insert(0, str(SOURCE / "examples" / "python"))
import dask_dem_tiles  # noqa: E402  (the examples, from their own directory)
import dask_heights  # noqa: E402


def test_partitions_on_two_workers_give_what_one_bulk_call_gives(examples):
    grid_set = geoidbatch.GridSet(examples)
    positions = dask_heights.random_positions(1_000_000)
    result = dask_heights.compute_heights(positions, grid_set, workers=2, partitions=8)

    assert result.index.equals(positions.index)
    expected = grid_set.heights(positions["lat"].to_numpy(), positions["lon"].to_numpy())
    assert np.array_equal(result["height"].to_numpy().view(np.uint64), expected.view(np.uint64))
    assert 0 < np.isnan(expected).sum() < len(expected)
    # The cluster is gone with its worker processes; multiprocessing's resource tracker
    # stays until this interpreter exits.
    left = [child.cmdline() for child in psutil.Process().children(recursive=True)]
    assert [command for command in left if "multiprocessing.resource_tracker" not in " ".join(command)] == []


def test_dem_tiles_on_two_workers_are_the_programs_tiles_and_a_damaged_one_is_named(tmp_path, write_grid, capsys):
    gdal = pytest.importorskip("osgeo.gdal")
    osr = pytest.importorskip("osgeo.osr")
    gdal.UseExceptions()
    program = os.environ.get("GEOIDBATCH_PROGRAM", str(SOURCE / "build" / "geoidbatch"))
    rows, columns = np.mgrid[0:21, 0:25]
    grid = write_grid(tmp_path / "regional.bin", 45.0, 5.0, 0.25, 45.0 + 0.3 * rows - 0.2 * columns)
    tiles = tmp_path / "tiles"
    tiles.mkdir()
    wgs84 = osr.SpatialReference()
    wgs84.ImportFromEPSG(4326)
    # Three tiles side by side inside the grid, one far outside it (60 N), one damaged.
    for name, west, north in [("a.tif", 7.0, 47.4), ("b.tif", 7.4, 47.4), ("c.tif", 7.8, 47.4), ("far.tif", 7.0, 60.4)]:
        dataset = gdal.GetDriverByName("GTiff").Create(str(tiles / name), 20, 15, 1, gdal.GDT_Float32)
        dataset.SetGeoTransform((west, 0.02, 0.0, north, 0.0, -0.02))
        dataset.SetSpatialRef(wgs84)
        dataset.GetRasterBand(1).SetUnitType("m")
        dataset.GetRasterBand(1).WriteArray(200.0 + 1000.0 * np.random.default_rng(len(name)).random((15, 20)))
        dataset = None
    (tiles / "damaged.tif").write_bytes(b"II*\0" + bytes(60))
    out = tmp_path / "out"

    status = dask_dem_tiles.main([str(tiles), str(out), "--to-orthometric", "--grid", str(grid), "--workers", "2",
                                  "--program", program])

    printed = capsys.readouterr()
    assert status == 2
    assert "damaged.tif: not converted: geoidbatch: " in printed.err
    assert "far.tif: geoidbatch: 300 cells outside every grid became nodata" in printed.err
    assert printed.out.startswith("4 of 5 tiles converted (1 failed), 1200 cells, 300 nodata, ")
    for name in ("a.tif", "b.tif", "c.tif", "far.tif"):
        alone = tmp_path / f"alone-{name}"
        subprocess.run([program, "raster", str(tiles / name), str(alone), "--to-orthometric", "--grid", str(grid),
                        "-q"], check=False)
        got, expected = (gdal.Open(str(path)).ReadAsArray() for path in (out / name, alone))
        assert np.array_equal(got.view(np.uint32), expected.view(np.uint32)), name
    mosaic = gdal.Open(str(out / "mosaic.vrt"))
    assert sorted(pathlib.Path(f).name for f in mosaic.GetFileList()[1:]) == ["a.tif", "b.tif", "c.tif", "far.tif"]
    assert (mosaic.RasterXSize, mosaic.RasterYSize) == (60, 665)
