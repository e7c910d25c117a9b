// The platform layer on POSIX systems: descriptors, pread, mmap, dlopen and strerror_r.

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/platform.h"

namespace geoidbatch {

namespace {

int descriptor(FileHandle file) { return static_cast<int>(file.value); }

// An operation a test may make fail, by its kind, and the error it then fails with.
struct Fault {
    const char* operation;
    int code;
};

#ifdef GEOIDBATCH_FAULT_INJECTION
// Fault injection for tests: with GEOIDBATCH_FAIL_AT=N in the environment, the Nth
// operation on a file fails, and its kind and file name are written to the file named by
// GEOIDBATCH_FAULT_LOG. Only a test build of the program contains this. Threads may
// share the count; a name is written before its descriptor is handed out.
char fileNames[1024][64];
std::atomic<long> operationCount = 0;

void rememberName(int fd, const char* name) {
    if (fd >= 0 && fd < 1024) static_cast<void>(std::snprintf(fileNames[fd], sizeof fileNames[fd], "%s", name));
}

bool failHere(Fault fault, int fd) {
    const char* failAt = std::getenv("GEOIDBATCH_FAIL_AT");
    if (failAt == nullptr) return false;
    // GEOIDBATCH_FAIL_ONLY=KIND counts only the operations of that kind, so that the Nth
    // read is the same read whatever the other threads do meanwhile.
    const char* only = std::getenv("GEOIDBATCH_FAIL_ONLY");
    if (only != nullptr && std::strcmp(only, fault.operation) != 0) return false;
    if (++operationCount != std::strtol(failAt, nullptr, 10)) return false;
    if (const char* log = std::getenv("GEOIDBATCH_FAULT_LOG")) {
        char line[128];
        const int length =
            std::snprintf(line, sizeof line, "%s %s\n", fault.operation, fd >= 0 && fd < 1024 ? fileNames[fd] : "?");
        const int out = ::open(log, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out >= 0) {
            // The log is the test's to read; a failure to write it shows there as no log.
            if (::write(out, line, static_cast<std::size_t>(length)) < 0) {
            }
            ::close(out);
        }
    }
    errno = fault.code;
    return true;
}

bool failOpen(Fault fault, const char* name) {
    rememberName(1023, name);
    return failHere(fault, 1023);
}
#else
void rememberName(int, const char*) {}
constexpr bool failHere(Fault, int) { return false; }
constexpr bool failOpen(Fault, const char*) { return false; }
#endif

FileHandle handleOf(int fd) { return FileHandle{fd < 0 ? -1 : fd}; }

// Each transfer is capped so that a count always fits the signed result of read/write.
constexpr std::size_t MAX_TRANSFER = std::size_t{1} << 30;

}  // namespace

FileHandle openFileForReading(const std::filesystem::path& name) {
    if (failOpen({"open", EACCES}, name.c_str())) return FileHandle{};
    int fd;
    do {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    rememberName(fd, name.c_str());
    return handleOf(fd);
}

namespace {

const char* kindOfNonRegular(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

RegularFileOpening openRegularFileForReading(const std::filesystem::path& name) {
    RegularFileOpening opening;
    if (failOpen({"open", EACCES}, name.c_str())) return opening;
    int fd;
    do {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return opening;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int code = errno;
        ::close(fd);
        errno = code;
        return opening;
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        opening.notRegular = kindOfNonRegular(status.st_mode);
        return opening;
    }
    // Reads of a regular file never wait anyway; the flag goes so that nothing else sees it.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) static_cast<void>(::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK));
    rememberName(fd, name.c_str());
    opening.file = handleOf(fd);
    return opening;
}

bool isNoSuchFile(int code) { return code == ENOENT; }

FileHandle createFileForWriting(const std::filesystem::path& name) {
    if (failOpen({"create", EACCES}, name.c_str())) return FileHandle{};
    int fd;
    do {
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    rememberName(fd, name.c_str());
    return handleOf(fd);
}

FileHandle standardInput() { return FileHandle{STDIN_FILENO}; }

FileHandle standardOutput() { return FileHandle{STDOUT_FILENO}; }

FileHandle standardError() { return FileHandle{STDERR_FILENO}; }

bool isTerminal(FileHandle file) { return ::isatty(descriptor(file)) == 1; }

namespace {

// Links followed before a chain counts as one that never ends.
constexpr int MOST_LINKS = 40;

// The directory that holds the descriptor link `name` (/proc/PID/fd, /dev/fd), or an
// empty path when `name` is no such link. Linux keeps a process's descriptors as links in
// /proc/PID/fd, which /dev/fd names; other systems keep them in /dev/fd.
std::filesystem::path descriptorDirectory(const std::filesystem::path& name) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(name, error))) return {};
    std::filesystem::path directory =
        std::filesystem::weakly_canonical(std::filesystem::absolute(name, error).parent_path(), error);
    if (error) return {};
    const std::string text = directory.string();
    return text == "/dev/fd" || text.rfind("/proc/", 0) == 0 ? directory : std::filesystem::path();
}

// The descriptor of this process that `name` stands for, through any chain of links that
// ends at a descriptor link (/dev/stdout, /dev/fd/1, /proc/self/fd/1); -1 for any other.
int ownDescriptorNamedBy(std::filesystem::path name) {
    std::error_code error;
    for (int links = 0; links < MOST_LINKS && std::filesystem::is_symlink(std::filesystem::symlink_status(name, error));
         ++links) {
        const std::filesystem::path directory = descriptorDirectory(name);
        if (!directory.empty()) {
            const bool own = directory == "/dev/fd" || directory == "/proc/" + std::to_string(::getpid()) + "/fd";
            const std::string number = name.filename().string();
            char* end = nullptr;
            const long descriptor = std::strtol(number.c_str(), &end, 10);
            return own && !number.empty() && *end == '\0' && descriptor >= 0 && descriptor <= INT_MAX
                       ? static_cast<int>(descriptor)
                       : -1;
        }
        const std::filesystem::path next = std::filesystem::read_symlink(name, error);
        if (error) return -1;
        name = next.is_absolute() ? next : name.parent_path() / next;
    }
    return -1;
}

}  // namespace

FileHandle openForWritingInPlace(const std::filesystem::path& name) {
    if (failOpen({"create", EACCES}, name.c_str())) return FileHandle{};
    // One of the process's own descriptors is taken as it is, sharing its position and
    // its append flag: what the process writes to it directly (convert's summary line, say)
    // and what it writes through the name then follow one another, in order. Opening the
    // name would start a second position at 0 in the same file.
    if (const int own = ownDescriptorNamedBy(name); own >= 0) return handleOf(::fcntl(own, F_DUPFD_CLOEXEC, 0));
    struct stat status {};
    const int append = ::stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? O_APPEND : 0;
    int fd;
    do {
        fd = ::open(name.c_str(), O_WRONLY | append | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    rememberName(fd, name.c_str());
    return handleOf(fd);
}

namespace {

// The longest name a file in `directory` may have; the usual limit where the system
// cannot tell.
std::size_t longestName(const std::filesystem::path& directory) {
    const long limit = ::pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : std::size_t{NAME_MAX};
}

// `name` cut to at most `length` bytes, never inside a UTF-8 sequence.
std::string cutName(std::string name, std::size_t length) {
    if (name.size() <= length) return name;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    name.resize(length);
    return name;
}

}  // namespace

FileHandle createTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temporary) {
    // A hidden name in the target's own directory, so that the final rename stays within
    // one file system; mkstemp picks the unpredictable part and creates with O_EXCL. The
    // two dots and the six letters take eight bytes of the name's room.
    const std::filesystem::path directory = target.parent_path();
    const std::size_t room = longestName(directory);
    std::string name = cutName(target.filename().string(), room > 8 ? room - 8 : 1);
    name.insert(name.begin(), '.');
    name.append(".XXXXXX");
    std::string pattern = (directory / name).string();
    if (failOpen({"create", EACCES}, pattern.c_str())) return FileHandle{};
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return FileHandle{};
    // mkstemp makes the file private (0600); the output gets a new file's usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    static_cast<void>(::fchmod(fd, 0666 & ~mask));
    temporary = pattern;
    rememberName(fd, pattern.c_str());
    return handleOf(fd);
}

bool moveFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) {
    if (failOpen({"rename", EACCES}, to.c_str())) return false;
    if (replace) return ::rename(from.c_str(), to.c_str()) == 0;
    // A second link fails when the name is taken, where a rename would replace the file.
    if (::link(from.c_str(), to.c_str()) == 0) {
        static_cast<void>(::unlink(from.c_str()));
        return true;
    }
    // A file system without hard links: the name is checked, then taken by rename.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return false;
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool takeAccessOf(FileHandle file, const std::filesystem::path& model) {
    struct stat status {};
    if (::stat(model.c_str(), &status) != 0) return false;
    // The owner first, since a change of owner clears the set-user-ID and set-group-ID
    // bits. A process that may not give a file away may still give it the group, where it
    // belongs to that group; otherwise the file stays its own.
    if (::fchown(descriptor(file), status.st_uid, status.st_gid) != 0) {
        static_cast<void>(::fchown(descriptor(file), static_cast<uid_t>(-1), status.st_gid));
    }
    return ::fchmod(descriptor(file), status.st_mode & 07777) == 0;
}

bool mayWriteFile(const std::filesystem::path& file) { return ::access(file.c_str(), W_OK) == 0 || errno != EACCES; }

bool isDescriptorLink(const std::filesystem::path& name) { return !descriptorDirectory(name).empty(); }

namespace {

FileIdentity identityOf(const struct stat& status) {
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                        S_ISREG(status.st_mode)};
}

}  // namespace

bool identifyFile(FileHandle file, FileIdentity& identity) {
    struct stat status {};
    if (::fstat(descriptor(file), &status) != 0) return false;
    identity = identityOf(status);
    return true;
}

bool identifyFile(const std::filesystem::path& name, FileIdentity& identity) {
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0) return false;
    identity = identityOf(status);
    return true;
}

bool removeFile(const std::filesystem::path& name) { return ::unlink(name.c_str()) == 0; }

namespace {

// The temporary file an interrupt removes, as a C string a signal handler may read.
char interruptRemoves[4096];
volatile std::sig_atomic_t interruptArmed = 0;
char interruptAlsoRemoves[4096];
volatile std::sig_atomic_t secondArmed = 0;

extern "C" void removeAndEnd(int signal) {
    if (interruptArmed != 0) ::unlink(interruptRemoves);
    if (secondArmed != 0) ::unlink(interruptAlsoRemoves);
    // Ended the way the signal itself would end the process, so the caller's shell sees it.
    static_cast<void>(::signal(signal, SIG_DFL));
    static_cast<void>(::raise(signal));
}

// Every signal whose default action ends the process and that another process, the
// terminal or a limit sends: the faults a bug raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS) are left to their default action and to a debugger or sanitizer, since
// the program's state is no longer to be trusted then. SIGPIPE and SIGXFSZ are ignored
// while a command writes (failWritesInsteadOfSignals), and end it as write errors instead.
constexpr int INTERRUPTS[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1, SIGUSR2,
    SIGPIPE,   SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGABRT,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

void catchInterrupt(int signal) {
    struct sigaction action {};
    action.sa_handler = removeAndEnd;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) != 0) return;
    // A signal the caller's shell set to be ignored stays ignored, and one that has a
    // handler already (a profiler's, a sanitizer's, the embedding program's) keeps it.
    const bool ours = (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == removeAndEnd;
    if (!ours && ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL)) return;
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

void removeOnInterrupt(const std::filesystem::path& temporary) {
    interruptArmed = 0;
    secondArmed = 0;
    const std::string name = temporary.string();
    if (name.empty() || name.size() >= sizeof interruptRemoves) return;
    std::memcpy(interruptRemoves, name.c_str(), name.size() + 1);
    interruptArmed = 1;
    for (const int signal : INTERRUPTS) catchInterrupt(signal);
#ifdef SIGRTMIN
    // The real-time signals end a process by default too; none is in the program's own use.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) catchInterrupt(signal);
#endif
}

void alsoRemoveOnInterrupt(const std::filesystem::path& second) {
    secondArmed = 0;
    const std::string name = second.string();
    if (name.empty() || name.size() >= sizeof interruptAlsoRemoves) return;
    std::memcpy(interruptAlsoRemoves, name.c_str(), name.size() + 1);
    secondArmed = 1;
}

void endProcessNow(int status) {
    if (interruptArmed != 0) ::unlink(interruptRemoves);
    if (secondArmed != 0) ::unlink(interruptAlsoRemoves);
    ::_exit(status);
}

void failWritesInsteadOfSignals() {
    for (const int signal : {SIGPIPE, SIGXFSZ}) {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

void reserveStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open takes the lowest free number, which is `fd` itself once those below it are
        // taken; dup2 makes sure of it.
        const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

std::int64_t readSome(FileHandle file, void* buffer, std::size_t size) {
    if (failHere({"read", EIO}, descriptor(file))) return -1;
    if (size > MAX_TRANSFER) size = MAX_TRANSFER;
    for (;;) {
        const ssize_t got = ::read(descriptor(file), buffer, size);
        if (got >= 0) return got;
        if (errno != EINTR) return -1;
    }
}

std::int64_t readAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t size) {
    if (failHere({"readAt", EIO}, descriptor(file))) return -1;
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) break;
        std::size_t chunk = size - done;
        if (chunk > MAX_TRANSFER) chunk = MAX_TRANSFER;
        const ssize_t got = ::pread(descriptor(file), bytes + done, chunk, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

bool writeAll(FileHandle file, const void* buffer, std::size_t size) {
    if (failHere({"write", ENOSPC}, descriptor(file))) return false;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    while (size > 0) {
        const std::size_t chunk = size > MAX_TRANSFER ? MAX_TRANSFER : size;
        const ssize_t put = ::write(descriptor(file), bytes, chunk);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) {
            errno = EIO;
            return false;
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool closeFile(FileHandle file) {
    if (failHere({"close", EIO}, descriptor(file))) {
        ::close(descriptor(file));
        return false;
    }
    // POSIX leaves the descriptor closed even when close reports EINTR, so no retry.
    return ::close(descriptor(file)) == 0;
}

std::int64_t fileLength(FileHandle file) {
    if (failHere({"length", EIO}, descriptor(file))) return -1;
    struct stat status {};
    if (::fstat(descriptor(file), &status) != 0) return -1;
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<std::int64_t>(status.st_size);
}

const unsigned char* mapReadOnly(FileHandle file, std::uint64_t length) {
    if (failHere({"map", ENOMEM}, descriptor(file))) return nullptr;
    if (length == 0 || length > SIZE_MAX) return nullptr;
    void* bytes = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_PRIVATE, descriptor(file), 0);
    if (bytes == MAP_FAILED) return nullptr;
    return static_cast<const unsigned char*>(bytes);
}

void unmapReadOnly(const unsigned char* bytes, std::uint64_t length) {
    ::munmap(const_cast<unsigned char*>(bytes), static_cast<std::size_t>(length));
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::filesystem::path executablePath() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    return std::filesystem::path(std::string(path, static_cast<std::size_t>(length)));
}

std::filesystem::path codeFilePath() {
    static const char anchor = 0;
    Dl_info code{};
    link_map* holder = nullptr;
    if (::dladdr1(&anchor, &code, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0 || holder == nullptr) {
        return {};
    }
    // The program's own entry has no name: this code is linked into the program.
    if (holder->l_name == nullptr || holder->l_name[0] == '\0') return executablePath();
    std::error_code error;
    return std::filesystem::absolute(holder->l_name, error);
}

void* loadSharedLibrary(const char* name, char* why, std::size_t size) {
    void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && size > 0) {
        const char* reason = ::dlerror();
        static_cast<void>(std::snprintf(why, size, "%s", reason != nullptr ? reason : name));
    }
    return library;
}

void* sharedLibrarySymbol(void* library, const char* symbol) { return ::dlsym(library, symbol); }

int lastSystemError() { return errno != 0 ? errno : EIO; }

namespace {

// strerror_r comes in two flavours: the XSI one fills the buffer and returns a status,
// the GNU one returns the text, which may or may not be in the buffer.
[[maybe_unused]] const char* chosenText(int status, const char* buffer) { return status == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* chosenText(const char* text, const char*) { return text; }

}  // namespace

void describeSystemError(int code, char* text, std::size_t size) {
    if (size == 0) return;
    char buffer[256] = {};
    const char* reason = chosenText(strerror_r(code, buffer, sizeof buffer), buffer);
    if (reason == nullptr) {
        static_cast<void>(std::snprintf(text, size, "system error %d", code));
        return;
    }
    std::strncpy(text, reason, size - 1);
    text[size - 1] = '\0';
}

}  // namespace geoidbatch
