/*
 * Checks how files of the library's own grid format are found, opened and read. openDirectory
 * looks for each name of the GRID_FILE_NAMES table in a directory and keeps a report entry for
 * every table slot. It packs the grids that load into grids() in table order, so a grid's index is
 * its priority among those present. LoadedGrid opens one file's bytes and records a GridState and
 * a reason, refusing files shorter than the header plus one whole node and headers that cannot be
 * interpolated. readNodeRun reads a run of nodes by zero-based NodeIndex and gives NaN for any
 * node outside the grid or the file, whether through the mapping or through positioned reads.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "geoidbatch/grid_set.h"

#include "test_support.h"

namespace {

// A small sound grid whose southLat, and every node, mark which file it came from: its
// covered area is marker + 1 .. marker + 2 N, 1 .. 2 E, and its value there is 10 * marker.
std::vector<unsigned char> markedGrid(double marker) {
    // Four by four nodes one degree apart from (marker, 0): the covered area lies one spacing
    // inside each edge, so marker 4 covers 5..6 N, 1..2 E, and (5.5, 1.5) falls in it.
    return gridFileBytes(makeHeader(marker, 0.0, 1.0, 1.0, 4, 4),
                         [marker](int, int) { return static_cast<float>(10 * marker); });
}

// The grid a set serves (marker + 1.5, 1.5) from, by its mark.
double servedValue(const GridSet& set, double marker) { return set.height(marker + 1.5, 1.5).value; }

// The g00 file is written first, but the a02 file comes first in grids(): the order follows the
// name table, not the order of writing.
TEST(OpenDirectory, PacksPresentGridsInOrderOfPriority) {
    ScratchDirectory directory;
    ASSERT_TRUE(writeBytes(directory.file("k7306g00.bin"), markedGrid(18)));
    ASSERT_TRUE(writeBytes(directory.file("k7306a02.bin"), markedGrid(4)));
    const GridSet set = GridSet::openDirectory(directory.path());
    ASSERT_EQ(set.grids().size(), 2u);
    EXPECT_EQ(set.grids()[0].header.southLat, 4.0);
    EXPECT_EQ(set.grids()[1].header.southLat, 18.0);
    EXPECT_EQ(set.height(5.5, 1.5).grid, 0);
    EXPECT_EQ(servedValue(set, 4), 40.0);
    EXPECT_EQ(set.height(19.5, 1.5).grid, 1);
    EXPECT_EQ(servedValue(set, 18), 180.0);
    // report() holds one entry per table name, whether or not a file of that name exists.
    ASSERT_EQ(set.report().size(), 18u);
    // Slot 0 of the table has no file here, while a02's name stands at slot 3; grids() closes the
    // gaps, and report() keeps them.
    EXPECT_EQ(set.report()[0].state, GridState::absent);
    EXPECT_EQ(set.report()[3].state, GridState::loaded);
}

// Markers 0, 3, ..., 51 give covered bands 1..2, 4..5 and so on, which never overlap, so each
// query meets one grid, and the value 30k tells which.
TEST(OpenDirectory, AllEighteenGridsInTableOrder) {
    ScratchDirectory directory;
    for (int k = 0; k < GRID_FILE_COUNT; ++k) {
        ASSERT_TRUE(writeBytes(directory.file(GRID_FILE_NAMES[k]), markedGrid(k * 3)));
    }
    const GridSet set = GridSet::openDirectory(directory.path());
    ASSERT_EQ(set.grids().size(), 18u);
    for (int k = 0; k < GRID_FILE_COUNT; ++k) {
        EXPECT_EQ(set.grids()[k].path.filename(), GRID_FILE_NAMES[k]);
        EXPECT_EQ(servedValue(set, k * 3), k * 30.0) << k;
    }
}

TEST(OpenDirectory, DropsShortFilesAndMovesLaterGridsUp) {
    ScratchDirectory directory;
    std::vector<unsigned char> shortFile = markedGrid(2);
    // 47 bytes is the 44-byte header and three bytes of the first node, one byte short of a whole
    // node (see OpenGrid.NeedsTheHeaderAndOneWholeNode).
    shortFile.resize(47);
    ASSERT_TRUE(writeBytes(directory.file("k7306u00.bin"), markedGrid(1)));
    ASSERT_TRUE(writeBytes(directory.file("k7306a00.bin"), shortFile));
    ASSERT_TRUE(writeBytes(directory.file("k7306a01.bin"), markedGrid(5)));
    const GridSet set = GridSet::openDirectory(directory.path());
    ASSERT_EQ(set.grids().size(), 2u);
    // The report keeps table order, and a00's slot is index 1, between u00 and a01.
    EXPECT_EQ(set.report()[1].state, GridState::shortFile);
    // The second loaded grid is the third file, nodes and all.
    EXPECT_EQ(set.height(6.5, 1.5).grid, 1);
    // Marker 5 covers 6..7 N and is grid 1 once the short file has dropped out.
    EXPECT_EQ(servedValue(set, 5), 50.0);
    EXPECT_EQ(servedValue(set, 1), 10.0);
}

TEST(OpenGrid, NeedsTheHeaderAndOneWholeNode) {
    const GridHeader oneNode = makeHeader(5.0, 7.0, 0.5, 0.5, 1, 1);
    // Each length from 44 to 47 is the header and part of the only node.
    for (std::size_t length = 44; length <= 47; ++length) {
        std::vector<unsigned char> bytes = gridFileBytes(oneNode, [](int, int) { return 1.0f; });
        bytes.resize(length);
        LoadedGrid grid(bytes);
        EXPECT_FALSE(grid.loaded()) << length;
        EXPECT_EQ(grid.report().state, GridState::shortFile) << length;
    }
    // Built from a header and a node function, the file is whole; with one node, north and east
    // equal south and west.
    LoadedGrid whole(oneNode, [](int, int) { return 1.0f; });
    ASSERT_TRUE(whole.loaded());
    EXPECT_EQ(whole.entry().northLat, 5.0);
    EXPECT_EQ(whole.entry().eastLon, 7.0);
}

TEST(OpenGrid, WorkedExampleBoundsAndNodePositions) {
    // Worked example: northLat = 10 + (5 − 1) × 0.5 = 12 and eastLon = 20.5 + (9 − 1) × 0.25 =
    // 22.5.
    GridHeader header = makeHeader(10.0, 20.5, 0.5, 0.25, 5, 9);
    // An unusual kind value, which must reach the entry unchanged.
    header.kind = -12345;
    LoadedGrid grid(header, [](int row, int column) { return static_cast<float>(row * 100 + column); });
    ASSERT_TRUE(grid.loaded());
    EXPECT_EQ(grid.entry().northLat, 12.0);
    EXPECT_EQ(grid.entry().eastLon, 22.5);
    EXPECT_EQ(grid.entry().kind, -12345);
    // GridNode counts rows and columns from 1, and nodes are 4-byte floats after the 44-byte
    // header: 44 + ((2 − 1) × 9 + (3 − 1)) × 4 = 88, and the last node (5, 9) starts at 44 + 44 ×
    // 4 = 220.
    EXPECT_EQ(nodeByteOffset(9, GridNode{2, 3}), 88u);
    EXPECT_EQ(nodeByteOffset(9, GridNode{5, 9}), 220u);
    // The whole length is the last node's offset plus its 4 bytes: 224.
    EXPECT_EQ(grid.grid().file.length(), 224u);
    EXPECT_EQ(grid.report().fileLength, 224u);
    EXPECT_EQ(grid.report().neededLength, 224u);
    // The covered bounds lie one spacing inside the nodes: 10 + 0.5 = 10.5 south, 22.5 − 0.25 =
    // 22.25 east.
    EXPECT_EQ(grid.report().covered.southLat, 10.5);
    EXPECT_EQ(grid.report().covered.eastLon, 22.25);
    float nodes[3];
    // NodeIndex counts from 0: {1, 2} is row 2, column 3, whose value is 2 × 100 + 3 = 203; the
    // run's third node is column 5, 205.
    readNodeRun(grid.grid(), NodeIndex{1, 2}, 3, nodes);
    EXPECT_EQ(nodes[0], 203.0f);
    EXPECT_EQ(nodes[2], 205.0f);
}

TEST(OpenGrid, DropsGridsThatCannotBeInterpolatedSoundlyAndSaysWhy) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        GridHeader header;
        const char* field;
    };
    // Each header fails on one field. In the last case, northLat = 0 + 99999 × 1e305 overflows to
    // infinity, so the last row's latitude is what gets refused.
    const Case cases[] = {
        {makeHeader(0, 0, 0.0, 1, 10, 10), "latSpacing"},     {makeHeader(0, 0, 1, -1.0, 10, 10), "lonSpacing"},
        {makeHeader(0, 0, nan, 1, 10, 10), "latSpacing"},     {makeHeader(0, 0, 1, inf, 10, 10), "lonSpacing"},
        {makeHeader(nan, 0, 1, 1, 10, 10), "southLat"},       {makeHeader(0, -inf, 1, 1, 10, 10), "westLon"},
        {makeHeader(0, 0, 1, 1, 0, 10), "rowCount"},          {makeHeader(0, 0, 1, 1, 10, -3), "columnCount"},
        {makeHeader(0, 0, 1e305, 1, 100000, 10), "last row"},  // northLat overflows
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = gridHeaderBytes(c.header);
        // Zero padding adds 400 bytes of nodes, more than one whole node, so length cannot be what
        // refuses these grids.
        bytes.resize(HEADER_READ_SIZE + 400, 0);
        LoadedGrid grid(bytes);
        EXPECT_FALSE(grid.loaded()) << c.field;
        EXPECT_EQ(grid.report().state, GridState::unsoundHeader) << c.field;
        // The reason must name the field at fault.
        EXPECT_NE(grid.report().reason.find(c.field), std::string::npos) << grid.report().reason;
    }
}

TEST(ReadNodes, OutsideTheGridOrTheFileReadsAsNaN) {
    // 3 x 4 grid, file cut in the middle of row 3.
    std::vector<unsigned char> bytes = gridFileBytes(
        makeHeader(0, 0, 1, 1, 3, 4), [](int row, int column) { return static_cast<float>(row * 10 + column); });
    // This keeps the 44-byte header, two whole rows, node (3, 1) and one byte of (3, 2); the grid
    // still loads because at least one whole node is there.
    bytes.resize(GRID_HEADER_SIZE + 4 * 9 + 1);
    LoadedGrid grid(bytes);
    ASSERT_TRUE(grid.loaded());
    float nodes[6];
    // Node values are row × 10 + column, counted from 1, so column index 0 of row index 1 reads
    // 21.
    readNodeRun(grid.grid(), NodeIndex{1, -1}, 6, nodes);  // columns -1..4 of row 1 (the file's 0..5 of row 2)
    EXPECT_TRUE(std::isnan(nodes[0]));
    EXPECT_EQ(nodes[1], 21.0f);
    EXPECT_EQ(nodes[4], 24.0f);
    EXPECT_TRUE(std::isnan(nodes[5]));
    readNodeRun(grid.grid(), NodeIndex{2, 0}, 3, nodes);  // only node (2, 0) is in the file
    EXPECT_EQ(nodes[0], 31.0f);
    // Node (3, 2) is cut after its first byte and reads as NaN, like the nodes that are missing
    // altogether.
    EXPECT_TRUE(std::isnan(nodes[1]));
    EXPECT_TRUE(std::isnan(nodes[2]));
    // Row index 3 would be a fourth row of a three-row grid.
    readNodeRun(grid.grid(), NodeIndex{3, 0}, 2, nodes);
    EXPECT_TRUE(std::isnan(nodes[0]) && std::isnan(nodes[1]));
}

TEST(ReadNodes, PositionedReadsGiveTheSameNodesAsTheMapping) {
    LoadedGrid grid(makeHeader(0, 0, 1, 1, 3, 4),
                    [](int row, int column) { return static_cast<float>(row * 10 + column); });
    // The helper's grid is mapped, so this first run is read through the mapping.
    ASSERT_NE(grid.grid().file.bytes(), nullptr);
    float mapped[4];
    readNodeRun(grid.grid(), NodeIndex{2, 1}, 4, mapped);
    // The same file, never mapped.
    const Grid unmapped{grid.entry(), MappedFile(openFileForReading(grid.path()))};
    ASSERT_EQ(unmapped.file.bytes(), nullptr);
    float read[4];
    readNodeRun(unmapped, NodeIndex{2, 1}, 4, read);
    // NodeIndex{2, 1} runs over columns 2..5 of row 3; column 5 is past the four columns, so the
    // last node is NaN on both paths.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(read[k], mapped[k]);
    EXPECT_TRUE(std::isnan(read[3]) && std::isnan(mapped[3]));
}

}  // namespace
