#pragma once
// The header at the start of every grid file, and the areas a grid spans and serves.

#include <cstdint>

namespace geoidbatch {

/// A grid's header as stored. Row r (counted from 1) lies at latitude
/// southLat + (r - 1) * latSpacing and column c at longitude westLon + (c - 1) * lonSpacing:
/// row 1 is the southernmost row, column 1 the westernmost column. Angles are degrees,
/// longitudes east-positive.
struct GridHeader {
    double southLat = 0;    ///< latitude of row 1
    double westLon = 0;     ///< longitude of column 1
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
