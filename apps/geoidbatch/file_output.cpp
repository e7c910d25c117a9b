/*
 * Writes a file by filling a temporary beside the destination and then moving it into place, so
 * the destination is reached only after the content is written and closed. writeThroughTemporary
 * refuses an existing path unless replace is set, and on any exception closes and removes the
 * temporary before rethrowing; writeWholeFile fills it with one byte string.
 */
#include "file_output.h"

#include <cstdio>
#include <utility>

namespace geoidbatch {

FileOutputError writeFailure(const std::filesystem::path& path) {
    return FileOutputError("cannot write " + path.string() + ": " + systemReason());
}

void writeThroughTemporary(const std::filesystem::path& path, bool replace, const FileFiller& fill) {
    std::error_code ignored;
    // The error_code overload does not throw, so an unreadable path counts as absent here.
    if (!replace && std::filesystem::exists(path, ignored)) {
        throw FileOutputError(path.string() + " exists; --force replaces it");
    }
    std::filesystem::path temporary;
    FileHandle file = createTemporaryBeside(path, temporary);
    if (!isOpen(file)) throw writeFailure(path);
    try {
        const bool closed = fill(file, temporary);
        // The filler returns true when it closed the handle itself; std::exchange empties file
        // before closing, so the catch block never closes it a second time.
        if (!closed && !closeFile(std::exchange(file, FileHandle{}))) throw writeFailure(path);
        file = FileHandle{};
        if (!moveFile(temporary, path, replace)) throw writeFailure(path);
    } catch (...) {
        if (isOpen(file)) static_cast<void>(closeFile(file));
        static_cast<void>(removeFile(temporary));
        throw;
    }
}

void writeWholeFile(const std::filesystem::path& path, std::string_view bytes, bool replace) {
    writeThroughTemporary(path, replace, [&](FileHandle file, const std::filesystem::path&) {
        if (!writeAll(file, bytes.data(), bytes.size())) throw writeFailure(path);
        return false;
    });
}

}  // namespace geoidbatch
