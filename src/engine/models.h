#pragma once
// Models by name: where they are looked for, the files a name stands for, and what a
// model is known to be (its vertical CRS), from its registration or the table of models
// this program knows.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace geoidbatch {

/// The extensions of a model's file, in the order a directory is searched for a name:
/// the formats the library reads by content (a GeoTIFF only where the build has GDAL; it is
/// listed either way, and a build without GDAL says why it does not open).
inline constexpr const char* MODEL_EXTENSIONS[] = {".bin", ".gtx", ".isg", ".pgm", ".tif"};

/// The extension of a model's registration: NAME.model beside the model's file, lines of
/// "key: value"; the key read is "vertical crs" (an authority code such as EPSG:5703, or
/// WKT on one line).
inline constexpr const char* REGISTRATION_EXTENSION = ".model";

/// One model file found in a model directory.
struct ModelFile {
    std::string name;            ///< the file's stem
    std::filesystem::path path;  ///< the file
    std::string verticalCrs;     ///< as its registration, or failing that the known models' table, states it
};

/// The vertical CRS of a model this program knows by name ("egm96-15", PROJ's "egm96_15":
/// "EPSG:5773"), or empty.
std::string knownVerticalCrs(std::string_view name);

/// Every model file in GridSet::modelDirectories(), directory by directory in their order,
/// names sorted within one, extensions in MODEL_EXTENSIONS' order. A name found twice
/// appears twice; the first serves.
std::vector<ModelFile> modelFiles();

/// The model `name`: its first file in modelFiles() order. Throws GridSetError when the
/// name is not a model name or no directory holds it.
ModelFile findModel(std::string_view name);

/// The per-user model directory, where `geoidbatch models add` registers models:
/// $XDG_DATA_HOME/geoidbatch/models, by default ~/.local/share/geoidbatch/models; empty
/// where neither variable is set.
std::filesystem::path userModelDirectory();

}  // namespace geoidbatch
