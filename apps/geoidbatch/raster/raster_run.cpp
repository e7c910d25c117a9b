#include "raster/raster_run.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ordered_pipeline.h"
#include "common/progress.h"
#include "projection/centre_placement.h"

namespace geoidbatch {

namespace {

// A window of the raster, in cells from the top-left corner.
struct Window {
    int column = 0;
    int row = 0;
    int columns = 0;
    int rows = 0;

    std::size_t cells() const { return static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows); }
};

// The raster cut into pieces of whole blocks: bands of full rows where a band of block
// rows is small enough, else runs of blocks along a band; numbered row by row. A block
// larger than a piece is cut into rows of it, so that a piece never holds more than
// PIECE_CELLS cells, whatever the format's blocks.
class PieceLayout {
public:
    explicit PieceLayout(const RasterSource& source) : columns_(source.columns), rows_(source.rows) {
        const std::size_t columns = static_cast<std::size_t>(columns_);
        const std::size_t blockColumns =
            std::clamp<std::size_t>(static_cast<std::size_t>(source.blockColumns), 1, columns);
        const std::size_t blockRows =
            std::clamp<std::size_t>(static_cast<std::size_t>(source.blockRows), 1, static_cast<std::size_t>(rows_));
        std::size_t pieceColumns = columns;
        std::size_t pieceRows = blockRows;
        if (blockColumns * blockRows > PIECE_CELLS) {
            pieceColumns = std::min(blockColumns, PIECE_CELLS);
            pieceRows = PIECE_CELLS / pieceColumns;
        } else if (columns * blockRows <= PIECE_CELLS) {
            pieceRows = blockRows * (PIECE_CELLS / (columns * blockRows));
        } else {
            pieceColumns = blockColumns * (PIECE_CELLS / (blockColumns * blockRows));
        }
        pieceColumns_ = static_cast<int>(std::min(pieceColumns, columns));
        pieceRows_ = static_cast<int>(std::min(pieceRows, static_cast<std::size_t>(rows_)));
        across_ = (columns_ + pieceColumns_ - 1) / pieceColumns_;
        down_ = (rows_ + pieceRows_ - 1) / pieceRows_;
    }

    std::uint64_t count() const { return static_cast<std::uint64_t>(across_) * static_cast<std::uint64_t>(down_); }

    Window window(std::uint64_t index) const {
        Window window;
        window.column = static_cast<int>(index % static_cast<std::uint64_t>(across_)) * pieceColumns_;
        window.row = static_cast<int>(index / static_cast<std::uint64_t>(across_)) * pieceRows_;
        window.columns = std::min(pieceColumns_, columns_ - window.column);
        window.rows = std::min(pieceRows_, rows_ - window.row);
        return window;
    }

private:
    int columns_;
    int rows_;
    int pieceColumns_ = 1;
    int pieceRows_ = 1;
    int across_ = 1;
    int down_ = 1;
};

// A piece in flight, and the working storage it keeps from one use of its slot to the next.
struct Piece {
    Window window;
    std::vector<double> heights;  // the cells as read
    std::vector<double> lat;      // of each row (a lattice) or of each placed cell
    std::vector<double> lon;      // of each column (a lattice) or of each placed cell
    std::vector<int> placedWell;  // for each placed cell: PROJ placed it
    std::vector<double> geoid;    // N of each cell (a lattice) or of each placed cell
    std::vector<Status> statuses;
    std::vector<unsigned char> cells;  // the output
    CellCounts counts;
};

// Whether a cell needs N: every cell for --geoid, else every cell with a height.
bool needsGeoid(const CellRule& rule, double height) {
    return rule.mode == HeightConversion::none || !isNoData(rule, height);
}

// A lattice: latitudes by row, longitudes by column, every cell fitted.
void fitLattice(const RasterJob& job, Piece& piece) {
    const Window& w = piece.window;
    const double* t = job.source->transform;
    piece.lat.resize(static_cast<std::size_t>(w.rows));
    piece.lon.resize(static_cast<std::size_t>(w.columns));
    for (int r = 0; r < w.rows; ++r)
        piece.lat[static_cast<std::size_t>(r)] = cellCentre(t, {.column = w.column, .row = w.row + r}).y;
    for (int c = 0; c < w.columns; ++c)
        piece.lon[static_cast<std::size_t>(c)] = cellCentre(t, {.column = w.column + c, .row = w.row}).x;
    piece.geoid.resize(w.cells());
    piece.statuses.resize(w.cells());
    QueryOptions options;
    options.threads = 1;
    options.fallThrough = job.fallThrough;
    job.grids->heightsOnLattice(piece.lat, piece.lon, piece.geoid, piece.statuses, {}, options);
}

// Centres along each side of the lattice on which the placement's shortcut is checked.
constexpr int CHECKED_STEPS = 16;

// The placement of a projected raster's centres, its shortcut checked at centres spread over
// the whole raster, its corners included; for a raster that is not projected, none.
std::unique_ptr<CentrePlacement> placementOf(const GdalLibrary& gdal, const RasterSource& source, std::size_t slots) {
    std::vector<double> x;
    std::vector<double> y;
    if (source.placement == Placement::projected) {
        for (int i = 0; i <= CHECKED_STEPS; ++i) {
            for (int j = 0; j <= CHECKED_STEPS; ++j) {
                const CellIndex at{.column = static_cast<int>(std::int64_t{source.columns - 1} * j / CHECKED_STEPS),
                                   .row = static_cast<int>(std::int64_t{source.rows - 1} * i / CHECKED_STEPS)};
                const Centre centre = cellCentre(source.transform, at);
                x.push_back(centre.x);
                y.push_back(centre.y);
            }
        }
    }
    return std::make_unique<CentrePlacement>(
        gdal, source.placement == Placement::projected ? source.crs.get() : nullptr, x, y, slots);
}

// Each cell that needs N placed on its own: through PROJ for a projected raster.
void fitCells(const RasterJob& job, Piece& piece, const CentrePlacement& placement, std::size_t slot) {
    const Window& w = piece.window;
    piece.lat.clear();
    piece.lon.clear();
    std::size_t cell = 0;
    for (int r = 0; r < w.rows; ++r) {
        for (int c = 0; c < w.columns; ++c, ++cell) {
            if (!needsGeoid(job.rule, piece.heights[cell])) continue;
            const Centre centre = cellCentre(job.source->transform, {.column = w.column + c, .row = w.row + r});
            piece.lon.push_back(centre.x);
            piece.lat.push_back(centre.y);
        }
    }
    const std::size_t placed = piece.lat.size();
    piece.placedWell.resize(placed);
    if (job.source->placement == Placement::projected) {
        placement.place(slot, piece.lon, piece.lat, piece.placedWell);
    } else {
        std::fill(piece.placedWell.begin(), piece.placedWell.end(), 1);  // already in latitude and longitude
    }
    piece.geoid.resize(placed);
    piece.statuses.resize(placed);
    QueryOptions options;
    options.threads = 1;
    options.fallThrough = job.fallThrough;
    job.grids->heights(piece.lat, piece.lon, piece.geoid, piece.statuses, {}, options);
}

// A cell's centre in latitude and longitude.
struct GeographicCentre {
    double lat;
    double lon;
};

// A piece's arrays and rule as a conversion loop reads them. Held apart from the piece:
// the output is written as bytes, which may alias anything reached through a reference,
// and the compiler would read all of it again after every cell.
template <typename Cell>
struct PieceCells {
    CellRule rule;
    const double* heights;
    const double* geoid;  // of each cell (a lattice) or of each placed cell
    const Status* statuses;
    const int* placedWell;  // null for a lattice
    const double* lat;
    const double* lon;
    void* cells;
    Window window;
    CellCounts counts;
    std::size_t placedCells;  // placed cells converted so far

    // The latitude and longitude of cell `at` of a lattice, or of placed cell `at`.
    GeographicCentre centre(std::size_t at) const {
        if (placedWell != nullptr) return GeographicCentre{lat[at], lon[at]};
        const auto columns = static_cast<std::size_t>(window.columns);
        return GeographicCentre{lat[at / columns], lon[at % columns]};
    }

    void storeNoData(std::size_t cell) {
        // The nodata value fits the output type (holdsExactly), so it is stored as it is.
        static_cast<void>(storeAs<Cell>(rule.outputNoData, rule.outputNoData, cells, cell));
    }

    // One cell that needs N: its own in a lattice, else the next placed cell's.
    void convert(std::size_t cell) {
        const std::size_t at = placedWell == nullptr ? cell : placedCells++;
        const double geoidHeight = geoid[at];
        const Status status = statuses[at];
        const auto columns = static_cast<std::size_t>(window.columns);
        if (placedWell != nullptr && placedWell[at] == 0) {
            counts.addUnplaced(window.row + static_cast<std::int64_t>(cell / columns),
                               window.column + static_cast<std::int64_t>(cell % columns));
            storeNoData(cell);
            return;
        }
        if (!hasValue(status)) {
            if (status == Status::outside || status == Status::beyondPole) {
                const GeographicCentre where = centre(at);
                counts.addOutside(window.row + static_cast<std::int64_t>(cell / columns),
                                  window.column + static_cast<std::int64_t>(cell % columns), where.lat, where.lon);
            } else {
                ++counts.unusable;
            }
            storeNoData(cell);
            return;
        }
        double height = 0;
        if (rule.mode != HeightConversion::none) {
            height = heights[cell];
            if (rule.scale != 1.0 || rule.offset != 0.0) height = height * rule.scale + rule.offset;
        }
        if (storeAs<Cell>(convertedHeight(height, geoidHeight, rule.mode, rule.unit), rule.outputNoData, cells, cell)) {
            ++counts.converted;
        } else {
            ++counts.unfit;
        }
    }

    void convertAll() {
        for (std::size_t cell = 0; cell < window.cells(); ++cell) {
            if (needsGeoid(rule, heights[cell])) {
                convert(cell);
            } else {
                ++counts.noData;
                storeNoData(cell);
            }
        }
    }
};

void convertPiece(const RasterJob& job, Piece& piece) {
    piece.cells.resize(piece.window.cells() * cellSize(job.rule.outputType));
    const bool lattice = job.source->placement == Placement::lattice;
    withCellType(job.rule.outputType, [&](auto cell) {
        PieceCells<decltype(cell)> cells{job.rule,
                                         piece.heights.data(),
                                         piece.geoid.data(),
                                         piece.statuses.data(),
                                         lattice ? nullptr : piece.placedWell.data(),
                                         piece.lat.data(),
                                         piece.lon.data(),
                                         piece.cells.data(),
                                         piece.window,
                                         CellCounts{},
                                         0};
        cells.convertAll();
        piece.counts = cells.counts;
    });
}

class RasterRun {
public:
    RasterRun(const RasterJob& job, GDALDatasetH output) :
        job_(job),
        layout_(*job.source),
        outputBand_(job.gdal->GDALGetRasterBand(output, 1)),
        progress_(job.progress,
                  static_cast<std::uint64_t>(job.source->columns) * static_cast<std::uint64_t>(job.source->rows),
                  "%.1f M cells/s") {}

    CellCounts run();

private:
    bool read(Piece& piece, std::uint64_t index);
    void convert(Piece& piece, std::size_t slot, const CentrePlacement& placement) const;
    bool write(const Piece& piece);
    void runPieces();

    const RasterJob& job_;
    PieceLayout layout_;
    GDALRasterBandH outputBand_;
    Progress progress_;
    CellCounts totals_;
    std::uint64_t cellsDone_ = 0;
    std::string failure_;
};

bool RasterRun::read(Piece& piece, std::uint64_t index) {
    if (index >= layout_.count()) return false;
    piece.window = layout_.window(index);
    const Window& w = piece.window;
    piece.heights.resize(w.cells());
    // --geoid needs no heights; its cells are read all the same, so that a file that
    // cannot be read is told at once.
    const GdalLibrary& gdal = *job_.gdal;
    if (gdal.GDALRasterIO(job_.source->band, GF_Read, w.column, w.row, w.columns, w.rows, piece.heights.data(),
                          w.columns, w.rows, GDT_Float64, 0, 0) != CE_None) {
        failure_ = "cannot read rows " + std::to_string(w.row) + ".." + std::to_string(w.row + w.rows - 1) + ": " +
                   QuietGdal::gdalMessage(gdal);
        return false;
    }
    if (job_.source->signedBytes) {
        for (double& height : piece.heights) {
            if (height > 127.0) height -= 256.0;
        }
    }
    return true;
}

void RasterRun::convert(Piece& piece, std::size_t slot, const CentrePlacement& placement) const {
    const QuietGdal quiet(*job_.gdal);  // PROJ's complaints about a centre it cannot place
    if (job_.source->placement == Placement::lattice) {
        fitLattice(job_, piece);
    } else {
        fitCells(job_, piece, placement, slot);
    }
    convertPiece(job_, piece);
}

bool RasterRun::write(const Piece& piece) {
    const GdalLibrary& gdal = *job_.gdal;
    const QuietGdal quiet(gdal);
    const Window& w = piece.window;
    if (gdal.GDALRasterIO(outputBand_, GF_Write, w.column, w.row, w.columns, w.rows,
                          const_cast<unsigned char*>(piece.cells.data()), w.columns, w.rows,
                          gdalType(job_.rule.outputType), 0, 0) != CE_None) {
        failure_ = "cannot write rows " + std::to_string(w.row) + ".." + std::to_string(w.row + w.rows - 1) + ": " +
                   quiet.lastMessage();
        return false;
    }
    totals_ += piece.counts;
    cellsDone_ += w.cells();
    progress_.update({.done = cellsDone_, .items = cellsDone_});
    return true;
}

void RasterRun::runPieces() {
    OrderedPipeline pipeline(job_.threads);
    std::vector<Piece> slots(pipeline.slots());
    const std::unique_ptr<CentrePlacement> placement = placementOf(*job_.gdal, *job_.source, pipeline.slots());
    OrderedPipeline::Stages stages;
    stages.produce = [&](std::size_t slot, std::uint64_t index) { return read(slots[slot], index); };
    stages.prepare = [&](std::size_t slot, std::uint64_t) { convert(slots[slot], slot, *placement); };
    stages.consume = [&](std::size_t slot, std::uint64_t) { return write(slots[slot]); };
    pipeline.run(stages);
}

CellCounts RasterRun::run() {
    const QuietGdal quiet(*job_.gdal);
    runPieces();
    progress_.erase();
    if (!failure_.empty()) throw CommandError(failure_);
    return totals_;
}

}  // namespace

CellCounts convertRaster(const RasterJob& job, GDALDatasetH output) {
    RasterRun run(job, output);
    return run.run();
}

}  // namespace geoidbatch
