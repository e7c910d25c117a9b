/*
 * Loads GDAL at run time into a table of function pointers and wraps a few calls made through it.
 * loadGdal builds the table once in a function-local static and hands every caller the same table
 * or the same failure text. The warning collector, the type helpers, dataset closing and raster
 * opening all reach GDAL only through that table.
 */
#include "gdal/gdal_library.h"

#include <algorithm>
#include <string_view>
#include <type_traits>

#include "io/platform.h"

namespace geoidbatch {

const GdalLibrary* loadGdal(std::string& why) {
    // Loaded, and its drivers registered, by the first caller; the others wait for it.
    static const FunctionTable<GdalLibrary> gdal = [] {
        FunctionTable<GdalLibrary> loaded = loadFunctionTable<GdalLibrary>(
            GEOIDBATCH_GDAL_LIBRARY, "GDAL", "which this program needs", [](GdalLibrary& table, const auto& bind) {
// Each name in the list becomes a bind call that fills the table member of that name with the
// symbol of the same name.
#define GEOIDBATCH_GDAL_BIND(name) bind(#name, table.name);
                GEOIDBATCH_GDAL_FUNCTIONS(GEOIDBATCH_GDAL_BIND)
#undef GEOIDBATCH_GDAL_BIND
            });
        // Drivers are registered only when every function was bound, since a failed table may hold
        // null pointers.
        if (loaded.failure.empty()) loaded.functions.GDALAllRegister();
        return loaded;
    }();
    // why is overwritten on every call, so it is empty whenever the table is returned.
    why = gdal.failure;
    return gdal.failure.empty() ? &gdal.functions : nullptr;
}

void CPL_STDCALL GdalWarnings::collect(CPLErr type, CPLErrorNum, const char* message) {
    if (type != CE_Warning || message == nullptr) return;
    // Called by GDAL, loaded already, on the thread that pushed this handler.
    std::string why;
    // The user data is the GdalWarnings object that pushed this handler with
    // CPLPushErrorHandlerEx.
    auto* self = static_cast<GdalWarnings*>(loadGdal(why)->CPLGetErrorHandlerUserData());
    std::vector<std::string>& warnings = self->warnings_;
    // Keeps at most MOST_WARNINGS distinct messages; a repeat is found by a linear search and
    // dropped.
    if (warnings.size() < MOST_WARNINGS && std::find(warnings.begin(), warnings.end(), message) == warnings.end()) {
        warnings.emplace_back(message);
    }
}

bool holdsSignedBytes(const GdalLibrary& gdal, GDALRasterBandH band) {
    if (gdal.GDALGetRasterDataType(band) != GDT_Byte) return false;
    const char* pixelType = gdal.GDALGetMetadataItem(band, "PIXELTYPE", "IMAGE_STRUCTURE");
    return pixelType != nullptr && std::string_view(pixelType) == "SIGNEDBYTE";
}

std::string dataTypeName(const GdalLibrary& gdal, GDALDataType type) {
    const char* name = gdal.GDALGetDataTypeName(type);
    if (name != nullptr && *name != '\0') return name;
    return "a type this GDAL does not name (number " + std::to_string(static_cast<int>(type)) + ")";
}

bool GdalDataset::close() {
    const GdalLibrary& gdal = *get_deleter().gdal;
    // Cleared first so that an error seen after GDALClose belongs to the close; CE_None, CE_Debug
    // and CE_Warning lie below CE_Failure, so a warning still counts as success.
    gdal.CPLErrorReset();
    gdal.GDALClose(release());
    return gdal.CPLGetLastErrorType() < CE_Failure;
}

GdalDataset openRaster(const GdalLibrary& gdal, const std::filesystem::path& path, std::string& why) {
    // GDAL takes file names in UTF-8.
    const std::u8string utf8 = path.u8string();
    // The char8_t bytes are copied unchanged into a char string, which is what GDALOpenEx takes.
    const std::string name(utf8.begin(), utf8.end());
    GdalDataset dataset(gdal,
                        gdal.GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (dataset == nullptr) {
        why = gdal.CPLGetLastErrorType() != CE_None ? QuietGdal::gdalMessage(gdal)
                                                    : "GDAL recognises no raster format in its content";
    }
    return dataset;
}

}  // namespace geoidbatch
