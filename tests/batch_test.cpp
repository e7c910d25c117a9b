/*
 * Tests positionInDegrees scaling and longitude wrap, and the flag values outputValue gives for
 * statuses without a height. They also test how runBatch treats a missing input and an output it
 * cannot open. The runBatch tests work inside a scratch working directory.
 */
#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "batch/batch_run.h"
#include "batch/input_reader.h"
#include "batch/output_writer.h"
#include "test_support.h"

namespace {

TEST(PositionInDegrees, ScalesBothAndMovesNegativeLongitudesUpOnce) {
    const Position east = positionInDegrees(0.5, 1.0);
    EXPECT_EQ(east.lat, 0.5 * 57.29577951308);
    EXPECT_EQ(east.lon, 57.29577951308);
    // -1 radian is -57.29577951308 degrees, and one added 360 gives exactly this value.
    EXPECT_EQ(positionInDegrees(0.0, -1.0).lon, 360.0 - 57.29577951308);
    // Below about -2 pi radians the longitude stays negative; latitudes are never reduced.
    EXPECT_LT(positionInDegrees(0.0, -7.0).lon, 0.0);
    EXPECT_EQ(positionInDegrees(3.0, 0.0).lat, 3.0 * 57.29577951308);
    // 1e307 times about 57.3 is beyond the largest double, so the latitude overflows to infinity.
    EXPECT_TRUE(std::isinf(positionInDegrees(1e307, 0.0).lat));
}

TEST(OutputValue, FlagsStandForTheStatusesWithoutAValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(outputValue(nan, Status::outside), NO_GRID_VALUE);
    EXPECT_EQ(outputValue(nan, Status::dataLimit), NO_DATA_VALUE);
    EXPECT_TRUE(std::isnan(outputValue(nan, Status::nanNode)));
    EXPECT_EQ(outputValue(-12.5, Status::spline6), -12.5);
}

TEST(RunBatch, AMissingInputStillEmptiesTheOutput) {
    ScratchDirectory directory;
    WorkingDirectory inside(directory.path());
    ASSERT_TRUE(writeText("output.usr", "old text"));
    // A grid file is present but input.usr is not. The run fails, and output.usr, which held "old
    // text", is still left empty.
    ASSERT_TRUE(writeBytes("k7306u00.bin", gridFileBytes(makeHeader(0, 0, 1, 1, 4, 4), [](int, int) { return 1.0f; })));
    EXPECT_FALSE(runBatch());
    EXPECT_EQ(readWholeFile("output.usr"), "");
}

TEST(RunBatch, AnOutputThatCannotBeOpenedFailsWithItsReason) {
    ScratchDirectory directory;
    WorkingDirectory inside(directory.path());
    // A directory named output.usr cannot be opened as a file. The failure message carries the
    // system's reason text after the name.
    std::filesystem::create_directory("output.usr");
    const std::optional<CommandFailure> failure = runBatch();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), "cannot open output.usr: Is a directory");
}

}  // namespace
