#!/usr/bin/env python3
"""Converts every GeoTIFF tile of a DEM on a Dask cluster, one tile per task.

Each task runs `geoidbatch raster` on its tile, on the worker, so that every output tile is
the program's own conversion of that tile, value for value: the same N at each cell's
centre, the same rounding, the same nodata, CRS and metadata. The outputs are gathered in
a VRT mosaic, OUT_DIR/mosaic.vrt, and a summary gives the tiles, cells, nodata and seconds.
A tile that cannot be converted is named with the program's reason; the others go on.

    PYTHONPATH=build/python /usr/bin/python3 examples/python/dask_dem_tiles.py tiles/ out/ \\
        --to-orthometric --model egm96-15 --workers 4
    ... dask_dem_tiles.py tiles/ out/ --to-orthometric --model egm96-15 --scheduler tcp://10.0.0.5:8786

Without --scheduler the tasks run on a LocalCluster of --workers processes on this machine.
With --scheduler tcp://HOST:8786 they run on the workers of that cluster (started with
`dask scheduler` and `dask worker tcp://HOST:8786`): each worker then needs the geoidbatch
program (on its PATH, or at --program), the model installed or the --grid file at the same
path, and IN_DIR and OUT_DIR on a file system it shares with the others.

Exit status: 0 when every tile was converted with every cell, 1 when some cells became
nodata (outside the grids, say), 2 when some tile could not be converted or the run could
not be done.
"""

import argparse
import dataclasses
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time

from dask.distributed import Client, LocalCluster

# "out.tif: 400 x 300 Float32 cells of ...: 119000 converted, 1000 nodata", geoidbatch
# raster's summary line.
SUMMARY = re.compile(r": (\d+) x (\d+) \S+ cells of .*: (\d+) converted, (\d+) nodata")


@dataclasses.dataclass
class TileResult:
    """What became of one tile."""
    name: str
    status: int  # geoidbatch raster's exit status: 0, 1 (some cells became nodata) or 2
    cells: int = 0
    nodata: int = 0
    message: str = ""  # the program's standard error


def convert_tile(program: str, source: str, target: str, arguments: list[str]) -> TileResult:
    """Runs `geoidbatch raster SOURCE TARGET ARGUMENTS` here, on the worker, on one thread:
    the cluster's parallelism is the tiles."""
    name = pathlib.Path(source).name
    try:
        run = subprocess.run([program, "raster", source, target, *arguments, "--force", "--threads", "1"],
                             capture_output=True, text=True, check=False)
    except OSError as error:
        return TileResult(name, 2, message=f"cannot run {program}: {error}")
    result = TileResult(name, run.returncode, message=run.stderr.strip())
    found = SUMMARY.search(run.stdout)
    if run.returncode in (0, 1) and found:
        columns, rows, _, nodata = map(int, found.groups())
        result.cells, result.nodata = columns * rows, nodata
    elif run.returncode in (0, 1):
        result.status, result.message = 2, f"no summary from {program}: {run.stdout.strip()}"
    return result


def tiles_of(directory: pathlib.Path) -> list[pathlib.Path]:
    """The GeoTIFFs in `directory` (.tif, .tiff, in any case), by name."""
    return sorted(path for path in directory.iterdir() if path.is_file() and path.suffix.lower() in (".tif", ".tiff"))


def convert_tiles(client: Client, program: str, tiles: list[pathlib.Path], out_dir: pathlib.Path,
                  arguments: list[str]) -> list[TileResult]:
    """One task per tile on the client's cluster, in the tiles' order; a task that fails
    (a worker lost, say) is reported as its tile's failure."""
    futures = [client.submit(convert_tile, program, str(tile.resolve()), str((out_dir / tile.name).resolve()),
                             arguments, key=f"geoidbatch-raster-{tile.name}", pure=False) for tile in tiles]
    results = []
    for tile, future in zip(tiles, futures):
        try:
            results.append(future.result())
        except Exception as error:  # noqa: BLE001 (one tile's failure, whatever it is, is that tile's)
            results.append(TileResult(tile.name, 2, message=f"the task failed: {error}"))
    return results


def build_mosaic(out_dir: pathlib.Path, results: list[TileResult]) -> pathlib.Path | None:
    """OUT_DIR/mosaic.vrt over the converted tiles, or None when there is none."""
    from osgeo import gdal  # only here: workers that merely run the program need no GDAL bindings
    gdal.UseExceptions()
    converted = [str(out_dir / result.name) for result in results if result.status in (0, 1)]
    if not converted:
        return None
    mosaic = out_dir / "mosaic.vrt"
    gdal.BuildVRT(str(mosaic), converted).FlushCache()
    return mosaic


def run(in_dir: pathlib.Path, out_dir: pathlib.Path, arguments: list[str], *, program: str,
        scheduler: str | None = None, workers: int = 2) -> tuple[list[TileResult], pathlib.Path | None]:
    """Converts the tiles on the cluster at `scheduler`, or on a LocalCluster of `workers`
    processes that is shut down before this returns, and builds the mosaic."""
    tiles = tiles_of(in_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    if scheduler is not None:
        with Client(scheduler) as client:
            results = convert_tiles(client, program, tiles, out_dir, arguments)
    else:
        # On the loopback interface only, the dashboard on a free port: the cluster is this
        # run's own, and another run beside it takes other ports.
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address="127.0.0.1:0") as cluster, Client(cluster) as client:
            results = convert_tiles(client, program, tiles, out_dir, arguments)
    return results, build_mosaic(out_dir, results)


def exit_status(results: list[TileResult]) -> int:
    return max((result.status for result in results), default=0)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("in_dir", type=pathlib.Path, metavar="IN_DIR", help="directory of GeoTIFF tiles")
    parser.add_argument("out_dir", type=pathlib.Path, metavar="OUT_DIR",
                        help="directory for the converted tiles (same names) and mosaic.vrt")
    direction = parser.add_mutually_exclusive_group(required=True)
    for flag in ("--to-orthometric", "--to-ellipsoidal", "--geoid"):
        direction.add_argument(flag, dest="direction", action="store_const", const=flag)
    grids = parser.add_mutually_exclusive_group(required=True)
    grids.add_argument("--model", help="installed model, such as egm96-15")
    grids.add_argument("--grid", help="grid file (at the same path on every worker)")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler; default: a local cluster")
    parser.add_argument("--workers", type=int, default=2, help="processes of the local cluster (default 2)")
    parser.add_argument("--program", default=os.environ.get("GEOIDBATCH_PROGRAM", "geoidbatch"),
                        help="the geoidbatch program on the workers (default: GEOIDBATCH_PROGRAM, else geoidbatch)")
    options = parser.parse_args(argv)
    if options.workers < 1:
        parser.error("--workers: at least 1")
    if not options.in_dir.is_dir():
        parser.error(f"{options.in_dir} is not a directory")
    if options.out_dir.exists() and options.out_dir.resolve() == options.in_dir.resolve():
        parser.error("OUT_DIR is IN_DIR; write the converted tiles to another directory")
    if options.scheduler is None and shutil.which(options.program) is None:
        parser.error(f"cannot find the program {options.program}; give it with --program")

    arguments = [options.direction, *(["--model", options.model] if options.model else ["--grid", options.grid])]
    start = time.monotonic()
    results, mosaic = run(options.in_dir, options.out_dir, arguments, program=options.program,
                          scheduler=options.scheduler, workers=options.workers)
    seconds = time.monotonic() - start
    for result in results:
        if result.status == 2:
            print(f"{result.name}: not converted: {result.message}", file=sys.stderr)
        elif result.status == 1:
            print(f"{result.name}: {result.message}", file=sys.stderr)
    converted = [result for result in results if result.status in (0, 1)]
    failed = len(results) - len(converted)
    print(f"{len(converted)} of {len(results)} tiles converted ({failed} failed), "
          f"{sum(r.cells for r in converted)} cells, {sum(r.nodata for r in converted)} nodata, "
          f"{seconds:.1f} seconds" + (f"; mosaic {mosaic}" if mosaic else ""))
    return exit_status(results)


if __name__ == "__main__":
    sys.exit(main())
