#include "commands.h"

#include <cstdio>

namespace geoidbatch {

void reportError(const std::string& message) {
    // If even standard error fails, the exit status still tells.
    static_cast<void>(std::fprintf(stderr, "geoidbatch: %s\n", message.c_str()));
}

}  // namespace geoidbatch
