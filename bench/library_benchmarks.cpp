// The library on the benchmark's own grids and positions: one bulk call over all the
// positions (one thread, and every hardware thread) and the per-point call, to set
// beside the batch run's rate on the same data. GEOIDBATCH_BENCH_RUN names a directory
// that holds the grid files and an "input.usr" (bench/run-benchmarks makes them).

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "geoidbatch/grid_set.h"

#include "batch/input_reader.h"
#include "io/platform.h"

namespace {

using namespace geoidbatch;

struct BenchData {
    GridSet set;
    std::vector<double> lat;
    std::vector<double> lon;
};

BenchData load() {
    const char* directory = std::getenv("GEOIDBATCH_BENCH_RUN");
    if (directory == nullptr) {
        std::fputs("set GEOIDBATCH_BENCH_RUN to a directory with grid files and an input.usr\n", stderr);
        std::exit(2);
    }
    BenchData data{GridSet::openDirectory(directory), {}, {}};
    const FileHandle input = openFileForReading(std::filesystem::path(directory) / "input.usr");
    ChunkReader reader([input](char* buffer, std::size_t size) { return readSome(input, buffer, size); },
                       std::size_t{1} << 20, std::size_t{64} << 10);
    std::vector<double> numbers;
    InputChunk chunk;
    bool stopped = false;
    while (!stopped && reader.next(chunk)) stopped = readChunkNumbers(chunk, numbers);
    for (std::size_t k = 0; k + 1 < numbers.size(); k += 2) {
        data.lat.push_back(numbers[k]);
        data.lon.push_back(numbers[k + 1]);
    }
    closeFile(input);
    return data;
}

const BenchData& benchData() {
    static const BenchData data = load();
    return data;
}

void BM_BulkHeights(benchmark::State& state) {
    const BenchData& data = benchData();
    std::vector<double> values(data.lat.size());
    QueryOptions options;
    options.unit = AngleUnit::radians;
    options.threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        data.set.heights(data.lat, data.lon, values, options);
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * data.lat.size()));
}
// Argument: threads (0 = one per hardware thread).
BENCHMARK(BM_BulkHeights)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PerPointHeight(benchmark::State& state) {
    const BenchData& data = benchData();
    std::vector<double> values(data.lat.size());
    QueryOptions options;
    options.unit = AngleUnit::radians;
    for (auto _ : state) {
        for (std::size_t k = 0; k < data.lat.size(); ++k)
            values[k] = data.set.height(data.lat[k], data.lon[k], options).value;
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * data.lat.size()));
}
BENCHMARK(BM_PerPointHeight)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
