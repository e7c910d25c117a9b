#include "format/foreign_formats.h"

#include <cstring>

#include "format/grid_format.h"
#include "format/gtx_format.h"

namespace geoidbatch {

namespace {

bool startsWith(const unsigned char* head, std::size_t got, const char* magic, std::size_t size) {
    return got >= size && std::memcmp(head, magic, size) == 0;
}

bool isGtx(const unsigned char* head, std::size_t got, std::uint64_t length) {
    if (got < GTX_HEADER_SIZE) return false;
    const GridHeader header = decodeGtxHeader(head);
    return gridHeaderFault(gridEntryFromHeader(header)) == nullptr && gtxFileLength(header) == length;
}

// Text, in any encoding that keeps ASCII: white space and printable characters, and
// bytes beyond ASCII (UTF-8, Latin-1). A grid header's doubles hold zero bytes nearly
// always.
bool isText(const unsigned char* head, std::size_t got) {
    if (got == 0) return false;
    for (std::size_t k = 0; k < got; ++k) {
        const unsigned char c = head[k];
        const bool whiteSpace = c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        if ((c < 0x20 && !whiteSpace) || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

ForeignFormat foreignFormatOf(const unsigned char* head, std::size_t got, std::uint64_t length) {
    // Classic and big TIFF, in either byte order.
    if (startsWith(head, got, "II*\0", 4) || startsWith(head, got, "MM\0*", 4) || startsWith(head, got, "II+\0", 4) ||
        startsWith(head, got, "MM\0+", 4)) {
        return ForeignFormat{"a TIFF file", false};
    }
    if (startsWith(head, got, "CDF\x01", 4) || startsWith(head, got, "CDF\x02", 4) ||
        startsWith(head, got, "\x89HDF\r\n\x1a\n", 8)) {
        return ForeignFormat{"a NetCDF file", false};
    }
    if (isGtx(head, got, length)) return ForeignFormat{"a GTX file", false};
    if (isText(head, got)) return ForeignFormat{"a text file", true};
    return ForeignFormat{};
}

}  // namespace geoidbatch
