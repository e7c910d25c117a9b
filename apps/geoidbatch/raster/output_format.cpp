/*
 * Settles the format and overviews of the raster output and the GDAL creation options for each
 * file written, then builds the overviews and makes the COG. For a COG, chooseLayout first asks
 * cogCreationOptions with an empty plan only to learn the tile size through cogBlockSize. It then
 * plans the overviews with that size and asks again with the plan, so OVERVIEWS matches it, and
 * derives the intermediate GeoTIFF's options from the result. After the cells are written,
 * buildOverviews reopens the closed GeoTIFF, and copyToCog copies it into a COG. Creation option
 * names match in any case, and a later option of a name wins over an earlier one.
 */
#include "raster/output_format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "common/standard_streams.h"

namespace geoidbatch {

namespace {

// The methods GDAL builds overviews with, as it names them.
constexpr const char* RESAMPLINGS[] = {"NEAREST", "AVERAGE",     "RMS",     "BILINEAR", "GAUSS",
                                       "CUBIC",   "CUBICSPLINE", "LANCZOS", "MODE"};

// The tile size GDAL's COG driver uses unless BLOCKSIZE says otherwise.
constexpr int COG_DEFAULT_BLOCK = 512;

// GDAL gives null for an absent metadata item; this turns it into an empty string, which none of
// the comparisons below matches.
std::string text(const char* value) { return value != nullptr ? value : ""; }

std::string upper(std::string value) {
    // Each char goes through unsigned char, since std::toupper of a negative char is undefined.
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return value;
}

// The part before '=' in capitals, or the whole option where it has no '=': "compress=zstd" gives
// "COMPRESS".
std::string optionName(const std::string& option) { return upper(option.substr(0, option.find('='))); }

void setOption(std::vector<std::string>& options, const std::string& option) {
    // Drops every option already of that name, in any case, before adding this one, so
    // {"COMPRESS=LZW"} and "compress=ZSTD" give {"compress=ZSTD"}.
    const std::string name = optionName(option);
    std::erase_if(options, [&name](const std::string& old) { return optionName(old) == name; });
    options.push_back(option);
}

// Matches exactly, so callers pass the name in capitals; an empty name never matches, which lets
// an absent metadata item be passed over.
bool isResampling(const std::string& name) {
    return std::find(std::begin(RESAMPLINGS), std::end(RESAMPLINGS), name) != std::end(RESAMPLINGS);
}

// The reduction factor of an overview of `overviewSize` cells over `size`, taken along the
// longer side, where it is the most exact, as GDAL itself names an overview's level.
int factorOf(int columns, int rows, int overviewColumns, int overviewRows) {
    // std::max(..., 1) keeps an overview of zero cells from dividing by zero. A 1000 x 600 band
    // with an overview of 334 x 200 is wide: 1000 / 334 = 2.99, rounded to 3.
    const bool wide = columns >= rows;
    const double ratio = wide ? static_cast<double>(columns) / std::max(overviewColumns, 1)
                              : static_cast<double>(rows) / std::max(overviewRows, 1);
    return static_cast<int>(std::lround(ratio));
}

// The method GDAL states for the input's overviews, or empty.
std::string statedResampling(const GdalLibrary& gdal, const RasterSource& source) {
    // Each overview band's own RESAMPLING comes first, and the first one that names a method wins;
    // then the dataset's items, IMAGE_STRUCTURE before the domain given as empty,
    // OVERVIEW_RESAMPLING before RESAMPLING. A value naming no method is passed over rather than
    // refused.
    for (int k = 0; k < gdal.GDALGetOverviewCount(source.band); ++k) {
        std::string stated =
            upper(text(gdal.GDALGetMetadataItem(gdal.GDALGetOverview(source.band, k), "RESAMPLING", nullptr)));
        if (isResampling(stated)) return stated;
    }
    for (const char* domain : {"IMAGE_STRUCTURE", ""}) {
        for (const char* item : {"OVERVIEW_RESAMPLING", "RESAMPLING"}) {
            std::string stated = upper(text(gdal.GDALGetMetadataItem(source.dataset.get(), item, domain)));
            if (isResampling(stated)) return stated;
        }
    }
    return "";
}

std::vector<int> levelsOf(const GdalLibrary& gdal, const RasterSource& source) {
    std::vector<int> levels;
    // Factors of 1 or less are dropped. Sorting and removing repeats, where two bands round to one
    // factor, leave the increasing list that OverviewPlan holds and GDAL builds from.
    for (int k = 0; k < gdal.GDALGetOverviewCount(source.band); ++k) {
        GDALRasterBandH overview = gdal.GDALGetOverview(source.band, k);
        const int factor = factorOf(source.columns, source.rows, gdal.GDALGetRasterBandXSize(overview),
                                    gdal.GDALGetRasterBandYSize(overview));
        if (factor > 1) levels.push_back(factor);
    }
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    return levels;
}

// Halving until the whole raster fits one block, as GDAL's COG driver does.
std::vector<int> halvingLevels(int columns, int rows, int blockSize) {
    std::vector<int> levels;
    // Level `factor` is added while the level before it, factor / 2 (1 for the raster itself), is
    // still wider or taller than one block, by ceiling division. For 2000 x 1500 cells and blocks
    // of 512: 2000 > 512 adds 2; 1000 > 512 adds 4; at 8, 500 and 375 both fit, so the levels are
    // 2,4. A raster fitting one block gets none, and stopping at 1 << 30 keeps the doubling inside
    // an int.
    for (int factor = 2; factor < (1 << 30); factor *= 2) {
        if ((columns + factor / 2 - 1) / (factor / 2) <= blockSize &&
            (rows + factor / 2 - 1) / (factor / 2) <= blockSize) {
            break;
        }
        levels.push_back(factor);
    }
    return levels;
}

// The levels after the colon of --overviews METHOD:F1,F2,...
std::vector<int> levelsOfText(const std::string& given) {
    // Everything after the first colon; the only caller passes text with one. The loop runs while
    // start is at most the length, so a trailing comma or an empty list yields an empty piece,
    // which from_chars rejects.
    const std::string list = given.substr(given.find(':') + 1);
    std::vector<int> levels;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        int factor = 0;
        const auto [ptr, ec] = std::from_chars(list.data() + start, list.data() + end, factor);
        // Each piece must be digits alone, at least 2, and larger than the one before:
        // "average:2,4,8" gives 2,4,8, while "average:4,2" and "average:2,,4" are refused.
        if (ec != std::errc{} || ptr != list.data() + end || factor < 2 ||
            (!levels.empty() && factor <= levels.back())) {
            throw CommandError("--overviews " + given + ": levels are increasing factors of 2 or more (2,4,8)");
        }
        levels.push_back(factor);
        start = end + 1;
    }
    return levels;
}

// GDAL takes options as a null-terminated array of char pointers. These point into the strings of
// `options`, which must stay alive and unchanged while the list is used.
std::vector<char*> optionList(std::vector<std::string>& options) {
    std::vector<char*> list;
    list.reserve(options.size() + 1);
    for (std::string& option : options) list.push_back(option.data());
    list.push_back(nullptr);
    return list;
}

}  // namespace

const char* formatName(OutputFormat format) { return format == OutputFormat::cog ? "COG" : "GTiff"; }

OutputFormat chooseFormat(const GdalLibrary& gdal, const RasterSource& source, const std::string& given) {
    // With no -of, a LAYOUT of COG in IMAGE_STRUCTURE, in any case, makes a COG; an absent or
    // other layout makes a GeoTIFF.
    if (given.empty()) {
        const std::string layout = text(gdal.GDALGetMetadataItem(source.dataset.get(), "LAYOUT", "IMAGE_STRUCTURE"));
        return upper(layout) == "COG" ? OutputFormat::cog : OutputFormat::geoTiff;
    }
    const std::string name = upper(given);
    if (name == "GTIFF") return OutputFormat::geoTiff;
    if (name == "COG") return OutputFormat::cog;
    throw CommandError("-of " + given + ": raster writes GTiff (GeoTIFF) or COG (cloud-optimised GeoTIFF)");
}

OverviewPlan planOverviews(const GdalLibrary& gdal, const RasterSource& source, OutputFormat format,
                           const std::string& given, int blockSize) {
    OverviewPlan plan;
    // Read up front, since both the default plan and a method given without levels fall back on
    // them.
    const std::vector<int> inputLevels = levelsOf(gdal, source);
    if (!given.empty()) {
        // "none" in any case returns the empty plan: no levels, so buildOverviews does nothing and
        // cogCreationOptions writes OVERVIEWS=NONE.
        if (upper(given) == "NONE") return plan;
        const std::size_t colon = given.find(':');
        // substr(0, npos) is the whole text where there is no colon, so "average" and
        // "average:2,4" both give AVERAGE.
        plan.resampling = upper(given.substr(0, colon));
        if (!isResampling(plan.resampling)) {
            throw CommandError("--overviews " + given + ": give none, or a method (nearest, average, rms, bilinear, " +
                               "gauss, cubic, cubicspline, lanczos, mode), with levels after a colon where wanted " +
                               "(average:2,4,8)");
        }
        if (colon != std::string::npos) {
            plan.levels = levelsOfText(given);
        } else {
            // A method without levels gets the input's levels, else halving levels, even for a
            // GeoTIFF, which the default plan never gives them.
            plan.levels = !inputLevels.empty() ? inputLevels : halvingLevels(source.columns, source.rows, blockSize);
        }
        plan.reason = "as --overviews says";
        return plan;
    }
    const std::string stated = statedResampling(gdal, source);
    const std::string byDefault = format == OutputFormat::cog ? "CUBIC" : "NEAREST";
    if (!inputLevels.empty()) {
        plan.levels = inputLevels;
        plan.resampling = stated.empty() ? byDefault : stated;
        plan.reason = stated.empty() ? "IN's levels" : "IN's levels and method";
    } else if (format == OutputFormat::cog) {
        plan.levels = halvingLevels(source.columns, source.rows, blockSize);
        plan.resampling = byDefault;
        plan.reason = "COG's own";
    }
    return plan;
}

void buildOverviews(const GdalLibrary& gdal, const std::filesystem::path& path, const OverviewPlan& plan,
                    const std::string& name) {
    if (plan.levels.empty()) return;
    const QuietGdal quiet(gdal);
    const std::string file = shown(path);
    const char* const drivers[] = {"GTiff", nullptr};
    // Reopened for update with the GTiff driver alone; `quiet` holds GDAL's messages, and the last
    // one goes into the error.
    GdalDataset dataset(gdal,
                        gdal.GDALOpenEx(file.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE, drivers, nullptr, nullptr));
    // A copy, as GDALBuildOverviews takes a non-const int pointer; only band 1 gets overviews.
    std::vector<int> levels = plan.levels;
    int band = 1;
    // The chain stops at the first failure, so no build is tried on a dataset that did not open; a
    // close that fails counts as a failure too.
    if (dataset.get() == nullptr ||
        gdal.GDALBuildOverviews(dataset.get(), plan.resampling.c_str(), static_cast<int>(levels.size()), levels.data(),
                                1, &band, nullptr, nullptr) != CE_None ||
        !dataset.close()) {
        throw CommandError("cannot build the overviews of " + name + ": " + quiet.lastMessage());
    }
}

std::vector<std::string> cogCreationOptions(const GdalLibrary& gdal, const RasterSource& source, CellType type,
                                            const std::vector<std::string>& given, unsigned threads,
                                            const OverviewPlan& overviews) {
    std::vector<std::string> options;
    // Compression, predictor and tile size carry over from a GeoTIFF input only; any other
    // driver's input gets the fixed options and `given` alone.
    if (source.driver == "GTiff") {
        const std::string compression =
            text(gdal.GDALGetMetadataItem(source.dataset.get(), "COMPRESSION", "IMAGE_STRUCTURE"));
        if (!compression.empty()) options.push_back("COMPRESS=" + compression);
        const std::string predictor =
            text(gdal.GDALGetMetadataItem(source.dataset.get(), "PREDICTOR", "IMAGE_STRUCTURE"));
        const bool floating = type == CellType::float32 || type == CellType::float64;
        // Predictor 3 becomes FLOATING_POINT only for a Float32 or Float64 output; for integer
        // cells, and for 2, it becomes STANDARD. Any other predictor carries over nothing.
        if (predictor == "2" || predictor == "3") {
            options.push_back(std::string("PREDICTOR=") +
                              (predictor == "3" && floating ? "FLOATING_POINT" : "STANDARD"));
        }
        // Strips are as wide as the raster, and BLOCKSIZE gives one side for both, so only square
        // tiles narrower than the raster carry over: 256 x 256 tiles on 4000 columns give
        // BLOCKSIZE=256.
        if (source.blockColumns == source.blockRows && source.blockColumns != source.columns) {
            options.push_back("BLOCKSIZE=" + std::to_string(source.blockColumns));
        }
    }
    options.push_back("NUM_THREADS=" + std::to_string(threads));
    options.push_back("BIGTIFF=IF_SAFER");
    // FORCE_USE_EXISTING has the COG driver take the overviews already built in the GeoTIFF it
    // copies, rather than making its own.
    options.push_back(overviews.levels.empty() ? "OVERVIEWS=NONE" : "OVERVIEWS=FORCE_USE_EXISTING");
    // -co options come last and replace same-named ones, so -co BLOCKSIZE=1024 overrides an
    // inherited 256.
    for (const std::string& option : given) setOption(options, option);
    return options;
}

std::string creationOptionValue(const std::vector<std::string>& options, const std::string& name) {
    std::string value;
    // Keeps the last match, and `name` must be in capitals since optionName is: {"BLOCKSIZE=256",
    // "blocksize=1024"} gives "1024". An option without '=' is skipped, and "BLOCKSIZE=" gives
    // empty, as if absent.
    for (const std::string& option : options) {
        if (optionName(option) == name && option.find('=') != std::string::npos) {
            value = option.substr(option.find('=') + 1);
        }
    }
    return value;
}

std::string lossyCreationOptions(const std::vector<std::string>& given, CellType type) {
    // Values are compared in capitals (ASCII letters only), so -co webp_lossless=yes counts.
    const auto value = [&given](const char* name) {
        std::string text = creationOptionValue(given, name);
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c); });
        return text;
    };
    // GDAL honours NBITS=16 alone for Float32 (half precision), none for Float64, and fewer
    // bits than the type's for integers; it ignores the rest with a warning of its own.
    const std::string nbits = value("NBITS");
    int bits = 0;
    const auto [end, error] = std::from_chars(nbits.data(), nbits.data() + nbits.size(), bits);
    // NBITS counts only when it is digits alone and positive.
    const bool whole = !nbits.empty() && error == std::errc{} && end == nbits.data() + nbits.size();
    // The type's bits come from its C++ size. For UInt16 that is 16, so NBITS=12 warns and
    // NBITS=16 does not. For Float32 only NBITS=16 warns, and for Float64 none does.
    const int typeBits = withCellType(type, [](auto cell) { return static_cast<int>(8 * sizeof cell); });
    const bool fewerBits = type == CellType::float32 ? bits == 16 : type != CellType::float64 && bits < typeBits;
    // Only the first reason found is returned: NBITS, then DISCARD_LSB, then compression.
    if (whole && bits > 0 && fewerBits) return "-co NBITS=" + nbits + " keeps fewer bits of each value";
    if (!value("DISCARD_LSB").empty()) return "-co DISCARD_LSB drops the low bits of each value";
    const std::string compression = value("COMPRESS");
    // A MAX_Z_ERROR made only of zeros and points ("0", "0.0"), or none at all, is lossless;
    // "0.001" is not.
    const auto zeroOrAbsent = [](const std::string& text) {
        return text.empty() || text.find_first_not_of("0.") == std::string::npos;
    };
    // JPEG is always lossy. WEBP is lossy unless WEBP_LOSSLESS=YES or QUALITY=100, and JXL only
    // with JXL_LOSSLESS=NO given. LERC and every compression named from it are lossy only with a
    // MAX_Z_ERROR that is not zero.
    const bool lossy = compression == "JPEG" ||
                       (compression == "WEBP" && value("WEBP_LOSSLESS") != "YES" && value("QUALITY") != "100") ||
                       (compression == "JXL" && value("JXL_LOSSLESS") == "NO") ||
                       (compression.starts_with("LERC") && !zeroOrAbsent(value("MAX_Z_ERROR")));
    return lossy ? "-co COMPRESS=" + compression + " is lossy as given" : std::string();
}

int cogBlockSize(const std::vector<std::string>& cogOptions) {
    const std::string value = creationOptionValue(cogOptions, "BLOCKSIZE");
    int size = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), size);
    // BLOCKSIZE counts only as a whole positive number; "BLOCKSIZE=abc", or none, gives 512.
    return ec == std::errc{} && ptr == value.data() + value.size() && size > 0 ? size : COG_DEFAULT_BLOCK;
}

std::vector<std::string> intermediateCreationOptions(const std::vector<std::string>& cogOptions, CellType type,
                                                     unsigned threads) {
    // Tiles of the COG's own size, with lossless DEFLATE at its fastest level and predictor 3 for
    // floating cells or 2 for integers. The COG's own compression is applied only by the copy.
    const std::string block = std::to_string(cogBlockSize(cogOptions));
    const bool floating = type == CellType::float32 || type == CellType::float64;
    std::vector<std::string> options = {"TILED=YES",
                                        "BLOCKXSIZE=" + block,
                                        "BLOCKYSIZE=" + block,
                                        "COMPRESS=DEFLATE",
                                        "ZLEVEL=1",
                                        std::string("PREDICTOR=") + (floating ? "3" : "2"),
                                        "NUM_THREADS=" + std::to_string(threads),
                                        "BIGTIFF=IF_SAFER"};
    // Only BIGTIFF from the COG's options carries over, replacing IF_SAFER, so -co BIGTIFF=YES
    // holds for the intermediate file too.
    const std::string bigTiff = creationOptionValue(cogOptions, "BIGTIFF");
    if (!bigTiff.empty()) setOption(options, "BIGTIFF=" + bigTiff);
    return options;
}

void copyToCog(const GdalLibrary& gdal, const std::filesystem::path& from, const std::filesystem::path& to,
               const std::vector<std::string>& options, const std::string& name) {
    const QuietGdal quiet(gdal);
    // Looked up by name; a GDAL without the COG driver gives null.
    GDALDriverH driver = gdal.GDALGetDriverByName("COG");
    if (driver == nullptr) throw CommandError("cannot write " + name + ": GDAL has no COG driver (GDAL 3.1 or later)");
    const std::string fromName = shown(from);
    const char* const drivers[] = {"GTiff", nullptr};
    GdalDataset source(gdal, gdal.GDALOpenEx(fromName.c_str(), GDAL_OF_RASTER, drivers, nullptr, nullptr));
    if (source.get() == nullptr) throw CommandError("cannot write " + name + ": " + quiet.lastMessage());
    // A mutable copy, since optionList points into its strings and they must outlive
    // GDALCreateCopy.
    std::vector<std::string> copied = options;
    std::vector<char*> list = optionList(copied);
    const std::string toName = shown(to);
    // A strict copy (TRUE); both the copy and its close are checked for failure.
    GdalDataset written(gdal,
                        gdal.GDALCreateCopy(driver, toName.c_str(), source.get(), TRUE, list.data(), nullptr, nullptr));
    if (written.get() == nullptr || !written.close()) {
        throw CommandError("cannot write " + name + " as a COG: " + quiet.lastMessage());
    }
}

}  // namespace geoidbatch
