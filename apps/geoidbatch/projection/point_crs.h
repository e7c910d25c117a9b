#pragma once
// The coordinate system of a point list (`heights --crs`): opened through GDAL, its axes
// told to the line reader, its positions taken to latitude and longitude on its own datum
// as `raster` takes a projected raster's centres (CentrePlacement), with no datum shift.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "geoidbatch/height_unit.h"

#include "gdal/gdal_library.h"
#include "lines/crs_axes.h"
#include "lines/position_block.h"
#include "projection/centre_placement.h"

namespace geoidbatch {

struct PointCrs {
    GdalSpatialReference horizontal;  ///< projected or geographic; x east, y north
    std::string name;                 ///< as people read it: "ETRS89 / UTM zone 32N"
    std::string geographicName;       ///< the geographic CRS of its datum: "ETRS89"
    std::string unitName;             ///< of a projected CRS's axes: "metre", "US survey foot"
    CrsAxes axes;
    /// The unit of a compound CRS's heights; nothing where the CRS states none.
    std::optional<HeightUnit> verticalUnit;
    std::string verticalName;  ///< the compound's vertical CRS, for messages
};

/// Opens `text` (an EPSG code, EPSG:2263+6360, WKT or a PROJ string). Throws CommandError
/// when GDAL knows no such CRS, or positions in it cannot be taken to degrees from Greenwich.
PointCrs openPointCrs(const GdalLibrary& gdal, const std::string& text);

/// The CRS in words for --report: "positions: easting and northing [metre] in ..., taken to
/// latitude and longitude on ... (no datum shift)".
std::string pointCrsInWords(const PointCrs& crs);

/// Working storage for PointPlacement::place, reused from block to block.
struct PlacementScratch {
    std::vector<double> x;
    std::vector<double> y;
    std::vector<int> placed;
};

/// The placement of a projected CRS's positions, on `slots` threads at once, each with a
/// slot of its own: CentrePlacement, whose shortcut (the projection's inverse alone) is
/// checked at a lattice over the CRS's area of use, one over the whole globe, and one over
/// a frame half as wide again around all those in the CRS's coordinates (where an inverse
/// may fail). With the shortcut, each block is checked again at a few of its own positions
/// against GDAL's transformation, and a block where the two differ is placed by GDAL whole.
class PointPlacement {
public:
    /// Throws CommandError when the CRS cannot be taken to latitude and longitude.
    PointPlacement(const GdalLibrary& gdal, const PointCrs& crs, std::size_t slots);
    ~PointPlacement();
    PointPlacement(const PointPlacement&) = delete;
    PointPlacement& operator=(const PointPlacement&) = delete;

    /// Takes the block's positions (easting in `lon`, northing in `lat`) to longitude and
    /// latitude in degrees. A position PROJ cannot place becomes a bad line, with a message
    /// among the block's first LINE_MESSAGES_SHOWN.
    void place(std::size_t slot, PositionBlock& block, PlacementScratch& scratch) const;

private:
    using Transformation = GdalTransformation;

    bool blockAgrees(std::size_t slot, const PositionBlock& block, const PlacementScratch& scratch) const;

    const GdalLibrary& gdal_;
    std::unique_ptr<CentrePlacement> centres_;
    std::vector<Transformation> checks_;  // one for each slot, with the shortcut
};

}  // namespace geoidbatch
