/*
 * Keeps one progress line on standard error, redrawn at most every 250 ms. update() works out the
 * share done, the rate and the time left from the time since construction. erase() blanks the
 * line, but only once one has been shown, so a run calls it before any other message.
 */
#include "common/progress.h"

#include <cstdio>

namespace geoidbatch {

// A zero total turns the line off, which also keeps update() from dividing by it. shownAt_ starts
// at start_, so the first line waits a quarter second.
Progress::Progress(bool enabled, std::uint64_t total, const char* rateFormat) :
    enabled_(enabled && total > 0), total_(total), rateFormat_(rateFormat), start_(Clock::now()), shownAt_(start_) {}

void Progress::update(const Advance& advance) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (now - shownAt_ < std::chrono::milliseconds(250)) return;
    shownAt_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double share = static_cast<double>(advance.done) / static_cast<double>(total_);
    // The time left scales the time so far by what remains. At 40 s with a quarter done, 40 x 0.75
    // / 0.25 gives 120 s left; with nothing done yet it shows 0.
    const double left = share > 0 ? seconds * (1 - share) / share : 0;
    char rate[64];
    static_cast<void>(
        std::snprintf(rate, sizeof rate, rateFormat_, static_cast<double>(advance.items) / seconds / 1e6));
    static_cast<void>(std::fprintf(stderr, "\rgeoidbatch: %3.0f%%  %s  %.0f s left   ", share * 100, rate, left));
    static_cast<void>(std::fflush(stderr));
    shown_ = true;
}

void Progress::erase() {
    if (!shown_) return;
    // Seventy blanks cover the last line drawn, and the second carriage return leaves the cursor
    // at its start.
    static_cast<void>(std::fprintf(stderr, "\r%70s\r", ""));
    static_cast<void>(std::fflush(stderr));
    shown_ = false;
}

}  // namespace geoidbatch
