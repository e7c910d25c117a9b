#pragma once
// One line on standard error, refreshed a few times a second while a long run goes on:
// how far it is, how fast it goes and how long it has left. Only where a terminal shows
// standard error; a progress line that cannot be written changes nothing else.

#include <chrono>
#include <cstdint>

namespace geoidbatch {

class Progress {
public:
    /// `total` is the work to do in the unit update() counts it in (bytes of input, cells);
    /// `rateFormat` is a printf format for the rate in millions of items a second, such as
    /// "%.2f M positions/s".
    Progress(bool enabled, std::uint64_t total, const char* rateFormat);

    /// How far a run is: `done` of the total, and `items` items through so far.
    struct Advance {
        std::uint64_t done = 0;
        std::uint64_t items = 0;
    };

    void update(const Advance& advance);

    /// Clears the line, so that a message or the run's end is written on a clean one.
    void erase();

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool shown_ = false;
    std::uint64_t total_;
    const char* rateFormat_;
    Clock::time_point start_;
    Clock::time_point shownAt_;
};

}  // namespace geoidbatch
