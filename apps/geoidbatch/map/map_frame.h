#pragma once
// Where a map puts the earth: an equirectangular frame in degrees and in pixels. A set
// whose grids reach most of the way around the globe gets a world map, -180..180 about
// its central meridian; any other set a regional map on the grids' extent with a margin.
// East-west distances are scaled by the cosine of the standard parallel (the frame's
// middle latitude on a regional map, the equator on a world map), so that shapes keep
// their aspect there.

#include <optional>

#include "grids/grid_inspection.h"

namespace geoidbatch {

struct MapFrame {
    double west = 0;  ///< degrees; east - west is at most 360
    double east = 0;
    double south = 0;  ///< degrees, -90 <= south < north <= 90
    double north = 0;
    double standardParallel = 0;  ///< degrees
    bool world = false;
    double left = 0;  ///< pixels from the document's top left corner
    double top = 0;
    double width = 0;
    double height = 0;

    double x(double lon) const { return left + (lon - west) / (east - west) * width; }
    double y(double lat) const { return top + (north - lat) / (north - south) * height; }

    /// `lon` moved by whole turns to the first longitude at or east of `west`; NaN when
    /// `lon` is not finite. Exact for any finite value (1e300 included).
    double placed(double lon) const;

    /// Kilometres per pixel east-west along the standard parallel.
    double kilometresPerPixel() const;
};

/// `lon` moved by whole turns to the first longitude at or east of `from`.
double lonFrom(double from, double lon);

/// Where a map may go on its page, in pixels.
struct MapArea {
    double left = 0;  ///< the top left corner, from the document's
    double top = 0;
    double maxWidth = 0;  ///< the most the map may take
    double maxHeight = 0;
};

/// The frame of the loaded grids of `inspection`, its top left corner at the top left of
/// `area`, as large as its aspect lets it be inside `area`. `center` (degrees, any value) is the central
/// meridian of a world map; on a regional map it picks which turn the longitudes are
/// written on (the frame's middle within 180 degrees of it). Without a loaded grid the
/// frame is the world.
MapFrame mapFrame(const Inspection& inspection, std::optional<double> center, const MapArea& area);

}  // namespace geoidbatch
