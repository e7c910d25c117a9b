// The names of statuses, grid states and grid sources, as a person reads them.

#include <filesystem>
#include <string>

#include "geoidbatch/grid_report.h"
#include "geoidbatch/grid_source.h"
#include "geoidbatch/height.h"

namespace geoidbatch {

namespace {

// An empty path or "." reads as "the working directory", so a source given as the current
// directory is never shown blank or as a bare dot.
std::string shownPath(const std::filesystem::path& path) {
    return path.empty() || path == "." ? std::string("the working directory") : path.string();
}

}  // namespace

const char* statusName(Status status) {
    switch (status) {
    case Status::spline6: return "spline6";
    case Status::spline4: return "spline4";
    case Status::quadratic3: return "quadratic3";
    case Status::outside: return "outside";
    case Status::dataLimit: return "data-limit";
    case Status::nanNode: return "nan-node";
    case Status::beyondPole: return "beyond-pole";
    }
    // Reached only by a value outside the listed enumerators, which then reads as "unknown" rather
    // than leaving the function without a return.
    return "unknown";
}

// Each state gets a fixed name for people to read; multi-word names keep their spaces, unlike the
// hyphenated status names.
const char* gridStateName(GridState state) {
    switch (state) {
    case GridState::loaded: return "loaded";
    case GridState::absent: return "absent";
    case GridState::cannotOpen: return "cannot open";
    case GridState::shortFile: return "short file";
    case GridState::unsoundHeader: return "unsound header";
    case GridState::notGridFile: return "not a grid file";
    case GridState::wrongLength: return "wrong length";
    }
    return "unknown";
}

// Only directory sources go through shownPath; a file source shows its path as given, even when
// empty, and a model source shows its name after "model ".
std::string gridSourceName(const GridSource& source) {
    switch (source.kind) {
    case GridSource::Kind::directory: return shownPath(source.path);
    case GridSource::Kind::file: return source.path.string();
    case GridSource::Kind::model: return "model " + source.name;
    }
    return {};
}

}  // namespace geoidbatch
