// Writes one seeded random grid set of the reference comparison, positions over it and
// the library's bulk results, for the Python module's tests to compare with bit for bit:
//   random_case SEED DIRECTORY
// DIRECTORY gets the grid files under their fixed names, and for each unit U ("degrees",
// "radians"): lat-U.f64, lon-U.f64 (the positions), and, when the set opens, values-U.f64,
// statuses-U.u8 and grids-U.i32. Arrays are raw, in the machine's byte order.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "geoidbatch/grid_set.h"

#include "random_grid_sets.h"

namespace {

using namespace geoidbatch;

constexpr int POSITIONS = 3000;

template <typename Value>
bool writeArray(const std::filesystem::path& path, const std::vector<Value>& values) {
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(values.data(), sizeof(Value), values.size(), file) == values.size();
    return std::fclose(file) == 0 && written;
}

bool writeCase(const std::filesystem::path& directory, const char* unit, const std::vector<double>& lat,
               const std::vector<double>& lon, const GridSet* set, AngleUnit angleUnit) {
    const std::string suffix = std::string("-") + unit;
    if (!writeArray(directory / ("lat" + suffix + ".f64"), lat) ||
        !writeArray(directory / ("lon" + suffix + ".f64"), lon)) {
        return false;
    }
    if (set == nullptr) return true;
    std::vector<double> values(lat.size());
    std::vector<Status> statuses(lat.size());
    std::vector<std::int32_t> grids(lat.size());
    QueryOptions options;
    options.unit = angleUnit;
    set->heights(lat, lon, values, statuses, grids, options);
    return writeArray(directory / ("values" + suffix + ".f64"), values) &&
           writeArray(directory / ("statuses" + suffix + ".u8"), statuses) &&
           writeArray(directory / ("grids" + suffix + ".i32"), grids);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: random_case SEED DIRECTORY\n", stderr);
        return 2;
    }
    std::mt19937_64 random(std::strtoull(argv[1], nullptr, 10));
    const std::filesystem::path directory = argv[2];
    const std::vector<GridSetting> settings = writeRandomGrids(directory, random);
    std::vector<double> lat;
    std::vector<double> lon;
    std::vector<double> latRadians;
    std::vector<double> lonRadians;
    for (int k = 0; k < POSITIONS; ++k) {
        const RandomPosition position = randomPosition(settings, random);
        lat.push_back(position.lat);
        lon.push_back(position.lon);
        latRadians.push_back(position.lat / RADIANS_TO_DEGREES);
        lonRadians.push_back(position.lon / RADIANS_TO_DEGREES);
    }
    std::optional<GridSet> set;
    try {
        set = GridSet::openDirectory(directory);
    } catch (const GridSetError&) {
        // No grid loads: the positions alone, and the module must refuse the set too.
    }
    const GridSet* opened = set ? &*set : nullptr;
    const bool written = writeCase(directory, "degrees", lat, lon, opened, AngleUnit::degrees) &&
                         writeCase(directory, "radians", latRadians, lonRadians, opened, AngleUnit::radians);
    if (!written) std::perror(argv[2]);
    return written ? 0 : 1;
}
