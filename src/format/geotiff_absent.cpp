// GeoTIFF in a build made without GDAL's headers: recognised, and refused with the reason.

#include "format/geotiff_grid.h"

namespace geoidbatch {

GridDecoding decodeGeoTiffGrid(std::span<const unsigned char>, const ImageFor&) {
    GridDecoding decoding;
    decoding.format = "GeoTIFF";
    decoding.fault = "this build has no GDAL, which reading GeoTIFF needs (conversion needs it too)";
    decoding.notReadHere = true;
    return decoding;
}

}  // namespace geoidbatch
