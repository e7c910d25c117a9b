#pragma once
// The operating system as the program sees it: files opened in binary mode, 64-bit
// positions, read-only mappings, shared libraries loaded at run time and the text of the
// last system error. Every other unit goes through these functions, so each platform
// difference is decided here once.
//
// No function throws, and none allocates but those that work out names of files. A
// failing call returns the documented failure value and leaves the reason in
// lastSystemError().

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

namespace geoidbatch {

/// What separates the entries of a list of paths (PATH): ':' on POSIX systems, ';' on
/// Windows, where ':' follows a drive letter.
#ifdef _WIN32
inline constexpr char PATH_LIST_SEPARATOR = ';';
#else
inline constexpr char PATH_LIST_SEPARATOR = ':';
#endif

/// Whether code may keep vectors wider than 16 bytes (AVX) on the stack. Not on Windows:
/// its stack is aligned to 16 bytes, and GCC spills 32-byte vectors with aligned moves.
#ifdef _WIN32
inline constexpr bool WIDE_VECTORS_ON_STACK = false;
#else
inline constexpr bool WIDE_VECTORS_ON_STACK = true;
#endif

/// An open file; `value` is -1 when nothing is open.
struct FileHandle {
    std::intptr_t value = -1;
};

/// Opens an existing file for reading, in binary mode. Names beyond ASCII work on every
/// platform (UTF-8 on POSIX systems, the wide API on Windows).
FileHandle openFileForReading(const std::filesystem::path& name);

/// What openRegularFileForReading gave: the open file, or an unopened handle with either
/// what the name refers to instead of a regular file ("a named pipe", "a directory"), or
/// null and the reason in lastSystemError().
struct RegularFileOpening {
    FileHandle file;
    const char* notRegular = nullptr;
};

/// Opens an existing regular file for reading, in binary mode, without ever waiting: a
/// named pipe, a device, a socket or a directory is closed again before anything is read
/// from it (opening a named pipe for reading would otherwise wait for a writer).
RegularFileOpening openRegularFileForReading(const std::filesystem::path& name);

/// Whether the system's code `code` says that no file of that name exists.
bool isNoSuchFile(int code);

/// Creates a file for writing, or empties an existing one, in binary mode.
FileHandle createFileForWriting(const std::filesystem::path& name);

/// The process's standard input and output, in binary mode: bytes pass unchanged.
FileHandle standardInput();
FileHandle standardOutput();
FileHandle standardError();

/// Whether `file` is a terminal (a console on Windows).
bool isTerminal(FileHandle file);

/// Opens an existing file to be written where it is: a device, a pipe, or the open file
/// behind a descriptor link. Nothing is created or emptied. A link to one of the
/// process's own descriptors (/dev/stdout) gives that descriptor, duplicated; any other
/// regular file is appended to, so that whoever opened it (a shell's > or >>) has decided
/// where the bytes go.
FileHandle openForWritingInPlace(const std::filesystem::path& name);

/// Creates a new file beside `target` (same directory), exclusively and under an
/// unpredictable name, for writing; `temporary` receives its path. Readable and writable
/// as a new file would be. Its name holds as much of the target's as fits the directory's
/// longest name, so any name the target can have serves. Fails (an unopened handle)
/// rather than reuse any existing file.
FileHandle createTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temporary);

/// Gives `file` the permissions of the existing file `model`, which it is to replace, and
/// its owner and group as far as the process may set them. False when `model` cannot be
/// examined or the permissions cannot be set. Windows leaves a new file's own access.
bool takeAccessOf(FileHandle file, const std::filesystem::path& model);

/// Whether the permissions of the existing file `file` let this process write it, as the
/// shell's `>` would find them (a read-only file is its owner's "keep this"). True when
/// that cannot be told: the write itself then says.
bool mayWriteFile(const std::filesystem::path& file);

/// Whether `name` is a link that stands for an open descriptor (/dev/stdout,
/// /proc/self/fd/1) rather than for a place in a directory.
bool isDescriptorLink(const std::filesystem::path& name);

/// What tells an open file from every other: its device and its number there (the
/// volume and the file index on Windows). Two names of one file (links, or two spellings
/// of a path) give equal identities.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    bool regular = false;  ///< a regular file, rather than a device, a pipe or a directory

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// The identity of the open `file`, or of the file `name` (links followed); false when it
/// cannot be found.
bool identifyFile(FileHandle file, FileIdentity& identity);
bool identifyFile(const std::filesystem::path& name, FileIdentity& identity);

/// Gives the file `from` the name `to`. With `replace`, a file already named `to` is
/// replaced in one step (readers see the old file or the new one, never a mix); without
/// it, the move fails when `to` exists. False on failure, when `to` is left as it was.
bool moveFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace);

/// Removes the file `name`; false on failure.
bool removeFile(const std::filesystem::path& name);

/// Until the next call, an interrupt removes `temporary` before the process ends as the
/// signal would end it, and so does endProcessNow; an empty path cancels. On POSIX systems
/// an interrupt is any signal whose default action ends the process, but for the faults of
/// a bug (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS), a signal that is ignored or has
/// a handler already, and SIGKILL, which no process can catch. Windows leaves the file in
/// place on an interrupt.
void removeOnInterrupt(const std::filesystem::path& temporary);

/// Until removeOnInterrupt is next called, an interrupt (and endProcessNow) removes
/// `second` too: a file made on the way to the temporary one. An empty path cancels.
void alsoRemoveOnInterrupt(const std::filesystem::path& second);

/// Ends the process at once with `status`, after removing the temporary file that
/// removeOnInterrupt names. For a failure that leaves nothing more to do, such as standard
/// error failing to take a message.
[[noreturn]] void endProcessNow(int status);

/// From now on, a write into a pipe that has no reader, or beyond the file size limit,
/// fails as a write (EPIPE, EFBIG) where the process would otherwise be killed (SIGPIPE,
/// SIGXFSZ), so that it ends as a write error that removes what it had begun.
void failWritesInsteadOfSignals();

/// Puts a null device on any of the standard descriptors 0, 1 and 2 that is closed, opened
/// the other way round (standard input for writing, the others for reading): a file the
/// process opens later cannot take the number and receive its output, and a read or write
/// of the closed stream still fails as it would have.
void reserveStandardDescriptors();

/// Tells whether `file` refers to an open file.
inline bool isOpen(FileHandle file) { return file.value != -1; }

/// Reads up to `size` bytes from the current position: the count read, 0 at end of
/// file, -1 on error. It may return fewer bytes than asked before the end (pipes do).
std::int64_t readSome(FileHandle file, void* buffer, std::size_t size);

/// Reads up to `size` bytes at byte `offset` without moving any shared position:
/// the count read, fewer than `size` only at the end of the file, or -1 on error. The
/// offset comes first, apart from the size, so that one is not passed for the other.
std::int64_t readAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t size);

/// Writes all `size` bytes; false if any could not be written.
bool writeAll(FileHandle file, const void* buffer, std::size_t size);

/// Closes the file; false if the system reports that the close failed.
bool closeFile(FileHandle file);

/// The file's length in bytes, or -1 when it cannot be found.
std::int64_t fileLength(FileHandle file);

/// Maps the first `length` bytes of the file read-only: the bytes, or null when the
/// file cannot be mapped (the caller then reads with readAt).
const unsigned char* mapReadOnly(FileHandle file, std::uint64_t length);

/// Releases a mapping made by mapReadOnly.
void unmapReadOnly(const unsigned char* bytes, std::uint64_t length);

/// The program's arguments, argv[0] first, as UTF-8 on every platform (Windows passes
/// them to main in the local code page; they are taken from the system in UTF-16).
std::vector<std::string> commandLineArguments(int argc, char** argv);

/// The running program's own file, or an empty path when the system cannot tell.
std::filesystem::path executablePath();

/// The file that holds the library's code: the running program when the library is linked
/// into it, else the shared library or the module (a Python extension) that was loaded;
/// an empty path when the system cannot tell.
std::filesystem::path codeFilePath();

/// Loads the shared library `name` (a file name the system looks up as it looks up
/// libraries, or a path; UTF-8) for the rest of the process: its handle, or null when it
/// cannot be loaded, with the system's reason written to `why`, cut to fit `size`.
void* loadSharedLibrary(const char* name, char* why, std::size_t size);

/// The address of the function `symbol` in a library loadSharedLibrary loaded, or null
/// when the library has none of that name.
void* sharedLibrarySymbol(void* library, const char* symbol);

/// A table of a shared library's functions, bound by their own names: the table, or why
/// it could not be filled (empty when it was).
template <typename Table>
struct FunctionTable {
    Table functions{};
    std::string failure;
};

/// Loads `library` (`what` names it in words: "GDAL") and fills a Table: `bindAll(table,
/// bind)` calls bind("GDALOpen", table.GDALOpen) for each function. A failure says that the
/// library is not installed, with the system's reason, or which function it lacks and who
/// needs it: `neededFor` ("which this program needs").
template <typename Table, typename BindAll>
FunctionTable<Table> loadFunctionTable(const char* library, const char* what, const std::string& neededFor,
                                       BindAll bindAll) {
    FunctionTable<Table> loaded;
    char reason[512] = {};
    void* handle = loadSharedLibrary(library, reason, sizeof reason);
    if (handle == nullptr) {
        loaded.failure = std::string(what) + " is not installed (" + reason + ")";
        return loaded;
    }
    const char* missing = nullptr;
    const auto bind = [&](const char* symbol, auto& function) {
        if (missing != nullptr) return;
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(sharedLibrarySymbol(handle, symbol));
        if (function == nullptr) missing = symbol;
    };
    bindAll(loaded.functions, bind);
    if (missing != nullptr) {
        loaded.failure =
            std::string("the ") + what + " installed (" + library + ") lacks " + missing + ", " + neededFor;
    }
    return loaded;
}

/// The system's code for the reason the last failing call of this thread failed; never 0:
/// a failure the system gave no reason for reads as the platform's input/output error.
int lastSystemError();

/// Writes the system's text for `code` ("No space left on device"), cut to fit `size`.
/// Safe from any thread.
void describeSystemError(int code, char* text, std::size_t size);

}  // namespace geoidbatch
