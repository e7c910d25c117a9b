// A whole run on arbitrary bytes. The input is split into up to three grid files and an
// "input.usr" in a scratch directory: byte 0 gives the number of grids (1 to 3), then
// for each a byte choosing its name and two bytes giving its length, then the grid bytes
// in turn; the rest is "input.usr". The run must end with status 0 and write exactly one
// well-formed line per complete pair when any grid loads, none otherwise; on two threads
// it must write the same bytes. Every lane set the machine runs must give each pair's
// position the scalar fit's bits.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "geoidbatch/grid_set.h"

#include "batch/batch_run.h"
#include "batch/input_reader.h"
#include "batch/output_writer.h"
#include "engine/grid_interpolation.h"
#include "engine/grid_set_internal.h"
#include "engine/loaded_grids.h"
#include "format/grid_format.h"
#include "plain_numbers.h"

using namespace geoidbatch;

namespace {

char scratchDirectory[] = "/tmp/geoidbatch-run-fuzz-XXXXXX";

void removeScratchDirectory() {
    for (const char* name : GRID_FILE_NAMES) unlink(name);
    unlink(INPUT_FILE_NAME);
    unlink(OUTPUT_FILE_NAME);
    if (chdir("/") == 0) rmdir(scratchDirectory);
}

void enterScratchDirectory() {
    static bool entered = false;
    if (entered) return;
    if (mkdtemp(scratchDirectory) == nullptr || chdir(scratchDirectory) != 0) std::abort();
    std::atexit(removeScratchDirectory);
    entered = true;
}

void writeFile(const char* name, const std::uint8_t* bytes, std::size_t size) {
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr) std::abort();
    if (size > 0) std::fwrite(bytes, 1, size, file);
    std::fclose(file);
}

std::string readFile(const char* name) {
    std::string text;
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) std::abort();
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

bool loads(const std::uint8_t* bytes, std::size_t size) {
    return size >= HEADER_READ_SIZE && gridHeaderFault(gridEntryFromHeader(decodeGridHeader(bytes))) == nullptr;
}

bool isWellFormedLine(const std::string& line) {
    if (line.size() < 8) return false;
    const std::size_t text = line.find_first_not_of(' ');
    if (text == std::string::npos || (line.size() > 8 && text != 0)) return false;
    const std::string value = line.substr(text);
    if (value == "nan" || value == "inf" || value == "-inf") return true;
    const std::size_t point = value.find('.');
    if (point == std::string::npos || value.size() - point != 4) return false;
    const std::size_t first = value[0] == '-' ? 1 : 0;
    if (point == first) return false;
    for (std::size_t k = first; k < value.size(); ++k) {
        if (k != point && (value[k] < '0' || value[k] > '9')) return false;
    }
    return true;
}

bool sameFit(const Fit& one, const Fit& other) {
    return std::memcmp(&one.value, &other.value, sizeof one.value) == 0 && one.status == other.status;
}

// The pairs, as radians, located in the grids in the working directory and fitted in
// blocks of every size on each lane set, against interpolateCell one position at a time.
void checkLanes(const std::vector<double>& numbers) {
    std::vector<GridSet> set;
    try {
        set.push_back(GridSet::openDirectory(".", OpenOptions{FileCheck::asStored}));
    } catch (const GridSetError&) {
        return;
    }
    const detail::LoadedGrids& loaded = *detail::GridSetAccess::of(set.front());
    std::vector<ServingCell> cells;
    std::vector<double> lat;
    std::vector<double> lon;
    for (std::size_t k = 0; k + 1 < numbers.size(); k += 2) {
        lat.push_back(numbers[k]);
        lon.push_back(numbers[k + 1]);
        cells.push_back(
            locatePosition(loaded, inDegrees(numbers[k], numbers[k + 1], AngleUnit::radians), Longitudes::anyTurn));
    }
    QueryOptions options;
    options.unit = AngleUnit::radians;
    options.latitudes = Latitudes::asGiven;
    for (const LaneSet lanes : LANE_SETS) {
        if (!runsLaneSet(lanes)) continue;
        for (std::size_t first = 0; first < cells.size(); first += BLOCK_SIZE) {
            const std::size_t count = std::min<std::size_t>(BLOCK_SIZE, cells.size() - first);
            LocatedBlock block;
            locateBlockIn(lanes, loaded, &lat[first], &lon[first], count, options, block);
            for (std::size_t k = 0; k < count; ++k) {
                const ServingCell& got = block.cells[k];
                const ServingCell& want = cells[first + k];
                if (got.gridIndex != want.gridIndex) std::abort();
                if (want.gridIndex >= 0 && std::memcmp(&got.cell, &want.cell, sizeof got.cell) != 0) std::abort();
            }
        }
        SixWindowRows recent;
        for (std::size_t first = 0; first < cells.size();) {
            const int count = static_cast<int>(std::min<std::size_t>(1 + first % MAX_CELL_BATCH, cells.size() - first));
            Fit fits[MAX_CELL_BATCH];
            interpolateCellsIn(lanes, loaded.grids, &cells[first], count, fits, recent);
            for (int k = 0; k < count; ++k) {
                const ServingCell& located = cells[first + static_cast<std::size_t>(k)];
                if (located.gridIndex < 0) continue;
                const Grid& grid = loaded.grids[static_cast<std::size_t>(located.gridIndex)];
                if (!sameFit(fits[k], interpolateCell(grid, located.cell))) std::abort();
            }
            first += static_cast<std::size_t>(count);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    enterScratchDirectory();
    for (const char* name : GRID_FILE_NAMES) unlink(name);
    unlink(INPUT_FILE_NAME);
    unlink(OUTPUT_FILE_NAME);
    if (size < 1) return 0;

    const int grids = 1 + data[0] % 3;
    std::size_t at = 1 + 3 * static_cast<std::size_t>(grids);
    if (size < at) return 0;
    bool anyLoads = false;
    for (int g = 0; g < grids; ++g) {
        const std::uint8_t* field = data + 1 + 3 * g;
        const char* name = GRID_FILE_NAMES[field[0] % GRID_FILE_COUNT];
        std::size_t length = field[1] | (std::size_t{field[2]} << 8);
        if (length > size - at) length = size - at;
        unlink(name);
        writeFile(name, data + at, length);
        anyLoads |= loads(data + at, length);
        at += length;
    }
    // A later grid of the same name replaced an earlier one: judge what is on disk.
    anyLoads = false;
    for (const char* name : GRID_FILE_NAMES) {
        if (access(name, F_OK) != 0) continue;
        const std::string bytes = readFile(name);
        anyLoads |= loads(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    writeFile(INPUT_FILE_NAME, data + at, size - at);

    if (runBatch(BatchSettings{1, std::size_t{1} << 20, std::size_t{64} << 10})) std::abort();

    const PlainReading reading = readPlainly(std::string(reinterpret_cast<const char*>(data + at), size - at));
    const std::size_t pairs = anyLoads ? reading.numbers.size() / 2 : 0;
    const std::string output = readFile(OUTPUT_FILE_NAME);
    std::size_t lines = 0;
    for (std::size_t start = 0; start < output.size(); ++lines) {
        const std::size_t end = output.find("\r\n", start);
        if (end == std::string::npos) std::abort();
        if (!isWellFormedLine(output.substr(start, end - start))) std::abort();
        start = end + 2;
    }
    if (lines != pairs) std::abort();
    if (anyLoads) checkLanes(reading.numbers);

    // The same run on two threads, with reads and chunks cut small by the input's own
    // length, writes the same bytes.
    if (runBatch(BatchSettings{2, 1 + size % 13, 2 + size % 29}) || readFile(OUTPUT_FILE_NAME) != output) std::abort();
    return 0;
}
