/*
 * Builds the GeoTIFF that receives converted heights and puts GDAL's messages about it in the
 * program's own words. outputCreationOptions starts from the input's own layout when the input is
 * a GeoTIFF, adds thread and BIGTIFF defaults, and lets each --co option replace any earlier
 * option of the same name. checkCreationOptions validates those given options one at a time before
 * anything is written. createOutput creates the file with the plan's cell type, copies the
 * geotransform, CRS, nodata and surviving metadata, and reports GDAL's warnings under the output's
 * name. describeInSideFile reopens a written file read-only to store a CRS its GeoTIFF keys cannot
 * hold.
 */
#include "raster/raster_output.h"

#include <algorithm>

#include "common/standard_streams.h"
#include "raster/vertical_reference.h"

namespace geoidbatch {

namespace {

std::string text(const char* value) { return value != nullptr ? value : ""; }

// Keeps the text before the first '=', or the whole option when it has none: "COMPRESS=LZW" gives
// "COMPRESS".
std::string optionName(const std::string& option) { return option.substr(0, option.find('=')); }

// The input's own layout, where it is a GeoTIFF whose layout GDAL reports.
std::vector<std::string> layoutOf(const GdalLibrary& gdal, const RasterSource& source, CellType type) {
    std::vector<std::string> options;
    // Inputs of any other driver get no layout options, so the GeoTIFF driver's defaults apply.
    if (source.driver != "GTiff") return options;
    // A block as wide as the raster means strips, so only the row count is kept; 256-column blocks
    // on a 1000-column raster give TILED=YES and BLOCKXSIZE=256.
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
    // Predictor 3 is GeoTIFF's floating-point predictor, so an integer output cell type falls back
    // to horizontal differencing, predictor 2.
    if (predictor == "3" && !floating) predictor = "2";
    if (!predictor.empty()) options.push_back("PREDICTOR=" + predictor);
    return options;
}

// Items of the band's metadata that describe its values as they were: wrong once converted.
bool describesOldValues(const std::string& item) { return item.rfind("STATISTICS_", 0) == 0; }

// The metadata of `from` ("NAME=VALUE" items) that still holds once its values are converted.
std::vector<std::string> keptMetadata(const GdalLibrary& gdal, GDALMajorObjectH from) {
    std::vector<std::string> kept;
    // GDAL's list ends with a null item and may itself be null when there is no metadata, hence
    // both checks.
    for (char** item = gdal.GDALGetMetadata(from, nullptr); item != nullptr && *item != nullptr; ++item) {
        if (!describesOldValues(*item)) kept.emplace_back(*item);
    }
    return kept;
}

void setMetadata(const GdalLibrary& gdal, GDALMajorObjectH to, std::vector<std::string> kept) {
    std::vector<char*> list;
    list.reserve(kept.size() + 1);
    // The pointers point into `kept`, which is owned by this call, so they stay valid until
    // GDALSetMetadata returns.
    for (std::string& item : kept) list.push_back(item.data());
    list.push_back(nullptr);
    // An empty list is never set, so nothing is written when no item is kept.
    if (kept.size() > 0) gdal.GDALSetMetadata(to, list.data(), nullptr);
}

void describe(const GdalLibrary& gdal, GDALDatasetH output, const RasterSource& source, const OutputPlan& plan) {
    GDALRasterBandH band = gdal.GDALGetRasterBand(output, 1);
    // Copied items go in first so that plan.metadata items set afterwards override any copied item
    // of the same name.
    setMetadata(gdal, output, keptMetadata(gdal, source.dataset.get()));
    setMetadata(gdal, band, keptMetadata(gdal, source.band));
    for (const auto& [name, value] : plan.metadata)
        gdal.GDALSetMetadataItem(output, name.c_str(), value.c_str(), nullptr);
    gdal.GDALSetDescription(band, gdal.GDALGetDescription(source.band));
    gdal.GDALSetRasterUnitType(band, plan.unitName.c_str());
}

// GDAL's words as a part of the program's message: without the final period it may end
// them with.
std::string gdalWords(std::string message) {
    if (message.ends_with('.')) message.pop_back();
    return message;
}

std::string joined(const std::vector<std::string>& messages) {
    std::string text;
    // Each message loses its final period and they are joined with "; ", so "A." and "B." give "A;
    // B".
    for (const std::string& message : messages) text += (text.empty() ? "" : "; ") + gdalWords(message);
    return text;
}

// GDAL's words about `file`, without the "FILE: " it may start them with.
std::string aboutFile(std::string message, const std::filesystem::path& file) {
    const std::string prefix = shown(file) + ": ";
    if (message.starts_with(prefix)) message.erase(0, prefix.size());
    return gdalWords(message);
}

}  // namespace

void checkCreationOptions(const GdalLibrary& gdal, const char* driverName, const std::vector<std::string>& given) {
    GDALDriverH driver = gdal.GDALGetDriverByName(driverName);
    if (driver == nullptr) return;  // said when the output is created
    for (const std::string& option : given) {
        // A fresh collector for each option holds only that option's messages.
        const GdalWarnings warnings(gdal);
        const char* list[] = {option.c_str(), nullptr};
        if (gdal.GDALValidateCreationOptions(driver, list) == 0) {
            // GDAL's warnings are joined when there are any; otherwise its last message explains
            // the rejection.
            throw CommandError("--co " + option + ": " +
                               (warnings.warnings().empty() ? warnings.lastMessage() : joined(warnings.warnings())) +
                               " (gdalinfo --format " + driverName + " lists the options it takes)");
        }
    }
}

std::string namingOutput(std::string message, const std::filesystem::path& temporary, const std::string& output) {
    const std::string hidden = shown(temporary);
    if (hidden.empty()) return message;
    // The search resumes after the inserted output name, so a name that contains the temporary
    // path is not replaced again.
    for (std::size_t at = message.find(hidden); at != std::string::npos;
         at = message.find(hidden, at + output.size())) {
        message.replace(at, hidden.size(), output);
    }
    return message;
}

std::vector<std::string> outputCreationOptions(const GdalLibrary& gdal, const RasterSource& source, CellType type,
                                               const std::vector<std::string>& given, unsigned threads) {
    std::vector<std::string> options = layoutOf(gdal, source, type);
    options.push_back("NUM_THREADS=" + std::to_string(threads));
    options.push_back("BIGTIFF=IF_SAFER");
    for (const std::string& option : given) {
        const std::string name = optionName(option);
        // A given option drops every earlier option of its name, default or given, so the last one
        // wins: --co COMPRESS=DEFLATE replaces the input's COMPRESS=LZW.
        std::erase_if(options, [&name](const std::string& old) { return optionName(old) == name; });
        options.push_back(option);
    }
    return options;
}

GdalDataset createOutput(const GdalLibrary& gdal, const std::filesystem::path& path, const RasterSource& source,
                         const OutputPlan& plan) {
    // Collects GDAL's messages during creation; its last message explains a failure and its
    // warnings are reported once the file is described.
    const GdalWarnings quiet(gdal);
    GDALDriverH driver = gdal.GDALGetDriverByName("GTiff");
    const std::string name = shown(path);
    if (driver == nullptr) throw CommandError("cannot write " + name + ": GDAL has no GeoTIFF driver");
    // Copied because GDALCreate takes non-const char pointers into the strings.
    std::vector<std::string> options = plan.creationOptions;
    std::vector<char*> list;
    list.reserve(options.size() + 1);
    for (std::string& option : options) list.push_back(option.data());
    list.push_back(nullptr);
    GdalDataset output(
        gdal, gdal.GDALCreate(driver, name.c_str(), source.columns, source.rows, 1, gdalType(plan.type), list.data()));
    if (output.get() == nullptr) {
        throw CommandError("cannot create " + name + ": " + aboutFile(quiet.lastMessage(), path));
    }
    double transform[6];
    // GDALSetGeoTransform takes a non-const array, so the source's transform is copied first.
    std::copy(std::begin(source.transform), std::end(source.transform), transform);
    GDALRasterBandH band = gdal.GDALGetRasterBand(output.get(), 1);
    // The keys get the horizontal CRS where they cannot hold the whole (describeInSideFile).
    GdalSpatialReference keys(gdal, gdal.OSRClone(plan.crs.get()));
    // Where the keys cannot hold the whole CRS they get its 2D part in traditional GIS axis order.
    if (!geoTiffKeysHold(gdal, keys.get())) {
        gdal.OSRDemoteTo2D(keys.get(), nullptr);
        gdal.OSRSetAxisMappingStrategy(keys.get(), OAMS_TRADITIONAL_GIS_ORDER);
    }
    // The && chain stops at the first failing call, so lastMessage belongs to that call; nodata is
    // set here only when the plan asks for it at creation.
    const bool described = gdal.GDALSetGeoTransform(output.get(), transform) == CE_None &&
                           gdal.GDALSetSpatialRef(output.get(), keys.get()) == CE_None &&
                           (!plan.noDataAtCreation || gdal.GDALSetRasterNoDataValue(band, plan.noData) == CE_None);
    if (!described) throw CommandError("cannot describe " + name + ": " + quiet.lastMessage());
    describe(gdal, output.get(), source, plan);
    // Messages name the temporary path; each one names the output instead, without the leading
    // file prefix.
    for (const std::string& warning : quiet.warnings()) {
        reportError("warning: " + plan.outputName + ": " +
                    namingOutput(aboutFile(warning, path), path, plan.outputName));
    }
    return output;
}

void describeInSideFile(const GdalLibrary& gdal, const std::filesystem::path& path, const GdalSpatialReference& crs,
                        const std::string& name) {
    const QuietGdal quiet(gdal);
    const std::u8string pathText = path.u8string();
    // The bytes of the UTF-8 path are copied unchanged, so GDAL receives the name as UTF-8.
    const std::string file(pathText.begin(), pathText.end());
    const char* const drivers[] = {"GTiff", nullptr};
    // Read-only, GDAL keeps what is set in its side file rather than in the GeoTIFF.
    GdalDataset written(gdal,
                        gdal.GDALOpenEx(file.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr));
    // The CRS counts as written only when the close also succeeds.
    if (written.get() == nullptr || gdal.GDALSetSpatialRef(written.get(), crs.get()) != CE_None || !written.close()) {
        throw CommandError("cannot write the CRS of " + name + " in its side file: " + quiet.lastMessage());
    }
}

}  // namespace geoidbatch
