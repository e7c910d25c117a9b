// Writes the bundled example: three synthetic grids with smooth, geoid-like values and
// an "input.usr" of positions that exercise every path of the program.
//
//   make_example_data DIRECTORY

#include <cstdio>
#include <string>

#include "geoidbatch/grid_set.h"

#include "synthetic_geoid.h"

namespace {

using geoidbatch::GridHeader;
using geoidbatch::RADIANS_TO_DEGREES;

bool writeRegion(const std::string& directory, const char* name, const GridHeader& header) {
    return writeSyntheticGrid(directory + "/" + name, header);
}

std::string pair(double latDegrees, double lonDegrees) {
    char text[64];
    std::snprintf(text, sizeof text, "%.12f %.12f\r\n", latDegrees / RADIANS_TO_DEGREES,
                  lonDegrees / RADIANS_TO_DEGREES);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_example_data DIRECTORY\n", stderr);
        return 2;
    }
    const std::string directory = argv[1];
    // A fine regional grid first, a coarser one further north, and a global fallback.
    const bool written = writeRegion(directory, "k7306u00.bin", GridHeader{30.0, 250.0, 0.25, 0.25, 81, 121, 1}) &&
                         writeRegion(directory, "k7306a00.bin", GridHeader{50.0, 188.0, 0.5, 0.5, 45, 85, 2}) &&
                         writeRegion(directory, "k7306g00.bin", GridHeader{-90.0, 0.0, 2.0, 2.0, 91, 181, 3});
    const std::string input = pair(40.0, -100.0) +      // regional grid, 6x6 window
                              pair(39.123, -105.456) +  // regional grid
                              pair(30.3, -95.0) +       // regional grid, 4x4 window near its edge
                              pair(49.7499, -90.0) +    // regional grid, 3x3 window by its north edge
                              pair(61.2, -149.9) +      // northern grid
                              pair(-33.9, 18.4) +       // global grid
                              pair(52.5, 13.4) +        // global grid
                              pair(89.5, 0.0);          // beyond every grid: 999.999
    return written && writeText(directory + "/input.usr", input) ? 0 : 1;
}
