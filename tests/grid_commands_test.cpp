// `geoidbatch grids` and `geoidbatch convert` run as a user runs them: each case is a
// directory of small files, a command line, and the exact standard output, standard error,
// exit status and files it leaves. A leading '~' in an expected text means "contains".
// No case needs GDAL or a system error text, so the same table holds for every build.

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "format/gtx_format.h"
#include "program_runner.h"
#include "test_support.h"

// Whether the program under test was built with GDAL: the Windows build, cross-compiled,
// has none.
inline bool programHasGdal() {
#ifdef GEOIDBATCH_WITH_GDAL
    return !testingWindowsBuild();
#else
    return false;
#endif
}

// What a torn TIFF given as a grid gets: read through GDAL, which says why it cannot, or
// refused by a build without GDAL.
#define TORN_TIFF_SKIPPED                                                                                            \
    (programHasGdal() ? "egm.tif: skipped: unsound header: GeoTIFF: GDAL cannot read it: TIFFReadDirectory:Failed "  \
                        "to read directory at offset 8\n"                                                            \
                      : "egm.tif: skipped: not a grid file: GeoTIFF: this build has no GDAL, which reading GeoTIFF " \
                        "needs (conversion needs it too)\n")

namespace {

using Bytes = std::vector<unsigned char>;

// 3 x 3 nodes at 10..12 N, 20..22 E, one degree apart, values 1.5 * row + column.
const GridHeader TINY = makeHeader(10.0, 20.0, 1.0, 1.0, 3, 3);
// With row 1 in the south, nodes run from 2.5 at row 1, column 1 to 7.5 at row 3, column 3. Their
// mean is 1.5*2 + 2 = 5, which TINY_REPORT prints as 5.0000.
float tinyNode(int row, int column) { return static_cast<float>(1.5 * row + column); }
// Larger grids stay within +-99.999.
float gentleNode(int row, int column) { return static_cast<float>(0.5 * row + 0.25 * column); }

// A plain function pointer lets the capture-free lambdas in CASES stand in as node functions.
Bytes gridFile(const GridHeader& header, float (*node)(int, int) = tinyNode) { return gridFileBytes(header, node); }

// This builds a GTX file from the header written by encodeGtxHeader, then every node from row 1,
// column 1 onwards, each encoded on its own into four bytes. TINY therefore gets 36 bytes of nodes
// after its header.
Bytes gtxFile(const GridHeader& header, float (*node)(int, int) = tinyNode) {
    Bytes bytes(GTX_HEADER_SIZE);
    encodeGtxHeader(header, bytes.data());
    for (int row = 1; row <= header.rowCount; ++row) {
        for (int column = 1; column <= header.columnCount; ++column) {
            const float value = node(row, column);
            unsigned char encoded[4];
            encodeGtxNodes(&value, 1, encoded);
            bytes.insert(bytes.end(), encoded, encoded + 4);
        }
    }
    return bytes;
}

// This drops the last `by` bytes, which must not exceed the file's size. Cutting 8 bytes from a
// grid of float nodes removes its last two nodes.
Bytes shortened(Bytes bytes, std::size_t by) {
    bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(by), bytes.end());
    return bytes;
}

// The header is taken by value, so TINY itself keeps kind 0. The result is the grid file that
// convert --kind 5 must write.
Bytes withKind(GridHeader header, std::int32_t kind) {
    header.kind = kind;
    return gridFile(header);
}

// The bytes of the text only, with no terminating NUL.
Bytes text(const std::string& content) { return Bytes(content.begin(), content.end()); }

// TINY as ISG 2.0, rows from the north, its south-eastern node without data.
const std::string TINY_ISG =
    "begin_of_head ===\nlat min : 10\nlat max : 12\nlon min : 20\nlon max : 22\ndelta lat : 1\ndelta lon : 1\n"
    "nrows : 3\nncols : 3\nnodata : -9999\nISG format : 2.0\nend_of_head ===\n"
    "5.5 6.5 7.5\n4 5 6\n2.5 3.5 -9999\n";
// This is the node function that matches TINY_ISG. ISG lists rows from the north, so its last line
// is row 1, where -9999 replaces the 4.5 at column 3. The eight remaining nodes sum to 45 - 4.5 =
// 40.5, giving the reported mean 5.0625.
float tinyNodeWithoutData(int row, int column) {
    return row == 1 && column == 3 ? std::numeric_limits<float>::quiet_NaN() : tinyNode(row, column);
}

// Only the first occurrence is replaced. If `from` is absent, find returns npos and replace throws
// std::out_of_range, so a mistyped fixture fails instead of passing unchanged.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// These are 41 rows by 61 columns, half a degree apart: lat 30..50, lon 250..280. The file is
// 10048 bytes, a 44-byte header plus 2501 four-byte nodes. REGIONAL_WEST has the same nodes
// written on -110..-80. UNSOUND's latSpacing of zero is what the check reports as not positive.
const GridHeader REGIONAL = makeHeader(30.0, 250.0, 0.5, 0.5, 41, 61);
const GridHeader REGIONAL_WEST = makeHeader(30.0, -110.0, 0.5, 0.5, 41, 61);
const GridHeader UNSOUND = makeHeader(30.0, 250.0, 0.0, 0.5, 41, 61);
// A global grid whose columns stop one spacing short of 360 and do not wrap.
const GridHeader GLOBAL_UNWRAPPED = makeHeader(-90.0, 0.0, 2.0, 2.0, 91, 180);

// One run of the program in a fresh scratch directory. A '~' before out or errors asks only that
// the text contain the rest; an empty text must match exactly.
struct CommandCase {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> files;
    std::string arguments;
    int status;
    std::string out;
    std::string errors;
    // Files afterwards: the bytes each holds, or nothing where none may exist.
    std::vector<std::pair<std::string, std::optional<Bytes>>> after;
    std::string environment = {};  // assignments before the command
};

// The 80 bytes are the 44-byte header plus 9 four-byte nodes. The covered area leaves out the
// outer row and column on each side, where the 3x3 fit lacks neighbours, so only the middle node
// at 11, 21 remains.
const std::string TINY_REPORT =
    "grids of tiny.bin, in priority order:\n"
    "1 tiny.bin: loaded\n"
    "    3 rows x 3 columns, spacing 1 x 1 degrees (60' x 60'), kind 0\n"
    "    vertical CRS not stated\n"
    "    extent   lat 10..12, lon 20..22 (on -180..180: 20..22)\n"
    "    covered  lat 11..11, lon 21..21 (on -180..180: 21..21)\n"
    "    length   80 bytes, as the header needs\n"
    "    nodes    min 2.5, max 7.5, mean 5.0000; 0 NaN, 0 beyond +-99.999\n";

// These are the same facts as TINY_REPORT. JSON writes the mean as the number 5 rather than
// 5.0000, and lists the raw header fields beside the extent.
const std::string TINY_JSON = R"({
  "source": "tiny.bin",
  "grids": [
    {
      "priority": 1,
      "name": "tiny.bin",
      "path": "tiny.bin",
      "source": "tiny.bin",
      "state": "loaded",
      "format": "grid file",
      "rows": 3,
      "columns": 3,
      "latSpacing": 1,
      "lonSpacing": 1,
      "kind": 0,
      "southLat": 10,
      "westLon": 20,
      "extent": {
        "south": 10,
        "north": 12,
        "west": 20,
        "east": 22
      },
      "covered": {
        "south": 11,
        "north": 11,
        "west": 21,
        "east": 21
      },
      "fileLength": 80,
      "neededLength": 80,
      "nodes": {
        "count": 9,
        "missing": 0,
        "nan": 0,
        "beyondLimit": 0,
        "beyondLimitInReach": 0,
        "min": 2.5,
        "max": 7.5,
        "mean": 5
      }
    }
  ],
  "overlaps": [],
  "problems": []
}
)";

// Every case runs in its own scratch directory. The expected texts are byte-exact and use only
// messages the program writes itself. The short grid of 10040 bytes is REGIONAL cut by two nodes,
// and the GTX cut by one byte is 75 bytes.
const CommandCase CASES[] = {
    {"report of one grid", {{"tiny.bin", gridFile(TINY)}}, "grids --grid tiny.bin", 0, TINY_REPORT, "", {}},
    {"the same as JSON", {{"tiny.bin", gridFile(TINY)}}, "grids --grid tiny.bin --json", 0, TINY_JSON, "", {}},
    {"skipped and short grids, absent names and overlaps",
     {{"k7306u00.bin", shortened(gridFile(REGIONAL, gentleNode), 8)},
      {"k7306a00.bin", gridFile(UNSOUND, gentleNode)},
      {"k7306a01.bin", text("short")},
      {"k7306g00.bin", gridFile(GLOBAL_UNWRAPPED, gentleNode)}},
     "grids",
     0,
     "~3 k7306a01.bin: skipped: short file: 5 bytes, shorter than a header and one node (48 bytes)\n"
     "4 k7306a02.bin: absent\n",
     "",
     {}},
    {"overlap and its winner",
     {{"k7306u00.bin", gridFile(REGIONAL, gentleNode)}, {"k7306g00.bin", gridFile(GLOBAL_UNWRAPPED, gentleNode)}},
     "grids",
     0,
     "~overlaps of covered areas:\n    k7306u00.bin over k7306g00.bin: lat 30.5..49.5, lon 250.5..279.5 "
     "(on -180..180: -109.5..-80.5)\n",
     "",
     {}},
    {"check: sound grids say nothing",
     {{"k7306u00.bin", gridFile(REGIONAL, gentleNode)}},
     "grids --check",
     0,
     "",
     "",
     {}},
    {"check: one line per problem, status 1 for skipped and short grids",
     {{"k7306u00.bin", shortened(gridFile(REGIONAL, gentleNode), 8)},
      {"k7306a00.bin", gridFile(UNSOUND, gentleNode)},
      {"k7306g00.bin", gridFile(GLOBAL_UNWRAPPED, gentleNode)}},
     "grids --check",
     1,
     "k7306u00.bin: skipped: wrong length: 10040 bytes where its header's 41 rows x 61 columns need 10048; the "
     "batch run still loads it, its last 2 nodes reading as NaN\n"
     "k7306a00.bin: skipped: unsound header: latSpacing is not a positive finite number\n"
     "k7306g00.bin: spans all longitudes but its columns do not wrap: positions between 356 and 362 are not "
     "covered; geoidbatch convert --global wraps them\n"
     "k7306g00.bin: reaches a pole but covers positions only to -88..88; geoidbatch convert --global reflects rows "
     "across the poles\n",
     "",
     {}},
    {"check: western longitudes are a problem, and every problem fails the check",
     {{"west.bin", gridFile(REGIONAL_WEST, gentleNode)}},
     "grids --check --grid west.bin",
     1,
     "west.bin: longitudes written on -110..-80, where the batch run does not look for them; geoidbatch convert "
     "moves them onto 250..280\n",
     "",
     {}},
    {"check: nodes beyond the data limit where no 3x3 fit reads them are no problem",
     {{"deep.bin", gridFile(REGIONAL, [](int row, int column) { return row == 20 && column == 30 ? -107.0f : 1.0f; })}},
     "grids --check --grid deep.bin",
     0,
     "",
     "",
     {}},
    {"check: and where one does, they are",
     {{"deep.bin", gridFile(REGIONAL, [](int row, int column) { return row == 40 && column == 30 ? -107.0f : 1.0f; })}},
     "grids --check --grid deep.bin",
     1,
     "deep.bin: 1 node beyond +-99.999 in the last three rows or columns, where the 3x3 fit reads them: positions "
     "near them get no value\n",
     "",
     {}},
    {"check: a GTX file is read as it comes; a TIFF too, through GDAL, which says what is wrong with a torn one",
     {{"egm.gtx", gtxFile(TINY)}, {"egm.tif", text(std::string("MM\0*\0\0\0\x08", 8) + std::string(60, 'x'))}},
     "grids --check --grid egm.gtx --grid egm.tif",
     1,
     TORN_TIFF_SKIPPED,
     "",
     {}},
    {"an ISG file is read as it comes: rows from the north, nodata as NaN",
     {{"tiny.isg", text(TINY_ISG)}},
     "grids --grid tiny.isg",
     0,
     "grids of tiny.isg, in priority order:\n"
     "1 tiny.isg: loaded from ISG 2.0\n"
     "    3 rows x 3 columns, spacing 1 x 1 degrees (60' x 60'), kind 0\n"
     "    vertical CRS not stated\n"
     "    extent   lat 10..12, lon 20..22 (on -180..180: 20..22)\n"
     "    covered  lat 11..11, lon 21..21 (on -180..180: 21..21)\n"
     "    length   198 bytes\n"
     "    nodes    min 2.5, max 7.5, mean 5.0625; 1 NaN, 0 beyond +-99.999\n",
     "",
     {}},
    {"an ISG file's model name, with the vertical CRS declared for it, as JSON",
     {{"named.isg", text(replaced(TINY_ISG, "begin_of_head ===\n", "begin_of_head ===\nmodel name : TINYGEOID\n"))}},
     "grids --json --grid named.isg --vertical-crs EPSG:5703",
     0,
     R"({
  "source": "named.isg",
  "grids": [
    {
      "priority": 1,
      "name": "named.isg",
      "path": "named.isg",
      "source": "named.isg",
      "state": "loaded",
      "format": "ISG 2.0",
      "rows": 3,
      "columns": 3,
      "latSpacing": 1,
      "lonSpacing": 1,
      "kind": 0,
      "southLat": 10,
      "westLon": 20,
      "modelName": "TINYGEOID",
      "verticalCrs": "EPSG:5703",
      "extent": {
        "south": 10,
        "north": 12,
        "west": 20,
        "east": 22
      },
      "covered": {
        "south": 11,
        "north": 11,
        "west": 21,
        "east": 21
      },
      "fileLength": 221,
      "neededLength": 221,
      "nodes": {
        "count": 9,
        "missing": 0,
        "nan": 1,
        "beyondLimit": 0,
        "beyondLimitInReach": 0,
        "min": 2.5,
        "max": 7.5,
        "mean": 5.0625
      }
    }
  ],
  "overlaps": [],
  "problems": [
    {
      "priority": 1,
      "fileFault": false,
      "text": "named.isg: 1 node is NaN"
    }
  ]
}
)",
     "",
     {}},
    {"models add copies a grid into the user's directory with the vertical CRS declared",
     {{"tiny.isg", text(TINY_ISG)}},
     "models add tiny.isg --name national --vertical-crs EPSG:5703",
     0,
     "~registered national: ISG 2.0, lat 10..12, lon 20..22, vertical CRS EPSG:5703",
     "",
     {{"xdg/geoidbatch/models/national.isg", text(TINY_ISG)},
      {"xdg/geoidbatch/models/national.model",
       text("# geoidbatch model national, registered from tiny.isg\nvertical crs: EPSG:5703\n")}},
     "XDG_DATA_HOME=xdg GEOIDBATCH_MODEL_PATH=none"},
    {"models add never replaces a model of the name without --force",
     {{"tiny.isg", text(TINY_ISG)}, {"xdg/geoidbatch/models/tiny.bin", gridFile(TINY)}},
     "models add tiny.isg",
     2,
     "",
     "~); --force replaces it, --name NAME registers this one under another name",
     {{"xdg/geoidbatch/models/tiny.bin", gridFile(TINY)}, {"xdg/geoidbatch/models/tiny.isg", std::nullopt}},
     "XDG_DATA_HOME=xdg GEOIDBATCH_MODEL_PATH=none"},
    {"models add refuses a file that is no grid",
     {{"notes.txt", text("not a grid\n")}},
     "models add notes.txt",
     2,
     "",
     "~cannot register notes.txt: no usable grid among the files given",
     {{"xdg/geoidbatch/models/notes.model", std::nullopt}},
     "XDG_DATA_HOME=xdg GEOIDBATCH_MODEL_PATH=none"},
    {"a registered model serves by its name, with the vertical CRS of its registration",
     {{"xdg/geoidbatch/models/national.isg", text(TINY_ISG)},
      {"xdg/geoidbatch/models/national.model", text("vertical crs: EPSG:5703\n")}},
     "grids --json --model national",
     0,
     "~\"modelName\": \"national\",\n      \"verticalCrs\": \"EPSG:5703\",",
     "",
     {},
     "XDG_DATA_HOME=xdg GEOIDBATCH_MODEL_PATH=none"},
    {"GEOIDBATCH_MODEL_PATH comes before the user's directory, and the name found twice is reported",
     {{"first/tiny.bin", gridFile(TINY)}, {"xdg/geoidbatch/models/tiny.isg", text(TINY_ISG)}},
     "models",
     0,
     "~tiny.isg, which --model tiny does not reach (the first file listed serves)\n",
     "",
     {},
     "XDG_DATA_HOME=xdg GEOIDBATCH_MODEL_PATH=first"},
    {"and opening by the name takes the first",
     {{"first/tiny.bin", gridFile(TINY)}, {"xdg/geoidbatch/models/tiny.isg", text(TINY_ISG)}},
     "grids --json --model tiny",
     0,
     "~\"format\": \"grid file\",",
     "",
     {},
     "XDG_DATA_HOME=xdg GEOIDBATCH_MODEL_PATH=first"},
    {"a grid kept for PROJ serves by its PROJ name, after every model of ours",
     {{"proj/tiny.gtx", gtxFile(TINY)}, {"xdg/proj/other.gtx", gtxFile(TINY)}},
     "models",
     0,
     "~tiny\tGTX\tlat 10..12, lon 20..22\t-\t",
     "",
     {},
     "XDG_DATA_HOME=xdg GEOIDBATCH_MODEL_PATH=none PROJ_DATA=proj"},
    {"and --model opens it by that name",
     {{"proj/tiny.gtx", gtxFile(TINY)}},
     "grids --json --model tiny",
     0,
     "~\"format\": \"GTX\",",
     "",
     {},
     "XDG_DATA_HOME=xdg GEOIDBATCH_MODEL_PATH=none PROJ_DATA=proj"},
    {"a damaged ISG file is refused, saying what is wrong",
     {{"rows.isg", text(replaced(TINY_ISG, "nrows : 3", "nrows : 4"))}},
     "grids --grid rows.isg",
     0,
     "grids of rows.isg, in priority order:\n"
     "1 rows.isg: skipped: unsound header: ISG 2.0: nrows is 4 where lat min..lat max 10 to 12 in steps of 1 give 3 "
     "(bounds on the outer nodes) or 2 (bounds on the cell edges)\n",
     "",
     {}},
    {"check: nothing to inspect",
     {},
     "grids --check",
     2,
     "",
     "geoidbatch: no grid file in the working directory\n",
     {}},
    {"no such model", {}, "grids --model no-such-model", 2, "", "~geoidbatch: no model named no-such-model in ", {}},
    {"one source only", {}, "grids . --grid tiny.bin", 2, "", "~excludes", {}},
    {"points need a map", {}, "grids --points p.csv", 2, "", "~--points requires --map", {}},
    {"a file given twice is named once",
     {{"tiny.bin", gridFile(TINY)}},
     "grids --grid tiny.bin --grid ./tiny.bin",
     0,
     "grids of tiny.bin, ./tiny.bin, in priority order:\n" + TINY_REPORT.substr(TINY_REPORT.find('\n') + 1),
     "",
     {}},
    {"sources in the order given, each grid with the source that named it",
     {{"tiny.bin", gridFile(TINY)}, {"sub/k7306u00.bin", gridFile(REGIONAL, gentleNode)}},
     "grids --grids sub --grid tiny.bin",
     0,
     "~18 k7306g00.bin (sub): absent\n19 tiny.bin: loaded\n",
     "",
     {}},
    {"a model's name given as a directory",
     {{"models/egm96-15.bin", gridFile(TINY)}},
     "grids egm96-15",
     2,
     "",
     "geoidbatch: no such directory: egm96-15; did you mean --model egm96-15\n",
     {},
     "GEOIDBATCH_MODEL_PATH=models"},
    {"a model that is not there: the models that are",
     {{"models/a-model.bin", gridFile(TINY)}},
     "grids --model a-modle",
     2,
     "",
     "~; the models there: a-model",
     {},
     "GEOIDBATCH_MODEL_PATH=models"},
    {"points read as heights reads its input: a header's names choose the columns",
     {{"tiny.bin", gridFile(TINY)}, {"p.csv", text("name,Latitude,Longitude\rA,11,21\rB,x,21\r")}},
     "grids --grid tiny.bin --map m.svg --points p.csv",
     0,
     "~tiny.bin",
     "geoidbatch: p.csv:3: latitude \"x\" is not a number\n",
     {}},
    {"points behind a header without the usual names",
     {{"tiny.bin", gridFile(TINY)}, {"p.csv", text("a,b\n11,21\n")}},
     "grids --grid tiny.bin --map m.svg --points p.csv",
     2,
     "~tiny.bin",
     "geoidbatch: p.csv: no column of the header (a, b) is named as the latitude (lat, latitude, phi, y or POINT_Y); "
     "give the columns with -c LAT,LON, by header name or field number\n",
     {{"m.svg", std::nullopt}}},

    {"convert GTX to the grid file format",
     {{"tiny.gtx", gtxFile(TINY)}},
     "convert tiny.gtx out.bin",
     0,
     "out.bin: 3 rows x 3 columns, lat 10..12, lon 20..22, bin\n",
     "",
     {{"out.bin", gridFile(TINY)}}},
    {"and back, by content and by --format",
     {{"tiny", gridFile(TINY)}},
     "convert tiny out --format gtx",
     0,
     "out: 3 rows x 3 columns, lat 10..12, lon 20..22, gtx\n",
     "",
     {{"out", gtxFile(TINY)}}},
    {"western longitudes move by a turn; kind set",
     {{"west.gtx", gtxFile(makeHeader(10.0, -340.0, 1.0, 1.0, 3, 3))}},
     "convert west.gtx out.bin --kind 5",
     0,
     "out.bin: 3 rows x 3 columns, lat 10..12, lon 20..22, bin\n",
     "",
     {{"out.bin", withKind(TINY, 5)}}},
    {"a box takes margins from the source, and says what it cannot serve",
     {{"tiny.gtx", gtxFile(TINY)}},
     "convert tiny.gtx out.bin --box 11 12 20 20.5",
     0,
     "out.bin: 3 rows x 3 columns, lat 10..12, lon 20..22, bin\n",
     "geoidbatch: warning: tiny.gtx: the source ends too near the box to serve all of it: the grid covers lat "
     "11..11, lon 21..21\n",
     {{"out.bin", gridFile(TINY)}}},
    {"a box across 0 says where the batch run finds no value, and what does",
     {{"eu.bin", gridFile(makeHeader(30.0, -20.0, 0.5, 0.5, 41, 81), gentleNode)}},
     "convert eu.bin out.bin --box 35 45 -10 10",
     0,
     "out.bin: 26 rows x 46 columns, lat 34..46.5, lon -11..11.5, bin\n",
     "geoidbatch: warning: out.bin: the batch run compares a longitude west of 0 as 360 more and finds no value here "
     "for -10..0; geoidbatch convert eu.bin out-west.bin --box 35 45 -10 0 writes them where it does (the library "
     "and heights serve them from this grid)\n",
     {}},
    {"--global and --box exclude each other",
     {{"tiny.gtx", gtxFile(TINY)}},
     "convert tiny.gtx out.bin --global --box 11 12 20 21",
     2,
     "",
     "~excludes",
     {{"out.bin", std::nullopt}}},
    {"convert reads ISG as the library does",
     {{"tiny.isg", text(TINY_ISG)}},
     "convert tiny.isg out.bin",
     0,
     "out.bin: 3 rows x 3 columns, lat 10..12, lon 20..22, bin\n",
     "",
     {{"out.bin", gridFile(TINY, tinyNodeWithoutData)}}},
    {"a damaged ISG converts to nothing",
     {{"rows.isg", text(replaced(TINY_ISG, "nrows : 3", "nrows : 4"))}},
     "convert rows.isg out.bin",
     2,
     "",
     "geoidbatch: rows.isg: ISG 2.0: nrows is 4 where lat min..lat max 10 to 12 in steps of 1 give 3 (bounds on the "
     "outer nodes) or 2 (bounds on the cell edges)\n",
     {{"out.bin", std::nullopt}}},
    {"a truncated GTX writes nothing",
     {{"short.gtx", shortened(gtxFile(TINY), 1)}},
     "convert short.gtx out.bin",
     2,
     "",
     "geoidbatch: short.gtx: truncated: 75 bytes, the GTX header needs 76 bytes\n",
     {{"out.bin", std::nullopt}}},
    {"an unsound header writes nothing",
     {{"flat.bin", gridFile(UNSOUND, gentleNode)}},
     "convert flat.bin out.bin",
     2,
     "",
     "~geoidbatch: flat.bin: ",
     {{"out.bin", std::nullopt}}},
    {"no overwriting without --force",
     {{"tiny.gtx", gtxFile(TINY)}, {"out.bin", text("mine")}},
     "convert tiny.gtx out.bin",
     2,
     "",
     "geoidbatch: out.bin exists; --force replaces it\n",
     {{"out.bin", text("mine")}}},
    {"overwriting with --force",
     {{"tiny.gtx", gtxFile(TINY)}, {"out.bin", text("mine")}},
     "convert tiny.gtx out.bin --force",
     0,
     "~out.bin: 3 rows",
     "",
     {{"out.bin", gridFile(TINY)}}},
    {"--global needs a grid around the globe",
     {{"tiny.gtx", gtxFile(TINY)}},
     "convert tiny.gtx out.bin --global",
     2,
     "",
     "~geoidbatch: --global needs a grid that goes around the globe: 3 columns of 1 degree do not make 360",
     {{"out.bin", std::nullopt}}},
    {"a box outside the grid",
     {{"tiny.gtx", gtxFile(TINY)}},
     "convert tiny.gtx out.bin --box 50 60 20 22",
     2,
     "",
     "geoidbatch: --box: no node of the grid lies inside the box\n",
     {{"out.bin", std::nullopt}}},
    {"an output format by name only",
     {{"tiny.gtx", gtxFile(TINY)}},
     "convert tiny.gtx out.grd",
     2,
     "",
     "geoidbatch: cannot tell the format of out.grd from its extension (.bin, .gtx, .tif); name it with --format\n",
     {{"out.grd", std::nullopt}}},
};

// The '~' test looks only at a non-empty expectation, so an empty expected text demands empty
// output.
void expectText(const std::string& actual, const std::string& expected, const char* what, const char* name) {
    if (!expected.empty() && expected[0] == '~') {
        EXPECT_NE(actual.find(expected.substr(1)), std::string::npos) << name << ": " << what << ":\n" << actual;
    } else {
        EXPECT_EQ(actual, expected) << name << ": " << what;
    }
}

// Every carriage return is dropped, so expectations written with '\n' also match output that ends
// its lines with "\r\n".
std::string withoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

TEST(GridCommands, RunAsTheTableSays) {
    for (const CommandCase& c : CASES) {
        ScratchDirectory directory;
        for (const auto& [name, bytes] : c.files) {
            // Parent directories are made first, so fixtures under nested paths such as
            // xdg/geoidbatch/models can be written.
            std::filesystem::create_directories(std::filesystem::path(directory.file(name)).parent_path());
            ASSERT_TRUE(writeBytes(directory.file(name), bytes));
        }
        // Prefixing "env A=B ..." sets the variables for this one command only, leaving the test
        // process's environment untouched.
        const std::string environment = c.environment.empty() ? "" : "env " + c.environment + " ";
        const ProgramRun run = runProgram(environment + programUnderTest() + " " + c.arguments, directory);
        const std::string errors = withoutCarriageReturns(run.errors);
        // Standard output is taken as the first console.size() - errors.size() bytes of the
        // console. This relies on the console ending with the standard-error text.
        const std::string out = withoutCarriageReturns(run.console.substr(0, run.console.size() - run.errors.size()));
        // The whole console is printed on a status mismatch, since the status alone rarely says
        // why.
        EXPECT_EQ(run.exitStatus, c.status) << c.name << "\n" << run.console;
        expectText(out, c.out, "standard output", c.name);
        expectText(errors, c.errors, "standard error", c.name);
        for (const auto& [name, bytes] : c.after) {
            const bool exists = std::filesystem::exists(directory.file(name));
            // A file must exist exactly when the case gives bytes for it. std::nullopt asserts
            // absence.
            EXPECT_EQ(exists, bytes.has_value()) << c.name << ": " << name;
            if (exists && bytes) {
                EXPECT_EQ(readWholeFile(directory.file(name)), std::string(bytes->begin(), bytes->end())) << c.name;
            }
        }
        // Nothing is left beside the output: no temporary file survives a run.
        for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
            // Only the top level of the scratch directory is listed, where outputs are written.
            // Any name containing ".tmp" fails the case.
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << c.name;
        }
    }
}

// A build without GDAL has no raster command; it says so, rather than that the command is
// unknown.
TEST(GridCommands, RasterWithoutGdalIsRefusedWithItsReason) {
#ifdef GEOIDBATCH_WITH_GDAL
    GTEST_SKIP() << "built with GDAL";
#else
    // Without GDAL, the raster command must exit with status 2 and this exact reason, not the
    // unknown-command text.
    ScratchDirectory directory;
    const ProgramRun run = runProgram(programUnderTest() + " raster in.tif out.tif", directory);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(withoutCarriageReturns(run.errors),
              "geoidbatch: raster needs GDAL, and this build of geoidbatch was made without it\n");
#endif
}

// What `grids --check` advises for a grid, against what `convert` then does: the advised
// conversion is run as the check names it, and the grid it writes passes the check.
TEST(GridCommands, TheCheckAdvisesOnlyWhatConvertDoes) {
    // acrossZero spans lon -20..20, 81 columns of half a degree. noTurn's 359 columns of a degree
    // reach only 0..358, one short of a full turn.
    const GridHeader acrossZero = makeHeader(30.0, -20.0, 0.5, 0.5, 41, 81);
    const GridHeader noTurn = makeHeader(-60.0, 0.0, 1.0, 1.0, 121, 359);
    const struct {
        const char* name;
        Bytes grid;
        // advice follows expectText's rules, so '~' marks text the check's output must contain.
        std::string advice;   // in the check's output; empty where it may say nothing
        std::string convert;  // the conversion it advises, when the advice is not literal
        int convertStatus;    // of that conversion, or of convert --global where none is advised
    } cases[] = {
        {"round the globe, not wrapped", gridFile(GLOBAL_UNWRAPPED, gentleNode),
         "~columns do not wrap: positions between 356 and 362 are not covered; geoidbatch convert --global wraps them",
         "convert grid.bin out.bin --global", 0},
        {"written west of 0", gridFile(REGIONAL_WEST, gentleNode), "~geoidbatch convert moves them onto 250..280",
         "convert grid.bin out.bin", 0},
        {"across 0", gridFile(acrossZero, gentleNode),
         "~finds no value here for -19.5..0; geoidbatch convert grid.bin grid-west.bin --box 30.5 49.5 -19.5 0 writes "
         "them where it does",
         "", 0},
        {"359 columns of a degree go not round the globe", gridFile(noTurn, [](int, int) { return 1.0f; }), "",
         "convert grid.bin out.bin --global", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory directory;
        ASSERT_TRUE(writeBytes(directory.file("grid.bin"), c.grid));
        const ProgramRun check = runProgram(programUnderTest() + " grids --check --grid grid.bin", directory);
        // The check must exit 1 when it printed anything and 0 when it printed nothing.
        EXPECT_EQ(check.exitStatus, check.standardOutput.empty() ? 0 : 1);
        expectText(check.standardOutput, c.advice, "advice", c.name);
        std::string command = c.convert;
        // When no conversion is given, it is cut from the advice: from after "geoidbatch " up to "
        // writes". For the across-0 grid that gives "convert grid.bin grid-west.bin --box 30.5
        // 49.5 -19.5 0".
        const std::size_t literal = check.standardOutput.find("geoidbatch convert ");
        if (command.empty() && literal != std::string::npos) {
            const std::size_t from = literal + std::string("geoidbatch ").size();
            command = check.standardOutput.substr(from, check.standardOutput.find(" writes", from) - from);
        }
        const ProgramRun convert = runProgram(programUnderTest() + " " + command, directory);
        EXPECT_EQ(convert.exitStatus, c.convertStatus) << command << "\n" << convert.errors;
        // A conversion expected to fail, such as --global on noTurn with status 2, leaves nothing
        // to check further.
        if (c.convertStatus != 0) continue;
        EXPECT_EQ(convert.errors, "") << command;
        // "convert IN OUT ...": the grid written is the third word.
        std::istringstream words(command);
        std::string out;
        // The third word is read as the output name: out.bin for the given commands, grid-west.bin
        // for the one cut from the advice.
        for (int k = 0; k < 3; ++k) words >> out;
        // What the advised conversion wrote must pass the check with no output, and its JSON
        // report must hold an empty problem list.
        const ProgramRun again = runProgram(programUnderTest() + " grids --check --grid " + out, directory);
        EXPECT_EQ(again.exitStatus, 0) << out;
        EXPECT_EQ(again.standardOutput, "") << out;
        const ProgramRun json = runProgram(programUnderTest() + " grids --json --grid " + out, directory);
        EXPECT_NE(json.standardOutput.find("\"problems\": []"), std::string::npos) << out;
        // Converting what --global wrote again leaves it as it is, without a word.
        const ProgramRun copy = runProgram(programUnderTest() + " convert " + out + " copy.bin", directory);
        EXPECT_EQ(copy.errors, "") << out;
        EXPECT_EQ(readWholeFile(directory.file("copy.bin")), readWholeFile(directory.file(out))) << out;
    }
}

// heights --radians against the batch run, on grids written west of 0: where the batch
// run writes a value, heights writes the same; where it writes 999.999, because it moves
// a western longitude a turn east and no more, heights serves the grid by whole turns.
TEST(GridCommands, HeightsInRadiansAgainstTheBatchRunOnGridsWrittenWestOfZero) {
    const struct {
        const char* name;
        GridHeader grid;
        double lat, lon;  // degrees
        // When true, the batch run's value must equal the one from heights. When false, the batch
        // run must write 999.999, and heights must match a copy of the grid moved a turn east.
        bool batchRunServes;
    } cases[] = {
        {"west of 0", REGIONAL_WEST, 40.15, -99.9, false},
        {"across 0, the eastern part", makeHeader(30.0, -20.0, 0.5, 0.5, 41, 81), 40.15, 10.1, true},
        {"across 0, the western part", makeHeader(30.0, -20.0, 0.5, 0.5, 41, 81), 40.15, -10.1, false},
        {"on 0..360 as the batch run compares", REGIONAL, 40.15, -99.9, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory directory;
        // k7306u00.bin is one of the names the batch run looks for in the directory, as the
        // `grids` cases list.
        ASSERT_TRUE(writeBytes(directory.file("k7306u00.bin"), gridFile(c.grid, gentleNode)));
        char pair[80];
        // "%.17g" writes the radians so they read back as the same doubles. The batch run reads
        // them from input.usr, and heights reads them from standard input.
        std::snprintf(pair, sizeof pair, "%.17g %.17g\n", c.lat / RADIANS_TO_DEGREES, c.lon / RADIANS_TO_DEGREES);
        ASSERT_TRUE(writeText(directory.file("input.usr"), pair));
        const ProgramRun batch = runProgram(programUnderTest(), directory);
        const ProgramRun heights = runProgram(programUnderTest() + " heights --radians --only", directory, pair);
        ASSERT_EQ(heights.exitStatus, 0) << heights.errors;
        // Only the first line of heights' output holds the value.
        const std::string value = heights.standardOutput.substr(0, heights.standardOutput.find('\n'));
        if (c.batchRunServes) {
            // The batch run right-aligns its value and ends the line with "\r\n". After its
            // leading spaces are stripped, it must equal heights' value.
            EXPECT_EQ(batch.output.substr(batch.output.find_first_not_of(' ')), value + "\r\n");
        } else {
            EXPECT_EQ(batch.output, " 999.999\r\n");
            // The value of the same nodes written on 0..360.
            GridHeader east = c.grid;
            // Adding 360 to westLon keeps every node but writes them on 0..360. heights must serve
            // the same value from that copy.
            east.westLon += 360.0;
            ASSERT_TRUE(writeBytes(directory.file("east.bin"), gridFile(east, gentleNode)));
            const ProgramRun onEast =
                runProgram(programUnderTest() + " heights --radians --only --grid east.bin", directory, pair);
            EXPECT_EQ(value + "\n", onEast.standardOutput);
        }
    }
}

}  // namespace

namespace {

// What people keep at an output's name, and where the new content must land.
struct OutputPlace {
    const char* name;
    std::string setup;               // shell commands that make what OUT names, in the scratch directory
    std::string out;                 // the name given to the command
    std::string written;             // the file that must hold the new content; empty for standard output
    std::vector<std::string> links;  // links that must still be links afterwards
    unsigned mode;                   // the permissions `written` has afterwards
};

// Each command that writes a file goes through one mechanism; every place is tried with each.
TEST(GridCommands, OutputsGoThroughLinksAndKeepTheModeOfWhatTheyReplace) {
    // Skipped on Windows builds, which lack POSIX links and permissions.
    if (testingWindowsBuild()) GTEST_SKIP() << "POSIX links and permissions";
    // 254 bytes is close to the 255-byte name limit of common POSIX filesystems, so no name eight
    // bytes longer can sit beside it.
    const std::string longName = std::string(250, 'n') + ".svg";  // 254 bytes: 8 more do not fit
    // New files get 0644 because umask 022 clears the group and other write bits from 0666. A
    // replaced file must keep the mode it had, 0600 or 0640. /proc/self/fd/1 points at the run's
    // own standard output.
    const OutputPlace places[] = {
        {"a plain file keeps its mode", "printf old >out.svg && chmod 600 out.svg", "out.svg", "out.svg", {}, 0600},
        {"a chain of links, each relative to its own directory",
         "mkdir -p d/e && printf old >d/real.svg && chmod 640 d/real.svg && ln -s ../real.svg d/e/link.svg && "
         "ln -s d/e/link.svg out.svg",
         "out.svg",
         "d/real.svg",
         {"out.svg", "d/e/link.svg"},
         0640},
        {"a link to nothing yet makes its target", "ln -s new.svg out.svg", "out.svg", "new.svg", {"out.svg"}, 0644},
        {"a descriptor link is written in place", "ln -s /proc/self/fd/1 out.svg", "out.svg", "", {"out.svg"}, 0},
        {"a name as long as a name may be", "printf old >" + longName, longName, longName, {}, 0644},
    };
    // OUT marks where each place's name is put into the command.
    const std::string commands[] = {
        "heights --grid tiny.bin -o OUT in.txt",
        "convert tiny.bin OUT --format gtx --force",
        "grids --grid tiny.bin --map OUT",
    };
    // Each scratch directory gets the same grid and input, so every run of a command should write
    // the same bytes.
    const auto prepare = [](const ScratchDirectory& directory) {
        ASSERT_TRUE(writeBytes(directory.file("tiny.bin"), gridFile(TINY)));
        ASSERT_TRUE(writeText(directory.file("in.txt"), "11 21\n"));
    };
    for (const std::string& command : commands) {
        // OUT is replaced by the name in single quotes, so the shell keeps a name with spaces or
        // unusual bytes as one word.
        const auto naming = [&command](const std::string& out) {
            return command.substr(0, command.find("OUT")) + "'" + out + "'" + command.substr(command.find("OUT") + 3);
        };
        std::string expected;
        {
            ScratchDirectory directory;
            prepare(directory);
            // A plain new file gives the bytes the command writes. Every place must then hold
            // exactly these.
            const ProgramRun reference = runProgram(programUnderTest() + " " + naming("reference.svg"), directory);
            ASSERT_EQ(reference.exitStatus, 0) << reference.errors;
            expected = readWholeFile(directory.file("reference.svg"));
            // A non-empty reference keeps the standard-output containment check below from passing
            // trivially.
            ASSERT_FALSE(expected.empty());
        }
        for (const OutputPlace& place : places) {
            SCOPED_TRACE(naming(place.out) + ": " + place.name);
            ScratchDirectory directory;
            prepare(directory);
            // The setup and the command are joined by &&, so a setup that fails makes the run fail
            // instead of testing nothing.
            const ProgramRun run = runProgram(
                "umask 022 && " + place.setup + " && " + programUnderTest() + " " + naming(place.out), directory);
            EXPECT_EQ(run.exitStatus, 0) << run.errors;
            if (place.written.empty()) {
                // Beside what the command says there itself.
                EXPECT_NE(run.standardOutput.find(expected), std::string::npos);
            } else {
                EXPECT_TRUE(readWholeFile(directory.file(place.written)) == expected);
                struct stat status {};
                ASSERT_EQ(::stat(directory.file(place.written).c_str(), &status), 0);
                // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops
                // the file-type bits.
                EXPECT_EQ(status.st_mode & 07777, place.mode);
            }
            for (const std::string& link : place.links) {
                // Each link must still be a link: the content replaced its final target, not the
                // link itself.
                EXPECT_TRUE(std::filesystem::is_symlink(directory.file(link))) << link;
            }
            for (const auto& entry : std::filesystem::recursive_directory_iterator(directory.path())) {
                // The listing is recursive, so a hidden temporary left in any subdirectory also
                // fails.
                EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
            }
        }
    }
}

// A file name may hold any bytes but '/' and NUL: the JSON report stays valid UTF-8, and
// messages and the text report show such bytes escaped, never raw.
TEST(GridCommands, FileNamesOfAnyBytesAreShownEscaped) {
    // Skipped on Windows builds, where names must be valid Unicode.
    if (testingWindowsBuild()) GTEST_SKIP() << "names that are not UTF-8";
    struct Name {
        std::string bytes;
        std::string inJson;     // the name as a JSON string holds it
        std::string inMessage;  // the name as a message shows it
    };
    // Each name is written as raw bytes. inJson is the exact JSON text expected after "name": and
    // inMessage is the text expected in messages and the text report.
    const Name names[] = {
        {"\xff\xfe.bin", R"("\\xff\\xfe.bin")", R"(\xff\xfe.bin)"},
        {"\x1b[2J\x01.bin", R"("\u001b[2J\u0001.bin")", R"(\x1b[2J\x01.bin)"},
        {"\xc3\xa9t\xc3\xa9\xc2\x9b.bin", "\"\xc3\xa9t\xc3\xa9\xc2\x9b.bin\"", "\xc3\xa9t\xc3\xa9\\xc2\\x9b.bin"},
    };
    for (const Name& name : names) {
        SCOPED_TRACE(name.inMessage);
        ScratchDirectory directory;
        ASSERT_TRUE(writeBytes(directory.file(name.bytes), gridFile(TINY)));
        // Inside double quotes, printf '%s' hands the shell's command substitution the raw bytes
        // as a single argument, without writing them into the command line outside single quotes.
        const std::string quoted = "\"$(printf '%s' '" + name.bytes + "')\"";
        const ProgramRun json = runProgram(programUnderTest() + " grids --json --grid " + quoted, directory);
        EXPECT_EQ(json.exitStatus, 0) << json.errors;
        EXPECT_NE(json.standardOutput.find("\"name\": " + name.inJson + ",\n"), std::string::npos)
            << json.standardOutput;
        const ProgramRun text = runProgram(programUnderTest() + " grids --grid " + quoted, directory);
        EXPECT_EQ(text.exitStatus, 0) << text.errors;
        // Only the lines before the first four-space indent are compared: the heading and the
        // grid's state line.
        EXPECT_EQ(text.standardOutput.substr(0, text.standardOutput.find("    ")),
                  "grids of " + name.inMessage + ", in priority order:\n1 " + name.inMessage + ": loaded\n");
        const ProgramRun missing =
            runProgram(programUnderTest() + " heights --grid " + quoted + " " + quoted + "x", directory);
        EXPECT_EQ(missing.exitStatus, 2);
        EXPECT_EQ(missing.errors, "geoidbatch: cannot open " + name.inMessage + "x: No such file or directory\n");
    }
}

// The manual page names every option that a command's --help lists, in each of its long
// spellings, so that neither can gain an option the other does not describe.
TEST(Manual, NamesEveryOptionThatHelpLists) {
    const std::string manual = readWholeFile(GEOIDBATCH_MANUAL);
    ASSERT_FALSE(manual.empty());
    // Whether the manual has ".Fl -NAME" as a whole option, not the start of a longer one.
    const auto inManual = [&manual](const std::string& name) {
        const std::string marked = "Fl -" + name;
        for (std::size_t at = manual.find(marked); at != std::string::npos; at = manual.find(marked, at + 1)) {
            const std::size_t after = at + marked.size();
            if (after == manual.size() || manual[after] == ' ' || manual[after] == '\n') return true;
        }
        return false;
    };
    for (const char* command : {"", " heights", " grids", " convert", " raster", " models", " models add"}) {
        SCOPED_TRACE(command);
        // Without GDAL there is no raster command whose help could be read.
        if (std::string_view(command) == " raster" && !programHasGdal()) continue;  // no such command then
        ScratchDirectory directory;
        const ProgramRun help = runProgram(programUnderTest() + command + " --help", directory);
        ASSERT_EQ(help.exitStatus, 0) << help.errors;
        std::istringstream lines(help.standardOutput);
        std::string line;
        int options = 0;
        while (std::getline(lines, line)) {
            // An option's line starts with its spellings: "  -o,--output FILE  ...".
            if (!line.starts_with("  -")) continue;
            // The spellings are the text from column 2 to the first space, such as "-o,--output".
            std::istringstream spellings(line.substr(2, line.find_first_of(' ', 2) - 2));
            std::string spelling;
            while (std::getline(spellings, spelling, ',')) {
                if (!spelling.starts_with("--")) continue;
                // The name stops at the first character outside lowercase letters, digits and '-',
                // so "--output=FILE" gives "output". When nothing follows, find_first_not_of
                // returns npos and substr takes the rest.
                const std::string name =
                    spelling.substr(2, spelling.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-", 2) - 2);
                ++options;
                EXPECT_TRUE(inManual(name)) << "--" << name << " is not in docs/geoidbatch.1";
            }
        }
        // At least one option must be found per command, so a change in the help layout cannot
        // make the check pass vacuously.
        EXPECT_GT(options, 0);
    }
}

}  // namespace
