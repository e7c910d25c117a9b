#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "engine/fit_kernels.h"
#include "engine/grid_geometry.h"
#include "engine/grid_interpolation.h"
#include "test_support.h"

namespace {

// The engine's splines run in lanes; one spline is one lane.
void splineSecondDerivatives(const double* y, int n, double* s) {
    geoidbatch::splineSecondDerivatives<1>(reinterpret_cast<const double(*)[1]>(y), n,
                                           reinterpret_cast<double(*)[1]>(s));
}

double splineValue(float x, const double* y, int n, const double* s) {
    double value;
    geoidbatch::splineValues<1>(x, reinterpret_cast<const double(*)[1]>(y), n, reinterpret_cast<const double(*)[1]>(s),
                                &value);
    return value;
}

TEST(NaturalSpline, SecondDerivativesAndValueAreExact) {
    const double y[4] = {0, 0, 10, 0};
    double s[4];
    splineSecondDerivatives(y, 4, s);
    EXPECT_EQ(s[0], 0.0);
    EXPECT_EQ(s[1], 24.0);
    EXPECT_EQ(s[2], -36.0);
    EXPECT_EQ(s[3], 0.0);
    EXPECT_EQ(splineValue(2.5f, y, 4, s), 5.75);
}

TEST(NaturalSpline, StraightLineInsideAndBeyondTheNodes) {
    const double y[4] = {0, 1, 2, 3};
    double s[4];
    splineSecondDerivatives(y, 4, s);
    EXPECT_EQ(splineValue(0.5f, y, 4, s), -0.5);
    EXPECT_EQ(splineValue(5.0f, y, 4, s), 4.0);
}

TEST(NaturalSpline, WholePositionsGiveTheNodeValues) {
    const double y[6] = {3.25, -1.5, 7.0, 2.0, 0.125, 9.5};
    double s[6];
    splineSecondDerivatives(y, 6, s);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(splineValue(static_cast<float>(i), y, 6, s), y[i - 1]) << i;
}

// The elimination factors are computed once ahead of time; the results must equal the
// elimination carried out step by step, to the bit.
TEST(NaturalSpline, PrecomputedEliminationMatchesStepByStep) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> value(-100.0, 100.0);
    for (int trial = 0; trial < 2000; ++trial) {
        const int n = trial % 2 == 0 ? 4 : 6;
        double y[6];
        for (double& v : y) v = value(random);
        double expected[6];
        double q[6];
        volatile double two = 2.0;  // keeps the compiler from folding the reference
        q[0] = 0.0;
        expected[0] = 0.0;
        for (int i = 1; i < n - 1; ++i) {
            const double p = (q[i - 1] / two) + two;
            q[i] = -0.5 / p;
            expected[i] = ((((y[i + 1] - (two * y[i])) + y[i - 1]) * 3.0) - (expected[i - 1] / two)) / p;
        }
        expected[n - 1] = 0.0;
        for (int i = n - 2; i >= 1; --i) expected[i] = (q[i] * expected[i + 1]) + expected[i];
        double s[6];
        splineSecondDerivatives(y, n, s);
        for (int i = 0; i < n; ++i) ASSERT_EQ(s[i], expected[i]) << "trial " << trial << " i " << i;
    }
}

TEST(QuadraticThroughThree, PassesThroughItsNodes) {
    EXPECT_EQ(quadraticThroughThree(0, 1, 4, 0.5), 0.25);
    EXPECT_EQ(quadraticThroughThree(2, -3, 7, 0.0), 2.0);
    EXPECT_EQ(quadraticThroughThree(2, -3, 7, 1.0), -3.0);
    EXPECT_EQ(quadraticThroughThree(2, -3, 7, 2.0), 7.0);
}

// Grid: southLat 10, westLon 20, spacing 0.5 x 0.25, 10 rows x 12 columns.
const GridEntry GRID = gridEntryFromHeader(makeHeader(10.0, 20.0, 0.5, 0.25, 10, 12));

struct LocationCase {
    double rowsNorth;    // position in rows from row 0
    double columnsEast;  // position in columns from column 0
    std::int32_t rowIndex;
    std::int32_t columnIndex;
    float rowLow, rowHigh;
    float columnLow, columnHigh;
};

TEST(LocateCell, AnchorsAtOrSouthWestExceptWithinAHundredthOfTheNextNode) {
    const LocationCase cases[] = {
        {3.0, 4.0, 3, 4, 0.0f, 0.0f, 0.0f, 0.0f},                      // on a node
        {2.98, 4.25, 2, 4, 0.979f, 0.981f, 0.25f, 0.25f},              // 0.02 south of row 3
        {2.995, 4.995, 3, 5, -0.0051f, -0.0049f, -0.0051f, -0.0049f},  // within 0.01 of row 3, column 5
        {2.5, 8.75, 2, 8, 0.5f, 0.5f, 0.75f, 0.75f},
    };
    for (const LocationCase& c : cases) {
        const double lat = 10.0 + c.rowsNorth * 0.5;
        const double lon = 20.0 + c.columnsEast * 0.25;
        const CellLocation cell = locateCell(GRID, LatLon{lat, lon});
        EXPECT_EQ(cell.rowIndex, c.rowIndex) << c.rowsNorth;
        EXPECT_EQ(cell.columnIndex, c.columnIndex) << c.columnsEast;
        EXPECT_GE(cell.rowFraction, c.rowLow) << c.rowsNorth;
        EXPECT_LE(cell.rowFraction, c.rowHigh) << c.rowsNorth;
        EXPECT_GE(cell.columnFraction, c.columnLow) << c.columnsEast;
        EXPECT_LE(cell.columnFraction, c.columnHigh) << c.columnsEast;
    }
}

TEST(LocateCell, SaturatesIndicesBeyondThirtyTwoBits) {
    const GridEntry tiny = gridEntryFromHeader(makeHeader(0.0, 0.0, 1e-300, 1e-300, 5, 5));
    const CellLocation cell = locateCell(tiny, LatLon{1.0, 1.0});
    EXPECT_EQ(cell.rowIndex, INT32_MAX);
    EXPECT_EQ(cell.columnIndex, INT32_MAX);
}

TEST(ChooseWindow, ByTheAnchorsRoomToTheGridsEdges) {
    struct Case {
        std::int32_t rows, columns, rowIndex, columnIndex;
        WindowKind kind;
    };
    const Case cases[] = {
        {10, 12, 2, 2, WindowKind::spline6},     {10, 12, 6, 8, WindowKind::spline6},
        {10, 12, 1, 4, WindowKind::spline4},     {10, 12, 4, 1, WindowKind::spline4},
        {10, 12, 7, 4, WindowKind::spline4},     {10, 12, 4, 9, WindowKind::spline4},
        {10, 12, 8, 4, WindowKind::quadratic3},  {10, 12, 4, 10, WindowKind::quadratic3},
        {10, 12, 8, 10, WindowKind::quadratic3}, {5, 5, 2, 2, WindowKind::spline4},
        {5, 40, 2, 9, WindowKind::spline4},      {6, 6, 2, 2, WindowKind::spline6},
        {7, 7, 2, 3, WindowKind::spline6},
    };
    for (const Case& c : cases) {
        const GridEntry entry = gridEntryFromHeader(makeHeader(0, 0, 1, 1, c.rows, c.columns));
        EXPECT_EQ(chooseWindow(entry, CellLocation{c.rowIndex, c.columnIndex, 0.0f, 0.0f}), c.kind)
            << c.rows << "x" << c.columns << " at " << c.rowIndex << "," << c.columnIndex;
    }
}

// Positions are given in rows and columns from node (1, 1) of a grid with unit
// spacings at the origin, so that degrees and grid units coincide.
Fit fitAtGridPosition(const LoadedGrid& grid, double rowsNorth, double columnsEast) {
    return interpolateCell(grid.grid(), locateCell(grid.entry(), LatLon{rowsNorth, columnsEast}));
}

double valueAtGridPosition(const LoadedGrid& grid, double rowsNorth, double columnsEast) {
    return fitAtGridPosition(grid, rowsNorth, columnsEast).value;
}

GridHeader unitGrid(std::int32_t rows, std::int32_t columns) { return makeHeader(0.0, 0.0, 1.0, 1.0, rows, columns); }

struct PathCase {
    const char* path;
    double rowsNorth;
    double columnsEast;
};

// Rows 10, columns 12: the 6x6 window needs an anchor in rows 3..7 and columns 3..9,
// the 3x3 window serves the last hundredth before row 9 or column 11.
const PathCase PATHS[] = {
    {"6x6", 4.3, 5.6},          {"4x4 south", 1.2, 5.5},   {"4x4 north", 7.5, 5.5},   {"4x4 east", 4.5, 9.4},
    {"3x3 north", 7.995, 5.25}, {"3x3 east", 4.25, 9.996}, {"3x3 corner", 8.0, 10.0},
};

Status statusOfPath(const PathCase& c) {
    if (c.path[0] == '3') return Status::quadratic3;
    return c.path[0] == '6' ? Status::spline6 : Status::spline4;
}

TEST(InterpolateAt, ReproducesALinearFunctionOnEveryPath) {
    LoadedGrid grid(unitGrid(10, 12),
                    [](int row, int column) { return static_cast<float>(0.5 * row - 0.25 * column + 3.0); });
    ASSERT_TRUE(grid.loaded());
    for (const PathCase& c : PATHS) {
        const double row = c.rowsNorth + 1.0;
        const double column = c.columnsEast + 1.0;
        const double expected = 0.5 * row - 0.25 * column + 3.0;
        const Fit fit = fitAtGridPosition(grid, c.rowsNorth, c.columnsEast);
        EXPECT_NEAR(fit.value, expected, 1e-6) << c.path;
        EXPECT_EQ(fit.status, statusOfPath(c)) << c.path;
    }
}

TEST(InterpolateAt, EqualNodesGiveExactlyThatValue) {
    for (const float v : {42.125f, -99.999f, 1234.5f}) {
        LoadedGrid grid(unitGrid(10, 12), [v](int, int) { return v; });
        for (const PathCase& c : PATHS) {
            const Fit got = fitAtGridPosition(grid, c.rowsNorth, c.columnsEast);
            const bool quadratic = c.path[0] == '3';
            if (quadratic && std::fabs(double{v}) > DATA_LIMIT) {
                EXPECT_EQ(got.status, Status::dataLimit) << c.path << " " << v;
                EXPECT_TRUE(std::isnan(got.value)) << c.path << " " << v;
            } else {
                EXPECT_EQ(got.value, double{v}) << c.path << " " << v;
            }
        }
    }
}

TEST(InterpolateAt, ZeroFractionsGiveTheAnchorNodeExactly) {
    LoadedGrid grid(unitGrid(10, 12),
                    [](int row, int column) { return static_cast<float>(std::sin(row * 1.7) * 30.0 + column * 0.37); });
    // Node (5, 6) lies 4 rows north and 5 columns east of node (1, 1).
    const double expected = static_cast<float>(std::sin(5 * 1.7) * 30.0 + 6 * 0.37);
    EXPECT_EQ(valueAtGridPosition(grid, 4.0, 5.0), expected);
}

// A node in the window that the 3x3 fit must reject, at (row, column).
struct BadNodeCase {
    float value;
    bool usable;
};

TEST(InterpolateAt, QuadraticWindowRejectsNodesBeyondTheDataLimit) {
    const float limitAbove = static_cast<float>(DATA_LIMIT);  // nearest float lies above the limit
    ASSERT_GT(double{limitAbove}, DATA_LIMIT);
    const BadNodeCase cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), false},
        {std::numeric_limits<float>::infinity(), false},
        {-std::numeric_limits<float>::infinity(), false},
        {limitAbove, false},
        {-limitAbove, false},
        {std::nextafter(limitAbove, 0.0f), true},
        {std::nextafter(-limitAbove, 0.0f), true},
        {150.0f, false},
    };
    for (const BadNodeCase& c : cases) {
        // Node (9, 6) lies in the 3x3 window of a position just south of row 9.
        LoadedGrid grid(unitGrid(10, 12),
                        [&c](int row, int column) { return row == 9 && column == 6 ? c.value : 1.0f; });
        const Fit got = fitAtGridPosition(grid, 7.996, 4.5);
        EXPECT_EQ(got.status, c.usable ? Status::quadratic3 : Status::dataLimit) << c.value;
        // The spline path takes the same node into its fit unchanged.
        const Fit spline = fitAtGridPosition(grid, 6.5, 4.5);
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(spline.value));
        } else if (std::isfinite(c.value)) {
            EXPECT_TRUE(std::isfinite(spline.value)) << c.value;
        }
        // A fit that gives no number (a NaN node, or infinities that cancel) says so.
        EXPECT_EQ(spline.status, std::isnan(spline.value) ? Status::nanNode : Status::spline6) << c.value;
    }
}

TEST(InterpolateAt, NodesMissingFromAShortFileReadAsNaN) {
    // The header promises 10 x 12 nodes; the file ends after row 5.
    std::vector<unsigned char> bytes = gridFileBytes(unitGrid(10, 12), [](int, int) { return 1.0f; });
    bytes.resize(GRID_HEADER_SIZE + 4 * 12 * 5 + 2);
    LoadedGrid grid(bytes);
    ASSERT_TRUE(grid.loaded());
    EXPECT_EQ(valueAtGridPosition(grid, 1.5, 5.5), 1.0);  // rows 1 to 4 are present
    EXPECT_EQ(fitAtGridPosition(grid, 4.5, 5.5).status, Status::nanNode);
    EXPECT_EQ(fitAtGridPosition(grid, 7.996, 5.5).status, Status::dataLimit);
}

}  // namespace
