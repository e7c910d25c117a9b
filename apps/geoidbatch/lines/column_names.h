#pragma once
// What the name of a header's column says of it, read as spreadsheets, GIS exports and
// people write names: a base word for what the column holds ("Latitude", "POINT_X",
// "Elev", "h"), then perhaps a unit, as words after it ("h_ft", "Elev_feet", "height ft",
// "h_US_ft", "lat_dd") or in brackets or parentheses at its end ("Height (ft)",
// "Elevation [ft]", "Longitude (deg)"). Words are apart by '_', '-' or blanks, and are
// compared ignoring ASCII case, except the single letter h: h is the ellipsoidal height
// and H the orthometric one, by the convention of geodesy and of our own --report.
//
// The tables of names and units live in column_names.cpp, and nowhere else.

#include <cstdint>
#include <string>
#include <string_view>

#include "geoidbatch/height_unit.h"

namespace geoidbatch {

/// What a column holds, as its name says.
enum class ColumnRole : std::uint8_t { none, latitude, longitude, height };

/// Which height a height column's name says it holds.
enum class HeightKind : std::uint8_t {
    any,          ///< height, elevation, alt ... : the name does not say
    ellipsoidal,  ///< h, ellipsoidal_height
    orthometric,  ///< H, orthometric_height
};

/// The unit an angle column's name states.
enum class AngleUnitInName : std::uint8_t { none, degrees, radians };

/// What a header name says: its role, whether it is a weak name (x, y, POINT_X,
/// POINT_Y, which projected coordinates use too, taken only failing a strong one), and
/// for a height its kind. A name whose words after the base are no unit we read
/// ("h_sigma", "lat_err") has no role; one whose brackets hold something else
/// ("Height (yd)") is still a height, whose unit heightUnitInName cannot read.
struct ColumnName {
    ColumnRole role = ColumnRole::none;
    bool weak = false;
    HeightKind kind = HeightKind::any;
    AngleUnitInName angleUnit = AngleUnitInName::none;
};

/// Reads a header name.
ColumnName readColumnName(std::string_view name);

/// What a height column's name says of its unit.
struct HeightUnitInName {
    enum State : std::uint8_t {
        none,        ///< no unit is stated ("h", "Elevation", "z")
        read,        ///< `unit` is stated
        unreadable,  ///< something stands where a unit would ("Height (yd)", "h_cm")
    };
    State state = none;
    HeightUnit unit = HeightUnit::metre;
};

/// The unit stated by the name of a column taken as the height, whether the header's
/// names or -c chose it: in its brackets, else in its last words.
HeightUnitInName heightUnitInName(std::string_view name);

/// The names messages list for a role that a header lacks: "lat, latitude, phi, y or
/// POINT_Y". For the height, `kind` is the kind wanted.
std::string namesOfRole(ColumnRole role, HeightKind kind);

}  // namespace geoidbatch
