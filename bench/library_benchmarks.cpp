// The library on the benchmark's own grids and positions: one bulk call over all the
// positions (one thread, and every hardware thread) and the per-point call, to set
// beside the batch run's rate on the same data. GEOIDBATCH_BENCH_RUN names a directory
// that holds the grid files and an "input.usr" (bench/run-benchmarks makes them).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "geoidbatch/grid_set.h"
#include "io/number_reader.h"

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
    static NumberReader reader;
    const FileHandle input = openFileForReading(std::filesystem::path(directory) / "input.usr");
    startReadingFile(reader, input);
    double lat = 0;
    double lon = 0;
    while (readNumber(reader, lat) == NumberRead::number && readNumber(reader, lon) == NumberRead::number) {
        data.lat.push_back(lat);
        data.lon.push_back(lon);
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
        for (std::size_t k = 0; k < data.lat.size(); ++k) values[k] = data.set.height(data.lat[k], data.lon[k], options).value;
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * data.lat.size()));
}
BENCHMARK(BM_PerPointHeight)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
