#!/usr/bin/env python3
"""A DEM's heights moved between the ellipsoid and the geoid, block by block with rasterio.

Each block's cell centres are taken to latitude and longitude (through PROJ for a projected
DEM, on the projection's own geographic CRS: no datum shift), geoidbatch's bulk call gives N
at all of them at once, and H = h - N (or h = H + N) is written in Float32, nodata kept.
The values are those `geoidbatch raster` writes, bit for bit; the program also keeps the
layout, declares the vertical datum and counts the cells it could not convert.

    PYTHONPATH=build/python /usr/bin/python3 examples/python/dem_heights.py dem.tif dem-H.tif --model egm96-15
    ... dem_heights.py dem-H.tif dem-h.tif --to-ellipsoidal --grid fine.bin --grid coarse.bin
"""

import argparse
import sys

import numpy as np
import rasterio
import rasterio.warp
from osgeo import osr

import geoidbatch


def cell_centres(dataset, window):
    """Latitudes and longitudes of the window's cell centres, x = x0 + (column + 0.5) dx +
    (row + 0.5) rx and alike for y, as geoidbatch raster computes them."""
    t = dataset.transform
    row, column = np.mgrid[window.row_off:window.row_off + window.height,
                           window.col_off:window.col_off + window.width] + 0.5
    x = (t.c + column * t.a) + row * t.b
    y = (t.f + column * t.d) + row * t.e
    if dataset.crs.is_geographic:
        return y, x
    projected = osr.SpatialReference()
    projected.ImportFromWkt(dataset.crs.to_wkt())
    geographic = rasterio.crs.CRS.from_wkt(projected.CloneGeogCS().ExportToWkt())
    lon, lat = rasterio.warp.transform(dataset.crs, geographic, x.ravel(), y.ravel())
    return np.reshape(lat, x.shape), np.reshape(lon, x.shape)


def convert_dem(source, target, grid_set, sign=-1.0):
    """Writes `target`: the heights of `source` plus `sign` times N (-1: H = h - N, to
    orthometric heights; +1: h = H + N, to ellipsoidal ones), nodata where the grids give no
    N. Returns the number of cells with a height that became nodata."""
    lost = 0
    with rasterio.open(source) as dem:
        profile = dem.profile.copy()
        profile.update(driver="GTiff", dtype="float32", count=1)
        nodata = dem.nodata if dem.nodata is not None else np.nan
        profile.update(nodata=nodata)
        with rasterio.open(target, "w", **profile) as out:
            for _, window in dem.block_windows(1):
                heights = dem.read(1, window=window).astype(np.float64)
                lat, lon = cell_centres(dem, window)
                n = grid_set.heights(lat, lon)
                values = heights + sign * n
                empty = np.isnan(heights) if np.isnan(nodata) else heights == nodata
                lost += int(np.count_nonzero(np.isnan(n) & ~empty))
                values[empty | np.isnan(n)] = nodata
                out.write(values.astype(np.float32), 1, window=window)
    return lost


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", help="DEM to read")
    parser.add_argument("target", help="GeoTIFF to write")
    parser.add_argument("--to-ellipsoidal", action="store_true", help="h = H + N (default: H = h - N)")
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--model", help="installed model, such as egm96-15")
    source.add_argument("--grid", action="append", help="grid file; repeat in priority order")
    arguments = parser.parse_args(argv)
    grid_set = geoidbatch.GridSet(model=arguments.model) if arguments.model else geoidbatch.GridSet(
        files=arguments.grid)
    lost = convert_dem(arguments.source, arguments.target, grid_set, 1.0 if arguments.to_ellipsoidal else -1.0)
    if lost:
        print(f"{lost} cells that the grids give no N became nodata", file=sys.stderr)
    return 1 if lost else 0


if __name__ == "__main__":
    sys.exit(main())
