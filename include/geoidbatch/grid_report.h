#pragma once
// What opening a grid set found, file by file.

#include <cstdint>
#include <filesystem>
#include <string>

#include "geoidbatch/export.h"
#include "geoidbatch/grid_header.h"
#include "geoidbatch/grid_source.h"

namespace geoidbatch {

/// What became of one grid file when a set was opened.
enum class GridState : std::uint8_t {
    loaded,         ///< in the set
    absent,         ///< one of a directory's fixed names, and no such file there
    cannotOpen,     ///< the file exists or was named, and could not be opened or read
    shortFile,      ///< shorter than a header and one node (48 bytes)
    unsoundHeader,  ///< its header cannot describe a grid that can be interpolated
    notGridFile,    ///< another format (GTX, TIFF, NetCDF) or text; conversion reads the formats
    wrongLength,    ///< a sound header that needs more bytes than the file holds, or a row or more less
};

/// The state's name as a person reads it: "loaded", "absent", "cannot open",
/// "short file", "unsound header", "not a grid file", "wrong length".
GEOIDBATCH_API const char* gridStateName(GridState state);

/// One grid file as opening found it.
struct GridReport {
    std::filesystem::path path;  ///< as opened
    /// The source that named the file, as the set was given it.
    GridSource source;
    GridState state = GridState::absent;
    /// Why the file is not in the set: the system's text, or what the file is instead of
    /// a regular file, for cannotOpen; the length for shortFile; the field at fault for
    /// unsoundHeader; the format and the command that converts it for notGridFile; both
    /// lengths for wrongLength; empty otherwise.
    std::string reason;
    /// The header as read; meaningful when the state is loaded, unsoundHeader or
    /// wrongLength.
    GridHeader header;
    /// The outermost rows and columns (loaded grids only).
    GridExtent extent;
    /// The extent less one spacing on every side: the positions the grid can serve.
    GridExtent covered;
    /// The file's length in bytes, and what the header's rows and columns need
    /// (44 + 4 x rows x columns). A file shorter than that loads only when its file check
    /// is FileCheck::asStored, and then reads its missing nodes as NaN.
    std::uint64_t fileLength = 0;
    std::uint64_t neededLength = 0;
};

}  // namespace geoidbatch
