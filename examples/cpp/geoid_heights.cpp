// Geoid heights at a few places, from the grids in a directory.
//   geoid_heights GRID_DIRECTORY
#include <cstdio>
#include <string>

#include <geoidbatch/geoidbatch.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: geoid_heights GRID_DIRECTORY\n", stderr);
        return 2;
    }
    try {
        const geoidbatch::GridSet grids = geoidbatch::GridSet::openDirectory(argv[1]);

        // One position at a time, with what happened: degrees, any longitude convention.
        const double lat[] = {40.0, 61.2, -33.9, 89.5};
        const double lon[] = {-100.0, 210.1, 18.4, 0.0};
        for (int k = 0; k < 4; ++k) {
            const geoidbatch::Height height = grids.height(lat[k], lon[k]);
            const std::string grid = height.grid >= 0 ? grids.grids()[height.grid].path.filename().string() : "-";
            std::printf("%7.2f %8.2f  %8.3f  %-10s %s\n", lat[k], lon[k], height.value,
                        geoidbatch::statusName(height.status), grid.c_str());
        }

        // Many at once, on every core: NaN where there is no value.
        double values[4];
        grids.heights(lat, lon, values);
        std::printf("bulk: %.3f %.3f %.3f %.3f\n", values[0], values[1], values[2], values[3]);
    } catch (const geoidbatch::GridSetError& error) {
        std::fprintf(stderr, "geoid_heights: %s\n", error.what());
        return 1;
    }
    return 0;
}
