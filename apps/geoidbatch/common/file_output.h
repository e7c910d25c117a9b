#pragma once
// Files written whole or not at all: the content goes to a new file beside the target,
// created exclusively under an unpredictable name, and is renamed into place once
// complete. A reader never sees half a file, and a failure or an interrupt leaves
// nothing behind.
//
// A symbolic link is written through: the file it ends at is the one replaced, and the
// link stays a link. A replaced file keeps its permissions, and its owner and group as
// far as the process may set them. What is not a place in a directory (a device, a pipe,
// or a descriptor link such as /dev/stdout) is written where it is.

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "common/failure.h"
#include "io/platform.h"

namespace geoidbatch {

/// What fills the temporary file: writes to the open `file` (named `temporary`) and
/// throws on failure. A filler that writes by name (a library that opens the file
/// itself) first closes `file` and sets it to FileHandle{}; a file still open when it
/// returns or throws is closed by the caller.
using FileFiller = std::function<void(FileHandle& file, const std::filesystem::path& temporary)>;

/// Writes `path` as said at the top of this header. Without `replace` an existing `path`
/// is left alone and the write fails. Throws CommandError ("cannot write PATH: it is a
/// directory", "cannot create a file beside PATH", "cannot write PATH", "cannot keep the
/// permissions of PATH", "cannot replace PATH", with the system's reason), or whatever
/// `fill` throws.
void writeThroughTemporary(const std::filesystem::path& path, bool replace, const FileFiller& fill);

/// writeThroughTemporary with `bytes` as the content.
void writeWholeFile(const std::filesystem::path& path, std::string_view bytes, bool replace);

/// Refuses at once what writeThroughTemporary would refuse only once the content is made:
/// a `path` that names a directory, or a chain of links that never ends. Throws
/// CommandError.
void checkOutputPath(const std::filesystem::path& path);

/// "cannot write PATH: REASON" for the system's error `code`.
CommandError writeFailure(const std::filesystem::path& path, int code);

/// The same with the reason the last call failed: to be called right where it failed.
CommandError writeFailure(const std::filesystem::path& path);

}  // namespace geoidbatch
