#include "lines/column_names.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/unit_spellings.h"

namespace geoidbatch {

namespace {

// A base name, its words joined by '_' in lower case, and what it stands for.
struct BaseName {
    std::string_view words;
    ColumnRole role;
    bool weak;
    HeightKind kind;
};

// Eastings and northings (e, n, east, north, easting, northing) are not here: they are
// no degrees, whatever their values look like.
constexpr BaseName BASE_NAMES[] = {
    {"lat", ColumnRole::latitude, false, HeightKind::any},
    {"latitude", ColumnRole::latitude, false, HeightKind::any},
    {"phi", ColumnRole::latitude, false, HeightKind::any},
    {"y", ColumnRole::latitude, true, HeightKind::any},
    {"point_y", ColumnRole::latitude, true, HeightKind::any},
    {"lon", ColumnRole::longitude, false, HeightKind::any},
    {"long", ColumnRole::longitude, false, HeightKind::any},
    {"lng", ColumnRole::longitude, false, HeightKind::any},
    {"longitude", ColumnRole::longitude, false, HeightKind::any},
    {"lambda", ColumnRole::longitude, false, HeightKind::any},
    {"x", ColumnRole::longitude, true, HeightKind::any},
    {"point_x", ColumnRole::longitude, true, HeightKind::any},
    {"h", ColumnRole::height, false, HeightKind::ellipsoidal},  // H: orthometric
    {"height", ColumnRole::height, false, HeightKind::any},
    {"elevation", ColumnRole::height, false, HeightKind::any},
    {"elev", ColumnRole::height, false, HeightKind::any},
    {"alt", ColumnRole::height, false, HeightKind::any},
    {"altitude", ColumnRole::height, false, HeightKind::any},
    {"ellipsoidal_height", ColumnRole::height, false, HeightKind::ellipsoidal},
    {"orthometric_height", ColumnRole::height, false, HeightKind::orthometric},
};

constexpr std::string_view DEGREE_SPELLINGS[] = {
    "deg", "degree", "degrees", "dd", "decimal degree", "decimal degrees", "\xC2\xB0",
};
constexpr std::string_view RADIAN_SPELLINGS[] = {"rad", "radian", "radians"};

// The most words a unit spelling has.
constexpr std::size_t UNIT_WORDS = 3;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isSeparator(char c) { return c == '_' || c == '-' || c == ' ' || c == '\t'; }

// The words of `text`, in lower case.
std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (isSeparator(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += lowerAscii(c);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// Words [first, last) joined by `separator`.
std::string joined(const std::vector<std::string>& words, std::size_t first, std::size_t last, char separator) {
    std::string text;
    for (std::size_t k = first; k < last; ++k) {
        if (k > first) text += separator;
        text += words[k];
    }
    return text;
}

// A name taken apart: its words before any brackets at its end, and what they hold.
struct NameParts {
    std::vector<std::string> words;
    bool upperH = false;  // the first word is the capital letter H
    bool bracketed = false;
    std::string inBrackets;  // lower-case words joined by blanks
};

NameParts partsOf(std::string_view name) {
    NameParts parts;
    while (!name.empty() && isSeparator(name.back())) name.remove_suffix(1);
    if (!name.empty() && (name.back() == ')' || name.back() == ']')) {
        const std::size_t open = name.rfind(name.back() == ')' ? '(' : '[');
        if (open != std::string_view::npos) {
            parts.bracketed = true;
            const std::vector<std::string> inside = wordsOf(name.substr(open + 1, name.size() - open - 2));
            parts.inBrackets = joined(inside, 0, inside.size(), ' ');
            name = name.substr(0, open);
        }
    }
    parts.words = wordsOf(name);
    const std::size_t first = name.find_first_not_of("_- \t");
    parts.upperH = first != std::string_view::npos && name[first] == 'H' &&
                   (first + 1 == name.size() || isSeparator(name[first + 1]));
    return parts;
}

// The base name that the first words of `parts` form, the most words first, and how
// many words it takes; null when none does.
const BaseName* baseOf(const NameParts& parts, std::size_t& taken) {
    for (std::size_t count = parts.words.size(); count > 0; --count) {
        const std::string words = joined(parts.words, 0, count, '_');
        for (const BaseName& base : BASE_NAMES) {
            if (base.words == words) {
                taken = count;
                return &base;
            }
        }
    }
    return nullptr;
}

bool among(std::string_view words, const auto& spellings) {
    return std::find(std::begin(spellings), std::end(spellings), words) != std::end(spellings);
}

}  // namespace

ColumnName readColumnName(std::string_view name) {
    const NameParts parts = partsOf(name);
    std::size_t taken = 0;
    const BaseName* const base = baseOf(parts, taken);
    ColumnName read;
    // Words after the base and brackets besides: which of them states the unit is
    // anybody's guess.
    if (base == nullptr || (taken < parts.words.size() && parts.bracketed)) return read;
    const std::string unit = parts.bracketed ? parts.inBrackets : joined(parts.words, taken, parts.words.size(), ' ');
    if (base->role == ColumnRole::height) {
        if (!unit.empty() && !parts.bracketed && !heightUnitOfText(unit)) return read;
        read.kind = base->words != "h" ? base->kind : parts.upperH ? HeightKind::orthometric : HeightKind::ellipsoidal;
    } else if (among(unit, DEGREE_SPELLINGS)) {
        read.angleUnit = AngleUnitInName::degrees;
    } else if (among(unit, RADIAN_SPELLINGS)) {
        read.angleUnit = AngleUnitInName::radians;
    } else if (!unit.empty()) {
        return read;
    }
    read.role = base->role;
    read.weak = base->weak;
    return read;
}

HeightUnitInName heightUnitInName(std::string_view name) {
    const NameParts parts = partsOf(name);
    HeightUnitInName stated;
    if (parts.bracketed) {
        const std::optional<HeightUnit> unit = heightUnitOfText(parts.inBrackets);
        stated.state = unit ? HeightUnitInName::read : HeightUnitInName::unreadable;
        if (unit) stated.unit = *unit;
        return stated;
    }
    // The last words, as many as a spelling has, leaving at least one for the base.
    const std::size_t count = parts.words.size();
    for (std::size_t words = std::min(UNIT_WORDS, count > 0 ? count - 1 : 0); words > 0; --words) {
        if (const std::optional<HeightUnit> unit = heightUnitOfText(joined(parts.words, count - words, count, ' '))) {
            stated.state = HeightUnitInName::read;
            stated.unit = *unit;
            return stated;
        }
    }
    // A height's name with more words than its base: "h_cm", "height_navd88".
    std::size_t taken = 0;
    const BaseName* const base = baseOf(parts, taken);
    if (base != nullptr && base->role == ColumnRole::height && taken < count)
        stated.state = HeightUnitInName::unreadable;
    return stated;
}

std::string namesOfRole(ColumnRole role, HeightKind kind) {
    switch (role) {
    case ColumnRole::latitude: return "lat, latitude, phi, y or POINT_Y";
    case ColumnRole::longitude: return "lon, long, lng, longitude, lambda, x or POINT_X";
    case ColumnRole::height:
        return kind == HeightKind::ellipsoidal   ? "h, height, ellipsoidal_height, elevation, elev, alt or altitude"
               : kind == HeightKind::orthometric ? "H, height, orthometric_height, elevation, elev, alt or altitude"
                                                 : "h, H, height, elevation, elev, alt or altitude";
    case ColumnRole::none: break;
    }
    return {};
}

}  // namespace geoidbatch
