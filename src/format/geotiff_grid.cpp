// GeoTIFF through GDAL, loaded at run time (see geotiff_grid.h). Compiled only where GDAL's
// headers were found; GEOIDBATCH_GDAL_LIBRARY names the library to load.

#include "format/geotiff_grid.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include "format/grid_format.h"
#include "io/platform.h"

namespace geoidbatch {

namespace {

// Every GDAL function the reader calls, each named once.
#define GEOIDBATCH_GEOTIFF_FUNCTIONS(F) \
    F(GDALAllRegister)                  \
    F(CPLPushErrorHandler)              \
    F(CPLPopErrorHandler)               \
    F(CPLQuietErrorHandler)             \
    F(CPLErrorReset)                    \
    F(CPLGetLastErrorMsg)               \
    F(CPLGetThreadLocalConfigOption)    \
    F(CPLSetThreadLocalConfigOption)    \
    F(VSIFileFromMemBuffer)             \
    F(VSIFCloseL)                       \
    F(VSIUnlink)                        \
    F(GDALOpenEx)                       \
    F(GDALClose)                        \
    F(GDALGetRasterCount)               \
    F(GDALGetRasterXSize)               \
    F(GDALGetRasterYSize)               \
    F(GDALGetGeoTransform)              \
    F(GDALGetSpatialRef)                \
    F(OSRIsProjected)                   \
    F(OSRIsGeographic)                  \
    F(OSRGetName)                       \
    F(GDALGetMetadata)                  \
    F(GDALGetMetadataItem)              \
    F(GDALGetRasterBand)                \
    F(GDALGetRasterDataType)            \
    F(GDALGetDataTypeName)              \
    F(GDALGetDataTypeSizeBytes)         \
    F(GDALGetBlockSize)                 \
    F(GDALReadBlock)                    \
    F(GDALGetRasterNoDataValue)         \
    F(GDALGetRasterScale)               \
    F(GDALGetRasterOffset)              \
    F(GDALGetRasterUnitType)

// A declarator cannot be put in parentheses the way the check wants an expression.
#define GEOIDBATCH_GEOTIFF_MEMBER(name) decltype(&::name) name;  // NOLINT(bugprone-macro-parentheses)
// One function pointer for each name in the list, typed with decltype of GDAL's own declaration,
// so a binding whose type disagrees with GDAL's headers fails to compile; loadedGdal fills every
// slot.
struct Gdal {
    GEOIDBATCH_GEOTIFF_FUNCTIONS(GEOIDBATCH_GEOTIFF_MEMBER)
};
#undef GEOIDBATCH_GEOTIFF_MEMBER

// GDAL with its drivers registered, or null (`why` then says why). Loaded once; dlopen
// gives the program's own GDAL where the program has loaded it already.
const Gdal* loadedGdal(std::string& why) {
    // A function-local static is initialised once, even when threads race to the first GeoTIFF; a
    // failed load is kept too, so later calls return the same failure without trying again.
    static const FunctionTable<Gdal> gdal = [] {
        // The lambda binds each member by its own name through `bind`; the library name, the label
        // and the reason are passed for the failure text.
        FunctionTable<Gdal> loaded = loadFunctionTable<Gdal>(
            GEOIDBATCH_GDAL_LIBRARY, "GDAL", "which reading GeoTIFF needs", [](Gdal& table, const auto& bind) {
// The stringised name is the symbol looked up, and `table.name` is the slot it fills.
#define GEOIDBATCH_GEOTIFF_BIND(name) bind(#name, table.name);
                GEOIDBATCH_GEOTIFF_FUNCTIONS(GEOIDBATCH_GEOTIFF_BIND)
#undef GEOIDBATCH_GEOTIFF_BIND
            });
        // Drivers are registered once, and only when the table loaded without a failure, so
        // registration never runs against a missing slot.
        if (loaded.failure.empty()) loaded.functions.GDALAllRegister();
        return loaded;
    }();
    // `why` is set on every call: empty when GDAL is there, else the kept failure.
    why = gdal.failure;
    return gdal.failure.empty() ? &gdal.functions : nullptr;
}

// While it lives, on this thread: GDAL's messages kept off the console, and a
// pixel-is-point file's geotransform given as stored, on its tie point, so that the
// reader places the nodes itself, exactly (GDAL would move it half a pixel, inexactly).
class ReadingSettings {
public:
    // The quiet handler is pushed first, so nothing GDAL reports while this object lives reaches
    // the console. The reset clears any earlier error, so lastMessage speaks only of this read.
    explicit ReadingSettings(const Gdal& gdal) : gdal_(gdal) {
        gdal_.CPLPushErrorHandler(gdal_.CPLQuietErrorHandler);
        gdal_.CPLErrorReset();
        // The previous value is copied so the destructor can restore it; when the option was
        // unset, before_ stays empty and the destructor unsets it again.
        if (const char* before = gdal_.CPLGetThreadLocalConfigOption(POINT_OPTION, nullptr)) before_ = before;
        gdal_.CPLSetThreadLocalConfigOption(POINT_OPTION, "TRUE");
    }
    // Undoes the constructor in reverse order: the option first, then the handler pushed.
    ~ReadingSettings() {
        gdal_.CPLSetThreadLocalConfigOption(POINT_OPTION, before_ ? before_->c_str() : nullptr);
        gdal_.CPLPopErrorHandler();
    }
    // Not copyable, so the handler is pushed and popped exactly once.
    ReadingSettings(const ReadingSettings&) = delete;
    ReadingSettings& operator=(const ReadingSettings&) = delete;

    /// GDAL's last message, without the name it read the file under (`fileName`), which
    /// is no name the user gave.
    std::string lastMessage(std::string_view fileName) const {
        const char* said = gdal_.CPLGetLastErrorMsg();
        std::string message = said != nullptr && *said != '\0' ? said : "no reason given";
        // Every occurrence is removed, with the ": " after it when there is one. For example,
        // "/vsimem/geoidbatch-3.tif: not a TIFF" becomes "not a TIFF".
        for (std::size_t at = message.find(fileName); at != std::string::npos; at = message.find(fileName)) {
            const std::size_t end = at + fileName.size();
            // At the end of the message, compare finds fewer than two characters and differs, so
            // only the name is erased.
            message.erase(at, message.compare(end, 2, ": ") == 0 ? fileName.size() + 2 : fileName.size());
        }
        return message;
    }

private:
    // With this option TRUE, GDAL gives a pixel-is-point file's geotransform on the tie point as
    // stored; decoded then places the nodes itself from AREA_OR_POINT.
    static constexpr const char* POINT_OPTION = "GTIFF_POINT_GEO_IGNORE";
    const Gdal& gdal_;
    std::optional<std::string> before_;
};

// The file's bytes as a GDAL file of their own, not copied: what GDAL reads is the very
// file that was opened.
class MemoryFile {
public:
    // FALSE tells GDAL not to take ownership of the buffer, so `bytes` must outlive this object.
    // The handle is closed at once, but the name stays readable until VSIUnlink.
    MemoryFile(const Gdal& gdal, std::span<const unsigned char> bytes) : gdal_(gdal), name_(uniqueName()) {
        // Opened read-only: GDAL never writes through the pointer.
        VSILFILE* file = gdal_.VSIFileFromMemBuffer(name_.c_str(), const_cast<GByte*>(bytes.data()),
                                                    static_cast<vsi_l_offset>(bytes.size()), FALSE);
        if (file != nullptr) gdal_.VSIFCloseL(file);
    }
    // Removing the name leaves the buffer untouched, because it was never owned here.
    ~MemoryFile() { gdal_.VSIUnlink(name_.c_str()); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    const std::string& name() const { return name_; }

private:
    // One name for each file held, whichever thread opens it.
    static std::string uniqueName() {
        // The atomic counter gives concurrent decodes distinct /vsimem names, so no two reads see
        // each other's bytes.
        static std::atomic<unsigned long long> files{0};
        return "/vsimem/geoidbatch-" + std::to_string(++files) + ".tif";
    }

    const Gdal& gdal_;
    std::string name_;
};

// Owns a dataset handle and closes it on destruction; a null handle, from a failed open, is
// allowed and left alone.
class Dataset {
public:
    Dataset(const Gdal& gdal, GDALDatasetH handle) : gdal_(gdal), handle_(handle) {}
    ~Dataset() {
        if (handle_ != nullptr) gdal_.GDALClose(handle_);
    }
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;
    GDALDatasetH get() const { return handle_; }

private:
    const Gdal& gdal_;
    GDALDatasetH handle_;
};

const char* const FORMAT = "GeoTIFF";

// The format stays "GeoTIFF", so the caller knows the file was recognised; the image stays empty.
GridDecoding refused(std::string fault, bool notReadHere = false) {
    GridDecoding decoding;
    decoding.format = FORMAT;
    decoding.fault = std::move(fault);
    decoding.notReadHere = notReadHere;
    return decoding;
}

// Lowers ASCII letters only, whatever the locale; other bytes pass unchanged.
std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

// An empty unit means none was stated, and it is taken as metres.
bool inMetres(std::string_view unit) {
    const std::string name = lowered(unit);
    return name.empty() || name == "m" || name == "metre" || name == "metres" || name == "meter" || name == "meters";
}

// Empty text is not digits, so an empty code never passes as one.
bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string item(const Gdal& gdal, GDALMajorObjectH object, const char* name) {
    const char* value = gdal.GDALGetMetadataItem(object, name, nullptr);
    return value != nullptr ? value : "";
}

// The TIFF directories that GDAL offers as subdatasets: the subgrids, overviews apart.
int subgridCount(const Gdal& gdal, GDALDatasetH dataset) {
    int count = 0;
    if (char** entries = gdal.GDALGetMetadata(dataset, "SUBDATASETS")) {
        for (; *entries != nullptr; ++entries) {
            const std::string_view entry(*entries);
            const std::size_t equals = entry.find('=');
            if (equals != std::string_view::npos && entry.substr(0, equals).ends_with("_NAME")) ++count;
        }
    }
    return count;
}

// What turns a band's stored values into nodes, and where the file's lines go.
struct NodeRule {
    double scale = 1.0;
    double offset = 0.0;
    bool hasNoData = false;
    double noData = 0.0;
    bool northUp = true;
    std::int64_t rows = 0;
    std::int64_t columns = 0;
};

// For integer types the stored value and the no-data value compare exactly as doubles. A Float32
// band states no-data as a double, such as -88.8888, while the file stores the nearest float,
// which differs from that double. So the stated value is rounded to float first, or no node would
// ever match.
template <class Stored>
float nodeOf(Stored stored, const NodeRule& rule) {
    if (rule.hasNoData) {
        // Float32 no-data is stated as a double and stored as a float: compared as stored.
        const bool missing = std::is_same_v<Stored, float>
                                 ? static_cast<double>(stored) == static_cast<double>(static_cast<float>(rule.noData))
                                 : static_cast<double>(stored) == rule.noData;
        if (missing) return std::numeric_limits<float>::quiet_NaN();
    }
    return scaledNode(static_cast<double>(stored), rule.scale, rule.offset);
}

// One block of a band: `width` x `height` values, lines from the block's top, the first
// of which is the file's line `line`, column `column`.
struct Block {
    const unsigned char* values = nullptr;
    int width = 0;
    int height = 0;
    std::int64_t line = 0;
    std::int64_t column = 0;
};

// Puts the nodes of one block.
template <class Stored>
void putBlock(const Block& block, const NodeRule& rule, const NodeSink& sink) {
    for (int y = 0; y < block.height && block.line + y < rule.rows; ++y) {
        const std::int64_t fileLine = block.line + y;
        const auto row = static_cast<std::uint64_t>(rule.northUp ? rule.rows - 1 - fileLine : fileLine);
        // Block lines are always `width` values apart, even in a partial edge block, because a
        // whole block is read.
        const unsigned char* values =
            block.values + sizeof(Stored) * static_cast<std::size_t>(y) * static_cast<std::size_t>(block.width);
        for (int x = 0; x < block.width && block.column + x < rule.columns; ++x) {
            Stored stored;
            // memcpy reads a value that may not be aligned in the byte buffer without breaking
            // aliasing rules.
            std::memcpy(&stored, values + sizeof(Stored) * static_cast<std::size_t>(x), sizeof stored);
            sink.put(FileNode{row, static_cast<std::uint64_t>(block.column + x)}, nodeOf(stored, rule));
        }
    }
}

using BlockPutter = void (*)(const Block&, const NodeRule&, const NodeSink&);

// The putter for a band's type; null for a type that holds no heights.
BlockPutter putterFor(GDALDataType type, bool signedBytes) {
    // A Byte band marked PIXELTYPE=SIGNEDBYTE holds signed bytes; every type not listed gives
    // null, and the caller refuses it.
    switch (type) {
    case GDT_Byte: return signedBytes ? &putBlock<std::int8_t> : &putBlock<std::uint8_t>;
    case GDT_Int16: return &putBlock<std::int16_t>;
    case GDT_UInt16: return &putBlock<std::uint16_t>;
    case GDT_Int32: return &putBlock<std::int32_t>;
    case GDT_UInt32: return &putBlock<std::uint32_t>;
    case GDT_Float32: return &putBlock<float>;
    case GDT_Float64: return &putBlock<double>;
    default: return nullptr;
    }
}

GridDecoding decoded(const Gdal& gdal, GDALDatasetH dataset, const ImageFor& imageFor, const ReadingSettings& settings,
                     const std::string& fileName) {
    // A count of 0 or 1 both mean one grid; only more than one is refused.
    const int subgrids = subgridCount(gdal, dataset);
    if (subgrids > 1) {
        return refused(std::to_string(subgrids) + " subgrids, where a file of one grid is read");
    }
    const int bands = gdal.GDALGetRasterCount(dataset);
    if (bands != 1) return refused(std::to_string(bands) + " bands, where a grid of geoid heights has one");
    const std::string type = item(gdal, dataset, "TYPE");
    // A file that states no TYPE is accepted.
    if (!type.empty() && type != "VERTICAL_OFFSET_GEOGRAPHIC_TO_VERTICAL") {
        return refused("TYPE " + type + ": not a grid of geoid heights (VERTICAL_OFFSET_GEOGRAPHIC_TO_VERTICAL)");
    }
    double transform[6] = {};
    if (gdal.GDALGetGeoTransform(dataset, transform) != CE_None) {
        return refused("no geotransform: the file does not say where its nodes sit");
    }
    if (transform[2] != 0.0 || transform[4] != 0.0) {
        return refused("a rotated geotransform: only grids along latitude and longitude are read");
    }
    // The negated test also refuses a NaN spacing. transform[5] may have either sign, and its sign
    // later decides north-up.
    if (!(transform[1] > 0.0) || transform[5] == 0.0 || !std::isfinite(transform[5])) {
        return refused("a geotransform whose columns do not run eastward");
    }
    // A file with no spatial reference is accepted and taken to be on latitude and longitude.
    if (OGRSpatialReferenceH reference = gdal.GDALGetSpatialRef(dataset)) {
        if (gdal.OSRIsProjected(reference) != 0) {
            const char* name = gdal.OSRGetName(reference);
            return refused(std::string("a projected grid (") + (name != nullptr ? name : "unnamed") +
                           "): only grids on latitude and longitude are read");
        }
        if (gdal.OSRIsGeographic(reference) == 0) {
            return refused("a coordinate system that is not geographic: only grids on latitude and longitude are read");
        }
    }
    GDALRasterBandH band = gdal.GDALGetRasterBand(dataset, 1);
    const char* unit = gdal.GDALGetRasterUnitType(band);
    if (unit != nullptr && !inMetres(unit)) return refused(std::string("unit ") + unit + ": only metres are read");
    const GDALDataType dataType = gdal.GDALGetRasterDataType(band);
    const char* pixelType = gdal.GDALGetMetadataItem(band, "PIXELTYPE", "IMAGE_STRUCTURE");
    const BlockPutter putter = putterFor(dataType, pixelType != nullptr && std::string_view(pixelType) == "SIGNEDBYTE");
    if (putter == nullptr) {
        const char* name = gdal.GDALGetDataTypeName(dataType);
        return refused(std::string("its band holds ") + (name != nullptr ? name : "unnamed") +
                       " values, which are no heights");
    }

    NodeRule rule;
    int hasScale = 0;
    int hasOffset = 0;
    int hasNoData = 0;
    // GDAL sets the flags to say whether a scale or offset is stated; unstated ones become the
    // identity, so scaledNode passes the stored value through unchanged and -0 stays -0.
    rule.scale = gdal.GDALGetRasterScale(band, &hasScale);
    rule.offset = gdal.GDALGetRasterOffset(band, &hasOffset);
    if (hasScale == 0) rule.scale = 1.0;
    if (hasOffset == 0) rule.offset = 0.0;
    if (!std::isfinite(rule.scale) || !std::isfinite(rule.offset)) return refused("a scale or offset not finite");
    rule.noData = gdal.GDALGetRasterNoDataValue(band, &hasNoData);
    // A NaN no-data is ignored, since it would equal nothing.
    rule.hasNoData = hasNoData != 0 && !std::isnan(rule.noData);
    rule.rows = gdal.GDALGetRasterYSize(dataset);
    rule.columns = gdal.GDALGetRasterXSize(dataset);
    rule.northUp = transform[5] < 0.0;

    // The geotransform is on the pixels' corners, or, pixel-is-point, on the nodes.
    const bool onNodes = lowered(item(gdal, dataset, "AREA_OR_POINT")) == "point";
    GridHeader header;
    header.lonSpacing = transform[1];
    header.latSpacing = std::fabs(transform[5]);
    header.rowCount = static_cast<std::int32_t>(rule.rows);
    header.columnCount = static_cast<std::int32_t>(rule.columns);
    // Pixel-is-area puts nodes at pixel centres, half a pixel in from the edges. For example,
    // north-up with origin 50, dy -0.25 and 4 rows: area gives 50 + 3.5 * -0.25 = 49.125, and
    // point gives 50 + 3 * -0.25 = 49.25.
    const double firstRow = onNodes ? 0.0 : 0.5;
    const double lastRow = static_cast<double>(rule.rows) - (onNodes ? 1.0 : 0.5);
    header.westLon = onNodes ? transform[0] : transform[0] + 0.5 * transform[1];
    // South-up files have their origin on the southern edge or node, so only north-up files need
    // the last line's offset.
    if (rule.northUp) {
        header.southLat = transform[3] + lastRow * transform[5];
    } else {
        header.southLat = onNodes ? transform[3] : transform[3] + firstRow * transform[5];
    }
    // The header is judged before any image is allocated, and its fault, naming the field, becomes
    // the refusal.
    if (const char* fault = gridHeaderFault(gridEntryFromHeader(header))) return refused(fault);

    GridDecoding decoding;
    decoding.format = FORMAT;
    decoding.modelName = item(gdal, dataset, "grid_name");
    const std::string epsg = item(gdal, dataset, "target_crs_epsg_code");
    // A code that is not all digits is refused; with no code, the WKT is used, which may also be
    // empty.
    if (!epsg.empty() && !allDigits(epsg)) return refused("target_crs_epsg_code " + epsg + " is not an EPSG code");
    decoding.verticalCrs = !epsg.empty() ? "EPSG:" + epsg : item(gdal, dataset, "target_crs_wkt");

    // Block by block, as stored, and past GDAL's cache: each block is read once, and
    // opening holds no more than the grid and one block.
    int blockWidth = 0;
    int blockHeight = 0;
    gdal.GDALGetBlockSize(band, &blockWidth, &blockHeight);
    if (blockWidth < 1 || blockHeight < 1) return refused("blocks of no size");
    // The sink takes its image from imageFor, or one of the header's own, before any node is read.
    NodeSink sink(header, imageFor);
    // One block's bytes, reused for every block: width x height x the type's size.
    std::vector<unsigned char> block(static_cast<std::size_t>(blockWidth) * static_cast<std::size_t>(blockHeight) *
                                     static_cast<std::size_t>(gdal.GDALGetDataTypeSizeBytes(dataType)));
    // `line` and `column` step by whole blocks, so the divisions below give exact block indices.
    for (std::int64_t line = 0; line < rule.rows; line += blockHeight) {
        for (std::int64_t column = 0; column < rule.columns; column += blockWidth) {
            if (gdal.GDALReadBlock(band, static_cast<int>(column / blockWidth), static_cast<int>(line / blockHeight),
                                   block.data()) != CE_None) {
                // A failed block drops the partly filled image; GDAL's message is given without
                // the internal /vsimem name.
                return refused("cannot read its nodes: " + settings.lastMessage(fileName));
            }
            putter(Block{block.data(), blockWidth, blockHeight, line, column}, rule, sink);
        }
    }
    // The sink gives up its image only after every block is placed.
    decoding.image = std::move(sink.image);
    return decoding;
}

}  // namespace

// The locals are destroyed in reverse order: the dataset is closed before its memory file is
// unlinked, and the settings are restored last.
GridDecoding decodeGeoTiffGrid(std::span<const unsigned char> file, const ImageFor& imageFor) {
    std::string why;
    const Gdal* gdal = loadedGdal(why);
    // A missing GDAL is marked notReadHere, which is not a damaged file.
    if (gdal == nullptr) return refused(why, true);
    const ReadingSettings settings(*gdal);
    const MemoryFile memory(*gdal, file);
    // Only the GTiff driver may open it, so no other format GDAL knows is read from these bytes.
    const char* const drivers[] = {"GTiff", nullptr};
    const Dataset dataset(
        *gdal, gdal->GDALOpenEx(memory.name().c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr));
    // A failed open is reported with GDAL's reason, the internal name removed.
    if (dataset.get() == nullptr) return refused("GDAL cannot read it: " + settings.lastMessage(memory.name()));
    return decoded(*gdal, dataset.get(), imageFor, settings, memory.name());
}

}  // namespace geoidbatch
