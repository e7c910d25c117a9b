#pragma once
// How people, GDAL and EPSG spell the units of heights: in a column's name, in a band's
// unit type, in a CRS's vertical axis. One table serves them all, so a spelling that one
// reader takes is never metres to another.

#include <optional>
#include <string_view>

#include "geoidbatch/height_unit.h"

namespace geoidbatch {

/// The unit that `text` names, compared ignoring case, with words separated by one blank
/// ("us survey feet"); nothing when no unit is spelled so.
std::optional<HeightUnit> heightUnitOfText(std::string_view text);

}  // namespace geoidbatch
