// geoidbatch raster IN OUT: converts the heights of an elevation raster between the
// ellipsoid and the geoid (H = h - N, h = H + N), or writes N on its cells, through GDAL.

#include "raster/raster_command.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/counted_text.h"
#include "common/file_output.h"
#include "common/grid_choice.h"
#include "common/ordered_pipeline.h"
#include "common/printable_text.h"
#include "common/standard_streams.h"
#include "common/vertical_crs.h"
#include "gdal/gdal_library.h"
#include "io/platform.h"
#include "raster/cell_conversion.h"
#include "raster/cell_losses.h"
#include "raster/output_format.h"
#include "raster/raster_output.h"
#include "raster/raster_run.h"
#include "raster/raster_source.h"
#include "raster/vertical_reference.h"

namespace geoidbatch {

namespace {

// CLI11 fills these in addRasterCommand and runRaster reads them. `band` stays 0 unless --band is
// given (then 1 to 65535), and `threads`, 0 by default, is resolved by threadCount.
struct RasterOptions {
    std::string input;
    std::string output;
    // The three direction flags exclude one another and the command's callback requires one, so
    // exactly one is set when runRaster reads them.
    bool toOrthometric = false;
    bool toEllipsoidal = false;
    bool geoid = false;
    int band = 0;
    std::string type;
    std::vector<std::string> creationOptions;
    std::string format;
    std::string overviews;
    std::string heightUnit;
    std::string assumeCrs;
    unsigned threads = 0;
    bool force = false;
    bool ignoreDeclared = false;
    bool quiet = false;
    bool fallThrough = false;
    GridSourceOptions grids;
};

HeightConversion modeOf(const RasterOptions& options) {
    // With neither conversion flag set, --geoid is the one given, and none means writing N itself.
    if (options.toOrthometric) return HeightConversion::toOrthometric;
    if (options.toEllipsoidal) return HeightConversion::toEllipsoidal;
    return HeightConversion::none;
}

const char* heightsName(HeightConversion mode) {
    // The word before the formula in GEOIDBATCH_HEIGHTS; the return after the switch is reached
    // only by a value outside the enumeration.
    switch (mode) {
    case HeightConversion::toOrthometric: return "orthometric";
    case HeightConversion::toEllipsoidal: return "ellipsoidal";
    case HeightConversion::none: return "geoid";
    }
    return "geoid";
}

// The installed model that alone gives N, or nothing when the grids are anything else:
// only then is the output's vertical datum known.
std::string soleModel(const GridSourceOptions& options) {
    // A single source of the model kind; more sources, or a grid file, give empty, and
    // gridsInWords then lists files instead.
    const std::vector<GridSource>& sources = options.sources;
    if (sources.size() != 1 || sources.front().kind != GridSource::Kind::model) return {};
    return sources.front().name;
}

// The grids that give N, for the output's metadata and the summary.
std::string gridsInWords(const GridSourceOptions& options, const GridSet& grids) {
    // A sole model is named as "model NAME"; otherwise the file names of the grids GridSet
    // reports, joined by ", ". Each name goes through u8string, so its UTF-8 bytes are kept as
    // they are.
    if (const std::string model = soleModel(options); !model.empty()) return "model " + model;
    std::string names;
    for (const GridReport& grid : grids.grids()) {
        const std::u8string name = grid.path.filename().u8string();
        names += (names.empty() ? "" : ", ") + std::string(name.begin(), name.end());
    }
    return names;
}

// The tile size for overviews of a GeoTIFF in strips, GDAL's own.
constexpr int GTIFF_STRIP_OVERVIEW_BLOCK = 256;

bool isGeoTiffName(const std::filesystem::path& path) {
    // Checks the extension alone, lowered in ASCII, so DEM.TIF passes and a name without .tif or
    // .tiff is refused before GDAL is loaded.
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return extension == ".tif" || extension == ".tiff";
}

// What the run will do, settled before a cell is read.
struct RasterPlan {
    // makePlan replaces this default before the plan is used.
    HeightConversion mode = HeightConversion::toOrthometric;
    UnitChoice unit;
    CellRule rule;
    OutputPlan output;
    OutputFormat format = OutputFormat::geoTiff;
    OverviewPlan overviews;
    std::vector<std::string> cogOptions;  ///< for a COG; `output` is then the GeoTIFF it is copied from
    // Words for the grids, shared by GEOIDBATCH_GRIDS and the summary.
    std::string grids;
    /// Why OUT declares no vertical CRS for heights converted to one; empty where it declares one.
    std::string noVertical;
};

std::string exactNumber(double value) {
    // %.17g gives enough digits for any double to read back as itself, so the nodata named in an
    // error is exact: 0.1 shows as 0.10000000000000001.
    char text[32];
    static_cast<void>(std::snprintf(text, sizeof text, "%.17g", value));
    return text;
}

// The output's type and nodata: an integer input becomes Float32 unless --type says
// otherwise; the input's nodata carries over and must fit the type.
void chooseCells(const RasterOptions& options, const RasterSource& source, RasterPlan& plan) {
    CellRule& rule = plan.rule;
    rule.inputType = source.type;
    rule.inputHasNoData = source.hasNoData;
    rule.inputNoData = source.noData;
    rule.scale = source.scale;
    rule.offset = source.offset;
    const bool floating = source.type == CellType::float32 || source.type == CellType::float64;
    // A Float32 or Float64 input keeps its type. An integer input, say Int16, becomes Float32 so
    // that h - N is not rounded to whole units.
    rule.outputType = floating ? source.type : CellType::float32;
    // cellTypeFromName sets rule.outputType where it knows the name; an unknown name is refused
    // here, before any file is made.
    if (!options.type.empty() && !cellTypeFromName(options.type, rule.outputType)) {
        throw CommandError("--type " + options.type + ": not a type raster writes (Byte, UInt16, Int16, UInt32, " +
                           "Int32, Float32, Float64)");
    }
    const CellType type = rule.outputType;
    if (source.hasNoData) {
        // The input's nodata carries over unchanged, so the output type must hold it exactly:
        // -9999 with --type Byte is refused.
        if (!holdsExactly(type, source.noData)) {
            throw CommandError(options.input + ": its nodata value " + exactNumber(source.noData) +
                               " cannot be written as " + cellTypeName(type) + "; choose another --type");
        }
        rule.outputNoData = source.noData;
    } else if (type == CellType::int16 || type == CellType::int32) {
        rule.outputNoData = type == CellType::int16 ? -32768.0 : -2147483648.0;
    } else if (type == CellType::byte || type == CellType::uint16 || type == CellType::uint32) {
        rule.outputNoData = type == CellType::byte ? 255.0 : type == CellType::uint16 ? 65535.0 : 4294967295.0;
    }
    plan.output.type = type;
    // Nodata goes in at creation only where the input has one; otherwise writeGeoTiff sets it
    // afterwards, and only if some cell was lost.
    plan.output.noDataAtCreation = source.hasNoData;
    plan.output.noData = rule.outputNoData;
}

// The format, its creation options and the overviews. A COG's overviews halve it until it
// fits one of its tiles, so the tile size is settled first.
void chooseLayout(const GdalLibrary& gdal, const RasterOptions& options, const RasterSource& source, unsigned threads,
                  RasterPlan& plan) {
    OutputPlan& output = plan.output;
    plan.format = chooseFormat(gdal, source, options.format);
    // The -co options are checked against the chosen driver before any output is made.
    checkCreationOptions(gdal, formatName(plan.format), options.creationOptions);
    if (plan.format == OutputFormat::geoTiff) {
        output.creationOptions = outputCreationOptions(gdal, source, output.type, options.creationOptions, threads);
        // For a GeoTIFF, halving levels are sized to the input's tiles, or to 256 where its blocks
        // are strips as wide as the raster. They are used only for a method given without levels
        // on an input without overviews.
        const int block = source.blockColumns != source.columns ? source.blockColumns : GTIFF_STRIP_OVERVIEW_BLOCK;
        plan.overviews = planOverviews(gdal, source, plan.format, options.overviews, block);
        return;
    }
    // GDAL's own spelling of the method, -co RESAMPLING=, serves where --overviews is not given.
    const std::string resampling = creationOptionValue(options.creationOptions, "RESAMPLING");
    // So -co RESAMPLING=average without --overviews plans AVERAGE with the input's levels or
    // halving ones; the option also stays among the COG's own.
    const std::string asked = options.overviews.empty() ? resampling : options.overviews;
    // The first set of options, with an empty plan, serves only to learn BLOCKSIZE, inherited or
    // given. The plan depends on it, and the options are then made again so that OVERVIEWS follows
    // the plan.
    const int block =
        cogBlockSize(cogCreationOptions(gdal, source, output.type, options.creationOptions, threads, OverviewPlan{}));
    plan.overviews = planOverviews(gdal, source, plan.format, asked, block);
    plan.cogOptions = cogCreationOptions(gdal, source, output.type, options.creationOptions, threads, plan.overviews);
    // OUT is first written as the intermediate GeoTIFF, with these options rather than the COG's.
    output.creationOptions = intermediateCreationOptions(plan.cogOptions, output.type, threads);
}

RasterPlan makePlan(const GdalLibrary& gdal, const RasterOptions& options, const RasterSource& source,
                    const GridSet& grids, unsigned threads) {
    RasterPlan plan;
    plan.mode = modeOf(options);
    // The vertical CRS comes from --vertical-crs or from what the grids state. gridVerticalOf
    // turns it into what the direction check and the output CRS use.
    const GridsVertical stated = gridsVertical(grids, options.grids.verticalCrs);
    const GridVertical vertical = gridVerticalOf(gdal, stated.crs);
    // Only for --to-orthometric does a missing vertical CRS leave OUT without one. That is
    // reported unless --quiet, never refused.
    if (plan.mode == HeightConversion::toOrthometric && stated.crs.empty()) {
        plan.noVertical =
            options.output + " declares no vertical CRS: " + stated.none + " (--vertical-crs CRS declares it)";
    }
    const HeightDeclaration declared = declaredHeights(gdal, source);
    // The conflict is empty when what the input declares agrees with the direction; otherwise the
    // run stops before any file is made, unless --ignore-declared-heights.
    const std::string conflict = directionConflict(plan.mode, declared, vertical);
    if (!conflict.empty() && !options.ignoreDeclared) {
        // --force once meant this too; it now replaces OUT alone, and a run that counted on
        // the old meaning is told so rather than converting what it did not mean to.
        throw CommandError("refusing to convert " + options.input + " --" +
                           (plan.mode == HeightConversion::toOrthometric ? "to-orthometric" : "to-ellipsoidal") + ": " +
                           conflict + "; --ignore-declared-heights converts it all the same" +
                           (options.force ? " (--force only replaces OUT)" : ""));
    }
    std::optional<HeightUnit> given;
    // The text is one of m, ft and ftUS, as CLI11 checked. chooseHeightUnit settles the unit from
    // it, the input and what the input declares, and may add a note or mark the unit as assumed.
    if (!options.heightUnit.empty()) given = heightUnitOfText(options.heightUnit);
    plan.unit = chooseHeightUnit(source, declared, plan.mode, given, options.input);
    plan.rule.mode = plan.mode;
    plan.rule.unit = plan.unit.unit;
    // The rule's mode and unit are set before chooseCells, and chooseCells runs before
    // chooseLayout, which reads the output type chooseCells sets.
    chooseCells(options, source, plan);
    plan.grids = gridsInWords(options.grids, grids);
    OutputPlan& output = plan.output;
    chooseLayout(gdal, options, source, threads, plan);
    // OUT's CRS depends on the direction, the unit and the grids' vertical CRS.
    output.crs = outputCrs(gdal, source, plan.mode, plan.unit.unit, vertical);
    output.unitName = heightUnitLongName(plan.unit.unit);
    output.outputName = options.output;
    // GEOIDBATCH_HEIGHTS reads as the heights' name, a colon and the formula, as in "orthometric:
    // " followed by heightConversionInWords' text.
    output.metadata = {{"GEOIDBATCH_HEIGHTS", std::string(heightsName(plan.mode)) + ": " +
                                                  heightConversionInWords(plan.mode, plan.unit.unit)},
                       {"GEOIDBATCH_GRIDS", plan.grids},
                       {"GEOIDBATCH_HEIGHT_UNIT", std::string(heightUnitName(plan.unit.unit))}};
    return plan;
}

// The converted raster as a GeoTIFF at `path`, with its overviews.
CellCounts writeGeoTiff(const GdalLibrary& gdal, const std::filesystem::path& path, const RasterSource& source,
                        const RasterPlan& plan, const GridSet& grids, const RasterOptions& options, unsigned threads) {
    // createOutput makes the file at `path` from the plan's output settings; for a COG, `path` is
    // the intermediate file.
    GdalDataset written = createOutput(gdal, path, source, plan.output);
    RasterJob job;
    job.gdal = &gdal;
    job.source = &source;
    job.grids = &grids;
    job.rule = plan.rule;
    job.threads = threads;
    job.fallThrough = options.fallThrough;
    // The progress line shows only where standard error is a terminal and --quiet is not given.
    job.progress = !options.quiet && isTerminal(standardError());
    const CellCounts counts = convertRaster(job, written.get());
    // An output created without nodata gets one only if some cell was lost, so a conversion
    // without losses of an input with no nodata stays without one. It is set while the dataset is
    // still open, before the close below.
    if (!plan.output.noDataAtCreation && counts.lost() > 0) {
        gdal.GDALSetRasterNoDataValue(gdal.GDALGetRasterBand(written.get(), 1), plan.rule.outputNoData);
    }
    const QuietGdal quiet(gdal);
    // Failures of writing can surface at the close, so it is checked and GDAL's last message goes
    // into the error. The overviews need the closed file, since buildOverviews reopens it.
    if (!written.close()) throw CommandError("cannot write " + options.output + ": " + quiet.lastMessage());
    // With the nodata value set, which the overviews' methods leave out of their means.
    buildOverviews(gdal, path, plan.overviews, options.output);
    return counts;
}

// A COG: the GeoTIFF written beside OUT under a name of its own, then copied by GDAL's COG
// driver to `temporary`. The GeoTIFF goes whatever happens, an interrupt included.
CellCounts writeCog(const GdalLibrary& gdal, const std::filesystem::path& temporary, const RasterSource& source,
                    const RasterPlan& plan, const GridSet& grids, const RasterOptions& options, unsigned threads) {
    const std::filesystem::path output = pathFromArgument(options.output);
    std::filesystem::path intermediate;
    // createTemporaryBeside picks a fresh name next to OUT and sets `intermediate`; an unopened
    // handle means no file was made.
    FileHandle file = createTemporaryBeside(output, intermediate);
    if (!isOpen(file)) throw writeFailure(output);
    // Registered before any writing so that an interrupt removes the file too; removeIntermediate
    // clears the registration once the file is gone.
    alsoRemoveOnInterrupt(intermediate);
    const auto removeIntermediate = [&intermediate] {
        std::error_code ignored;
        std::filesystem::remove(intermediate, ignored);
        // GDAL may leave a side file beside the intermediate, which goes with it. Errors are
        // ignored, since either file may be missing.
        std::filesystem::remove(std::filesystem::path(intermediate).concat(".aux.xml"), ignored);
        alsoRemoveOnInterrupt({});
    };
    try {
        // The handle is closed because GDAL opens the file by name; std::exchange leaves `file`
        // empty, so the catch does not close it again.
        if (!closeFile(std::exchange(file, FileHandle{}))) throw writeFailure(output);
        const CellCounts counts = writeGeoTiff(gdal, intermediate, source, plan, grids, options, threads);
        // The copy goes to `temporary`, the file writeOutput's caller-supplied writer renames into
        // place as OUT.
        copyToCog(gdal, intermediate, temporary, plan.cogOptions, options.output);
        removeIntermediate();
        return counts;
    } catch (...) {
        // Closes the handle only where the failure came before it was given up.
        if (isOpen(file)) static_cast<void>(closeFile(file));
        removeIntermediate();
        throw;
    }
}

// Writes the output through a temporary file, renamed into place once complete. A CRS the
// GeoTIFF's keys cannot hold goes in GDAL's side file, OUT.aux.xml, renamed into place
// right after OUT; otherwise a side file beside OUT, which described what OUT replaces, goes.
CellCounts writeOutput(const GdalLibrary& gdal, const RasterSource& source, const RasterPlan& plan,
                       const GridSet& grids, const RasterOptions& options, unsigned threads) {
    CellCounts counts;
    const std::filesystem::path output = pathFromArgument(options.output);
    const std::filesystem::path outputSidecar = std::filesystem::path(output).concat(".aux.xml");
    // Asked before writing, since it decides both where the CRS goes and what becomes of the side
    // files.
    const bool sideCrs = !geoTiffKeysHold(gdal, plan.output.crs.get());
    std::filesystem::path sidecar;
    std::error_code ignored;
    try {
        // The callback writes the whole output to `temporary`; putting it in place as OUT is left
        // to writeThroughTemporary.
        writeThroughTemporary(output, options.force, [&](FileHandle& file, const std::filesystem::path& temporary) {
            // GDAL writes the file by name.
            if (!closeFile(std::exchange(file, FileHandle{}))) throw writeFailure(output);
            // The side file's path is known before anything is written, so the outer catch can
            // remove it whatever fails.
            sidecar = std::filesystem::path(temporary).concat(".aux.xml");
            try {
                counts = plan.format == OutputFormat::cog
                             ? writeCog(gdal, temporary, source, plan, grids, options, threads)
                             : writeGeoTiff(gdal, temporary, source, plan, grids, options, threads);
                // The CRS goes in the temporary's side file, which is registered for removal on
                // interrupt and moved next to OUT below, once OUT is in place.
                if (sideCrs) {
                    alsoRemoveOnInterrupt(sidecar);
                    describeInSideFile(gdal, temporary, plan.output.crs, options.output);
                } else if (std::filesystem::remove(sidecar, ignored)) {
                    // All the output says fits the GeoTIFF itself; a side file would not follow it.
                    reportError("warning: " + options.output +
                                ": GDAL kept some of its description in a side file, left out");
                }
            } catch (const CommandError& error) {
                // GDAL names the file it writes: the hidden temporary, which the user never named.
                const CommandFailure& failure = error.failure();
                // namingOutput puts OUT's name where the message names the temporary and keeps the
                // system error; other exceptions pass through unchanged.
                throw CommandError(
                    CommandFailure{namingOutput(failure.what, temporary, options.output), failure.systemError});
            }
        });
    } catch (...) {
        // `sidecar` is empty if the callback never ran; otherwise the temporary's side file goes
        // on any failure.
        if (!sidecar.empty()) std::filesystem::remove(sidecar, ignored);
        throw;
    }
    if (sideCrs) {
        // OUT's side file follows only once OUT is in place. The system error is read before the
        // cleanup remove, which could replace it.
        if (!moveFile(sidecar, outputSidecar, true)) {
            const int code = lastSystemError();
            std::filesystem::remove(sidecar, ignored);
            throw writeFailure(outputSidecar, code);
        }
    } else if (std::filesystem::remove(outputSidecar, ignored)) {
        // The warning is given only where an old OUT.aux.xml existed, as remove reports.
        reportError("warning: removed " + outputSidecar.string() + ", GDAL's side file of the " + options.output +
                    " replaced, which would have described the new one wrongly");
    }
    return counts;
}

void reportLosses(const RasterOptions& options, const RasterPlan& plan, const CellCounts& counts) {
    // One line on standard error for each reason cells were lost, in lossMessages' order.
    for (const std::string& message : lossMessages(counts, options.input, cellTypeName(plan.rule.outputType))) {
        reportError(message);
    }
}

// "; COG, overviews 2,4,8 by cubic (COG's own)", or nothing for a GeoTIFF without overviews.
std::string layoutInWords(const RasterPlan& plan) {
    std::string words;
    // A COG without levels still gives "; COG"; a GeoTIFF with levels gives, say, "; overviews 2,4
    // by nearest (IN's levels)".
    if (plan.format == OutputFormat::cog) words += "; COG";
    if (plan.overviews.levels.empty()) return words;
    words += words.empty() ? "; overviews " : ", overviews ";
    for (std::size_t k = 0; k < plan.overviews.levels.size(); ++k) {
        words += (k > 0 ? "," : "") + std::to_string(plan.overviews.levels[k]);
    }
    std::string method = plan.overviews.resampling;
    // GDAL's capitalised method name is lowered for the summary.
    std::transform(method.begin(), method.end(), method.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return words + " by " + method + " (" + plan.overviews.reason + ")";
}

// False when the summary cannot be written to standard output (said on standard error).
bool reportRun(const RasterOptions& options, const RasterPlan& plan, const RasterSource& source,
               const CellCounts& counts) {
    // Warnings and loss reports go out even with --quiet; only the vertical-datum note and the
    // summary are held back.
    if (!plan.unit.note.empty()) reportError("warning: " + plan.unit.note);
    if (const std::string lossy = lossyCreationOptions(options.creationOptions, plan.output.type); !lossy.empty()) {
        reportError("warning: " + options.output + ": " + lossy + ": its heights are not those computed");
    }
    if (plan.unit.assumed) {
        reportError(options.input + " gives no unit for its heights: metres assumed (--height-unit ft or ftUS " +
                    "says otherwise)");
    }
    reportLosses(options, plan, counts);
    if (options.quiet) return true;
    if (!plan.noVertical.empty()) reportError(plan.noVertical);
    // "dem-H.tif: 400 x 300 Float32 cells of H [m] = h [m] - N [m], N from model egm96-15: ...",
    // and "cells of N [m] from ..." where N is all there is.
    const std::string formula = heightConversionInWords(plan.mode, plan.unit.unit);
    // For --geoid the formula is N alone, so the grids follow " from "; otherwise they follow ", N
    // from ".
    const std::string what = formula + (plan.mode == HeightConversion::none ? " from " : ", N from ");
    const std::string summary = options.output + ": " + std::to_string(source.columns) + " x " +
                                std::to_string(source.rows) + " " + cellTypeName(plan.rule.outputType) + " cells of " +
                                what + plan.grids + ": " + std::to_string(counts.converted) + " converted, " +
                                std::to_string(counts.noData + counts.lost()) + " nodata" + layoutInWords(plan);
    // The summary goes through printableText before it is written; a failed write returns false,
    // which runRaster turns into status 2.
    return writeStandardOutput(printableText(summary) + "\n");
}

// GDAL's block cache is kept small, but never smaller than a few of the blocks in flight:
// a block larger than the cache would be read, or compressed, once for every piece of it.
void limitGdalCache(const GdalLibrary& gdal, const RasterSource& source, CellType outputType) {
    // A non-empty GDAL_CACHEMAX leaves GDAL's own cache setting alone.
    const char* asked = std::getenv("GDAL_CACHEMAX");
    if (asked != nullptr && *asked != '\0') return;
    // The cells of a block are counted in 64 bits, so a large block cannot overflow int.
    const std::int64_t blockCells = std::int64_t{source.blockColumns} * std::int64_t{source.blockRows};
    const auto cellBytes = static_cast<std::int64_t>(cellSize(source.type) + cellSize(outputType));
    // The cache holds at least GDAL_CACHE_BLOCKS blocks of input and output. For 512 x 512 blocks,
    // with 2 bytes a cell in and 4 out, one block takes 262144 x 6 = 1572864 bytes, times that
    // count, where this exceeds GDAL_CACHE_BYTES.
    gdal.GDALSetCacheMax64(std::max(GDAL_CACHE_BYTES, GDAL_CACHE_BLOCKS * blockCells * cellBytes));
}

const GdalLibrary* requireGdal() {
    std::string why;
    // loadGdal fills `why` on failure; the message is reported here, so the caller only returns 2.
    const GdalLibrary* gdal = loadGdal(why);
    if (gdal == nullptr) reportError("raster needs GDAL: " + why);
    return gdal;
}

int runRaster(const RasterOptions& options) {
    const std::filesystem::path input = pathFromArgument(options.input);
    const std::filesystem::path output = pathFromArgument(options.output);
    // These checks need no GDAL and run before it is loaded; each returns 2 with nothing written.
    if (!isGeoTiffName(output)) {
        reportError(options.output + ": raster writes GeoTIFF; name the output .tif or .tiff");
        return 2;
    }
    std::error_code ignored;
    // equivalent fails, giving false, where OUT does not exist, so a new OUT passes.
    if (std::filesystem::equivalent(input, output, ignored)) {
        reportError(options.output + " is the input; write the converted raster to another file");
        return 2;
    }
    // An early refusal: without --force, an existing OUT is never written.
    if (!options.force && std::filesystem::exists(output, ignored)) {
        reportError(options.output + " exists; --force replaces it");
        return 2;
    }
    const GdalLibrary* gdal = requireGdal();
    if (gdal == nullptr) return 2;
    const unsigned threads = threadCount(options.threads);
    try {
        // The grids, then the source, then the plan, are all settled before the cache is sized and
        // the output is written.
        const GridSet grids = openGridSource(options.grids);
        reportSkippedGrids(grids);
        const RasterSource source = openRasterSource(*gdal, SourceChoice{input, options.band, options.assumeCrs});
        const RasterPlan plan = makePlan(*gdal, options, source, grids, threads);
        // The cache is sized from the input's blocks and the output type, both known only once the
        // plan is made.
        limitGdalCache(*gdal, source, plan.rule.outputType);
        const CellCounts counts = writeOutput(*gdal, source, plan, grids, options, threads);
        if (!reportRun(options, plan, source, counts)) return 2;
        // Status 1 when any cell became nodata, 0 when none did. Status 2 above also follows a
        // summary that could not be written, although OUT is then in place.
        return counts.lost() > 0 ? 1 : 0;
    } catch (const CommandError& error) {
        // Only a CommandError is reported here; any other exception leaves runRaster.
        reportError(error.what());
    }
    return 2;
}

std::string rasterFooter() {
    // The size of one piece in MiB, from PIECE_CELLS and BYTES_PER_PIECE_CELL. The memory
    // paragraph is formatted from the same constants the code uses, so it follows any change to
    // them.
    const double pieceMiB = static_cast<double>(PIECE_CELLS * BYTES_PER_PIECE_CELL) / (1 << 20);
    char memory[800];
    static_cast<void>(std::snprintf(
        memory, sizeof memory,
        "Memory: about %.0f MiB for each thread and %.0f MiB more, plus GDAL's block cache of %d MiB,\n"
        "or %d blocks of IN and of OUT where that is more (GDAL_CACHEMAX sets it), whatever the\n"
        "raster's size; only GDAL's index of OUT's tiles grows with their count, as gdal_translate's does.\n"
        "Overviews are built after the conversion, and a COG is copied from the GeoTIFF after them,\n"
        "each by GDAL through the same cache and a few rows of blocks of OUT's width at a time; the\n"
        "COG's GeoTIFF takes as much disk beside OUT as OUT until the copy is done.\n",
        pieceMiB, 2 * pieceMiB, static_cast<int>(GDAL_CACHE_BYTES >> 20), static_cast<int>(GDAL_CACHE_BLOCKS)));
    return std::string(
               "Reads band N of IN and writes OUT, a GeoTIFF (or a COG: -of COG, or an IN that is one) with IN's\n"
               "size, geotransform, CRS, tiles or strips, compression, predictor, overviews, nodata, band\n"
               "description and metadata, each cell converted:\n"
               "  --to-orthometric  H = h - N  from ellipsoidal heights h (GNSS, lidar, photogrammetry)\n"
               "  --to-ellipsoidal  h = H + N  from orthometric heights H\n"
               "  --geoid           N          the geoid height itself, at every cell (IN's heights unused)\n"
               "N is the grids' value at the cell's centre, exactly as heights gives it; h - N and H + N are\n"
               "computed in double and rounded once to OUT's type (to the nearest integer, halves away from zero).\n"
               "Integer rasters become Float32 unless --type says otherwise.\n"
               "\n"
               "Cell centres: x = x0 + (column + 0.5) dx, y = y0 + (row + 0.5) dy by IN's geotransform. In a\n"
               "geographic CRS they are longitude and latitude; in a projected one (UTM, a national grid) PROJ\n"
               "takes them to latitude and longitude on the projection's own geographic CRS. No datum shift is\n"
               "applied: the grids are read in the raster's datum. A raster with no CRS needs --assume-crs.\n"
               "\n"
               "Units: heights in feet, by the band's unit or the vertical CRS (EPSG:6360 is NAVD88 height in\n"
               "ftUS), are converted with N taken into feet: H [ft] = h [ft] - N [m] x 1250/381, or x 3937/1200\n"
               "in ftUS. Where the two disagree or name a unit raster cannot convert, --height-unit settles it;\n"
               "a raster that names none is taken in metres, and the summary says so. --geoid writes N in metres\n"
               "unless --height-unit is given.\n"
               "\n"
               "Overviews: OUT gets IN's levels, by the method GDAL states for them, else nearest (cubic for a\n"
               "COG, as GDAL's COG driver); a COG always has them (levels halving it until it fits one tile).\n"
               "--overviews none leaves them out; --overviews average (any method GDAL has) chooses the method,\n"
               "and --overviews average:2,4,8 the levels too. The overviews are GDAL's, made from OUT's cells.\n"
               "\n"
               "Vertical datum: OUT declares it: EGM96 height (EPSG:5773) in a compound CRS for --to-orthometric\n"
               "with --model egm96-15, the 3D CRS with an ellipsoidal height for --to-ellipsoidal in metres (EPSG's,\n"
               "such as EPSG:4979; else IN's, NAD83 or UTM, made 3D, which GeoTIFF's keys cannot hold: GDAL's side\n"
               "file OUT.aux.xml holds it, and GDAL reads it first); GEOIDBATCH_HEIGHTS and GEOIDBATCH_GRIDS\n"
               "in its metadata name the conversion and the grids. A raster whose CRS says it holds the heights\n"
               "asked for already, or heights on another geoid than the grids', is refused unless\n"
               "--ignore-declared-heights.\n"
               "\n"
               "Cells that no grid covers become nodata, are counted, and their rows, columns and extent are\n"
               "named on standard error; so are cells at unusable nodes, centres PROJ cannot place, and values\n"
               "that do not fit OUT's type. Nodata stays nodata. OUT is written through a temporary file and\n"
               "renamed into place at the end; an existing OUT is replaced only with --force (and a side file\n"
               "OUT.aux.xml beside it goes, or is replaced: it would describe the new OUT wrongly).\n") +
           memory +
           "Exit status: 0 when every cell with a height was converted, 1 when some became nodata, 2 when the\n"
           "run could not be done (OUT is then left as it was).\n"
           "\n"
           "Examples:\n"
           "  geoidbatch raster dem-gnss.tif dem-egm96.tif --to-orthometric --model egm96-15\n"
           "  geoidbatch raster lidar-ftUS.tif lidar-h.tif --to-ellipsoidal --grid geoid.bin\n"
           "  geoidbatch raster dem.tif n.tif --geoid --model egm96-15 --co COMPRESS=ZSTD\n"
           "  geoidbatch raster dem.tif dem-H.tif --to-orthometric --model egm96-15 -of COG --overviews average";
}

}  // namespace

Command addRasterCommand(CLI::App& app) {
    // The options are shared by the parse callback and the run lambda, both of which outlive this
    // function.
    auto options = std::make_shared<RasterOptions>();
    CLI::App* command = app.add_subcommand(
        "raster", "Convert the heights of an elevation raster between the ellipsoid and the geoid, or write N on it");
    command->add_option("IN", options->input, "Raster to read: any GDAL reads, such as GeoTIFF")->required();
    command->add_option("OUT", options->output, "GeoTIFF or COG to write (.tif), replaced only with --force")
        ->required();
    CLI::Option* orthometric = command->add_flag("--to-orthometric", options->toOrthometric,
                                                 "Orthometric heights H = h - N from ellipsoidal heights h (GNSS)");
    CLI::Option* ellipsoidal = command->add_flag("--to-ellipsoidal", options->toEllipsoidal,
                                                 "Ellipsoidal heights h = H + N from orthometric heights H");
    CLI::Option* geoid = command->add_flag("--geoid", options->geoid, "The geoid height N of each cell");
    // The three flags exclude one another in pairs; the callback below requires one of them.
    orthometric->excludes(ellipsoidal)->excludes(geoid);
    ellipsoidal->excludes(geoid);
    // A value outside 1 to 65535 is refused while parsing; without --band, `band` stays 0.
    command->add_option("--band", options->band, "Band of IN to convert (default: its only band)")
        ->option_text("N")
        ->check(CLI::Range(1, 65535));
    command
        ->add_option("--type", options->type,
                     "Cell type of OUT: Byte, UInt16, Int16, UInt32, Int32, Float32 or Float64\n"
                     "(default: IN's for Float32 and Float64, else Float32)")
        ->option_text("T");
    command
        ->add_option("--co,--creation-option", options->creationOptions,
                     "Creation option of OUT's format over those taken from IN (COMPRESS=ZSTD, say);\n"
                     "repeatable; GDAL's spelling -co works too; one GDAL does not take is refused before any work")
        ->option_text("NAME=VALUE")
        ->allow_extra_args(false);
    command
        ->add_option("--of,--output-format", options->format,
                     "Format of OUT, as GDAL names it: GTiff (GeoTIFF) or COG (cloud-optimised GeoTIFF);\n"
                     "default: COG for a COG IN, else GTiff; GDAL's spelling -of works too")
        ->option_text("DRIVER");
    command
        ->add_option("--overviews", options->overviews,
                     "Overviews of OUT: none, or a method (nearest, average, rms, bilinear, gauss, cubic,\n"
                     "cubicspline, lanczos, mode) with IN's levels or, where IN has none, levels halving\n"
                     "OUT until it fits one block; METHOD:2,4,8 gives the levels (default: IN's levels and\n"
                     "method, nearest where GDAL states none, cubic for a COG; a COG gets them always)")
        ->option_text("METHOD[:LEVELS]");
    command
        ->add_option("--height-unit", options->heightUnit,
                     "Unit of IN's heights, and of OUT's, whatever IN says: m, ft (0.3048 m) or ftUS (1200/3937 m)")
        ->option_text("UNIT")
        ->check(CLI::IsMember({"m", "ft", "ftUS"}));
    command
        ->add_option("--assume-crs", options->assumeCrs,
                     "Coordinate system of a raster that states none (EPSG:4326, say)")
        ->option_text("CRS");
    command
        ->add_option("--threads", options->threads,
                     "Threads that convert (default, and 0: one per hardware thread); 1 does all on one")
        ->option_text("N")
        ->check(CLI::Range(0u, MAX_WORKERS));
    command->add_flag("--force", options->force, "Replace OUT if it exists");
    command->add_flag("--ignore-declared-heights", options->ignoreDeclared,
                      "Convert even a raster whose CRS or metadata says its heights are not those the\n"
                      "direction takes");
    command->add_flag("-q,--quiet", options->quiet,
                      "No summary on standard output and no progress line; warnings stay, \"metres assumed\"\n"
                      "among them (--height-unit m states the unit instead)");
    addGridSourceOptions(*command, options->grids);
    addFallThroughOption(*command, options->fallThrough);
    command->footer(rasterFooter());
    // Runs after parsing, so a run with no direction flag is a usage error and never reaches
    // runRaster.
    command->callback([options] {
        if (!options->toOrthometric && !options->toEllipsoidal && !options->geoid) {
            throw CLI::ValidationError("one of --to-orthometric, --to-ellipsoidal and --geoid is required");
        }
    });
    // Each pair gives GDAL's spelling beside the option it stands for: -co for --co and -of for
    // --of.
    return Command{command, [options] { return runRaster(*options); }, {{"-co", "--co"}, {"-of", "--of"}}};
}

}  // namespace geoidbatch
