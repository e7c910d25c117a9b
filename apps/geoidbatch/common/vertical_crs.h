#pragma once
// The vertical CRS whose heights a set's grids give: what a grid states (its model's
// registration, its file's metadata), or what --vertical-crs declares for the grids given.
// A declaration never overrides what a grid states: one that contradicts it is refused,
// since converting with a model under another datum's name is a wrong value that looks
// right. A grid whose statement is wrong is put right where it is stated: converted to
// the grid file format (which states nothing) or registered again by `models add`.

#include <string>
#include <vector>

#include "geoidbatch/grid_report.h"
#include "geoidbatch/grid_set.h"

namespace geoidbatch {

/// `given` as the program keeps a vertical CRS: "EPSG:5703" where PROJ knows it by an
/// authority code, else its WKT on one line. Where GDAL (and with it PROJ) is at hand,
/// anything but a vertical CRS is refused: throws CommandError naming --vertical-crs.
/// Without it, taken as given.
std::string normalVerticalCrs(const std::string& given);

/// Whether two vertical CRSs as kept are the same CRS (PROJ's judgement where GDAL is at
/// hand, else the same text).
bool sameVerticalCrs(const std::string& first, const std::string& second);

/// The vertical CRS of the grids of a set, and who states it.
struct GridsVertical {
    std::string crs;  ///< "EPSG:5773" or WKT; empty where nothing states one
    /// Why there is none, for the one line that says so: "no grid states one", or the
    /// grids that state different ones.
    std::string none;
};

/// Each loaded grid's report with its vertical CRS: what it states, else `declared`
/// (normalised). Throws CommandError when `declared` contradicts what a grid states.
std::vector<GridReport> withDeclaredVerticalCrs(std::vector<GridReport> grids, const std::string& declared);

/// The vertical CRS of the loaded grids of `set` with `declared` (--vertical-crs, may be
/// empty): the one they all give. Throws CommandError as withDeclaredVerticalCrs does.
GridsVertical gridsVertical(const GridSet& set, const std::string& declared);

/// A vertical CRS as a person reads it: "EPSG:5773 (EGM96 height)" where GDAL names it.
std::string verticalCrsInWords(const std::string& crs);

}  // namespace geoidbatch
