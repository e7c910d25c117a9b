/*
 * Gives what each output cell type can hold and keeps the tallies of a raster's cells, with boxes
 * and areas of the cells that lost their value. CellAreas gathers cells row by row into one span
 * per row, joins a span to a kept area it continues, and turns scattered once more than MOST_AREAS
 * areas are needed. CellCounts adds counts, boxes and areas from pieces converted apart, each
 * later piece's cells following the earlier ones.
 */
#include "raster/cell_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace geoidbatch {

namespace {

template <typename T>
bool holdsInteger(double value) {
    // A value counts only if it lies within T's range and has no fraction: 255.0 fits uint8, but
    // 255.5 and 256 do not. NaN fails every comparison, so it never counts.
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
    // A float32 holds a value only when converting it to float and back leaves it unchanged: 0.5
    // passes and 0.1 does not. NaN is let through apart, since it never compares equal.
    case CellType::float32: return std::isnan(value) || static_cast<double>(static_cast<float>(value)) == value;
    case CellType::float64: return true;
    }
    return false;
}

void CellArea::add(std::int64_t row, std::int64_t column) {
    top = std::min(top, row);
    bottom = std::max(bottom, row);
    left = std::min(left, column);
    right = std::max(right, column);
}

void CellArea::add(const CellArea& more) {
    top = std::min(top, more.top);
    bottom = std::max(bottom, more.bottom);
    left = std::min(left, more.left);
    right = std::max(right, more.right);
}

void CellAreas::keep(const CellArea& area) {
    // Once the cells are scattered, nothing is kept again, so areas() stays empty from then on.
    if (area.empty() || scattered_) return;
    for (std::size_t k = 0; k < count_; ++k) {
        CellArea& kept = kept_[k];
        // A span joins a kept area when it has the same columns and starts on the row after the
        // area's last, or has the same rows and starts on the column after. An area of rows 0–2
        // and columns 4–9 takes a span on row 3 covering columns 4–9.
        const bool below = kept.left == area.left && kept.right == area.right && kept.bottom + 1 == area.top;
        const bool beside = kept.top == area.top && kept.bottom == area.bottom && kept.right + 1 == area.left;
        if (below || beside) {
            kept.add(area);
            return;
        }
    }
    // A ninth separate area marks the cells scattered and drops all eight kept.
    if (count_ == MOST_AREAS) {
        scattered_ = true;
        count_ = 0;
        return;
    }
    kept_[count_++] = area;
}

void CellAreas::addCell(std::int64_t row, std::int64_t column) {
    // A cell on a new row closes the last row's span and keeps it. Cells of one row widen the same
    // span, even across gaps.
    if (!row_.empty() && row_.top != row) keep(std::exchange(row_, CellArea{}));
    row_.add(row, column);
}

void CellAreas::add(const CellAreas& more) {
    // The pending span is kept first because more's cells come after it. more's pending span then
    // becomes this one's, still open to the cells that follow.
    keep(std::exchange(row_, CellArea{}));
    if (more.scattered_) {
        scattered_ = true;
        count_ = 0;
    }
    for (std::size_t k = 0; k < more.count_; ++k) keep(more.kept_[k]);
    row_ = more.row_;
}

std::vector<CellArea> CellAreas::areas() const {
    if (scattered_) return {};
    // Working on a copy keeps areas() const and leaves the pending span open for later addCell
    // calls.
    CellAreas all = *this;
    all.keep(std::exchange(all.row_, CellArea{}));
    if (all.scattered_) return {};
    return std::vector<CellArea>(all.kept_.begin(), all.kept_.begin() + static_cast<std::ptrdiff_t>(all.count_));
}

CellCounts& CellCounts::operator+=(const CellCounts& more) {
    converted += more.converted;
    noData += more.noData;
    outside += more.outside;
    unusable += more.unusable;
    unplaced += more.unplaced;
    unfit += more.unfit;
    outsideBox.add(more.outsideBox);
    // South and west take the smaller value and north and east the larger, which the infinite
    // starting values allow.
    outsideSouth = std::min(outsideSouth, more.outsideSouth);
    outsideNorth = std::max(outsideNorth, more.outsideNorth);
    outsideWest = std::min(outsideWest, more.outsideWest);
    outsideEast = std::max(outsideEast, more.outsideEast);
    unplacedBox.add(more.unplacedBox);
    outsideAreas.add(more.outsideAreas);
    unplacedAreas.add(more.unplacedAreas);
    return *this;
}

void CellCounts::addOutside(std::int64_t row, std::int64_t column, double lat, double lon) {
    ++outside;
    outsideBox.add(row, column);
    outsideAreas.addCell(row, column);
    // A centre PROJ could not place is counted apart, so these are numbers.
    outsideSouth = std::min(outsideSouth, lat);
    outsideNorth = std::max(outsideNorth, lat);
    outsideWest = std::min(outsideWest, lon);
    outsideEast = std::max(outsideEast, lon);
}

void CellCounts::addUnplaced(std::int64_t row, std::int64_t column) {
    ++unplaced;
    unplacedBox.add(row, column);
    unplacedAreas.addCell(row, column);
}

}  // namespace geoidbatch
