#pragma once
// Work on a stream in chunks, on several threads, with results in input order. The
// calling thread produces chunks one after another. Worker threads take them in order
// and work on each in three stages: `prepare` in parallel, `inOrder` one chunk at a time
// in chunk order (for what depends on the chunks before), then `finish` in parallel.
// One more thread consumes the results in chunk order. At most slots() chunks are in
// flight, so memory stays bounded however long the stream. A run on one thread, or one
// whose threads cannot be started, runs every stage on the calling thread instead, one
// chunk after another, in slot 0: the results are the same.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace geoidbatch {

/// The most threads a run takes, whatever it is asked for.
inline constexpr unsigned MAX_WORKERS = 64;

/// The threads a run takes: `asked` (at most MAX_WORKERS), or for 0 one for each hardware
/// thread of the machine, from 1 to MAX_WORKERS.
unsigned threadCount(unsigned asked);

/// The bytes to read into one chunk when `workers` threads share a run. Each chunk in
/// flight holds its bytes, its text and the working storage of the worker that takes it:
/// with positions as short as "0 0", some eight to twelve times its bytes. Many
/// threads read less at a time, so that a run stays within a few tens of MiB however
/// many there are; `largest` is what few threads read.
inline std::size_t chunkReadSize(unsigned workers, std::size_t largest) {
    constexpr std::size_t IN_FLIGHT_BUDGET = std::size_t{2} << 20;
    constexpr std::size_t SMALLEST = std::size_t{32} << 10;
    const std::size_t share = IN_FLIGHT_BUDGET / (static_cast<std::size_t>(workers) + 2);
    return std::max(SMALLEST, std::min(share, largest));
}

class OrderedPipeline {
public:
    /// Fills chunk `index` into slot `slot`; false when there is no chunk `index`, and
    /// nothing more is produced.
    using Produce = std::function<bool(std::size_t slot, std::uint64_t index)>;
    /// One stage of the work on chunk `index` in slot `slot`.
    using Work = std::function<void(std::size_t slot, std::uint64_t index)>;
    /// Takes the result of chunk `index`; false stops the pipeline: nothing more is
    /// produced, worked on or consumed.
    using Consume = std::function<bool(std::size_t slot, std::uint64_t index)>;

    /// A stage left empty is skipped.
    struct Stages {
        Produce produce;
        Work prepare;
        Work inOrder;
        Work finish;
        Consume consume;
    };

    /// A pipeline for a run on `threads` threads (as threadCount gives them): with more
    /// than one, that many workers; with one, none.
    explicit OrderedPipeline(unsigned threads) :
        slots_(slotCount(threads)), workers_(threads <= 1 ? 0 : std::min(threads, MAX_WORKERS)) {}

    /// The chunks in flight at once on `threads` threads: enough to keep every worker busy
    /// while one is produced and one consumed, and no more; one without workers.
    static std::size_t slotCount(unsigned threads) {
        return threads <= 1 ? 1 : static_cast<std::size_t>(std::min(threads, MAX_WORKERS)) + 2;
    }
    /// The slots the stages are given, from 0: what the caller holds storage for.
    std::size_t slots() const { return slots_; }

    /// Runs the stream to its end, or until the consumer or stopProducing() stops it.
    void run(const Stages& stages);

    /// Produces no more chunks after the one being produced; those produced are still
    /// worked on and consumed. Safe from any stage.
    void stopProducing();

private:
    enum class SlotState { free, filled, done };

    void reset();
    void runAlone(const Stages& stages);
    /// False, before anything is produced, when the threads cannot be started.
    bool runOnThreads(const Stages& stages);
    void workLoop(const Stages& stages);
    void consumeLoop(const Stages& stages);
    void stopAll();

    std::size_t slots_;
    unsigned workers_;
    // One lock, and one condition for each kind of waiter, so that a change wakes only
    // the threads it concerns: waking a thread costs more than most of a chunk's steps.
    std::mutex mutex_;
    std::condition_variable slotFreed_;    // the producer waits for a free slot
    std::condition_variable chunkFilled_;  // workers wait for a chunk to take
    std::condition_variable turnPassed_;   // workers wait for their turn
    std::condition_variable chunkDone_;    // the consumer waits for the next chunk
    std::vector<SlotState> states_;
    std::uint64_t produced_ = 0;  // chunks filled so far
    std::uint64_t taken_ = 0;     // chunks handed to workers
    std::uint64_t turn_ = 0;      // the chunk whose in-order stage may run
    bool stopRequested_ = false;  // produce no more
    bool producerDone_ = false;   // no chunk beyond produced_ will come
    bool stopped_ = false;        // the consumer stopped everything
};

}  // namespace geoidbatch
