// The batch run on several threads. The calling thread reads "input.usr" in blocks, as
// the single-threaded run does, and cuts the bytes into chunks after a blank, so that no
// number is split between two chunks. Workers turn the chunks into numbers, then, one
// chunk at a time in input order, learn whether their first number completes a pair
// begun in the chunk before and whether reading stopped before them; then they
// interpolate and format their pairs side by side. One more thread writes the chunks'
// text in input order. The bytes written, the status and the message are those of the
// single-threaded run.

#include <algorithm>
#include <cstring>
#include <vector>

#include "batch_internal.h"
#include "decimal_text.h"
#include "ordered_pipeline.h"

namespace geoidbatch {

namespace {

constexpr int END_OF_TEXT = 0x1A;

bool isBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One chunk in flight: its bytes, its numbers, what came in from the chunks before it,
// and its text.
struct ChunkSlot {
    std::vector<char> input;
    std::vector<double> numbers;
    bool stoppedHere = false;  // something that is not a number ends the reading in this chunk
    bool stoppedBefore = false;
    PendingNumber pending;     // a latitude from the chunks before, for this chunk's first number
    std::vector<char> text;
};

// What passes from one chunk to the next, in input order.
struct ChunkLink {
    bool stopped = false;
    PendingNumber pending;
};

// The reading side: blocks of the file cut into chunks that end after a blank.
class ChunkReader {
public:
    ChunkReader(FileHandle input, const BatchSettings& settings)
        : input_(input), block_(std::max<std::size_t>(settings.readSize, 1)), chunkSize_(settings.chunkSize) {}

    // The next chunk into `chunk`; false at the end of the input, after a read error, or
    // at a run of chunkSize bytes without a blank (handedOver() then says where the
    // rest starts).
    bool next(std::vector<char>& chunk) {
        for (;;) {
            if (cursor_ == end_ && !ended_) readBlock();
            if (cursor_ == end_) {
                // The input has ended. What is carried is a whole last token, unless a
                // read error cut it; a blank after it ends it as the end of the file does.
                if (carry_.empty() || readError_ != 0) return false;
                chunk.assign(carry_.begin(), carry_.end());
                chunk.push_back(' ');
                carry_.clear();
                return true;
            }
            const std::size_t room = chunkSize_ > carry_.size() ? chunkSize_ - carry_.size() : 0;
            const unsigned char* limit = cursor_ + std::min<std::size_t>(room, static_cast<std::size_t>(end_ - cursor_));
            const unsigned char* blank = limit;
            while (blank > cursor_ && !isBlank(blank[-1])) --blank;
            if (blank > cursor_) {
                chunk.assign(carry_.begin(), carry_.end());
                chunk.insert(chunk.end(), cursor_, blank);
                carry_.clear();
                cursor_ = blank;
                return true;
            }
            if (limit < end_ || room == 0) {
                handedOver_ = true;  // a token longer than a chunk
                return false;
            }
            carry_.insert(carry_.end(), cursor_, end_);
            cursor_ = end_;
        }
    }

    int readError() const { return readError_; }
    bool handedOver() const { return handedOver_; }
    bool ended() const { return ended_; }

    // The bytes not yet cut into chunks, when handedOver().
    std::vector<unsigned char> rest() const {
        std::vector<unsigned char> bytes(carry_.begin(), carry_.end());
        bytes.insert(bytes.end(), cursor_, end_);
        return bytes;
    }

private:
    void readBlock() {
        const std::int64_t got = readSome(input_, block_.data(), block_.size());
        if (got <= 0) {
            ended_ = true;
            if (got < 0) readError_ = lastSystemError();
            cursor_ = end_ = block_.data();
            return;
        }
        cursor_ = block_.data();
        end_ = cursor_ + got;
        // A 0x1A byte ends the input wherever it stands; nothing after it is read.
        if (const void* stop = std::memchr(cursor_, END_OF_TEXT, static_cast<std::size_t>(got))) {
            end_ = static_cast<const unsigned char*>(stop);
            ended_ = true;
        }
    }

    FileHandle input_;
    std::vector<unsigned char> block_;
    std::size_t chunkSize_;
    const unsigned char* cursor_ = nullptr;
    const unsigned char* end_ = nullptr;
    std::vector<unsigned char> carry_;  // the start of a token that the block's end cut
    bool ended_ = false;
    bool handedOver_ = false;
    int readError_ = 0;
};

// The numbers of one chunk, which ends after a blank; reading stops at the first thing
// that is not a number, as everywhere.
void parseChunk(ChunkSlot& slot, bool atStart) {
    slot.numbers.clear();
    slot.stoppedHere = false;
    const char* p = slot.input.data();
    const char* end = p + slot.input.size();
    if (atStart && p < end && static_cast<unsigned char>(*p) == 0xEF) {
        if (end - p >= 3 && static_cast<unsigned char>(p[1]) == 0xBB && static_cast<unsigned char>(p[2]) == 0xBF) {
            p += 3;
        } else {
            slot.stoppedHere = true;
            return;
        }
    }
    for (;;) {
        while (p < end && isBlank(static_cast<unsigned char>(*p))) ++p;
        if (p == end) return;
        const DecimalParse parsed = parseDecimal(p, end);
        if (!parsed.isNumber) {
            slot.stoppedHere = true;
            return;
        }
        slot.numbers.push_back(parsed.value);
        p = parsed.end;
    }
}

// Interpolates and formats the chunk's pairs, the first completing the pending latitude.
void writeChunkText(const GridSet& grids, ChunkSlot& slot) {
    slot.text.clear();
    if (slot.stoppedBefore) return;
    const QueryOptions options = batchQueryOptions();
    double lat[PAIR_CHUNK];
    double lon[PAIR_CHUNK];
    double values[PAIR_CHUNK];
    Status statuses[PAIR_CHUNK];
    const std::vector<double>& numbers = slot.numbers;
    std::size_t next = 0;
    PendingNumber pending = slot.pending;
    for (;;) {
        std::size_t count = 0;
        while (count < PAIR_CHUNK) {
            double latRadians = 0;
            if (pending.present) {
                if (next >= numbers.size()) break;
                latRadians = pending.value;
                pending.present = false;
            } else {
                if (next + 1 >= numbers.size()) break;
                latRadians = numbers[next++];
            }
            const Position position = positionInDegrees(latRadians, numbers[next++]);
            lat[count] = position.lat;
            lon[count] = position.lon;
            ++count;
        }
        if (count == 0) return;
        grids.heights(std::span(lat, count), std::span(lon, count), std::span(values, count),
                      std::span(statuses, count), {}, options);
        char line[FIXED_TEXT_CAPACITY + 2];
        for (std::size_t k = 0; k < count; ++k) {
            std::size_t length = formatFixed3(outputValue(values[k], statuses[k]), line);
            line[length++] = '\r';
            line[length++] = '\n';
            slot.text.insert(slot.text.end(), line, line + length);
        }
    }
}

}  // namespace

bool processPositionsInThreads(const GridSet& grids, RunStorage& storage, FileHandle input,
                               const BatchSettings& settings) {
    // Enough chunks in flight to keep every worker busy while the text of earlier ones
    // waits to be written, and no more: memory stays bounded.
    const std::size_t slotCount = 2 * static_cast<std::size_t>(settings.threads) + 2;
    std::vector<ChunkSlot> slots(slotCount);
    ChunkReader reader(input, settings);
    ChunkLink link;
    bool anyChunk = false;
    OrderedPipeline pipeline(slotCount, settings.threads);

    OrderedPipeline::Stages stages;
    stages.produce = [&](std::size_t slot, std::uint64_t) {
        const bool produced = reader.next(slots[slot].input);
        anyChunk |= produced;
        return produced;
    };
    stages.prepare = [&](std::size_t slot, std::uint64_t index) { parseChunk(slots[slot], index == 0); };
    stages.inOrder = [&](std::size_t slot, std::uint64_t) {
        ChunkSlot& chunk = slots[slot];
        chunk.stoppedBefore = link.stopped;
        chunk.pending = link.pending;
        if (link.stopped) return;
        // An odd count of numbers leaves the last one waiting for its longitude.
        const std::size_t total = chunk.numbers.size() + (link.pending.present ? 1 : 0);
        if (total % 2 == 1) {
            link.pending = PendingNumber{true, chunk.numbers.empty() ? link.pending.value : chunk.numbers.back()};
        } else {
            link.pending = PendingNumber{};
        }
        if (chunk.stoppedHere) {
            link.stopped = true;
            pipeline.stopProducing();
        }
    };
    stages.finish = [&](std::size_t slot, std::uint64_t) { writeChunkText(grids, slots[slot]); };
    stages.consume = [&](std::size_t slot, std::uint64_t) {
        const std::vector<char>& text = slots[slot].text;
        return writeText(storage.writer, text.data(), text.size());
    };
    if (!pipeline.run(stages)) return false;

    if (storage.writer.failed || link.stopped) return true;
    if (reader.handedOver()) {
        // A token longer than a chunk: the rest is read as the single-threaded run reads.
        const std::vector<unsigned char> rest = reader.rest();
        startReadingMemoryThenFile(storage.reader, rest.data(), rest.size(), reader.ended() ? FileHandle{} : input,
                                   !anyChunk);
        processPositions(grids, storage, link.pending);
        return true;
    }
    storage.reader.readErrorCode = reader.readError();
    return true;
}

}  // namespace geoidbatch
