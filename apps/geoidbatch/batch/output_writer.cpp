/*
 * Records only the first failure's system reason; after it, every write is refused, and finish
 * reports any failed write or close.
 */
#include "batch/output_writer.h"

namespace geoidbatch {

void OutputWriter::recordFailure() {
    if (errorCode_ == 0) errorCode_ = lastSystemError();
}

bool OutputWriter::write(std::string_view text) {
    if (errorCode_ != 0) return false;
    // Empty text skips writeAll and succeeds unless an earlier failure was recorded.
    if (!text.empty() && !writeAll(file_, text.data(), text.size())) recordFailure();
    return errorCode_ == 0;
}

bool OutputWriter::finish() {
    if (!closeFile(file_)) recordFailure();
    file_ = FileHandle{};
    return errorCode_ == 0;
}

}  // namespace geoidbatch
