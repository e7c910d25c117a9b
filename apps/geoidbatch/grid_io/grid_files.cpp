#include "grid_io/grid_files.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <optional>
#include <utility>

#include "common/failure.h"
#include "common/file_output.h"
#include "common/standard_streams.h"
#include "format/byte_order.h"
#include "format/foreign_grids.h"
#include "format/grid_format.h"
#include "format/gtx_format.h"
#include "grid_io/gdal_raster.h"
#include "io/platform.h"

namespace geoidbatch {

namespace {

// Nodes pass through a buffer of this many bytes at a time.
constexpr std::size_t CHUNK_BYTES = std::size_t{1} << 20;

// `code` is read by the caller right at the failing call: building the message allocates,
// and that may change the thread's last error before it could be read here.
CommandError failure(const char* action, const std::filesystem::path& path, int code) {
    return CommandError(CommandFailure{action + shown(path), code}.message());
}

// An open file that closes itself.
class OpenFile {
public:
    explicit OpenFile(FileHandle handle) : handle_(handle) {}
    ~OpenFile() {
        if (isOpen(handle_)) static_cast<void>(closeFile(handle_));
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    FileHandle handle() const { return handle_; }

private:
    FileHandle handle_;
};

// How a grid is stored in a file: its header, where its nodes begin, their byte order,
// and whether the file is GTX.
struct GridEncoding {
    GridHeader header;
    std::size_t headerSize = 0;
    std::endian order = std::endian::little;
    bool gtx = false;
};

std::uint64_t neededLength(const GridEncoding& encoding) {
    return encoding.gtx ? gtxFileLength(encoding.header) : gridFileLength(encoding.header);
}

const char* headerFault(const GridHeader& header) { return gridHeaderFault(gridEntryFromHeader(header)); }

NodeGrid readAllNodes(const OpenFile& file, const std::filesystem::path& path, const GridEncoding& encoding) {
    NodeGrid grid;
    grid.header = encoding.header;
    const std::uint64_t count =
        static_cast<std::uint64_t>(encoding.header.rowCount) * static_cast<std::uint64_t>(encoding.header.columnCount);
    if (count > std::vector<float>().max_size()) throw CommandError(shown(path) + ": too many nodes to hold");
    grid.nodes.resize(static_cast<std::size_t>(count));
    std::vector<unsigned char> buffer(CHUNK_BYTES);
    std::uint64_t offset = encoding.headerSize;
    for (std::size_t done = 0; done < grid.nodes.size();) {
        const std::size_t nodes = std::min(grid.nodes.size() - done, CHUNK_BYTES / 4);
        const std::int64_t got = readAt(file.handle(), offset, buffer.data(), 4 * nodes);
        if (got < 0) throw failure("cannot read ", path, lastSystemError());
        if (static_cast<std::size_t>(got) != 4 * nodes) throw CommandError(shown(path) + ": the file ended early");
        float* values = grid.nodes.data() + done;
        if (encoding.gtx) {
            decodeGtxNodes(buffer.data(), nodes, values);
        } else {
            for (std::size_t k = 0; k < nodes; ++k) {
                values[k] = loadInOrder<float>(buffer.data() + 4 * k, encoding.order);
            }
        }
        done += nodes;
        offset += 4 * nodes;
    }
    return grid;
}

bool hasExtension(const std::filesystem::path& path, const char* wanted) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == wanted;
}

std::string lengthText(std::uint64_t length) { return std::to_string(length) + " bytes"; }

// Why no encoding fits a file; `words` is empty when one does.
struct EncodingFault {
    std::string words;
    /// A sound header of the grid file format whose nodes the file does not hold: the file
    /// is a grid, cut short, and no other reader is worth naming.
    bool truncated = false;
};

// The header is read in whichever encoding fits the file: a GTX header for a .gtx file;
// otherwise the grid file format in the byte order that gives a sound header and the
// file's exact length, then GTX.
GridEncoding chooseEncoding(const unsigned char* head, std::size_t got, std::uint64_t length,
                            const std::filesystem::path& path, EncodingFault& fault) {
    GridEncoding gtx;
    gtx.gtx = true;
    gtx.headerSize = GTX_HEADER_SIZE;
    if (got >= GTX_HEADER_SIZE) gtx.header = decodeGtxHeader(head);
    if (hasExtension(path, ".gtx")) {
        if (got < GTX_HEADER_SIZE)
            throw CommandError(shown(path) + ": " + lengthText(length) + ", shorter than a GTX header");
        if (const char* bad = headerFault(gtx.header)) throw CommandError(shown(path) + ": unsound GTX header: " + bad);
        if (length < neededLength(gtx)) {
            throw CommandError(shown(path) + ": truncated: " + lengthText(length) + ", the GTX header needs " +
                               lengthText(neededLength(gtx)));
        }
        return gtx;
    }
    GridEncoding candidates[3];
    for (int k = 0; k < 2; ++k) {
        candidates[k].order = k == 0 ? std::endian::little : std::endian::big;
        candidates[k].headerSize = GRID_HEADER_SIZE;
        if (got >= GRID_HEADER_SIZE) candidates[k].header = decodeGridHeader(head, candidates[k].order);
    }
    candidates[2] = gtx;
    for (const GridEncoding& encoding : candidates) {
        if (got >= encoding.headerSize && headerFault(encoding.header) == nullptr && length == neededLength(encoding)) {
            return encoding;
        }
    }
    // Nothing fits exactly: say what the grid file format's header makes of the file.
    for (int k = 0; k < 2; ++k) {
        const GridEncoding& encoding = candidates[k];
        if (got >= encoding.headerSize && headerFault(encoding.header) == nullptr && length < neededLength(encoding)) {
            fault.words =
                "truncated: " + lengthText(length) + ", its header needs " + lengthText(neededLength(encoding));
            fault.truncated = true;
            return GridEncoding{};
        }
    }
    if (got < GRID_HEADER_SIZE) {
        fault.words = lengthText(length) + ", shorter than a grid header";
    } else if (const char* bad = headerFault(candidates[0].header)) {
        fault.words = std::string("no sound grid header: ") + bad;
    } else {
        fault.words = lengthText(length) + " where the header needs " + lengthText(neededLength(candidates[0]));
    }
    return GridEncoding{};
}

// A grid in a text or scaled format the library reads as it comes (ISG, PGM geoid,
// GeoTIFF), decoded by the library's own reader, so that conversion gives the very nodes
// that reading the file as it comes gives; nothing for a file in neither. Throws CommandError
// for a damaged one.
std::optional<NodeGrid> readDecoded(const OpenFile& file, const std::filesystem::path& path, std::uint64_t length) {
    std::vector<unsigned char> bytes;
    if (length > bytes.max_size()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(length));
    const std::int64_t got = readAt(file.handle(), 0, bytes.data(), bytes.size());
    if (got < 0) throw failure("cannot read ", path, lastSystemError());
    if (static_cast<std::uint64_t>(got) != length) throw CommandError(shown(path) + ": the file ended early");
    GridDecoding decoding = decodeForeignGrid(bytes);
    const bool readHere =
        decoding.format.starts_with("ISG") || decoding.format.starts_with("PGM") || decoding.format == "GeoTIFF";
    if (!readHere) return std::nullopt;
    if (!decoding.fault.empty()) throw CommandError(shown(path) + ": " + decoding.format + ": " + decoding.fault);
    bytes = std::vector<unsigned char>();
    NodeGrid grid;
    grid.header = decoding.image.header;
    grid.nodes.resize(static_cast<std::size_t>(grid.header.rowCount) *
                      static_cast<std::size_t>(grid.header.columnCount));
    for (std::size_t k = 0; k < grid.nodes.size(); ++k) {
        grid.nodes[k] = loadInOrder<float>(imageNode(decoding.image, k), std::endian::little);
    }
    return grid;
}

void writeEncoded(FileHandle file, const NodeGrid& grid, GridFileFormat format, const std::filesystem::path& path) {
    std::vector<unsigned char> buffer(CHUNK_BYTES);
    if (format == GridFileFormat::gtx) {
        encodeGtxHeader(grid.header, buffer.data());
    } else {
        encodeGridHeader(grid.header, buffer.data());
    }
    const std::size_t headerSize = format == GridFileFormat::gtx ? GTX_HEADER_SIZE : GRID_HEADER_SIZE;
    if (!writeAll(file, buffer.data(), headerSize)) throw writeFailure(path);
    for (std::size_t done = 0; done < grid.nodes.size();) {
        const std::size_t nodes = std::min(grid.nodes.size() - done, CHUNK_BYTES / 4);
        if (format == GridFileFormat::gtx) {
            encodeGtxNodes(grid.nodes.data() + done, nodes, buffer.data());
        } else {
            encodeNodes(grid.nodes.data() + done, nodes, buffer.data());
        }
        if (!writeAll(file, buffer.data(), 4 * nodes)) throw writeFailure(path);
        done += nodes;
    }
}

}  // namespace

const char* gridFileFormatName(GridFileFormat format) {
    switch (format) {
    case GridFileFormat::native: return "bin";
    case GridFileFormat::gtx: return "gtx";
    case GridFileFormat::geotiff: return "tif";
    }
    return "unknown";
}

bool formatOfExtension(const std::filesystem::path& path, GridFileFormat& format) {
    if (hasExtension(path, ".bin"))
        format = GridFileFormat::native;
    else if (hasExtension(path, ".gtx"))
        format = GridFileFormat::gtx;
    else if (hasExtension(path, ".tif") || hasExtension(path, ".tiff"))
        format = GridFileFormat::geotiff;
    else
        return false;
    return true;
}

bool rastersAvailable() { return gdalAvailable(); }

NodeGrid readGridFile(const std::filesystem::path& path) {
    const OpenFile file(openFileForReading(path));
    if (!isOpen(file.handle())) throw failure("cannot open ", path, lastSystemError());
    const std::int64_t length = fileLength(file.handle());
    if (length < 0) throw failure("cannot read ", path, lastSystemError());
    unsigned char head[GRID_HEADER_SIZE] = {};
    const std::int64_t got = readAt(file.handle(), 0, head, sizeof head);
    if (got < 0) throw failure("cannot read ", path, lastSystemError());

    EncodingFault fault;
    const GridEncoding encoding =
        chooseEncoding(head, static_cast<std::size_t>(got), static_cast<std::uint64_t>(length), path, fault);
    if (fault.words.empty()) return readAllNodes(file, path, encoding);
    if (std::optional<NodeGrid> decoded = readDecoded(file, path, static_cast<std::uint64_t>(length))) {
        return std::move(*decoded);
    }
    if (gdalAvailable()) {
        std::string why;
        if (std::optional<NodeGrid> raster = readRaster(path, why)) return std::move(*raster);
        if (fault.truncated) throw CommandError(shown(path) + ": " + fault.words);
        throw CommandError(shown(path) + ": neither a grid file (" + fault.words + ") nor a raster GDAL reads (" + why +
                           ")");
    }
    throw CommandError(
        shown(path) + ": " + fault.words +
        (gdalAvailable() ? "" : " (this build reads the grid file format, GTX, ISG and PGM geoid files only)"));
}

void writeGridFile(const NodeGrid& grid, const std::filesystem::path& path, GridFileFormat format, bool replace) {
    if (format == GridFileFormat::geotiff && !gdalAvailable()) {
        throw CommandError("cannot write " + shown(path) + ": this build writes GeoTIFF only with GDAL");
    }
    writeThroughTemporary(path, replace, [&](FileHandle& file, const std::filesystem::path& temporary) {
        if (format != GridFileFormat::geotiff) {
            writeEncoded(file, grid, format, path);
            return;
        }
        // GDAL writes by name: the file is reserved here, then written there.
        if (!closeFile(std::exchange(file, FileHandle{}))) throw writeFailure(path);
        writeGeoTiff(grid, temporary);
    });
}

}  // namespace geoidbatch
