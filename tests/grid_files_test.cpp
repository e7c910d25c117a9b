#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support.h"

namespace {

// A small sound grid whose southLat marks which file it came from.
std::vector<unsigned char> markedGrid(double marker) {
    return gridFileBytes(makeHeader(marker, 0.0, 1.0, 1.0, 4, 4), [](int, int) { return 0.0f; });
}

struct OpenedRun {
    FileHandle input;
    FileHandle output;
    GridTable table;
    unsigned char scratch[HEADER_READ_SIZE] = {};
    int openedCount = 0;

    OpenedRun() { openedCount = openDataFiles(input, output, table.gridFiles); }
    int load() {
        table.gridCount = loadGridHeaders(table.gridFiles, scratch, table.entries, openedCount);
        return table.gridCount;
    }
    ~OpenedRun() {
        if (isOpen(input)) closeFile(input);
        if (isOpen(output)) closeFile(output);
        const int grids = table.gridCount > 0 ? table.gridCount : openedCount - 2;
        for (int slot = 0; slot < grids; ++slot) closeGridFile(table.gridFiles[slot]);
    }
};

TEST(OpenDataFiles, PacksPresentGridsInOrderOfPriority) {
    ScratchDirectory directory;
    WorkingDirectory inside(directory.path());
    ASSERT_TRUE(writeText("input.usr", ""));
    ASSERT_TRUE(writeBytes("k7306g00.bin", markedGrid(18)));
    ASSERT_TRUE(writeBytes("k7306a02.bin", markedGrid(4)));
    OpenedRun run;
    EXPECT_EQ(run.openedCount, 4);
    ASSERT_EQ(run.load(), 2);
    EXPECT_EQ(run.table.entries[0].southLat, 4.0);
    EXPECT_EQ(run.table.entries[1].southLat, 18.0);
}

TEST(OpenDataFiles, AllEighteenGridsFillSlotsInTableOrder) {
    ScratchDirectory directory;
    WorkingDirectory inside(directory.path());
    ASSERT_TRUE(writeText("input.usr", ""));
    for (int k = 0; k < GRID_FILE_COUNT; ++k) ASSERT_TRUE(writeBytes(GRID_FILE_NAMES[k], markedGrid(k)));
    OpenedRun run;
    EXPECT_EQ(run.openedCount, 20);
    EXPECT_FALSE(isOpen(run.table.gridFiles[18].handle));
    ASSERT_EQ(run.load(), 18);
    for (int k = 0; k < GRID_FILE_COUNT; ++k) EXPECT_EQ(run.table.entries[k].southLat, k);
}

TEST(OpenDataFiles, MissingInputStillEmptiesTheOutputAndOpensNoGrid) {
    ScratchDirectory directory;
    WorkingDirectory inside(directory.path());
    ASSERT_TRUE(writeText("output.usr", "old text"));
    ASSERT_TRUE(writeBytes("k7306u00.bin", markedGrid(1)));
    OpenedRun run;
    EXPECT_EQ(run.openedCount, 1);
    EXPECT_FALSE(isOpen(run.input));
    EXPECT_FALSE(isOpen(run.table.gridFiles[0].handle));
    EXPECT_EQ(readWholeFile("output.usr"), "");
}

TEST(OpenDataFiles, NeitherExchangeFileOpens) {
    ScratchDirectory directory;
    WorkingDirectory inside(directory.path());
    std::filesystem::create_directory("output.usr");
    OpenedRun run;
    EXPECT_EQ(run.openedCount, 0);
}

TEST(LoadGridHeaders, DropsShortFilesAndMovesLaterGridsUp) {
    ScratchDirectory directory;
    WorkingDirectory inside(directory.path());
    ASSERT_TRUE(writeText("input.usr", ""));
    std::vector<unsigned char> shortFile = markedGrid(2);
    shortFile.resize(47);
    ASSERT_TRUE(writeBytes("k7306u00.bin", markedGrid(1)));
    ASSERT_TRUE(writeBytes("k7306a00.bin", shortFile));
    ASSERT_TRUE(writeBytes("k7306a01.bin", markedGrid(3)));
    OpenedRun run;
    ASSERT_EQ(run.openedCount, 5);
    ASSERT_EQ(run.load(), 2);
    EXPECT_EQ(run.table.entries[0].southLat, 1.0);
    EXPECT_EQ(run.table.entries[1].southLat, 3.0);
    // Slot 1's stream is that of the third file.
    float node = 0;
    readNodes(run.table.gridFiles[1], run.table.entries[1], 1, 1, 1, &node);
    EXPECT_EQ(node, 0.0f);
}

TEST(LoadGridHeaders, NeedsTheHeaderAndOneWholeNode) {
    const GridHeader oneNode = makeHeader(5.0, 7.0, 0.5, 0.5, 1, 1);
    for (std::size_t length = 44; length <= 47; ++length) {
        std::vector<unsigned char> bytes = gridFileBytes(oneNode, [](int, int) { return 1.0f; });
        bytes.resize(length);
        LoadedGrid grid(bytes);
        EXPECT_FALSE(grid.loaded()) << length;
    }
    LoadedGrid whole(oneNode, [](int, int) { return 1.0f; });
    ASSERT_TRUE(whole.loaded());
    EXPECT_EQ(whole.entry().northLat, 5.0);
    EXPECT_EQ(whole.entry().eastLon, 7.0);
}

TEST(LoadGridHeaders, WorkedExampleBoundsAndNodePositions) {
    GridHeader header = makeHeader(10.0, 20.5, 0.5, 0.25, 5, 9);
    header.kind = -12345;
    LoadedGrid grid(header, [](int row, int column) { return static_cast<float>(row * 100 + column); });
    ASSERT_TRUE(grid.loaded());
    EXPECT_EQ(grid.entry().northLat, 12.0);
    EXPECT_EQ(grid.entry().eastLon, 22.5);
    EXPECT_EQ(grid.entry().kind, -12345);
    EXPECT_EQ(nodeByteOffset(9, 2, 3), 88u);
    EXPECT_EQ(nodeByteOffset(9, 5, 9), 220u);
    EXPECT_EQ(grid.file().length, 224u);
    float nodes[3];
    readNodes(grid.file(), grid.entry(), 2, 3, 3, nodes);
    EXPECT_EQ(nodes[0], 203.0f);
    EXPECT_EQ(nodes[2], 205.0f);
}

TEST(LoadGridHeaders, DropsGridsThatCannotBeInterpolatedSoundly) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const GridHeader cases[] = {
        makeHeader(0, 0, 0.0, 1, 10, 10),  makeHeader(0, 0, 1, -1.0, 10, 10),
        makeHeader(0, 0, nan, 1, 10, 10),  makeHeader(0, 0, 1, inf, 10, 10),
        makeHeader(nan, 0, 1, 1, 10, 10),  makeHeader(0, -inf, 1, 1, 10, 10),
        makeHeader(0, 0, 1, 1, 0, 10),     makeHeader(0, 0, 1, 1, 10, -3),
        makeHeader(0, 0, 1e305, 1, 100000, 10),  // northLat overflows
    };
    for (const GridHeader& header : cases) {
        std::vector<unsigned char> bytes = gridHeaderBytes(header);
        bytes.resize(HEADER_READ_SIZE + 400, 0);
        LoadedGrid grid(bytes);
        EXPECT_FALSE(grid.loaded()) << header.southLat << " " << header.latSpacing << " "
                                    << header.lonSpacing << " " << header.rowCount;
    }
}

TEST(ReadNodes, OutsideTheGridOrTheFileReadsAsNaN) {
    // 3 x 4 grid, file cut in the middle of row 3.
    std::vector<unsigned char> bytes =
        gridFileBytes(makeHeader(0, 0, 1, 1, 3, 4), [](int row, int column) {
            return static_cast<float>(row * 10 + column);
        });
    bytes.resize(GRID_HEADER_SIZE + 4 * 9 + 1);
    LoadedGrid grid(bytes);
    ASSERT_TRUE(grid.loaded());
    float nodes[6];
    readNodes(grid.file(), grid.entry(), 2, 0, 6, nodes);  // columns 0..5 of row 2
    EXPECT_TRUE(std::isnan(nodes[0]));
    EXPECT_EQ(nodes[1], 21.0f);
    EXPECT_EQ(nodes[4], 24.0f);
    EXPECT_TRUE(std::isnan(nodes[5]));
    readNodes(grid.file(), grid.entry(), 3, 1, 3, nodes);  // only node (3, 1) is in the file
    EXPECT_EQ(nodes[0], 31.0f);
    EXPECT_TRUE(std::isnan(nodes[1]));
    EXPECT_TRUE(std::isnan(nodes[2]));
    readNodes(grid.file(), grid.entry(), 4, 1, 2, nodes);
    EXPECT_TRUE(std::isnan(nodes[0]) && std::isnan(nodes[1]));
}

TEST(ReadNodes, PositionedReadsGiveTheSameNodesAsTheMapping) {
    LoadedGrid grid(makeHeader(0, 0, 1, 1, 3, 4), [](int row, int column) {
        return static_cast<float>(row * 10 + column);
    });
    ASSERT_NE(grid.file().bytes, nullptr);
    float mapped[4];
    readNodes(grid.file(), grid.entry(), 3, 2, 4, mapped);
    GridFile unmapped = grid.file();
    unmapped.bytes = nullptr;
    float read[4];
    readNodes(unmapped, grid.entry(), 3, 2, 4, read);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(read[k], mapped[k]);
    EXPECT_TRUE(std::isnan(read[3]) && std::isnan(mapped[3]));
}

}  // namespace
