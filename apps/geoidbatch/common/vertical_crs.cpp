/*
 * Normalises, compares and names vertical CRSs through GDAL's OSR calls where the build has GDAL
 * and it loads, else by their text alone. normalVerticalCrs turns a --vertical-crs argument into
 * an authority code or one-line WKT. withDeclaredVerticalCrs writes that into loaded grids that
 * state none and refuses it where a grid states another. gridsVertical then looks for the one CRS
 * all grids share, and verticalCrsInWords gives the printable form every message here uses.
 */
#include "common/vertical_crs.h"

#include <utility>

#include "common/failure.h"
#include "common/printable_text.h"

#ifdef GEOIDBATCH_WITH_GDAL
#include "gdal/gdal_library.h"
#endif

namespace geoidbatch {

namespace {

#ifdef GEOIDBATCH_WITH_GDAL
// Null when GDAL cannot be loaded; the reason is dropped, since every caller falls back to the
// text.
const GdalLibrary* gdalAtHand() {
    std::string why;
    return loadGdal(why);
}

// The CRS that `crs` (as kept, or as given) stands for; an empty one when PROJ cannot read it.
GdalSpatialReference readCrs(const GdalLibrary& gdal, const std::string& crs) {
    const QuietGdal quiet(gdal);
    GdalSpatialReference read(gdal, gdal.OSRNewSpatialReference(nullptr));
    // Callers tell a failed read by get() returning null.
    if (gdal.OSRSetFromUserInput(read.get(), crs.c_str()) != OGRERR_NONE) return {};
    return read;
}
#endif

// Only the file's last component, as UTF-8 bytes, so messages name the grid without its folders.
std::string gridName(const GridReport& grid) {
    const std::u8string name = grid.path.filename().u8string();
    return {name.begin(), name.end()};
}

}  // namespace

std::string normalVerticalCrs(const std::string& given) {
    // An empty argument means nothing was declared and passes on as empty.
    if (given.empty()) return given;
#ifdef GEOIDBATCH_WITH_GDAL
    const std::string option = "--vertical-crs";
    const GdalLibrary* gdal = gdalAtHand();
    // Without a loadable GDAL the text is kept as given, unchecked.
    if (gdal == nullptr) return given;
    const GdalSpatialReference crs = readCrs(*gdal, given);
    // For messages the argument is cut to its first 60 bytes plus "...", so a 300-byte WKT shows
    // 60 of them. A sequence cut mid-character is then written as \xHH.
    const std::string shown = printableText(given.size() > 60 ? given.substr(0, 60) + "..." : given);
    if (crs.get() == nullptr) {
        throw CommandError(option + " " + shown +
                           ": PROJ does not read it as a CRS; give an authority code such as EPSG:5703, or WKT");
    }
    // OSRIsVertical is also true for a compound CRS with a vertical part, so compound ones are
    // refused separately; only a purely vertical CRS passes.
    if (gdal->OSRIsVertical(crs.get()) == 0 || gdal->OSRIsCompound(crs.get()) != 0) {
        const char* name = gdal->OSRGetName(crs.get());
        throw CommandError(option + " " + shown + " is " + (name != nullptr ? name : "a CRS") +
                           ", not a vertical CRS; give the vertical CRS whose heights the grids give, such as "
                           "EPSG:5703 (NAVD88 height)");
    }
    const char* authority = gdal->OSRGetAuthorityName(crs.get(), nullptr);
    const char* code = gdal->OSRGetAuthorityCode(crs.get(), nullptr);
    // A CRS PROJ identifies by authority is kept as "EPSG:5703" whether it came as that code or as
    // WKT carrying it.
    if (authority != nullptr && code != nullptr) return std::string(authority) + ":" + code;
    char* text = nullptr;
    // WKT2_2019 on one line, so the kept text fits one field.
    const char* const options[] = {"FORMAT=WKT2_2019", "MULTILINE=NO", nullptr};
    std::string wkt = given;
    // When the export fails, the argument as given is kept.
    if (gdal->OSRExportToWktEx(crs.get(), &text, options) == OGRERR_NONE && text != nullptr) wkt = text;
    gdal->VSIFree(text);
    return wkt;
#else
    return given;
#endif
}

bool sameVerticalCrs(const std::string& first, const std::string& second) {
    // Equal texts match even without GDAL. Different texts match only where both parse and PROJ
    // judges them the same, so without GDAL "EPSG:5703" and its WKT differ.
    if (first == second) return true;
#ifdef GEOIDBATCH_WITH_GDAL
    if (const GdalLibrary* gdal = gdalAtHand()) {
        const GdalSpatialReference one = readCrs(*gdal, first);
        const GdalSpatialReference other = readCrs(*gdal, second);
        return one.get() != nullptr && other.get() != nullptr && gdal->OSRIsSame(one.get(), other.get()) != 0;
    }
#endif
    return false;
}

std::vector<GridReport> withDeclaredVerticalCrs(std::vector<GridReport> grids, const std::string& declared) {
    const std::string crs = normalVerticalCrs(declared);
    // An empty declaration leaves every report as it came.
    if (crs.empty()) return grids;
    for (GridReport& grid : grids) {
        // Grids not loaded are neither filled nor checked against the declaration.
        if (grid.state != GridState::loaded) continue;
        // The declaration fills only a blank statement; a grid's own statement that PROJ judges
        // another CRS stops the command.
        if (grid.verticalCrs.empty()) {
            grid.verticalCrs = crs;
        } else if (!sameVerticalCrs(grid.verticalCrs, crs)) {
            throw CommandError("--vertical-crs " + verticalCrsInWords(crs) + " contradicts " +
                               printableText(gridName(grid)) + ", which states " +
                               verticalCrsInWords(grid.verticalCrs) +
                               "; drop --vertical-crs to use the grid as it states, or register it again with "
                               "`geoidbatch models add FILE --force --vertical-crs CRS` where its statement is wrong");
        }
    }
    return grids;
}

GridsVertical gridsVertical(const GridSet& set, const std::string& declared) {
    // The declaration is applied first, so a grid with no statement counts as stating the declared
    // CRS.
    const std::vector<GridReport> grids = withDeclaredVerticalCrs(set.grids(), declared);
    GridsVertical vertical;
    for (const GridReport& grid : grids) {
        // The first grid with no CRS ends the search, leaving crs empty and naming that grid in
        // none.
        if (grid.verticalCrs.empty()) {
            vertical.crs.clear();
            vertical.none = printableText(gridName(grid)) + " states no vertical CRS";
            return vertical;
        }
        // The first grid's CRS is what each later grid is compared with. Grids stating EPSG:5703,
        // EPSG:5703 and EPSG:5773 stop at the third, and the message names the first's and the
        // third's.
        if (vertical.crs.empty()) {
            vertical.crs = grid.verticalCrs;
        } else if (!sameVerticalCrs(vertical.crs, grid.verticalCrs)) {
            vertical.crs.clear();
            vertical.none = "the grids state different vertical CRSs (" +
                            verticalCrsInWords(grids.front().verticalCrs) + ", " +
                            verticalCrsInWords(grid.verticalCrs) + ")";
            return vertical;
        }
    }
    // With no grids both fields stay empty.
    return vertical;
}

std::string verticalCrsInWords(const std::string& crs) {
#ifdef GEOIDBATCH_WITH_GDAL
    if (const GdalLibrary* gdal = gdalAtHand()) {
        const GdalSpatialReference read = readCrs(*gdal, crs);
        const char* name = read.get() != nullptr ? gdal->OSRGetName(read.get()) : nullptr;
        // A null or empty name falls through to the plain text.
        if (name != nullptr && *name != '\0') {
            // WKT names itself; an authority code is shown with the name it stands for.
            if (crs.find('[') != std::string::npos) return printableText(name);
            // For example, "EPSG:5703" becomes "EPSG:5703 (NAVD88 height)".
            return printableText(crs + " (" + name + ")");
        }
    }
#endif
    // Without a name, the text is cut to 60 bytes as normalVerticalCrs cuts it for its messages.
    return printableText(crs.size() > 60 ? crs.substr(0, 60) + "..." : crs);
}

}  // namespace geoidbatch
