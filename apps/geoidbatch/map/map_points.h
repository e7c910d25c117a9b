#pragma once
// The positions a map shows, taken a block at a time as a reader hands them over, in
// memory bounded whatever their number: up to POINTS_KEPT_WHOLE positions are all shown;
// beyond that, one position per bin of POINT_BIN pixels (the first of the file there, or
// the first that got no value, so that a failure is never hidden behind a success).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "geoidbatch/grid_set.h"

#include "grids/grid_inspection.h"
#include "map/grid_map.h"
#include "map/map_frame.h"

namespace geoidbatch {

inline constexpr std::size_t POINTS_KEPT_WHOLE = 2000;
/// Up to this many positions drawn are marked large and outlined; more, small and
/// translucent.
inline constexpr std::size_t POINTS_MARKED_LARGE = 500;
inline constexpr double POINT_BIN = 6.0;
/// What is kept of a position's name and of its line, in bytes.
inline constexpr std::size_t NAME_KEPT = 64;
inline constexpr std::size_t LINE_KEPT = 240;

/// A position as the map draws it.
struct MapPoint {
    double lat = 0;  ///< as read
    double lon = 0;
    double x = 0;  ///< pixels
    double y = 0;
    double height = 0;  ///< NaN without a value
    Status status = Status::outside;
    int grid = -1;  ///< index into Inspection::grids; -1 when no grid served it
    std::uint64_t lineNumber = 0;
    std::string name;  ///< cut to NAME_KEPT bytes
    std::string line;  ///< cut to LINE_KEPT bytes
};

class MapPoints {
public:
    /// `fallThrough` as QueryOptions::fallThrough says.
    MapPoints(const GridSet& set, const Inspection& inspection, const MapFrame& frame, bool fallThrough = false);

    /// Asks the set for the block's heights and keeps what the map can show.
    void add(const PointBlock& block);

    /// The positions to draw, in file order.
    std::vector<MapPoint> drawn() const;
    std::uint64_t read() const { return read_; }
    /// Positions whose place lies outside the frame (or is no number).
    std::uint64_t outsideFrame() const { return outside_; }
    std::uint64_t withoutValue() const { return withoutValue_; }
    /// Whether any position had a name.
    bool named() const { return named_; }

private:
    const GridSet& set_;
    const MapFrame& frame_;
    bool fallThrough_;
    std::vector<int> inspectionIndex_;  ///< by the set's grid index
    std::size_t binColumns_ = 1;
    std::size_t binRows_ = 1;
    std::vector<MapPoint> whole_;
    std::vector<std::int32_t> binOf_;  ///< index into binned_, -1 while the bin is empty
    std::vector<MapPoint> binned_;
    std::vector<double> heights_;
    std::vector<Status> statuses_;
    std::vector<std::int32_t> grids_;
    std::uint64_t read_ = 0;
    std::uint64_t outside_ = 0;
    std::uint64_t withoutValue_ = 0;
    bool named_ = false;
};

}  // namespace geoidbatch
