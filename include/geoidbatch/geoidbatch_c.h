#ifndef GEOIDBATCH_GEOIDBATCH_C_H
#define GEOIDBATCH_GEOIDBATCH_C_H
/* geoidbatch's C interface: geoid heights interpolated from grid files, for C (C99 and
 * later) and for every language that calls C (ctypes, cffi, Rust, Go, Julia, R, C#). The
 * values are the very doubles of the C++ library; when they are the batch run's is said
 * once, at RADIANS_TO_DEGREES in grid_set.h.
 *
 * Ownership: a grid set comes from geoidbatch_open_directory, _files, _model or _sources and is the
 * caller's until geoidbatch_close(). Strings the library returns stay the library's: a
 * grid's name lives as long as its set, an error message until the next failing call on
 * the same thread, the version for ever. The library keeps no pointer to the caller's
 * strings or arrays after a call returns.
 *
 * Thread safety: an open set never changes. Every function may be called from any number
 * of threads at once, on one set or on several, except geoidbatch_close(), which must be
 * the last call on its set. Error messages are kept for each thread apart.
 *
 * Errors: a function that can fail returns GEOIDBATCH_OK or one of the error codes below,
 * leaves a message for geoidbatch_last_error() and writes none of its outputs. Nothing is
 * printed, nothing ends the process, and no C++ exception leaves the library.
 *
 * Paths are byte strings as the system takes them (UTF-8 on Windows). Angles are degrees
 * unless GEOIDBATCH_RADIANS is given; longitudes are east-positive in any convention. */

#include <stddef.h>
#include <stdint.h>

#include "geoidbatch/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a function returns. */
#define GEOIDBATCH_OK 0
/* An argument cannot be used: a NULL set or output pointer, arrays of different lengths, a
 * name no model can have, an empty list of files or sources, an unknown flag or source
 * kind, a grid index beyond the count. */
#define GEOIDBATCH_ERROR_ARGUMENT 1
/* The directory or the model is not there (a path that is not a directory counts as no
 * directory), or a file is not (unless GEOIDBATCH_OPEN_SKIP_MISSING). The message for a
 * model lists the directories searched. */
#define GEOIDBATCH_ERROR_NOT_FOUND 2
/* It is there, and no grid in it loads; the message says why for each file. */
#define GEOIDBATCH_ERROR_NO_GRID 3
/* Memory ran out. */
#define GEOIDBATCH_ERROR_MEMORY 4
/* Anything else the system refused; the message says what. */
#define GEOIDBATCH_ERROR_SYSTEM 5

/* How a position got its value, or why it has none (the statuses of the height calls). */
#define GEOIDBATCH_STATUS_SPLINE6 0    /* natural splines over 6x6 nodes */
#define GEOIDBATCH_STATUS_SPLINE4 1    /* the same over 4x4 nodes, near a grid's edge */
#define GEOIDBATCH_STATUS_QUADRATIC3 2 /* a 3x3 fit along a grid's northern and eastern limit */
#define GEOIDBATCH_STATUS_OUTSIDE 3    /* no grid covers the position (no value) */
#define GEOIDBATCH_STATUS_DATA_LIMIT 4 /* the 3x3 fit met a node beyond +-99.999 (no value) */
#define GEOIDBATCH_STATUS_NAN_NODE 5   /* a spline window held a NaN node (no value) */
/* The latitude lies beyond +-90 degrees by more than 1e-9 (the rounding of radians),
 * whatever a grid's rows hold (no value). */
#define GEOIDBATCH_STATUS_BEYOND_POLE 6

/* Flags of the height calls, combined with |. */
/* Latitudes and longitudes are radians, multiplied by the batch run's own factor
 * 57.29577951308 (RADIANS_TO_DEGREES in grid_set.h). */
#define GEOIDBATCH_RADIANS 1u
/* Longitudes are compared with the grids as given. Without it, a negative longitude is
 * first moved up by 360, as the batch run does, and when no grid covers it, each grid in
 * priority is tried with the longitude moved by whole turns into its own range. */
#define GEOIDBATCH_LONGITUDES_AS_GIVEN 2u
/* Where the first grid that covers a position meets an unusable node (data-limit or
 * nan-node), the next grid in priority that covers it and gives a value serves; where none
 * does, the first grid's result stands (QueryOptions::fallThrough in C++). */
#define GEOIDBATCH_FALL_THROUGH 4u

/* The kinds of source geoidbatch_open_sources takes. */
#define GEOIDBATCH_SOURCE_DIRECTORY 0 /* the batch run's eighteen fixed names, in their priority */
#define GEOIDBATCH_SOURCE_FILE 1      /* one grid file of any name */
#define GEOIDBATCH_SOURCE_MODEL 2     /* an installed model, by name */

/* One place grids are taken from: `text` is the directory ("" for the working directory),
 * the file, or the model's name. */
typedef struct geoidbatch_source {
    int kind;
    const char* text;
} geoidbatch_source;

/* Flags of geoidbatch_open_sources, combined with |. */
/* A file source that does not exist is skipped like any named file that cannot be used.
 * Without it, it fails with GEOIDBATCH_ERROR_NOT_FOUND (MissingFiles in grid_set.h). */
#define GEOIDBATCH_OPEN_SKIP_MISSING 1u
/* The headers taken as stored, the batch run's way (FileCheck::asStored in grid_set.h). */
#define GEOIDBATCH_OPEN_AS_STORED 2u

/* What geoidbatch_grid_text tells of a loaded grid. */
#define GEOIDBATCH_GRID_PATH 0         /* the path, as opened (what geoidbatch_grid_name gives) */
#define GEOIDBATCH_GRID_FORMAT 1       /* the file's format: "grid file", "GTX", "ISG 2.0", ... */
#define GEOIDBATCH_GRID_MODEL_NAME 2   /* the model's name, where something states it, else "" */
#define GEOIDBATCH_GRID_VERTICAL_CRS 3 /* the vertical CRS of its heights, as stated, else "" */

/* Grids opened once, in an order of priority: the first grid that covers a position
 * serves it. */
typedef struct geoidbatch_grid_set geoidbatch_grid_set;

/* The library's version, "MAJOR.MINOR.PATCH", of the library that runs. */
GEOIDBATCH_API const char* geoidbatch_version(void);

/* The message of the last call on this thread that failed, or "" when none has. */
GEOIDBATCH_API const char* geoidbatch_last_error(void);

/* The status's name as the command line shows it ("spline6", "outside", "data-limit",
 * ...), or "unknown". */
GEOIDBATCH_API const char* geoidbatch_status_name(int status);

/* Opens the batch run's eighteen fixed grid names (k7306u00.bin ... k7306g00.bin) in
 * `directory`, in their priority; names that are absent are skipped. On success *set is
 * the new set. */
GEOIDBATCH_API int geoidbatch_open_directory(const char* directory, geoidbatch_grid_set** set);

/* Opens `count` grid files of any names, files[0] first in priority, as C++ openFiles does:
 * a file that is missing fails with GEOIDBATCH_ERROR_NOT_FOUND; one that cannot be used is
 * skipped, and the set opens when at least one loads. */
GEOIDBATCH_API int geoidbatch_open_files(const char* const* files, size_t count, geoidbatch_grid_set** set);

/* Opens the model `name` ("egm96-15": letters, digits, '.', '_' and '-', not starting
 * with '.'): its file in the first model directory that holds one, in the order of
 * GridSet::modelDirectories() in grid_set.h (GEOIDBATCH_MODEL_PATH first). */
GEOIDBATCH_API int geoidbatch_open_model(const char* name, geoidbatch_grid_set** set);

/* Opens `count` sources (directories, files and models), sources[0] first in priority, as
 * GridSet::open does in C++: a file reached twice is opened once, at its first place.
 * `open_flags` are the GEOIDBATCH_OPEN_ flags, or 0. */
GEOIDBATCH_API int geoidbatch_open_sources(const geoidbatch_source* sources, size_t count, unsigned open_flags,
                                           geoidbatch_grid_set** set);

/* Closes a set and frees what it holds; NULL is ignored. */
GEOIDBATCH_API void geoidbatch_close(geoidbatch_grid_set* set);

/* The number of loaded grids. */
GEOIDBATCH_API int geoidbatch_grid_count(const geoidbatch_grid_set* set, size_t* count);

/* The path of loaded grid `index` (0 has the highest priority), as it was opened. */
GEOIDBATCH_API int geoidbatch_grid_name(const geoidbatch_grid_set* set, size_t index, const char** name);

/* What loaded grid `index` is, as `which` (a GEOIDBATCH_GRID_ constant) asks: a string that
 * lives as long as the set. */
GEOIDBATCH_API int geoidbatch_grid_text(const geoidbatch_grid_set* set, size_t index, int which, const char** text);

/* The height at one position: *value is NaN where there is none. `status` and `grid` may
 * be NULL; *grid is the serving grid's index, or -1 when none served. */
GEOIDBATCH_API int geoidbatch_height(const geoidbatch_grid_set* set, double lat, double lon, unsigned flags,
                                     double* value, uint8_t* status, int32_t* grid);

/* Heights of many positions: values[k] for (lat[k], lon[k]), exactly what
 * geoidbatch_height gives for each. Every array comes with its length, and the lengths
 * must be equal. `statuses` and `grids` may be NULL with a length of 0 when they are not
 * wanted. `threads` share the work: 0 for one per hardware thread, 1 for the calling
 * thread alone; the values are the same whatever the count. */
GEOIDBATCH_API int geoidbatch_heights(const geoidbatch_grid_set* set, const double* lat, size_t lat_count,
                                      const double* lon, size_t lon_count, double* values, size_t value_count,
                                      uint8_t* statuses, size_t status_count, int32_t* grids, size_t grid_count,
                                      unsigned flags, unsigned threads);

/* Heights of a lattice: every latitude of `lat` with every longitude of `lon`, as the cells
 * of a raster in geographic coordinates are. values[r * lon_count + c] (and statuses, grids,
 * which may be NULL with a length of 0) for (lat[r], lon[c]), exactly what
 * geoidbatch_heights gives for that position, bit for bit (heightsOnLattice in C++). The
 * output lengths must be lat_count * lon_count. Flags and threads as geoidbatch_heights. */
GEOIDBATCH_API int geoidbatch_heights_on_lattice(const geoidbatch_grid_set* set, const double* lat, size_t lat_count,
                                                 const double* lon, size_t lon_count, double* values,
                                                 size_t value_count, uint8_t* statuses, size_t status_count,
                                                 int32_t* grids, size_t grid_count, unsigned flags, unsigned threads);

#ifdef __cplusplus
}
#endif

#endif
