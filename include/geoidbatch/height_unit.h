#pragma once
// Units of heights. A geoid height N comes from the grids in metres; a height given in
// feet is converted with N taken into feet first, never with metres subtracted from feet.

#include <cstdint>
#include <string_view>

namespace geoidbatch {

enum class HeightUnit : std::uint8_t {
    metre,
    foot,          ///< the international foot, exactly 0.3048 m
    usSurveyFoot,  ///< the US survey foot, exactly 1200/3937 m
};

/// Feet in a metre, 1250/381 exactly, as the nearest double. Written out rather than as
/// 1 / 0.3048, whose double quotient is one unit in the last place away.
inline constexpr double FEET_PER_METRE = 3.2808398950131233595800524934383202099737532808399;
/// US survey feet in a metre, 3937/1200 exactly, as the nearest double.
inline constexpr double US_SURVEY_FEET_PER_METRE = 3.2808333333333333333333333333333333333333333333333;

/// A height in metres expressed in `unit`: unchanged for metres, otherwise one
/// multiplication by the unit's factor, so that every front end gives the same double.
constexpr double metresIn(double metres, HeightUnit unit) {
    switch (unit) {
    case HeightUnit::metre: return metres;
    case HeightUnit::foot: return metres * FEET_PER_METRE;
    case HeightUnit::usSurveyFoot: return metres * US_SURVEY_FEET_PER_METRE;
    }
    return metres;
}

/// The unit's short name, as the command line takes it and column names carry it: "m",
/// "ft", "ftUS".
constexpr std::string_view heightUnitName(HeightUnit unit) {
    switch (unit) {
    case HeightUnit::metre: return "m";
    case HeightUnit::foot: return "ft";
    case HeightUnit::usSurveyFoot: return "ftUS";
    }
    return "m";
}

/// The unit whose short name is `name` exactly; false when there is none.
constexpr bool heightUnitFromName(std::string_view name, HeightUnit& unit) {
    for (const HeightUnit candidate : {HeightUnit::metre, HeightUnit::foot, HeightUnit::usSurveyFoot}) {
        if (heightUnitName(candidate) == name) {
            unit = candidate;
            return true;
        }
    }
    return false;
}

}  // namespace geoidbatch
