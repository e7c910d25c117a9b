#pragma once
// Seeded random grid sets and positions over them, shared by the suites that compare two
// ways of computing the same bytes.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

struct GridSetting {
    GridHeader header;
    float base;
    float slope;
};

// Grids of a few to a few dozen nodes a side, some overlapping, some narrow, with
// values near the data limit, the odd non-finite node and a file cut short.
inline std::vector<GridSetting> writeRandomGrids(const std::filesystem::path& directory, std::mt19937_64& random) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<GridSetting> settings;
    const int gridCount = 2 + static_cast<int>(random() % 5);
    for (int g = 0; g < gridCount; ++g) {
        GridHeader header;
        header.southLat = std::round(unit(random) * 60.0 - 30.0);
        header.westLon = std::round(unit(random) * 40.0 + 200.0);
        const double spacings[] = {0.5, 0.25, 1.0 / 60, 1.0 / 3, 0.1, 2.0};
        header.latSpacing = spacings[random() % 6];
        header.lonSpacing = spacings[random() % 6];
        header.rowCount = 3 + static_cast<std::int32_t>(random() % 30);
        header.columnCount = 3 + static_cast<std::int32_t>(random() % 30);
        header.kind = g;
        const float base = static_cast<float>(unit(random) * 180.0 - 90.0);
        const float slope = static_cast<float>(unit(random) * 4.0 - 2.0);
        const int oddity = static_cast<int>(random() % 6);
        std::vector<unsigned char> bytes = gridFileBytes(header, [&](int row, int column) {
            if (oddity == 0 && row == 3 && column == 2) return std::numeric_limits<float>::quiet_NaN();
            if (oddity == 1 && (row + column) % 7 == 0) return std::numeric_limits<float>::infinity();
            return static_cast<float>(base + slope * row + std::sin(column * 0.9) * 9.0f);
        });
        if (oddity == 2) bytes.resize(bytes.size() * 2 / 3);
        const std::size_t slot = (random() % 18);
        writeBytes((directory / GRID_FILE_NAMES[slot]).string(), bytes);
        settings.push_back({header, base, slope});
    }
    return settings;
}

inline std::vector<GridSetting> writeRandomGrids(const ScratchDirectory& directory, std::mt19937_64& random) {
    return writeRandomGrids(directory.path(), random);
}

struct RandomPosition {
    double lat;  ///< degrees
    double lon;  ///< degrees, west-negative half the time
};

// A position over one of the grids, in rows and columns aimed at the interior, the edges,
// the strips and a little beyond.
inline RandomPosition randomPosition(const std::vector<GridSetting>& grids, std::mt19937_64& random) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const GridHeader& h = grids[random() % grids.size()].header;
    auto gridUnits = [&](std::int32_t nodes) {
        switch (random() % 5) {
        case 0: return (nodes - 2) - unit(random) * 0.012;            // within a hundredth of the last covered node
        case 1: return 1.0 + std::floor(unit(random) * (nodes - 2));  // on a node
        case 2: return unit(random) * (nodes + 1) - 1.0;              // anywhere, beyond the edges too
        default: return 1.0 + unit(random) * (nodes - 3);
        }
    };
    const double lat = h.southLat + gridUnits(h.rowCount) * h.latSpacing;
    double lon = h.westLon + gridUnits(h.columnCount) * h.lonSpacing;
    if (random() % 2) lon -= 360.0;
    return {lat, lon};
}

// `count` random positions as "input.usr" text in radians, in assorted number formats.
inline std::string randomPositions(const std::vector<GridSetting>& grids, std::mt19937_64& random, int count) {
    std::string text;
    char number[64];
    for (int k = 0; k < count; ++k) {
        const RandomPosition position = randomPosition(grids, random);
        const char* formats[] = {"%.17g %.17g\n", "%.12f\t%.12f\r\n", "%.8e %.8E ", "%.15g\n%.15g\n"};
        std::snprintf(number, sizeof number, formats[random() % 4], position.lat / RADIANS_TO_DEGREES,
                      position.lon / RADIANS_TO_DEGREES);
        text += number;
    }
    return text;
}
