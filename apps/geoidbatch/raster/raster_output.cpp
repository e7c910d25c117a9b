#include "raster/raster_output.h"

#ifdef GEOIDBATCH_WITH_GDAL

#include <algorithm>

#include "raster/vertical_reference.h"

namespace geoidbatch {

namespace {

std::string text(const char* value) { return value != nullptr ? value : ""; }

std::string optionName(const std::string& option) { return option.substr(0, option.find('=')); }

// The input's own layout, where it is a GeoTIFF whose layout GDAL reports.
std::vector<std::string> layoutOf(const GdalLibrary& gdal, const RasterSource& source, CellType type) {
    std::vector<std::string> options;
    if (source.driver != "GTiff") return options;
    if (source.blockColumns != source.columns) {
        options.push_back("TILED=YES");
        options.push_back("BLOCKXSIZE=" + std::to_string(source.blockColumns));
    }
    options.push_back("BLOCKYSIZE=" + std::to_string(source.blockRows));
    const std::string compression =
        text(gdal.GDALGetMetadataItem(source.dataset.get(), "COMPRESSION", "IMAGE_STRUCTURE"));
    if (!compression.empty()) options.push_back("COMPRESS=" + compression);
    std::string predictor = text(gdal.GDALGetMetadataItem(source.dataset.get(), "PREDICTOR", "IMAGE_STRUCTURE"));
    const bool floating = type == CellType::float32 || type == CellType::float64;
    if (predictor == "3" && !floating) predictor = "2";
    if (!predictor.empty()) options.push_back("PREDICTOR=" + predictor);
    return options;
}

// Items of the band's metadata that describe its values as they were: wrong once converted.
bool describesOldValues(const std::string& item) { return item.rfind("STATISTICS_", 0) == 0; }

// The metadata of `from` ("NAME=VALUE" items) that still holds once its values are converted.
std::vector<std::string> keptMetadata(const GdalLibrary& gdal, GDALMajorObjectH from) {
    std::vector<std::string> kept;
    for (char** item = gdal.GDALGetMetadata(from, nullptr); item != nullptr && *item != nullptr; ++item) {
        if (!describesOldValues(*item)) kept.emplace_back(*item);
    }
    return kept;
}

void setMetadata(const GdalLibrary& gdal, GDALMajorObjectH to, std::vector<std::string> kept) {
    std::vector<char*> list;
    list.reserve(kept.size() + 1);
    for (std::string& item : kept) list.push_back(item.data());
    list.push_back(nullptr);
    if (kept.size() > 0) gdal.GDALSetMetadata(to, list.data(), nullptr);
}

void describe(const GdalLibrary& gdal, GDALDatasetH output, const RasterSource& source, const OutputPlan& plan) {
    GDALRasterBandH band = gdal.GDALGetRasterBand(output, 1);
    setMetadata(gdal, output, keptMetadata(gdal, source.dataset.get()));
    setMetadata(gdal, band, keptMetadata(gdal, source.band));
    for (const auto& [name, value] : plan.metadata)
        gdal.GDALSetMetadataItem(output, name.c_str(), value.c_str(), nullptr);
    gdal.GDALSetDescription(band, gdal.GDALGetDescription(source.band));
    gdal.GDALSetRasterUnitType(band, plan.unitName.c_str());
}

}  // namespace

std::vector<std::string> outputCreationOptions(const GdalLibrary& gdal, const RasterSource& source, CellType type,
                                               const std::vector<std::string>& given, unsigned threads) {
    std::vector<std::string> options = layoutOf(gdal, source, type);
    options.push_back("NUM_THREADS=" + std::to_string(threads));
    options.push_back("BIGTIFF=IF_SAFER");
    for (const std::string& option : given) {
        const std::string name = optionName(option);
        std::erase_if(options, [&name](const std::string& old) { return optionName(old) == name; });
        options.push_back(option);
    }
    return options;
}

GdalDataset createOutput(const GdalLibrary& gdal, const std::filesystem::path& path, const RasterSource& source,
                         const OutputPlan& plan) {
    const QuietGdal quiet(gdal);
    GDALDriverH driver = gdal.GDALGetDriverByName("GTiff");
    const std::u8string pathText = path.u8string();
    const std::string name(pathText.begin(), pathText.end());
    if (driver == nullptr) throw CommandError("cannot write " + name + ": GDAL has no GeoTIFF driver");
    std::vector<std::string> options = plan.creationOptions;
    std::vector<char*> list;
    list.reserve(options.size() + 1);
    for (std::string& option : options) list.push_back(option.data());
    list.push_back(nullptr);
    GdalDataset output(
        gdal, gdal.GDALCreate(driver, name.c_str(), source.columns, source.rows, 1, gdalType(plan.type), list.data()));
    if (output.get() == nullptr) throw CommandError("cannot create " + name + ": " + quiet.lastMessage());
    double transform[6];
    std::copy(std::begin(source.transform), std::end(source.transform), transform);
    GDALRasterBandH band = gdal.GDALGetRasterBand(output.get(), 1);
    // The keys get the horizontal CRS where they cannot hold the whole (describeInSideFile).
    GdalSpatialReference keys(gdal, gdal.OSRClone(plan.crs.get()));
    if (!geoTiffKeysHold(gdal, keys.get())) {
        gdal.OSRDemoteTo2D(keys.get(), nullptr);
        gdal.OSRSetAxisMappingStrategy(keys.get(), OAMS_TRADITIONAL_GIS_ORDER);
    }
    const bool described = gdal.GDALSetGeoTransform(output.get(), transform) == CE_None &&
                           gdal.GDALSetSpatialRef(output.get(), keys.get()) == CE_None &&
                           (!plan.noDataAtCreation || gdal.GDALSetRasterNoDataValue(band, plan.noData) == CE_None);
    if (!described) throw CommandError("cannot describe " + name + ": " + quiet.lastMessage());
    describe(gdal, output.get(), source, plan);
    return output;
}

void describeInSideFile(const GdalLibrary& gdal, const std::filesystem::path& path, const GdalSpatialReference& crs,
                        const std::string& name) {
    const QuietGdal quiet(gdal);
    const std::u8string pathText = path.u8string();
    const std::string file(pathText.begin(), pathText.end());
    const char* const drivers[] = {"GTiff", nullptr};
    // Read-only, GDAL keeps what is set in its side file rather than in the GeoTIFF.
    GdalDataset written(gdal,
                        gdal.GDALOpenEx(file.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr));
    if (written.get() == nullptr || gdal.GDALSetSpatialRef(written.get(), crs.get()) != CE_None || !written.close()) {
        throw CommandError("cannot write the CRS of " + name + " in its side file: " + quiet.lastMessage());
    }
}

}  // namespace geoidbatch

#endif
