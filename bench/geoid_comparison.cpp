// The bulk call beside GeographicLib's Geoid class, its cubic and its bilinear fit, on
// the same EGM96 15' grid and the same random positions, one thread and two, the
// contenders taking turns in one process. GeographicLib reads the grid as the 16-bit PGM
// this program writes from the GTX that proj-data ships (its own quantisation: 3 mm steps),
// and keeps the whole of it in memory; geoidbatch reads the model egm96-15 converted from
// the same GTX.
//
//   geoid_comparison MODEL.bin [GTX] [POSITIONS] [ROUNDS]
//
// Prints, for each contender, the best of the rounds in millions of positions per second,
// by the wall clock and per second of processor time (steadier on a shared machine).
// GEOIDBATCH_LANES=scalar|sse2|avx2|avx512 forces the lanes of the bulk call.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <GeographicLib/Geoid.hpp>

#include "geoidbatch/grid_set.h"

namespace {

using namespace geoidbatch;

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint64_t bigEndian64(const unsigned char* p) { return (std::uint64_t{bigEndian32(p)} << 32) | bigEndian32(p + 4); }

double bigEndianDouble(const unsigned char* p) {
    const std::uint64_t bits = bigEndian64(p);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The bytes of the GTX file at `gtx`.
std::vector<unsigned char> gtxBytes(const std::filesystem::path& gtx) {
    std::ifstream in(gtx, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 40) {
        static_cast<void>(std::fprintf(stderr, "cannot read %s\n", gtx.string().c_str()));
        std::exit(2);
    }
    return bytes;
}

// Writes DIRECTORY/egm96-15.pgm from the GTX's bytes: GeographicLib's layout, rows from the
// north pole southward, columns from 0 degrees eastward, height = offset + scale * pixel.
void writePgm(const std::vector<unsigned char>& bytes, const std::filesystem::path& directory) {
    const double south = bigEndianDouble(bytes.data());
    const double west = bigEndianDouble(bytes.data() + 8);
    const auto rows = static_cast<int>(bigEndian32(bytes.data() + 32));
    const auto columns = static_cast<int>(bigEndian32(bytes.data() + 36));
    if (south != -90 || west != -180 || rows != 721 || columns != 1440 ||
        bytes.size() < 40 + std::size_t{4} * rows * columns) {
        static_cast<void>(std::fputs("the GTX is not the EGM96 15' grid this benchmark expects\n", stderr));
        std::exit(2);
    }
    const double offset = -108;
    const double scale = 0.003;
    std::ofstream out(directory / "egm96-15.pgm", std::ios::binary);
    out << "P5\n# Offset " << offset << "\n# Scale " << scale << "\n" << columns << " " << rows << "\n65535\n";
    for (int r = rows - 1; r >= 0; --r) {
        for (int c = 0; c < columns; ++c) {
            const int from = (c + columns / 2) % columns;  // the GTX starts at 180 W
            float height;
            const std::uint32_t bits = bigEndian32(bytes.data() + 40 + 4 * (std::size_t(r) * columns + from));
            std::memcpy(&height, &bits, sizeof height);
            const long pixel = std::lround((height - offset) / scale);
            const auto value = static_cast<std::uint16_t>(std::clamp(pixel, 0L, 65535L));
            const char pair[2] = {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
            out.write(pair, 2);
        }
    }
}

struct Contender {
    std::string name;
    std::function<void()> run;
    double best = 1e30;     // seconds, wall clock
    double bestCpu = 1e30;  // seconds of processor time, all threads
};

// Runs `part(first, last)` over [0, count) on `threads` threads.
void inThreads(std::size_t count, unsigned threads, const std::function<void(std::size_t, std::size_t)>& part) {
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(part, count * t / threads, count * (t + 1) / threads);
    part(0, count / threads);
    for (std::thread& worker : workers) worker.join();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        static_cast<void>(std::fputs("usage: geoid_comparison MODEL.bin [GTX] [POSITIONS] [ROUNDS]\n", stderr));
        return 2;
    }
    const std::filesystem::path model = argv[1];
    const std::filesystem::path gtx = argc > 2 ? argv[2] : "/usr/share/proj/egm96_15.gtx";
    const std::size_t count = argc > 3 ? std::stoul(argv[3]) : 4000000;
    const int rounds = argc > 4 ? std::stoi(argv[4]) : 5;

    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() /
        ("geoid_comparison." + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(directory);
    writePgm(gtxBytes(gtx), directory);
    GeographicLib::Geoid cubic("egm96-15", directory.string(), true, false);
    GeographicLib::Geoid bilinear("egm96-15", directory.string(), false, false);
    cubic.CacheAll();
    bilinear.CacheAll();
    // Thread-safe objects, for two threads: the whole grid in memory, no single-cell cache.
    const GeographicLib::Geoid cubicShared("egm96-15", directory.string(), true, true);
    const GeographicLib::Geoid bilinearShared("egm96-15", directory.string(), false, true);
    std::filesystem::remove_all(directory);
    const GridSet set = GridSet::openFiles({model});

    // The same positions on every run, on purpose.
    std::mt19937_64 random(20261214);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::uniform_real_distribution<double> latitude(-90.0, 90.0);
    std::uniform_real_distribution<double> longitude(-180.0, 180.0);
    std::vector<double> lat(count);
    std::vector<double> lon(count);
    for (std::size_t k = 0; k < count; ++k) {
        lat[k] = latitude(random);
        lon[k] = longitude(random);
    }
    std::vector<double> values(count);

    const auto bulk = [&](unsigned threads) {
        QueryOptions options;
        options.threads = threads;
        set.heights(lat, lon, values, options);
    };
    const auto geographicLib = [&](const GeographicLib::Geoid& geoid, unsigned threads) {
        inThreads(count, threads, [&](std::size_t first, std::size_t last) {
            for (std::size_t k = first; k < last; ++k) values[k] = geoid(lat[k], lon[k]);
        });
    };
    std::vector<Contender> contenders = {
        {"geoidbatch GridSet::heights, 1 thread", [&] { bulk(1); }},
        {"GeographicLib Geoid cubic, 1 thread", [&] { geographicLib(cubic, 1); }},
        {"GeographicLib Geoid bilinear, 1 thread", [&] { geographicLib(bilinear, 1); }},
        {"geoidbatch GridSet::heights, 2 threads", [&] { bulk(2); }},
        {"GeographicLib Geoid cubic, 2 threads", [&] { geographicLib(cubicShared, 2); }},
        {"GeographicLib Geoid bilinear, 2 threads", [&] { geographicLib(bilinearShared, 2); }},
    };
    for (int round = 0; round < rounds; ++round) {
        for (Contender& contender : contenders) {
            const std::clock_t startCpu = std::clock();
            const auto start = std::chrono::steady_clock::now();
            contender.run();
            const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
            const double cpuSeconds = static_cast<double>(std::clock() - startCpu) / CLOCKS_PER_SEC;
            contender.best = std::min(contender.best, seconds.count());
            contender.bestCpu = std::min(contender.bestCpu, cpuSeconds);
        }
    }
    const char* lanes = std::getenv("GEOIDBATCH_LANES");
    std::printf("%zu random positions over EGM96 15', best of %d rounds (GEOIDBATCH_LANES=%s)\n", count, rounds,
                lanes != nullptr ? lanes : "");
    std::printf("%-42s %12s %18s\n", "", "M positions/s", "per processor-s");
    for (const Contender& contender : contenders) {
        std::printf("%-42s %12.2f %18.2f\n", contender.name.c_str(), static_cast<double>(count) / contender.best / 1e6,
                    static_cast<double>(count) / contender.bestCpu / 1e6);
    }
    const double ours = contenders[0].best;
    const double oursCpu = contenders[0].bestCpu;
    std::printf("one thread: %.2f times GeographicLib's cubic, %.2f times its bilinear (processor time: %.2f, %.2f)\n",
                contenders[1].best / ours, contenders[2].best / ours, contenders[1].bestCpu / oursCpu,
                contenders[2].bestCpu / oursCpu);
    return 0;
}
