// geoidbatch heights: reads lines of positions from files or standard input and writes
// each line back with the geoid height, or a height converted with it, appended.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "fixed_point.h"
#include "grid_source.h"
#include "heights_block.h"
#include "line_blocks.h"
#include "platform.h"
#include "position_lines.h"
#include "position_options.h"

namespace geoidbatch {

namespace {

// Caps the fault messages printed over the whole run, long-line messages included; it is also
// handed to each block as its message limit, and showSummary reports how many faulty lines went
// unshown beyond it.
constexpr std::size_t MESSAGES_SHOWN = 20;
// Output is handed to the system in blocks of about this size, unless it goes to a terminal.
constexpr std::size_t OUTPUT_FLUSH_SIZE = std::size_t{1} << 20;

// Filled in by CLI11 in addHeightsCommand. An empty `files` means standard input, and CLI11 keeps
// toOrthometric and toEllipsoidal from both being set.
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
    GridSource grids;
};

// Turns a system error code into text for the "cannot open/read/write" messages.
std::string systemReason(int code) {
    char reason[200];
    describeSystemError(code, reason, sizeof reason);
    return reason;
}

// For example, plural(1, "position", "positions") gives "1 position" and plural(3, ...) gives "3
// positions".
std::string plural(std::uint64_t count, const char* noun, const char* nouns) {
    return std::to_string(count) + " " + (count == 1 ? noun : nouns);
}

// One line on standard error, refreshed a few times a second, while a terminal shows it.
class Progress {
public:
    // A total of 0 means the input size is unknown, as with a pipe; the line is then never shown,
    // which also keeps update from dividing by zero.
    Progress(bool enabled, std::uint64_t totalBytes)
        : enabled_(enabled && totalBytes > 0), total_(totalBytes), start_(Clock::now()), shownAt_(start_) {}

    void update(std::uint64_t bytesDone, std::uint64_t positions) {
        if (!enabled_) return;
        const Clock::time_point now = Clock::now();
        // Throttles output to one refresh per 250 ms. Because shownAt_ starts at start_, nothing
        // appears in the first quarter second.
        if (now - shownAt_ < std::chrono::milliseconds(250)) return;
        shownAt_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double share = static_cast<double>(bytesDone) / static_cast<double>(total_);
        // The time left is extrapolated linearly: 10 s elapsed at a share of 0.25 gives 10 * 0.75
        // / 0.25 = 30 s left. At a share of 0 it shows 0.
        const double left = share > 0 ? seconds * (1 - share) / share : 0;
        // A progress line that cannot be shown changes nothing else.
        static_cast<void>(std::fprintf(stderr, "\rgeoidbatch: %3.0f%%  %.2f M positions/s  %.0f s left   ",
                                       share * 100, static_cast<double>(positions) / seconds / 1e6, left));
        static_cast<void>(std::fflush(stderr));
        shown_ = true;
    }

    // Overwrites the progress line with 70 spaces between carriage returns, so that a following
    // error message starts on a clear line. It does nothing when no line is showing.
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
        // Standard input is measured through its handle. A negative length makes the whole total
        // 0, which turns progress off.
        if (file == "-") {
            const std::int64_t length = fileLength(standardInput());
            if (length < 0) return 0;
            total += static_cast<std::uint64_t>(length);
            continue;
        }
        std::error_code error;
        const std::filesystem::path path = pathFromArgument(file);
        // The error_code overloads do not throw. A missing or non-regular input gives 0 for the
        // whole total.
        if (!std::filesystem::is_regular_file(path, error)) return 0;
        total += std::filesystem::file_size(path, error);
        if (error) return 0;
    }
    return total;
}

// Runs one heights command over every input in turn. text_ gathers output across files and is
// flushed in blocks, while totals_, messagesShown_ and bytesBefore_ accumulate over all files. The
// referenced options, format and grids must outlive the run.
class HeightsRun {
public:
    // Progress is shown only when not quiet and standard error is a terminal. No FILE arguments is
    // measured as "-", the same substitution run() makes.
    HeightsRun(const HeightsOptions& options, const LineOptions& lineOptions, const HeightsFormat& format,
               const GridSet& grids)
        : options_(options), lineOptions_(lineOptions), format_(format), grids_(grids),
          progress_(!options.quiet && isTerminal(standardError()),
                    inputSize(options.files.empty() ? std::vector<std::string>{"-"} : options.files)) {}

    int run();

private:
    int processFile(const std::string& file, bool lastFile);
    bool openOutput();
    bool flush();
    int fail(const std::string& message);
    void showMessages(const std::string& fileName, const std::vector<LineMessage>& messages);
    void showSummary();

    const HeightsOptions& options_;
    const LineOptions& lineOptions_;
    const HeightsFormat& format_;
    const GridSet& grids_;
    Progress progress_;
    // Stays standard output unless openOutput switches it to a temporary file.
    FileHandle output_ = standardOutput();
    std::string outputName_ = "standard output";
    std::filesystem::path target_;
    // Non-empty only while output goes to a temporary file beside target_. fail removes that file,
    // and a complete run renames it over target_.
    std::filesystem::path temporary_;
    bool flushEachBlock_ = false;
    TextBuffer text_;
    BlockScratch scratch_;
    BlockOutcome outcome_;
    LineCounts totals_;
    std::uint64_t messagesShown_ = 0;
    std::uint64_t bytesBefore_ = 0;  // bytes of the files already read
    bool endsInLine_ = true;         // the output so far ends with a line end (or is empty)
};

// Erases the progress line so the message stands alone. When a temporary file exists it is closed
// and removed, so a failed run leaves the target unchanged. Returns 2, the status for a run that
// could not be done.
int HeightsRun::fail(const std::string& message) {
    progress_.erase();
    reportError(message);
    if (!temporary_.empty()) {
        closeFile(output_);
        removeFile(temporary_);
        removeOnInterrupt({});
    }
    return 2;
}

bool HeightsRun::openOutput() {
    // Flushes after every block only for default output to a terminal, so converted lines appear
    // as they are read. Otherwise output goes out in blocks of OUTPUT_FLUSH_SIZE.
    flushEachBlock_ = options_.output.empty() && isTerminal(output_);
    if (options_.output.empty() || options_.output == "-") return true;
    target_ = pathFromArgument(options_.output);
    outputName_ = options_.output;
    // The temporary file is created in the target's directory so that the final moveFile replaces
    // the target. On failure temporary_ is cleared so fail does not try to remove it.
    output_ = createTemporaryBeside(target_, temporary_);
    if (!isOpen(output_)) {
        temporary_.clear();
        return false;
    }
    removeOnInterrupt(temporary_);
    return true;
}

bool HeightsRun::flush() {
    // An empty buffer leaves endsInLine_ alone, so it keeps describing the last bytes actually
    // written.
    if (text_.size() == 0) return true;
    const std::string_view bytes = text_.view();
    // endsInLine_ is recorded before the buffer is cleared, because processFile needs it once the
    // buffer is empty. The buffer is cleared even when the write fails; the caller then ends the
    // run.
    endsInLine_ = bytes.back() == '\n';
    const bool written = writeAll(output_, bytes.data(), bytes.size());
    text_.clear();
    return written;
}

void HeightsRun::showMessages(const std::string& fileName, const std::vector<LineMessage>& messages) {
    for (const LineMessage& message : messages) {
        // Messages beyond the cap are only counted; showSummary reports them as badLines -
        // messagesShown_.
        if (messagesShown_ == MESSAGES_SHOWN) return;
        progress_.erase();
        reportError(fileName + ":" + std::to_string(message.lineNumber) + ": " + message.text);
        ++messagesShown_;
    }
}

int HeightsRun::processFile(const std::string& fileName, bool lastFile) {
    // Each input is opened in turn, and one that cannot be opened ends the whole run with status 2
    // rather than being skipped.
    const InputFile input(pathFromArgument(fileName));
    if (!isOpen(input.handle())) return fail("cannot open " + fileName + ": " + systemReason(input.errorCode()));

    LineBlockReader reader(input.handle());
    // Stays empty until the first line that is not a comment settles it. Each file settles its own
    // layout, so delimiter and header may differ between files.
    std::optional<LineLayout> layout;
    std::vector<std::string> reportNames;
    // Numbers this file's lines from 1 for messages. It is advanced past comments, the header,
    // long lines and converted lines.
    std::uint64_t lineNumber = 1;  // of the next line
    bool inLongLine = false;
    bool readSomething = false;
    for (;;) {
        const LinePiece piece = reader.next();
        if (piece.kind == PieceKind::endOfInput) break;
        if (piece.kind == PieceKind::readError) {
            return fail("cannot read " + fileName + ": " + systemReason(reader.errorCode()));
        }
        readSomething = true;
        // A line over MAX_LINE_LENGTH arrives in parts. The first part counts it once as a
        // position and as a bad line and reports it; the last part closes it with the no-value
        // field and its line end.
        if (piece.kind == PieceKind::longLine) {
            // Passed through as it comes, never held whole.
            if (!inLongLine) {
                inLongLine = true;
                ++totals_.positions;
                ++totals_.badLines;
                showMessages(fileName, {LineMessage{lineNumber, "line longer than " + std::to_string(MAX_LINE_LENGTH) +
                                                                    " bytes"}});
            }
            if (!format_.only) text_.append(piece.bytes);
            if (piece.lastPart) {
                // When a long line comes before the layout is settled, the --delimiter character
                // is used, whitespace by default.
                const char joiner = layout ? layout->joiner
                                           : delimiterCharacter(lineOptions_.delimiter.value_or(Delimiter::whitespace));
                if (!format_.only) text_.append(std::string_view(&joiner, 1));
                // The appended field is the no-value text, with bad-line as its report reason.
                appendNoValue(format_, joiner, "bad-line", text_);
                text_.append(piece.lineEnd);
                inLongLine = false;
                ++lineNumber;
            }
        } else {
            // `rest` holds whole lines only. Comments and the header are consumed from its front
            // until the layout is known.
            std::string_view rest = piece.bytes;
            // Comments, then the line that settles the layout: a header, or the first data.
            while (!layout && !rest.empty()) {
                // Kept so that a data line which settles the layout can be put back and converted
                // with the rest.
                const std::string_view before = rest;
                const TextLine line = takeLine(rest);
                if (isCommentLine(line.text)) {
                    // The view spans the line text and its line end, which follow each other in
                    // the piece. Under --only the line is dropped but still counted.
                    if (!format_.only) text_.append(std::string_view(line.text.data(), line.text.size() + line.end.size()));
                    ++lineNumber;
                    continue;
                }
                // A layout that cannot be settled ends the whole run with status 2, not just this
                // file.
                const LayoutOutcome settled = settleLayout(line.text, lineOptions_);
                if (!settled.error.empty()) return fail(fileName + ": " + settled.error);
                layout = settled.layout;
                // Report names are built once per file, because they are quoted for this file's
                // delimiter.
                for (const GridReport& grid : grids_.grids()) {
                    reportNames.push_back(quotedField(fileNameForMessages(grid.path.filename()), layout->delimiter));
                }
                // A header keeps its text, gains the joiner and the new column names, and then
                // gets its own line end back. Under --only it is dropped but still counted as a
                // line.
                if (settled.header) {
                    if (!format_.only) {
                        text_.append(line.text);
                        text_.append(std::string_view(&layout->joiner, 1));
                        text_.append(appendedColumnNames(format_, layout->joiner));
                        text_.append(line.end);
                    }
                    ++lineNumber;
                } else {
                    // A data line settled the layout, so it is given back to `rest` and converted
                    // with the following lines.
                    rest = before;
                }
            }
            // `rest` can be empty when a piece held only comments and a header.
            if (!rest.empty()) {
                BlockJob job;
                job.grids = &grids_;
                job.format = &format_;
                // The loop above ends only with a layout settled or `rest` empty, so the layout is
                // set here.
                job.layout = &*layout;
                job.reportNames = &reportNames;
                job.lines = rest;
                // Lets convertBlock number its messages by line of the file. lineCount then
                // advances the counter past the block.
                job.firstLineNumber = lineNumber;
                job.messageLimit = MESSAGES_SHOWN;
                convertBlock(job, scratch_, text_, outcome_);
                lineNumber += outcome_.lineCount;
                totals_ += outcome_.counts;
                showMessages(fileName, outcome_.messages);
            }
        }
        // Progress counts the bytes of earlier files plus those read so far from this one.
        progress_.update(bytesBefore_ + reader.bytesRead(), totals_.positions);
        // A write failure ends the run with status 2, after fail has removed any temporary file.
        if ((flushEachBlock_ || text_.size() >= OUTPUT_FLUSH_SIZE) && !flush()) {
            return fail("cannot write " + outputName_ + ": " + systemReason(lastSystemError()));
        }
    }
    bytesBefore_ += reader.bytesRead();
    // A last line without a line end is not run into the next file's first.
    if (!lastFile && readSomething) {
        const bool ended = text_.size() > 0 ? text_.view().back() == '\n' : endsInLine_;
        if (!ended) text_.append("\n");
    }
    return 0;
}

void HeightsRun::showSummary() {
    // Every faulty line has a message; a block hands on at most MESSAGES_SHOWN of them.
    const std::uint64_t hidden = totals_.badLines - messagesShown_;
    if (hidden > 0) reportError(plural(hidden, "more line", "more lines") + " with faults not shown");
    // The position summary appears only when some line got no value and --quiet is not given.
    if (totals_.allHaveValues() || options_.quiet) return;
    reportError(plural(totals_.positions, "position", "positions") + " read: " +
                std::to_string(totals_.interpolated) + " interpolated, " + std::to_string(totals_.outside) +
                " outside every grid, " + std::to_string(totals_.unusableNodes) + " at unusable nodes, " +
                plural(totals_.badLines, "bad line", "bad lines"));
}

// Processes the files in order and stops at the first failure. The target file is replaced only
// after every file is converted, the last bytes are written and the output is closed.
int HeightsRun::run() {
    if (!openOutput()) {
        return fail("cannot create a file beside " + options_.output + ": " + systemReason(lastSystemError()));
    }
    const std::vector<std::string> standard = {"-"};
    const std::vector<std::string>& files = options_.files.empty() ? standard : options_.files;
    for (std::size_t k = 0; k < files.size(); ++k) {
        const int status = processFile(files[k], k + 1 == files.size());
        if (status != 0) return status;
    }
    if (!flush()) return fail("cannot write " + outputName_ + ": " + systemReason(lastSystemError()));
    if (!temporary_.empty()) {
        // output_ is reset before closing so that fail does not close the handle again. temporary_
        // is cleared after removal so that fail does not remove it a second time.
        const FileHandle output = output_;
        output_ = FileHandle{};
        if (!closeFile(output)) {
            const int code = lastSystemError();
            removeFile(temporary_);
            removeOnInterrupt({});
            temporary_.clear();
            return fail("cannot write " + outputName_ + ": " + systemReason(code));
        }
        // Renames the temporary file over the target. If that fails, the temporary file is removed
        // and the target is left as it was.
        if (!moveFile(temporary_, target_, true)) {
            const int code = lastSystemError();
            removeFile(temporary_);
            removeOnInterrupt({});
            temporary_.clear();
            return fail("cannot replace " + outputName_ + ": " + systemReason(code));
        }
        removeOnInterrupt({});
    }
    progress_.erase();
    showSummary();
    // Exit status 1 means every input was read but some position got no value.
    return totals_.allHaveValues() ? 0 : 1;
}

// Grids that loaded or are absent pass silently. Any other state is reported with its name and,
// when given, its reason.
void reportSkippedGrids(const GridSet& grids) {
    for (const GridReport& grid : grids.report()) {
        if (grid.state == GridState::loaded || grid.state == GridState::absent) continue;
        std::string message = "skipping grid " + fileNameForMessages(grid.path) + ": " + gridStateName(grid.state);
        if (!grid.reason.empty()) message += " (" + grid.reason + ")";
        reportError(message);
    }
}

// Builds the output format from the options and opens the grids before any output is created. A
// GridSetError ends the command with status 2.
int runHeights(const HeightsOptions& options) {
    // The second argument is true when a conversion is asked for, which needs a height column.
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

    // Held in an optional so it can be constructed inside the try block and used after it.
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

// The options live in a shared_ptr that is captured by both the parse callback and the run lambda,
// so they outlive this function.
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
    // CLI11 rejects a command line that gives both conversion flags.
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
    // Runs after parsing and checks the position options. Whether a conversion flag is set decides
    // if a height column is required.
    command->callback(
        [options] { checkPositionOptions(options->positions, options->toOrthometric || options->toEllipsoidal); });
    return Command{command, [options] { return runHeights(*options); }};
}

}  // namespace geoidbatch
