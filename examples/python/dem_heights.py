#!/usr/bin/env python3
"""A DEM's heights moved between the ellipsoid and the geoid, block by block with rasterio.

Each block's cell centres are taken to latitude and longitude (through PROJ for a projected
DEM, on the projection's own geographic CRS: no datum shift), geoidbatch's bulk call gives N
at all of them at once, and H = h - N (or h = H + N) is written in Float32, nodata kept.
Heights in feet, by the band's unit or the vertical CRS, are converted with N taken into
feet (N x 1250/381, or x 3937/1200 in US survey feet); a unit that cannot be read, or a
band and a CRS that disagree, is refused unless --height-unit settles it, and a DEM that
names no unit is taken in metres, as `geoidbatch raster` takes them.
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


# The names people, GDAL and EPSG give the units, in lower case, and N's factor into each.
UNITS = {
    "m": "m", "metre": "m", "metres": "m", "meter": "m", "meters": "m",
    "ft": "ft", "foot": "ft", "feet": "ft", "international foot": "ft", "foot (international)": "ft",
    "ftus": "ftUS", "us-ft": "ftUS", "us survey foot": "ftUS", "us survey feet": "ftUS", "foot_us": "ftUS",
}
FACTORS = {"m": 1.0, "ft": geoidbatch.FEET_PER_METRE, "ftUS": geoidbatch.US_SURVEY_FEET_PER_METRE}
LONG_NAMES = {"m": "metre", "ft": "foot", "ftUS": "US survey foot"}


def crs_height_unit(dataset):
    """The unit of the heights by the vertical CRS ("m", "ft", "ftUS"), or None where the CRS
    has no vertical axis. Raises ValueError for a length this example cannot convert."""
    crs = osr.SpatialReference()
    crs.ImportFromWkt(dataset.crs.to_wkt())
    if crs.IsCompound():
        node = "VERT_CS"
    elif crs.GetAxesCount() == 3 and crs.IsGeographic():
        node = "GEOGCS"
    else:
        return None
    metres = crs.GetTargetLinearUnits(node)
    for unit, factor in FACTORS.items():
        if abs(metres * factor - 1.0) <= 1e-12:
            return unit
    raise ValueError(f"its CRS gives heights in units of {metres} m, which this example cannot convert; "
                     "--height-unit m, ft or ftUS says which unit they are in")


def height_unit(dataset, given=None):
    """The unit of the DEM's heights: `given`, else the band's and the vertical CRS's, which
    must agree; metres where neither says. Raises ValueError where they cannot be read."""
    if given is not None:
        return given
    settle = "; --height-unit m, ft or ftUS says which unit they are in"
    text = dataset.units[0] or ""
    band = UNITS.get(text.lower()) if text else None
    if text and band is None:
        raise ValueError(f"its band gives the heights' unit as {text!r}, which this example cannot convert{settle}")
    crs = crs_height_unit(dataset)
    if band and crs and band != crs:
        raise ValueError(f"its band gives heights in {band} but its CRS in {crs}{settle}")
    return band or crs or "m"


def convert_dem(source, target, grid_set, sign=-1.0, unit=None):
    """Writes `target`: the heights of `source` plus `sign` times N (-1: H = h - N, to
    orthometric heights; +1: h = H + N, to ellipsoidal ones), nodata where the grids give no
    N, N taken into the heights' unit (`unit`, else as height_unit reads it). Returns the
    number of cells with a height that became nodata."""
    lost = 0
    with rasterio.open(source) as dem:
        chosen = height_unit(dem, unit)
        factor = FACTORS[chosen]
        scale, offset = dem.scales[0], dem.offsets[0]
        profile = dem.profile.copy()
        profile.update(driver="GTiff", dtype="float32", count=1)
        nodata = dem.nodata if dem.nodata is not None else np.nan
        profile.update(nodata=nodata)
        with rasterio.open(target, "w", **profile) as out:
            out.set_band_unit(1, LONG_NAMES[chosen])
            for _, window in dem.block_windows(1):
                raw = dem.read(1, window=window).astype(np.float64)
                heights = raw * scale + offset if (scale, offset) != (1.0, 0.0) else raw
                lat, lon = cell_centres(dem, window)
                n = grid_set.heights(lat, lon)
                values = heights + sign * (n * factor)
                empty = np.isnan(raw) if np.isnan(nodata) else raw == nodata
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
    parser.add_argument("--height-unit", choices=sorted(FACTORS), help="unit of the heights, whatever the DEM says")
    arguments = parser.parse_args(argv)
    grid_set = geoidbatch.GridSet(model=arguments.model) if arguments.model else geoidbatch.GridSet(
        files=arguments.grid)
    try:
        lost = convert_dem(arguments.source, arguments.target, grid_set, 1.0 if arguments.to_ellipsoidal else -1.0,
                           arguments.height_unit)
    except ValueError as error:
        print(f"{arguments.source}: {error}", file=sys.stderr)
        return 2
    if lost:
        print(f"{lost} cells that the grids give no N became nodata", file=sys.stderr)
    return 1 if lost else 0


if __name__ == "__main__":
    sys.exit(main())
