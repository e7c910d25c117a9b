#pragma once
// The two one-dimensional fits that the windows are made of: the natural cubic spline on
// unit-spaced nodes, several splines side by side, and the quadratic through three nodes.
//
// Every operation is carried out in IEEE double precision and rounded to double, in the
// order and grouping written: results are compared bit for bit. Nothing here throws,
// allocates or keeps state between calls.
//
// The kernels take their values as T: double, or a vector of doubles (lane_vectors.h)
// whose every lane performs the very operations a double would.

#include <cstddef>

#include "engine/lane_vectors.h"

namespace geoidbatch {

inline constexpr int MAX_SPLINE_NODES = 6;

/// The natural spline's elimination of its tridiagonal system does not depend on the node
/// values, nor on the number of nodes: its pivots and factors are computed once, by the
/// very operations the elimination would perform, so every result stays identical.
struct SplineElimination {
    double pivot[MAX_SPLINE_NODES] = {};
    double factor[MAX_SPLINE_NODES] = {};
};

constexpr SplineElimination makeSplineElimination() {
    SplineElimination elimination;
    for (int i = 1; i < MAX_SPLINE_NODES - 1; ++i) {
        elimination.pivot[i] = (elimination.factor[i - 1] / 2.0) + 2.0;
        elimination.factor[i] = -0.5 / elimination.pivot[i];
    }
    return elimination;
}

inline constexpr SplineElimination SPLINE_ELIMINATION = makeSplineElimination();

/// Second derivatives s of LANES natural cubic splines through the same unit-spaced node
/// positions x = 1..n, one spline per lane: node i of lane r is y[i - 1][r], and its
/// second derivative goes to s[i - 1][r]; 2 <= n <= MAX_SPLINE_NODES. Every lane performs
/// exactly the operations of one spline: the window rows of one position (LANES doubles),
/// or positions side by side (one T of lane_vectors.h).
template <std::size_t LANES, typename T = double>
[[gnu::always_inline]] inline void splineSecondDerivatives(const T (*y)[LANES], int n, T (*s)[LANES]) {
    for (std::size_t r = 0; r < LANES; ++r) s[0][r] = T{};
    for (int i = 1; i < n - 1; ++i) {
        const double pivot = SPLINE_ELIMINATION.pivot[i];
        for (std::size_t r = 0; r < LANES; ++r) {
            s[i][r] = ((((y[i + 1][r] - (2.0 * y[i][r])) + y[i - 1][r]) * 3.0) - (s[i - 1][r] / 2.0)) / pivot;
        }
    }
    for (std::size_t r = 0; r < LANES; ++r) s[n - 1][r] = T{};
    for (int i = n - 2; i >= 1; --i) {
        const double factor = SPLINE_ELIMINATION.factor[i];
        for (std::size_t r = 0; r < LANES; ++r) s[i][r] = (factor * s[i + 1][r]) + s[i][r];
    }
}

/// The parts of the spline's cubic between two nodes (values y0, y1, second derivatives
/// s0, s1) that do not depend on where between them it is evaluated: a spline evaluated
/// at many points makes them once.
template <typename T>
struct SplineIntervalOf {
    T slope;
    T halfCurvature;
    T curvatureStep;
};
using SplineInterval = SplineIntervalOf<double>;

template <typename T>
[[gnu::always_inline]] inline SplineIntervalOf<T> splineInterval(const T& y0, const T& y1, const T& s0, const T& s1) {
    return SplineIntervalOf<T>{((y1 - y0) - (s0 / 3.0)) - (s1 / 6.0), s0 / 2.0, s1 - s0};
}

/// The cubic of `interval`, which starts at the value y0, at d (0 <= d < 1) past its start,
/// into `value`.
template <typename T>
[[gnu::always_inline]] inline void onSplineIntervalInto(T& value, const T& y0, const SplineIntervalOf<T>& interval,
                                                        const T& d) {
    const T curvatureTerm = interval.halfCurvature + ((d * interval.curvatureStep) / 6.0);
    value = y0 + (d * (interval.slope + (d * curvatureTerm)));
}

inline double onSplineInterval(double y0, const SplineInterval& interval, double d) {
    double value;
    onSplineIntervalInto(value, y0, interval, d);
    return value;
}

/// The value at `x` (node i at x = i) of each lane's spline through y with second
/// derivatives s, into values[r]; outside [1, n] each continues as the straight line
/// with its end slope.
template <std::size_t LANES>
[[gnu::always_inline]] inline void splineValues(float x, const double (*y)[LANES], int n, const double (*s)[LANES],
                                                double* values) {
    const double at = x;
    if (at < 1.0) {
        for (std::size_t r = 0; r < LANES; ++r) {
            values[r] = y[0][r] + ((at - 1.0) * ((y[1][r] - y[0][r]) - (s[1][r] / 6.0)));
        }
        return;
    }
    if (at > n) {
        for (std::size_t r = 0; r < LANES; ++r) {
            values[r] = y[n - 1][r] + ((at - n) * ((y[n - 1][r] - y[n - 2][r]) + (s[n - 2][r] / 6.0)));
        }
        return;
    }
    const int node = static_cast<int>(at);
    if (node == n) {
        for (std::size_t r = 0; r < LANES; ++r) values[r] = y[n - 1][r];
        return;
    }
    const int i = node - 1;
    const double d = static_cast<float>(at - node);
    for (std::size_t r = 0; r < LANES; ++r) {
        values[r] = onSplineInterval(y[i][r], splineInterval(y[i][r], y[i + 1][r], s[i][r], s[i + 1][r]), d);
    }
}

/// splineValues for LANES splines, every lane at a point of its own that lies between
/// nodes FIRST and LAST + 1: lane r's point is d[r] past node[r] (a whole number, FIRST <=
/// node[r] <= LAST, held as a double), d[r] being what splineValues takes as its d. The
/// interval is picked by selection rather than by index, so that the lanes stay side by
/// side; the arithmetic is splineValues' own.
template <int FIRST, int LAST, std::size_t LANES, typename T = double>
[[gnu::always_inline]] inline void splineValuesBetweenNodes(const T (*y)[LANES], const T* node, const T (*s)[LANES],
                                                            const T* d, T* values) {
    for (std::size_t r = 0; r < LANES; ++r) {
        T y0 = y[FIRST - 1][r];
        T y1 = y[FIRST][r];
        T s0 = s[FIRST - 1][r];
        T s1 = s[FIRST][r];
        for (int i = FIRST; i < LAST; ++i) {
            // Read whatever the choice, so that the choice is a blend and not a masked load.
            const T yi = y[i][r];
            const T yNext = y[i + 1][r];
            const T si = s[i][r];
            const T sNext = s[i + 1][r];
            const auto past = node[r] >= static_cast<double>(i + 1);
            choose(y0, past, yi);
            choose(y1, past, yNext);
            choose(s0, past, si);
            choose(s1, past, sNext);
        }
        onSplineIntervalInto(values[r], y0, splineInterval(y0, y1, s0, s1), d[r]);
    }
}

/// The quadratic through (0, g0), (1, g1) and (2, g2), evaluated at t.
inline double quadraticThroughThree(double g0, double g1, double g2, double t) {
    return (((g1 - g0) * t) + g0) + ((((t - 1.0) * t) * ((g2 - (2 * g1)) + g0)) / 2.0);
}

}  // namespace geoidbatch
