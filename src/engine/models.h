#pragma once
// The file an installed model's name stands for.

#include <filesystem>
#include <string_view>

namespace geoidbatch {

/// The grid file of the model `name` in the first of GridSet::modelDirectories() that
/// holds one. Throws GridSetError when the name is not a model name or none holds it.
std::filesystem::path modelFile(std::string_view name);

}  // namespace geoidbatch
