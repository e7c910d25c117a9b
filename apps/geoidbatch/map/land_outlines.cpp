/*
 * Decodes the binary coastline file and finds it on disk. The file holds a fixed magic, then
 * varints giving a version, a unit count and a number of levels. Each level has an id, a ring
 * count and rings of delta-coded points. decodeLandOutlines walks the levels in order, decoding
 * the ones it skips as well, until it reaches the id for the wanted detail. loadLandOutlines tries
 * the candidate paths in order and decodes the first one it can open, reporting any problem in the
 * result rather than by throwing.
 */
#include "map/land_outlines.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>

#include "io/install_layout.h"
#include "io/platform.h"

namespace geoidbatch {

namespace {

constexpr std::string_view MAGIC = "geoidbatch-land\n";
constexpr const char* FILE_NAME = "land-outlines.bin";

// Reads the varints of a land file; any read past its end, or a value too long for 62
// bits, sets `failed` and reads 0.
struct VarintReader {
    // Refers to the caller's bytes, which must outlive the reader.
    const std::string& bytes;
    std::size_t at = 0;
    bool failed = false;

    // Little-endian base-128: each byte gives 7 low bits and a set top bit means more follow, so
    // 0x96 0x01 reads 0x16 | 1 << 7 = 150. After nine bytes it stops and fails.
    std::uint64_t next() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 63; shift += 7) {
            if (at >= bytes.size()) break;
            const auto byte = static_cast<unsigned char>(bytes[at++]);
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        failed = true;
        return 0;
    }
    // Zigzag decoding: 0 gives 0, 1 gives -1, 2 gives 1, 3 gives -2.
    std::int64_t signedNext(std::uint64_t encoded) const {
        return (encoded & 1) != 0 ? -static_cast<std::int64_t>(encoded >> 1) - 1
                                  : static_cast<std::int64_t>(encoded >> 1);
    }
    // Whether `count` items of at least `each` bytes can still follow.
    bool holds(std::uint64_t count, std::uint64_t each) const { return count <= (bytes.size() - at) / each; }
};

// Reads one level's rings; `keep` says whether they are wanted or only skipped.
bool readLevel(VarintReader& reader, double unit, bool keep, std::vector<LandRing>& rings) {
    const std::uint64_t ringCount = reader.next();
    // Rejects a count the remaining bytes cannot hold before looping on it, so a bad header cannot
    // make the loop run long.
    if (!reader.holds(ringCount, 1)) return false;
    // The running sums carry across rings: each ring's first point is a delta from the previous
    // ring's last.
    std::int64_t lon = 0;
    std::int64_t lat = 0;
    for (std::uint64_t r = 0; r < ringCount && !reader.failed; ++r) {
        const std::uint64_t points = reader.next();
        // A point is two varints, so it takes at least two bytes.
        if (!reader.holds(points, 2)) return false;
        LandRing ring;
        for (std::uint64_t k = 0; k < points && !reader.failed; ++k) {
            lon += reader.signedNext(reader.next());
            // The latitude code's lowest bit is the coast flag (0 means coastline) and the rest is
            // the zigzag delta.
            const std::uint64_t latCode = reader.next();
            lat += reader.signedNext(latCode >> 1);
            // Skipped levels are still decoded, since only reading them finds where the next level
            // starts.
            if (!keep) continue;
            ring.lon.push_back(static_cast<double>(lon) * unit);
            ring.lat.push_back(static_cast<double>(lat) * unit);
            ring.coast.push_back((latCode & 1) == 0);
        }
        // A ring with no points is dropped, since it has no bounds to take.
        if (!keep || ring.lon.empty()) continue;
        const auto [west, east] = std::minmax_element(ring.lon.begin(), ring.lon.end());
        const auto [south, north] = std::minmax_element(ring.lat.begin(), ring.lat.end());
        ring.west = *west;
        ring.east = *east;
        ring.south = *south;
        ring.north = *north;
        rings.push_back(std::move(ring));
    }
    return !reader.failed;
}

}  // namespace

LandOutlines decodeLandOutlines(const std::string& bytes, LandDetail detail, const std::string& name) {
    LandOutlines outlines;
    const std::uint64_t wanted = detail == LandDetail::world ? 110 : 50;
    if (bytes.compare(0, MAGIC.size(), MAGIC) != 0) {
        outlines.problem = name + " is not a land file";
        return outlines;
    }
    VarintReader reader{bytes, MAGIC.size()};
    const std::uint64_t version = reader.next();
    const std::uint64_t units = reader.next();
    const std::uint64_t levels = reader.next();
    if (reader.failed || version != 1 || units == 0) {
        outlines.problem = name + " is a land file of another version";
        return outlines;
    }
    for (std::uint64_t level = 0; level < levels; ++level) {
        // Each level starts with its id; only the one equal to `wanted` is kept.
        const bool keep = reader.next() == wanted;
        if (!readLevel(reader, 1.0 / static_cast<double>(units), keep, outlines.rings)) break;
        // Returns at the first kept level; if reading failed inside it, the loop has already
        // broken out.
        if (keep) return outlines;
    }
    // Drops any rings kept from a level that failed partway.
    outlines.rings.clear();
    outlines.problem =
        name + (reader.failed ? " is damaged" : " lacks the coastlines at 1:" + std::to_string(wanted) + "m");
    return outlines;
}

std::vector<std::filesystem::path> landFileCandidates() {
    std::vector<std::filesystem::path> candidates;
    const std::filesystem::path program = executablePath();
    if (!program.empty()) {
        const std::filesystem::path bin = program.parent_path();
        candidates.push_back(bin.parent_path() / "share" / "geoidbatch" / "land" / FILE_NAME);
        candidates.push_back(bin / "share" / "geoidbatch" / "land" / FILE_NAME);
    }
    // This installed directory comes last and is always added, after the two paths based on the
    // program.
    candidates.push_back(std::filesystem::path(INSTALLED_LAND_DIR) / FILE_NAME);
    return candidates;
}

LandOutlines loadLandOutlines(LandDetail detail) {
    const std::vector<std::filesystem::path> candidates = landFileCandidates();
    for (const std::filesystem::path& path : candidates) {
        std::ifstream file(path, std::ios::binary);
        // The first file that opens is decoded and returned even when it gives a problem; later
        // candidates are not tried.
        if (!file) continue;
        const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        return decodeLandOutlines(bytes, detail, path.string());
    }
    LandOutlines none;
    // The message names the first candidate's directory, which is the installed tree when the
    // program's path is known.
    none.problem = "no " + std::string(FILE_NAME) + " in " +
                   (candidates.empty() ? std::string("any directory")
                                       : candidates.front().parent_path().string() + " or beside the program");
    return none;
}

}  // namespace geoidbatch
