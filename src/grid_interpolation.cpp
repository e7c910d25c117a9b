/*
 * Interpolates one grid's value at a latitude and longitude. locateCell turns the position into a
 * 1-based anchor row and column plus fractions. chooseWindow picks, by the anchor's distance from
 * the grid's edges, a 6x6 or 4x4 natural cubic spline or a 3x3 quadratic. The spline path
 * interpolates each row of the window at the column point, then splines those results along the
 * column at the row point. The spline's elimination coefficients are computed once at compile time
 * and shared by every call.
 */
#include "grid_interpolation.h"

#include <cfloat>

// Results are compared bit for bit, so no intermediate may be kept in a wider format.
static_assert(FLT_EVAL_METHOD == 0, "arithmetic must round every result to its own type");

namespace {

// The elimination of the natural spline's tridiagonal system does not depend on the node
// values, nor on the number of nodes: its pivots and factors are computed once, by the
// very operations the elimination would perform, so every result stays identical.
struct SplineElimination {
    // Only indices 1 to MAX_SPLINE_NODES - 2 are filled; index 0 stays zero, which starts the
    // recurrence.
    double pivot[MAX_SPLINE_NODES] = {};
    double factor[MAX_SPLINE_NODES] = {};
};

constexpr SplineElimination makeSplineElimination() {
    SplineElimination elimination;
    for (int i = 1; i < MAX_SPLINE_NODES - 1; ++i) {
        // Example: i = 1 gives pivot 2 and factor -0.25; i = 2 gives pivot -0.125 + 2 = 1.875.
        elimination.pivot[i] = (elimination.factor[i - 1] / 2.0) + 2.0;
        elimination.factor[i] = -0.5 / elimination.pivot[i];
    }
    return elimination;
}

constexpr SplineElimination SPLINE_ELIMINATION = makeSplineElimination();

// Truncation toward zero that saturates instead of overflowing; only an absurd header
// can produce an index beyond 32 bits, and its nodes then read as missing.
std::int32_t truncateToIndex(double x) {
    // 2147483648 is 2^31, the first value beyond int32. Anything not above -2^31 - 1, NaN
    // included, gives INT32_MIN, which lies outside every grid.
    if (x >= 2147483648.0) return INT32_MAX;
    if (!(x > -2147483649.0)) return INT32_MIN;
    return static_cast<std::int32_t>(x);
}

bool isUsableNode(float value) {
    // The node is widened before the comparison, and a NaN fails both tests, so it is unusable.
    const double widened = value;
    return widened >= -DATA_LIMIT && widened <= DATA_LIMIT;
}

}  // namespace

void splineSecondDerivatives(const double* y, int n, double* s) {
    s[0] = 0.0;
    // Forward sweep of the system 0.5 s[i-1] + 2 s[i] + 0.5 s[i+1] = 3 (y[i+1] - 2 y[i] + y[i-1])
    // for unit spacing, with zero ends; n must be at least 3, because splineValue reads s[1] and
    // s[n-2].
    for (int i = 1; i < n - 1; ++i) {
        s[i] = ((((y[i + 1] - (2.0 * y[i])) + y[i - 1]) * 3.0) - (s[i - 1] / 2.0)) /
               SPLINE_ELIMINATION.pivot[i];
    }
    s[n - 1] = 0.0;
    // Back substitution with the stored factors completes the solve.
    for (int i = n - 2; i >= 1; --i) s[i] = (SPLINE_ELIMINATION.factor[i] * s[i + 1]) + s[i];
}

double splineValue(float x, const double* y, int n, const double* s) {
    const double at = x;
    // x counts nodes from 1; outside 1 to n the value continues linearly with the spline's slope
    // at the nearer end node.
    if (at < 1.0) return y[0] + ((at - 1.0) * ((y[1] - y[0]) - (s[1] / 6.0)));
    if (at > n) {
        return y[n - 1] + ((at - n) * ((y[n - 1] - y[n - 2]) + (s[n - 2] / 6.0)));
    }
    const int node = static_cast<int>(at);
    // at equal to n has no interval to its right, so the last node's value is returned.
    if (node == n) return y[n - 1];
    const int i = node - 1;
    // The offset within the interval is rounded through float, and the results depend on that
    // rounding bit for bit.
    const double d = static_cast<float>(at - node);
    const double slopeTerm = ((y[i + 1] - y[i]) - (s[i] / 3.0)) - (s[i + 1] / 6.0);
    const double curvatureTerm = (s[i] / 2.0) + ((d * (s[i + 1] - s[i])) / 6.0);
    return y[i] + (d * (slopeTerm + (d * curvatureTerm)));
}

double quadraticThroughThree(double g0, double g1, double g2, double t) {
    // Quadratic through (0, g0), (1, g1) and (2, g2). Example: t = 2 gives 2 g1 - g0 + (g2 - 2 g1
    // + g0) = g2.
    return (((g1 - g0) * t) + g0) + ((((t - 1.0) * t) * ((g2 - (2 * g1)) + g0)) / 2.0);
}

CellLocation locateCell(const GridEntry& entry, double lat, double lon) {
    CellLocation cell;
    cell.rowIndex = truncateToIndex(((lat - entry.southLat) / entry.latSpacing) + INDEX_BIAS);
    cell.columnIndex = truncateToIndex(((lon - entry.westLon) / entry.lonSpacing) + INDEX_BIAS);
    // Subtracting in 64 bits keeps INT32_MIN from overflowing, and the fractions are measured from
    // the anchor's own row and column.
    const double columnsBefore = static_cast<double>(std::int64_t{cell.columnIndex} - 1);
    const double rowsBefore = static_cast<double>(std::int64_t{cell.rowIndex} - 1);
    cell.columnFraction = static_cast<float>(
        (lon - ((columnsBefore * entry.lonSpacing) + entry.westLon)) / entry.lonSpacing);
    cell.rowFraction = static_cast<float>(
        (lat - ((rowsBefore * entry.latSpacing) + entry.southLat)) / entry.latSpacing);
    return cell;
}

WindowKind chooseWindow(const GridEntry& entry, std::int32_t rowIndex, std::int32_t columnIndex) {
    const std::int64_t rowCount = entry.rowCount;
    const std::int64_t columnCount = entry.columnCount;
    // Example: with rowCount 10, the 4-row window (anchor - 1 to anchor + 2) needs anchors 2 to 8,
    // and the 6-row window (anchor - 2 to anchor + 3) needs anchors 3 to 7.
    const bool splineFits = 2 <= rowIndex && rowIndex < rowCount - 1 && 2 <= columnIndex &&
                            columnIndex < columnCount - 1;
    if (!splineFits) return WindowKind::quadratic3;
    const bool sixFit = 3 <= rowIndex && rowIndex < rowCount - 2 && 3 <= columnIndex &&
                        columnIndex < columnCount - 2;
    return sixFit ? WindowKind::spline6 : WindowKind::spline4;
}

double interpolateAt(int gridIndex, const GridFile gridFiles[], const GridEntry entries[],
                     double lat, double lon) {
    const GridEntry& entry = entries[gridIndex];
    const CellLocation cell = locateCell(entry, lat, lon);
    if (chooseWindow(entry, cell.rowIndex, cell.columnIndex) != WindowKind::quadratic3) {
        return splineWindowValue(gridIndex, gridFiles, entries, cell.rowIndex, cell.columnIndex,
                                 cell.columnFraction, cell.rowFraction);
    }
    return quadraticWindowValue(gridIndex, gridFiles, entries, cell.rowIndex, cell.columnIndex,
                                cell.columnFraction, cell.rowFraction);
}

double splineWindowValue(int gridIndex, const GridFile gridFiles[], const GridEntry entries[],
                         std::int32_t rowIndex, std::int32_t columnIndex, float columnFraction,
                         float rowFraction) {
    const GridEntry& entry = entries[gridIndex];
    const int windowSize = chooseWindow(entry, rowIndex, columnIndex) == WindowKind::spline6 ? 6 : 4;
    const int half = windowSize / 2;
    // The window runs from anchor - half + 1 to anchor + half, so the anchor is node half.
    // Example: size 4, column 5 and fraction 0.25 give columns 4 to 7 and point 2.25.
    const float columnPoint = static_cast<float>(half + double{columnFraction});
    const float rowPoint = static_cast<float>(half + double{rowFraction});

    float row[MAX_SPLINE_NODES];
    double values[MAX_SPLINE_NODES];
    double secondDerivatives[MAX_SPLINE_NODES];
    double atColumn[MAX_SPLINE_NODES];
    for (int k = 0; k < windowSize; ++k) {
        readNodes(gridFiles[gridIndex], entry, std::int64_t{rowIndex} - half + 1 + k,
                  std::int64_t{columnIndex} - half + 1, windowSize, row);
        // Widened to double because the spline works in double.
        for (int c = 0; c < windowSize; ++c) values[c] = row[c];
        splineSecondDerivatives(values, windowSize, secondDerivatives);
        atColumn[k] = splineValue(columnPoint, values, windowSize, secondDerivatives);
    }
    splineSecondDerivatives(atColumn, windowSize, secondDerivatives);
    return splineValue(rowPoint, atColumn, windowSize, secondDerivatives);
}

double quadraticWindowValue(int gridIndex, const GridFile gridFiles[], const GridEntry entries[],
                            std::int32_t rowIndex, std::int32_t columnIndex, float columnFraction,
                            float rowFraction) {
    // The window is centred on the anchor, so that every position on this path, which
    // lies within a hundredth of a cell of the grid's northern or eastern limit of
    // coverage, finds all nine nodes inside the grid.
    const GridEntry& entry = entries[gridIndex];
    double rowValues[3];
    for (int k = 0; k < 3; ++k) {
        float node[3];
        readNodes(gridFiles[gridIndex], entry, std::int64_t{rowIndex} - 1 + k,
                  std::int64_t{columnIndex} - 1, 3, node);
        for (const float value : node) {
            // Any missing or out-of-limit node makes the whole result NO_DATA_VALUE.
            if (!isUsableNode(value)) return NO_DATA_VALUE;
        }
        rowValues[k] = quadraticThroughThree(node[0], node[1], node[2], double{columnFraction} + 1.0);
    }
    return quadraticThroughThree(rowValues[0], rowValues[1], rowValues[2], double{rowFraction} + 1.0);
}
