// geoidbatch convert IN OUT: brings a grid from GTX, ISG, a PGM geoid file, the grid file
// format in either byte order, or a GDAL raster into the format the batch run reads (or out to GTX or GeoTIFF).

#include "convert/convert_command.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/grid_choice.h"
#include "common/printable_text.h"
#include "common/standard_streams.h"
#include "convert/grid_transform.h"
#include "engine/grid_access.h"
#include "grid_io/grid_files.h"

namespace geoidbatch {

namespace {

// The parsed command line, shared by the CLI11 callbacks and runConvert. box holds four values
// only when --box was given, and kindGiven tells an explicit --kind 0 from no --kind.
struct ConvertOptions {
    std::string input;
    std::string output;
    std::string format;
    bool global = false;
    std::vector<double> box;
    std::int32_t kind = 0;
    bool kindGiven = false;
    bool force = false;
};

// Exit statuses: 2 for a bad argument or input and for an unwritten summary, 1 only when writing
// OUT failed.
constexpr int BAD_INPUT = 2;
constexpr int WRITE_FAILED = 1;
constexpr int SUMMARY_UNWRITTEN = 2;

// An empty warning prints nothing, so callers pass whatever a step left, even nothing.
void warn(const std::string& path, const std::string& warning) {
    if (!warning.empty()) reportError("warning: " + path + ": " + warning);
}

// Where the batch run, which compares a longitude west of 0 as one a turn east, finds no
// value in the converted grid (within the box, for a box), and the conversion that
// writes that part where it does.
std::string batchRunWarning(const ConvertOptions& options, const GridHeader& header) {
    // The area checked is the grid's whole coverage, or the box when one was cut. The box's
    // longitudes are first placed as the batch run places them, unlike those cutBox receives.
    const GridEntry entry = gridEntryFromHeader(header);
    GridExtent area = coveredExtent(entry);
    if (options.box.size() == 4) {
        const LongitudeSpan box = placedForTheBatchRun(options.box[2], options.box[3]);
        area = GridExtent{options.box[0], options.box[1], box.west, box.east};
    }
    // The suggested output for the missed western part sits beside OUT: out.gtx gives
    // out-west.bin.
    std::filesystem::path westernPart = pathFromArgument(options.output);
    westernPart.replace_filename(westernPart.stem().string() + "-west.bin");
    const std::string missed = batchRunMissesText(entry, area, pathFromArgument(options.input), westernPart);
    // An empty text stays empty, so warn prints nothing when the batch run misses nothing.
    return missed.empty() ? missed : missed + " (the library and heights serve them from this grid)";
}

int runConvert(const ConvertOptions& options) {
    const std::filesystem::path input = pathFromArgument(options.input);
    const std::filesystem::path output = pathFromArgument(options.output);
    // The format comes from --format when given, else from OUT's extension; --format bin matches
    // neither branch and keeps native.
    GridFileFormat format = GridFileFormat::native;
    if (options.format.empty()) {
        if (!formatOfExtension(output, format)) {
            reportError("cannot tell the format of " + options.output +
                        " from its extension (.bin, .gtx, .tif); "
                        "name it with --format");
            return BAD_INPUT;
        }
    } else if (options.format == "gtx") {
        format = GridFileFormat::gtx;
    } else if (options.format == "tif") {
        format = GridFileFormat::geotiff;
    }
    // GeoTIFF output is refused before anything is read in a build without rasters.
    if (format == GridFileFormat::geotiff && !rastersAvailable()) {
        reportError("cannot write " + options.output + ": this build writes GeoTIFF only with GDAL");
        return BAD_INPUT;
    }
    // An error from exists() counts as no file, and the run goes on.
    std::error_code ignored;
    if (!options.force && std::filesystem::exists(output, ignored)) {
        reportError(options.output + " exists; --force replaces it");
        return BAD_INPUT;
    }

    NodeGrid grid;
    try {
        grid = readGridFile(input);
        // The kind is taken before the transforms and written back after them, so the header they
        // build carries the source's kind or the --kind given.
        const std::int32_t kind = options.kindGiven ? options.kind : grid.header.kind;
        std::string warning;
        // Longitudes are moved onto 0..360 first, and --global or --box then work on the moved
        // grid.
        grid = onEastLongitudes(std::move(grid));
        if (options.global) grid = wrapGlobal(grid, warning);
        if (options.box.size() == 4) {
            grid = cutBox(grid, GridExtent{options.box[0], options.box[1], options.box[2], options.box[3]}, warning);
        }
        // Warnings from --global or --box are printed before the header check, so a run refused
        // there has already shown them.
        warn(options.input, warning);
        grid.header.kind = kind;
        // A header that would be unsound stops the run with status 2, before OUT is touched.
        if (const char* fault = gridHeaderFault(gridEntryFromHeader(grid.header))) {
            throw CommandError(std::string("the converted grid's header would be unsound: ") + fault);
        }
    } catch (const CommandError& error) {
        reportError(error.what());
        return BAD_INPUT;
    } catch (const std::bad_alloc&) {
        reportError(options.input + ": not enough memory to hold the grid");
        return BAD_INPUT;
    }

    // Only a failed write gives status 1; every failure above gives 2.
    try {
        writeGridFile(grid, output, format, options.force);
    } catch (const CommandError& error) {
        reportError(error.what());
        return WRITE_FAILED;
    }
    // The batch-run check uses the header as written, after every transform.
    warn(options.output, batchRunWarning(options, grid.header));
    const GridEntry entry = gridEntryFromHeader(grid.header);
    char summary[256];
    // %.17g prints each bound with enough digits to read back the same double, so 0.1 shows as
    // 0.10000000000000001. snprintf cuts a longer line rather than overrun the buffer.
    static_cast<void>(std::snprintf(
        summary, sizeof summary, ": %d rows x %d columns, lat %.17g..%.17g, lon %.17g..%.17g, %s\n", entry.rowCount,
        entry.columnCount, entry.southLat, entry.northLat, entry.westLon, entry.eastLon, gridFileFormatName(format)));
    // Only the output name needs escaping, as the rest is numbers and fixed text; a failed summary
    // gives status 2 though OUT is written.
    return writeStandardOutput(printableText(options.output) + summary) ? 0 : SUMMARY_UNWRITTEN;
}

}  // namespace

Command addConvertCommand(CLI::App& app) {
    // The options live in a shared_ptr, so the run closure, called after parsing, sees what the
    // callbacks filled in.
    auto options = std::make_shared<ConvertOptions>();
    CLI::App* command = app.add_subcommand(
        "convert", "Convert a grid into the format geoidbatch reads, or out of it to GTX or GeoTIFF");
    // The footer's middle depends on whether this build reads rasters, so help offers GDAL formats
    // only where it has them.
    command->footer(std::string("Reads GTX, ISG 1.0/1.01/2.0, PGM geoid files, the grid file format in either byte\n"
                                "order (all these also as --grid FILE, with no conversion)") +
                    (rastersAvailable()
                         ? " and, where GDAL is installed,\n"
                           "GeoTIFF grids (also as --grid FILE) and any single-band raster GDAL reads in\n"
                           "geographic coordinates (NetCDF, ...)"
                         : "\n(this build has no GDAL: no GeoTIFF or other rasters)") +
                    ". Node values are copied bit for\n"
                    "bit, never resampled (a scaled band's node is offset + scale x stored, in double,\n"
                    "rounded once to float); a source's no-data value becomes NaN, and a NaN is written\n"
                    "to GTX as its no-data value -88.8888.\n"
                    "Longitudes are moved onto 0..360, as the batch run compares them; a box across 0 keeps its\n"
                    "western part west of 0, which the library and heights serve and the batch run does not.\n"
                    "OUT is written through a temporary file beside it and renamed into place; nothing is written\n"
                    "when the input is bad.");
    command->add_option("IN", options->input, "Grid to read")->required();
    command->add_option("OUT", options->output, "Grid to write; its extension (.bin, .gtx, .tif) names the format")
        ->required();
    command->add_option("--format", options->format, "Format of OUT whatever its name: bin, gtx or tif")
        ->check(CLI::IsMember({"bin", "gtx", "tif"}));
    CLI::Option* global =
        command->add_flag("--global", options->global,
                          "For a grid around the globe: add wrapped columns on both sides and rows reflected across "
                          "the poles, so that every longitude and the poles are covered");
    command
        ->add_option("--box", options->box,
                     "Keep the nodes within latitudes S..N and longitudes W..E (E < W: across 0), with margins "
                     "from the source's own nodes, so that every position inside gets a value")
        ->expected(4)
        ->option_text("S N W E")
        ->excludes(global);
    command
        ->add_option_function<std::int32_t>(
            "--kind",
            [options](const std::int32_t& kind) {
                options->kind = kind;
                options->kindGiven = true;
            },
            "Kind written in the header (default: the source's, or 0)")
        ->option_text("N");
    command->add_flag("--force", options->force, "Replace OUT if it exists");
    return Command{command, [options] { return runConvert(*options); }};
}

}  // namespace geoidbatch
