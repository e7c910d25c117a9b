#pragma once
// The arithmetic of `geoidbatch raster` on the cells of one piece of a raster: each cell's
// height and its geoid height N in, the converted value out in the output's cell type,
// and a count of what happened. Nothing here reads or writes a file, and nothing is kept
// between calls: pieces may be converted on any threads at once.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "geoidbatch/height.h"
#include "geoidbatch/height_conversion.h"
#include "geoidbatch/height_unit.h"

namespace geoidbatch {

/// The cell types the output may have.
enum class CellType : std::uint8_t { byte, uint16, int16, uint32, int32, float32, float64 };

/// `action(cell)` with `cell` a value of the C++ type that holds a cell of `type`: what
/// a loop over cells calls once to work in that type.
template <typename Action>
decltype(auto) withCellType(CellType type, Action&& action) {
    switch (type) {
    case CellType::byte: return action(std::uint8_t{});
    case CellType::uint16: return action(std::uint16_t{});
    case CellType::int16: return action(std::int16_t{});
    case CellType::uint32: return action(std::uint32_t{});
    case CellType::int32: return action(std::int32_t{});
    case CellType::float32: return action(float{});
    case CellType::float64: break;
    }
    return action(double{});
}

/// Bytes in one cell of `type`.
std::size_t cellSize(CellType type);

/// Whether `value` is exactly a value of `type` (the value NaN only in a floating type).
bool holdsExactly(CellType type, double value);

/// How the cells of a raster are converted.
struct CellRule {
    HeightConversion mode = HeightConversion::toOrthometric;  ///< none for --geoid
    HeightUnit unit = HeightUnit::metre;                      ///< of the heights; N is taken into it before it is used
    CellType inputType = CellType::float32;
    bool inputHasNoData = false;
    double inputNoData = 0;  ///< compared with the cells in the input's own type
    double scale = 1;        ///< a cell's height is raw * scale + offset
    double offset = 0;
    CellType outputType = CellType::float32;
    double outputNoData = std::numeric_limits<double>::quiet_NaN();  ///< what a cell without a value gets
};

/// Cells of a raster by their rows and columns, from 0 at the top left: the smallest box
/// that holds them all. Empty until a cell is added.
struct CellArea {
    std::int64_t top = std::numeric_limits<std::int64_t>::max();
    std::int64_t bottom = -1;
    std::int64_t left = std::numeric_limits<std::int64_t>::max();
    std::int64_t right = -1;

    bool empty() const { return bottom < 0; }
    /// Cells in the box.
    std::uint64_t cells() const {
        return empty() ? 0
                       : static_cast<std::uint64_t>(bottom - top + 1) * static_cast<std::uint64_t>(right - left + 1);
    }
    void add(std::int64_t row, std::int64_t column);
    /// The box that holds both.
    void add(const CellArea& more);
};

/// The separate areas some cells of a raster lie in, each as the box that holds it. Cells
/// come row by row, left to right; the cells of a row are one span, and a span (or an area
/// of a later piece) that continues an area kept already (the same columns on the row just
/// below, or the same rows on the columns just right) is joined to it. Beyond MOST_AREAS
/// areas the cells count as scattered and none is kept. Holds no memory of its own.
class CellAreas {
public:
    static constexpr std::size_t MOST_AREAS = 8;

    /// Adds the cell at (`row`, `column`).
    void addCell(std::int64_t row, std::int64_t column);
    /// Adds the areas of `more`, whose cells come after these.
    void add(const CellAreas& more);
    /// The areas, in the order they began; none when scattered.
    std::vector<CellArea> areas() const;
    bool scattered() const { return scattered_; }

private:
    void keep(const CellArea& area);

    std::array<CellArea, MOST_AREAS> kept_{};
    std::size_t count_ = 0;
    CellArea row_;  // the span of the last row, not yet kept
    bool scattered_ = false;
};

/// What the cells of a raster, or of a piece of it, came to.
struct CellCounts {
    std::uint64_t converted = 0;
    std::uint64_t noData = 0;    ///< nodata in, nodata out
    std::uint64_t outside = 0;   ///< no grid covers the cell's centre
    std::uint64_t unusable = 0;  ///< the grid's nodes there give no value (data-limit, nan-node)
    std::uint64_t unplaced = 0;  ///< the centre could not be taken to latitude and longitude
    std::uint64_t unfit = 0;     ///< the value does not fit the output type, or is its nodata value
    /// The cells outside every grid, and the latitudes and longitudes of their centres;
    /// meaningful when `outside` > 0.
    CellArea outsideBox;
    double outsideSouth = std::numeric_limits<double>::infinity();
    double outsideNorth = -std::numeric_limits<double>::infinity();
    double outsideWest = std::numeric_limits<double>::infinity();
    double outsideEast = -std::numeric_limits<double>::infinity();
    /// The cells whose centre could not be placed; meaningful when `unplaced` > 0.
    CellArea unplacedBox;
    /// The areas those cells lie in.
    CellAreas outsideAreas;
    CellAreas unplacedAreas;

    CellCounts& operator+=(const CellCounts& more);
    /// Cells that had a value and lost it.
    std::uint64_t lost() const { return outside + unusable + unplaced + unfit; }
    /// Marks the cell at (`row`, `column`), centred at (`lat`, `lon`), as outside every grid.
    void addOutside(std::int64_t row, std::int64_t column, double lat, double lon);
    /// Marks the cell at (`row`, `column`) as one whose centre could not be placed.
    void addUnplaced(std::int64_t row, std::int64_t column);
};

/// Whether the raw cell value `raw` is the input's nodata.
inline bool isNoData(const CellRule& rule, double raw) {
    if (!rule.inputHasNoData) return false;
    if (std::isnan(rule.inputNoData)) return std::isnan(raw);
    // Cells are compared in the band's own type, as the nodata value was written to it.
    if (rule.inputType == CellType::float32) return static_cast<float>(raw) == static_cast<float>(rule.inputNoData);
    return raw == rule.inputNoData;
}

/// Writes `value` into cell `index` of `cells`, an output whose cells are of type T and
/// whose nodata value is `noData`, rounded once: to the nearest float or double, or to the
/// nearest integer with halves away from zero. False, with the nodata value written
/// instead, when the value does not fit the type or rounds to the nodata value. A loop
/// over cells chooses T once (withCellType).
template <typename T>
bool storeAs(double value, double noData, void* cells, std::size_t index) {
    bool fits = false;
    T cell;
    if constexpr (std::is_integral_v<T>) {
        const double rounded = std::round(value);
        fits = rounded >= static_cast<double>(std::numeric_limits<T>::lowest()) &&
               rounded <= static_cast<double>(std::numeric_limits<T>::max()) && rounded != noData;
        cell = static_cast<T>(fits ? rounded : noData);
    } else {
        const T rounded = static_cast<T>(value);
        // A NaN nodata never equals a value, so NaN heights pass as themselves.
        fits = (std::isfinite(rounded) || !std::isfinite(value)) && rounded != static_cast<T>(noData);
        cell = fits ? rounded : static_cast<T>(noData);
    }
    std::memcpy(static_cast<unsigned char*>(cells) + index * sizeof(T), &cell, sizeof(T));
    return fits;
}

}  // namespace geoidbatch
