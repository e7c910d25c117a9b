#pragma once
// The positions that `grids --map --points FILE` shows. Kept to one function so that it
// can follow the input syntax of `geoidbatch heights` by calling that parser instead.

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace geoidbatch {

struct LatLon {
    double lat = 0;
    double lon = 0;
};

/// The positions in `path`, in degrees: one a line, the first two fields that are
/// numbers being latitude and longitude (fields separated by commas, blanks or tabs), so
/// that "lat lon" lines and CSV rows such as "name,lat,lon,height" both read. Lines with
/// fewer than two numbers (a header, a comment) are passed over. Throws
/// std::runtime_error, naming the file, when it cannot be read.
std::vector<LatLon> readPointsForMap(const std::filesystem::path& path);

}  // namespace geoidbatch
