#pragma once
// The system's words for why a call failed, for messages that a person reads.

#include <string>

namespace geoidbatch {

/// The system's text for error `code` (an errno value, or a Windows error code).
std::string systemReason(int code);

}  // namespace geoidbatch
