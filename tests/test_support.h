#pragma once
// Helpers shared by the tests: scratch directories, grid files and loaded grid tables.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "grid_file_writer.h"
#include "grid_files.h"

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

/// One grid written to a scratch directory and loaded as slot 0 of a grid table.
class LoadedGrid {
public:
    LoadedGrid(const GridHeader& header, const NodeFunction& nodes)
        : LoadedGrid(gridFileBytes(header, nodes)) {}

    explicit LoadedGrid(const std::vector<unsigned char>& fileBytes) {
        const std::string path = directory_.file("grid.bin");
        if (!writeBytes(path, fileBytes)) std::abort();
        table_.gridFiles[0] = GridFile{openFileForReading(path.c_str()), nullptr, 0};
        table_.gridCount = loadGridHeaders(table_.gridFiles, scratch_, table_.entries, 3);
    }
    ~LoadedGrid() {
        for (int slot = 0; slot < table_.gridCount; ++slot) closeGridFile(table_.gridFiles[slot]);
    }
    LoadedGrid(const LoadedGrid&) = delete;
    LoadedGrid& operator=(const LoadedGrid&) = delete;

    bool loaded() const { return table_.gridCount == 1; }
    const GridTable& table() const { return table_; }
    const GridEntry& entry() const { return table_.entries[0]; }
    GridFile& file() { return table_.gridFiles[0]; }

private:
    ScratchDirectory directory_;
    GridTable table_;
    unsigned char scratch_[HEADER_READ_SIZE] = {};
};

/// Makes `directory` the working directory until the end of the scope.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& directory)
        : previous_(std::filesystem::current_path()) {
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
