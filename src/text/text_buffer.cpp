/*
 * Grows the buffer only when the free tail is shorter than the request. The committed bytes are
 * copied into the new block. append() writes through room() and then commits.
 */
#include "text/text_buffer.h"

#include <algorithm>
#include <cstring>

namespace geoidbatch {

char* TextBuffer::room(std::size_t count) {
    if (capacity_ - size_ < count) {
        // Size 10, capacity 16, count 20 gives max(30, 32) = 32: doubling, unless the request
        // needs more.
        const std::size_t capacity = std::max(size_ + count, capacity_ * 2);
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
        data_ = std::move(grown);
        capacity_ = capacity;
    }
    return data_.get() + size_;
}

void TextBuffer::append(std::string_view text) {
    if (text.empty()) return;
    std::memcpy(room(text.size()), text.data(), text.size());
    commit(text.size());
}

}  // namespace geoidbatch
