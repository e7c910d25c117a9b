#pragma once
// Writing values as "output.usr" shows them: "%8.3f", the same on every platform.
//
// Rounding is done in two steps, as the programs that read this file have always seen
// it: the value is first rounded to 17 significant digits (half up), and that digit
// string is then rounded at the third decimal half away from zero. So 0.0625 prints as
// "   0.063", not as the nearest-even "   0.062". A negative value that rounds to zero
// keeps its minus sign ("  -0.000"); a zero with its sign bit set prints "   0.000".
// The field is right-aligned in eight characters and widens for longer values.
// Non-finite values print as "     nan", "     inf" and "    -inf".
//
// Nothing here throws or allocates.

#include <cstddef>

namespace geoidbatch {

/// Room for the longest text formatFixed3 writes: 309 integer digits, sign, point and
/// three decimals.
inline constexpr std::size_t FIXED_TEXT_CAPACITY = 320;

/// Writes `value` as "%8.3f" (no line end, no terminator) into `text`, which holds at
/// least FIXED_TEXT_CAPACITY characters; returns the count written. Bytes after that count
/// may be overwritten too.
std::size_t formatFixed3(double value, char* text);

/// The largest count of decimals formatFixed takes.
inline constexpr int MAX_DECIMALS = 12;

/// Writes `value` with `decimals` decimals (0 to MAX_DECIMALS; none and no point for 0) by
/// the same two-step rounding, without padding: formatFixed3's text, trimmed, for 3.
/// `text` holds at least FIXED_TEXT_CAPACITY + MAX_DECIMALS characters; returns the count
/// written.
std::size_t formatFixed(double value, int decimals, char* text);

/// The same result computed from the value's exact decimal expansion, digit by digit:
/// slow, and kept as the plain statement of the rule that formatFixed3 must match.
std::size_t formatFixed3Exact(double value, char* text);

}  // namespace geoidbatch
