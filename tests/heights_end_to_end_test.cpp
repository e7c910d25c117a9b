// `geoidbatch heights` run as people and scripts run it: arguments, standard input and
// files in, standard output, standard error and the exit status out, as rows of data.
// The program under test is chosen as in program_runner.h, so that the same rows hold for
// the Windows build under Wine; only the system's own texts in messages differ there.

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "program_runner.h"
#include "test_support.h"

namespace {

// 41 x 61 nodes over 30..50 N, 250..280 E, half a degree apart, following
// 0.5 * row + 0.25 * column: 40.15 N 99.9 W gives 15.95, 40 N 100 W 15.75.
const GridHeader REGIONAL = makeHeader(30.0, 250.0, 0.5, 0.5, 41, 61);
// gridFileBytes passes rows and columns from 1: 40 N 100 W is row (40 - 30) / 0.5 + 1 = 21 and
// column (260 - 250) / 0.5 + 1 = 21, giving 10.5 + 5.25 = 15.75.
float linearNode(int row, int column) { return static_cast<float>(0.5 * row + 0.25 * column); }

// The ASSERT returns from this helper only, not from the calling test.
void writeRegionalGrid(const std::string& path) { ASSERT_TRUE(writeBytes(path, gridFileBytes(REGIONAL, linearNode))); }

// A grid file's bytes, to put among a case's files.
std::string gridFile(const GridHeader& header) {
    const std::vector<unsigned char> bytes = gridFileBytes(header, linearNode);
    return std::string(bytes.begin(), bytes.end());
}

// 13 x 5 nodes over 80..92 N, 2 W..2 E: rows beyond the pole, as the batch run may use
// them; 90 N 0 E gives 6.25.
const std::string POLE_GRID = gridFile(makeHeader(80.0, -2.0, 1.0, 1.0, 13, 5));

// One run of the heights command: what goes in, and the exact standard output, standard error and
// exit status expected.
struct Case {
    const char* name;
    std::string arguments;  // after "geoidbatch heights", as a shell would take them
    std::string input;      // standard input
    std::string output;     // standard output
    std::string errors;     // standard error
    // In the cases below: 0 where every position got a value, 1 where some line or position did
    // not, 2 where the run was refused.
    int exitStatus;
    // Paths are relative to the case's directory; parent directories are made first.
    std::map<std::string, std::string> files = {};  // written beside the grid first
    // Put before the command through env, so they reach the program alone and not the test.
    std::string environment = {};                   // assignments before the command
};

// A Windows build writes its messages with CR LF (standard error is a text stream there)
// and paths with backslashes; both are put as on POSIX systems here.
ProgramRun runHeights(const ScratchDirectory& directory, const std::string& arguments, const std::string& input,
                      const std::string& environment = {}) {
    // The arguments are pasted into the command unquoted, so a case quotes a name with blanks
    // itself, as 'any name.bin'.
    const std::string command =
        (environment.empty() ? "" : "env " + environment + " ") + programUnderTest() + " heights " + arguments;
    // runProgram runs the command in the scratch directory with `input` as its standard input.
    ProgramRun run = runProgram(command, directory, input);
    if (testingWindowsBuild()) {
        std::string errors;
        for (std::size_t k = 0; k < run.errors.size(); ++k) {
            // A CR is dropped only before an LF, so only CR LF line ends become LF and a lone CR
            // stays.
            if (run.errors[k] == '\r' && k + 1 < run.errors.size() && run.errors[k + 1] == '\n') continue;
            // Backslashes become slashes everywhere in standard error, escapes in messages
            // included; expectErrors turns the expected text the same way.
            errors += run.errors[k] == '\\' ? '/' : run.errors[k];
        }
        run.errors = errors;
    }
    return run;
}

// Whether the program under test was built with GDAL: the Windows build, cross-compiled,
// has none.
bool programReadsGeoTiff() {
#ifdef GEOIDBATCH_WITH_GDAL
    return !testingWindowsBuild();
#else
    return false;
#endif
}

// Where a message ends with the system's text, a Windows build has its own. Backslashes
// are put as slashes on both sides there, escapes such as \x00 included.
void expectErrors(const std::string& actual, std::string expected) {
    if (testingWindowsBuild()) {
        std::replace(expected.begin(), expected.end(), '\\', '/');
        if (expected.find("No such file") != std::string::npos) {
            // The prefix runs to and including the last ": ", as "geoidbatch: cannot open
            // missing.txt: ", and only that is compared, since the system's text after it differs
            // there.
            const std::string prefix = expected.substr(0, expected.rfind(": ") + 2);
            EXPECT_EQ(actual.substr(0, prefix.size()), prefix);
            return;
        }
    }
    EXPECT_EQ(actual, expected);
}

void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case, each with the regional grid under k7306u00.bin, one of the
        // names the search looks for, as the "no grid" case's message lists.
        ScratchDirectory directory;
        writeRegionalGrid(directory.file("k7306u00.bin"));
        for (const auto& [name, content] : c.files) {
            std::filesystem::create_directories(std::filesystem::path(directory.file(name)).parent_path());
            ASSERT_TRUE(writeText(directory.file(name), content));
        }
        const ProgramRun run = runHeights(directory, c.arguments, c.input, c.environment);
        EXPECT_EQ(run.standardOutput, c.output);
        expectErrors(run.errors, c.errors);
        EXPECT_EQ(run.exitStatus, c.exitStatus);
    }
}

const std::string ONE_OUTSIDE =
    "geoidbatch: 2 positions read: 1 from k7306u00.bin, 1 outside every grid, 0 at unusable nodes\n";

TEST(Heights, LinesKeepTheirFieldsAndLineEnds) {
    // Each output line is the input line unchanged with the value appended, in the line's own
    // separator and line end, three decimals by default: 40.15 N 99.9 W is row 21.3, column 21.2,
    // and 10.65 + 5.3 = 15.950.
    runCases({
        {"blank-separated degrees", "", "40.15 -99.9\n40 -100 station 7\n",
         "40.15 -99.9 15.950\n40 -100 station 7 15.750\n", "", 0},
        {"comments, CR LF, a byte-order mark and a last line without a line end", "",
         "\xEF\xBB\xBF# from the field book\r\n\r\n40.15 -99.9\r\n  # indented\n\t40 -100",
         "\xEF\xBB\xBF# from the field book\r\n\r\n40.15 -99.9 15.950\r\n  # indented\n\t40 -100 15.750", "", 0},
        {"a byte-order mark begins the output only where it began the input",
         "- a.txt",
         "40 -100\n",
         "40 -100 15.750\n40 -100 15.750\n",
         "",
         0,
         {{"a.txt",
           "\xEF\xBB\xBF"
           "40 -100\n"}}},
        {"... and never before values alone", "--only",
         "\xEF\xBB\xBF"
         "40 -100\n",
         "15.750\n", "", 0},
        {"tab-separated whitespace keeps its tabs", "", "40.15\t-99.9\n", "40.15\t-99.9\t15.950\n", "", 0},
        {"CR-only line ends, as \"CSV (Macintosh)\" writes them", "", "lat,lon\r40.15,-99.9\r40,-100\r",
         "lat,lon,geoid_height\r40.15,-99.9,15.950\r40,-100,15.750\r", "", 0},
        {"notations", "",
         "N40:09 W99:54\n40\xC2\xB0"
         "09'00\" 99d54'W\n40.15n 99.9W\n",
         "N40:09 W99:54 15.950\n40\xC2\xB0"
         "09'00\" 99d54'W 15.950\n40.15n 99.9W 15.950\n",
         "", 0},
        {"longitudes in any range, and west-positive", "--west-positive", "40 100\n40 -260\n40 460\n",
         "40 100 15.750\n40 -260 15.750\n40 460 15.750\n", "", 0},
        {"files in turn, standard input among them",
         "a.txt - a.txt",
         "40.15 -99.9\n",
         "40 -100 15.750\n40.15 -99.9 15.950\n40 -100 15.750",
         "",
         0,
         {{"a.txt", "40 -100"}}},
    });
}

TEST(Heights, CsvHeadersColumnsAndConversions) {
    // In the first case 100 - 15.95 gives the orthometric 84.050; 10 N lies south of the grid's
    // 30..50 N, so it gets nan and "outside", and the run ends with 1.
    runCases({
        {"a header, named columns, quoting, --to-orthometric and --report", "-c lat,lon,h --to-orthometric --report",
         "name,h,lat,lon\n\"Pike, \"\"P\"\"\",100,40.15,-99.9\nB,1,10,-99.9\n",
         "name,h,lat,lon,orthometric_height,grid,status\n\"Pike, "
         "\"\"P\"\"\",100,40.15,-99.9,84.050,k7306u00.bin,spline6\n"
         "B,1,10,-99.9,nan,-,outside\n",
         "geoidbatch: appended: H [m] = h [m] \u2212 N [m]\n" + ONE_OUTSIDE, 1},
        {"semicolons, the height in field 3, --to-ellipsoidal", "--to-ellipsoidal", "40.15;-99.9;84.05\n",
         "40.15;-99.9;84.05;100.000\n", "", 0},
        {"a header detected by its text", "-c 2,3", "id lat lon\n7 40 -100\n",
         "id lat lon geoid_height\n7 40 -100 15.750\n", "", 0},
        {"a header forced", "--header -c 1,2", "1 2\n40 -100\n", "1 2 geoid_height\n40 -100 15.750\n", "", 0},
        {"the header's names choose the columns", "", "id,Latitude,Longitude\n7,40,-100\n",
         "id,Latitude,Longitude,geoid_height\n7,40,-100,15.750\n", "", 0},
        {"... in any order, with semicolons", "--to-ellipsoidal", "station;H;lon;lat\nA;100;-99.9;40.15\n",
         "station;H;lon;lat;ellipsoidal_height\nA;100;-99.9;40.15;115.950\n", "", 0},
        {"H is the orthometric height, never taken away from twice", "--to-orthometric",
         "station;H;lon;lat\nA;100;-99.9;40.15\n", "",
         "geoidbatch: -: the header's height column \"H\" holds an orthometric height (H), and --to-orthometric "
         "converts an ellipsoidal one (h); give --to-ellipsoidal to convert H, or choose the column with -c if it "
         "holds h\n",
         2},
        {"... and h the ellipsoidal one", "--to-ellipsoidal", "lat,lon,h\n40.15,-99.9,100\n", "",
         "geoidbatch: -: the header's height column \"h\" holds an ellipsoidal height (h), and --to-ellipsoidal "
         "converts an orthometric one (H); give --to-orthometric to convert h, or choose the column with -c if it "
         "holds H\n",
         2},
        {"a GIS export's names, x before y", "", "FID,POINT_X,POINT_Y\n1,-99.9,40.15\n",
         "FID,POINT_X,POINT_Y,geoid_height\n1,-99.9,40.15,15.950\n", "", 0},
        {"names with their units in parentheses", "--to-orthometric",
         "Latitude (deg),Longitude (deg),Ellipsoidal Height (m)\n40.15,-99.9,100\n",
         "Latitude (deg),Longitude (deg),Ellipsoidal Height (m),orthometric_height\n40.15,-99.9,100,84.050\n", "", 0},
        {"decimal commas where commas do not separate, and written so", "", "lat;lon\n40,15;-99,9\n40;-100\n",
         "lat;lon;geoid_height\n40,15;-99,9;15,950\n40;-100;15,750\n", "", 0},
        {"... a file decides by its first line that shows a decimal mark", "--to-ellipsoidal",
         "40 -100 0\n40,15 -99,9 84,05\n", "40 -100 0 15,750\n40,15 -99,9 84,05 100,000\n", "", 0},
        {"... and points stay points", "", "lat;lon\n40;-100\n40.15;-99.9\n",
         "lat;lon;geoid_height\n40;-100;15.750\n40.15;-99.9;15.950\n", "", 0},
        {"angles apart by blanks, each with its hemisphere letter", "", "40 09 00 N 99 54 00 W\n",
         "40 09 00 N 99 54 00 W 15.950\n", "", 0},
        {"a letter names its hemisphere, whatever --west-positive says", "--west-positive",
         "40.15N 99.9W\n40.15 99.9\n40.15 -99.9\n", "40.15N 99.9W 15.950\n40.15 99.9 15.950\n40.15 -99.9 nan\n",
         "geoidbatch: 3 positions read: 2 from k7306u00.bin, 1 outside every grid, 0 at unusable nodes\n", 1},
        {"--report quotes a grid name that holds the delimiter",
         "--grid 'any name.bin' --report",
         "40 -100\n",
         "40 -100 15.750 \"any name.bin\" spline6\n",
         "",
         0,
         {{"any name.bin", gridFile(REGIONAL)}}},
        {"radians: every latitude the batch run takes, pi/2 in 12 decimals too",
         "--radians --grid pole.bin",
         "1.570796326795 0.000000000000\n",
         "1.570796326795 0.000000000000 6.250\n",
         "",
         0,
         {{"pole.bin", POLE_GRID}}},
        {"no header: the first line is data", "--no-header", "lat lon\n", "lat lon nan\n",
         "geoidbatch: -:1: latitude \"lat\" is not a number\n"
         "geoidbatch: 0 positions read: 0 interpolated, 0 outside every grid, 0 at unusable nodes; 1 bad line\n",
         1},
        {"a delimiter given: tab, with blanks inside fields", "--delimiter tab -c 2,3", "Pikes Peak\t40.15\t-99.9\n",
         "Pikes Peak\t40.15\t-99.9\t15.950\n", "", 0},
        {"--only, --no-value and --decimals", "--only --no-value 999.999 -d 0",
         "# c\nlat lon\n40 -100\n10 -99.9\nx y\n", "16\n999.999\n999.999\n",
         "geoidbatch: -:5: latitude \"x\" is not a number\n"
         "geoidbatch: 2 positions read: 1 from k7306u00.bin, 1 outside every grid, 0 at unusable nodes; 1 bad line\n",
         1},
        {"--quiet keeps the exit status and drops the summary", "--quiet", "40 -100\n10 -99.9\n",
         "40 -100 15.750\n10 -99.9 nan\n", "", 1},
    });
}

TEST(Heights, BadLinesAreCopiedAndReported) {
    std::string manyBad = "40 -100\n";
    std::string manyOut = "40 -100 15.750\n";
    std::string manyErrors;
    for (int k = 2; k <= 23; ++k) {
        manyBad += "x 1\n";
        manyOut += "x 1 nan\n";
        if (k <= 21) manyErrors += "geoidbatch: -:" + std::to_string(k) + ": latitude \"x\" is not a number\n";
    }
    manyErrors +=
        "geoidbatch: 2 more lines with faults not shown\n"
        "geoidbatch: 1 position read: 1 from k7306u00.bin, 0 outside every grid, 0 at unusable nodes; 22 bad lines\n";
    runCases({
        {"each fault of a line", "--to-orthometric --report", "91 0 1\n40 -100\n40 -100 1.5m\n40 east 0\n",
         "91 0 1 nan - bad-line\n40 -100 nan - bad-line\n40 -100 1.5m nan - bad-line\n40 east 0 nan - bad-line\n",
         "geoidbatch: appended: H [m] = h [m] \u2212 N [m]\n"
         "geoidbatch: -:1: latitude \"91\" is beyond 90 degrees\n"
         "geoidbatch: -:2: the line has 2 fields, the height is field 3\n"
         "geoidbatch: -:3: height \"1.5m\" is not a number\n"
         "geoidbatch: -:4: longitude \"east\" is not a number\n"
         "geoidbatch: 0 positions read: 0 interpolated, 0 outside every grid, 0 at unusable nodes; 4 bad lines\n",
         1},
        {"an unclosed quote", "-c 2,3", "a,\"40,-100\n", "a,\"40,-100,nan\n",
         "geoidbatch: -:1: latitude field opens a quote that the line does not close\n"
         "geoidbatch: 0 positions read: 0 interpolated, 0 outside every grid, 0 at unusable nodes; 1 bad line\n",
         1},
        {"after twenty messages only a count", "", manyBad, manyOut, manyErrors, 1},
        {"a named file in messages",
         "a.txt",
         "",
         "40 -100 15.750\nabc nan\n",
         "geoidbatch: a.txt:2: latitude \"abc\" is not a number\n"
         "geoidbatch: 1 position read: 1 from k7306u00.bin, 0 outside every grid, 0 at unusable nodes; 1 bad line\n",
         1,
         {{"a.txt", "40 -100\nabc\n"}}},
        // A NUL would cut the message short, and the escape sequence would clear the terminal.
        {"control bytes and bytes that are not UTF-8 are shown escaped, and copied as they are", "",
         std::string("40 -100\n4\0"
                     "0 -100\n\x1b[2J\xff -100\n",
                     28),
         std::string("40 -100 15.750\n4\0"
                     "0 -100 nan\n\x1b[2J\xff -100 nan\n",
                     43),
         "geoidbatch: -:2: latitude \"4\\x000\" is not a number\n"
         "geoidbatch: -:3: latitude \"\\x1b[2J\\xff\" is not a number\n"
         "geoidbatch: 1 position read: 1 from k7306u00.bin, 0 outside every grid, 0 at unusable nodes; 2 bad lines\n",
         1},
    });
}

// 21 x 21 nodes over 35..45 N, 255..265 E, half a degree apart, following
// -(0.5 * row + 0.25 * column): 37.15 N 102.9 W gives -3.95. In front of the regional
// grid it leaves a NaN node at 40 N 100 W and one beyond the data limit at 45 N 100 W.
std::string fineGrid() {
    const std::vector<unsigned char> bytes =
        gridFileBytes(makeHeader(35.0, 255.0, 0.5, 0.5, 21, 21), [](int row, int column) {
            // Rows and columns count from 1: (11, 11) is 35 + 10 x 0.5 = 40 N and 255 + 10 x 0.5 =
            // 260 E, and row 21 is 45 N.
            if (row == 11 && column == 11) return std::numeric_limits<float>::quiet_NaN();
            if (row == 21 && column == 11) return 150.0f;
            return static_cast<float>(-(0.5 * row + 0.25 * column));
        });
    return std::string(bytes.begin(), bytes.end());
}

// A global grid of 7.0 everywhere, installed as the model test-model.
std::string globalModel() {
    // Nineteen rows from -90 to 90 and 37 columns from 0 to 360 at 10 degrees, so both poles and
    // both ends of the turn are nodes.
    const std::vector<unsigned char> bytes =
        gridFileBytes(makeHeader(-90.0, 0.0, 10.0, 10.0, 19, 37), [](int, int) { return 7.0f; });
    return std::string(bytes.begin(), bytes.end());
}

// The four places: served by the fine grid, on its NaN node, near its node beyond the limit, and
// outside every grid.
const std::string FOUR_PLACES = "37.15 -102.9\n40 -100\n44.498 -99.9\n10 -99.9\n";

TEST(Heights, SourcesInTheOrderGivenAndWhichServed) {
    // On the regional grid 37.15 N 102.9 W is row 15.3, column 15.2, giving 7.65 + 3.8 = 11.450,
    // and 44.498 N 99.9 W is row 29.996, giving 14.998 + 5.3 = 20.298; the fine grid gives -3.950
    // where it covers.
    runCases({
        {"a file before a directory: the first that covers serves, nan and all",
         "--grid fine.bin --grids . --report",
         FOUR_PLACES,
         "37.15 -102.9 -3.950 fine.bin spline6\n40 -100 nan fine.bin nan-node\n44.498 -99.9 nan fine.bin data-limit\n"
         "10 -99.9 nan - outside\n",
         "geoidbatch: 4 positions read: 1 from fine.bin, 1 outside every grid, 2 at unusable nodes\n",
         1,
         {{"fine.bin", fineGrid()}}},
        {"falling through to the next grid that gives a value",
         "--grid fine.bin --grids . --report --fall-through",
         FOUR_PLACES,
         "37.15 -102.9 -3.950 fine.bin spline6\n40 -100 15.750 k7306u00.bin spline6\n"
         "44.498 -99.9 20.298 k7306u00.bin spline6\n10 -99.9 nan - outside\n",
         "geoidbatch: 4 positions read: 1 from fine.bin, 2 from k7306u00.bin, 2 fell through, 1 outside every grid, "
         "0 at unusable nodes\n",
         1,
         {{"fine.bin", fineGrid()}}},
        {"two grids of one file name, told apart by their paths",
         "--grid fine/k7306u00.bin --grids . --fall-through --report",
         FOUR_PLACES,
         "37.15 -102.9 -3.950 fine/k7306u00.bin spline6\n40 -100 15.750 k7306u00.bin spline6\n"
         "44.498 -99.9 20.298 k7306u00.bin spline6\n10 -99.9 nan - outside\n",
         "geoidbatch: 4 positions read: 1 from fine/k7306u00.bin, 2 from k7306u00.bin, 2 fell through, 1 outside "
         "every grid, 0 at unusable nodes\n",
         1,
         {{"fine/k7306u00.bin", fineGrid()}}},
        {"a directory before a file",
         "--grids . --grid fine.bin --report",
         "37.15 -102.9\n",
         "37.15 -102.9 11.450 k7306u00.bin spline6\n",
         "",
         0,
         {{"fine.bin", fineGrid()}}},
        {"a model last, serving where nothing else covers",
         "--grid fine.bin --model test-model --fall-through --report",
         FOUR_PLACES,
         "37.15 -102.9 -3.950 fine.bin spline6\n40 -100 7.000 test-model.bin spline6\n"
         "44.498 -99.9 7.000 test-model.bin spline6\n10 -99.9 7.000 test-model.bin spline6\n",
         "",
         0,
         {{"fine.bin", fineGrid()}, {"models/test-model.bin", globalModel()}},
         "GEOIDBATCH_MODEL_PATH=models"},
        {"a file given twice serves under one name",
         "--grid ./fine.bin --grids . --grid fine.bin --grid k7306u00.bin",
         FOUR_PLACES,
         "37.15 -102.9 -3.950\n40 -100 nan\n44.498 -99.9 nan\n10 -99.9 nan\n",
         "geoidbatch: 4 positions read: 1 from fine.bin, 1 outside every grid, 2 at unusable nodes\n",
         1,
         {{"fine.bin", fineGrid()}}},
        {"a directory that does not exist",
         "--grid fine.bin --grids nodir",
         "",
         "",
         "geoidbatch: no such directory: nodir; point elsewhere with --grids DIR, --grid FILE or --model NAME, or set "
         "GEOIDBATCH_GRIDS\n",
         2,
         {{"fine.bin", fineGrid()}}},
        {"a file given as a directory",
         "--grids fine.bin",
         "",
         "",
         "geoidbatch: fine.bin is not a directory; did you mean --grid fine.bin\n",
         2,
         {{"fine.bin", fineGrid()}}},
    });
}

TEST(Heights, RunsThatCannotBeDone) {
    // Each refused run writes nothing to standard output and exits with 2; its message is compared
    // whole.
    runCases({
        {"an unknown option", "--bogus", "", "",
         "geoidbatch: The following argument was not expected: --bogus\nRun 'geoidbatch heights --help' for more "
         "information.\n",
         2},
        {"a misspelt option, with the nearest name", "--west-postive --qiuet=1", "", "",
         "geoidbatch: The following arguments were not expected: --qiuet=1 --west-postive; did you mean --quiet for "
         "--qiuet, --west-positive for --west-postive?\nRun 'geoidbatch heights --help' for more information.\n",
         2},
        {"-o naming a directory, refused before anything is read",
         "-o sub missing.txt",
         "",
         "",
         "geoidbatch: cannot write sub: it is a directory\n",
         2,
         {{"sub/.keep", ""}}},
        {"a conversion without a height column", "--to-orthometric -c 1,2", "", "",
         "geoidbatch: --columns: a conversion needs three columns: LAT,LON,HEIGHT\n"
         "Run 'geoidbatch heights --help' for more information.\n",
         2},
        {"a column name that the header lacks", "-c lat,lon", "a,b\n1,2\n", "",
         "geoidbatch: -: no column named \"lat\" for the latitude in the header (a, b)\n", 2},
        {"a header without the usual names, and no -c", "", "a,b\n1,2\n", "",
         "geoidbatch: -: no column of the header (a, b) is named as the latitude (lat, latitude, phi, y or POINT_Y); "
         "give the columns with -c LAT,LON, by header name or field number\n",
         2},
        {"angles in radians by their names, without --radians", "", "lat_rad,lon_rad\n0.7,-1.74\n", "",
         "geoidbatch: -: the column \"lat_rad\" is in radians; give --radians\n", 2},
        {"a column named twice", "-c 1,1", "", "",
         "geoidbatch: --columns: names a column twice in \"1,1\"\nRun 'geoidbatch heights --help' for more "
         "information.\n",
         2},
        {"a column named twice, ignoring case", "-c lat,LAT", "", "",
         "geoidbatch: --columns: names a column twice in \"lat,LAT\"\n"
         "Run 'geoidbatch heights --help' for more information.\n",
         2},
        {"the height named as the latitude", "-c 1,2,1 --to-orthometric", "", "",
         "geoidbatch: --columns: names a column twice in \"1,2,1\"\n"
         "Run 'geoidbatch heights --help' for more information.\n",
         2},
        {"a number and a name for one column", "-c 2,lat", "id,lat,lon\n1,40,-100\n", "",
         "geoidbatch: -: the latitude and the longitude are both field 2; choose with -c\n", 2},
        {"decimals that are no whole number", "-d x", "", "",
         "geoidbatch: --decimals: -d takes a whole number of decimals from 0 to 12, not \"x\"\n"
         "Run 'geoidbatch heights --help' for more information.\n",
         2},
        {"a height unit without a conversion", "--height-unit ft", "", "",
         "geoidbatch: --height-unit: gives the unit of the height column, which only --to-orthometric and "
         "--to-ellipsoidal read; N alone in feet is --geoid-unit\nRun 'geoidbatch heights --help' for more "
         "information.\n",
         2},
        {"an unknown unit", "--to-orthometric --height-unit feet", "", "",
         "geoidbatch: --height-unit: \"feet\" is none of m, ft and ftUS\n"
         "Run 'geoidbatch heights --help' for more information.\n",
         2},
        {"an input that cannot be opened", "missing.txt", "", "",
         "geoidbatch: cannot open missing.txt: No such file or directory\n", 2},
        {"a TIFF given as a grid",
         "--grid egm.tif",
         "40 -100\n",
         "",
         programReadsGeoTiff()
             ? "geoidbatch: no usable grid among the files given: egm.tif: unsound header (GeoTIFF: GDAL cannot read "
               "it: TIFFReadDirectory:Failed to read directory at offset 8); point elsewhere with --grids DIR, --grid "
               "FILE or --model NAME, or set GEOIDBATCH_GRIDS\n"
             : "geoidbatch: no usable grid among the files given: egm.tif: not a grid file (GeoTIFF: this build has "
               "no GDAL, which reading GeoTIFF needs (conversion needs it too)); point elsewhere with --grids DIR, "
               "--grid FILE or --model NAME, or set GEOIDBATCH_GRIDS\n",
         2,
         {{"egm.tif", std::string("II*\0\x08\0\0\0", 8) + std::string(100, '\x01')}}},
        {"a NetCDF elsewhere, converted into the working directory",
         "--grid data/egm.nc",
         "40 -100\n",
         "",
         "geoidbatch: no usable grid among the files given: egm.nc: not a grid file (a NetCDF file; geoidbatch "
         "convert data/egm.nc egm.bin converts it); point elsewhere with --grids DIR, --grid FILE or --model NAME, "
         "or set GEOIDBATCH_GRIDS\n",
         2,
         {{"data/egm.nc", std::string("CDF\x01\0\0\0\0", 8) + std::string(100, '\x01')}}},
        {"positions given as a grid",
         "--grid places.csv",
         "40 -100\n",
         "",
         "geoidbatch: no usable grid among the files given: places.csv: not a grid file (a text file; geoidbatch "
         "convert places.csv places.bin converts a grid in a text format GDAL reads); point elsewhere with --grids "
         "DIR, --grid FILE or --model NAME, or set GEOIDBATCH_GRIDS\n",
         2,
         {{"places.csv", "name,lat,lon\nParis,48.8566,2.3522\nSydney,-33.87,151.21\n"}}},
        {"no grid",
         "--grids empty",
         "40 -100\n",
         "",
         "geoidbatch: no grid file in empty (looked for k7306u00.bin, k7306a00.bin ... k7306g00.bin); point elsewhere "
         "with --grids DIR, --grid FILE or --model NAME, or set GEOIDBATCH_GRIDS\n",
         2,
         {{"empty/.keep", ""}}},
    });
}

TEST(Heights, GridsFromEveryPlaceAndSkippedOnesNamed) {
    ScratchDirectory directory;
    std::filesystem::create_directories(directory.path() / "models");
    std::filesystem::create_directories(directory.path() / "set");
    writeRegionalGrid(directory.file("models/test-model.bin"));
    writeRegionalGrid(directory.file("set/k7306g00.bin"));
    writeRegionalGrid(directory.file("any name.bin"));
    // Five bytes of text under a name the search looks for: it must be skipped with a message
    // while set/k7306g00.bin serves.
    ASSERT_TRUE(writeText(directory.file("set/k7306u00.bin"), "short"));
    // A grid cut short of what its header needs, and a named pipe under a grid's name.
    std::vector<unsigned char> cut = gridFileBytes(REGIONAL, linearNode);
    // Eight bytes, two nodes, short of what the header needs, so the file is skipped and the next
    // one serves.
    cut.erase(cut.end() - 8, cut.end());
    ASSERT_TRUE(writeBytes(directory.file("cut.bin"), cut));
    // A named pipe is made only outside the Windows build and only where mkfifo succeeds;
    // otherwise the pipe source is left out below.
    const bool pipes = !testingWindowsBuild() && mkfifo(directory.file("pipe.bin").c_str(), 0600) == 0;
    // One way of naming a grid, and the standard error it must give.
    struct Source {
        std::string arguments;
        std::string environment;
        std::string errors;
    };
    // Every source must serve 40 -100 with exit 0; a skipped grid shows only on standard error.
    const Source sources[] = {
        {"--model test-model", "GEOIDBATCH_MODEL_PATH=models", ""},
        {"--grid 'any name.bin' --report", "", ""},
        {"", "GEOIDBATCH_GRIDS=set",
         "geoidbatch: skipping grid set/k7306u00.bin: short file (5 bytes, shorter than a header and one node (48 "
         "bytes))\n"},
        {"--grid cut.bin --grid 'any name.bin'", "",
         "geoidbatch: skipping grid cut.bin: wrong length (10040 bytes where its header's 41 rows x 61 columns need "
         "10048)\n"},
        {"--grid pipe.bin --grid 'any name.bin'", "",
         "geoidbatch: skipping grid pipe.bin: cannot open (a named pipe, not a regular file)\n"},
        // A list, its empty entries dropped; a Windows build separates with ';'.
        {"", "GEOIDBATCH_GRIDS='" + std::string(testingWindowsBuild() ? ";set;" : ":set:") + "any name.bin'",
         "geoidbatch: skipping grid set/k7306u00.bin: short file (5 bytes, shorter than a header and one node (48 "
         "bytes))\n"},
    };
    for (const Source& source : sources) {
        if (!pipes && source.arguments.find("pipe") != std::string::npos) continue;
        SCOPED_TRACE(source.arguments + source.environment);
        const ProgramRun run = runHeights(directory, source.arguments, "40 -100\n", source.environment);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.errors, source.errors);
        // Only the first 14 characters are compared, so the --report columns after the value do
        // not matter.
        EXPECT_EQ(run.standardOutput.substr(0, 14), "40 -100 15.750");
    }
}

// Both spellings of help must exit 0, write nothing to standard error, and show the options, the
// formulas and the examples, the unit factors 1250/381 and 3937/1200 included.
TEST(Heights, HelpAndVersion) {
    ScratchDirectory directory;
    for (const char* arguments : {"--help", "-h"}) {
        ProgramRun run = runHeights(directory, arguments, "");
        // Help goes through a text stream, which ends its lines with CR LF on Windows.
        std::erase(run.standardOutput, '\r');
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.errors, "");
        for (const char* text :
             {"--to-orthometric", "H = h - N", "h = H + N", "--no-value", "Examples:", "H [m] = h [m] \u2212 N [m]\n",
              "H [ft] = h [ft] \u2212 N [m] \u00D7 1250/381\n", "H [ftUS] = h [ftUS] \u2212 N [m] \u00D7 3937/1200\n",
              "h [m] = H [m] + N [m]\n", "h [ft] = H [ft] + N [m] \u00D7 1250/381\n",
              "h [ftUS] = H [ftUS] + N [m] \u00D7 3937/1200\n"}) {
            EXPECT_NE(run.standardOutput.find(text), std::string::npos) << text;
        }
    }
    const ProgramRun version = runProgram(programUnderTest() + " --version", directory);
    EXPECT_EQ(version.exitStatus, 0);
    // rfind from position 0 looks only at the start, so this checks that the output begins with
    // "geoidbatch ".
    EXPECT_EQ(version.standardOutput.rfind("geoidbatch ", 0), 0u);
    // A misspelt command must exit 2 with nothing on standard output.
    const ProgramRun unknown = runProgram(programUnderTest() + " hieghts", directory);
    EXPECT_EQ(unknown.exitStatus, 2);
    EXPECT_EQ(unknown.standardOutput, "");
    EXPECT_EQ(unknown.errors.rfind("geoidbatch: unknown command 'hieghts'", 0), 0u) << unknown.errors;
}

TEST(Heights, HeightsInFeetNeverLoseNToMetres) {
    // N is 15.95 m there: 52.329396 ft, 52.329292 US survey feet. Metres taken from feet
    // would give 1634.267.
    const std::string h = "lat,lon,h\n40.15,-99.9,1650.217\n";
    const std::string H = "lat,lon,H\n40.15,-99.9,1650.217\n";
    const std::string plain = "lat,lon\n40.15,-99.9\n";
    // 15.95 m is 15.95 x 1250 / 381 = 52.329396 ft or 15.95 x 3937 / 1200 = 52.329292 ftUS;
    // 1650.217 less these gives 1597.887604 and 1597.887708, plus them 1702.546396 and
    // 1702.546292.
    runCases({
        {"H in feet", "--to-orthometric --height-unit ft -d 6", h,
         "lat,lon,h,orthometric_height_ft\n40.15,-99.9,1650.217,1597.887604\n", "", 0},
        {"H in US survey feet", "--to-orthometric --height-unit ftUS -d 6", h,
         "lat,lon,h,orthometric_height_ftUS\n40.15,-99.9,1650.217,1597.887708\n", "", 0},
        {"h in feet, stated with --report", "--to-ellipsoidal --height-unit ft -d 6 --report", H,
         "lat,lon,H,ellipsoidal_height_ft,grid,status\n40.15,-99.9,1650.217,1702.546396,k7306u00.bin,spline6\n",
         "geoidbatch: appended: h [ft] = H [ft] + N [m] \u00D7 1250/381\n", 0},
        {"h in US survey feet", "--to-ellipsoidal --height-unit ftUS -d 6", H,
         "lat,lon,H,ellipsoidal_height_ftUS\n40.15,-99.9,1650.217,1702.546292\n", "", 0},
        {"h in metres", "--to-ellipsoidal --height-unit m -d 6", H,
         "lat,lon,H,ellipsoidal_height\n40.15,-99.9,1650.217,1666.167000\n", "", 0},
        {"N alone stays in metres", "--geoid-unit m -d 6", plain, "lat,lon,geoid_height\n40.15,-99.9,15.950000\n", "",
         0},
        {"N in feet", "--geoid-unit ft -d 6", plain, "lat,lon,geoid_height_ft\n40.15,-99.9,52.329396\n", "", 0},
        {"N in US survey feet, stated with --report", "--geoid-unit ftUS -d 6 --report --only", plain,
         "52.329292,k7306u00.bin,spline6\n", "geoidbatch: appended: N [ftUS] = N [m] \u00D7 3937/1200\n", 0},
        {"a column whose name states another unit", "--to-ellipsoidal -c 1,2,3 --height-unit ft",
         "lat,lon,orthometric_height_ftUS\n40,-100,1\n", "",
         "geoidbatch: -: the height column \"orthometric_height_ftUS\" is in ftUS, not in ft; give --height-unit "
         "ftUS\n",
         2},
        // Units as names spell them; a name in feet is never taken in metres.
        {"a name in feet, without --height-unit", "--to-orthometric", "lat,lon,Height (ft)\n40.15,-99.9,1650.217\n", "",
         "geoidbatch: -: the height column \"Height (ft)\" is in ft, not in m; give --height-unit ft\n", 2},
        {"a name in US survey feet, with its --height-unit", "--to-orthometric --height-unit ftUS -d 6",
         "lat,lon,h_US_ft\n40.15,-99.9,1650.217\n",
         "lat,lon,h_US_ft,orthometric_height_ftUS\n40.15,-99.9,1650.217,1597.887708\n", "", 0},
        {"a name in feet against --height-unit ftUS", "--to-orthometric --height-unit ftUS",
         "lat,lon,Elev_feet\n40.15,-99.9,1650.217\n", "",
         "geoidbatch: -: the height column \"Elev_feet\" is in ft, not in ftUS; give --height-unit ft\n", 2},
        {"a unit that is not read, chosen with -c", "--to-orthometric -c 1,2,3", "lat,lon,h_cm\n40.15,-99.9,165021\n",
         "",
         "geoidbatch: -: the height column \"h_cm\" names no unit this program reads; give --height-unit m, ft or "
         "ftUS for the unit it is in\n",
         2},
        {"US survey feet in words, against --height-unit ft", "--to-orthometric --height-unit ft -d 6",
         "lat,lon,Height (US ft)\n40.15,-99.9,1650.217\n", "",
         "geoidbatch: -: the height column \"Height (US ft)\" is in ftUS, not in ft; give --height-unit ftUS\n", 2},
        {"a unit that is not read, taken in the unit given", "--to-orthometric --height-unit ft -d 6",
         "lat,lon,Height (yd)\n40.15,-99.9,1650.217\n",
         "lat,lon,Height (yd),orthometric_height_ft\n40.15,-99.9,1650.217,1597.887604\n", "", 0},
        {"N in feet asked for beside a conversion", "--to-orthometric --geoid-unit ft", "", "",
         "geoidbatch: --geoid-unit: gives the unit of N appended alone; with a conversion, --height-unit gives the "
         "unit "
         "of the heights\nRun 'geoidbatch heights --help' for more information.\n",
         2},
    });
}

// Converting to orthometric and back must give the ellipsoidal heights exactly as written, in each
// unit, so no rounding in between may shift them.
TEST(Heights, OrthometricAndBackGivesTheEllipsoidalHeightInEveryUnit) {
    ScratchDirectory directory;
    writeRegionalGrid(directory.file("k7306u00.bin"));
    const std::string stations = "lat,lon,h\n40.15,-99.9,1650.217\n31.3,-105.71,-12.003\n49.4,-80.5,0.5\n";
    for (const char* unit : {"m", "ft", "ftUS"}) {
        SCOPED_TRACE(unit);
        const std::string units = std::string(" --height-unit ") + unit;
        // The orthometric heights are appended as column 4.
        const ProgramRun there = runHeights(directory, "--to-orthometric" + units, stations);
        ASSERT_EQ(there.exitStatus, 0) << there.errors;
        // -c 1,2,4 takes that appended column as H, so --to-ellipsoidal with --only prints h alone
        // again; three decimals turn 0.5 into 0.500.
        const ProgramRun back = runHeights(directory, "--to-ellipsoidal -c 1,2,4 --only" + units, there.standardOutput);
        ASSERT_EQ(back.exitStatus, 0) << back.errors;
        EXPECT_EQ(back.standardOutput, "1650.217\n-12.003\n0.500\n");
    }
}

TEST(Heights, AnOutputFileIsReplacedOnlyByACompleteRun) {
    ScratchDirectory directory;
    writeRegionalGrid(directory.file("k7306u00.bin"));
    // Names beyond ASCII, for the wide file API on Windows.
    const std::string input = "stations-\xC3\xA9t\xC3\xA9.txt";
    const std::string target = "h\xC3\xB6hen.txt";
    ASSERT_TRUE(writeText(directory.file(input), "40 -100\n"));
    ASSERT_TRUE(writeText(directory.file(target), "earlier\n"));
    struct Step {
        std::string arguments;
        int exitStatus;
        std::string content;
    };
    // Each step's expected status and target content: a failed run keeps what was there, the
    // complete run replaces it.
    const Step steps[] = {
        {"-o " + target + " " + input + " missing.txt", 2, "earlier\n"},  // cut short: left as it was
        {"-o " + target + " " + input + " .", 2, "earlier\n"},            // a directory as input
        {"-o " + target + " " + input, 0, "40 -100 15.750\n"},
        {"-o missing/out.txt " + input, 2, "40 -100 15.750\n"},  // nowhere to write
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.arguments);
        // The steps run in order on one target, each seeing what the one before left.
        const ProgramRun run = runHeights(directory, step.arguments, "");
        EXPECT_EQ(run.exitStatus, step.exitStatus) << run.errors;
        EXPECT_EQ(run.standardOutput, "");
        EXPECT_EQ(readWholeFile(directory.file(target)), step.content);
        // Nothing left behind but the files of the test.
        std::size_t entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
            static_cast<void>(entry);
            ++entries;
        }
        // Only the grid, the input and the target: no run leaves a temporary behind.
        EXPECT_EQ(entries, 3u);
    }
    // A read-only output is refused, as `>` refuses it, and kept. Root may write any file,
    // so only another user (or Windows, where the file's attribute says) can see this.
    if (testingWindowsBuild() || ::geteuid() != 0) {
        // Read-only for everyone.
        std::filesystem::permissions(directory.file(target), std::filesystem::perms::owner_read |
                                                                 std::filesystem::perms::group_read |
                                                                 std::filesystem::perms::others_read);
        const ProgramRun run = runHeights(directory, "-o " + target + " " + input, "");
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_NE(run.errors.find("it is read-only"), std::string::npos) << run.errors;
        EXPECT_EQ(readWholeFile(directory.file(target)), "40 -100 15.750\n");
        // Owner write is given back after the check.
        std::filesystem::permissions(directory.file(target), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
    }
}

TEST(Heights, AnOutputThatIsAPipeIsWrittenNotReplaced) {
    if (testingWindowsBuild()) GTEST_SKIP() << "a POSIX named pipe";
    ScratchDirectory directory;
    writeRegionalGrid(directory.file("k7306u00.bin"));
    ASSERT_TRUE(writeText(directory.file("in.txt"), "40 -100\n"));
    ASSERT_EQ(mkfifo(directory.file("out").c_str(), 0600), 0);
    // cat reads the pipe in the background; afterwards, if out is still a pipe, the script waits
    // for cat, and otherwise cat would block on opening it forever, so it is killed; the script
    // exits with the program's status.
    const ProgramRun run = runProgram(
        // A reader waits on the pipe; if the pipe were replaced, nothing would ever reach it.
        "{ cat out >got.txt & } && " + programUnderTest() +
            " heights -o out in.txt; status=$?; if [ -p out ]; then wait; else kill $! && wait; fi; exit $status",
        directory);
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(readWholeFile(directory.file("got.txt")), "40 -100 15.750\n");
    // The pipe itself must still be there afterwards.
    EXPECT_TRUE(std::filesystem::is_fifo(directory.file("out")));
}

TEST(Heights, ALineBeyondTheLimitPassesThroughInBoundedMemory) {
    ScratchDirectory directory;
    writeRegionalGrid(directory.file("k7306u00.bin"));
    // One MiB plus 108 bytes, beyond the 1048576-byte line limit in the message.
    const std::string huge = "40 -100 " + std::string((std::size_t{1} << 20) + 100, 'x');
    const ProgramRun run = runHeights(directory, "", "40 -100\r\n" + huge + "\r\n40 -100\n");
    EXPECT_EQ(run.exitStatus, 1);
    // The long line is copied through with nan and its CR LF, and the lines around it are served.
    EXPECT_EQ(run.standardOutput, "40 -100 15.750\r\n" + huge + " nan\r\n40 -100 15.750\n");
    EXPECT_EQ(
        run.errors,
        "geoidbatch: -:2: line longer than 1048576 bytes\n"
        "geoidbatch: 2 positions read: 2 from k7306u00.bin, 0 outside every grid, 0 at unusable nodes; 1 bad line\n");
}

}  // namespace

namespace {

// Enough lines that the input is cut into many chunks: lines in degrees, minutes and
// hemispheres, comments, faulty lines (more than are shown), a line too long to hold,
// CR LF and LF, and a last line without a line end; in two files.
std::string manyLines(int seed, int count) {
    std::string text = "# stations\r\nname,lat,lon,h\n";
    char line[96];
    for (int k = 0; k < count; ++k) {
        // The products are long long because k x 104729 reaches about 6.3e9 at k = 60000, past
        // int; the remainders keep latitudes in 30.5..49.499 and longitudes in -109.5..-80.501,
        // inside the regional grid.
        const double lat = 30.5 + ((k * 7919LL + seed) % 19000) / 1000.0;
        const double lon = -109.5 + ((k * 104729LL + seed) % 29000) / 1000.0;
        // k = 0 is a multiple of both 997 and 1501; the first test wins, so it is a bad line.
        if (k % 997 == 0) {
            text += "bad" + std::to_string(k) + ",north,west,1\n";
        } else if (k % 1501 == 0) {
            text += "# halfway\n";
        } else {
            // Every third line ends with CR LF; the heights are k % 3000.
            std::snprintf(line, sizeof line, "p%d,%.6f,%.6f,%d%s", k, lat, lon, k % 3000, k % 3 == 0 ? "\r\n" : "\n");
            text += line;
        }
        // Past the 1 MiB line limit, in the middle of the file.
        if (k == count / 2) text += "long," + std::string((1 << 20) + 10, '7') + ",1,2\n";
    }
    return text + "last,40.15,-99.9,1";
}

// Runs with 2, 5 and all hardware threads must give standard output, standard error and exit
// status identical to one thread's.
TEST(Heights, ThreadsWriteWhatOneThreadWrites) {
    ScratchDirectory directory;
    writeRegionalGrid(directory.file("k7306u00.bin"));
    ASSERT_TRUE(writeText(directory.file("a.csv"), manyLines(1, 60000)));
    ASSERT_TRUE(writeText(directory.file("b.csv"), manyLines(2, 30000)));
    // The second option set reads standard input after a file.
    for (const std::string options : {"-c lat,lon,h --to-orthometric --report a.csv b.csv", "-c 2,3 --only a.csv -"}) {
        SCOPED_TRACE(options);
        // One thread's run is the reference, given the same standard input each time.
        const ProgramRun one = runHeights(directory, "--threads 1 " + options, manyLines(3, 5000));
        ASSERT_EQ(one.exitStatus, 1);
        // The input must hold more faults than are shown, so the cap on messages is exercised
        // across threads.
        ASSERT_NE(one.errors.find("more lines with faults not shown"), std::string::npos);
        for (const char* threads : {"2", "5", "0"}) {  // 0: one per hardware thread
            const ProgramRun many =
                runHeights(directory, std::string("--threads ") + threads + " " + options, manyLines(3, 5000));
            EXPECT_EQ(many.exitStatus, one.exitStatus) << threads;
            EXPECT_EQ(many.errors, one.errors) << threads;
            // EXPECT_TRUE on the comparison prints only the thread count on a mismatch, not two
            // outputs of several megabytes.
            EXPECT_TRUE(many.standardOutput == one.standardOutput) << threads;
        }
    }
}

}  // namespace

namespace {

// How a standard stream of the program is set up before it starts.
enum class Stream {
    captured,       // a file of the test's (standard input: empty)
    closed,         // no descriptor at all
    full,           // /dev/full: every write fails for want of space
    brokenPipe,     // a pipe whose reading end is already closed
    appendToInput,  // in.txt, opened for appending, as `>> in.txt` opens it
};

// One start of the program without a shell: its arguments, how each of its three streams is set
// up, and the file size limit.
struct StreamCase {
    const char* name;
    std::vector<std::string> arguments;  // after the program's name
    Stream in;
    Stream out;
    Stream err;
    int exitStatus;
    std::string errors;  // standard error, where it is captured
    long fileLimit = 0;  // the file size limit in bytes, 0 for none
};

// A command runs beside a grid, an input of one position, an input with a bad line, one
// that gives more than 4 KiB of output, and an earlier target.txt.
void writeStreamFixture(const ScratchDirectory& directory) {
    writeRegionalGrid(directory.file("k7306u00.bin"));
    ASSERT_TRUE(writeText(directory.file("in.txt"), "40 -100\n"));
    ASSERT_TRUE(writeText(directory.file("bad.txt"), "40 -100\nx y\n"));
    std::string many;
    // 400 lines of "40 -100 15.750\n", 15 bytes each, make 6000 bytes of output, more than the
    // 4096-byte limit one case sets.
    for (int k = 0; k < 400; ++k) many += "40 -100\n";
    ASSERT_TRUE(writeText(directory.file("many.txt"), many));
    ASSERT_TRUE(writeText(directory.file("target.txt"), "earlier\n"));
}

// Starts the program with its streams as `c` says, without a shell in between, and waits.
ProgramRun runWithStreams(const ScratchDirectory& directory, const StreamCase& c) {
    // The captured files live in a directory of their own, so the check for leftovers in
    // `directory` never sees them.
    ScratchDirectory captures;
    // GEOIDBATCH_PROGRAM from the environment, else the path the build compiled in.
    const std::string program =
        std::getenv("GEOIDBATCH_PROGRAM") != nullptr ? std::getenv("GEOIDBATCH_PROGRAM") : GEOIDBATCH_PROGRAM;
    std::vector<std::string> words = {program};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    // argv points into `words`, which lives until execv.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Captured standard input reads /dev/null, so it is empty.
    const std::string files[3] = {"/dev/null", captures.file("out"), captures.file("err")};
    const std::string input = directory.file("in.txt");
    const Stream streams[3] = {c.in, c.out, c.err};
    int pipe[2];
    // The array named pipe hides the function, hence ::pipe; the reading end is closed at once, so
    // any write to the writing end gets a broken pipe.
    if (::pipe(pipe) != 0) std::abort();
    ::close(pipe[0]);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe between fork and exec.
        if (::chdir(directory.path().c_str()) != 0) ::_exit(127);
        for (int fd = 0; fd < 3; ++fd) {
            int opened = -1;
            switch (streams[fd]) {
            case Stream::captured:
                opened = ::open(files[fd].c_str(), fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT, 0644);
                break;
            case Stream::closed: break;
            case Stream::full: opened = ::open("/dev/full", O_WRONLY); break;
            case Stream::brokenPipe: opened = ::dup(pipe[1]); break;
            case Stream::appendToInput: opened = ::open(input.c_str(), O_WRONLY | O_APPEND); break;
            }
            ::dup2(opened, fd);  // fails, leaving `fd` as it was, only for a closed stream
            // When a lower descriptor was closed, open returns that number: with standard input
            // closed, the file for descriptor 1 opens as 0, dup2 moves it onto 1 and 0 is closed
            // again; for a closed stream opened is -1 and close only returns an error.
            if (opened != fd) ::close(opened);
            if (streams[fd] == Stream::closed) ::close(fd);
        }
        ::close(pipe[1]);
        if (c.fileLimit > 0) {
            // Soft and hard limit alike, so the program cannot raise it; a write past it fails, as
            // "File too large" in the case shows.
            const rlimit limit{static_cast<rlim_t>(c.fileLimit), static_cast<rlim_t>(c.fileLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ProgramRun run;
    // -1 where the child ended by a signal rather than exiting.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.standardOutput = readWholeFile(captures.file("out"));
    run.errors = readWholeFile(captures.file("err"));
    return run;
}

// Every write is checked: a stream that fails, or that the caller closed, ends the run
// with status 2 and a message where one can be written, leaves target.txt as it was, and
// leaves no temporary behind.
TEST(Heights, WritesThatFailAndClosedStreamsEndTheRun) {
    if (testingWindowsBuild()) GTEST_SKIP() << "POSIX descriptors, pipes and limits";
    using enum Stream;
    const std::vector<StreamCase> cases = {
        {"a closed standard input is not taken by the grid file",
         {"heights", "--grid", "k7306u00.bin"},
         closed,
         captured,
         captured,
         2,
         "geoidbatch: cannot read -: Bad file descriptor\n"},
        {"the output into a closed standard output",
         {"grids", "--grid", "k7306u00.bin"},
         captured,
         closed,
         captured,
         2,
         "geoidbatch: cannot write standard output: Bad file descriptor\n"},
        {"the JSON report into a full disk",
         {"grids", "--grid", "k7306u00.bin", "--json"},
         captured,
         full,
         captured,
         2,
         "geoidbatch: cannot write standard output: No space left on device\n"},
        {"help into a full disk",
         {"heights", "--help"},
         captured,
         full,
         captured,
         2,
         "geoidbatch: cannot write standard output: No space left on device\n"},
        {"convert's summary into a closed standard output",
         {"convert", "k7306u00.bin", "out.gtx"},
         captured,
         closed,
         captured,
         2,
         "geoidbatch: cannot write standard output: Bad file descriptor\n"},
        {"the heights into a pipe nobody reads",
         {"heights", "in.txt"},
         captured,
         brokenPipe,
         captured,
         2,
         "geoidbatch: cannot write standard output: Broken pipe\n"},
        {"messages into a pipe nobody reads",
         {"heights", "-o", "target.txt", "bad.txt"},
         captured,
         captured,
         brokenPipe,
         2,
         ""},
        {"an output beyond the file size limit",
         {"heights", "-o", "target.txt", "many.txt"},
         captured,
         captured,
         captured,
         2,
         "geoidbatch: cannot write target.txt: File too large\n",
         4096},
        // Were it not refused, it would fill the disk: the limit ends it sooner.
        {"the output appended to its own input",
         {"heights", "in.txt"},
         captured,
         appendToInput,
         captured,
         2,
         "geoidbatch: in.txt: input file is output file; write the output to another file\n",
         1 << 20},
    };
    // Each case starts from a fresh fixture.
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory directory;
        writeStreamFixture(directory);
        const ProgramRun run = runWithStreams(directory, c);
        EXPECT_EQ(run.exitStatus, c.exitStatus);
        EXPECT_EQ(run.errors, c.errors);
        // Whatever failed, target.txt and in.txt must keep their contents.
        EXPECT_EQ(readWholeFile(directory.file("target.txt")), "earlier\n");
        EXPECT_EQ(readWholeFile(directory.file("in.txt")), "40 -100\n");
        for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
            // A name that starts with a dot is taken as a temporary left behind.
            EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
        }
    }
}

}  // namespace
