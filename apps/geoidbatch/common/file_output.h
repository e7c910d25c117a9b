#pragma once
// Files written whole or not at all: the content goes to a new file beside the target,
// created exclusively under an unpredictable name, and is renamed into place once
// complete. A reader never sees half a file, and a failure or an interrupt leaves
// nothing behind.

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "io/platform.h"
#include "common/system_reason.h"

namespace geoidbatch {

/// A file that could not be written; the message names it and gives the system's reason.
class FileOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// What fills the temporary file: writes to the open `file` (named `temporary`) and
/// throws on failure. It may close the file itself and write the name anew (a library
/// that writes by name), returning true when it has closed it.
using FileFiller = std::function<bool(FileHandle file, const std::filesystem::path& temporary)>;

/// Writes `path` through a temporary beside it; a `path` that is a device or a pipe is
/// written in place. Without `replace` an existing `path` is left alone and the write
/// fails. Throws FileOutputError ("cannot create a file beside
/// PATH", "cannot write PATH", "cannot replace PATH", with the system's reason), or
/// whatever `fill` throws.
void writeThroughTemporary(const std::filesystem::path& path, bool replace, const FileFiller& fill);

/// writeThroughTemporary with `bytes` as the content.
void writeWholeFile(const std::filesystem::path& path, std::string_view bytes, bool replace);

/// "cannot write PATH: REASON" with the system's reason for the last failure.
FileOutputError writeFailure(const std::filesystem::path& path);

}  // namespace geoidbatch
