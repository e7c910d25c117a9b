/*
 * Turns a system error code into a string, through a 200-byte buffer that describeSystemError
 * fills.
 */
#include "common/system_reason.h"

#include "io/platform.h"

namespace geoidbatch {

std::string systemReason(int code) {
    char reason[200];
    describeSystemError(code, reason, sizeof reason);
    return reason;
}

}  // namespace geoidbatch
