#pragma once
// The positions that `grids --map --points FILE` shows, read as `geoidbatch heights`
// reads its input.

#include <filesystem>
#include <string>
#include <vector>

#include "position_lines.h"

namespace geoidbatch {

struct LatLon {
    double lat = 0;
    double lon = 0;
};

/// The positions of the lines of data in `path`, in degrees, read with `options`; a line
/// that gives none adds its message ("FILE:LINE: ...") to `problems`. Throws
/// PositionFileError, naming the file, when it cannot be read.
std::vector<LatLon> readPointsForMap(const std::filesystem::path& path, const LineOptions& options,
                                     std::vector<std::string>& problems);

}  // namespace geoidbatch
