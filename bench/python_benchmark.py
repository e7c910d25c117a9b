#!/usr/bin/env python3
"""GridSet.heights from Python against the library's bulk call from C++, on the same
positions with the same thread count.

    bench/python_benchmark.py LIBRARY_BENCHMARKS RUN_DIRECTORY [ROUNDS] [REPETITIONS]

RUN_DIRECTORY holds the grid files and an "input.usr" of positions in radians (as
bench/run-python-benchmark makes them). Each round times the C++ bulk call with Google
Benchmark (library_benchmarks, BM_BulkHeights, REPETITIONS repetitions) and then
heights(lat, lon, radians=True) on numpy arrays of the same positions (REPETITIONS calls,
the result array's allocation included). Prints the median and the fastest time of each,
their ratios and what a call costs per position; rounds alternate the two so that a change
in the shared machine's load falls on both, and the fastest times are the least disturbed.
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
    """The C++ bulk call's times, one per repetition."""
    completed = subprocess.run(
        [program, f"--benchmark_filter=BM_BulkHeights/{threads}/", f"--benchmark_repetitions={repetitions}",
         "--benchmark_format=json"],
        env={**os.environ, "GEOIDBATCH_BENCH_RUN": run_directory}, check=True, capture_output=True, text=True)
    # Milliseconds, the benchmark's own unit.
    return [benchmark["real_time"] for benchmark in json.loads(completed.stdout)["benchmarks"]
            if benchmark["run_type"] == "iteration"]


def python_milliseconds(grid_set, lat, lon, threads, repetitions):
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        grid_set.heights(lat, lon, radians=True, threads=threads)
        times.append((time.perf_counter() - start) * 1000.0)
    return times


def main():
    program, run_directory = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    repetitions = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    pairs = np.fromfile(os.path.join(run_directory, "input.usr"), sep=" ")
    lat, lon = pairs[0::2].copy(), pairs[1::2].copy()
    grid_set = geoidbatch.GridSet(run_directory)
    print(f"{lat.size} positions, {rounds} rounds of {repetitions} calls each")
    print("threads round  C++ median / fastest ms  Python median / fastest ms  ratio median / fastest  "
          "Python ns/position")
    for threads in (1, 0):
        cpp_all, python_all = [], []
        for round_number in range(1, rounds + 1):
            cpp = cpp_milliseconds(program, run_directory, threads, repetitions)
            python = python_milliseconds(grid_set, lat, lon, threads, repetitions)
            cpp_all += cpp
            python_all += python
            report(f"{threads:>7} {round_number:>5}", cpp, python, lat.size)
        report(f"{threads:>7}   all", cpp_all, python_all, lat.size)


def report(label, cpp, python, count):
    cpp_median, python_median = statistics.median(cpp), statistics.median(python)
    print(f"{label}  {cpp_median:>12.1f} / {min(cpp):>7.1f}  {python_median:>15.1f} / {min(python):>8.1f}  "
          f"{python_median / cpp_median:>12.3f} / {min(python) / min(cpp):>7.3f}  "
          f"{python_median * 1e6 / count:>18.1f}")


if __name__ == "__main__":
    main()
