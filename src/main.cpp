#include <cstdio>

#include "batch.h"

int main() {
    const RunOutcome outcome = runBatch();
    if (outcome.message[0] != '\0') {
        std::fputs(outcome.message, stderr);
        std::fputc('\n', stderr);
    }
    return outcome.exitStatus;
}
