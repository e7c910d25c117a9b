#include "common/file_output.h"

#include <system_error>
#include <utility>

#include "common/standard_streams.h"

namespace geoidbatch {

namespace {

// Links followed before a chain counts as one that never ends, as the system counts them.
constexpr int MOST_LINKS = 40;

CommandError failure(const char* action, const std::filesystem::path& path, int code) {
    return CommandError(CommandFailure{action + shown(path), code});
}

// Where the bytes for a path go.
struct Destination {
    std::filesystem::path file;  // the file replaced: the path, or the file its links end at
    bool exists = false;
    bool inPlace = false;  // written where it is rather than replaced
};

Destination destinationOf(const std::filesystem::path& path) {
    Destination destination{path};
    std::error_code error;
    for (int links = 0; std::filesystem::is_symlink(std::filesystem::symlink_status(destination.file, error));
         ++links) {
        // A descriptor link names an open file, not a place in a directory: what it
        // stands for is written in place, whatever that is.
        if (isDescriptorLink(destination.file)) return Destination{path, true, true};
        if (links == MOST_LINKS) {
            throw CommandError(CommandFailure{"cannot write " + shown(path) + ": a chain of links that never ends"});
        }
        const std::filesystem::path next = std::filesystem::read_symlink(destination.file, error);
        if (error) throw failure("cannot write ", path, error.value());
        destination.file = next.is_absolute() ? next : destination.file.parent_path() / next;
    }
    const std::filesystem::file_status status = std::filesystem::status(destination.file, error);
    if (std::filesystem::is_directory(status)) {
        throw CommandError(CommandFailure{"cannot write " + shown(path) + ": it is a directory"});
    }
    destination.exists = std::filesystem::exists(status);
    // Renaming a file over a device or a pipe would put a plain file in its place.
    destination.inPlace = destination.exists && !std::filesystem::is_regular_file(status);
    // A rename would replace a read-only file where `>` is refused: its mode says keep it.
    if (destination.exists && !destination.inPlace && !mayWriteFile(destination.file)) {
        throw CommandError(
            CommandFailure{"cannot write " + shown(path) + ": it is read-only (make it writable to replace it)"});
    }
    return destination;
}

void closeIfOpen(FileHandle& file) {
    if (isOpen(file)) static_cast<void>(closeFile(std::exchange(file, FileHandle{})));
}

void writeInPlace(const std::filesystem::path& path, const FileFiller& fill) {
    FileHandle file = openForWritingInPlace(path);
    if (!isOpen(file)) throw writeFailure(path);
    try {
        fill(file, path);
        if (isOpen(file) && !closeFile(std::exchange(file, FileHandle{}))) throw writeFailure(path);
    } catch (...) {
        closeIfOpen(file);
        throw;
    }
}

// A temporary that a filler wrote anew by name gets the replaced file's access again.
void giveAccessByName(const std::filesystem::path& temporary, const Destination& destination,
                      const std::filesystem::path& path) {
    FileHandle file = openFileForReading(temporary);
    if (!isOpen(file)) throw failure("cannot write ", path, lastSystemError());
    const bool given = takeAccessOf(file, destination.file);
    const int code = given ? 0 : lastSystemError();
    static_cast<void>(closeFile(file));
    if (!given) throw failure("cannot keep the permissions of ", path, code);
}

void writeReplacing(const std::filesystem::path& path, const Destination& destination, bool replace,
                    const FileFiller& fill) {
    std::filesystem::path temporary;
    FileHandle file = createTemporaryBeside(destination.file, temporary);
    if (!isOpen(file)) throw failure("cannot create a file beside ", path, lastSystemError());
    removeOnInterrupt(temporary);
    try {
        // Before any content goes in, so that a private file's content is never open to others.
        if (destination.exists && !takeAccessOf(file, destination.file)) {
            throw failure("cannot keep the permissions of ", path, lastSystemError());
        }
        fill(file, temporary);
        if (!isOpen(file)) {
            if (destination.exists) giveAccessByName(temporary, destination, path);
        } else if (!closeFile(std::exchange(file, FileHandle{}))) {
            throw writeFailure(path);
        }
        if (!moveFile(temporary, destination.file, replace)) throw failure("cannot replace ", path, lastSystemError());
    } catch (...) {
        closeIfOpen(file);
        static_cast<void>(removeFile(temporary));
        removeOnInterrupt({});
        throw;
    }
    removeOnInterrupt({});
}

}  // namespace

CommandError writeFailure(const std::filesystem::path& path, int code) { return failure("cannot write ", path, code); }

CommandError writeFailure(const std::filesystem::path& path) { return writeFailure(path, lastSystemError()); }

void checkOutputPath(const std::filesystem::path& path) { static_cast<void>(destinationOf(path)); }

void writeThroughTemporary(const std::filesystem::path& path, bool replace, const FileFiller& fill) {
    const Destination destination = destinationOf(path);
    if (!replace && destination.exists)
        throw CommandError(CommandFailure{shown(path) + " exists; --force replaces it"});
    if (destination.inPlace) {
        writeInPlace(path, fill);
    } else {
        writeReplacing(path, destination, replace, fill);
    }
}

void writeWholeFile(const std::filesystem::path& path, std::string_view bytes, bool replace) {
    writeThroughTemporary(path, replace, [&](FileHandle& file, const std::filesystem::path&) {
        if (!writeAll(file, bytes.data(), bytes.size())) throw writeFailure(path);
    });
}

}  // namespace geoidbatch
