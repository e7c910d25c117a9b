// geoidbatch: with no arguments the batch run over "input.usr" and "output.usr";
// otherwise one of the commands.

#include <cstdio>
#include <exception>
#include <optional>

#include "batch/batch_run.h"
#include "commands.h"
#include "common/standard_streams.h"
#include "io/platform.h"

namespace {

int runBatchAndReport() {
    const std::optional<geoidbatch::CommandFailure> failure = geoidbatch::runBatch();
    if (!failure) return 0;
    // If even standard error fails, the exit status still tells.
    static_cast<void>(std::fprintf(stderr, "%s\n", failure->message().c_str()));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // First of all: a descriptor 0, 1 or 2 that the caller closed must not be taken by a
    // file the run opens, which would then receive what is meant for standard output.
    geoidbatch::reserveStandardDescriptors();
    if (argc <= 1) return runBatchAndReport();
    geoidbatch::failWritesInsteadOfSignals();
    try {
        return geoidbatch::runCommandLine(argc, argv);
    } catch (const std::exception& error) {
        // What no command turned into a message of its own, such as memory running out.
        geoidbatch::reportError(error.what());
    } catch (...) {
        geoidbatch::reportError("unexpected failure");
    }
    return 2;
}
