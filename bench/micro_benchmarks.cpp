// Microbenchmarks of the three hot paths: interpolating one position, reading numbers,
// and writing values.

#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "batch/input_reader.h"
#include "engine/grid_interpolation.h"
#include "grid_file_writer.h"
#include "text/fixed_point.h"

namespace {

using namespace geoidbatch;

// A 181 x 361 grid at one degree, smooth values, in a temporary file.
struct BenchGrid {
    // The path is relative, so the grid file is written to the working directory, and the
    // destructor deletes it.
    std::string path = "geoidbatch_micro_benchmark_grid.bin";
    std::optional<Grid> grid;

    BenchGrid() {
        // The header puts 181 rows of one degree upward from -90 and 361 columns eastward from 0,
        // so the nodes span -90..90 and 0..360.
        const GridHeader header{-90.0, 0.0, 1.0, 1.0, 181, 361, 0};
        writeBytes(path, gridFileBytes(header, [](int row, int column) {
                       return static_cast<float>(30.0 * std::sin(row * 0.05) * std::cos(column * 0.03));
                   }));
        grid = std::move(openGrid(path, MissingFile::cannotOpen, FileCheck::strict).grid);
    }
    // Resetting the optional first releases the opened grid before the file it came from is
    // removed.
    ~BenchGrid() {
        grid.reset();
        std::remove(path.c_str());
    }
};

void BM_InterpolateAt(benchmark::State& state) {
    // Writing and opening the grid happen before the timed loop, so only locating and
    // interpolating are measured.
    BenchGrid grid;
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> lat(-85.0, 85.0);
    // These ranges keep every position at least 5 degrees inside the grid's extent.
    std::uniform_real_distribution<double> lon(5.0, 355.0);
    std::vector<std::pair<double, double>> positions(4096);
    for (auto& p : positions) p = {lat(random), lon(random)};
    std::size_t k = 0;
    for (auto _ : state) {
        // The mask cycles through the 4096 positions because 4096 is a power of two; for example,
        // k = 4097 reads position 1.
        const auto& [la, lo] = positions[k++ & 4095];
        benchmark::DoNotOptimize(interpolateCell(*grid.grid, locateCell(grid.grid->entry, LatLon{la, lo})));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InterpolateAt);

void BM_ReadChunkNumbers(benchmark::State& state) {
    InputChunk chunk;
    std::mt19937_64 random(2);
    std::uniform_real_distribution<double> angle(-3.14, 3.14);
    char number[32];
    for (int k = 0; k < 100000; ++k) {
        std::snprintf(number, sizeof number, "%.17g ", angle(random));
        chunk.text.append(number);
    }
    std::vector<double> numbers;
    // The count adds up the numbers actually read in every iteration, so the items rate counts
    // numbers, not passes over the chunk.
    std::int64_t count = 0;
    for (auto _ : state) {
        numbers.clear();
        readChunkNumbers(chunk, numbers);
        benchmark::DoNotOptimize(numbers.data());
        count += static_cast<std::int64_t>(numbers.size());
    }
    state.SetItemsProcessed(count);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(chunk.text.size()));
}
BENCHMARK(BM_ReadChunkNumbers);

void BM_FormatFixed3(benchmark::State& state) {
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> height(-100.0, 100.0);
    std::vector<double> values(4096);
    for (double& v : values) v = height(random);
    char text[FIXED_TEXT_CAPACITY];
    std::size_t k = 0;
    for (auto _ : state) {
        // ClobberMemory makes the writes into text count as observed, so the formatting cannot be
        // dropped.
        benchmark::DoNotOptimize(formatFixed3(values[k++ & 4095], text));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatFixed3);

}  // namespace

BENCHMARK_MAIN();
