#pragma once
// geoidbatch: geoid heights interpolated from regional grid files.
//
// Open a GridSet once, from directories, files and installed models in priority, and ask
// it for heights from any number of threads. Values are exact to the bit; when they are
// the very doubles the batch run writes to "output.usr" is said once, at
// RADIANS_TO_DEGREES in grid_set.h.

#include "geoidbatch/grid_header.h"
#include "geoidbatch/grid_report.h"
#include "geoidbatch/grid_set.h"
#include "geoidbatch/grid_source.h"
#include "geoidbatch/height.h"
#include "geoidbatch/height_conversion.h"
#include "geoidbatch/height_unit.h"
#include "geoidbatch/version.h"
