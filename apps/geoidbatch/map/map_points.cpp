/*
 * Gathers the positions a map draws as a reader hands over PointBlocks. Heights for each block
 * come from the GridSet, and each position is placed on the frame and counted. It is kept either
 * in the whole list or as the representative of its pixel bin. add may be called any number of
 * times and accumulates counters and kept points; drawn picks between the two lists once all
 * blocks are in.
 */
#include "map/map_points.h"

#include <algorithm>
#include <cmath>

namespace geoidbatch {

namespace {

// At most `size` bytes of `text`, cut at the start of a character.
std::string cut(std::string_view text, std::size_t size) {
    if (text.size() <= size) return std::string(text);
    // Steps back over UTF-8 continuation bytes so no character is split. The appended ellipsis
    // makes the result up to three bytes longer than `size`.
    std::size_t end = size;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "\u2026";
}

}  // namespace

// Each served grid maps to the Inspection entry with a loaded grid and the same path; the last
// match wins, and -1 remains when none matches.
MapPoints::MapPoints(const GridSet& set, const Inspection& inspection, const MapFrame& frame, bool fallThrough) :
    set_(set), frame_(frame), fallThrough_(fallThrough) {
    for (const GridReport& served : set.grids()) {
        int found = -1;
        for (std::size_t g = 0; g < inspection.grids.size(); ++g) {
            if (inspection.grids[g].grid && inspection.grids[g].report.path == served.path) found = static_cast<int>(g);
        }
        inspectionIndex_.push_back(found);
    }
    // A 700 by 400 frame gives 117 columns and 67 rows of 6-pixel bins.
    binColumns_ = static_cast<std::size_t>(std::max(1.0, std::ceil(frame.width / POINT_BIN)));
    binRows_ = static_cast<std::size_t>(std::max(1.0, std::ceil(frame.height / POINT_BIN)));
}

void MapPoints::add(const PointBlock& block) {
    const std::size_t count = block.lat.size();
    heights_.resize(count);
    statuses_.resize(count);
    grids_.resize(count);
    QueryOptions options;
    options.threads = 1;
    options.fallThrough = fallThrough_;
    set_.heights(block.lat, block.lon, heights_, statuses_, grids_, options);
    // Bins are allocated on the first block and kept across blocks.
    if (binOf_.empty()) binOf_.assign(binColumns_ * binRows_, -1);
    for (std::size_t k = 0; k < count; ++k) {
        ++read_;
        if (!hasValue(statuses_[k])) ++withoutValue_;
        const double lon = frame_.placed(block.lon[k]);
        const double lat = block.lat[k];
        // The negated test sends a NaN latitude or longitude to outside, since every comparison
        // with NaN is false.
        if (!(lat >= frame_.south && lat <= frame_.north && lon <= frame_.east)) {
            ++outside_;
            continue;
        }
        const double x = frame_.x(lon);
        const double y = frame_.y(lat);
        // Clamping sends points on the far edges into the last bin instead of past it.
        const auto column =
            std::min(binColumns_ - 1, static_cast<std::size_t>(std::max(0.0, (x - frame_.left) / POINT_BIN)));
        const auto row = std::min(binRows_ - 1, static_cast<std::size_t>(std::max(0.0, (y - frame_.top) / POINT_BIN)));
        std::int32_t& bin = binOf_[row * binColumns_ + column];
        const bool whole = read_ - outside_ <= POINTS_KEPT_WHOLE;
        // An empty bin is taken by this position. An occupied bin is taken only when its point has
        // a value and this one has none, so a later position with a value never displaces an
        // earlier one.
        const bool takesBin =
            bin < 0 || (hasValue(binned_[static_cast<std::size_t>(bin)].status) && !hasValue(statuses_[k]));
        // Most positions of a large file fall in a bin already taken: nothing of them is kept.
        if (!whole && !takesBin) continue;
        MapPoint point{lat,         block.lon[k],
                       x,           y,
                       heights_[k], statuses_[k],
                       -1,          k < block.lineNumbers.size() ? block.lineNumbers[k] : 0,
                       {},          {}};
        if (grids_[k] >= 0) point.grid = inspectionIndex_[static_cast<std::size_t>(grids_[k])];
        if (k < block.names.size() && !block.names[k].empty()) {
            point.name = cut(block.names[k], NAME_KEPT);
            named_ = true;
        }
        if (k < block.lines.size()) point.line = cut(block.lines[k], LINE_KEPT);
        if (takesBin && bin < 0) {
            bin = static_cast<std::int32_t>(binned_.size());
            binned_.push_back(point);
        } else if (takesBin) {
            binned_[static_cast<std::size_t>(bin)] = point;
        }
        // Every position is kept while they are few; past that, the bins alone.
        if (whole) whole_.push_back(std::move(point));
    }
    // Bins were filled from the first position on, so dropping the whole list loses nothing
    // drawn() still needs.
    if (read_ - outside_ > POINTS_KEPT_WHOLE && !whole_.empty()) whole_ = {};
}

std::vector<MapPoint> MapPoints::drawn() const {
    if (read_ - outside_ <= POINTS_KEPT_WHOLE) return whole_;
    std::vector<MapPoint> points = binned_;
    // A bin replacement can come later in the file than its neighbours, so sorting by line number
    // restores file order.
    std::stable_sort(points.begin(), points.end(),
                     [](const MapPoint& a, const MapPoint& b) { return a.lineNumber < b.lineNumber; });
    return points;
}

}  // namespace geoidbatch
