#include "commands.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "CLI/CLI.hpp"
#include "geoidbatch/version.h"

#include "common/command.h"
#include "common/nearest_name.h"
#include "common/printable_text.h"
#include "common/standard_streams.h"
#include "convert/convert_command.h"
#include "grids/grids_command.h"
#include "heights/heights_command.h"
#include "io/platform.h"
#include "models/models_command.h"

// raster is built only with GDAL (CMakeLists.txt leaves raster/ out otherwise).
#ifdef GEOIDBATCH_WITH_GDAL
#include "raster/raster_command.h"
#endif

namespace geoidbatch {

namespace {

// The long names of `app`'s options, without their dashes.
std::vector<std::string> optionNames(const CLI::App* app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app->get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back(name);
    }
    return names;
}

// "; did you mean --quiet?" for arguments left over that come near an option of `app`
// (CLI11 leaves them to the command, or to the program when no command took them), in
// the order `message` names them.
std::string optionSuggestions(const CLI::App* app, const std::string& message) {
    struct Guess {
        std::size_t place;
        std::string nearest;
        std::string word;
    };
    std::vector<Guess> guesses;
    for (const CLI::App* from = app; from != nullptr; from = from->get_parent()) {
        for (const std::string& argument : from->remaining()) {
            if (argument.size() < 3 || argument.compare(0, 2, "--") != 0) continue;
            const std::size_t value = argument.find('=');
            const std::string word = argument.substr(2, value == std::string::npos ? value : value - 2);
            const std::string nearest = nearestName(word, optionNames(app));
            if (!nearest.empty()) guesses.push_back(Guess{message.find(argument), "--" + nearest, "--" + word});
        }
    }
    std::sort(guesses.begin(), guesses.end(), [](const Guess& a, const Guess& b) { return a.place < b.place; });
    if (guesses.empty()) return {};
    if (guesses.size() == 1) return "; did you mean " + guesses[0].nearest + "?";
    std::string text = "; did you mean";
    for (std::size_t k = 0; k < guesses.size(); ++k) {
        text += (k == 0 ? " " : ", ") + guesses[k].nearest + " for " + guesses[k].word;
    }
    return text + "?";
}

// Usage errors: one short line on standard error and status 2, as people expect.
std::string usageFailure(const CLI::App* app, const CLI::Error& error) {
    std::string command = app->get_name();
    for (const CLI::App* parent = app->get_parent(); parent != nullptr; parent = parent->get_parent()) {
        command.insert(0, parent->get_name() + " ");
    }
    std::string message = "geoidbatch: ";
    message += printableText(error.what() + optionSuggestions(app, error.what()));
    message += "\nRun '";
    message += command;
    message += " --help' for more information.\n";
    return message;
}

}  // namespace

int runCommandLine(int argc, char** argv) {
    const std::vector<std::string> arguments = commandLineArguments(argc, argv);
    CLI::App app(
        "Geoid heights interpolated from grid files.\n\n"
        "Without arguments: the batch run, which reads positions in radians from input.usr in the\n"
        "working directory and writes one height per position to output.usr.",
        "geoidbatch");
    app.set_version_flag("--version", std::string("geoidbatch ") + VERSION);
    app.require_subcommand(1, 1);
    app.failure_message(usageFailure);

    // Each command puts itself on the command line through the add function of its folder.
    const std::vector<Command> commands = {
        addHeightsCommand(app), addGridsCommand(app), addConvertCommand(app),
#ifdef GEOIDBATCH_WITH_GDAL
        addRasterCommand(app),
#endif
        addModelsCommand(app),
    };

    // A first word that names no command would otherwise read as a missing one.
    const std::string first = arguments.size() > 1 ? arguments[1] : std::string();
    std::vector<std::string> commandNames;
    commandNames.reserve(commands.size());
    for (const Command& command : commands) commandNames.push_back(command.app->get_name());
    if (!first.empty() && first[0] != '-' &&
        std::find(commandNames.begin(), commandNames.end(), first) == commandNames.end()) {
        if (first == "raster") {
            reportError("raster needs GDAL, and this build of geoidbatch was made without it");
            return 2;
        }
        const std::string nearest = nearestName(first, commandNames);
        reportError("unknown command '" + first + "'" + (nearest.empty() ? "" : "; did you mean " + nearest + "?"));
        writeStandardError("Run 'geoidbatch --help' for more information.\n");
        return 2;
    }

    // CLI11 takes the arguments after the program's name, last first, and the command's
    // own spellings of its options as the options they mean (up to a "--", after which
    // every argument is a value).
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend() - 1);
    for (const Command& command : commands) {
        if (command.app->get_name() != first || command.spellings.empty()) continue;
        const auto end = std::find(reversed.rbegin(), reversed.rend(), "--");
        for (auto argument = reversed.rbegin(); argument != end; ++argument) {
            for (const auto& [spelling, option] : command.spellings) {
                if (*argument == spelling) *argument = option;
            }
        }
    }
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        // Help and version as CLI11 words them; a usage error points to the help of the
        // command whose line it was.
        CLI::App* failed = &app;
        for (const Command& command : commands) {
            if (command.app->parsed() && error.get_exit_code() != 0) failed = command.app;
        }
        // Taken here and written checked: help into a full disk or a closed pipe is a
        // failure like any other output's.
        std::ostringstream out;
        std::ostringstream errors;
        const int status = failed->exit(error, out, errors);
        writeStandardError(errors.str());
        if (!writeStandardOutput(out.str())) return 2;
        return status == 0 ? 0 : 2;
    }
    for (const Command& command : commands) {
        if (command.app->parsed()) return command.run();
    }
    return 2;
}

}  // namespace geoidbatch
