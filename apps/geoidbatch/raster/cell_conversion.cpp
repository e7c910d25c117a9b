#include "raster/cell_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace geoidbatch {

namespace {

template <typename T>
bool holdsInteger(double value) {
    return value >= static_cast<double>(std::numeric_limits<T>::lowest()) &&
           value <= static_cast<double>(std::numeric_limits<T>::max()) && value == std::trunc(value);
}

}  // namespace

std::size_t cellSize(CellType type) {
    return withCellType(type, [](auto cell) { return sizeof(cell); });
}

bool holdsExactly(CellType type, double value) {
    switch (type) {
    case CellType::byte: return holdsInteger<std::uint8_t>(value);
    case CellType::uint16: return holdsInteger<std::uint16_t>(value);
    case CellType::int16: return holdsInteger<std::int16_t>(value);
    case CellType::uint32: return holdsInteger<std::uint32_t>(value);
    case CellType::int32: return holdsInteger<std::int32_t>(value);
    case CellType::float32: return std::isnan(value) || static_cast<double>(static_cast<float>(value)) == value;
    case CellType::float64: return true;
    }
    return false;
}

CellCounts& CellCounts::operator+=(const CellCounts& more) {
    converted += more.converted;
    noData += more.noData;
    outside += more.outside;
    unusable += more.unusable;
    unplaced += more.unplaced;
    unfit += more.unfit;
    outsideTop = std::min(outsideTop, more.outsideTop);
    outsideBottom = std::max(outsideBottom, more.outsideBottom);
    outsideLeft = std::min(outsideLeft, more.outsideLeft);
    outsideRight = std::max(outsideRight, more.outsideRight);
    outsideSouth = std::min(outsideSouth, more.outsideSouth);
    outsideNorth = std::max(outsideNorth, more.outsideNorth);
    outsideWest = std::min(outsideWest, more.outsideWest);
    outsideEast = std::max(outsideEast, more.outsideEast);
    return *this;
}

void CellCounts::addOutside(std::int64_t row, std::int64_t column, double lat, double lon) {
    ++outside;
    outsideTop = std::min(outsideTop, row);
    outsideBottom = std::max(outsideBottom, row);
    outsideLeft = std::min(outsideLeft, column);
    outsideRight = std::max(outsideRight, column);
    // A centre PROJ could not place is counted apart, so these are numbers.
    outsideSouth = std::min(outsideSouth, lat);
    outsideNorth = std::max(outsideNorth, lat);
    outsideWest = std::min(outsideWest, lon);
    outsideEast = std::max(outsideEast, lon);
}

}  // namespace geoidbatch
