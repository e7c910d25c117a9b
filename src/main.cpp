#include <cstdio>

#include "batch.h"

int main() {
    const RunOutcome outcome = runBatch();
    if (outcome.message[0] != '\0') {
        // If even standard error fails, the exit status still tells.
        static_cast<void>(std::fprintf(stderr, "%s\n", outcome.message));
    }
    return outcome.exitStatus;
}
