/*
 * Writes the commands' text to the standard streams, checked. reportError() prefixes and escapes a
 * message and hands it to writeStandardError(), which ends the process with status 2 when standard
 * error cannot take it. writeStandardOutput() instead reports its failure there and returns false.
 */
#include "common/standard_streams.h"

#include <cstdio>

#include "common/printable_text.h"
#include "common/system_reason.h"
#include "io/platform.h"

namespace geoidbatch {

void writeStandardError(std::string_view text) {
    // Through the C stream, so that a Windows console gets its own line ends.
    if (std::fwrite(text.data(), 1, text.size(), stderr) != text.size() || std::fflush(stderr) != 0) {
        endProcessNow(2);
    }
}

void reportError(std::string_view message) { writeStandardError("geoidbatch: " + printableText(message) + "\n"); }

bool writeStandardOutput(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) return true;
    // The error code is read before reportError runs, since writing the message could change it.
    const int code = lastSystemError();
    reportError("cannot write standard output: " + systemReason(code));
    return false;
}

std::string shown(const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

}  // namespace geoidbatch
