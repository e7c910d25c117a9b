#pragma once
// A small writer of GeoTIFF grids for the tests, through GDAL's C API (linked into the
// suites that include this, in builds with GDAL), from a header and a function of the
// stored value storedValue(row, column), rows from 1 at the south, columns from 1 at the
// west; NaN is written as the style's no-data value. The style says how the file is
// stored, and which faults it has.

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gdal.h>
#include <ogr_srs_api.h>

#include "geoidbatch/grid_header.h"

namespace geotiff_writer {

struct GeoTiffStyle {
    GDALDataType type = GDT_Float32;
    double scale = 1.0;  ///< written (with offset) unless both are 1 and 0
    double offset = 0.0;
    double noData = -32768.0;
    bool pixelIsPoint = false;
    const char* unit = "metre";
    int epsg = 4326;  ///< the horizontal CRS
    std::vector<std::pair<std::string, std::string>> metadata = {{"TYPE", "VERTICAL_OFFSET_GEOGRAPHIC_TO_VERTICAL"}};
    // Faults.
    bool geotransform = true;
    bool rotated = false;
    int bands = 1;
    int subgrids = 1;
};

/// Writes the grid; false when GDAL cannot.
template <typename StoredValue>
bool writeGeoTiff(const std::filesystem::path& path, const geoidbatch::GridHeader& header, StoredValue storedValue,
                  const GeoTiffStyle& style) {
    GDALAllRegister();
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    const std::string name = path.string();
    for (int subgrid = 0; subgrid < style.subgrids; ++subgrid) {
        const char* options[] = {"COMPRESS=DEFLATE", subgrid > 0 ? "APPEND_SUBDATASET=YES" : nullptr, nullptr};
        GDALDatasetH dataset = GDALCreate(driver, name.c_str(), header.columnCount, header.rowCount, style.bands,
                                          style.type, const_cast<char**>(options));
        if (dataset == nullptr) return false;
        for (const auto& [key, value] : style.metadata)
            GDALSetMetadataItem(dataset, key.c_str(), value.c_str(), nullptr);
        if (style.pixelIsPoint) GDALSetMetadataItem(dataset, "AREA_OR_POINT", "Point", nullptr);
        // On the pixels' corners: GDAL writes a pixel-is-point file's tie point on the node.
        double transform[6] = {header.westLon - header.lonSpacing / 2,
                               header.lonSpacing,
                               style.rotated ? 1e-3 : 0.0,
                               header.southLat + (header.rowCount - 0.5) * header.latSpacing,
                               0.0,
                               -header.latSpacing};
        if (style.geotransform) GDALSetGeoTransform(dataset, transform);
        OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(reference, style.epsg);
        GDALSetSpatialRef(dataset, reference);
        OSRDestroySpatialReference(reference);
        for (int b = 1; b <= style.bands; ++b) {
            GDALRasterBandH band = GDALGetRasterBand(dataset, b);
            GDALSetRasterNoDataValue(band, style.noData);
            if (style.scale != 1.0 || style.offset != 0.0) {
                GDALSetRasterScale(band, style.scale);
                GDALSetRasterOffset(band, style.offset);
            }
            GDALSetRasterUnitType(band, style.unit);
            std::vector<double> line(static_cast<std::size_t>(header.columnCount));
            for (int fromNorth = 0; fromNorth < header.rowCount; ++fromNorth) {
                for (int column = 1; column <= header.columnCount; ++column) {
                    const double value = storedValue(header.rowCount - fromNorth, column);
                    line[static_cast<std::size_t>(column - 1)] = std::isnan(value) ? style.noData : value;
                }
                if (GDALRasterIO(band, GF_Write, 0, fromNorth, header.columnCount, 1, line.data(), header.columnCount,
                                 1, GDT_Float64, 0, 0) != CE_None) {
                    GDALClose(dataset);
                    return false;
                }
            }
        }
        GDALClose(dataset);
    }
    return true;
}

}  // namespace geotiff_writer
