/*
 * Opens the CRS a point list's positions are written in, and takes projected positions to
 * longitude and latitude on that CRS's own geographic CRS. openPointCrs reads the user's text
 * through GDAL, records names, axis order and any compound vertical unit, and rejects a CRS whose
 * geographic part is not in degrees from Greenwich. PointPlacement builds lattices of check
 * positions in the CRS's coordinates and hands them to CentrePlacement, which decides whether its
 * inverse-only shortcut gives GDAL's results. With the shortcut, one GDAL transformation per slot
 * is also kept, so each block can be checked again and, where it differs, placed by GDAL. place
 * then moves positions that could not be placed out of the block and into its bad lines.
 */
#include "projection/point_crs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <type_traits>

#include "common/failure.h"
#include "common/unit_spellings.h"

namespace geoidbatch {

namespace {

// Positions along each side of each lattice on which the placement's shortcut is checked.
constexpr int CHECKED_STEPS = 16;

// A name that GDAL returns as null or empty reads as "unnamed", so no message shows an empty gap.
std::string text(const char* name) { return name != nullptr && *name != '\0' ? name : "unnamed"; }

// The shortest text that reads back as `value`.
std::string shortest(double value) {
    std::array<char, 32> buffer{};
    // std::to_chars with no precision writes the shortest form that reads back exactly, and 32
    // characters are enough for a double's; a failure yields "?".
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return error == std::errc() ? std::string(buffer.data(), end) : "?";
}

// Latitudes and longitudes reach the grids in degrees from Greenwich.
bool degreesFromGreenwich(const GdalLibrary& gdal, OGRSpatialReferenceH geographic, std::string& what) {
    char* unit = nullptr;
    const double radiansPerUnit = gdal.OSRGetAngularUnits(geographic, &unit);
    char* meridian = nullptr;
    const double primeMeridian = gdal.OSRGetPrimeMeridian(geographic, &meridian);
    what = text(unit) + ", " + text(meridian);
    // GDAL gives the angular unit as radians per unit, so degrees give pi/180, about 0.0174533,
    // and the 1e-15 tolerance allows for rounding in how the unit was stored. Grads (pi/200) fail
    // this test. The prime meridian must be exactly 0.
    return std::fabs(radiansPerUnit - std::numbers::pi / 180) <= 1e-15 && primeMeridian == 0.0;
}

// An area in degrees, east-positive.
struct LonLatBox {
    double west;
    double south;
    double east;
    double north;
};

// The positions of a lattice over `box`, taken into the CRS by GDAL; those it cannot take
// are left out.
void addLattice(const GdalLibrary& gdal, OGRCoordinateTransformationH toCrs, const LonLatBox& box,
                std::vector<double>& x, std::vector<double>& y) {
    const auto [west, south, east, north] = box;
    std::vector<double> lon;
    std::vector<double> lat;
    // CHECKED_STEPS = 16 gives 17 by 17 = 289 positions, the box's corners and edges included; i
    // sets the latitude and j the longitude. For a box from west 170 to east 190, j = 8 gives
    // longitude 180.
    for (int i = 0; i <= CHECKED_STEPS; ++i) {
        for (int j = 0; j <= CHECKED_STEPS; ++j) {
            lon.push_back(west + (east - west) * j / CHECKED_STEPS);
            lat.push_back(south + (north - south) * i / CHECKED_STEPS);
        }
    }
    std::vector<int> taken(lon.size(), 1);
    // The geographic side's axes are mapped longitude first, so lon goes in as x and lat as y;
    // GDAL overwrites both in place with the CRS's x and y.
    gdal.OCTTransformEx(toCrs, static_cast<int>(lon.size()), lon.data(), lat.data(), nullptr, taken.data());
    for (std::size_t k = 0; k < lon.size(); ++k) {
        // A position is appended only when GDAL both flags it as taken and leaves it finite, so
        // the caller's x and y stay paired index by index.
        if (taken[k] == 0 || !std::isfinite(lon[k]) || !std::isfinite(lat[k])) continue;
        x.push_back(lon[k]);
        y.push_back(lat[k]);
    }
}

}  // namespace

PointCrs openPointCrs(const GdalLibrary& gdal, const std::string& given) {
    // QuietGdal is held for the whole function, so each failure is reported through a CommandError
    // that carries quiet.lastMessage().
    const QuietGdal quiet(gdal);
    PointCrs crs;
    GdalSpatialReference whole(gdal, gdal.OSRNewSpatialReference(nullptr));
    if (gdal.OSRSetFromUserInput(whole.get(), given.c_str()) != OGRERR_NONE) {
        throw CommandError("--crs " + given + ": not a coordinate system PROJ knows (" + quiet.lastMessage() +
                           "); give an EPSG code, EPSG:2263+6360, WKT or a PROJ string");
    }
    crs.name = text(gdal.OSRGetName(whole.get()));
    // Only a compound CRS has a vertical part to read; for any other, verticalUnit stays empty.
    // The unit's name is tried first, and failing that, its length in metres is matched to a known
    // unit.
    if (gdal.OSRIsCompound(whole.get()) != 0) {
        char* unit = nullptr;
        const double metres = gdal.OSRGetTargetLinearUnits(whole.get(), "VERT_CS", &unit);
        crs.verticalName = text(gdal.OSRGetAttrValue(whole.get(), "VERT_CS", 0));
        crs.verticalUnit = heightUnitOfText(text(unit));
        if (!crs.verticalUnit) {
            for (const HeightUnit known : {HeightUnit::metre, HeightUnit::foot, HeightUnit::usSurveyFoot}) {
                const double length = 1.0 / metresIn(1.0, known);
                // The match is relative, within 1e-12 of the unit's length, and the loop does not
                // stop at the first match.
                if (std::fabs(metres - length) <= 1e-12 * length) crs.verticalUnit = known;
            }
        }
        if (!crs.verticalUnit) {
            throw CommandError("--crs " + given + ": its heights (" + crs.verticalName + ") are in " + text(unit) +
                               ", which is none of m, ft and ftUS");
        }
    }
    // The horizontal part is a clone, so stripping the vertical part and changing the axis mapping
    // leave `whole` untouched.
    crs.horizontal = GdalSpatialReference(gdal, gdal.OSRClone(whole.get()));
    if (gdal.OSRIsCompound(crs.horizontal.get()) != 0) gdal.OSRStripVertical(crs.horizontal.get());
    OGRSpatialReferenceH horizontal = crs.horizontal.get();
    OGRAxisOrientation first = OAO_Other;
    // Axis order is read before the mapping is changed. A first axis pointing north or south means
    // the file lists latitude or northing first; EPSG:4326, for example, gives northFirst true.
    gdal.OSRGetAxis(horizontal, nullptr, 0, &first);
    crs.axes.northFirst = first == OAO_North || first == OAO_South;
    crs.axes.projected = gdal.OSRIsProjected(horizontal) != 0;
    // From here on, x is easting or longitude and y is northing or latitude, whatever order the
    // CRS declares; the file's own order is passed on only through axes.
    gdal.OSRSetAxisMappingStrategy(horizontal, OAMS_TRADITIONAL_GIS_ORDER);
    if (!crs.axes.projected && gdal.OSRIsGeographic(horizontal) == 0) {
        throw CommandError("--crs " + given + ": " + crs.name +
                           " is neither geographic nor projected; give the CRS the positions' eastings and "
                           "northings, or latitudes and longitudes, are in");
    }
    // This geographic CRS serves only the name and degree checks here; PointPlacement clones its
    // own.
    const GdalSpatialReference geographic(gdal, gdal.OSRCloneGeogCS(horizontal));
    if (geographic.get() == nullptr) throw CommandError("--crs " + given + ": its projection has no geographic CRS");
    crs.geographicName = text(gdal.OSRGetName(geographic.get()));
    std::string what;
    if (!degreesFromGreenwich(gdal, geographic.get(), what)) {
        throw CommandError("--crs " + given + ": its latitudes and longitudes are not degrees from Greenwich (" + what +
                           "), which the grids take");
    }
    if (crs.axes.projected) {
        char* unit = nullptr;
        // Only a projected CRS has a linear unit to show. For a geographic one, unitName stays
        // empty and pointCrsInWords prints [degree] instead.
        gdal.OSRGetTargetLinearUnits(horizontal, nullptr, &unit);
        crs.unitName = text(unit);
    }
    return crs;
}

std::string pointCrsInWords(const PointCrs& crs) {
    if (!crs.axes.projected) {
        return std::string("positions: ") +
               (crs.axes.northFirst ? "latitude and longitude" : "longitude and latitude") + " [degree] in " + crs.name;
    }
    return "positions: " + std::string(crs.axes.northFirst ? "northing and easting" : "easting and northing") + " [" +
           crs.unitName + "] in " + crs.name + ", taken to latitude and longitude on " + crs.geographicName +
           " (no datum shift)";
}

PointPlacement::PointPlacement(const GdalLibrary& gdal, const PointCrs& crs, std::size_t slots) : gdal_(gdal) {
    OGRSpatialReferenceH horizontal = crs.horizontal.get();
    const GdalSpatialReference geographic(gdal, gdal.OSRCloneGeogCS(horizontal));
    gdal.OSRSetAxisMappingStrategy(geographic.get(), OAMS_TRADITIONAL_GIS_ORDER);
    std::vector<double> x;
    std::vector<double> y;
    {
        const QuietGdal quiet(gdal);
        // This runs geographic to CRS, the reverse of placement, to build check positions in the
        // CRS's coordinates. If it cannot be made, x and y stay empty, and CentrePlacement, given
        // no checks, keeps GDAL's transformation.
        const Transformation toCrs(gdal, gdal.OCTNewCoordinateTransformation(geographic.get(), horizontal));
        if (toCrs != nullptr) {
            double west = 0;
            double south = 0;
            double east = 0;
            double north = 0;
            // A nonzero return means the CRS states an area of use. For an area from west 170 to
            // east -170, east becomes 190, so the lattice spans the 20 degrees across the
            // antimeridian and not the 340 degrees the other way.
            if (gdal.OSRGetAreaOfUse(horizontal, &west, &south, &east, &north, nullptr) != 0) {
                // An area across the antimeridian runs east from `west` past 180.
                addLattice(gdal, toCrs.get(), {west, south, east < west ? east + 360 : east, north}, x, y);
            }
            // The globe lattice covers every longitude and latitudes up to ±89.5, so positions far
            // from the area of use are checked too.
            addLattice(gdal, toCrs.get(), {-180, -89.5, 180, 89.5}, x, y);
        }
    }
    if (!x.empty()) {
        // Beyond what the globe gives lie positions that no inverse may place (off an
        // orthographic disc): both ways must fail there alike.
        const auto [left, right] = std::minmax_element(x.begin(), x.end());
        const auto [bottom, top] = std::minmax_element(y.begin(), y.end());
        const double width = *right - *left;
        const double height = *top - *bottom;
        // The frame starts a quarter of the width and height below the smallest x and y and spans
        // 1.5 times each, so it also reaches a quarter past the largest. With x from 0 to 1000, it
        // runs from -250 to 1250 in steps of 1500/16 = 93.75.
        const double x0 = *left - width / 4;
        const double y0 = *bottom - height / 4;
        for (int i = 0; i <= CHECKED_STEPS; ++i) {
            for (int j = 0; j <= CHECKED_STEPS; ++j) {
                x.push_back(x0 + 1.5 * width * j / CHECKED_STEPS);
                y.push_back(y0 + 1.5 * height * i / CHECKED_STEPS);
            }
        }
    }
    centres_ = std::make_unique<CentrePlacement>(gdal, horizontal, x, y, slots);
    // Without the shortcut, GDAL places every block, checks_ stays empty and blockAgrees is never
    // called.
    if (!centres_->direct()) return;
    const QuietGdal quiet(gdal);
    for (std::size_t k = 0; k < slots; ++k) {
        // There is one transformation per slot because each slot runs on its own thread.
        // checks_[slot] serves blockAgrees and, where the block differs, placing the whole block.
        checks_.emplace_back(gdal, gdal.OCTNewCoordinateTransformation(horizontal, geographic.get()));
        if (checks_.back() == nullptr) {
            throw CommandError("cannot take coordinates in " + crs.name +
                               " to latitude and longitude: " + quiet.lastMessage());
        }
    }
}

PointPlacement::~PointPlacement() = default;

// The shortcut gave GDAL's coordinates at every position checked before the run; a block
// is checked again at positions of its own, its first and last among them, since a point
// list may hold positions anywhere.
bool PointPlacement::blockAgrees(std::size_t slot, const PositionBlock& block, const PlacementScratch& scratch) const {
    constexpr std::size_t CHECKED = 5;
    const std::size_t count = block.positionCount();
    std::array<std::size_t, CHECKED> at{};
    std::array<double, CHECKED> x{};
    std::array<double, CHECKED> y{};
    std::array<int, CHECKED> placed{};
    for (std::size_t k = 0; k < CHECKED; ++k) {
        // These are five evenly spread indexes: with count 9 they are 0, 2, 4, 6 and 8, and with
        // count 1 all five are 0. count is at least 1 because place returns early on an empty
        // block.
        at[k] = (count - 1) * k / (CHECKED - 1);
        x[k] = scratch.x[at[k]];
        y[k] = scratch.y[at[k]];
        placed[k] = 1;
    }
    // scratch holds the block's positions from before placement, so GDAL gets the same eastings
    // and northings the shortcut did.
    gdal_.OCTTransformEx(checks_[slot].get(), static_cast<int>(CHECKED), x.data(), y.data(), nullptr, placed.data());
    for (std::size_t k = 0; k < CHECKED; ++k) {
        const std::size_t p = at[k];
        // To agree, both must fail or succeed alike, and where both succeed they must give the
        // same bits. A NaN, or -0.0 against 0.0, counts as a difference.
        if ((placed[k] != 0) != (scratch.placed[p] != 0)) return false;
        if (placed[k] != 0 && (std::bit_cast<std::uint64_t>(x[k]) != std::bit_cast<std::uint64_t>(block.lon[p]) ||
                               std::bit_cast<std::uint64_t>(y[k]) != std::bit_cast<std::uint64_t>(block.lat[p]))) {
            return false;
        }
    }
    return true;
}

void PointPlacement::place(std::size_t slot, PositionBlock& block, PlacementScratch& scratch) const {
    const std::size_t count = block.positionCount();
    if (count == 0) return;
    // PROJ's complaints about a position it cannot place: the message below tells them.
    const QuietGdal quiet(gdal_);
    // The original eastings and northings are saved before centres_ overwrites lon and lat in
    // place; blockAgrees and the bad-line messages both read them.
    scratch.x.assign(block.lon.begin(), block.lon.end());
    scratch.y.assign(block.lat.begin(), block.lat.end());
    scratch.placed.resize(count);
    centres_->place(slot, block.lon, block.lat, scratch.placed);
    // Where they differ, the saved positions are restored and GDAL places the whole block. A
    // non-finite result is also marked unplaced, even where GDAL flagged it as placed.
    if (centres_->direct() && !blockAgrees(slot, block, scratch)) {
        std::copy(scratch.x.begin(), scratch.x.end(), block.lon.begin());
        std::copy(scratch.y.begin(), scratch.y.end(), block.lat.begin());
        std::fill(scratch.placed.begin(), scratch.placed.end(), 1);
        gdal_.OCTTransformEx(checks_[slot].get(), static_cast<int>(count), block.lon.data(), block.lat.data(), nullptr,
                             scratch.placed.data());
        for (std::size_t k = 0; k < count; ++k) {
            if (!std::isfinite(block.lon[k]) || !std::isfinite(block.lat[k])) scratch.placed[k] = 0;
        }
    }
    // If every position was placed, the block is left as it is, with no compaction and no
    // messages.
    if (std::all_of(scratch.placed.begin(), scratch.placed.end(), [](int placed) { return placed != 0; })) return;
    // Positions PROJ cannot place leave the block's positions and join its bad lines.
    const bool heights = !block.height.empty();
    const bool names = !block.names.empty();
    std::size_t kept = 0;
    // Kept positions shift down in place. Since kept never passes k, each read is of an entry not
    // yet overwritten. Heights and names move only when the block carries them, and lineIndex
    // still points each kept position at its line.
    for (std::size_t k = 0; k < count; ++k) {
        if (scratch.placed[k] != 0) {
            block.lat[kept] = block.lat[k];
            block.lon[kept] = block.lon[k];
            if (heights) block.height[kept] = block.height[k];
            if (names) block.names[kept] = block.names[k];
            block.lineIndex[kept] = block.lineIndex[k];
            ++kept;
            continue;
        }
        block.lines[block.lineIndex[k]].kind = BlockLine::bad;
        ++block.badLines;
        // The message quotes the saved x and y, because block.lon and block.lat at k now hold the
        // placement's output.
        block.messages.push_back(LineMessage{block.lineNumber(k), "easting " + shortest(scratch.x[k]) +
                                                                      " and northing " + shortest(scratch.y[k]) +
                                                                      " cannot be taken to latitude and longitude: "
                                                                      "PROJ cannot invert the projection there"});
    }
    block.lat.resize(kept);
    block.lon.resize(kept);
    if (heights) block.height.resize(kept);
    if (names) block.names.resize(kept);
    block.lineIndex.resize(kept);
    // A stable sort by line number merges these messages with those already in the block, keeping
    // the order of messages on the same line; only the first LINE_MESSAGES_SHOWN are then kept.
    std::stable_sort(block.messages.begin(), block.messages.end(),
                     [](const LineMessage& a, const LineMessage& b) { return a.lineNumber < b.lineNumber; });
    if (block.messages.size() > LINE_MESSAGES_SHOWN) block.messages.resize(LINE_MESSAGES_SHOWN);
}

}  // namespace geoidbatch
