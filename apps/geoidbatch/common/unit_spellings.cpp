/*
 * Maps a unit's written name to a HeightUnit by lower-casing the text and looking it up, whole and
 * exact, in one table of spellings. Nothing is trimmed or joined here, so callers pass words
 * already separated by single blanks.
 */
#include "common/unit_spellings.h"

#include <cctype>
#include <string>

namespace geoidbatch {

namespace {

// One lower-case spelling and the unit it names; a unit has many rows.
struct UnitSpelling {
    std::string_view text;
    HeightUnit unit;
};

// In lower case. Column names reach here as words joined by blanks (h_US_ft is "us ft");
// GDAL and EPSG write their own forms (US-ft, foot_us, "foot (international)").
constexpr UnitSpelling UNIT_SPELLINGS[] = {
    {"m", HeightUnit::metre},
    {"metre", HeightUnit::metre},
    {"metres", HeightUnit::metre},
    {"meter", HeightUnit::metre},
    {"meters", HeightUnit::metre},
    {"ft", HeightUnit::foot},
    {"foot", HeightUnit::foot},
    {"feet", HeightUnit::foot},
    {"international foot", HeightUnit::foot},
    {"international feet", HeightUnit::foot},
    {"foot (international)", HeightUnit::foot},
    {"intl ft", HeightUnit::foot},
    {"ftus", HeightUnit::usSurveyFoot},
    {"usft", HeightUnit::usSurveyFoot},
    {"us ft", HeightUnit::usSurveyFoot},
    {"us-ft", HeightUnit::usSurveyFoot},
    {"ft us", HeightUnit::usSurveyFoot},
    {"foot_us", HeightUnit::usSurveyFoot},
    {"us foot", HeightUnit::usSurveyFoot},
    {"us feet", HeightUnit::usSurveyFoot},
    {"survey foot", HeightUnit::usSurveyFoot},
    {"survey feet", HeightUnit::usSurveyFoot},
    {"us survey ft", HeightUnit::usSurveyFoot},
    {"us survey foot", HeightUnit::usSurveyFoot},
    {"us survey feet", HeightUnit::usSurveyFoot},
};

}  // namespace

std::optional<HeightUnit> heightUnitOfText(std::string_view text) {
    std::string lower;
    lower.reserve(text.size());
    // Each byte goes to tolower as unsigned char, since a negative char is outside its range.
    // "US-Ft", for example, becomes "us-ft" and then matches a usSurveyFoot row.
    for (const char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A linear scan of the 25 rows in which no spelling appears twice, so at most one row matches.
    for (const UnitSpelling& spelling : UNIT_SPELLINGS) {
        if (spelling.text == lower) return spelling.unit;
    }
    return std::nullopt;
}

}  // namespace geoidbatch
