#pragma once
// The raster that `geoidbatch raster` converts, opened through GDAL and judged before any
// cell is read: one band, georeferenced, in a coordinate system whose cells can be placed
// in latitude and longitude.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/failure.h"
#include "gdal/gdal_library.h"
#include "raster/cell_conversion.h"

namespace geoidbatch {

/// How the cells' centres are taken to latitude and longitude.
enum class Placement : std::uint8_t {
    lattice,     ///< geographic and north-up: latitude by row, longitude by column
    geographic,  ///< geographic and rotated: each cell's own
    projected,   ///< projected: each centre through PROJ to its own datum's geographic CRS
};

/// What the command line says about the input.
struct SourceChoice {
    std::filesystem::path path;
    int band = 0;           ///< 1-based; 0 when not given
    std::string assumeCrs;  ///< --assume-crs, any text GDAL takes as a CRS; empty when not given
};

struct RasterSource {
    explicit RasterSource(GdalDataset opened) : dataset(std::move(opened)) {}

    GdalDataset dataset;
    GDALRasterBandH band = nullptr;
    int bandNumber = 1;
    int columns = 0;
    int rows = 0;
    /// GDAL's geotransform: x = t[0] + column * t[1] + row * t[2], y = t[3] + column * t[4]
    /// + row * t[5], rows and columns from 0 at the top-left corner of the top-left cell.
    double transform[6] = {};
    int blockColumns = 0;
    int blockRows = 0;
    CellType type = CellType::float32;
    bool signedBytes = false;  ///< Byte cells that hold -128..127 (holdsSignedBytes)
    bool hasNoData = false;
    double noData = 0;
    double scale = 1;
    double offset = 0;
    std::string unitText;      ///< the band's unit type, as written
    GdalSpatialReference crs;  ///< the raster's, or the assumed one; x east, y north
    bool crsAssumed = false;
    Placement placement = Placement::lattice;
    std::string driver;  ///< GDAL's short name for the format
};

/// A cell by its column and row, from 0 at the top left.
struct CellIndex {
    int column;
    int row;
};

/// A cell's centre in the raster's coordinates.
struct Centre {
    double x;
    double y;
};

/// The centre of cell `at` by the geotransform `t` (RasterSource::transform).
inline Centre cellCentre(const double* t, const CellIndex& at) {
    const double c = at.column + 0.5;
    const double r = at.row + 0.5;
    return Centre{(t[0] + c * t[1]) + r * t[2], (t[3] + c * t[4]) + r * t[5]};
}

/// Opens and judges the input. Throws CommandError.
RasterSource openRasterSource(const GdalLibrary& gdal, const SourceChoice& choice);

/// The name of a cell type as GDAL writes it ("Float32").
const char* cellTypeName(CellType type);

/// The cell type GDAL names `name` (in any case); false when there is none the program writes.
bool cellTypeFromName(const std::string& name, CellType& type);

/// GDAL's data type for `type`.
GDALDataType gdalType(CellType type);

}  // namespace geoidbatch
