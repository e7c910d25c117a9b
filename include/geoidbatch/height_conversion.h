#pragma once
// Heights converted with the geoid height N: the one formula, and its words, that every
// front end uses, so that a height converted by `heights`, by `raster` or through the
// library is the same double.

#include <cstdint>
#include <string>

#include "geoidbatch/height_unit.h"

namespace geoidbatch {

enum class HeightConversion : std::uint8_t {
    none,           ///< N itself
    toOrthometric,  ///< H = h - N, from an ellipsoidal height h
    toEllipsoidal,  ///< h = H + N, from an orthometric height H
};

/// `height` (in `unit`) converted with the geoid height `geoidMetres` (metres, as a
/// GridSet gives it): N is first taken into `unit` by metresIn, then subtracted or added
/// once; with HeightConversion::none the result is N in `unit` and `height` is not read.
/// Plain doubles in the formula's order (h or H, then N), as every binding passes them.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
constexpr double convertedHeight(double height, double geoidMetres, HeightConversion conversion, HeightUnit unit) {
    const double n = metresIn(geoidMetres, unit);
    switch (conversion) {
    case HeightConversion::none: return n;
    case HeightConversion::toOrthometric: return height - n;
    case HeightConversion::toEllipsoidal: return height + n;
    }
    return n;
}

/// The factor metresIn multiplies by, as the exact fraction it stands for: "1250/381" for
/// the foot, "3937/1200" for the US survey foot, "" for the metre.
constexpr const char* heightUnitFactorInWords(HeightUnit unit) {
    switch (unit) {
    case HeightUnit::metre: break;
    case HeightUnit::foot: return "1250/381";
    case HeightUnit::usSurveyFoot: return "3937/1200";
    }
    return "";
}

/// What convertedHeight computes, in words with its units and factor, in UTF-8: "N [m]",
/// "N [ft] = N [m] × 1250/381", "H [ftUS] = h [ftUS] − N [m] × 3937/1200",
/// "h [m] = H [m] + N [m]".
inline std::string heightConversionInWords(HeightConversion conversion, HeightUnit unit) {
    std::string inUnit = " [";
    inUnit += heightUnitName(unit);
    inUnit += "]";
    std::string n = "N [m]";
    if (unit != HeightUnit::metre) {
        n += " \u00D7 ";
        n += heightUnitFactorInWords(unit);
    }
    std::string words;
    switch (conversion) {
    case HeightConversion::toOrthometric: words = "H" + inUnit + " = h" + inUnit + " \u2212 "; break;
    case HeightConversion::toEllipsoidal: words = "h" + inUnit + " = H" + inUnit + " + "; break;
    case HeightConversion::none:
        if (unit != HeightUnit::metre) words = "N" + inUnit + " = ";
        break;
    }
    return words + n;
}

}  // namespace geoidbatch
