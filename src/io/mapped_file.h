#pragma once
// An open file read through a read-only mapping where the system allows, and through
// positioned reads where it does not; or the image of a file held in memory, which
// serves bytes() and readAt() alike, so that a reader cannot tell the two apart. Owns the
// file or the image: the destructor releases the mapping and closes the file, or frees
// the image. Move-only.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "io/platform.h"

namespace geoidbatch {

class MappedFile {
public:
    /// The length of a file whose length could not be learned: reads then stop at the
    /// real end of the file by themselves.
    static constexpr std::uint64_t UNKNOWN_LENGTH = std::numeric_limits<std::uint64_t>::max();

    MappedFile() = default;
    /// Takes ownership of an open file; nothing is mapped yet.
    explicit MappedFile(FileHandle handle) : handle_(handle) {}
    /// Holds the `length` bytes of `image` in place of a file; no file is open.
    static MappedFile holding(std::unique_ptr<unsigned char[]> image, std::uint64_t length);
    ~MappedFile() { release(); }
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    /// Learns the file's length and maps all of it. A file that cannot be measured or
    /// mapped keeps working through positioned reads.
    void mapWhole();

    /// The open file; none for an image held in memory.
    FileHandle handle() const { return handle_; }
    /// All length() bytes of the file or the image, or null when a file is not mapped.
    const unsigned char* bytes() const { return bytes_; }
    /// The file's length as learned by mapWhole, or UNKNOWN_LENGTH.
    std::uint64_t length() const { return length_; }

    /// Reads up to `size` bytes at `offset`, from the mapping or the file: the count
    /// read, or -1 on a read error. The offset comes first, as in geoidbatch::readAt().
    std::int64_t readAt(std::uint64_t offset, void* buffer, std::size_t size) const;

private:
    void release();

    FileHandle handle_;
    std::unique_ptr<unsigned char[]> image_;
    const unsigned char* bytes_ = nullptr;
    std::uint64_t length_ = UNKNOWN_LENGTH;
};

}  // namespace geoidbatch
