#pragma once
// A projected raster's cell centres in latitude and longitude, on the raster's own datum's
// geographic CRS (no datum shift), exactly as GDAL's coordinate transformation gives them.

#ifdef GEOIDBATCH_WITH_GDAL

#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "gdal/gdal_library.h"
#include "raster/raster_source.h"

namespace geoidbatch {

/// Places the centres of a projected raster, on `slots` threads at once, each with a slot of
/// its own. For a raster that is not projected there is nothing to place.
class CentrePlacement {
public:
    /// Throws CommandError when the raster's CRS cannot be taken to latitude and longitude.
    CentrePlacement(const GdalLibrary& gdal, const RasterSource& source, std::size_t slots);
    ~CentrePlacement();
    CentrePlacement(const CentrePlacement&) = delete;
    CentrePlacement& operator=(const CentrePlacement&) = delete;

    /// Replaces each centre's x and y by its longitude and latitude in degrees. `placed` is
    /// set for each: 1, or 0 where PROJ cannot place the centre (its x and y then mean nothing).
    void place(std::size_t slot, std::span<double> x, std::span<double> y, std::span<int> placed) const;

    /// Whether the centres go through the projection's inverse alone rather than GDAL's
    /// transformation (the same coordinates, found in about half the time).
    bool direct() const { return !projections_.empty(); }

private:
    struct Projection;
    using Transformation = std::unique_ptr<std::remove_pointer_t<OGRCoordinateTransformationH>, GdalRelease>;

    bool agreesWithGdal(const RasterSource& source) const;

    const GdalLibrary& gdal_;
    std::vector<Transformation> transformations_;           // one for each slot, or none
    std::vector<std::unique_ptr<Projection>> projections_;  // one for each slot, or none
};

}  // namespace geoidbatch

#endif
