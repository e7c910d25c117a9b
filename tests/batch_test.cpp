#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "batch.h"
#include "test_support.h"

namespace {

TEST(PositionInDegrees, ScalesBothAndMovesNegativeLongitudesUpOnce) {
    const Position east = positionInDegrees(0.5, 1.0);
    EXPECT_EQ(east.lat, 0.5 * 57.29577951308);
    EXPECT_EQ(east.lon, 57.29577951308);
    EXPECT_EQ(positionInDegrees(0.0, -1.0).lon, 360.0 - 57.29577951308);
    // Below about -2 pi radians the longitude stays negative; latitudes are never reduced.
    EXPECT_LT(positionInDegrees(0.0, -7.0).lon, 0.0);
    EXPECT_EQ(positionInDegrees(3.0, 0.0).lat, 3.0 * 57.29577951308);
    EXPECT_TRUE(std::isinf(positionInDegrees(1e307, 0.0).lat));
}

TEST(GridCovers, BoundsOneSpacingInsideAreIncludedAndTheNextDoubleOutsideIsNot) {
    const GridEntry entry = gridEntryFromHeader(makeHeader(10.1, 20.3, 0.1, 0.7, 30, 40));
    const double south = entry.southLat + entry.latSpacing;
    const double north = entry.northLat - entry.latSpacing;
    const double west = entry.westLon + entry.lonSpacing;
    const double east = entry.eastLon - entry.lonSpacing;
    const double midLat = (south + north) / 2;
    const double midLon = (west + east) / 2;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double lat, lon;
        bool covered;
    };
    const Case cases[] = {
        {south, midLon, true},  {std::nextafter(south, -inf), midLon, false},
        {north, midLon, true},  {std::nextafter(north, inf), midLon, false},
        {midLat, west, true},   {midLat, std::nextafter(west, -inf), false},
        {midLat, east, true},   {midLat, std::nextafter(east, inf), false},
        {nan, midLon, false},   {midLat, inf, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gridCovers(entry, Position{c.lat, c.lon}), c.covered)
            << std::hexfloat << c.lat << " " << c.lon;
    }
}

}  // namespace
