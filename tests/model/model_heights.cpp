// Reads "lat lon" pairs in degrees from standard input and writes, for each, the height
// an installed model gives and its status ("%.17g status"), through the library: the
// model checks compare these with the source grid and with PROJ. A FILE (a name with a
// '/') is opened as a grid file instead, in whatever format it comes.
//   model_heights NAME|FILE < positions

#include <cstdio>
#include <string>
#include <vector>

#include "geoidbatch/geoidbatch.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: model_heights NAME|FILE < positions\n");
        return 2;
    }
    try {
        const std::string source = argv[1];
        const geoidbatch::GridSet model = source.find('/') == std::string::npos
                                              ? geoidbatch::GridSet::openModel(source)
                                              : geoidbatch::GridSet::openFiles({source});
        std::vector<double> lat;
        std::vector<double> lon;
        double a = 0;
        double b = 0;
        while (std::scanf("%lf %lf", &a, &b) == 2) {
            lat.push_back(a);
            lon.push_back(b);
        }
        std::vector<double> values(lat.size());
        std::vector<geoidbatch::Status> statuses(lat.size());
        std::vector<std::int32_t> grids(lat.size());
        model.heights(lat, lon, values, statuses, grids);
        for (std::size_t k = 0; k < values.size(); ++k) {
            std::printf("%.17g %s\n", values[k], geoidbatch::statusName(statuses[k]));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "model_heights: %s\n", error.what());
        return 1;
    }
    return 0;
}
