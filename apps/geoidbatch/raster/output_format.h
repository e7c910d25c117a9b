#pragma once
// The format `geoidbatch raster` writes and the overviews it gives the output. GeoTIFF is
// written directly; a cloud-optimised GeoTIFF (COG) is written as a GeoTIFF first, with
// its overviews, and then copied by GDAL's COG driver, which lays out tiles and overviews
// as the format requires.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gdal/gdal_library.h"
#include "raster/raster_source.h"

namespace geoidbatch {

enum class OutputFormat : std::uint8_t { geoTiff, cog };

/// GDAL's name of the format: "GTiff", "COG".
const char* formatName(OutputFormat format);

/// The format `given` names (-of, in any case), or without one: COG for an input GDAL
/// reports as laid out as a COG (IMAGE_STRUCTURE LAYOUT=COG), else GeoTIFF. Throws
/// CommandError for a format the program does not write.
OutputFormat chooseFormat(const GdalLibrary& gdal, const RasterSource& source, const std::string& given);

/// The overviews the output gets.
struct OverviewPlan {
    std::vector<int> levels;  ///< reduction factors, increasing; none for no overviews
    std::string resampling;   ///< GDAL's name of the method: "NEAREST", "AVERAGE", ...
    std::string reason;       ///< where the levels and the method come from, for the summary
};

/// The overviews of the output: as `given` says (--overviews: "none", "METHOD", or
/// "METHOD:F1,F2,..."); else the input's levels, with the method GDAL states for them
/// (RESAMPLING on an overview band or in IMAGE_STRUCTURE) or the format's default (NEAREST
/// for GeoTIFF, as gdaladdo; CUBIC for COG, as GDAL's COG driver); else for a COG, levels
/// halving the raster until it fits one block of `blockSize`, as GDAL's COG driver makes
/// them; else none. Throws CommandError for a `given` that is none of these.
OverviewPlan planOverviews(const GdalLibrary& gdal, const RasterSource& source, OutputFormat format,
                           const std::string& given, int blockSize);

/// Builds the plan's overviews inside the closed GeoTIFF at `path`, which it opens again
/// (GDAL 3.6 can deadlock building them in a dataset it is still creating on several
/// threads). Throws CommandError naming `name`.
void buildOverviews(const GdalLibrary& gdal, const std::filesystem::path& path, const OverviewPlan& plan,
                    const std::string& name);

/// The COG creation options: a GeoTIFF input's compression and predictor and, where its
/// tiles are square, their size (BLOCKSIZE); NUM_THREADS and BIGTIFF=IF_SAFER; OVERVIEWS
/// as `overviews` leaves them (FORCE_USE_EXISTING, or NONE); then `given` (-co), which
/// replace any option of the same name.
std::vector<std::string> cogCreationOptions(const GdalLibrary& gdal, const RasterSource& source, CellType type,
                                            const std::vector<std::string>& given, unsigned threads,
                                            const OverviewPlan& overviews);

/// The GeoTIFF options of the intermediate file a COG is copied from: tiles of the COG's
/// size, losslessly and quickly compressed, whatever the COG itself is to be.
std::vector<std::string> intermediateCreationOptions(const std::vector<std::string>& cogOptions, CellType type,
                                                     unsigned threads);

/// The value of the creation option `name` (in capitals) among `options`, the last one
/// given; empty where there is none.
std::string creationOptionValue(const std::vector<std::string>& options, const std::string& name);

/// What, among the creation options `given` for cells of `type`, keeps other values than
/// those computed: fewer bits a value (NBITS where GDAL honours it, DISCARD_LSB) or lossy
/// compression (JPEG; WEBP, JXL or LERC unless made lossless); empty where every value is
/// kept. GDAL takes them without a word.
std::string lossyCreationOptions(const std::vector<std::string>& given, CellType type);

/// The tile size (BLOCKSIZE) the COG options give, or GDAL's default of 512.
int cogBlockSize(const std::vector<std::string>& cogOptions);

/// Copies the GeoTIFF at `from` to a COG at `to` (replaced where it exists). Throws
/// CommandError naming `name`.
void copyToCog(const GdalLibrary& gdal, const std::filesystem::path& from, const std::filesystem::path& to,
               const std::vector<std::string>& options, const std::string& name);

}  // namespace geoidbatch
