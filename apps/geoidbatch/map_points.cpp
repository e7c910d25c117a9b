#include "map_points.h"

#include <charconv>
#include <fstream>
#include <string>
#include <string_view>

namespace geoidbatch {

namespace {

bool fieldNumber(std::string_view field, double& value) {
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    const auto result = std::from_chars(field.data(), field.data() + field.size(), value);
    return result.ec == std::errc() && result.ptr == field.data() + field.size();
}

}  // namespace

std::vector<LatLon> readPointsForMap(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::vector<LatLon> points;
    std::string line;
    while (std::getline(in, line)) {
        double numbers[2];
        int found = 0;
        std::size_t start = 0;
        while (found < 2 && start <= line.size()) {
            std::size_t end = line.find_first_of(", \t\r", start);
            if (end == std::string::npos) end = line.size();
            const std::string_view field(line.data() + start, end - start);
            if (!field.empty() && fieldNumber(field, numbers[found])) ++found;
            start = end + 1;
        }
        if (found == 2) points.push_back({numbers[0], numbers[1]});
    }
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return points;
}

}  // namespace geoidbatch
