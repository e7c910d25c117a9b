#!/usr/bin/env python3
"""GridSet.heights from Python against the library's bulk call from C++, on the same
positions with the same thread count.

    bench/python_benchmark.py LIBRARY_BENCHMARKS RUN_DIRECTORY [ROUNDS] [REPETITIONS]

RUN_DIRECTORY holds the grid files and an "input.usr" of positions in radians (as
bench/run-python-benchmark makes them). Each round times the C++ bulk call with Google
Benchmark (library_benchmarks, BM_BulkHeights, the median of REPETITIONS) and then
heights(lat, lon, radians=True) on numpy arrays of the same positions (the median of
REPETITIONS calls, the result array's allocation included). Prints both, their ratio and
what a call costs per position; rounds alternate the two so that a change in the shared
machine's load falls on both.
"""

import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

import geoidbatch


def cpp_milliseconds(program, run_directory, threads, repetitions):
    completed = subprocess.run(
        [program, f"--benchmark_filter=BM_BulkHeights/{threads}/", f"--benchmark_repetitions={repetitions}",
         "--benchmark_format=json"],
        env={**os.environ, "GEOIDBATCH_BENCH_RUN": run_directory}, check=True, capture_output=True, text=True)
    for benchmark in json.loads(completed.stdout)["benchmarks"]:
        if benchmark.get("aggregate_name") == "median":
            return benchmark["real_time"]  # milliseconds, the benchmark's own unit
    raise RuntimeError("no median in the benchmark's output")


def python_milliseconds(grid_set, lat, lon, threads, repetitions):
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        grid_set.heights(lat, lon, radians=True, threads=threads)
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times)


def main():
    program, run_directory = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    repetitions = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    pairs = np.fromfile(os.path.join(run_directory, "input.usr"), sep=" ")
    lat, lon = pairs[0::2].copy(), pairs[1::2].copy()
    grid_set = geoidbatch.GridSet(run_directory)
    print(f"{lat.size} positions, {rounds} rounds of {repetitions} calls each")
    print(f"{'threads':>7} {'round':>5} {'C++ ms':>9} {'Python ms':>10} {'ratio':>6} {'ns/position':>12}")
    for threads in (1, 0):
        ratios = []
        for round_number in range(1, rounds + 1):
            cpp = cpp_milliseconds(program, run_directory, threads, repetitions)
            python = python_milliseconds(grid_set, lat, lon, threads, repetitions)
            ratios.append(python / cpp)
            print(f"{threads:>7} {round_number:>5} {cpp:>9.1f} {python:>10.1f} {python / cpp:>6.3f} "
                  f"{python * 1e6 / lat.size:>12.1f}")
        print(f"{threads:>7} median ratio {statistics.median(ratios):.3f}")


if __name__ == "__main__":
    main()
