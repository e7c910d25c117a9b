#pragma once
// Positions given in a coordinate system's own axes (`heights --crs`): which axis comes
// first, what the axes are called in messages, and the header names that stand for them.
// Kept apart from the names of latitudes and longitudes (header_line.h), which stay as
// they are without a CRS.

#include <string>
#include <vector>

#include "lines/header_line.h"

namespace geoidbatch {

/// How the axes of the CRS a command line names are read. The latitude roles of LineFormat
/// and NamedColumns hold the north axis (latitude or northing), the longitude roles the
/// east axis (longitude or easting).
struct CrsAxes {
    bool projected = false;   ///< plain numbers in the CRS's unit; else angles, as without a CRS
    bool northFirst = false;  ///< the CRS's first axis is its north axis (EPSG:4326, Gauss-Krüger)
};

/// The columns of a projected CRS's axes in a header's field texts `names`, ignoring ASCII
/// case: easting, east and e for the east axis, northing, north and n for the north axis;
/// and failing those, x or POINT_X for the CRS's first axis and y or POINT_Y for its second
/// (as Gauss-Krüger calls its northing X). The height and name columns as columnsByName
/// finds them.
NamedColumns columnsByAxisName(const std::vector<std::string>& names, HeightColumn height, const CrsAxes& axes);

/// Why a header read without a CRS is refused: it names eastings and northings (or -c chooses
/// a column so named), which are never degrees. Empty when it does not.
std::string eastingsWithoutCrs(const std::vector<std::string>& names, const std::vector<ColumnChoice>& columns);

}  // namespace geoidbatch
