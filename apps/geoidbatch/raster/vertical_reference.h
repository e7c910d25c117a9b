#pragma once
// The heights of a raster, vertically: what the raster declares about them (a vertical
// CRS, an ellipsoidal 3D CRS, the unit of its band), whether a conversion in a direction
// makes sense for it, and what the output then declares.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "geoidbatch/height_unit.h"

#include "common/unit_spellings.h"
#include "gdal/gdal_library.h"
#include "raster/raster_source.h"

namespace geoidbatch {

/// What a raster says its heights are.
struct HeightDeclaration {
    enum class Kind : std::uint8_t { none, ellipsoidal, orthometric };
    Kind kind = Kind::none;
    std::string what;         ///< as a person reads it: "EGM96 height (EPSG:5773)"
    std::string datum;        ///< the vertical datum's name, for orthometric heights
    bool unitStated = false;  ///< the CRS states the heights' unit
    double metresPerUnit = 1;
    std::string unitName;
};

/// The vertical CRS whose heights the grids give, where something states it.
struct GridVertical {
    std::string crs;  ///< as kept (common/vertical_crs.h): "EPSG:5773" or WKT; empty when unknown
    std::string crsName;
    std::string datumName;
    std::string datumAuthority;  ///< the datum's authority and code, where it has them
    std::string datumCode;
};

/// The vertical CRS `crs` (as kept) as the output is to declare it; unknown for an empty one.
GridVertical gridVerticalOf(const GdalLibrary& gdal, const std::string& crs);

/// What the input's CRS, or failing that its metadata from an earlier conversion, declares.
HeightDeclaration declaredHeights(const GdalLibrary& gdal, const RasterSource& source);

/// Why converting heights declared as `declared` in `mode` with grids of `grids` would be
/// wrong ("it declares orthometric heights already: EGM96 height (EPSG:5773)"), or empty.
std::string directionConflict(HeightConversion mode, const HeightDeclaration& declared, const GridVertical& grids);

/// The unit of the heights, and whether it was assumed for want of any.
struct UnitChoice {
    HeightUnit unit = HeightUnit::metre;
    bool assumed = false;
    std::string note;  ///< a warning to show, when --height-unit overrides the raster
};

/// The unit the conversion works in: `given` (--height-unit) where there is one; else
/// for --geoid metres, and otherwise what the band's unit and the CRS say. Throws
/// CommandError when they disagree or name a unit the program cannot convert.
UnitChoice chooseHeightUnit(const RasterSource& source, const HeightDeclaration& declared, HeightConversion mode,
                            const std::optional<HeightUnit>& given, const std::string& name);

/// The unit's name as EPSG writes it, which the output's band carries: "metre", "foot",
/// "US survey foot".
const char* heightUnitLongName(HeightUnit unit);

/// The output's CRS: the input's horizontal CRS, in a compound CRS with the grids' vertical
/// CRS for heights converted to it, or made 3D (with an ellipsoidal height) for ellipsoidal
/// heights in metres; the horizontal CRS alone where no vertical datum is known.
GdalSpatialReference outputCrs(const GdalLibrary& gdal, const RasterSource& source, HeightConversion mode,
                               HeightUnit unit, const GridVertical& grids);

/// Whether a GeoTIFF's keys hold `crs` as GDAL 3.6 writes and reads them. A 3D CRS with an
/// ellipsoidal height they hold only as an EPSG geographic 3D CRS (EPSG:4979): NAD83 made
/// 3D would come back as a compound CRS with an unnamed vertical part, a projected 3D CRS
/// not at all. GDAL's side file (OUT.aux.xml) then holds it, and GDAL reads it from there
/// before the keys.
bool geoTiffKeysHold(const GdalLibrary& gdal, OGRSpatialReferenceH crs);

}  // namespace geoidbatch
