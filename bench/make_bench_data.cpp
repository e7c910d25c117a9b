// Writes a realistic grid set and position files for the benchmarks:
//   make_bench_data grids DIRECTORY
//       a global grid of 1501 x 3601 nodes (0.1 degree, 75 S to 75 N) as the last in
//       priority, and three regional grids of finer spacing ahead of it;
//   make_bench_data positions FILE COUNT ORDER [STYLE]
//       COUNT positions over the global grid, ORDER "random" or "sorted" (along rows:
//       by latitude, then longitude), as "input.usr" text in radians; STYLE "fixed12"
//       (12 decimals, the default) or "digits17" (17 significant digits, as programs
//       that print doubles at full precision write them), or "cct": the same positions
//       in degrees, "lon lat 0 0" lines for PROJ's cct;
//   make_bench_data lines FILE COUNT plain|csv|latlon
//       COUNT random positions over the global grid as lines for geoidbatch heights, in
//       degrees: "lat lon" (plain), "id,lat,lon,height,code" (csv) or "lat,lon" (latlon).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "geoidbatch/grid_set.h"

#include "synthetic_geoid.h"

namespace {

using geoidbatch::GridHeader;
using geoidbatch::RADIANS_TO_DEGREES;
constexpr double RIPPLE = 0.8;

bool writeGrid(const std::string& path, const GridHeader& header) { return writeSyntheticGrid(path, header, RIPPLE); }

int writeGrids(const std::string& directory) {
    const bool written =
        writeGrid(directory + "/k7306u00.bin", GridHeader{24.0, 235.0, 1.0 / 30, 1.0 / 30, 781, 1771, 1}) &&
        writeGrid(directory + "/k7306a00.bin", GridHeader{50.0, 188.0, 0.05, 0.1, 461, 421, 2}) &&
        writeGrid(directory + "/k7306h00.bin", GridHeader{17.0, 198.0, 1.0 / 60, 1.0 / 60, 301, 421, 3}) &&
        writeGrid(directory + "/k7306g00.bin", GridHeader{-75.0, 0.0, 0.1, 0.1, 1501, 3601, 4});
    return written ? 0 : 1;
}

enum class Style { fixed12, digits17, cct };

int writePositions(const std::string& path, long count, bool sorted, Style style) {
    std::mt19937_64 random(20261213);
    std::uniform_real_distribution<double> lat(-74.0, 74.0);
    std::uniform_real_distribution<double> lon(-180.0, 180.0);
    std::vector<std::pair<double, double>> positions(static_cast<std::size_t>(count));
    for (auto& position : positions) position = {lat(random), lon(random)};
    if (sorted) std::sort(positions.begin(), positions.end());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 1;
    for (const auto& [latDegrees, lonDegrees] : positions) {
        if (style == Style::cct) {
            std::fprintf(file, "%.12f %.12f 0 0\n", lonDegrees, latDegrees);
        } else if (style == Style::digits17) {
            std::fprintf(file, "%.17g %.17g\r\n", latDegrees / RADIANS_TO_DEGREES, lonDegrees / RADIANS_TO_DEGREES);
        } else {
            std::fprintf(file, "%.12f %.12f\r\n", latDegrees / RADIANS_TO_DEGREES, lonDegrees / RADIANS_TO_DEGREES);
        }
    }
    return std::fclose(file) == 0 ? 0 : 1;
}

enum class LineKind { plain, csv, latlon };

int writeLines(const std::string& path, long count, LineKind kind) {
    std::mt19937_64 random(20261214);
    std::uniform_real_distribution<double> lat(-74.0, 74.0);
    // Clear of the global grid's seam at 0 E, which it does not cover, and written on
    // -180..180 as most lists are.
    std::uniform_real_distribution<double> east(0.2, 359.8);
    const auto lon = [&east](std::mt19937_64& generator) {
        const double degrees = east(generator);
        return degrees > 180.0 ? degrees - 360.0 : degrees;
    };
    std::uniform_real_distribution<double> height(-50.0, 4000.0);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 1;
    for (long k = 0; k < count; ++k) {
        switch (kind) {
        case LineKind::csv:
            std::fprintf(file, "P%07ld,%.6f,%.6f,%.3f,BM\n", k, lat(random), lon(random), height(random));
            break;
        case LineKind::latlon: std::fprintf(file, "%.6f,%.6f\n", lat(random), lon(random)); break;
        case LineKind::plain: std::fprintf(file, "%.6f %.6f\n", lat(random), lon(random)); break;
        }
    }
    return std::fclose(file) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "grids") == 0) return writeGrids(argv[2]);
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "positions") == 0) {
        const Style style = argc < 6                                ? Style::fixed12
                            : std::strcmp(argv[5], "digits17") == 0 ? Style::digits17
                            : std::strcmp(argv[5], "cct") == 0      ? Style::cct
                                                                    : Style::fixed12;
        return writePositions(argv[2], std::atol(argv[3]), std::strcmp(argv[4], "sorted") == 0, style);
    }
    if (argc == 5 && std::strcmp(argv[1], "lines") == 0) {
        const LineKind kind = std::strcmp(argv[4], "csv") == 0      ? LineKind::csv
                              : std::strcmp(argv[4], "latlon") == 0 ? LineKind::latlon
                                                                    : LineKind::plain;
        return writeLines(argv[2], std::atol(argv[3]), kind);
    }
    std::fputs(
        "usage: make_bench_data grids DIRECTORY | positions FILE COUNT random|sorted [fixed12|digits17|cct] | "
        "lines FILE COUNT plain|csv|latlon\n",
        stderr);
    return 2;
}
