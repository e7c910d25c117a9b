// geoidbatch: with no arguments the batch run over "input.usr" and "output.usr";
// otherwise one of the commands.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "batch/batch_run.h"
#include "commands.h"
#include "geoidbatch/version.h"
#include "io/platform.h"

namespace {

int runBatchAndReport() {
    const geoidbatch::RunOutcome outcome = geoidbatch::runBatch();
    if (outcome.message[0] != '\0') {
        // If even standard error fails, the exit status still tells.
        static_cast<void>(std::fprintf(stderr, "%s\n", outcome.message));
    }
    return outcome.exitStatus;
}

// Usage errors: one short line on standard error and status 2, as people expect.
std::string usageFailure(const CLI::App* app, const CLI::Error& error) {
    std::string command = app->get_name();
    for (const CLI::App* parent = app->get_parent(); parent != nullptr; parent = parent->get_parent()) {
        command.insert(0, parent->get_name() + " ");
    }
    std::string message = "geoidbatch: ";
    message += error.what();
    message += "\nRun '";
    message += command;
    message += " --help' for more information.\n";
    return message;
}

int runCommandLine(int argc, char** argv) {
    const std::vector<std::string> arguments = geoidbatch::commandLineArguments(argc, argv);
    CLI::App app("Geoid heights interpolated from grid files.\n\n"
                 "Without arguments: the batch run, which reads positions in radians from input.usr in the\n"
                 "working directory and writes one height per position to output.usr.",
                 "geoidbatch");
    app.set_version_flag("--version", std::string("geoidbatch ") + geoidbatch::VERSION);
    app.require_subcommand(1, 1);
    app.failure_message(usageFailure);

    // Each command's add function (commands.h) puts it on the command line.
    const std::vector<geoidbatch::Command> commands = {
        geoidbatch::addHeightsCommand(app),
        geoidbatch::addGridsCommand(app),
        geoidbatch::addConvertCommand(app),
        geoidbatch::addRasterCommand(app),
    };

    // A first word that names no command would otherwise read as a missing one.
    const std::string first = arguments.size() > 1 ? arguments[1] : std::string();
    if (!first.empty() && first[0] != '-' &&
        std::none_of(commands.begin(), commands.end(),
                     [&first](const geoidbatch::Command& command) { return command.app->get_name() == first; })) {
        geoidbatch::reportError("unknown command '" + first + "'\nRun 'geoidbatch --help' for more information.");
        return 2;
    }

    // CLI11 takes the arguments after the program's name, last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend() - 1);
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        // Help and version as CLI11 words them; a usage error points to the help of the
        // command whose line it was.
        CLI::App* failed = &app;
        for (const geoidbatch::Command& command : commands) {
            if (command.app->parsed() && error.get_exit_code() != 0) failed = command.app;
        }
        const int status = failed->exit(error);
        return status == 0 ? 0 : 2;
    }
    for (const geoidbatch::Command& command : commands) {
        if (command.app->parsed()) return command.run();
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc <= 1) return runBatchAndReport();
    try {
        return runCommandLine(argc, argv);
    } catch (const std::exception& error) {
        // What no command turned into a message of its own, such as memory running out.
        geoidbatch::reportError(error.what());
    } catch (...) {
        geoidbatch::reportError("unexpected failure");
    }
    return 2;
}
