#include "format/foreign_formats.h"

#include <cstring>
#include <string_view>

#include "format/grid_format.h"
#include "format/gtx_format.h"

namespace geoidbatch {

namespace {

bool startsWith(std::span<const unsigned char> head, std::string_view magic) {
    return head.size() >= magic.size() && std::memcmp(head.data(), magic.data(), magic.size()) == 0;
}

bool isGtx(std::span<const unsigned char> head, std::uint64_t fileLength) {
    if (head.size() < GTX_HEADER_SIZE) return false;
    const GridHeader header = decodeGtxHeader(head.data());
    return gridHeaderFault(gridEntryFromHeader(header)) == nullptr && gtxFileLength(header) == fileLength;
}

// Text, in any encoding that keeps ASCII: white space and printable characters, and
// bytes beyond ASCII (UTF-8, Latin-1). A grid header's doubles hold zero bytes nearly
// always.
bool isText(std::span<const unsigned char> head) {
    if (head.empty()) return false;
    for (const unsigned char c : head) {
        const bool whiteSpace = c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        if ((c < 0x20 && !whiteSpace) || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

ForeignFormat foreignFormatOf(std::span<const unsigned char> head, std::uint64_t fileLength) {
    using namespace std::string_view_literals;
    // Classic and big TIFF, in either byte order.
    if (startsWith(head, "II*\0"sv) || startsWith(head, "MM\0*"sv) || startsWith(head, "II+\0"sv) ||
        startsWith(head, "MM\0+"sv)) {
        return ForeignFormat{"a TIFF file", "TIFF", false};
    }
    if (startsWith(head, "CDF\x01"sv) || startsWith(head, "CDF\x02"sv) || startsWith(head, "\x89HDF\r\n\x1a\n"sv)) {
        return ForeignFormat{"a NetCDF file", "NetCDF", false};
    }
    if (isGtx(head, fileLength)) return ForeignFormat{"a GTX file", "GTX", false};
    if (isText(head)) return ForeignFormat{"a text file", "text", true};
    return ForeignFormat{};
}

}  // namespace geoidbatch
