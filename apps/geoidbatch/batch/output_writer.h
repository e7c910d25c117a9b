#pragma once
// Writing "output.usr": one value per position as "%8.3f" (see text/fixed_point.h),
// each line ended by CR LF, on every platform.

#include <cstddef>
#include <string_view>

#include "geoidbatch/height.h"

#include "io/platform.h"
#include "text/fixed_point.h"

namespace geoidbatch {

inline constexpr const char* OUTPUT_FILE_NAME = "output.usr";

/// Written for a position that no grid covers; prints as " 999.999".
inline constexpr double NO_GRID_VALUE = 999.999;
/// Written where the 3x3 fit met an unusable node; prints as "1000.000". Four nines
/// after the point, not the three of NO_GRID_VALUE.
inline constexpr double NO_DATA_VALUE = 999.9999;

/// What a line of "output.usr" shows for a height: its value, or the flag value that
/// stands for its status.
inline double outputValue(double value, Status status) {
    // The run itself never refuses a latitude beyond a pole; a caller that does writes
    // such a position as one no grid covers.
    if (status == Status::outside || status == Status::beyondPole) return NO_GRID_VALUE;
    if (status == Status::dataLimit) return NO_DATA_VALUE;
    return value;
}

/// The longest line: the widest value text and CR LF.
inline constexpr std::size_t VALUE_LINE_CAPACITY = FIXED_TEXT_CAPACITY + 2;

/// Puts the line for `value` at `line` (room for VALUE_LINE_CAPACITY bytes) and returns
/// its length.
inline std::size_t formatValueLine(double value, char* line) {
    std::size_t length = formatFixed3(value, line);
    line[length++] = '\r';
    line[length++] = '\n';
    return length;
}

/// Writes the lines to an open file in blocks that its caller formats.
class OutputWriter {
public:
    explicit OutputWriter(FileHandle file) : file_(file) {}

    /// Writes `text` whole; false once any write has failed, after which nothing more is
    /// written.
    bool write(std::string_view text);

    /// Closes the file; false if anything failed, from the first write on.
    bool finish();

    /// The system's reason for the first failure, read when it failed; 0 while none did.
    int errorCode() const { return errorCode_; }

private:
    void recordFailure();

    FileHandle file_;
    int errorCode_ = 0;
};

}  // namespace geoidbatch
