#include "projection/centre_placement.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>

#include "common/failure.h"

namespace geoidbatch {

namespace {

// How GDAL's transformation from a projected CRS to its own geographic CRS usually reads in
// PROJ: the projection's inverse, then radians to degrees. The inverse alone gives the same
// coordinates in two thirds of the work: the pipeline's steps and GDAL's wrapping around
// each centre are the rest.
constexpr std::string_view PIPELINE_START = "proj=pipeline step inv ";
constexpr std::string_view PIPELINE_END = " step proj=unitconvert xy_in=rad xy_out=deg";
// PROJ's radians are turned as its own unitconvert turns them, at full precision: not the
// batch run's RADIANS_TO_DEGREES, which is for the radians a user writes.
constexpr double PROJ_DEGREES_PER_RADIAN = 180.0 / std::numbers::pi;

ProjContext quietContext(const GdalLibrary& gdal) {
    ProjContext context(gdal, gdal.proj_context_create());
    // A centre PROJ cannot place is counted and told by the command, not logged by PROJ.
    if (context != nullptr) gdal.proj_log_level(context.get(), PJ_LOG_NONE);
    return context;
}

std::string wktOf(const GdalLibrary& gdal, OGRSpatialReferenceH crs) {
    char* text = nullptr;
    const char* const options[] = {"FORMAT=WKT2_2019", nullptr};
    std::string wkt;
    if (gdal.OSRExportToWktEx(crs, &text, options) == OGRERR_NONE && text != nullptr) wkt = text;
    gdal.VSIFree(text);
    return wkt;
}

// The projection whose inverse alone takes `source` to `geographic` in PROJ's own
// transformation, as PROJ writes it; empty where that transformation is anything more.
std::string inverseProjection(const GdalLibrary& gdal, OGRSpatialReferenceH source, OGRSpatialReferenceH geographic) {
    const std::string from = wktOf(gdal, source);
    const std::string to = wktOf(gdal, geographic);
    const ProjContext context = quietContext(gdal);
    if (from.empty() || to.empty() || context == nullptr) return {};
    const ProjObject fromCrs(gdal, gdal.proj_create(context.get(), from.c_str()));
    const ProjObject toCrs(gdal, gdal.proj_create(context.get(), to.c_str()));
    if (fromCrs == nullptr || toCrs == nullptr) return {};
    const ProjObject operation(
        gdal, gdal.proj_create_crs_to_crs_from_pj(context.get(), fromCrs.get(), toCrs.get(), nullptr, nullptr));
    if (operation == nullptr) return {};
    const ProjObject lonLat(gdal, gdal.proj_normalize_for_visualization(context.get(), operation.get()));
    if (lonLat == nullptr) return {};
    const char* written = gdal.proj_pj_info(lonLat.get()).definition;
    const std::string_view definition = written != nullptr ? written : "";
    if (!definition.starts_with(PIPELINE_START) || !definition.ends_with(PIPELINE_END)) return {};
    const std::string_view inverse =
        definition.substr(PIPELINE_START.size(), definition.size() - PIPELINE_START.size() - PIPELINE_END.size());
    if (inverse.find("step") != std::string_view::npos || inverse.find("pipeline") != std::string_view::npos) return {};
    return std::string(inverse);
}

bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

}  // namespace

// A projection in a PROJ context of its own: PROJ's objects serve one thread at a time.
// The object goes before its context.
struct CentrePlacement::Projection {
    Projection(const GdalLibrary& gdal, const std::string& definition) :
        context(quietContext(gdal)),
        inverse(gdal, context != nullptr ? gdal.proj_create(context.get(), definition.c_str()) : nullptr) {}

    ProjContext context;
    ProjObject inverse;
};

CentrePlacement::CentrePlacement(const GdalLibrary& gdal, OGRSpatialReferenceH crs, std::span<const double> checkedX,
                                 std::span<const double> checkedY, std::size_t slots) :
    gdal_(gdal) {
    if (crs == nullptr) return;
    const GdalSpatialReference geographic(gdal, gdal.OSRCloneGeogCS(crs));
    gdal.OSRSetAxisMappingStrategy(geographic.get(), OAMS_TRADITIONAL_GIS_ORDER);
    const auto addTransformation = [&] {
        const QuietGdal quiet(gdal);
        Transformation made(gdal, gdal.OCTNewCoordinateTransformation(crs, geographic.get()));
        if (made == nullptr) {
            const char* name = gdal.OSRGetName(crs);
            throw CommandError("cannot take coordinates in " + std::string(name != nullptr ? name : "the CRS") +
                               " to latitude and longitude: " + quiet.lastMessage());
        }
        transformations_.push_back(std::move(made));
    };
    addTransformation();
    const std::string inverse = inverseProjection(gdal, crs, geographic.get());
    if (!inverse.empty() && !checkedX.empty()) {
        for (std::size_t k = 0; k < slots; ++k) {
            projections_.push_back(std::make_unique<Projection>(gdal, inverse));
            if (projections_.back()->inverse == nullptr) break;
        }
        if (!projections_.empty() && projections_.back()->inverse != nullptr && agreesWithGdal(checkedX, checkedY)) {
            transformations_.clear();
            return;
        }
        projections_.clear();
    }
    while (transformations_.size() < slots) addTransformation();
}

CentrePlacement::~CentrePlacement() = default;

// GDAL places some coordinates its own way (Web Mercator has a formula of its own), so the
// shortcut is taken only where it gives GDAL's coordinates, bit for bit, and fails where
// GDAL's fails, at positions spread over all that will be placed.
bool CentrePlacement::agreesWithGdal(std::span<const double> checkedX, std::span<const double> checkedY) const {
    std::vector<double> x(checkedX.begin(), checkedX.end());
    std::vector<double> y(checkedY.begin(), checkedY.end());
    std::vector<double> gdalX = x;
    std::vector<double> gdalY = y;
    std::vector<int> gdalPlaced(x.size(), 1);
    std::vector<int> placed(x.size(), 1);
    {
        const QuietGdal quiet(gdal_);
        gdal_.OCTTransformEx(transformations_.front().get(), static_cast<int>(x.size()), gdalX.data(), gdalY.data(),
                             nullptr, gdalPlaced.data());
    }
    place(0, x, y, placed);
    for (std::size_t k = 0; k < x.size(); ++k) {
        if ((placed[k] != 0) != (gdalPlaced[k] != 0)) return false;
        if (placed[k] != 0 && (!sameBits(x[k], gdalX[k]) || !sameBits(y[k], gdalY[k]))) return false;
    }
    return true;
}

void CentrePlacement::place(std::size_t slot, std::span<double> x, std::span<double> y, std::span<int> placed) const {
    if (x.empty()) return;
    if (!direct()) {
        std::fill(placed.begin(), placed.end(), 1);
        gdal_.OCTTransformEx(transformations_[slot].get(), static_cast<int>(x.size()), x.data(), y.data(), nullptr,
                             placed.data());
        return;
    }
    PJ* inverse = projections_[slot]->inverse.get();
    gdal_.proj_trans_generic(inverse, PJ_INV, x.data(), sizeof(double), x.size(), y.data(), sizeof(double), y.size(),
                             nullptr, 0, 0, nullptr, 0, 0);
    gdal_.proj_errno_reset(inverse);
    for (std::size_t k = 0; k < x.size(); ++k) {
        // PROJ marks a centre it cannot place with HUGE_VAL.
        const bool well = std::isfinite(x[k]) && std::isfinite(y[k]);
        placed[k] = well ? 1 : 0;
        if (well) {
            x[k] *= PROJ_DEGREES_PER_RADIAN;
            y[k] *= PROJ_DEGREES_PER_RADIAN;
        }
    }
}

}  // namespace geoidbatch
