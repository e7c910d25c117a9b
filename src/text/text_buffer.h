#pragma once
// Bytes that grow at the end without being cleared first: room() hands out space that
// commit() then counts. Clearing keeps the space for the next use.

#include <cstddef>
#include <memory>
#include <string_view>

namespace geoidbatch {

class TextBuffer {
public:
    std::string_view view() const { return {data_.get(), size_}; }
    const char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }
    /// Room for `count` more bytes at the end; commit() what was written there.
    char* room(std::size_t count);
    void commit(std::size_t count) { size_ += count; }
    /// Makes room for `capacity` bytes in all, so that filling it up to there allocates
    /// nothing.
    void reserve(std::size_t capacity) {
        if (capacity > size_) room(capacity - size_);
    }
    /// Drops all but the first `size` bytes.
    void truncate(std::size_t size) { size_ = size < size_ ? size : size_; }
    void append(std::string_view text);

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace geoidbatch
