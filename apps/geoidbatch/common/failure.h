#pragma once
// Why a command could not go on, as a value that travels up to the one place that shows
// it: what failed, and the system's reason, read at the failure before any other call
// could change it.

#include <string>

#include "common/system_reason.h"

namespace geoidbatch {

struct Failure {
    std::string what;     ///< "cannot open a.txt", "a.csv: no column named ..."
    int systemError = 0;  ///< the system's error code read at the failure; 0 when the system did not fail

    /// `what`, followed by ": " and the system's words when there is a code.
    std::string message() const { return systemError == 0 ? what : what + ": " + systemReason(systemError); }
};

}  // namespace geoidbatch
