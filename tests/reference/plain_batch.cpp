// A plain second implementation of the batch run, kept only to check the real one
// against: every rule written out the straightforward way, with no speed-ups. Numbers
// are matched by a simple scanner and converted by strtod, nodes are read with fseek and
// fread, one spline at a time, and values are printed from their exact decimal expansion.
// It shares no code with the program.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exact_fixed.h"
#include "plain_numbers.h"

namespace {

// Grids are searched in this order, and the first whose inner area covers a position gives its
// value.
const char* const NAMES[] = {"k7306u00.bin", "k7306a00.bin", "k7306a01.bin", "k7306a02.bin", "k7306a03.bin",
                             "k7306a04.bin", "k7306u01.bin", "k7306u02.bin", "k7306u03.bin", "k7306u04.bin",
                             "k7306u05.bin", "k7306u06.bin", "k7306u07.bin", "k7306u08.bin", "k7306h00.bin",
                             "k7306p00.bin", "k7306s00.bin", "k7306g00.bin"};

// One loaded grid: the file stays open for node reads, north and east are derived from the header,
// and length is the file's size in bytes.
struct Grid {
    std::FILE* file;
    double south, west, dlat, dlon, north, east;
    std::int32_t rows, columns;
    long long length;
};

// Rows and columns count from 1, and nodes start at byte 44 in little-endian order. For example,
// with 10 columns, node (2, 3) sits at 44 + 4 × 12 = 92. A node outside the grid, or past the
// file's end, reads as NaN, so a file cut short still loads.
float node(const Grid& g, long long r, long long c) {
    if (r < 1 || r > g.rows || c < 1 || c > g.columns) return NAN;
    const long long at = 44 + 4 * ((r - 1) * g.columns + (c - 1));
    if (at + 4 > g.length) return NAN;
    std::fseek(g.file, static_cast<long>(at), SEEK_SET);
    unsigned char b[4];
    if (std::fread(b, 1, 4, g.file) != 4) return NAN;
    const std::uint32_t bits = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// Builds a natural cubic spline over nodes spaced one apart, with s[1] = s[n] = 0. It does forward
// elimination into q, then back substitution. The arrays hold indices up to 6, so n must be at
// most 6.
void secondDerivatives(const double* y, int n, double* s) {  // y, s indexed 1..n
    double q[7];
    q[1] = 0;
    s[1] = 0;
    for (int i = 2; i <= n - 1; ++i) {
        const double p = (q[i - 1] / 2.0) + 2.0;
        q[i] = -0.5 / p;
        s[i] = ((((y[i + 1] - (2.0 * y[i])) + y[i - 1]) * 3.0) - (s[i - 1] / 2.0)) / p;
    }
    s[n] = 0;
    for (int i = n - 1; i >= 2; --i) s[i] = (q[i] * s[i + 1]) + s[i];
}

// Outside [1, n] the spline is extended along a straight line. Inside, d is the fraction past node
// i, rounded to float. For example, x = 3.25 gives i = 3 and d = 0.25.
double splineAt(float xf, const double* y, int n, const double* s) {
    const double x = xf;
    if (x < 1.0) return y[1] + ((x - 1.0) * ((y[2] - y[1]) - (s[2] / 6.0)));
    if (x > n) return y[n] + ((x - n) * ((y[n] - y[n - 1]) + (s[n - 1] / 6.0)));
    const int i = static_cast<int>(x);
    if (i == n) return y[n];
    const double d = static_cast<float>(x - i);
    const double a = ((y[i + 1] - y[i]) - (s[i] / 3.0)) - (s[i + 1] / 6.0);
    const double b = (s[i] / 2.0) + ((d * (s[i + 1] - s[i])) / 6.0);
    return y[i] + (d * (a + (d * b)));
}

// A quadratic through g0, g1 and g2 at t = 0, 1 and 2. Substituting t = 2 gives exactly g2.
double q3(double g0, double g1, double g2, double t) {
    return (((g1 - g0) * t) + g0) + ((((t - 1.0) * t) * ((g2 - (2 * g1)) + g0)) / 2.0);
}

// Truncates toward zero and clamps to the int32 range. NaN fails the second test and becomes the
// lowest value.
long long truncated(double x) {
    if (x >= 2147483648.0) return 2147483647;
    if (!(x > -2147483649.0)) return -2147483647 - 1;
    return static_cast<long long>(x);
}

double interpolate(const Grid& g, double lat, double lon) {
    // The added 0.01 puts a position lying a hundredth of a spacing below a node on that node. The
    // fractions cf and rf can then be slightly negative.
    const long long ri = truncated(((lat - g.south) / g.dlat) + 1.01);
    const long long ci = truncated(((lon - g.west) / g.dlon) + 1.01);
    const float cf = static_cast<float>((lon - ((static_cast<double>(ci - 1) * g.dlon) + g.west)) / g.dlon);
    const float rf = static_cast<float>((lat - ((static_cast<double>(ri - 1) * g.dlat) + g.south)) / g.dlat);
    // At least three nodes from every edge, a 6 × 6 window is used, otherwise 4 × 4. With half = 3
    // the window spans rows ri−2 to ri+3, and xs = 3 + cf falls between its third and fourth
    // nodes.
    if (2 <= ri && ri < g.rows - 1LL && 2 <= ci && ci < g.columns - 1LL) {
        const int size = (3 <= ri && ri < g.rows - 2LL && 3 <= ci && ci < g.columns - 2LL) ? 6 : 4;
        const int half = size / 2;
        const float xs = static_cast<float>(half + double{cf});
        const float ys = static_cast<float>(half + double{rf});
        double y[7], s[7], c[7];
        for (int k = 1; k <= size; ++k) {
            for (int j = 1; j <= size; ++j) y[j] = node(g, ri - half + k, ci - half + j);
            secondDerivatives(y, size, s);
            c[k] = splineAt(xs, y, size, s);
        }
        secondDerivatives(c, size, s);
        return splineAt(ys, c, size, s);
    }
    // Near the edges a 3 × 3 quadratic is used, with t = 1 at node ri. A node that is NaN or
    // beyond ±99.999 gives 999.9999, which prints as "1000.000".
    double w[3];
    for (int k = 0; k < 3; ++k) {
        float v[3];
        for (int j = 0; j < 3; ++j) {
            v[j] = node(g, ri - 1 + k, ci - 1 + j);
            if (!(v[j] >= -99.999 && v[j] <= 99.999)) return 999.9999;
        }
        w[k] = q3(v[0], v[1], v[2], double{cf} + 1.0);
    }
    return q3(w[0], w[1], w[2], double{rf} + 1.0);
}

}  // namespace

int main() {
    std::FILE* input = std::fopen("input.usr", "rb");
    std::FILE* output = std::fopen("output.usr", "wb");
    if (input == nullptr || output == nullptr) return 0;
    std::vector<Grid> grids;
    for (const char* name : NAMES) {
        std::FILE* f = std::fopen(name, "rb");
        if (f == nullptr) continue;
        unsigned char h[48];
        // The header is copied in the machine's byte order, unlike the nodes.
        if (std::fread(h, 1, 48, f) != 48) continue;
        Grid g{};
        g.file = f;
        std::memcpy(&g.south, h, 8);
        std::memcpy(&g.west, h + 8, 8);
        std::memcpy(&g.dlat, h + 16, 8);
        std::memcpy(&g.dlon, h + 24, 8);
        std::memcpy(&g.rows, h + 32, 4);
        std::memcpy(&g.columns, h + 36, 4);
        g.north = static_cast<double>(g.rows - 1LL) * g.dlat + g.south;
        g.east = static_cast<double>(g.columns - 1LL) * g.dlon + g.west;
        const bool sound = std::isfinite(g.south) && std::isfinite(g.west) && std::isfinite(g.dlat) && g.dlat > 0 &&
                           std::isfinite(g.dlon) && g.dlon > 0 && g.rows >= 1 && g.columns >= 1 &&
                           std::isfinite(g.north) && std::isfinite(g.east);
        if (!sound) continue;
        std::fseek(f, 0, SEEK_END);
        g.length = std::ftell(f);
        grids.push_back(g);
    }
    // With no usable grid, nothing is written to "output.usr".
    if (grids.empty()) return 0;

    std::string text;
    for (int c; (c = std::fgetc(input)) != EOF;) text += static_cast<char>(c);
    const PlainReading reading = readPlainly(text);
    // A trailing unpaired number is ignored.
    for (std::size_t k = 0; k + 1 < reading.numbers.size(); k += 2) {
        const double pair[2] = {reading.numbers[k], reading.numbers[k + 1]};
        const double lat = pair[0] * 57.29577951308;
        double lon = pair[1] * 57.29577951308;
        // West-negative longitudes are turned into 0 to 360 east.
        if (lon < 0.0) lon = lon + 360.0;
        // Printed as "999.999" when no grid covers the position.
        double value = 999.999;
        for (const Grid& g : grids) {
            // Only the area one spacing inside the outermost nodes counts as covered.
            if (g.south + g.dlat <= lat && lat <= g.north - g.dlat && g.west + g.dlon <= lon &&
                lon <= g.east - g.dlon) {
                value = interpolate(g, lat, lon);
                break;
            }
        }
        // Each value ends its line with CR LF.
        std::fprintf(output, "%s\r\n", exactFixed3(value).c_str());
    }
    std::fclose(output);
    return 0;
}
