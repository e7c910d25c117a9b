#pragma once
// Coastlines from Natural Earth (public domain), as the file data/land/land-outlines.bin
// holds them (data/land/make-land-outlines writes it and describes its layout). The
// program finds it in share/geoidbatch/land beside its bin directory (an installed tree),
// beside itself (the build tree), or where the build was configured to install it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace geoidbatch {

/// One closed ring of land, in degrees: point k joins point k + 1, and the last joins the
/// first. `coast[k]` tells whether the segment that ends at point k is coastline (false
/// where the source cut its rings: at the 180th meridian, around the south pole).
struct LandRing {
    std::vector<double> lon;  ///< -180..180
    std::vector<double> lat;
    std::vector<bool> coast;
    double west = 0;  ///< the ring's bounds
    double east = 0;
    double south = 0;
    double north = 0;
};

/// The rings of one level of detail, or why there are none.
struct LandOutlines {
    std::vector<LandRing> rings;
    std::string problem;  ///< empty when the file was read
};

/// The level of detail: 1:110m for world maps, 1:50m for regional ones.
enum class LandDetail : std::uint8_t { world, regional };

/// Reads `detail` from the land file found as above. Memory: the level's points, at
/// most some tens of thousands.
LandOutlines loadLandOutlines(LandDetail detail);

/// Reads `detail` from the bytes of a land file; `name` names it in problems.
LandOutlines decodeLandOutlines(const std::string& bytes, LandDetail detail, const std::string& name);

/// Where the land file is looked for, in order.
std::vector<std::filesystem::path> landFileCandidates();

}  // namespace geoidbatch
