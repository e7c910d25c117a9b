#include "batch/input_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "common/byte_order_mark.h"
#include "io/platform.h"
#include "text/decimal_text.h"

namespace geoidbatch {

namespace {

// Room kept ahead of each read for the token that the chunk before cut; a longer token
// makes the chunk grow once.
constexpr std::size_t CARRY_ROOM = 4096;

// The shortest token that can be longer than a number's start that is not yet a number
// ("-."): a longer token always holds a digit.
constexpr std::size_t SMALLEST_TOKEN_LIMIT = 2;

// Room for the shortest text of any double, and the e and sign taken after it.
constexpr std::size_t NUMBER_TEXT_CAPACITY = 40;

// Past the last white space of `text` at or after `from`; 0 when there is none there.
std::size_t endAfterLastBlank(std::string_view text, std::size_t from) {
    for (std::size_t k = text.size(); k > from; --k) {
        if (isInputBlank(text[k - 1])) return k;
    }
    return 0;
}

// The length of the start of a token that more text cannot change: its whole numbers, and
// the first character of something that is not a number, which stops the reading.
std::size_t settledLength(std::string_view token) {
    const char* begin = token.data();
    const char* end = begin + token.size();
    const char* p = begin;
    while (p < end) {
        const DecimalParse parsed = parseDecimal(p, end);
        if (parsed.reachedEnd) break;
        if (!parsed.isNumber) return static_cast<std::size_t>(parsed.end + 1 - begin);
        p = parsed.end;
    }
    return static_cast<std::size_t>(p - begin);
}

// The shortest text that reads back as `value`, always with an exponent, so that no
// character that may follow a number (never a digit) extends it.
std::size_t writeShortest(double value, char* text, std::size_t capacity) {
    if (std::isinf(value)) {
        const std::string_view infinite = value < 0 ? "-1e99999" : "1e99999";
        std::memcpy(text, infinite.data(), infinite.size());
        return infinite.size();
    }
    return static_cast<std::size_t>(std::to_chars(text, text + capacity, value, std::chars_format::scientific).ptr -
                                    text);
}

}  // namespace

ChunkReader::ChunkReader(ByteSource source, std::size_t readSize, std::size_t tokenLimit) :
    source_(std::move(source)),
    readSize_(std::max<std::size_t>(readSize, 1)),
    tokenLimit_(std::max(tokenLimit, SMALLEST_TOKEN_LIMIT)) {}

bool ChunkReader::next(InputChunk& chunk) {
    TextBuffer& text = chunk.text;
    text.clear();
    // A read and a token carried in fit without moving the chunk's bytes.
    text.reserve(readSize_ + CARRY_ROOM);
    text.append(std::string_view(carry_.data(), carry_.size()));
    carry_.clear();
    chunk.cutByReadError = false;
    // The bytes carried in hold no white space; the first ones of the input may.
    std::size_t searched = text.size();
    if (!started_) {
        started_ = true;
        skipByteOrderMark(text);
        searched = 0;
    }
    for (;;) {
        const std::size_t cut = endAfterLastBlank(text.view(), searched);
        if (cut > 0) {
            carry_.assign(text.data() + cut, text.data() + text.size());
            text.truncate(cut);
            return true;
        }
        searched = text.size();
        if (ended_) {
            if (text.size() == 0) return false;
            if (readError_ != 0) {
                chunk.cutByReadError = true;
            } else {
                text.append(" ");
            }
            return true;
        }
        if (text.size() > tokenLimit_) {
            if (cutLongToken(text)) return true;
            searched = 0;
            continue;
        }
        readMore(text);
    }
}

void ChunkReader::readMore(TextBuffer& text) {
    char* at = text.room(readSize_);
    std::int64_t got = source_(at, readSize_);
    if (got <= 0) {
        ended_ = true;
        if (got < 0) readError_ = lastSystemError();
        return;
    }
    // Nothing after a 0x1A byte is read.
    if (const void* stop = std::memchr(at, END_OF_TEXT, static_cast<std::size_t>(got))) {
        got = static_cast<const char*>(stop) - at;
        ended_ = true;
    }
    text.commit(static_cast<std::size_t>(got));
}

void ChunkReader::skipByteOrderMark(TextBuffer& text) {
    while (text.size() < BYTE_ORDER_MARK.size() && !ended_) readMore(text);
    switch (byteOrderMarkAt(text.view())) {
    case MarkAtStart::present: replaceText(text, BYTE_ORDER_MARK.size(), {}); break;
    case MarkAtStart::undecided:
        // A failed read cut what may have been the mark: an incomplete token, as a number
        // would be. At the end of the input it is no number, which stops the reading.
        if (readError_ != 0) text.clear();
        break;
    case MarkAtStart::absent: break;
    }
}

// `text` is one token longer than the limit, and more input may follow. Its settled start
// goes out as a chunk; when nothing of it is settled, its first number is that long and
// is read to its end first, which rewrites `text` (false).
bool ChunkReader::cutLongToken(TextBuffer& text) {
    const std::size_t settled = settledLength(text.view());
    if (settled == 0) {
        readLongNumber(text);
        return false;
    }
    carry_.assign(text.data() + settled, text.data() + text.size());
    text.truncate(settled);
    return true;
}

// `text` is the start of a number longer than the token limit. It is read to its end a
// read at a time, with no more memory than that, and then stands in `text` as the
// shortest text of its value, followed by what followed it.
void ChunkReader::readLongNumber(TextBuffer& text) {
    DecimalMatcher matcher;
    const char* stop = matcher.feed(text.data(), text.data() + text.size());
    while (!matcher.settled()) {
        if (ended_) {
            if (readError_ != 0) {
                // The failure cut the number: it is incomplete.
                text.clear();
                return;
            }
            matcher.finish();
            break;
        }
        text.clear();
        readMore(text);
        stop = matcher.feed(text.data(), text.data() + text.size());
    }
    // Longer than a token that is no number can start with, the match is a number.
    char head[NUMBER_TEXT_CAPACITY];
    std::size_t length = writeShortest(matcher.value(), head, sizeof head);
    const std::string_view after = matcher.takenAfterEnd();
    std::memcpy(head + length, after.data(), after.size());
    length += after.size();
    replaceText(text, static_cast<std::size_t>(stop - text.data()), std::string_view(head, length));
}

// Makes `text` hold `head`, then what followed its first `from` bytes.
void ChunkReader::replaceText(TextBuffer& text, std::size_t from, std::string_view head) {
    scratch_.assign(text.data() + from, text.data() + text.size());
    text.clear();
    text.append(head);
    text.append(std::string_view(scratch_.data(), scratch_.size()));
}

bool readChunkNumbers(const InputChunk& chunk, std::vector<double>& numbers) {
    const char* p = chunk.text.data();
    const char* end = p + chunk.text.size();
    for (;;) {
        while (p < end && isInputBlank(*p)) ++p;
        if (p == end) return false;
        const DecimalParse parsed = parseDecimal(p, end);
        // In a chunk that a failed read cut, a token that reaches its end is incomplete.
        if (parsed.reachedEnd && chunk.cutByReadError) return false;
        if (!parsed.isNumber) return true;
        numbers.push_back(parsed.value);
        p = parsed.end;
    }
}

}  // namespace geoidbatch
