#include <cstdio>

#include "batch_run.h"

int main() {
    const geoidbatch::RunOutcome outcome = geoidbatch::runBatch();
    if (outcome.message[0] != '\0') {
        // If even standard error fails, the exit status still tells.
        static_cast<void>(std::fprintf(stderr, "%s\n", outcome.message));
    }
    return outcome.exitStatus;
}
