#pragma once
// GDAL, and the PROJ it brings, as the program's commands reach them: the library is
// loaded when a command first needs it, not linked, so that a machine without GDAL runs
// everything else and a run that meets no raster never pays for loading it (it brings a
// hundred shared libraries, a tenth of a second). The table holds GDAL's functions, and
// PROJ's, under their own names and types.
// Built only where GDAL's headers are found: CMake leaves the folder out otherwise.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <ogr_srs_api.h>
#include <proj.h>

namespace geoidbatch {

// Every GDAL function the program calls, each named once.
#define GEOIDBATCH_GDAL_FUNCTIONS(F)      \
    F(GDALAllRegister)                    \
    F(CPLPushErrorHandler)                \
    F(CPLPushErrorHandlerEx)              \
    F(CPLGetErrorHandlerUserData)         \
    F(CPLPopErrorHandler)                 \
    F(CPLQuietErrorHandler)               \
    F(CPLErrorReset)                      \
    F(CPLGetLastErrorMsg)                 \
    F(CPLGetLastErrorType)                \
    F(GDALSetCacheMax64)                  \
    F(GDALOpenEx)                         \
    F(GDALClose)                          \
    F(GDALGetDatasetDriver)               \
    F(GDALGetDriverShortName)             \
    F(GDALGetDriverByName)                \
    F(GDALCreate)                         \
    F(GDALValidateCreationOptions)        \
    F(GDALCreateCopy)                     \
    F(GDALBuildOverviews)                 \
    F(GDALGetOverviewCount)               \
    F(GDALGetOverview)                    \
    F(GDALGetRasterBandXSize)             \
    F(GDALGetRasterBandYSize)             \
    F(GDALGetRasterCount)                 \
    F(GDALGetRasterXSize)                 \
    F(GDALGetRasterYSize)                 \
    F(GDALGetGeoTransform)                \
    F(GDALSetGeoTransform)                \
    F(GDALGetSpatialRef)                  \
    F(GDALSetSpatialRef)                  \
    F(GDALGetRasterBand)                  \
    F(GDALGetRasterDataType)              \
    F(GDALGetDataTypeName)                \
    F(GDALGetBlockSize)                   \
    F(GDALGetRasterNoDataValue)           \
    F(GDALSetRasterNoDataValue)           \
    F(GDALGetRasterScale)                 \
    F(GDALGetRasterOffset)                \
    F(GDALGetRasterUnitType)              \
    F(GDALSetRasterUnitType)              \
    F(GDALGetDescription)                 \
    F(GDALSetDescription)                 \
    F(GDALGetMetadata)                    \
    F(GDALSetMetadata)                    \
    F(GDALGetMetadataItem)                \
    F(GDALSetMetadataItem)                \
    F(GDALRasterIO)                       \
    F(OSRNewSpatialReference)             \
    F(OSRDestroySpatialReference)         \
    F(OSRClone)                           \
    F(OSRCloneGeogCS)                     \
    F(OSRImportFromEPSG)                  \
    F(OSRSetFromUserInput)                \
    F(OSRSetAxisMappingStrategy)          \
    F(OSRGetName)                         \
    F(OSRIsProjected)                     \
    F(OSRIsGeographic)                    \
    F(OSRIsCompound)                      \
    F(OSRIsVertical)                      \
    F(OSRIsSame)                          \
    F(OSRGetAxesCount)                    \
    F(OSRGetAxis)                         \
    F(OSRGetAreaOfUse)                    \
    F(OSRGetAttrValue)                    \
    F(OSRGetAuthorityName)                \
    F(OSRGetAuthorityCode)                \
    F(OSRGetAngularUnits)                 \
    F(OSRGetPrimeMeridian)                \
    F(OSRGetTargetLinearUnits)            \
    F(OSRStripVertical)                   \
    F(OSRDemoteTo2D)                      \
    F(OSRPromoteTo3D)                     \
    F(OSRSetCompoundCS)                   \
    F(OCTNewCoordinateTransformation)     \
    F(OCTTransformEx)                     \
    F(OCTDestroyCoordinateTransformation) \
    F(OSRExportToWktEx)                   \
    F(VSIFree)                            \
    GEOIDBATCH_PROJ_FUNCTIONS(F)

// Every PROJ function the program calls. PROJ is the one GDAL brings, found through GDAL's
// own handle, so that coordinates the program transforms itself go through the same library
// as GDAL's.
#define GEOIDBATCH_PROJ_FUNCTIONS(F)    \
    F(proj_context_create)              \
    F(proj_context_destroy)             \
    F(proj_log_level)                   \
    F(proj_create)                      \
    F(proj_destroy)                     \
    F(proj_create_crs_to_crs_from_pj)   \
    F(proj_normalize_for_visualization) \
    F(proj_pj_info)                     \
    F(proj_trans_generic)               \
    F(proj_errno_reset)

// A declarator cannot be put in parentheses the way the check wants an expression.
#define GEOIDBATCH_GDAL_MEMBER(name) decltype(&::name) name;  // NOLINT(bugprone-macro-parentheses)
struct GdalLibrary {
    GEOIDBATCH_GDAL_FUNCTIONS(GEOIDBATCH_GDAL_MEMBER)
};
#undef GEOIDBATCH_GDAL_MEMBER

/// GDAL with every driver registered, or null when it is not installed or lacks one of
/// the functions (`why` then says which). Loads it on the first call; safe from any thread.
const GdalLibrary* loadGdal(std::string& why);

/// Whether `band` holds signed bytes: GDAL 3.6 gives such a band the type Byte and says
/// PIXELTYPE=SIGNEDBYTE in its IMAGE_STRUCTURE metadata, and reads its cells as the unsigned
/// bytes of the same bits (-5 as 251).
bool holdsSignedBytes(const GdalLibrary& gdal, GDALRasterBandH band);

/// GDAL's name for the data type `type` ("Float32"), or "a type this GDAL does not name
/// (number N)".
std::string dataTypeName(const GdalLibrary& gdal, GDALDataType type);

/// Keeps GDAL's own messages off the console on this thread while it lives; the last
/// one, which the program words into its own, stays readable.
class QuietGdal {
public:
    explicit QuietGdal(const GdalLibrary& gdal) : gdal_(gdal) {
        gdal_.CPLPushErrorHandler(gdal_.CPLQuietErrorHandler);
        gdal_.CPLErrorReset();
    }
    ~QuietGdal() { gdal_.CPLPopErrorHandler(); }
    QuietGdal(const QuietGdal&) = delete;
    QuietGdal& operator=(const QuietGdal&) = delete;

    /// GDAL's last message on this thread, or "no reason given".
    std::string lastMessage() const { return gdalMessage(gdal_); }
    static std::string gdalMessage(const GdalLibrary& gdal) {
        const char* message = gdal.CPLGetLastErrorMsg();
        return message != nullptr && *message != '\0' ? message : "no reason given";
    }

private:
    const GdalLibrary& gdal_;
};

/// Keeps GDAL's own messages off the console on this thread while it lives, as QuietGdal
/// does, and collects its warnings (each once, the first MOST_WARNINGS of them): for a call
/// whose warnings the user is to see, such as a file's creation.
class GdalWarnings {
public:
    static constexpr std::size_t MOST_WARNINGS = 8;

    explicit GdalWarnings(const GdalLibrary& gdal) : gdal_(gdal) {
        gdal_.CPLPushErrorHandlerEx(collect, this);
        gdal_.CPLErrorReset();
    }
    ~GdalWarnings() { gdal_.CPLPopErrorHandler(); }
    GdalWarnings(const GdalWarnings&) = delete;
    GdalWarnings& operator=(const GdalWarnings&) = delete;

    const std::vector<std::string>& warnings() const { return warnings_; }
    /// GDAL's last message on this thread, or "no reason given".
    std::string lastMessage() const { return QuietGdal::gdalMessage(gdal_); }

private:
    static void CPL_STDCALL collect(CPLErr type, CPLErrorNum, const char* message);

    const GdalLibrary& gdal_;
    std::vector<std::string> warnings_;
};

/// Releases a handle the program made through GDAL's or PROJ's C functions by the
/// function `RELEASE` of the table: the deleter of every GdalHandle.
template <typename Handle, auto RELEASE>
struct GdalRelease {
    const GdalLibrary* gdal = nullptr;
    void operator()(Handle handle) const { (gdal->*RELEASE)(handle); }
};

/// The one way the program holds what it made through GDAL or PROJ: owned alone, released
/// when it goes, movable, null when the call that made it failed.
template <typename Handle, auto RELEASE>
class GdalHandle : public std::unique_ptr<std::remove_pointer_t<Handle>, GdalRelease<Handle, RELEASE>> {
public:
    GdalHandle() = default;
    GdalHandle(const GdalLibrary& gdal, Handle handle) :
        std::unique_ptr<std::remove_pointer_t<Handle>, GdalRelease<Handle, RELEASE>>(
            handle, GdalRelease<Handle, RELEASE>{&gdal}) {}
};

using GdalSpatialReference = GdalHandle<OGRSpatialReferenceH, &GdalLibrary::OSRDestroySpatialReference>;
using GdalTransformation = GdalHandle<OGRCoordinateTransformationH, &GdalLibrary::OCTDestroyCoordinateTransformation>;
using ProjContext = GdalHandle<PJ_CONTEXT*, &GdalLibrary::proj_context_destroy>;
using ProjObject = GdalHandle<PJ*, &GdalLibrary::proj_destroy>;

/// An open dataset, closed when it goes.
class GdalDataset : public GdalHandle<GDALDatasetH, &GdalLibrary::GDALClose> {
public:
    using GdalHandle::GdalHandle;
    /// Closes now. Closing flushes a written file: false when that failed.
    bool close();
};

/// The raster at `path`, opened to be read, as both commands that read rasters open it
/// (`raster`, and `convert` and `grids` for a file that is no grid file): null when GDAL
/// cannot, and `why` then gives GDAL's reason, or that no driver knows the content, where
/// GDAL gives none (a device such as /dev/zero, a text file). Call it under QuietGdal.
GdalDataset openRaster(const GdalLibrary& gdal, const std::filesystem::path& path, std::string& why);

}  // namespace geoidbatch
