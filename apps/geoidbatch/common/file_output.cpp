#include "common/file_output.h"

#include <cstdio>
#include <utility>

namespace geoidbatch {

namespace {

FileOutputError failure(const char* action, const std::filesystem::path& path, int code) {
    const std::u8string name = path.u8string();
    return FileOutputError(action + std::string(name.begin(), name.end()) + ": " + systemReason(code));
}

}  // namespace

FileOutputError writeFailure(const std::filesystem::path& path) {
    return failure("cannot write ", path, lastSystemError());
}

void writeThroughTemporary(const std::filesystem::path& path, bool replace, const FileFiller& fill) {
    std::error_code ignored;
    const std::filesystem::file_status status = std::filesystem::status(path, ignored);
    if (!replace && std::filesystem::exists(status)) {
        throw FileOutputError(path.string() + " exists; --force replaces it");
    }
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
        !std::filesystem::is_directory(status)) {
        // A device or a pipe takes the bytes as they come: renaming a file over it would
        // put a plain file in its place.
        FileHandle file = createFileForWriting(path);
        if (!isOpen(file)) throw writeFailure(path);
        try {
            const bool closed = fill(file, path);
            if (!closed && !closeFile(std::exchange(file, FileHandle{}))) throw writeFailure(path);
        } catch (...) {
            if (isOpen(file)) static_cast<void>(closeFile(file));
            throw;
        }
        return;
    }
    std::filesystem::path temporary;
    FileHandle file = createTemporaryBeside(path, temporary);
    if (!isOpen(file)) throw failure("cannot create a file beside ", path, lastSystemError());
    removeOnInterrupt(temporary);
    try {
        const bool closed = fill(file, temporary);
        if (!closed && !closeFile(std::exchange(file, FileHandle{}))) throw writeFailure(path);
        file = FileHandle{};
        if (!moveFile(temporary, path, replace)) throw failure("cannot replace ", path, lastSystemError());
    } catch (...) {
        if (isOpen(file)) static_cast<void>(closeFile(file));
        static_cast<void>(removeFile(temporary));
        removeOnInterrupt({});
        throw;
    }
    removeOnInterrupt({});
}

void writeWholeFile(const std::filesystem::path& path, std::string_view bytes, bool replace) {
    writeThroughTemporary(path, replace, [&](FileHandle file, const std::filesystem::path&) {
        if (!writeAll(file, bytes.data(), bytes.size())) throw writeFailure(path);
        return false;
    });
}

}  // namespace geoidbatch
