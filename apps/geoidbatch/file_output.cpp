#include "file_output.h"

#include <cstdio>
#include <random>
#include <utility>

namespace geoidbatch {

std::string systemReason() {
    char text[200];
    describeSystemError(lastSystemError(), text, sizeof text);
    return text;
}

namespace {

std::filesystem::path createTemporaryBeside(const std::filesystem::path& target, FileHandle& handle) {
    std::random_device random;
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[24];
        static_cast<void>(std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", random(), random()));
        std::filesystem::path name = ".";
        name += target.filename();
        name += suffix;
        std::filesystem::path candidate = target.parent_path() / name;
        handle = createNewFile(candidate);
        if (isOpen(handle)) return candidate;
        std::error_code ignored;
        if (!std::filesystem::exists(candidate, ignored)) {
            throw FileOutputError("cannot write " + target.string() + ": " + systemReason());
        }
    }
    throw FileOutputError("cannot write " + target.string() + ": no free temporary name beside it");
}

}  // namespace

FileOutputError writeFailure(const std::filesystem::path& path) {
    return FileOutputError("cannot write " + path.string() + ": " + systemReason());
}

void writeThroughTemporary(const std::filesystem::path& path, bool replace, const FileFiller& fill) {
    std::error_code ignored;
    if (!replace && std::filesystem::exists(path, ignored)) {
        throw FileOutputError(path.string() + " exists; --force replaces it");
    }
    FileHandle file;
    const std::filesystem::path temporary = createTemporaryBeside(path, file);
    try {
        const bool closed = fill(file, temporary);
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
