#pragma once
// Angles as people write them in lists of positions.
//
// Degrees, in any of these notations, with blanks or tabs around the text allowed:
//   decimal                     -105.25   +40.5   4.05e1
//   with a hemisphere letter    105.25W   N40.5   40.5 n     (before or after; N, S, E, W
//                                                            in either case; S and W negate)
//   degrees, minutes, seconds   40:30:15.5   40:30.25   40°30'15.5"   40d30'15.5"
//                               40° 30.25'   40°30'15.5''   40º30′15.5″
//   parts apart by blanks       40 30 15.5 N   S 40 30.25  (only with a hemisphere letter:
//                                                          without one they are two numbers)
// A sign and a hemisphere letter do not go together. Degrees followed by minutes are a
// whole number; minutes and seconds are unsigned, below 60, and only the last part of an
// angle may have a fraction; the mark of the last part may be left out (40°30 is 40°30').
// A latitude takes N or S, a longitude E or W. A plain decimal gives what parseDecimal
// gives; the parts of any other notation are combined as
// degrees + minutes / 60 + seconds / 3600, in that order, before the sign is applied.
//
// Radians are plain decimals only (an optional sign, no letter, no parts). A number
// beyond the range of a double is no angle.
//
// Nothing here throws or allocates.

#include <cstdint>
#include <string_view>

namespace geoidbatch {

enum class AngleAxis : std::uint8_t { latitude, longitude };

/// An angle read from text.
struct Angle {
    double degrees = 0;
    bool lettered = false;  ///< a hemisphere letter gave its sign
};

/// Reads `text` as an angle in degrees on `axis` into `angle`; false when it is not one
/// (then `angle` is unchanged). No range is checked: 95 is read as 95.
bool parseAngle(std::string_view text, AngleAxis axis, Angle& angle);

/// Reads `text` as a plain decimal (radians, or a height); false when it is not one.
bool parsePlainDecimal(std::string_view text, double& value);

}  // namespace geoidbatch
