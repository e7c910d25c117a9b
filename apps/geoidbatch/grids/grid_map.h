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

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "grids/grid_inspection.h"
#include "grids/map_frame.h"
#include "grids/map_points.h"

namespace geoidbatch {

enum class MapFormat : std::uint8_t { svg, html, png };

/// The format a map file's extension asks for (.svg, .html or .htm, .png; any case);
/// empty for any other.
std::optional<MapFormat> mapFormatFor(const std::filesystem::path& file);

struct MapOptions {
    std::optional<double> center;  ///< central meridian of a world map, degrees
    bool labels = false;           ///< names beside the positions
};

struct MapContent;

/// A map of one inspected set. Throws std::runtime_error when no grid is loaded.
class GridMap {
public:
    GridMap(const Inspection& inspection, const std::string& source, const MapOptions& options);
    ~GridMap();
    GridMap(const GridMap&) = delete;
    GridMap& operator=(const GridMap&) = delete;

    /// The frame positions are placed on (MapPoints needs it before any is read).
    const MapFrame& frame() const;

    /// Why the map has no coastlines (no land file, a damaged one); empty when it has.
    const std::string& landProblem() const;

    /// The map as an SVG document; `points` may be null.
    std::string svg(const MapPoints* points) const;

    /// The map as one HTML page that needs nothing but itself. Its cursor readout gives N
    /// as `set` gives it to `heights` (falling through as `fallThrough` says) at the
    /// points of a lattice over the frame, each named with the coordinates that give it.
    std::string page(const MapPoints* points, const GridSet& set, bool fallThrough) const;

private:
    std::unique_ptr<MapContent> content_;
};

}  // namespace geoidbatch
