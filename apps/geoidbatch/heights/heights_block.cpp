#include "heights/heights_block.h"

#include <algorithm>
#include <cstring>

#include "format/fixed_point.h"
#include "lines/line_blocks.h"

namespace geoidbatch {

struct BlockScratch::Entry {
    enum Kind : std::uint8_t { comment, position, bad };
    const char* text;
    std::uint32_t textLength;
    std::uint8_t endLength;
    Kind kind;
};

BlockScratch::BlockScratch() = default;
BlockScratch::~BlockScratch() = default;

namespace {

// The longest value text: formatFixed's widest, with room to spare.
constexpr std::size_t VALUE_ROOM = FIXED_TEXT_CAPACITY + MAX_DECIMALS + 8;

char* put(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

}  // namespace

void LineCounts::add(const Height& result) {
    if (hasValue(result.status)) {
        ++interpolated;
        ++fromGrid[static_cast<std::size_t>(result.grid)];
        if (result.fellThrough) ++fellThrough;
    } else if (result.status == Status::outside) {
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

void appendNoValue(const HeightsFormat& format, char joiner, std::string_view status, TextBuffer& output) {
    output.append(format.noValue);
    if (!format.report) return;
    char* at = output.room(status.size() + 3);
    *at++ = joiner;
    *at++ = '-';
    *at++ = joiner;
    put(at, status);
    output.commit(status.size() + 3);
}

std::string appendedColumnNames(const HeightsFormat& format, char joiner) {
    std::string names = format.conversion == Conversion::toOrthometric  ? "orthometric_height"
                        : format.conversion == Conversion::toEllipsoidal ? "ellipsoidal_height"
                                                                         : "geoid_height";
    if (format.report) names = names + joiner + "grid" + joiner + "status";
    return names;
}

void convertBlock(const BlockJob& job, BlockScratch& scratch, TextBuffer& output, BlockOutcome& outcome) {
    const HeightsFormat& format = *job.format;
    const LineLayout& layout = *job.layout;
    outcome = BlockOutcome{};
    outcome.counts.fromGrid.resize(job.grids->grids().size());
    scratch.entries.clear();
    scratch.lat.clear();
    scratch.lon.clear();
    scratch.height.clear();

    // Lines into positions.
    std::string_view lines = job.lines;
    std::uint64_t lineNumber = job.firstLineNumber;
    for (; !lines.empty(); ++lineNumber) {
        const TextLine line = takeLine(lines);
        BlockScratch::Entry entry{line.text.data(), static_cast<std::uint32_t>(line.text.size()),
                                  static_cast<std::uint8_t>(line.end.size()), BlockScratch::Entry::position};
        if (isCommentLine(line.text)) {
            entry.kind = BlockScratch::Entry::comment;
        } else {
            ++outcome.counts.positions;
            const PositionLine position = readPositionLine(line.text, layout, scratch.fieldScratch);
            if (position.fault == LineFault::none) {
                scratch.lat.push_back(position.lat);
                scratch.lon.push_back(position.lon);
                if (layout.withHeight) scratch.height.push_back(position.height);
            } else {
                entry.kind = BlockScratch::Entry::bad;
                ++outcome.counts.badLines;
                if (outcome.messages.size() < job.messageLimit) {
                    outcome.messages.push_back(LineMessage{lineNumber, describeLineFault(position, layout, line.text)});
                }
            }
        }
        scratch.entries.push_back(entry);
    }
    outcome.lineCount = lineNumber - job.firstLineNumber;

    // Positions into heights, all at once.
    const std::size_t count = scratch.lat.size();
    scratch.results.resize(count);
    QueryOptions options;
    options.threads = 1;
    options.fallThrough = job.fallThrough;
    job.grids->heights(scratch.lat, scratch.lon, scratch.results, options);

    // Heights into text.
    const char joiner = layout.joiner;
    const std::vector<std::string>& reportNames = *job.reportNames;
    std::size_t reportRoom = 0;
    if (format.report) {
        for (const std::string& name : reportNames) reportRoom = std::max(reportRoom, name.size());
        reportRoom += 16;
    }
    const std::size_t valueRoom = std::max(VALUE_ROOM, format.noValue.size()) + reportRoom + 4;
    std::size_t next = 0;
    for (const BlockScratch::Entry& entry : scratch.entries) {
        const std::string_view text(entry.text, entry.textLength);
        const std::string_view end(entry.text + entry.textLength, entry.endLength);
        if (entry.kind == BlockScratch::Entry::comment) {
            if (!format.only) output.append(std::string_view(entry.text, entry.textLength + entry.endLength));
            continue;
        }
        char* const start = output.room(text.size() + valueRoom);
        char* at = start;
        if (!format.only) {
            at = put(at, text);
            *at++ = joiner;
        }
        if (entry.kind == BlockScratch::Entry::bad) {
            output.commit(static_cast<std::size_t>(at - start));
            appendNoValue(format, joiner, "bad-line", output);
            output.append(end);
            continue;
        }
        const std::size_t k = next++;
        const Height& result = scratch.results[k];
        const Status status = result.status;
        outcome.counts.add(result);
        if (hasValue(status)) {
            double value = result.value;
            if (format.conversion == Conversion::toOrthometric) value = scratch.height[k] - value;
            else if (format.conversion == Conversion::toEllipsoidal) value = scratch.height[k] + value;
            at += formatFixed(value, format.decimals, at);
        } else {
            at = put(at, format.noValue);
        }
        if (format.report) {
            *at++ = joiner;
            at = put(at, result.grid >= 0 ? std::string_view(reportNames[static_cast<std::size_t>(result.grid)])
                                          : std::string_view("-"));
            *at++ = joiner;
            at = put(at, statusName(status));
        }
        at = put(at, end);
        output.commit(static_cast<std::size_t>(at - start));
    }
}

}  // namespace geoidbatch
