#pragma once
// Files that people give where a grid file belongs, told apart by their content: grids
// in formats that conversion reads, and text. The grid file format has no magic number,
// so a file is judged here only once its own header has failed to describe it.
//
// Nothing here throws or allocates.

#include <cstddef>
#include <cstdint>
#include <span>

namespace geoidbatch {

/// A format recognised: its name as a message says it ("a GTX file"), its name as a
/// report's format field gives it ("GTX", "TIFF", "NetCDF", "text"), and whether it is
/// text, which conversion reads only as a grid in a text format GDAL knows.
struct ForeignFormat {
    const char* name = nullptr;
    const char* format = nullptr;
    bool text = false;
};

/// What the file holds, judged by its first bytes `head` and its length: "a
/// GTX file" (a sound GTX header that describes the file's length exactly), "a TIFF
/// file" (GeoTIFF included), "a NetCDF file", "a text file" (no byte of its beginning
/// is a control character other than white space); a null name when it is none of them.
ForeignFormat foreignFormatOf(std::span<const unsigned char> head, std::uint64_t fileLength);

}  // namespace geoidbatch
