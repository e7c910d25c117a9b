#pragma once
// Projected positions in latitude and longitude, on the projection's own datum's geographic
// CRS (no datum shift), exactly as GDAL's coordinate transformation gives them: a raster's
// cell centres for `raster`, the eastings and northings of a point list for `heights --crs`.

#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "gdal/gdal_library.h"

namespace geoidbatch {

/// Places positions in a projected CRS, on `slots` threads at once, each with a slot of its
/// own. With no CRS (null) there is nothing to place.
class CentrePlacement {
public:
    /// `crs` is projected, its axes mapped easting first (OAMS_TRADITIONAL_GIS_ORDER).
    /// `checkedX` and `checkedY` are positions spread over all that will be placed, at which
    /// the shortcut must give GDAL's coordinates to be taken. Throws CommandError when the
    /// CRS cannot be taken to latitude and longitude.
    CentrePlacement(const GdalLibrary& gdal, OGRSpatialReferenceH crs, std::span<const double> checkedX,
                    std::span<const double> checkedY, std::size_t slots);
    ~CentrePlacement();
    CentrePlacement(const CentrePlacement&) = delete;
    CentrePlacement& operator=(const CentrePlacement&) = delete;

    /// Replaces each position's x and y by its longitude and latitude in degrees. `placed` is
    /// set for each: 1, or 0 where PROJ cannot place it (its x and y then mean nothing).
    void place(std::size_t slot, std::span<double> x, std::span<double> y, std::span<int> placed) const;

    /// Whether the positions go through the projection's inverse alone rather than GDAL's
    /// transformation (the same coordinates, found in about half the time).
    bool direct() const { return !projections_.empty(); }

private:
    struct Projection;
    using Transformation = GdalTransformation;

    bool agreesWithGdal(std::span<const double> checkedX, std::span<const double> checkedY) const;

    const GdalLibrary& gdal_;
    std::vector<Transformation> transformations_;           // one for each slot, or none
    std::vector<std::unique_ptr<Projection>> projections_;  // one for each slot, or none
};

}  // namespace geoidbatch
