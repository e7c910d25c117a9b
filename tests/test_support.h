#pragma once
// Helpers shared by the tests: scratch directories, grid files and loaded grids.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/grid.h"
#include "grid_file_writer.h"

using namespace geoidbatch;

/// A fresh empty directory, removed with everything in it at the end of the test.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "geoidbatch-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) std::abort();
        path_ = name.data();
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline GridHeader makeHeader(double southLat, double westLon, double latSpacing, double lonSpacing,
                             std::int32_t rowCount, std::int32_t columnCount) {
    return GridHeader{southLat, westLon, latSpacing, lonSpacing, rowCount, columnCount, 0};
}

using NodeFunction = std::function<float(int row, int column)>;

/// One grid written to a scratch directory and opened as the batch run opens it: headers
/// taken as stored, a short file's missing nodes read as NaN.
class LoadedGrid {
public:
    LoadedGrid(const GridHeader& header, const NodeFunction& nodes) : LoadedGrid(gridFileBytes(header, nodes)) {}

    explicit LoadedGrid(const std::vector<unsigned char>& fileBytes) : path_(directory_.file("grid.bin")) {
        if (!writeBytes(path_, fileBytes)) std::abort();
        GridOpening opening = openGrid(path_, MissingFile::cannotOpen, FileCheck::asStored);
        report_ = opening.report;
        grid_ = std::move(opening.grid);
    }
    LoadedGrid(const LoadedGrid&) = delete;
    LoadedGrid& operator=(const LoadedGrid&) = delete;

    bool loaded() const { return grid_.has_value(); }
    const Grid& grid() const { return *grid_; }
    const GridEntry& entry() const { return grid_->entry; }
    const GridReport& report() const { return report_; }
    const std::string& path() const { return path_; }

private:
    ScratchDirectory directory_;
    std::string path_;
    GridReport report_;
    std::optional<Grid> grid_;
};

/// Makes `directory` the working directory until the end of the scope.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& directory) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(directory);
    }
    ~WorkingDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};
