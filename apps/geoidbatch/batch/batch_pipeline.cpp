// The batch run on several threads. The calling thread reads "input.usr" in blocks, as
// the single-threaded run does, each into a chunk of its own, and ends each chunk after
// its last blank, so that no number is split between two chunks. Workers turn the chunks
// into numbers, then, one chunk at a time in input order, learn whether their first
// number completes a pair begun in the chunk before and whether reading stopped before
// them; then they interpolate and format their pairs side by side. One more thread
// writes the chunks' text in input order. The bytes written, the status and the message
// are those of the single-threaded run.

#include <cstring>
#include <vector>

#include "batch/batch_internal.h"
#include "format/decimal_text.h"
#include "common/ordered_pipeline.h"
#include "io/text_buffer.h"

namespace geoidbatch {

namespace {

// Room kept ahead of each read for the token that the read before cut; a longer token
// makes the chunk grow once.
constexpr std::size_t CARRY_ROOM = 4096;

// One chunk in flight: its bytes, how many numbers it holds and the last of them, what
// came in from the chunks before it, and its text. The numbers themselves stay with the
// worker that reads them and then interpolates them: memory touched for the first time
// is dear, and a worker's is used again for every chunk it takes.
struct ChunkSlot {
    TextBuffer input;
    bool cutByReadError = false;  // a failed read ended the input inside its last token
    std::size_t numberCount = 0;
    double lastNumber = 0;
    bool stoppedHere = false;     // something that is not a number ends the reading here
    bool stoppedBefore = false;
    PendingNumber pending;        // a latitude from the chunks before, for the first number
    TextBuffer text;
};

// The numbers of the chunk that this thread works on.
std::vector<double>& workerNumbers() {
    thread_local std::vector<double> numbers;
    return numbers;
}

// What passes from one chunk to the next, in input order.
struct ChunkLink {
    bool stopped = false;
    PendingNumber pending;
};

// The reading side: each read of the file becomes a chunk, less the token that the
// read's end may have cut, which starts the next chunk.
class ChunkReader {
public:
    ChunkReader(FileHandle input, const BatchSettings& settings)
        : input_(input), readSize_(settings.readSize > 0 ? settings.readSize : 1), tokenLimit_(settings.tokenLimit) {}

    // The next chunk into `chunk`. It ends after a blank, or, at the end of the input,
    // with a blank added (which ends its last token as the end of the input does), or,
    // after a read error, inside the token that the error cut (`cutByReadError`). False
    // when no bytes are left, or at a token longer than tokenLimit (handedOver()).
    bool next(TextBuffer& chunk, bool& cutByReadError) {
        chunk.clear();
        // A read and a token carried in fit without moving the chunk's bytes.
        chunk.reserve(readSize_ + CARRY_ROOM);
        chunk.append(std::string_view(carry_.data(), carry_.size()));
        carry_.clear();
        cutByReadError = false;
        for (;;) {
            if (ended_) {
                if (chunk.size() == 0) return false;
                if (readError_ != 0) {
                    cutByReadError = true;
                } else {
                    chunk.append(" ");
                }
                return true;
            }
            char* at = chunk.room(readSize_);
            std::int64_t got = readSome(input_, at, readSize_);
            if (got <= 0) {
                ended_ = true;
                if (got < 0) readError_ = lastSystemError();
                continue;
            }
            // A 0x1A byte ends the input wherever it stands; nothing after it is read.
            if (const void* stop = std::memchr(at, END_OF_TEXT, static_cast<std::size_t>(got))) {
                got = static_cast<const char*>(stop) - at;
                ended_ = true;
            }
            chunk.commit(static_cast<std::size_t>(got));
            // The bytes carried in hold no blank: only the new ones can end the chunk.
            const char* begin = chunk.data();
            const char* blank = begin + chunk.size();
            while (blank > at && !isInputBlank(blank[-1])) --blank;
            if (blank > at) {
                carry_.assign(blank, begin + chunk.size());
                chunk.truncate(static_cast<std::size_t>(blank - begin));
                return true;
            }
            if (chunk.size() > tokenLimit_) {
                rest_.assign(begin, begin + chunk.size());
                handedOver_ = true;
                return false;
            }
        }
    }

    int readError() const { return readError_; }
    bool handedOver() const { return handedOver_; }
    bool ended() const { return ended_; }
    // The bytes not yet handed out in chunks, when handedOver().
    const std::vector<char>& rest() const { return rest_; }

private:
    FileHandle input_;
    std::size_t readSize_;
    std::size_t tokenLimit_;
    std::vector<char> carry_;  // the start of a token that a read's end cut
    std::vector<char> rest_;
    bool ended_ = false;
    bool handedOver_ = false;
    int readError_ = 0;
};

// The numbers of one chunk. Reading stops at the first thing that is not a number, as
// everywhere. In a chunk that a read error cut, a token that reaches the chunk's end is
// incomplete: it is no number, and no stop either, for the read error ends the reading.
void parseChunk(ChunkSlot& slot, bool atStart) {
    std::vector<double>& numbers = workerNumbers();
    numbers.clear();
    slot.stoppedHere = false;
    const auto finish = [&] {
        slot.numberCount = numbers.size();
        slot.lastNumber = numbers.empty() ? 0.0 : numbers.back();
    };
    const char* p = slot.input.data();
    const char* end = p + slot.input.size();
    if (atStart && p < end && static_cast<unsigned char>(*p) == BYTE_ORDER_MARK[0]) {
        std::size_t matched = 1;
        while (matched < 3 && p + matched < end && static_cast<unsigned char>(p[matched]) == BYTE_ORDER_MARK[matched]) {
            ++matched;
        }
        if (matched == 3) {
            p += 3;
        } else {
            slot.stoppedHere = !(slot.cutByReadError && p + matched == end);
            return finish();
        }
    }
    for (;;) {
        while (p < end && isInputBlank(*p)) ++p;
        if (p == end) return finish();
        const DecimalParse parsed = parseDecimal(p, end);
        if (parsed.reachedEnd && slot.cutByReadError) return finish();
        if (!parsed.isNumber) {
            slot.stoppedHere = true;
            return finish();
        }
        numbers.push_back(parsed.value);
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
    const std::vector<double>& numbers = workerNumbers();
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
        char* line = slot.text.room(count * VALUE_LINE_CAPACITY);
        std::size_t length = 0;
        for (std::size_t k = 0; k < count; ++k) length += formatValueLine(outputValue(values[k], statuses[k]), line + length);
        slot.text.commit(length);
    }
}

}  // namespace

bool processPositionsInThreads(const GridSet& grids, RunStorage& storage, FileHandle input,
                               const BatchSettings& settings) {
    // Enough chunks in flight to keep every worker busy while one is read and one is
    // written, and no more: memory stays bounded.
    const std::size_t slotCount = static_cast<std::size_t>(settings.threads) + 2;
    std::vector<ChunkSlot> slots(slotCount);
    ChunkReader reader(input, settings);
    ChunkLink link;
    bool anyChunk = false;
    OrderedPipeline pipeline(slotCount, settings.threads);

    OrderedPipeline::Stages stages;
    stages.produce = [&](std::size_t slot, std::uint64_t) {
        const bool produced = reader.next(slots[slot].input, slots[slot].cutByReadError);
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
        const std::size_t total = chunk.numberCount + (link.pending.present ? 1 : 0);
        if (total % 2 == 1) {
            link.pending = PendingNumber{true, chunk.numberCount == 0 ? link.pending.value : chunk.lastNumber};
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
        const TextBuffer& text = slots[slot].text;
        return writeThrough(storage.writer, text.data(), text.size());
    };
    if (!pipeline.run(stages)) return false;

    if (storage.writer.failed || link.stopped) return true;
    if (reader.handedOver()) {
        // A token longer than a chunk: the rest is read as the single-threaded run reads.
        const std::vector<char>& rest = reader.rest();
        startReadingMemoryThenFile(storage.reader, reinterpret_cast<const unsigned char*>(rest.data()), rest.size(),
                                   reader.ended() ? FileHandle{} : input, !anyChunk);
        processPositions(grids, storage, link.pending);
        return true;
    }
    storage.reader.readErrorCode = reader.readError();
    return true;
}

}  // namespace geoidbatch
