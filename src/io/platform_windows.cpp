// The platform layer on Windows: Win32 handles, positioned reads through OVERLAPPED
// offsets, file mappings and the system's own error texts.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "io/platform.h"

// <windows.h> comes before the headers that build on it, whatever the formatter's order.
// clang-format off
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#include <bcrypt.h>
// clang-format on

namespace geoidbatch {

namespace {

// A FileHandle carries the bits of a Win32 HANDLE in its value, and this cast undoes the one in
// handleOf, so a handle survives the round trip unchanged.
HANDLE nativeHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file.value); }

// INVALID_HANDLE_VALUE is -1, the value that means "nothing open".
FileHandle handleOf(HANDLE handle) { return FileHandle{reinterpret_cast<std::intptr_t>(handle)}; }

// Each transfer is capped so that a count always fits a DWORD.
constexpr std::size_t MAX_TRANSFER = std::size_t{1} << 30;

// Callers get at most 1 GiB per call, e.g. a 3 GiB request becomes 1073741824 bytes; readAt and
// writeAll loop over the rest, while readSome simply returns a short count.
DWORD transferSize(std::size_t size) { return static_cast<DWORD>(size > MAX_TRANSFER ? MAX_TRANSFER : size); }

}  // namespace

FileHandle openFileForReading(const std::filesystem::path& name) {
    // Directories do not open without FILE_FLAG_BACKUP_SEMANTICS, which is wanted here.
    return handleOf(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

RegularFileOpening openRegularFileForReading(const std::filesystem::path& name) {
    RegularFileOpening opening;
    const DWORD attributes = GetFileAttributesW(name.c_str());
    // Directories are caught before opening because openFileForReading cannot open them; if the
    // attributes cannot be read, the open below runs anyway and leaves its own error.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        opening.notRegular = "a directory";
        return opening;
    }
    const FileHandle file = openFileForReading(name);
    // On failure both file and notRegular stay as default-built, and the last error from
    // CreateFileW is still set for isNoSuchFile or lastSystemError.
    if (!isOpen(file)) return opening;
    const DWORD type = GetFileType(nativeHandle(file));
    if (type != FILE_TYPE_DISK) {
        CloseHandle(nativeHandle(file));
        // Everything other than a disk file or a pipe, such as a console or an unknown type, is
        // reported as a device.
        opening.notRegular = type == FILE_TYPE_PIPE ? "a named pipe" : "a device";
        return opening;
    }
    opening.file = file;
    return opening;
}

// The first code means the file itself is missing, the second that a directory on the way to it is
// missing.
bool isNoSuchFile(int code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

FileHandle createFileForWriting(const std::filesystem::path& name) {
    // CREATE_ALWAYS empties an existing file of the same name or makes a new one.
    return handleOf(CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle standardInput() { return handleOf(GetStdHandle(STD_INPUT_HANDLE)); }

FileHandle standardOutput() { return handleOf(GetStdHandle(STD_OUTPUT_HANDLE)); }

FileHandle standardError() { return handleOf(GetStdHandle(STD_ERROR_HANDLE)); }

bool isTerminal(FileHandle file) {
    DWORD mode = 0;
    // FILE_TYPE_CHAR alone also matches other character devices; only a console handle also
    // answers GetConsoleMode.
    return GetFileType(nativeHandle(file)) == FILE_TYPE_CHAR && GetConsoleMode(nativeHandle(file), &mode) != 0;
}

FileHandle openForWritingInPlace(const std::filesystem::path& name) {
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only disk files have a position to move to; pipes and devices are returned as they are, and
    // OPEN_EXISTING means a missing file is never created.
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK) {
        LARGE_INTEGER end{};
        SetFilePointerEx(handle, end, nullptr, FILE_END);
    }
    return handleOf(handle);
}

namespace {

// The longest name a file may have, in UTF-16 units, on the file systems Windows uses.
constexpr std::size_t LONGEST_NAME = 255;

// `name` cut to at most `length` units, never between the two halves of a surrogate pair.
std::wstring cutName(std::wstring name, std::size_t length) {
    if (name.size() <= length) return name;
    // With the cut at 237 units, if unit 237 is the low half of a pair, the high half at 236 is
    // dropped too and the name keeps 236 units.
    if (length > 0 && name[length] >= 0xDC00 && name[length] <= 0xDFFF) --length;
    name.resize(length);
    return name;
}

}  // namespace

FileHandle createTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temporary) {
    // A hidden-by-convention name in the target's own directory, so that the final move
    // stays within one volume; CREATE_NEW never opens an existing file. The two dots and
    // sixteen digits take eighteen units of the name's room.
    const std::wstring name = cutName(target.filename().wstring(), LONGEST_NAME - 18);
    // A name that already exists leads to another random try, up to 16 in all; any other failure
    // stops at once, leaving CreateFileW's error for the caller.
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char random[8];
        if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
            SetLastError(ERROR_GEN_FAILURE);
            return FileHandle{};
        }
        std::wstring suffix = L".";
        for (const unsigned char byte : random) {
            // Each byte gives two lowercase hex digits, high nibble first, e.g. 0x3A gives "3a",
            // so eight bytes make the sixteen digits after the dot.
            suffix += L"0123456789abcdef"[byte >> 4];
            suffix += L"0123456789abcdef"[byte & 15];
        }
        const std::filesystem::path candidate = target.parent_path() / (L"." + name + suffix);
        const HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            temporary = candidate;
            return handleOf(handle);
        }
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    return FileHandle{};
}

bool moveFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) {
    // Without replace, the flags are 0 and an existing target makes the move fail; with it,
    // write-through makes the call return only once the move has reached the disk.
    return MoveFileExW(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH : 0) != 0;
}

// Takes no action on this platform and always reports success.
bool takeAccessOf(FileHandle, const std::filesystem::path&) { return true; }

bool mayWriteFile(const std::filesystem::path& file) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

// Always false here; no path is treated as a descriptor link.
bool isDescriptorLink(const std::filesystem::path&) { return false; }

bool identifyFile(FileHandle file, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(nativeHandle(file), &information)) return false;
    identity.device = information.dwVolumeSerialNumber;
    // The two 32-bit halves make one 64-bit file index, e.g. high 1 and low 2 give 0x100000002;
    // with the volume serial it tells files apart.
    identity.number = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    identity.regular = GetFileType(nativeHandle(file)) == FILE_TYPE_DISK &&
                       (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return true;
}

bool identifyFile(const std::filesystem::path& name, FileIdentity& identity) {
    // No access asked: the file's identity alone, whatever it is and whoever holds it.
    const HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // The identity handle is closed whether or not identifyFile succeeded.
    const bool known = identifyFile(handleOf(handle), identity);
    CloseHandle(handle);
    return known;
}

bool removeFile(const std::filesystem::path& name) { return DeleteFileW(name.c_str()) != 0; }

namespace {

// Shared by removeOnInterrupt, alsoRemoveOnInterrupt and endProcessNow; removeOnInterrupt clears
// the second path, so alsoRemoveOnInterrupt has to be called after it.
std::filesystem::path armedTemporary;
std::filesystem::path armedSecond;

}  // namespace

void removeOnInterrupt(const std::filesystem::path& temporary) {
    armedTemporary = temporary;
    armedSecond.clear();
}

void alsoRemoveOnInterrupt(const std::filesystem::path& second) { armedSecond = second; }

void endProcessNow(int status) {
    if (!armedTemporary.empty()) DeleteFileW(armedTemporary.c_str());
    if (!armedSecond.empty()) DeleteFileW(armedSecond.c_str());
    // std::_Exit runs no atexit handlers or destructors and flushes no C streams, so only the
    // deletions above happen before the process ends.
    std::_Exit(status);
}

void failWritesInsteadOfSignals() {}

void reserveStandardDescriptors() {}

std::int64_t readSome(FileHandle file, void* buffer, std::size_t size) {
    DWORD got = 0;
    // A successful read of zero bytes also comes back as 0, which callers take as the end of the
    // input.
    if (ReadFile(nativeHandle(file), buffer, transferSize(size), &got, nullptr)) return got;
    // The writer of a pipe closing its end is the end of the input.
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return -1;
}

std::int64_t readAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        const std::uint64_t position = offset + done;
        // The 64-bit position is split across the two OVERLAPPED halves, e.g. 0x100000010 gives
        // Offset 0x10 and OffsetHigh 1.
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD got = 0;
        if (!ReadFile(nativeHandle(file), bytes + done, transferSize(size - done), &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return -1;
        }
        // Reaching the end returns the bytes read so far, so a result smaller than size means the
        // file ended first.
        if (got == 0) break;
        done += got;
    }
    return static_cast<std::int64_t>(done);
}

bool writeAll(FileHandle file, const void* buffer, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    while (size > 0) {
        DWORD put = 0;
        if (!WriteFile(nativeHandle(file), bytes, transferSize(size), &put, nullptr)) return false;
        // A write that reports success but moves nothing would loop forever; the error is set so
        // that lastSystemError has a code to give.
        if (put == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        bytes += put;
        size -= put;
    }
    return true;
}

bool closeFile(FileHandle file) { return CloseHandle(nativeHandle(file)) != 0; }

std::int64_t fileLength(FileHandle file) {
    // Pipes and consoles have no length; the error code set here is what lastSystemError then
    // reports.
    if (GetFileType(nativeHandle(file)) != FILE_TYPE_DISK) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return -1;
    }
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(nativeHandle(file), &length)) return -1;
    return length.QuadPart;
}

const unsigned char* mapReadOnly(FileHandle file, std::uint64_t length) {
    // An empty file cannot be mapped, and lengths beyond SIZE_MAX cannot be passed as a view size,
    // so both give nullptr.
    if (length == 0 || length > SIZE_MAX) return nullptr;
    // Sizes of 0 and 0 make the mapping cover the whole file as it is now, and the view below then
    // covers its first length bytes.
    HANDLE mapping = CreateFileMappingA(nativeHandle(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) return nullptr;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(length));
    // The view keeps the mapping alive; its handle is not needed any more.
    CloseHandle(mapping);
    return static_cast<const unsigned char*>(view);
}

// Only the start address is needed to unmap; the length is ignored here.
void unmapReadOnly(const unsigned char* bytes, std::uint64_t) { UnmapViewOfFile(bytes); }

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    int count = 0;
    // The wide command line is split again because argv holds the arguments in the ANSI code page;
    // each argument is turned into UTF-8, and argv is used only if splitting fails.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int k = 0; k < count; ++k) {
        // Passing -1 makes the count include the terminating null, so "ab" gives 3.
        const int length = WideCharToMultiByte(CP_UTF8, 0, wide[k], -1, nullptr, 0, nullptr, nullptr);
        // If conversion fails, length is 0, a one-character buffer is made and nothing is written,
        // so the argument ends up empty after the resize.
        std::string argument(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[k], -1, argument.data(), length, nullptr, nullptr);
        argument.resize(argument.size() - 1);
        arguments.push_back(std::move(argument));
    }
    // CommandLineToArgvW's array must be freed with LocalFree.
    LocalFree(wide);
    return arguments;
}

std::filesystem::path executablePath() {
    // 32768 wide characters holds the longest extended-length path plus its null.
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A length equal to the buffer size means the name was cut short, and an empty path is
    // returned instead.
    if (length == 0 || length >= path.size()) return {};
    path.resize(length);
    return std::filesystem::path(path);
}

std::filesystem::path codeFilePath() {
    // The address of this static lies inside whichever module this code was linked into, so the
    // path found is that module's, which may differ from executablePath.
    static const char anchor = 0;
    HMODULE module = nullptr;
    // With UNCHANGED_REFCOUNT, the module handle needs no FreeLibrary afterwards.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&anchor), &module)) {
        return {};
    }
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return {};
    path.resize(length);
    return std::filesystem::path(path);
}

void* loadSharedLibrary(const char* name, char* why, std::size_t size) {
    wchar_t wide[MAX_PATH];
    // Invalid UTF-8 or a name that does not fit MAX_PATH wide characters fails the conversion and
    // gives this message.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, MAX_PATH) == 0) {
        if (size > 0) static_cast<void>(std::snprintf(why, size, "%s: not a usable library name", name));
        return nullptr;
    }
    HMODULE library = LoadLibraryW(wide);
    // On failure, the system's text for the error goes into why.
    if (library == nullptr) describeSystemError(static_cast<int>(GetLastError()), why, size);
    return reinterpret_cast<void*>(library);
}

void* sharedLibrarySymbol(void* library, const char* symbol) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), symbol));
}

int lastSystemError() {
    const DWORD error = GetLastError();
    // A zero error is replaced, so callers always get a nonzero code to report.
    return static_cast<int>(error != 0 ? error : ERROR_GEN_FAILURE);
}

void describeSystemError(int code, char* text, std::size_t size) {
    if (size == 0) return;
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code),
                       MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, static_cast<DWORD>(size), nullptr);
    // If the system has no English text for the code, the number alone is written.
    if (length == 0) {
        static_cast<void>(std::snprintf(text, size, "system error %d", code));
        return;
    }
    // The system's texts end in a full stop and a line end; a message here is one line.
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ' ||
                          text[length - 1] == '.')) {
        --length;
    }
    // The returned count leaves out the null, so this index is within the buffer that
    // FormatMessageA filled.
    text[length] = '\0';
}

}  // namespace geoidbatch
