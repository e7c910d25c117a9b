/*
 * Runs the stages of OrderedPipeline either all on the calling thread or split between the calling
 * thread as producer, workers_ worker threads and one consumer thread. The threads share one mutex
 * guarding the slot states and the counters produced_, taken_ and turn_; a chunk's index modulo
 * slots_ picks its slot, and each slot cycles free, filled, done, free. reset runs at the start of
 * each run, so a pipeline can be run again. stopAll ends every thread at its next wait;
 * stopProducing ends only the producer's loop.
 */
#include "common/ordered_pipeline.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace geoidbatch {

unsigned threadCount(unsigned asked) {
    if (asked != 0) return std::min(asked, MAX_WORKERS);
    // hardware_concurrency may report 0 when it cannot tell; the clamp turns that into 1.
    return std::clamp(std::thread::hardware_concurrency(), 1u, MAX_WORKERS);
}

void OrderedPipeline::run(const Stages& stages) {
    // Threads that cannot be started leave the work to this one.
    if (workers_ == 0 || !runOnThreads(stages)) runAlone(stages);
}

void OrderedPipeline::reset() {
    const std::lock_guard lock(mutex_);
    states_.assign(slots_, SlotState::free);
    produced_ = taken_ = turn_ = 0;
    stopRequested_ = producerDone_ = stopped_ = false;
}

void OrderedPipeline::runAlone(const Stages& stages) {
    reset();
    for (std::uint64_t index = 0;; ++index) {
        {
            const std::lock_guard lock(mutex_);
            // Checked under the lock because stopProducing may be called from any stage.
            if (stopRequested_) break;
        }
        if (!stages.produce(0, index)) break;
        if (stages.prepare) stages.prepare(0, index);
        if (stages.inOrder) stages.inOrder(0, index);
        if (stages.finish) stages.finish(0, index);
        if (!stages.consume(0, index)) break;
    }
}

bool OrderedPipeline::runOnThreads(const Stages& stages) {
    reset();
    std::vector<std::thread> threads;
    try {
        // Reserved up front so that emplace_back can fail only in starting a thread, leaving the
        // threads already started in the vector to be stopped and joined.
        threads.reserve(workers_ + 1);
        for (unsigned k = 0; k < workers_; ++k) threads.emplace_back([this, &stages] { workLoop(stages); });
        threads.emplace_back([this, &stages] { consumeLoop(stages); });
    } catch (const std::system_error&) {
        stopAll();
        for (std::thread& thread : threads) thread.join();
        return false;
    }

    for (std::uint64_t index = 0;; ++index) {
        // With 4 workers there are 6 slots, so chunk 6 goes to slot 0 and waits until chunk 0 has
        // been consumed.
        const std::size_t slot = index % slots_;
        {
            std::unique_lock lock(mutex_);
            slotFreed_.wait(lock, [&] { return states_[slot] == SlotState::free || stopped_ || stopRequested_; });
            if (stopped_ || stopRequested_) break;
        }
        // Producing runs unlocked: it reads input while the others work.
        const bool filled = stages.produce(slot, index);
        if (!filled) break;
        {
            const std::lock_guard lock(mutex_);
            states_[slot] = SlotState::filled;
            produced_ = index + 1;
        }
        chunkFilled_.notify_one();
    }
    {
        const std::lock_guard lock(mutex_);
        producerDone_ = true;
    }
    // Idle workers wake to find nothing left and return; the consumer may be waiting for an index
    // that will never be produced.
    chunkFilled_.notify_all();
    chunkDone_.notify_one();
    for (std::thread& thread : threads) thread.join();
    return true;
}

void OrderedPipeline::workLoop(const Stages& stages) {
    for (;;) {
        std::uint64_t index = 0;
        {
            std::unique_lock lock(mutex_);
            chunkFilled_.wait(lock, [&] { return taken_ < produced_ || producerDone_ || stopped_; });
            // taken_ == produced_ here means the producer is done and every chunk has been handed
            // out.
            if (stopped_ || taken_ == produced_) return;
            // Handing out indices in increasing order means the chunk numbered turn_ is always
            // held by some worker, so the wait for the turn below cannot stall.
            index = taken_++;
        }
        const std::size_t slot = index % slots_;
        if (stages.prepare) stages.prepare(slot, index);
        {
            std::unique_lock lock(mutex_);
            turnPassed_.wait(lock, [&] { return turn_ == index || stopped_; });
            if (stopped_) return;
        }
        if (stages.inOrder) stages.inOrder(slot, index);
        {
            const std::lock_guard lock(mutex_);
            turn_ = index + 1;
        }
        // notify_all because each waiting worker waits for its own index, and only the one holding
        // the new turn_ can go on.
        turnPassed_.notify_all();
        if (stages.finish) stages.finish(slot, index);
        {
            const std::lock_guard lock(mutex_);
            states_[slot] = SlotState::done;
        }
        chunkDone_.notify_one();
    }
}

void OrderedPipeline::consumeLoop(const Stages& stages) {
    for (std::uint64_t index = 0;; ++index) {
        const std::size_t slot = index % slots_;
        {
            std::unique_lock lock(mutex_);
            chunkDone_.wait(lock, [&] {
                return (index < produced_ && states_[slot] == SlotState::done) || stopped_ ||
                       (producerDone_ && index >= produced_);
            });
            // After the wait, index >= produced_ can only hold once the producer is done and every
            // chunk has been consumed.
            if (stopped_ || index >= produced_) return;
        }
        const bool goOn = stages.consume(slot, index);
        if (!goOn) {
            // A false consume stops the producer, the workers and this loop alike; chunks still in
            // flight are dropped.
            stopAll();
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            // Freed only after consume, so the producer cannot refill a slot whose results have
            // not yet been taken.
            states_[slot] = SlotState::free;
        }
        slotFreed_.notify_one();
    }
}

void OrderedPipeline::stopAll() {
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    // Every condition is notified, since any kind of waiter may be blocked and each predicate also
    // tests stopped_.
    slotFreed_.notify_all();
    chunkFilled_.notify_all();
    turnPassed_.notify_all();
    chunkDone_.notify_all();
}

void OrderedPipeline::stopProducing() {
    {
        const std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    // Only the producer loop reads stopRequested_, and it waits on slotFreed_; workers and the
    // consumer go on with the chunks already produced.
    slotFreed_.notify_all();
}

}  // namespace geoidbatch
