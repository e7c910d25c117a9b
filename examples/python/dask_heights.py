#!/usr/bin/env python3
"""Geoid heights for a Dask dataframe of positions, one partition at a time.

Positions are independent of one another, so a dataset too large for one machine is cut
into partitions and each worker runs geoidbatch's bulk call on its own partitions. Here
the workers are a LocalCluster of two processes on this machine; with --scheduler
tcp://HOST:8786 the same code runs on a cluster's workers instead (each worker then
needs the geoidbatch module, and the grids at the same path or the model installed).

    PYTHONPATH=build/python /usr/bin/python3 examples/python/dask_heights.py examples
    ... dask_heights.py --model egm96-15 --positions 10000000 --scheduler tcp://10.0.0.5:8786

The positions here are made up in the caller and spread over the workers; a real dataset
that does not fit one machine would be read by the workers themselves, for example with
dask.dataframe.read_parquet("positions/*.parquet"), and given to with_heights the same way.
"""

import argparse
import sys

import dask.dataframe as dd
import numpy as np
import pandas as pd
from dask.distributed import Client, LocalCluster

import geoidbatch


def partition_heights(partition: pd.DataFrame, grid_set: geoidbatch.GridSet) -> pd.Series:
    """Heights of one partition's "lat" and "lon" columns (degrees), NaN where there is none."""
    values = grid_set.heights(partition["lat"].to_numpy(), partition["lon"].to_numpy())
    return pd.Series(values, index=partition.index, name="height")


def with_heights(positions: dd.DataFrame, grid_set: geoidbatch.GridSet) -> dd.DataFrame:
    """The positions with a "height" column, computed partition by partition.

    The grid set travels to the workers pickled, as the paths (or the model name) it was
    opened from, and each worker opens the grids from its own disk.
    """
    heights = positions.map_partitions(partition_heights, grid_set, meta=("height", "f8"))
    return positions.assign(height=heights)


def random_positions(count: int, seed: int = 1) -> pd.DataFrame:
    """Positions in degrees over North America and the North Pacific, up to the pole."""
    generator = np.random.default_rng(seed)
    return pd.DataFrame({
        "lat": generator.uniform(10.0, 90.0, count),
        "lon": generator.uniform(-180.0, -60.0, count),
    })


def compute_heights(positions: pd.DataFrame, grid_set: geoidbatch.GridSet, *, scheduler: str | None = None,
                    workers: int = 2, partitions: int = 8) -> pd.DataFrame:
    """Runs with_heights on a cluster: the scheduler at `scheduler`, or a LocalCluster of
    `workers` processes that is shut down before this returns."""
    frame = dd.from_pandas(positions, npartitions=partitions)
    if scheduler is not None:
        with Client(scheduler):
            return with_heights(frame, grid_set).compute()
    # On the loopback interface only, the dashboard on a free port: the cluster is this
    # run's own, and another run beside it takes other ports.
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address="127.0.0.1:0") as cluster, Client(cluster):
        return with_heights(frame, grid_set).compute()


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("grids", nargs="?", help="directory holding the grid files under their fixed names")
    source.add_argument("--model", help="installed model, such as egm96-15")
    parser.add_argument("--positions", type=int, default=1_000_000, help="how many positions (default 1000000)")
    parser.add_argument("--partitions", type=int, default=8, help="how many partitions (default 8)")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler; default: a local cluster")
    arguments = parser.parse_args(argv)

    grid_set = geoidbatch.GridSet(model=arguments.model) if arguments.model else geoidbatch.GridSet(arguments.grids)
    positions = random_positions(arguments.positions)
    result = compute_heights(positions, grid_set, scheduler=arguments.scheduler, partitions=arguments.partitions)
    served = int(result["height"].notna().sum())
    print(f"{len(result)} positions in {arguments.partitions} partitions, {served} with a height")
    print(result.head().to_string())
    return 0


if __name__ == "__main__":
    sys.exit(main())
