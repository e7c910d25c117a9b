#pragma once
// Synthetic grids with smooth, geoid-like values, for the bundled example and the
// benchmarks.

#include <cmath>
#include <string>

#include "grid_file_writer.h"

/// A smooth surface within about +-60 m, like a geoid undulation, at (lat, lon) in
/// degrees; `ripple` adds a short-wavelength term of that amplitude.
inline float syntheticUndulation(double lat, double lon, double ripple = 0.0) {
    constexpr double PI = 3.14159265358979323846;
    const double phi = lat * PI / 180.0;
    const double lambda = lon * PI / 180.0;
    double value = -28.0 + 22.0 * std::sin(2.0 * phi) * std::cos(lambda) +
                   9.0 * std::cos(3.0 * phi) * std::sin(2.0 * lambda) + 3.5 * std::sin(5.0 * lambda + phi);
    if (ripple != 0.0) value += ripple * std::sin(40.0 * lambda) * std::cos(37.0 * phi);
    return static_cast<float>(value);
}

/// Writes a grid with `header` whose nodes follow syntheticUndulation.
inline bool writeSyntheticGrid(const std::string& path, const geoidbatch::GridHeader& header, double ripple = 0.0) {
    return writeBytes(path, gridFileBytes(header, [&header, ripple](int row, int column) {
                          return syntheticUndulation(header.southLat + (row - 1) * header.latSpacing,
                                                     header.westLon + (column - 1) * header.lonSpacing, ripple);
                      }));
}
