#pragma once
// What the commands write to standard output and standard error, checked: a command
// whose output or messages cannot be written must not end as if it had succeeded.

#include <filesystem>
#include <string>
#include <string_view>

namespace geoidbatch {

/// Writes "geoidbatch: MESSAGE" and a line end to standard error, the message made
/// printable (common/printable_text.h): whatever bytes a file name or a field brings in,
/// the message shows them whole and the terminal takes none as a command.
///
/// A run whose messages cannot be written cannot tell what it did: when standard error
/// fails (a closed pipe, a full disk), the process ends at once with status 2 and the
/// temporary of any file it was writing is removed.
void reportError(std::string_view message);

/// Writes `text`, as it is, to standard error; ends the process as reportError does when
/// it cannot.
void writeStandardError(std::string_view text);

/// Writes `text` to standard output, all of it, checked. False, once the reason is
/// reported ("cannot write standard output: REASON"), when it could not; the command then
/// ends with status 2.
bool writeStandardOutput(std::string_view text);

/// A path as messages show it: its bytes as UTF-8, on every platform ("-" stays "-").
std::string shown(const std::filesystem::path& path);

}  // namespace geoidbatch
