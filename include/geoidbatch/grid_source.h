#pragma once
// Where a grid set takes its grids from: a directory of the batch run's fixed names, a
// grid file, or an installed model. A set opens from a list of them in priority order.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace geoidbatch {

/// One place a GridSet takes grids from.
struct GridSource {
    enum class Kind : std::uint8_t {
        directory,  ///< the eighteen fixed names of the batch run, in their priority
        file,       ///< one grid file of any name
        model,      ///< an installed model, by name
    };

    Kind kind = Kind::file;
    /// The directory or the file as given; empty for a model (and, for a directory,
    /// the working directory).
    std::filesystem::path path;
    /// The model's name; empty for a directory or a file.
    std::string name;

    static GridSource directory(std::filesystem::path path) { return {Kind::directory, std::move(path), {}}; }
    static GridSource file(std::filesystem::path path) { return {Kind::file, std::move(path), {}}; }
    static GridSource model(std::string name) { return {Kind::model, {}, std::move(name)}; }

    friend bool operator==(const GridSource&, const GridSource&) = default;
};

/// The source as a person reads it: the directory ("the working directory" for an empty
/// path or "."), the file as given, or "model NAME".
std::string gridSourceName(const GridSource& source);

}  // namespace geoidbatch
