/*
 * Implements MappedFile, which serves byte reads from an owned in-memory image, from a read-only
 * mapping of its file, or from positioned reads on its handle when it has neither. holding wraps
 * an image, mapWhole maps the whole file, and readAt clamps its copies to the known length. A move
 * hands over every member and leaves the source with no bytes, no image and UNKNOWN_LENGTH.
 */
#include "io/mapped_file.h"

#include <cstring>
#include <utility>

namespace geoidbatch {

MappedFile MappedFile::holding(std::unique_ptr<unsigned char[]> image, std::uint64_t length) {
    MappedFile file;
    file.image_ = std::move(image);
    // bytes_ points into image_, so readAt copies from memory and release frees the image instead
    // of unmapping it.
    file.bytes_ = file.image_.get();
    file.length_ = length;
    return file;
}

MappedFile::MappedFile(MappedFile&& other) noexcept :
    handle_(std::exchange(other.handle_, FileHandle{})),
    image_(std::move(other.image_)),
    bytes_(std::exchange(other.bytes_, nullptr)),
    length_(std::exchange(other.length_, UNKNOWN_LENGTH)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        // Releases this object's own bytes and handle before taking the other's, so they are not
        // lost.
        release();
        handle_ = std::exchange(other.handle_, FileHandle{});
        image_ = std::move(other.image_);
        bytes_ = std::exchange(other.bytes_, nullptr);
        length_ = std::exchange(other.length_, UNKNOWN_LENGTH);
    }
    return *this;
}

void MappedFile::mapWhole() {
    const std::int64_t length = fileLength(handle_);
    // With an unknown length nothing is mapped, and readAt keeps using the handle.
    if (length < 0) return;
    length_ = static_cast<std::uint64_t>(length);
    bytes_ = mapReadOnly(handle_, length_);
}

std::int64_t MappedFile::readAt(std::uint64_t offset, void* buffer, std::size_t size) const {
    if (bytes_ == nullptr) return geoidbatch::readAt(handle_, offset, buffer, size);
    if (offset >= length_) return 0;
    const std::uint64_t available = length_ - offset;
    // Example: length 100, offset 90 and size 16 copy 10 bytes.
    const std::size_t count = available < size ? static_cast<std::size_t>(available) : size;
    std::memcpy(buffer, bytes_ + offset, count);
    return static_cast<std::int64_t>(count);
}

void MappedFile::release() {
    // The image is checked first because bytes_ then points into it and must not be unmapped.
    if (image_ != nullptr) {
        image_.reset();
    } else if (bytes_ != nullptr) {
        unmapReadOnly(bytes_, length_);
    }
    // A failure to close a file only read changes nothing that was read.
    if (isOpen(handle_)) static_cast<void>(closeFile(handle_));
    bytes_ = nullptr;
    handle_ = FileHandle{};
}

}  // namespace geoidbatch
