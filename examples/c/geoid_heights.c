/* Geoid heights at a few places through the C interface, from the grids in a directory or
 * an installed model; values printed with 17 significant digits, exact to the bit.
 *   geoid_heights_c GRID_DIRECTORY
 *   geoid_heights_c --model NAME */
#include <geoidbatch/geoidbatch_c.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static int fail(const char* what) {
    fprintf(stderr, "geoid_heights_c: %s: %s\n", what, geoidbatch_last_error());
    return 1;
}

int main(int argc, char** argv) {
    const double lat[] = {40.0, 61.2, -33.9, 89.5};
    const double lon[] = {-100.0, 210.1, 18.4, 0.0};
    double values[4];
    uint8_t statuses[4];
    int32_t grids[4];
    geoidbatch_grid_set* set = NULL;
    int opened;
    size_t k;

    if (argc == 2) {
        opened = geoidbatch_open_directory(argv[1], &set);
    } else if (argc == 3 && strcmp(argv[1], "--model") == 0) {
        opened = geoidbatch_open_model(argv[2], &set);
    } else {
        fputs("usage: geoid_heights_c GRID_DIRECTORY | --model NAME\n", stderr);
        return 2;
    }
    if (opened != GEOIDBATCH_OK) return fail("cannot open the grids");

    /* Every position at once, with how each got its value and from which grid. */
    if (geoidbatch_heights(set, lat, 4, lon, 4, values, 4, statuses, 4, grids, 4, 0, 0) != GEOIDBATCH_OK) {
        geoidbatch_close(set);
        return fail("no heights");
    }
    for (k = 0; k < 4; ++k) {
        const char* grid = "-";
        if (grids[k] >= 0 && geoidbatch_grid_name(set, (size_t)grids[k], &grid) != GEOIDBATCH_OK) grid = "?";
        printf("%g %g %.17g %s %s\n", lat[k], lon[k], values[k], geoidbatch_status_name(statuses[k]), grid);
    }
    geoidbatch_close(set);
    return 0;
}
