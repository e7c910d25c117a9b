#pragma once
// Text from files and command lines, made safe to show: a file name or a field may hold
// any bytes, and a message that carries them must neither stop at a NUL nor hand an
// escape sequence to the terminal that shows it.

#include <cstddef>
#include <string>
#include <string_view>

namespace geoidbatch {

/// The length of the well-formed UTF-8 sequence that `text` starts with (1 to 4 bytes),
/// or 0 when its first byte starts none (a stray or cut byte, an overlong form, a
/// surrogate, or a code point beyond U+10FFFF). 0 for an empty text.
std::size_t utf8SequenceLength(std::string_view text);

/// `text` with every control character (C0, DEL and C1) and every byte that is not part
/// of well-formed UTF-8 written out as an escape: \n, \r and \t by name, anything else
/// as \xHH, byte by byte. Every other character, and the backslash, passes unchanged.
std::string printableText(std::string_view text);

}  // namespace geoidbatch
