#pragma once
// Grid files in the formats read besides the grid file format as the batch run reads it,
// recognised by their content and decoded whole into the grid file format's layout:
// - the grid file format stored big-endian (a sound header and the file's exact length);
// - GTX: a 40-byte big-endian header and big-endian nodes, -88.8888 for no data;
// - ISG 1.0, 1.01 and 2.0: a text header between begin_of_head and end_of_head lines,
//   then the nodes as text, rows from the north. The bounds may be stated on the outer
//   nodes (nrows = span / delta + 1) or on the cell edges (nrows = span / delta, nodes at
//   the cell centres); coordinates in decimal degrees or in dms;
// - PGM geoid files: 16-bit binary PGM (P5) with `# Offset` and `# Scale` comments, rows
//   from the north pole to the south pole, columns from 0 eastward round the globe; a
//   node is offset + scale x stored, 65535 for no data.
// - GeoTIFF grids as PROJ publishes them (format/geotiff_grid.h), read through GDAL.
// A node is what the file states, rounded once to single precision: text is read straight
// into a float, a scaled integer is computed in double and then rounded; no data is NaN.
//
// Decoding allocates the image (std::bad_alloc when it cannot) and throws nothing else.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "geoidbatch/grid_header.h"

namespace geoidbatch {

/// A grid as a file of the grid file format holds it: the 44-byte header, then the
/// nodes, rows from the south, each from the west, little-endian.
struct GridImage {
    GridHeader header;
    std::unique_ptr<unsigned char[]> bytes;
    std::uint64_t length = 0;
};

/// An image of `header`'s size, its header written, its nodes not yet.
GridImage allocatedImage(const GridHeader& header);

/// The byte of node `index` (counted from 0, rows from the south) of an image.
inline unsigned char* imageNode(const GridImage& image, std::uint64_t index) {
    return image.bytes.get() + 44 + 4 * index;
}

/// Where the nodes of a decoded grid go in its image: node (row, column) of the file's
/// grid, counted from 0 at the south-west, goes to image row row + rowOffset and image
/// column c + columnOffset, where c is the column itself, or, for a grid whose columns go
/// round the globe in `turn` columns, column - columnShift moved onto 0..turn - 1 by a
/// whole turn (a column at or beyond a turn repeats one before it and is not placed).
struct NodePlacement {
    std::int64_t rowOffset = 0;
    std::int64_t columnOffset = 0;
    std::int64_t columnShift = 0;
    std::int64_t turn = 0;
};

/// The image that a grid with the file's `header` is decoded into, and where its nodes go
/// (the image's header may be larger, with margins that the caller fills afterwards).
using ImageFor = std::function<GridImage(const GridHeader& header, NodePlacement& placement)>;

/// A node of the file's grid, counted from 0 at the south-west.
struct FileNode {
    std::uint64_t row = 0;
    std::uint64_t column = 0;
};

/// Where a reader puts the nodes it decodes: the image `imageFor` gives (or one of the
/// file's own header), and the placement of the file's nodes in it.
class NodeSink {
public:
    NodeSink(const GridHeader& header, const ImageFor& imageFor);
    void put(const FileNode& node, float value) const;
    GridImage image;

private:
    NodePlacement placement_;
    std::uint64_t columns_ = 0;
};

/// The node that a stored value stands for with a file's `scale` and `offset`:
/// offset + scale x stored computed in double and rounded once; the stored value itself
/// (rounded once) where the file scales nothing, so that -0 stays -0.
inline float scaledNode(double stored, double scale, double offset) {
    if (scale == 1.0 && offset == 0.0) return static_cast<float>(stored);
    return static_cast<float>(offset + scale * stored);
}

/// What decoding a file found. `format` names the format as a person reads it ("GTX",
/// "ISG 2.0", "PGM geoid", "grid file, big-endian"); it is empty when the file is in none
/// of them. A file in one of them that is damaged has a `fault` saying what is wrong
/// (`lengthFault` when the length disagrees with the header), and no image; a file in a
/// format this build cannot read (GeoTIFF without GDAL) has `notReadHere` and a fault
/// saying why. `modelName` and `verticalCrs` are what the file states of itself (empty
/// where it states nothing): its grid's name, and the vertical CRS of its heights as
/// "EPSG:<code>" or WKT.
struct GridDecoding {
    std::string format;
    std::string fault;
    bool lengthFault = false;
    bool notReadHere = false;
    GridImage image;
    /// The model's name and vertical CRS, where the file states them (ISG's "model name",
    /// a GeoTIFF's grid_name and target CRS).
    std::string modelName;
    std::string verticalCrs;
};

/// Decodes the file whose bytes are `file`. A file whose first bytes read as a plausible
/// little-endian grid header (one whose length merely disagrees with it) is taken as GTX
/// or big-endian only where that fits its length exactly, and is never judged a damaged
/// one of those.
/// The grid file format big-endian is always decoded as stored; the other formats into
/// `imageFor`'s image, or as stored when it is empty.
GridDecoding decodeForeignGrid(std::span<const unsigned char> file, const ImageFor& imageFor = {});

}  // namespace geoidbatch
