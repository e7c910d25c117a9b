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
    notGridFile,    ///< a format not read here (NetCDF; GeoTIFF in a build without GDAL) or text, which `format` names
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
    /// unsoundHeader; the format for notGridFile ("a TIFF file"); both lengths for
    /// wrongLength; empty otherwise. A plain sentence for a person, as the library says it:
    /// programs read `state`, `format` and the numbers instead. For a file in another format that this
    /// program reads (see `format`) but that is damaged, the state is unsoundHeader or
    /// wrongLength and the reason starts with the format: "ISG 2.0: nrows is 10 where ...".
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
    /// The file's format, once its content told it: "grid file" (this program's own, as
    /// the batch run reads it), "grid file, big-endian", "GTX", "ISG 1.0", "ISG 1.01",
    /// "ISG 2.0", "PGM geoid" or "GeoTIFF". A grid in any but the first is decoded once, when the set
    /// opens, and held in memory as the grid file format lays it out. Big-endian, it is
    /// held as stored, as its little-endian twin reads; in the other formats its header and
    /// extent are those of the grid held, with longitudes moved where the batch run
    /// compares them and, for a grid round the globe, columns wrapped and rows reflected
    /// across the poles as `geoidbatch convert --global` writes them; fileLength is the
    /// file's, and neededLength what its own format needs for its header (the same for a
    /// loaded grid). For a file in a format not read here (notGridFile): "TIFF", "NetCDF",
    /// "GTX" (one not read for a fault) or "text". Empty where the file was not read.
    std::string format;
    /// What the grid's heights are, where something states it (the file's own metadata, a
    /// model's registration, or a declaration when the set was opened); empty otherwise,
    /// and never guessed. `modelName`: the model's name ("us_noaa_g2018u0", "egm96-15").
    /// `verticalCrs`: the vertical CRS whose heights the grid gives, as stated: an
    /// authority code ("EPSG:5703") or WKT.
    std::string modelName;
    std::string verticalCrs;
};

}  // namespace geoidbatch
