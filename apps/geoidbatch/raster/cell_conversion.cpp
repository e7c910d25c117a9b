#include "raster/cell_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace geoidbatch {

namespace {

template <typename T>
bool storeInteger(double value, double noData, void* cells, std::size_t index) {
    const double rounded = std::round(value);
    const bool fits = rounded >= static_cast<double>(std::numeric_limits<T>::lowest()) &&
                      rounded <= static_cast<double>(std::numeric_limits<T>::max()) && rounded != noData;
    const T cell = static_cast<T>(fits ? rounded : noData);
    std::memcpy(static_cast<unsigned char*>(cells) + index * sizeof(T), &cell, sizeof(T));
    return fits;
}

template <typename T>
bool storeFloating(double value, double noData, void* cells, std::size_t index) {
    const T rounded = static_cast<T>(value);
    // A NaN nodata never equals a value, so NaN heights pass as themselves.
    const bool fits = (std::isfinite(rounded) || !std::isfinite(value)) && rounded != static_cast<T>(noData);
    const T cell = fits ? rounded : static_cast<T>(noData);
    std::memcpy(static_cast<unsigned char*>(cells) + index * sizeof(T), &cell, sizeof(T));
    return fits;
}

template <typename T>
bool holdsInteger(double value) {
    return value >= static_cast<double>(std::numeric_limits<T>::lowest()) &&
           value <= static_cast<double>(std::numeric_limits<T>::max()) && value == std::trunc(value);
}

}  // namespace

std::size_t cellSize(CellType type) {
    switch (type) {
    case CellType::byte: return 1;
    case CellType::uint16:
    case CellType::int16: return 2;
    case CellType::uint32:
    case CellType::int32:
    case CellType::float32: return 4;
    case CellType::float64: return 8;
    }
    return 8;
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

bool isNoData(const CellRule& rule, double raw) {
    if (!rule.inputHasNoData) return false;
    if (std::isnan(rule.inputNoData)) return std::isnan(raw);
    // Cells are compared in the band's own type, as the nodata value was written to it.
    if (rule.inputType == CellType::float32) return static_cast<float>(raw) == static_cast<float>(rule.inputNoData);
    return raw == rule.inputNoData;
}

double convertedHeight(const CellRule& rule, double height, double geoidHeight) {
    const double n = metresIn(geoidHeight, rule.unit);
    switch (rule.mode) {
    case RasterMode::toOrthometric: return height - n;
    case RasterMode::toEllipsoidal: return height + n;
    case RasterMode::geoid: return n;
    }
    return n;
}

bool storeCell(const CellRule& rule, double value, void* cells, std::size_t index) {
    const double noData = rule.outputNoData;
    switch (rule.outputType) {
    case CellType::byte: return storeInteger<std::uint8_t>(value, noData, cells, index);
    case CellType::uint16: return storeInteger<std::uint16_t>(value, noData, cells, index);
    case CellType::int16: return storeInteger<std::int16_t>(value, noData, cells, index);
    case CellType::uint32: return storeInteger<std::uint32_t>(value, noData, cells, index);
    case CellType::int32: return storeInteger<std::int32_t>(value, noData, cells, index);
    case CellType::float32: return storeFloating<float>(value, noData, cells, index);
    case CellType::float64: return storeFloating<double>(value, noData, cells, index);
    }
    return false;
}

void storeNoData(const CellRule& rule, void* cells, std::size_t index) {
    // The nodata value fits the output type (holdsExactly), so it is stored as it is.
    static_cast<void>(storeCell(rule, rule.outputNoData, cells, index));
}

}  // namespace geoidbatch
