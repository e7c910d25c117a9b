#pragma once
// The picture of a grid set, on an equirectangular frame (see map_frame.h): each loaded
// grid's nodes shaded on one colour scale, the last in priority first so that each is
// drawn over those it wins against; the strips where the 3x3 edge fit can meet an
// unusable node; Natural Earth's coastlines; a labelled graticule; each covered area
// outlined and labelled with its priority and name; the positions of a points file, each
// with a tooltip, in the colour of the grid that served it or as a cross where it got no
// value; and a legend that states the scale, the projection and how many positions are
// drawn of how many read. Time, memory and size are bounded whatever the grids' headers
// claim and however many positions are read.
//
// The map is written as SVG, as a self-contained HTML page that adds pan, zoom, hover
// and grid toggles, or as PNG where the build has librsvg.
//
// This header is the whole of what the rest of the program sees of map/: what to draw
// (an inspected set, the positions of a points file) and where (the format and its
// bytes). Everything else in the folder is its own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "geoidbatch/grid_set.h"

#include "grids/grid_inspection.h"

namespace geoidbatch {

enum class MapFormat : std::uint8_t { svg, html, png };

/// The format a map file's extension asks for (.svg, .html or .htm, .png; any case);
/// empty for any other.
std::optional<MapFormat> mapFormatFor(const std::filesystem::path& file);

struct MapOptions {
    std::optional<double> center;  ///< central meridian of a world map, degrees
    bool labels = false;           ///< names beside the positions
};

/// Whether this build can write PNG at all (it was built with librsvg's headers).
bool pngBuilt();

/// Positions read from one block of lines, in file order: degrees (longitude
/// east-positive); `names` and `lines` (each line's text) are empty or as long as `lat`.
struct PointBlock {
    std::span<const double> lat;
    std::span<const double> lon;
    std::span<const std::string_view> names;
    std::span<const std::string_view> lines;
    std::span<const std::uint64_t> lineNumbers;  ///< counted from 1
};

struct MapContent;
class MapPoints;

/// A map of one inspected set. Throws std::runtime_error when no grid is loaded.
class GridMap {
public:
    GridMap(const Inspection& inspection, const std::string& source, const MapOptions& options);
    ~GridMap();
    GridMap(const GridMap&) = delete;
    GridMap& operator=(const GridMap&) = delete;

    /// Why the map has no coastlines (no land file, a damaged one); empty when it has.
    const std::string& landProblem() const;

    /// Makes the map show positions, each in the colour of the grid of `set` that serves
    /// it (falling through as `fallThrough` says); `set` must outlive the map.
    void showPoints(const GridSet& set, bool fallThrough);

    /// Asks the set for the heights of a block of positions and keeps what the map can
    /// show. Only after showPoints.
    void addPoints(const PointBlock& block);

    /// Whether any position shown had a name.
    bool pointsNamed() const;

    /// The map as an SVG document.
    std::string svg() const;

    /// The map as one HTML page that needs nothing but itself. Its cursor readout gives N
    /// as `set` gives it to `heights` (falling through as `fallThrough` says) at the
    /// points of a lattice over the frame, each named with the coordinates that give it.
    std::string page(const GridSet& set, bool fallThrough) const;

    /// The map as PNG at its own size in pixels. Throws std::runtime_error when librsvg is
    /// not built in or not installed, or cannot draw the document.
    std::string png() const;

private:
    std::unique_ptr<MapContent> content_;
    std::unique_ptr<MapPoints> points_;  ///< null until showPoints
};

}  // namespace geoidbatch
