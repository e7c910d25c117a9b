// geoidbatch heights: reads lines of positions from files or standard input and writes
// each line back with the geoid height, or a height converted with it, appended.

#include "heights/heights_command.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/counted_text.h"
#include "common/failure.h"
#include "common/file_output.h"
#include "common/grid_choice.h"
#include "common/ordered_pipeline.h"
#include "common/progress.h"
#include "common/standard_streams.h"
#include "common/vertical_crs.h"
#include "heights/heights_block.h"
#include "heights/heights_chunks.h"
#include "io/platform.h"
#include "lines/line_blocks.h"
#include "lines/position_options.h"
#include "lines/position_reader.h"
#include "text/fixed_point.h"

// heights --crs places positions through PROJ, which GDAL brings: projection/ is built only with it.
#ifdef GEOIDBATCH_WITH_GDAL
#include "projection/point_crs.h"
#endif

namespace geoidbatch {

namespace {

// Output is handed to the system in blocks of about this size, unless it goes to a terminal.
constexpr std::size_t OUTPUT_FLUSH_SIZE = std::size_t{1} << 20;

// The parsed command-line values. They are held by a shared pointer that both the validation
// callback and the run function keep, so they outlive addHeightsCommand.
struct HeightsOptions {
    std::vector<std::string> files;
    std::string output;
    PositionOptions positions;
    // Set by --to-orthometric; CLI11 refuses it together with toEllipsoidal, so at most one of the
    // two is true.
    bool toOrthometric = false;
    bool toEllipsoidal = false;
    bool only = false;
    bool report = false;
    bool quiet = false;
    int decimals = 3;
    std::string heightUnit;  // empty when not given: metres, for a height column that names no unit
    // Used only when neither conversion is asked. checkHeightsOptions refuses any other value next
    // to a conversion.
    std::string geoidUnit = "m";
    std::string noValue = "nan";
    // 0 lets threadCount choose; the option is range-checked from 0 to MAX_WORKERS.
    unsigned threads = 0;
    GridSourceOptions grids;
    bool fallThrough = false;
    std::string crs;  ///< the CRS of the positions; empty for latitudes and longitudes
};

// Takes a block's positions, read in a CRS's axes, to latitude and longitude, on the slot's
// own working storage (heights --crs).
using BlockPlacement = std::function<void(std::size_t slot, PositionBlock& block)>;

// The total size of the inputs when every one is a regular file, else 0.
std::uint64_t inputSize(const std::vector<std::string>& files) {
    // A "-" counts through the length of standard input. A negative length, as from a pipe or
    // terminal, makes the whole total unknown (0), and so does any argument that is not a regular
    // file or whose size cannot be read. For example, 3 MB and 5 MB files give 8 MB, while the
    // same files plus a pipe give 0.
    std::uint64_t total = 0;
    for (const std::string& file : files) {
        if (file == "-") {
            const std::int64_t length = fileLength(standardInput());
            if (length < 0) return 0;
            total += static_cast<std::uint64_t>(length);
            continue;
        }
        std::error_code error;
        const std::filesystem::path path = pathFromArgument(file);
        if (!std::filesystem::is_regular_file(path, error)) return 0;
        total += std::filesystem::file_size(path, error);
        if (error) return 0;
    }
    return total;
}

// One run of the command. Chunks flow through an OrderedPipeline: HeightsChunks::next fills a
// slot, convertChunk converts it on a worker thread, and takeChunk takes the slots in input order
// on one thread. The references must outlive the run; runHeights keeps their owners alive until
// run() returns.
class HeightsRun {
public:
    // The progress line is drawn only when not quiet and standard error is a terminal. With no
    // files, the total is measured on "-", which is standard input, as the reader uses.
    HeightsRun(const HeightsOptions& options, const LineOptions& lineOptions, const HeightsFormat& format,
               const GridSet& grids, BlockPlacement placement, std::string crsInWords) :
        options_(options),
        lineOptions_(lineOptions),
        format_(format),
        grids_(grids),
        reportNames_(grids),
        placement_(std::move(placement)),
        crsInWords_(std::move(crsInWords)),
        progress_(!options.quiet && isTerminal(standardError()),
                  inputSize(options.files.empty() ? std::vector<std::string>{"-"} : options.files),
                  "%.2f M positions/s") {}

    int run();

private:
    std::optional<CommandFailure> convertAll(unsigned threads, HeightsChunks& chunks);
    std::optional<CommandFailure> convertInto(const std::filesystem::path& path, unsigned threads,
                                              HeightsChunks& chunks);
    void processFiles(unsigned threads, HeightsChunks& chunks);
    // Runs concurrently for different slots. It touches only its own chunk and, through
    // placement_, that slot's scratch storage, so it stays const.
    void convertChunk(HeightsChunk& chunk, std::size_t slot) const;
    bool takeChunk(const HeightsChunk& chunk);
    bool write(std::string_view bytes);
    bool flush();
    void showMessages(const std::string& fileName, std::uint64_t firstLine, const std::vector<LineMessage>& messages);
    void showSummary();

    const HeightsOptions& options_;
    const LineOptions& lineOptions_;
    const HeightsFormat& format_;
    const GridSet& grids_;
    // Built once from the grids and shared read-only by every convertChunk call.
    const ReportNames reportNames_;
    const BlockPlacement placement_;
    const std::string crsInWords_;
    Progress progress_;
    // Replaced by the temporary file's handle when -o names a file.
    FileHandle output_ = standardOutput();
    std::string outputName_ = "standard output";
    // True only when writing to a terminal without -o, so each chunk shows as soon as it is
    // converted.
    bool flushEachBlock_ = false;
    // Collects the text of small chunks until OUTPUT_FLUSH_SIZE is reached, so the system gets few
    // large writes.
    TextBuffer text_;
    LineCounts totals_;
    // Counted across the whole run, so at most LINE_MESSAGES_SHOWN messages appear in all, not per
    // file.
    std::uint64_t messagesShown_ = 0;
    // Set back to 1 by a chunk that starts a file.
    std::uint64_t lineNumber_ = 1;  // of the next line of the current file
    // Tracked across flushes, because the last byte may already have left text_.
    bool endsInLine_ = true;        // the output so far ends with a line end (or is empty)
    // Holds the failure of the latest write. takeChunk then returns false to the pipeline, and
    // convertAll reports the failure before any read failure.
    std::optional<CommandFailure> writeFailure_;
};

// A lone '\r' also counts, so CR and CRLF files are treated as ending in a line end.
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// An input that is the very file the output goes to (heights f >> f) would grow as it is
// read and never end: refused, as cat refuses it.
std::optional<CommandFailure> inputThatIsOutput(const std::vector<std::string>& files, FileHandle output) {
    // The check is made only when the output is a regular file; a terminal or pipe cannot be an
    // input. Inputs whose identity cannot be read are passed over. Matching needs both device and
    // file number equal, so a same-named file elsewhere is not refused.
    FileIdentity written;
    if (!identifyFile(output, written) || !written.regular) return std::nullopt;
    for (const std::string& file : files.empty() ? std::vector<std::string>{"-"} : files) {
        FileIdentity read;
        const bool known =
            file == "-" ? identifyFile(standardInput(), read) : identifyFile(pathFromArgument(file), read);
        if (known && read.device == written.device && read.number == written.number) {
            return CommandFailure{file + ": input file is output file; write the output to another file"};
        }
    }
    return std::nullopt;
}

bool HeightsRun::write(std::string_view bytes) {
    if (writeAll(output_, bytes.data(), bytes.size())) return true;
    // lastSystemError is read at once, before any other call can change it.
    writeFailure_ = CommandFailure{"cannot write " + outputName_, lastSystemError()};
    return false;
}

bool HeightsRun::flush() {
    // An empty buffer leaves endsInLine_ as it was, since nothing new was written.
    if (text_.size() == 0) return true;
    // Taken before clear(), which would lose the last byte.
    endsInLine_ = isLineEnd(text_.view().back());
    const bool written = write(text_.view());
    text_.clear();
    return written;
}

void HeightsRun::convertChunk(HeightsChunk& chunk, std::size_t slot) const {
    // A chunk without data lines, such as one that only ends a file or carries a long line, has
    // only prefix text, which the producer already wrote.
    if (chunk.lines.empty()) return;
    PositionBlock& block = chunk.block;
    BlockHeights& heights = chunk.heights;
    readPositionBlock(chunk.lines, chunk.prefixLines + 1, *chunk.format, LINE_MESSAGES_SHOWN, block);
    // Placement comes before the query, which needs latitudes and longitudes.
    if (placement_) placement_(slot, block);
    QueryOptions query;
    query.fallThrough = options_.fallThrough;
    queryHeights(block, grids_, query, format_, heights);
    writeBlockText(block, heights, format_, *chunk.format, reportNames_, chunk.text, chunk.counts);
    chunk.lineCount = block.lines.size();
    // Swapped rather than copied; the block's vector is left to be reused for the slot's next
    // chunk.
    chunk.messages.swap(block.messages);
}

bool HeightsRun::takeChunk(const HeightsChunk& chunk) {
    if (chunk.startsFile) lineNumber_ = 1;
    showMessages(chunk.fileName, lineNumber_, chunk.prefixMessages);
    showMessages(chunk.fileName, lineNumber_, chunk.messages);
    totals_ += chunk.prefixCounts;
    totals_ += chunk.counts;
    // Gives the line number of the next chunk's first line within the same file.
    lineNumber_ += chunk.prefixLines + chunk.lineCount;
    const std::string_view text = chunk.text.view();
    bool written = true;
    // The threshold is 1 MiB / 8 = 128 KiB. The buffered text is flushed first so bytes leave in
    // input order.
    if (text.size() >= OUTPUT_FLUSH_SIZE / 8) {
        // A chunk's text is a block of its own: written as it is, not copied first.
        written = flush() && write(text);
    } else {
        text_.append(text);
    }
    // An empty chunk leaves the previous ending in force.
    if (!text.empty()) endsInLine_ = isLineEnd(text.back());
    // A last line without a line end is not run into the next file's first.
    if (chunk.endsFile && chunk.anotherFollows && !endsInLine_) {
        text_.append("\n");
        endsInLine_ = true;
    }
    // Bad lines count as items so the rate includes them.
    progress_.update({.done = chunk.bytesRead, .items = totals_.positions + totals_.badLines});
    // A write failure returns false at once. Otherwise the buffer is flushed when writing to a
    // terminal or once it reaches 1 MiB. For example, 1000 KiB buffered plus a 100 KiB chunk gives
    // 1100 KiB and a flush.
    return written && ((!flushEachBlock_ && text_.size() < OUTPUT_FLUSH_SIZE) || flush());
}

// Reads, converts and writes every file, on `threads` threads (OrderedPipeline).
void HeightsRun::processFiles(unsigned threads, HeightsChunks& chunks) {
    OrderedPipeline pipeline(threads);
    // One reusable chunk per slot. The slot index also selects the placement scratch that openCrs
    // sized with OrderedPipeline::slotCount, which must match this count.
    std::vector<HeightsChunk> slots(pipeline.slots());
    OrderedPipeline::Stages stages;
    stages.produce = [&](std::size_t slot, std::uint64_t) { return chunks.next(slots[slot]); };
    stages.prepare = [&](std::size_t slot, std::uint64_t) { convertChunk(slots[slot], slot); };
    stages.consume = [&](std::size_t slot, std::uint64_t) { return takeChunk(slots[slot]); };
    pipeline.run(stages);
}

// Messages count their lines from a chunk's first line, which is line `firstLine` of its file.
void HeightsRun::showMessages(const std::string& fileName, std::uint64_t firstLine,
                              const std::vector<LineMessage>& messages) {
    for (const LineMessage& message : messages) {
        // The cap stops every later message too, across chunks and files.
        if (messagesShown_ == LINE_MESSAGES_SHOWN) return;
        // The progress line is erased first so the message does not land inside it.
        progress_.erase();
        reportError(fileName + ":" + std::to_string(firstLine + message.lineNumber - 1) + ": " + message.text);
        ++messagesShown_;
    }
}

// The run's outcome in one line: the positions each grid served (`gridNames` in the set's
// order; grids that served none left out), how many fell through when falling through was
// asked, and why the others got no value. Bad lines are no positions, and are counted apart.
std::string summaryLine(const LineCounts& totals, const std::vector<std::filesystem::path>& gridNames,
                        bool fallThrough) {
    std::string line = counted(totals.positions, "position", "positions") + " read: ";
    // fromGrid is indexed like gridNames, the grids' distinct names in set order.
    for (std::size_t k = 0; k < totals.fromGrid.size(); ++k) {
        if (totals.fromGrid[k] == 0) continue;
        line += std::to_string(totals.fromGrid[k]) + " from " + shown(gridNames[k]) + ", ";
    }
    if (totals.interpolated == 0) line += "0 interpolated, ";
    // The fell-through count is named only when --fall-through was given, since it is otherwise
    // meaningless.
    if (fallThrough) line += std::to_string(totals.fellThrough) + " fell through, ";
    line += std::to_string(totals.outside) + " outside every grid, " + std::to_string(totals.unusableNodes) +
            " at unusable nodes";
    if (totals.badLines > 0) line += "; " + counted(totals.badLines, "bad line", "bad lines");
    return line;
}

void HeightsRun::showSummary() {
    // Every faulty line has a message; a block hands on at most LINE_MESSAGES_SHOWN of them.
    const std::uint64_t hidden = totals_.badLines - messagesShown_;
    // Told even with --quiet; only the summary line is dropped.
    if (hidden > 0) reportError(faultsNotShown(hidden));
    // The summary appears only when some position got no value.
    if (totals_.allHaveValues() || options_.quiet) return;
    reportError(summaryLine(totals_, distinctGridNames(grids_), options_.fallThrough));
}

// Reads, converts and writes every file to output_.
std::optional<CommandFailure> HeightsRun::convertAll(unsigned threads, HeightsChunks& chunks) {
    processFiles(threads, chunks);
    // A write failure is told before a read failure, and in that case the buffered text is not
    // written.
    if (writeFailure_) return writeFailure_;
    if (chunks.failure()) return chunks.failure();
    // The last partial buffer is written only after the pipeline has finished and no failure was
    // found.
    if (!flush()) return writeFailure_;
    return std::nullopt;
}

// The same into the file `path`, which is replaced only when the run completes.
std::optional<CommandFailure> HeightsRun::convertInto(const std::filesystem::path& path, unsigned threads,
                                                      HeightsChunks& chunks) {
    // A run that fails crosses the filler as a failure to write does: the temporary is
    // then removed, never renamed over `path`.
    try {
        // The second argument, true, is passed through to writeThroughTemporary. output_ points at
        // the temporary only for this call, so writes and flushes go there.
        writeThroughTemporary(path, true, [&](FileHandle& file, const std::filesystem::path&) {
            output_ = file;
            std::optional<CommandFailure> failure = inputThatIsOutput(options_.files, output_);
            if (!failure) failure = convertAll(threads, chunks);
            if (failure) throw CommandError(std::move(*failure));
        });
    } catch (const CommandError& error) {
        return error.failure();
    }
    return std::nullopt;
}

int HeightsRun::run() {
    const unsigned threads = threadCount(options_.threads);
    // The read size grows with the thread count through chunkReadSize, so each worker gets enough
    // lines per chunk.
    PositionReader reader(options_.files, lineOptions_, chunkReadSize(threads, LINE_READ_SIZE));
    HeightsChunks chunks(reader, format_);
    // Both notes go to standard error before any output, and only with --report and without
    // --quiet.
    if (format_.report && !options_.quiet && !crsInWords_.empty()) reportError(crsInWords_);
    if (format_.report && !options_.quiet &&
        (format_.conversion != HeightConversion::none || format_.unit != HeightUnit::metre)) {
        reportError("appended: " + heightConversionInWords(format_.conversion, format_.unit));
    }
    std::optional<CommandFailure> failure;
    if (options_.output.empty() || options_.output == "-") {
        // "-o -" writes to standard output but keeps the 1 MiB buffering even on a terminal; only
        // a run with no -o flushes every chunk.
        flushEachBlock_ = options_.output.empty() && isTerminal(output_);
        failure = inputThatIsOutput(options_.files, output_);
        if (!failure) failure = convertAll(threads, chunks);
    } else {
        outputName_ = options_.output;
        failure = convertInto(pathFromArgument(options_.output), threads, chunks);
    }
    // Erased before the failure or summary is printed, so neither mixes with the progress line.
    progress_.erase();
    if (failure) {
        reportError(failure->message());
        // Exit 2: the run could not be done. Exit 1 below means some position got no value.
        return 2;
    }
    showSummary();
    return totals_.allHaveValues() ? 0 : 1;
}

// --to-orthometric computes H = h - N, so it reads the ellipsoidal column. --to-ellipsoidal
// computes h = H + N, so it reads the orthometric column.
HeightColumn heightColumnOf(const HeightsOptions& options) {
    return options.toOrthometric   ? HeightColumn::ellipsoidal
           : options.toEllipsoidal ? HeightColumn::orthometric
                                   : HeightColumn::none;
}

HeightUnit unitNamed(const std::string& name) {
    // The result is metre unless heightUnitFromName sets another unit. Its result is not checked
    // because unitValidator has already refused unknown names; an empty name (no --height-unit)
    // goes through here.
    HeightUnit unit = HeightUnit::metre;
    heightUnitFromName(name, unit);
    return unit;
}

// The positions' CRS, opened for the run: the reading of its axes into `lineOptions`, its
// vertical unit into the height unit, and the placement of each block. False when the run
// cannot be done (the reason told).
#ifdef GEOIDBATCH_WITH_GDAL
bool openCrs(const HeightsOptions& options, LineOptions& lineOptions, BlockPlacement& placement, std::string& inWords) {
    std::string why;
    // GDAL is loaded when --crs is used; on failure, why holds the reason.
    const GdalLibrary* gdal = loadGdal(why);
    if (gdal == nullptr) {
        reportError("--crs needs GDAL, which brings PROJ: " + why);
        return false;
    }
    try {
        // Held by shared pointer so that the placement closure below can keep what it needs after
        // this function returns.
        auto crs = std::make_shared<PointCrs>(openPointCrs(*gdal, options.crs));
        // A CRS's vertical unit matters only when a height column is read.
        if (crs->verticalUnit && lineOptions.height != HeightColumn::none) {
            const std::string unit(heightUnitName(*crs->verticalUnit));
            // An ellipsoidal column means --to-orthometric, but a vertical CRS gives heights above
            // the geoid, so the two cannot agree.
            if (lineOptions.height == HeightColumn::ellipsoidal) {
                reportError("--crs " + options.crs + ": its heights are " + crs->verticalName +
                            ", above the geoid; --to-orthometric reads ellipsoidal heights: give --to-ellipsoidal, "
                            "or the horizontal CRS alone");
                return false;
            }
            // lineOptions.heightUnit already holds the --height-unit value, through unitNamed in
            // runHeights.
            if (!options.heightUnit.empty() && *crs->verticalUnit != lineOptions.heightUnit) {
                reportError("--height-unit " + options.heightUnit + " disagrees with --crs " + options.crs +
                            ", whose heights (" + crs->verticalName + ") are in " + unit +
                            "; leave --height-unit out, or give --height-unit " + unit);
                return false;
            }
            // As if --height-unit had said it: a height column whose name states another unit is refused.
            lineOptions.heightUnit = *crs->verticalUnit;
            lineOptions.heightUnitGiven = true;
        }
        // The fields are then read in the CRS's axis order.
        lineOptions.crsAxes = crs->axes;
        inWords = pointCrsInWords(*crs);
        // As many as processFiles uses.
        const std::size_t slots = OrderedPipeline::slotCount(threadCount(options.threads));
        // For a CRS that is not projected, placement stays empty and convertChunk skips the
        // placement step.
        if (crs->axes.projected) {
            auto placed = std::make_shared<const PointPlacement>(*gdal, *crs, slots);
            // One scratch per slot, so concurrent slots never share working storage. place itself
            // is called on a const object.
            auto scratch = std::make_shared<std::vector<PlacementScratch>>(slots);
            placement = [placed, scratch](std::size_t slot, PositionBlock& block) {
                placed->place(slot, block, (*scratch)[slot]);
            };
        }
    } catch (const CommandError& error) {
        // Errors from opening the CRS or building the placement end the run with exit 2 through
        // runHeights.
        reportError(error.what());
        return false;
    }
    return true;
}
#else
bool openCrs(const HeightsOptions&, LineOptions&, BlockPlacement&, std::string&) {
    // A build without GDAL refuses every --crs.
    reportError("--crs needs GDAL, which brings PROJ, and this build of geoidbatch was made without it");
    return false;
}
#endif

int runHeights(const HeightsOptions& options) {
    // The height unit comes from --height-unit, or metre when none is given. openCrs may overwrite
    // it with the CRS's vertical unit.
    LineOptions lineOptions =
        lineOptionsFrom(options.positions, heightColumnOf(options), unitNamed(options.heightUnit));
    lineOptions.heightUnitGiven = !options.heightUnit.empty();
    BlockPlacement placement;
    std::string crsInWords;
    // A CRS that cannot be opened stops the run before any grid is opened.
    if (!options.crs.empty() && !openCrs(options, lineOptions, placement, crsInWords)) return 2;

    HeightsFormat format;
    format.conversion = options.toOrthometric   ? HeightConversion::toOrthometric
                        : options.toEllipsoidal ? HeightConversion::toEllipsoidal
                                                : HeightConversion::none;
    // Without a conversion, N is written in --geoid-unit. With one, the result takes the height
    // column's unit, which may have come from the CRS in openCrs.
    format.unit = format.conversion == HeightConversion::none ? unitNamed(options.geoidUnit) : lineOptions.heightUnit;
    format.decimals = options.decimals;
    format.only = options.only;
    format.noValue = options.noValue;
    format.report = options.report;

    // Standard output needs no check; only a named file is checked.
    if (!options.output.empty() && options.output != "-") {
        // Refused before the grids are opened and the input read.
        try {
            checkOutputPath(pathFromArgument(options.output));
        } catch (const CommandError& error) {
            reportError(error.what());
            return 2;
        }
    }
    // An optional lets the grid set be built inside the try while living past it.
    std::optional<GridSet> grids;
    try {
        grids.emplace(openGridSource(options.grids));
    } catch (const CommandError& error) {
        reportError(error.what());
        return 2;
    }
    reportSkippedGrids(*grids);
    try {
        // Called even without --report, so a vertical CRS that cannot be settled ends the run with
        // 2 before any input is read.
        const GridsVertical vertical = gridsVertical(*grids, options.grids.verticalCrs);
        // Named where something states it: the lines carry no CRS of their own to declare.
        if (options.report && !options.quiet && !vertical.crs.empty()) {
            reportError("vertical CRS of N: " + verticalCrsInWords(vertical.crs));
        }
    } catch (const CommandError& error) {
        reportError(error.what());
        return 2;
    }
    const auto run =
        std::make_unique<HeightsRun>(options, lineOptions, format, *grids, std::move(placement), crsInWords);
    return run->run();
}

// What the options ask that parsing alone cannot check. Throws CLI::ValidationError.
void checkHeightsOptions(const HeightsOptions& options) {
    // Runs as the subcommand's CLI11 callback, after parsing and before runHeights.
    const HeightColumn height = heightColumnOf(options);
    checkPositionOptions(options.positions, height);
    // These flags describe degree input, which --crs replaces.
    if (!options.crs.empty() && (options.positions.radians || options.positions.westPositive)) {
        throw CLI::ValidationError(options.positions.radians ? "--radians" : "--west-positive",
                                   "cannot go with --crs: the CRS states the unit and direction of its axes");
    }
    // "m" alone is accepted without a conversion, since it is the default unit.
    if (!options.heightUnit.empty() && options.heightUnit != "m" && height == HeightColumn::none) {
        throw CLI::ValidationError("--height-unit",
                                   "gives the unit of the height column, which only --to-orthometric "
                                   "and --to-ellipsoidal read; N alone in feet is --geoid-unit");
    }
    if (options.geoidUnit != "m" && height != HeightColumn::none) {
        throw CLI::ValidationError("--geoid-unit",
                                   "gives the unit of N appended alone; with a conversion, "
                                   "--height-unit gives the unit of the heights");
    }
}

CLI::Validator unitValidator() {
    // CLI11 takes an empty string as acceptance and any other string as the error message.
    return CLI::Validator(
        [](std::string& name) {
            HeightUnit unit = HeightUnit::metre;
            return heightUnitFromName(name, unit) ? std::string() : "\"" + name + "\" is none of m, ft and ftUS";
        },
        "");
}

// The conversions in words, one per line, for --help.
std::string conversionsInWords() {
    std::string text;
    // Two conversions times three units give six lines.
    for (const HeightConversion conversion : {HeightConversion::toOrthometric, HeightConversion::toEllipsoidal}) {
        for (const HeightUnit unit : {HeightUnit::metre, HeightUnit::foot, HeightUnit::usSurveyFoot}) {
            text += "  " + heightConversionInWords(conversion, unit) + "\n";
        }
    }
    return text;
}

// What --help shows after the options.
std::string helpFooter() {
    return "Reads lines of positions (latitude and longitude in degrees) from the FILEs, or from standard input,\n"
           "and writes each line with the geoid height N appended, or with a height converted between the\n"
           "ellipsoid and the geoid: --to-orthometric gives H = h - N from an ellipsoidal (GNSS) height h,\n"
           "--to-ellipsoidal gives h = H + N from an orthometric height H. N comes from the grids in metres; with\n"
           "--height-unit, the heights are in feet and N is turned into feet first:\n" +
           conversionsInWords() +
           "\n"
           "Angles: -105.25, 105.25W, N40.5, 40:30:15.5, 40°30'15.5\", 40d30'15.5\" or 40 30 15.5 N (S and W negate).\n"
           "Columns: without -c, a header's names choose them (lat, latitude, phi, y, POINT_Y; lon, long, lng,\n"
           "longitude, lambda, x, POINT_X; h, H, height, elevation, elev, alt, altitude), ignoring case but that of\n"
           "h and H, with a unit after them or not (lat_dd, Longitude (deg), Height (ft), h_US_ft); a header\n"
           "without them is refused. h is the ellipsoidal height, refused by --to-ellipsoidal, and H the orthometric\n"
           "one, refused by --to-orthometric. With no header, fields 1, 2 and 3.\n"
           "Height units: a height column whose name states feet (Height (ft), Elev_feet, h_usft) is refused unless\n"
           "--height-unit says the same; one whose name holds a unit this program does not read (Height (yd),\n"
           "h_cm) is refused unless --height-unit gives its unit. Only a name without a unit is taken in metres.\n"
           "Coordinates: with --crs, the two fields are the CRS's own, in its axis order and unit (easting and\n"
           "northing for UTM); a header's easting, east, e and northing, north, n choose them, failing those x or\n"
           "POINT_X and y or POINT_Y (the first axis and the second). PROJ takes each to latitude and longitude on\n"
           "the CRS's own datum, with no datum shift; a position it cannot take there is a bad line. Without --crs,\n"
           "a header of eastings and northings is refused.\n"
           "Lines keep every field and their line ends; comment lines (#) are copied; a header line gets the new\n"
           "column's name (geoid_height, orthometric_height or ellipsoidal_height, with _ft or _ftUS in feet).\n"
           "A file written with decimal commas (48,846;2,346) gets its value with one too; a UTF-8 byte-order mark\n"
           "that begins the input begins the output (not with --only).\n"
           "Grids: --grids, --grid and --model, as often as wanted, in priority order as given; else those listed in\n"
           "GEOIDBATCH_GRIDS, else the working directory. --report names the grid that served each line.\n"
           "Exit status: 0 when every line got a value, 1 when some did not, 2 when the run could not be done.\n"
           "\n"
           "Examples:\n"
           "  echo '40.5 -105.25' | geoidbatch heights --grids /data/geoid\n"
           "  geoidbatch heights --to-orthometric stations.csv -o stations-H.csv\n"
           "  geoidbatch heights --to-orthometric --height-unit ftUS --model egm96-15 lidar-points.csv\n"
           "  geoidbatch heights -c 2,3,4 --to-ellipsoidal --delimiter tab -d 4 levelling.tsv\n"
           "  geoidbatch heights --crs EPSG:32632 --model egm96-15 survey-utm.csv\n"
           "  geoidbatch heights --crs EPSG:2263+6360 --to-ellipsoidal --model egm96-15 nyc-navd88.csv\n"
           "  geoidbatch heights --radians --only --report input.usr\n"
           "  geoidbatch heights --west-positive --no-header --no-value 999.999 --quiet list.txt\n"
           "  geoidbatch heights --model egm96-15 --header - < points.txt\n"
           "  geoidbatch heights --grid fine.bin --grids regional/ --model egm96-15 --fall-through points.txt";
}

}  // namespace

Command addHeightsCommand(CLI::App& app) {
    // Captured by both the callback and the run function, so the options outlive this function and
    // are filled by parsing before either runs.
    auto options = std::make_shared<HeightsOptions>();
    CLI::App* command =
        app.add_subcommand("heights", "Geoid heights, or heights converted with them, appended to lines of positions");
    command->add_option("FILE", options->files, "Input files, read in turn; - or none for standard input")
        ->option_text(" ...");
    command
        ->add_option("-o,--output", options->output,
                     "Write to FILE, replacing it only once the run is complete (default: standard output)")
        ->option_text("FILE");
    addPositionOptions(*command, options->positions);
    CLI::Option* orthometric = command->add_flag(
        "--to-orthometric", options->toOrthometric,
        "Append the orthometric height H = h - N, from the ellipsoidal height h (GNSS) of the height column");
    CLI::Option* ellipsoidal = command->add_flag(
        "--to-ellipsoidal", options->toEllipsoidal,
        "Append the ellipsoidal height h = H + N, from the orthometric height H of the height column");
    // CLI11 then refuses a command line that gives both flags.
    orthometric->excludes(ellipsoidal);
    command
        ->add_option("--crs", options->crs,
                     "Positions are in CRS, read in its own axes and units (easting and northing for a\n"
                     "projected CRS), and taken by PROJ to latitude and longitude on its own datum, with no\n"
                     "datum shift: an EPSG code, EPSG:2263+6360 (a compound CRS's height unit is the height\n"
                     "column's), WKT or a PROJ string. Needs GDAL")
        ->option_text("CRS");
    command
        ->add_option("--height-unit", options->heightUnit,
                     "Unit of the height column and of the converted value: m, ft (0.3048 m) or ftUS\n"
                     "(1200/3937 m); N is turned into it before it is added or taken away (default m)")
        ->option_text("UNIT")
        ->check(unitValidator());
    command->add_option("--geoid-unit", options->geoidUnit, "Unit of N appended alone: m, ft or ftUS (default m)")
        ->option_text("UNIT")
        ->check(unitValidator());
    command->add_option("-d,--decimals", options->decimals, "Decimals of the appended value (default 3)")
        ->option_text("N")
        ->check(CLI::Validator(
            [](std::string& text) {
                int decimals = -1;
                // The whole text must parse as an int. "3.5" stops at the '.', so end does not
                // reach the text's end and it is refused; "-1" parses but is below 0.
                const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), decimals);
                if (error != std::errc() || end != text.data() + text.size() || decimals < 0 ||
                    decimals > MAX_DECIMALS) {
                    return "-d takes a whole number of decimals from 0 to " + std::to_string(MAX_DECIMALS) +
                           ", not \"" + text + "\"";
                }
                return std::string();
            },
            ""));
    command->add_flag("--only", options->only, "Write the new value alone, one per line (comments and header dropped)");
    command
        ->add_option("--no-value", options->noValue,
                     "Text for a position without a value (default nan), e.g. --no-value 999.999")
        ->option_text("TEXT");
    command->add_flag("--report", options->report,
                      "Append the serving grid's file name (- for none) and how the value came: spline6, spline4,\n"
                      "quadratic3, outside, data-limit, nan-node, beyond-pole (a latitude in radians beyond\n"
                      "+-90 degrees) or bad-line");
    command->add_flag("-q,--quiet", options->quiet, "No summary and no progress line");
    command
        ->add_option("--threads", options->threads,
                     "Threads that convert lines (default, and 0: one per hardware thread); 1 does all on one")
        ->option_text("N")
        ->check(CLI::Range(0u, MAX_WORKERS));
    addGridSourceOptions(*command, options->grids);
    addFallThroughOption(*command, options->fallThrough);
    command->footer(helpFooter());
    // Validation needs all options parsed, so it runs in the callback, not per option.
    command->callback([options] { checkHeightsOptions(*options); });
    return Command{command, [options] { return runHeights(*options); }};
}

}  // namespace geoidbatch
