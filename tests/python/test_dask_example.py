"""The Dask example: heights of a million positions, partition by partition on a local
cluster of two worker processes, are those of one bulk call."""

import sys

import numpy as np
import psutil

import geoidbatch
from conftest import SOURCE

sys.path.insert(0, str(SOURCE / "examples" / "python"))
import dask_heights  # noqa: E402  (the example, from its own directory)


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
