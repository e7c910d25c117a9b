/*
 * Turns a block of parsed lines into the output of `geoidbatch heights`. queryHeights fills one
 * Height per position, and writeBlockText walks the block's lines in order, pairing each data line
 * with the next result. Lines read outside blocks (comments, headers and too-long lines) get their
 * text from the write functions at the end of the file. ReportNames quotes every grid name once
 * for each delimiter, so the per-line loop only indexes it.
 */
#include "heights/heights_block.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "common/grid_choice.h"
#include "common/standard_streams.h"
#include "lines/position_lines.h"
#include "text/fixed_point.h"

namespace geoidbatch {

namespace {

// The longest value text: formatFixed's widest, with room to spare.
constexpr std::size_t VALUE_ROOM = FIXED_TEXT_CAPACITY + MAX_DECIMALS + 8;

// Copies without any bound check and returns the new end, so the caller must already have reserved
// the room with TextBuffer::room.
char* put(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// The factor of a unit as the exact ratio it stands for, for people: "1250/381".
// The name of the appended column: geoid_height, orthometric_height or
// ellipsoidal_height, followed by the unit when it is not the metre.
std::string appendedColumnName(const HeightsFormat& format) {
    std::string name = format.conversion == HeightConversion::toOrthometric   ? "orthometric_height"
                       : format.conversion == HeightConversion::toEllipsoidal ? "ellipsoidal_height"
                                                                              : "geoid_height";
    if (format.unit != HeightUnit::metre) name = name + "_" + std::string(heightUnitName(format.unit));
    return name;
}

// The text appended for a line that has no value, after the line and the joiner: the
// no-value text, and with --report "-" and `status`.
void appendNoValue(const HeightsFormat& format, char joiner, std::string_view status, TextBuffer& output) {
    output.append(format.noValue);
    if (!format.report) return;
    // Reserves and commits exactly the joiner, "-", the joiner again and the status; for
    // "bad-line" that is 11 bytes.
    char* at = output.room(status.size() + 3);
    *at++ = joiner;
    *at++ = '-';
    *at++ = joiner;
    put(at, status);
    output.commit(status.size() + 3);
}

}  // namespace

// positions and badLines are left alone here, because writeBlockText adds them per block.
void LineCounts::add(const Height& result) {
    if (hasValue(result.status)) {
        ++interpolated;
        const auto grid = static_cast<std::size_t>(result.grid);
        if (grid >= fromGrid.size()) fromGrid.resize(grid + 1);
        ++fromGrid[grid];
        if (result.fellThrough) ++fellThrough;
    } else if (result.status == Status::outside || result.status == Status::beyondPole) {
        ++outside;
    } else {
        ++unusableNodes;
    }
}

LineCounts& LineCounts::operator+=(const LineCounts& more) {
    positions += more.positions;
    interpolated += more.interpolated;
    outside += more.outside;
    unusableNodes += more.unusableNodes;
    badLines += more.badLines;
    if (fromGrid.size() < more.fromGrid.size()) fromGrid.resize(more.fromGrid.size());
    for (std::size_t k = 0; k < more.fromGrid.size(); ++k) fromGrid[k] += more.fromGrid[k];
    fellThrough += more.fellThrough;
    return *this;
}

void queryHeights(const PositionBlock& block, const GridSet& grids, QueryOptions options, const HeightsFormat& format,
                  BlockHeights& heights) {
    const std::size_t count = block.positionCount();
    heights.results.resize(count);
    // Forced to one thread because the query runs on the calling thread, while whole blocks are
    // spread over threads.
    options.threads = 1;
    grids.heights(block.lat, block.lon, heights.results, options);
    // With no conversion and metres, the grid's value is already the N to write, so the loop is
    // skipped.
    if (format.conversion == HeightConversion::none && format.unit == HeightUnit::metre) return;
    const bool withHeight = format.conversion != HeightConversion::none;
    for (std::size_t k = 0; k < count; ++k) {
        double& value = heights.results[k].value;
        value = convertedHeight(withHeight ? block.height[k] : 0.0, value, format.conversion, format.unit);
    }
}

// writeBlockText indexes each list by a result's grid number.
ReportNames::ReportNames(const GridSet& grids) {
    const std::vector<std::filesystem::path> gridNames = distinctGridNames(grids);
    for (const Delimiter delimiter : {Delimiter::whitespace, Delimiter::comma, Delimiter::semicolon, Delimiter::tab}) {
        for (const std::filesystem::path& name : gridNames) {
            names_[static_cast<std::size_t>(delimiter)].push_back(quotedField(shown(name), delimiter));
        }
    }
}

void writeBlockText(const PositionBlock& block, const BlockHeights& heights, const HeightsFormat& format,
                    const LineFormat& lineFormat, const ReportNames& reportNames, TextBuffer& output,
                    LineCounts& counts) {
    const char joiner = lineFormat.joiner;
    const std::vector<std::string>& names = reportNames.forDelimiter(lineFormat.delimiter);
    std::size_t reportRoom = 0;
    if (format.report) {
        for (const std::string& name : names) reportRoom = std::max(reportRoom, name.size());
        // Sixteen bytes beyond the longest quoted name, to hold the joiners and the status name.
        reportRoom += 16;
    }
    // The room reserved per line beyond its own text: the larger of a formatted value and the
    // no-value text, then the report, then 4 spare bytes for the joiner and the line end.
    const std::size_t valueRoom = std::max(VALUE_ROOM, format.noValue.size()) + reportRoom + 4;
    std::size_t next = 0;
    for (const BlockLine& line : block.lines) {
        if (line.kind == BlockLine::comment) {
            if (!format.only) output.append(line.withEnd());
            continue;
        }
        // A single reservation per line lets the fields be written by pointer, and commit keeps
        // only what was written.
        char* const start = output.room(line.textLength + valueRoom);
        char* at = start;
        if (!format.only) {
            at = put(at, line.textOnly());
            *at++ = joiner;
        }
        // The copied text is committed first because appendNoValue writes through the buffer
        // rather than through `at`. Bad lines take no result, so `next` does not advance.
        if (line.kind == BlockLine::bad) {
            output.commit(static_cast<std::size_t>(at - start));
            appendNoValue(format, joiner, "bad-line", output);
            output.append(line.end());
            continue;
        }
        // Results follow the data lines only, so after the loop `next` holds the block's position
        // count.
        const std::size_t k = next++;
        const Height& result = heights.results[k];
        const Status status = result.status;
        counts.add(result);
        if (hasValue(status)) {
            const std::size_t length = formatFixed(result.value, format.decimals, at);
            if (lineFormat.decimalComma) std::replace(at, at + length, '.', ',');
            at += length;
        } else {
            at = put(at, format.noValue);
        }
        if (format.report) {
            const std::int32_t grid = result.grid;
            *at++ = joiner;
            // A negative grid means no grid served the position, and "-" is written instead.
            at = put(at, grid >= 0 ? std::string_view(names[static_cast<std::size_t>(grid)]) : std::string_view("-"));
            *at++ = joiner;
            at = put(at, statusName(status));
        }
        at = put(at, line.end());
        output.commit(static_cast<std::size_t>(at - start));
    }
    counts.positions += next;
    counts.badLines += block.badLines;
}

void writeCommentLine(const InputPiece& comment, const HeightsFormat& format, TextBuffer& output) {
    if (format.only) return;
    output.append(comment.text);
    output.append(comment.lineEnd);
}

void writeHeaderLine(const InputPiece& header, const HeightsFormat& format, TextBuffer& output) {
    if (format.only) return;
    const char joiner = header.format->joiner;
    std::string names = quotedField(appendedColumnName(format), header.format->delimiter);
    // For example, with --report the header gets the new column name, "grid" and "status", each
    // preceded by the file's joiner.
    if (format.report) names = names + joiner + "grid" + joiner + "status";
    output.append(header.text);
    output.append(std::string_view(&joiner, 1));
    output.append(names);
    output.append(header.lineEnd);
}

void writeLongLinePart(std::string_view part, bool lastPart, std::string_view lineEnd, char joiner,
                       const HeightsFormat& format, TextBuffer& output) {
    // Passed through as it comes, never held whole.
    if (!format.only) output.append(part);
    if (!lastPart) return;
    // Under --only only the joiner is dropped; the no-value text and the line end are still
    // written, so every long line gives one output line.
    if (!format.only) output.append(std::string_view(&joiner, 1));
    appendNoValue(format, joiner, "bad-line", output);
    output.append(lineEnd);
}

}  // namespace geoidbatch
