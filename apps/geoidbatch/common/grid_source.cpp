/*
 * Registers the grid-source options on a CLI11 command and turns what they gave into a readable
 * description or an opened GridSet. describeGridSource and openGridSource test the fields in the
 * same order (model, then files, then directory, then the GEOIDBATCH_GRIDS variable), so the
 * description names what is opened. pathFromArgument is where command-line text becomes a path.
 */
#include "common/grid_source.h"

#include <cstdlib>

namespace geoidbatch {

namespace {

const char* const GRIDS_VARIABLE = "GEOIDBATCH_GRIDS";

// Empty both when the variable is unset and when it is set to an empty string; callers take empty
// as no setting, which describeGridSource reports as the working directory.
std::string defaultDirectory() {
    const char* variable = std::getenv(GRIDS_VARIABLE);
    return variable != nullptr && *variable != '\0' ? variable : "";
}

}  // namespace

std::filesystem::path pathFromArgument(const std::string& argument) {
    // Built from a u8string so that std::filesystem reads the bytes as UTF-8 rather than in the
    // platform's narrow native encoding.
    return std::filesystem::path(std::u8string(argument.begin(), argument.end()));
}

void addGridSourceOptions(CLI::App& command, GridSource& source) {
    CLI::Option* directory = command.add_option("--grids", source.directory,
                                                "Directory holding grid files under the eighteen fixed names "
                                                "(k7306u00.bin ... k7306g00.bin), used in their priority")
                                 ->option_text("DIR");
    CLI::Option* files = command.add_option("--grid", source.files,
                                            "Grid file of any name; repeat it for more, the first given first "
                                            "in priority")
                             ->option_text("FILE")
                             ->allow_extra_args(false);
    CLI::Option* model = command.add_option("--model", source.model, "Installed model, such as egm96-15")
                             ->option_text("NAME");
    // Any two of the three given together make CLI11 reject the command line, so the functions
    // below see at most one of them set.
    directory->excludes(files)->excludes(model);
    files->excludes(model);
}

std::string describeGridSource(const GridSource& source) {
    if (!source.model.empty()) return "model " + source.model;
    if (!source.files.empty()) return source.files.size() == 1 ? source.files[0] : "the grid files given";
    if (!source.directory.empty()) return source.directory;
    const std::string fallback = defaultDirectory();
    return fallback.empty() ? "the working directory" : fallback + " (from " + GRIDS_VARIABLE + ")";
}

GridSet openGridSource(const GridSource& source) {
    try {
        if (!source.model.empty()) return GridSet::openModel(source.model);
        if (!source.files.empty()) {
            std::vector<std::filesystem::path> paths;
            for (const std::string& file : source.files) paths.push_back(pathFromArgument(file));
            return GridSet::openFiles(paths);
        }
        const std::string directory = !source.directory.empty() ? source.directory : defaultDirectory();
        return GridSet::openDirectory(pathFromArgument(directory));
    } catch (const GridSetError& error) {
        throw GridSetError(std::string(error.what()) +
                               "; point elsewhere with --grids DIR, --grid FILE or --model NAME, or set " +
                               GRIDS_VARIABLE,
                           error.report());
    }
}

}  // namespace geoidbatch
