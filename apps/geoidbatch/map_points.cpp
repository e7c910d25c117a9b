/*
 * Reads a position file with readPositions, turns its parallel lat and lon lists into points, and
 * hands the per-line problems to the caller.
 */
#include "map_points.h"

namespace geoidbatch {

std::vector<LatLon> readPointsForMap(const std::filesystem::path& path, const LineOptions& options,
                                     std::vector<std::string>& problems) {
    PositionList list = readPositions(path, options);
    std::vector<LatLon> points;
    points.reserve(list.lat.size());
    for (std::size_t k = 0; k < list.lat.size(); ++k) points.push_back({list.lat[k], list.lon[k]});
    problems = std::move(list.problems);
    return points;
}

}  // namespace geoidbatch
