#pragma once
// The inspection as a person reads it, as one JSON document for programs, and as one
// line per problem for --check.

#include <string>

#include "grids/grid_inspection.h"

namespace geoidbatch {

/// The report: each grid in priority order, then the overlaps. `source` names where the
/// grids came from.
std::string inspectionText(const Inspection& inspection, const std::string& source);

/// The same as a JSON document (see the manual page for its members).
std::string inspectionJson(const Inspection& inspection, const std::string& source);

/// One line per problem, or nothing.
std::string problemLines(const Inspection& inspection);

}  // namespace geoidbatch
