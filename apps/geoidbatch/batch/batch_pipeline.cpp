#include "batch/batch_pipeline.h"

#include <span>
#include <vector>

#include "common/ordered_pipeline.h"

namespace geoidbatch {

namespace {

// Pairs are interpolated and formatted a batch at a time: large enough that a bulk query
// runs at full speed, small enough to stay in the cache.
constexpr std::size_t PAIR_BATCH = 4096;

// A latitude read without its longitude yet.
struct PendingNumber {
    bool present = false;
    double value = 0;
};

// One chunk in flight: its bytes, its numbers, what came in from the chunks before it,
// and its text. The numbers keep their storage from one chunk to the next that the slot
// takes, since memory touched for the first time is dear. They live in the slot rather
// than in thread_local storage, whose destructors in worker threads MinGW's runtime runs
// after freeing the storage.
struct ChunkSlot {
    InputChunk input;
    std::vector<double> numbers;
    bool stoppedHere = false;  // something that is not a number ends the reading here
    bool stoppedBefore = false;
    PendingNumber pending;  // a latitude from the chunks before, for the first number
    TextBuffer text;
};

// What passes from one chunk to the next, in input order.
struct ChunkLink {
    bool stopped = false;
    PendingNumber pending;
};

void readNumbers(ChunkSlot& slot) {
    slot.numbers.clear();
    slot.stoppedHere = readChunkNumbers(slot.input, slot.numbers);
}

// The chunk's place in the input: whether the reading stopped before it, and whether its
// first number completes a pair; an odd count of numbers leaves the last one waiting.
void linkChunk(ChunkSlot& slot, ChunkLink& link) {
    slot.stoppedBefore = link.stopped;
    slot.pending = link.pending;
    if (link.stopped) return;
    const std::size_t total = slot.numbers.size() + (link.pending.present ? 1 : 0);
    if (total % 2 == 1) {
        link.pending = PendingNumber{true, slot.numbers.empty() ? link.pending.value : slot.numbers.back()};
    } else {
        link.pending = PendingNumber{};
    }
    link.stopped = slot.stoppedHere;
}

// A batch of positions in degrees, in the two arrays a bulk query takes.
struct PositionBatch {
    double lat[PAIR_BATCH];
    double lon[PAIR_BATCH];
};

// Takes up to PAIR_BATCH pairs from `numbers` at `next`, the first completing `pending`,
// into `batch`; returns their count.
std::size_t takePositions(const std::vector<double>& numbers, std::size_t& next, PendingNumber& pending,
                          PositionBatch& batch) {
    std::size_t count = 0;
    while (count < PAIR_BATCH) {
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
        batch.lat[count] = position.lat;
        batch.lon[count] = position.lon;
        ++count;
    }
    return count;
}

// Interpolates and formats the chunk's pairs.
void writeChunkText(const GridSet& grids, ChunkSlot& slot) {
    slot.text.clear();
    if (slot.stoppedBefore) return;
    // The run applies its own longitude rule, and none to latitudes beyond the poles; the
    // grids compare what it gives them.
    QueryOptions options;
    options.longitudes = Longitudes::asGiven;
    options.latitudes = Latitudes::asGiven;
    options.threads = 1;
    PositionBatch positions;
    double values[PAIR_BATCH];
    Status statuses[PAIR_BATCH];
    const std::vector<double>& numbers = slot.numbers;
    std::size_t next = 0;
    PendingNumber pending = slot.pending;
    for (;;) {
        const std::size_t count = takePositions(numbers, next, pending, positions);
        if (count == 0) return;
        grids.heights(std::span(positions.lat, count), std::span(positions.lon, count), std::span(values, count),
                      std::span(statuses, count), {}, options);
        char* line = slot.text.room(count * VALUE_LINE_CAPACITY);
        std::size_t length = 0;
        for (std::size_t k = 0; k < count; ++k)
            length += formatValueLine(outputValue(values[k], statuses[k]), line + length);
        slot.text.commit(length);
    }
}

}  // namespace

int processPositions(const GridSet& grids, ChunkReader& reader, OutputWriter& writer, unsigned threads) {
    OrderedPipeline pipeline(threads);
    std::vector<ChunkSlot> slots(pipeline.slots());
    ChunkLink link;

    OrderedPipeline::Stages stages;
    stages.produce = [&](std::size_t slot, std::uint64_t) { return reader.next(slots[slot].input); };
    stages.prepare = [&](std::size_t slot, std::uint64_t) { readNumbers(slots[slot]); };
    stages.inOrder = [&](std::size_t slot, std::uint64_t) {
        linkChunk(slots[slot], link);
        if (link.stopped) pipeline.stopProducing();
    };
    stages.finish = [&](std::size_t slot, std::uint64_t) { writeChunkText(grids, slots[slot]); };
    stages.consume = [&](std::size_t slot, std::uint64_t) { return writer.write(slots[slot].text.view()); };
    pipeline.run(stages);
    // A read that failed after the reading stopped, or after a write failed, is no one's.
    const bool readingEnded = link.stopped || writer.errorCode() != 0;
    return readingEnded ? 0 : reader.readError();
}

}  // namespace geoidbatch
