#pragma once
// Why a command could not go on, as a value that travels up to the one place that shows
// it: what failed, and the system's reason, read at the failure before any other call
// could change it.

#include <stdexcept>
#include <string>
#include <utility>

#include "common/system_reason.h"

namespace geoidbatch {

struct CommandFailure {
    std::string what;     ///< "cannot open a.txt", "a.csv: no column named ..."
    int systemError = 0;  ///< the system's error code read at the failure; 0 when the system did not fail

    /// `what`, followed by ": " and the system's words when there is a code.
    std::string message() const { return systemError == 0 ? what : what + ": " + systemReason(systemError); }
};

/// The program's one exception: a CommandFailure that has to cross code that cannot return
/// it (a file's filler, a reader deep in a run, GDAL's callbacks) to the command that
/// reports it. what() is its message.
class CommandError : public std::runtime_error {
public:
    explicit CommandError(CommandFailure failure) :
        std::runtime_error(failure.message()), failure_(std::move(failure)) {}
    /// A failure that the message alone says: the request's own fault, or one whose
    /// system reason is already in the words.
    explicit CommandError(const std::string& what) : CommandError(CommandFailure{what, 0}) {}

    const CommandFailure& failure() const { return failure_; }

private:
    CommandFailure failure_;
};

}  // namespace geoidbatch
