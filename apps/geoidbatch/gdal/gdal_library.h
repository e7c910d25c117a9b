#pragma once
// GDAL, and the PROJ it brings, as the program's commands reach them: the library is
// loaded when a command first needs it, not linked, so that a machine without GDAL runs
// everything else and a run that meets no raster never pays for loading it (it brings a
// hundred shared libraries, a tenth of a second). The table holds GDAL's functions, and
// PROJ's, under their own names and types.
// Built only with GDAL's headers (GEOIDBATCH_WITH_GDAL).

#ifdef GEOIDBATCH_WITH_GDAL

#include <cstddef>
#include <string>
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

/// Destroys what the program made through GDAL's or PROJ's C functions, each by its own
/// function: the deleter of a std::unique_ptr that holds one.
struct GdalRelease {
    const GdalLibrary* gdal;
    void operator()(OGRCoordinateTransformationH transformation) const {
        gdal->OCTDestroyCoordinateTransformation(transformation);
    }
    void operator()(PJ_CONTEXT* context) const { gdal->proj_context_destroy(context); }
    void operator()(PJ* object) const { gdal->proj_destroy(object); }
};

/// An open dataset, closed when it goes.
class GdalDataset {
public:
    GdalDataset(const GdalLibrary& gdal, GDALDatasetH handle) : gdal_(&gdal), handle_(handle) {}
    ~GdalDataset() {
        if (handle_ != nullptr) gdal_->GDALClose(handle_);
    }
    GdalDataset(GdalDataset&& other) noexcept : gdal_(other.gdal_), handle_(std::exchange(other.handle_, nullptr)) {}
    GdalDataset(const GdalDataset&) = delete;
    GdalDataset& operator=(const GdalDataset&) = delete;
    GdalDataset& operator=(GdalDataset&&) = delete;
    GDALDatasetH get() const { return handle_; }
    /// Closes now. Closing flushes a written file: false when that failed.
    bool close() {
        gdal_->CPLErrorReset();
        gdal_->GDALClose(std::exchange(handle_, nullptr));
        return gdal_->CPLGetLastErrorType() < CE_Failure;
    }

private:
    const GdalLibrary* gdal_;
    GDALDatasetH handle_;
};

/// A spatial reference the program made or cloned, destroyed when it goes.
class GdalSpatialReference {
public:
    GdalSpatialReference() = default;
    GdalSpatialReference(const GdalLibrary& gdal, OGRSpatialReferenceH handle) : gdal_(&gdal), handle_(handle) {}
    ~GdalSpatialReference() {
        if (handle_ != nullptr) gdal_->OSRDestroySpatialReference(handle_);
    }
    GdalSpatialReference(GdalSpatialReference&& other) noexcept :
        gdal_(other.gdal_), handle_(std::exchange(other.handle_, nullptr)) {}
    GdalSpatialReference(const GdalSpatialReference&) = delete;
    GdalSpatialReference& operator=(const GdalSpatialReference&) = delete;
    GdalSpatialReference& operator=(GdalSpatialReference&& other) noexcept {
        std::swap(gdal_, other.gdal_);
        std::swap(handle_, other.handle_);
        return *this;
    }
    OGRSpatialReferenceH get() const { return handle_; }

private:
    const GdalLibrary* gdal_ = nullptr;
    OGRSpatialReferenceH handle_ = nullptr;
};

}  // namespace geoidbatch

#endif
