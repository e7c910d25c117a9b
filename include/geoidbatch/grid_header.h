#pragma once
// The header at the start of every grid file, and the areas a grid spans and serves.

#include <cstdint>

namespace geoidbatch {

/// A grid's header as stored. Rows and columns are counted from 0, wherever the library
/// counts them: row r lies at latitude southLat + r * latSpacing and column c at longitude
/// westLon + c * lonSpacing; row 0 is the southernmost row, column 0 the westernmost
/// column. Angles are degrees, longitudes east-positive.
struct GridHeader {
    double southLat = 0;    ///< latitude of row 0
    double westLon = 0;     ///< longitude of column 0
    double latSpacing = 0;  ///< from one row to the next
    double lonSpacing = 0;  ///< from one column to the next
    std::int32_t rowCount = 0;
    std::int32_t columnCount = 0;
    std::int32_t kind = 0;  ///< carried along; nothing depends on it
};

/// An area bounded by two latitudes and two longitudes, in degrees, bounds included.
struct GridExtent {
    double southLat = 0;
    double northLat = 0;
    double westLon = 0;
    double eastLon = 0;
};

}  // namespace geoidbatch
