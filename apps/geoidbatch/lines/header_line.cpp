#include "lines/header_line.h"

#include <algorithm>
#include <charconv>

#include "lines/angle_text.h"

namespace geoidbatch {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool isAngle(std::string_view text, AngleAxis axis, bool radians) {
    double value = 0;
    return radians ? parsePlainDecimal(text, value) : parseDegrees(text, axis, value);
}

}  // namespace

bool parseColumnList(std::string_view text, std::vector<ColumnChoice>& columns, std::string& error) {
    columns.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view entry = text.substr(start, comma - start);
        if (entry.empty()) {
            error = "an empty column in \"" + std::string(text) + "\"";
            return false;
        }
        ColumnChoice column;
        const auto [end, code] = std::from_chars(entry.data(), entry.data() + entry.size(), column.number);
        if (code != std::errc() || end != entry.data() + entry.size()) {
            column.number = 0;
            column.name = entry;
        } else if (column.number == 0) {
            error = "columns are counted from 1";
            return false;
        }
        columns.push_back(std::move(column));
        if (comma == text.size()) return true;
        start = comma + 1;
    }
}

bool looksLikeHeader(std::string_view line, Delimiter delimiter, std::size_t latitude, std::size_t longitude,
                     bool radians) {
    const std::vector<std::string> names = fieldTexts(line, delimiter);
    if (latitude >= names.size() || longitude >= names.size()) return false;
    return !isAngle(names[latitude], AngleAxis::latitude, radians) ||
           !isAngle(names[longitude], AngleAxis::longitude, radians);
}

std::size_t columnIndex(const ColumnChoice& column, const std::vector<std::string>& names) {
    if (column.number != 0) return column.number - 1;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (equalIgnoringCase(names[k], column.name)) return k;
    }
    return names.size();
}

}  // namespace geoidbatch
