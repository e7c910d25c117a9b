// geoidbatch heights: reads lines of positions from files or standard input and writes
// each line back with the geoid height, or a height converted with it, appended.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "commands.h"
#include "common/counted_text.h"
#include "common/file_output.h"
#include "format/fixed_point.h"
#include "common/grid_source.h"
#include "heights/heights_block.h"
#include "heights/heights_input.h"
#include "lines/line_blocks.h"
#include "io/platform.h"
#include "lines/position_lines.h"
#include "lines/position_options.h"
#include "common/ordered_pipeline.h"
#include "common/system_reason.h"

namespace geoidbatch {

namespace {

// Output is handed to the system in blocks of about this size, unless it goes to a terminal.
constexpr std::size_t OUTPUT_FLUSH_SIZE = std::size_t{1} << 20;

struct HeightsOptions {
    std::vector<std::string> files;
    std::string output;
    PositionOptions positions;
    bool toOrthometric = false;
    bool toEllipsoidal = false;
    bool only = false;
    bool report = false;
    bool quiet = false;
    int decimals = 3;
    std::string noValue = "nan";
    unsigned threads = 0;
    GridSource grids;
};

// One line on standard error, refreshed a few times a second, while a terminal shows it.
class Progress {
public:
    Progress(bool enabled, std::uint64_t totalBytes)
        : enabled_(enabled && totalBytes > 0), total_(totalBytes), start_(Clock::now()), shownAt_(start_) {}

    void update(std::uint64_t bytesDone, std::uint64_t positions) {
        if (!enabled_) return;
        const Clock::time_point now = Clock::now();
        if (now - shownAt_ < std::chrono::milliseconds(250)) return;
        shownAt_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double share = static_cast<double>(bytesDone) / static_cast<double>(total_);
        const double left = share > 0 ? seconds * (1 - share) / share : 0;
        // A progress line that cannot be shown changes nothing else.
        static_cast<void>(std::fprintf(stderr, "\rgeoidbatch: %3.0f%%  %.2f M positions/s  %.0f s left   ",
                                       share * 100, static_cast<double>(positions) / seconds / 1e6, left));
        static_cast<void>(std::fflush(stderr));
        shown_ = true;
    }

    void erase() {
        if (!shown_) return;
        static_cast<void>(std::fprintf(stderr, "\r%70s\r", ""));
        static_cast<void>(std::fflush(stderr));
        shown_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool shown_ = false;
    std::uint64_t total_;
    Clock::time_point start_;
    Clock::time_point shownAt_;
};

// The total size of the inputs when every one is a regular file, else 0.
std::uint64_t inputSize(const std::vector<std::string>& files) {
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

class HeightsRun {
public:
    HeightsRun(const HeightsOptions& options, const LineOptions& lineOptions, const HeightsFormat& format,
               const GridSet& grids)
        : options_(options), lineOptions_(lineOptions), format_(format), grids_(grids),
          progress_(!options.quiet && isTerminal(standardError()),
                    inputSize(options.files.empty() ? std::vector<std::string>{"-"} : options.files)) {}

    int run();

private:
    void convertAll(unsigned threads, HeightsInput& input);
    bool processFiles(unsigned workers, HeightsInput& input);
    void convertChunk(HeightsChunk& chunk) const;
    bool takeChunk(const HeightsChunk& chunk);
    bool writeOut(std::string_view bytes);
    bool flush();
    std::string writeFailureMessage() const;
    int fail(const std::string& message);
    void showMessages(const std::string& fileName, std::uint64_t firstLine, const std::vector<LineMessage>& messages);
    void showSummary();

    const HeightsOptions& options_;
    const LineOptions& lineOptions_;
    const HeightsFormat& format_;
    const GridSet& grids_;
    Progress progress_;
    FileHandle output_ = standardOutput();
    std::string outputName_ = "standard output";
    bool flushEachBlock_ = false;
    TextBuffer text_;
    LineCounts totals_;
    std::uint64_t messagesShown_ = 0;
    std::uint64_t lineNumber_ = 1;   // of the next line of the current file
    bool endsInLine_ = true;         // the output so far ends with a line end (or is empty)
    int writeErrorCode_ = 0;  // the system's reason for a failed write, read where it failed
};

// What ends a run before its output is complete: the message says why.
struct RunFailure {
    std::string message;
};

// An input that is the very file the output goes to (heights f >> f) would grow as it is
// read and never end: refused, as cat refuses it.
void refuseInputThatIsOutput(const std::vector<std::string>& files, FileHandle output) {
    FileIdentity written;
    if (!identifyFile(output, written) || !written.regular) return;
    for (const std::string& file : files) {
        FileIdentity read;
        const bool known =
            file == "-" ? identifyFile(standardInput(), read) : identifyFile(pathFromArgument(file), read);
        if (known && read.device == written.device && read.number == written.number) {
            throw RunFailure{file + ": input file is output file; write the output to another file"};
        }
    }
}

int HeightsRun::fail(const std::string& message) {
    progress_.erase();
    reportError(message);
    return 2;
}

bool HeightsRun::writeOut(std::string_view bytes) {
    if (writeAll(output_, bytes.data(), bytes.size())) return true;
    writeErrorCode_ = lastSystemError();
    return false;
}

std::string HeightsRun::writeFailureMessage() const {
    return "cannot write " + outputName_ + ": " + systemReason(writeErrorCode_);
}

bool HeightsRun::flush() {
    if (text_.size() == 0) return true;
    const std::string_view bytes = text_.view();
    endsInLine_ = bytes.back() == '\n';
    const bool written = writeOut(bytes);
    text_.clear();
    return written;
}

void HeightsRun::convertChunk(HeightsChunk& chunk) const {
    if (chunk.lines.empty()) return;
    BlockJob job;
    job.grids = &grids_;
    job.format = &format_;
    job.layout = &chunk.file->layout;
    job.reportNames = &chunk.file->reportNames;
    job.lines = chunk.lines;
    job.firstLineNumber = chunk.prefixLines + 1;
    // Working storage stays with the thread, used again for every chunk it converts:
    // memory touched for the first time is dear.
    thread_local BlockScratch scratch;
    convertBlock(job, scratch, chunk.text, chunk.outcome);
}

bool HeightsRun::takeChunk(const HeightsChunk& chunk) {
    if (chunk.startsFile) lineNumber_ = 1;
    showMessages(chunk.fileName, lineNumber_, chunk.prefixMessages);
    showMessages(chunk.fileName, lineNumber_, chunk.outcome.messages);
    totals_ += chunk.prefixCounts;
    totals_ += chunk.outcome.counts;
    lineNumber_ += chunk.prefixLines + chunk.outcome.lineCount;
    const std::string_view text = chunk.text.view();
    bool written = true;
    if (text.size() >= OUTPUT_FLUSH_SIZE / 8) {
        // A chunk's text is a block of its own: written as it is, not copied first.
        written = flush() && writeOut(text);
    } else {
        text_.append(text);
    }
    if (!text.empty()) endsInLine_ = text.back() == '\n';
    // A last line without a line end is not run into the next file's first.
    if (chunk.endsFile && chunk.lineEndAfter && !endsInLine_) {
        text_.append("\n");
        endsInLine_ = true;
    }
    progress_.update(chunk.bytesRead, totals_.positions);
    return written && (!(flushEachBlock_ || text_.size() >= OUTPUT_FLUSH_SIZE) || flush());
}

// Reads, converts and writes every file: on the calling thread alone without workers,
// else with `workers` threads converting chunks while this one reads and one more writes.
bool HeightsRun::processFiles(unsigned workers, HeightsInput& input) {
    // Enough chunks in flight to keep every worker busy while one is read and one is
    // written, and no more: memory stays bounded.
    const std::size_t slotCount = workers == 0 ? 1 : static_cast<std::size_t>(workers) + 2;
    std::vector<HeightsChunk> slots(slotCount);
    OrderedPipeline pipeline(slotCount, workers);
    OrderedPipeline::Stages stages;
    stages.produce = [&](std::size_t slot, std::uint64_t) { return input.next(slots[slot]); };
    stages.prepare = [&](std::size_t slot, std::uint64_t) { convertChunk(slots[slot]); };
    stages.inOrder = [](std::size_t, std::uint64_t) {};
    stages.finish = [](std::size_t, std::uint64_t) {};
    stages.consume = [&](std::size_t slot, std::uint64_t) { return takeChunk(slots[slot]); };
    return pipeline.run(stages);
}

// Messages count their lines from a chunk's first line, which is line `firstLine` of its file.
void HeightsRun::showMessages(const std::string& fileName, std::uint64_t firstLine,
                              const std::vector<LineMessage>& messages) {
    for (const LineMessage& message : messages) {
        if (messagesShown_ == LINE_MESSAGES_SHOWN) return;
        progress_.erase();
        reportError(fileName + ":" + std::to_string(firstLine + message.lineNumber - 1) + ": " + message.text);
        ++messagesShown_;
    }
}

void HeightsRun::showSummary() {
    // Every faulty line has a message; a block hands on at most LINE_MESSAGES_SHOWN of them.
    const std::uint64_t hidden = totals_.badLines - messagesShown_;
    if (hidden > 0) reportError(faultsNotShown(hidden));
    if (totals_.allHaveValues() || options_.quiet) return;
    reportError(counted(totals_.positions, "position", "positions") + " read: " +
                std::to_string(totals_.interpolated) + " interpolated, " + std::to_string(totals_.outside) +
                " outside every grid, " + std::to_string(totals_.unusableNodes) + " at unusable nodes, " +
                counted(totals_.badLines, "bad line", "bad lines"));
}

// Reads, converts and writes every file to output_; throws RunFailure.
void HeightsRun::convertAll(unsigned threads, HeightsInput& input) {
    // One thread does it all itself; more share the converting. Threads that cannot be
    // started leave the work to this one.
    if (threads == 1 || !processFiles(threads, input)) processFiles(0, input);
    if (writeErrorCode_ != 0) throw RunFailure{writeFailureMessage()};
    if (!input.failure().empty()) throw RunFailure{input.failure()};
    if (!flush()) throw RunFailure{writeFailureMessage()};
}

int HeightsRun::run() {
    const std::vector<std::string> standard = {"-"};
    const std::vector<std::string>& files = options_.files.empty() ? standard : options_.files;
    const unsigned threads = options_.threads != 0
                                 ? options_.threads
                                 : std::clamp(std::thread::hardware_concurrency(), 1u, MAX_WORKERS);
    HeightsInput input(files, lineOptions_, format_, grids_, chunkReadSize(threads, LINE_READ_SIZE));
    try {
        if (options_.output.empty() || options_.output == "-") {
            flushEachBlock_ = options_.output.empty() && isTerminal(output_);
            refuseInputThatIsOutput(files, output_);
            convertAll(threads, input);
        } else {
            // -o FILE is replaced only when the run completes.
            outputName_ = options_.output;
            writeThroughTemporary(pathFromArgument(options_.output), true,
                                  [&](FileHandle& file, const std::filesystem::path&) {
                                      output_ = file;
                                      refuseInputThatIsOutput(files, output_);
                                      convertAll(threads, input);
                                  });
        }
    } catch (const RunFailure& failure) {
        return fail(failure.message);
    } catch (const FileOutputError& error) {
        return fail(error.what());
    }
    progress_.erase();
    showSummary();
    return totals_.allHaveValues() ? 0 : 1;
}

void reportSkippedGrids(const GridSet& grids) {
    for (const GridReport& grid : grids.report()) {
        if (grid.state == GridState::loaded || grid.state == GridState::absent) continue;
        std::string message = "skipping grid " + fileNameForMessages(grid.path) + ": " + gridStateName(grid.state);
        if (!grid.reason.empty()) message += " (" + grid.reason + ")";
        reportError(message);
    }
}

int runHeights(const HeightsOptions& options) {
    const LineOptions lineOptions =
        lineOptionsFrom(options.positions, options.toOrthometric || options.toEllipsoidal);

    HeightsFormat format;
    format.conversion = options.toOrthometric ? Conversion::toOrthometric
                        : options.toEllipsoidal ? Conversion::toEllipsoidal
                                                : Conversion::none;
    format.decimals = options.decimals;
    format.only = options.only;
    format.noValue = options.noValue;
    format.report = options.report;

    if (!options.output.empty() && options.output != "-") {
        // Refused before the grids are opened and the input read.
        try {
            checkOutputPath(pathFromArgument(options.output));
        } catch (const FileOutputError& error) {
            reportError(error.what());
            return 2;
        }
    }
    std::optional<GridSet> grids;
    try {
        grids.emplace(openGridSource(options.grids));
    } catch (const GridSetError& error) {
        reportError(error.what());
        return 2;
    }
    reportSkippedGrids(*grids);
    const auto run = std::make_unique<HeightsRun>(options, lineOptions, format, *grids);
    return run->run();
}

}  // namespace

Command addHeightsCommand(CLI::App& app) {
    auto options = std::make_shared<HeightsOptions>();
    CLI::App* command =
        app.add_subcommand("heights", "Geoid heights, or heights converted with them, appended to lines of positions");
    command->add_option("FILE", options->files, "Input files, read in turn; - or none for standard input")
        ->option_text(" ...");
    command->add_option("-o,--output", options->output,
                        "Write to FILE, replacing it only once the run is complete (default: standard output)")
        ->option_text("FILE");
    addPositionOptions(*command, options->positions);
    CLI::Option* orthometric = command->add_flag(
        "--to-orthometric", options->toOrthometric,
        "Append the orthometric height H = h - N, from the ellipsoidal height h (GNSS) of the height column");
    CLI::Option* ellipsoidal = command->add_flag(
        "--to-ellipsoidal", options->toEllipsoidal,
        "Append the ellipsoidal height h = H + N, from the orthometric height H of the height column");
    orthometric->excludes(ellipsoidal);
    command->add_option("-d,--decimals", options->decimals, "Decimals of the appended value (default 3)")
        ->option_text("N")
        ->check(CLI::Range(0, MAX_DECIMALS));
    command->add_flag("--only", options->only,
                      "Write the new value alone, one per line (comments and header dropped)");
    command->add_option("--no-value", options->noValue,
                        "Text for a position without a value (default nan), e.g. --no-value 999.999")
        ->option_text("TEXT");
    command->add_flag("--report", options->report,
                      "Append the serving grid's file name (- for none) and how the value came: spline6, spline4,\n"
                      "quadratic3, outside, data-limit, nan-node or bad-line");
    command->add_flag("-q,--quiet", options->quiet, "No summary and no progress line");
    command->add_option("--threads", options->threads,
                        "Threads that convert lines (default: one per hardware thread); 1 does all on one")
        ->option_text("N")
        ->check(CLI::Range(1u, MAX_WORKERS));
    addGridSourceOptions(*command, options->grids);
    command->footer(
        "Reads lines of positions (latitude and longitude in degrees) from the FILEs, or from standard input,\n"
        "and writes each line with the geoid height N appended, or with a height converted between the\n"
        "ellipsoid and the geoid: --to-orthometric gives H = h - N from an ellipsoidal (GNSS) height h,\n"
        "--to-ellipsoidal gives h = H + N from an orthometric height H.\n"
        "\n"
        "Angles: -105.25, 105.25W, N40.5, 40:30:15.5, 40°30'15.5\" or 40d30'15.5\" (S and W negate).\n"
        "Lines keep every field and their line ends; comment lines (#) are copied; a header line gets the new\n"
        "column's name (geoid_height, orthometric_height or ellipsoidal_height).\n"
        "Grids: --grids, --grid or --model; else the directory in GEOIDBATCH_GRIDS, else the working directory.\n"
        "Exit status: 0 when every line got a value, 1 when some did not, 2 when the run could not be done.\n"
        "\n"
        "Examples:\n"
        "  echo '40.5 -105.25' | geoidbatch heights --grids /data/geoid\n"
        "  geoidbatch heights -c lat,lon,h --to-orthometric stations.csv -o stations-H.csv\n"
        "  geoidbatch heights -c 2,3,4 --to-ellipsoidal --delimiter tab -d 4 levelling.tsv\n"
        "  geoidbatch heights --radians --only --report input.usr\n"
        "  geoidbatch heights --west-positive --no-header --no-value 999.999 --quiet list.txt\n"
        "  geoidbatch heights --model egm96-15 --header - < points.txt\n"
        "  geoidbatch heights --grid fine.bin --grid coarse.bin points.txt");
    command->callback(
        [options] { checkPositionOptions(options->positions, options->toOrthometric || options->toEllipsoidal); });
    return Command{command, [options] { return runHeights(*options); }};
}

}  // namespace geoidbatch
