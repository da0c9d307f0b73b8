#include "framework/util/os.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <pthread.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace fs {

// ---- Times -------------------------------------------------------------------------------------

uint64_t toMicroseconds(uint64_t seconds, uint64_t microseconds) { return seconds * 1000000u + microseconds; }

int getTimeOfDayMicroseconds(uint64_t& out) {
    timeval now{};
    if (::gettimeofday(&now, nullptr) != 0)
        return errno;
    out = toMicroseconds(uint64_t(now.tv_sec), uint64_t(now.tv_usec));
    return 0;
}

int getProcessTimes(ProcessTimes& out) {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return errno;
    out.user = toMicroseconds(uint64_t(usage.ru_utime.tv_sec), uint64_t(usage.ru_utime.tv_usec));
    out.system = toMicroseconds(uint64_t(usage.ru_stime.tv_sec), uint64_t(usage.ru_stime.tv_usec));
    return 0;
}

bool localTime(std::time_t time, std::tm& out) { return ::localtime_r(&time, &out) != nullptr; }

bool gmTime(std::time_t time, std::tm& out) { return ::gmtime_r(&time, &out) != nullptr; }

// ---- Dynamic libraries -------------------------------------------------------------------------

void* dlOpen(const std::string& path, bool baseNamespace) {
    if (path.empty())
        return nullptr;
    if (baseNamespace)
        return ::dlmopen(LM_ID_BASE, path.c_str(), RTLD_NOW);
    return ::dlopen(path.c_str(), RTLD_NOW);
}

void* dlSym(void* handle, const std::string& symbol) { return ::dlsym(handle, symbol.c_str()); }

void* dlSymDefault(const std::string& symbol) { return ::dlsym(RTLD_DEFAULT, symbol.c_str()); }

bool dlClose(void* handle) { return handle && ::dlclose(handle) == 0; }

std::string dlError() {
    const char* text = ::dlerror();
    return text ? text : "";
}

std::string dlFileOf(void* handle, const std::string& opened) {
    struct link_map* map = nullptr;
    if (!handle || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name) {
        dlError();
        return opened;
    }
    return map->l_name;
}

void* loadLibraryNear(const void* address, const std::string& name, std::ostream& errors, bool baseNamespace) {
    std::string firstError, secondError, directory;
    if (!baseNamespace && getModuleDirectory(address, directory) == 0) {
        if (void* handle = ::dlopen((directory + "/" + name).c_str(), RTLD_NOW))
            return handle;
        firstError = dlError();
    }
    if (getExecutableDirectory(directory) == 0) {
        if (void* handle = dlOpen(directory + "/" + name, baseNamespace))
            return handle;
        secondError = dlError();
    }
    if (void* handle = dlOpen(name, baseNamespace))
        return handle;
    errors << firstError << std::endl;
    errors << secondError << std::endl;
    errors << dlError() << std::endl;
    return nullptr;
}

bool symbolForAddress(const void* address, std::string& name, uint64_t& offset) {
    Dl_info info{};
    if (!address || ::dladdr(address, &info) == 0 || !info.dli_sname || !info.dli_saddr)
        return false;
    offset = uint64_t(static_cast<const char*>(address) - static_cast<const char*>(info.dli_saddr));
    int status = -1;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status),
                                                     &std::free);
    name = (status == 0 && demangled) ? demangled.get() : info.dli_sname;
    return true;
}

// ---- Paths and files ---------------------------------------------------------------------------

namespace {

std::string directoryPart(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// POSIX basename and dirname on texts (the C versions may modify their argument).
std::string baseName(const std::string& path) {
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return path.empty() ? "." : "/";
    size_t begin = path.rfind('/', end);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return path.substr(begin, end - begin + 1);
}

std::string dirName(const std::string& path) {
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return path.size() == 2 ? "//" : (path.empty() ? "." : "/");
    size_t slash = path.rfind('/', end);
    if (slash == std::string::npos)
        return ".";
    size_t last = path.find_last_not_of('/', slash);
    if (last == std::string::npos)
        return slash == 1 ? "//" : "/"; // leading slashes only: "//" is kept apart from "/"
    return path.substr(0, last + 1);
}

} // namespace

int getExecutableDirectory(std::string& directory) {
    std::vector<char> buffer;
    size_t size = 256;
    ssize_t length;
    for (;;) {
        try {
            buffer.resize(size);
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
        length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return errno;
        if (size_t(length) < buffer.size())
            break;
        size += 256; // the link may have been cut: read again with more room
    }
    errno = 0;
    std::string resolved = realPath(std::string(buffer.data(), size_t(length)));
    if (resolved.empty())
        return errno ? errno : ENOENT;
    directory = directoryPart(resolved);
    return 0;
}

int getModuleDirectory(const void* address, std::string& directory) {
    Dl_info info{};
    if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname)
        return EINVAL;
    errno = 0;
    std::string resolved = realPath(info.dli_fname);
    if (resolved.empty())
        return errno ? errno : ENOENT;
    directory = directoryPart(resolved);
    return 0;
}

std::string getCurrentDirectory() {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer))
        return buffer;
    if (errno != ERANGE)
        return "";
    std::unique_ptr<char, void (*)(void*)> any(::getcwd(nullptr, 0), &std::free);
    return any ? any.get() : "";
}

bool isDirectory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string realPath(const std::string& path) {
    if (path.empty())
        return "";
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? resolved.get() : "";
}

std::string realPathOfFile(const std::string& path) {
    if (path.empty())
        return "";
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return "";
    return realPath(path);
}

std::string resolveFileInDirectory(const std::string& directory, const std::string& file) {
    if (directory.empty() || file.empty())
        return "";
    return realPathOfFile(directory + "/" + file);
}

bool makeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }

std::string walkPath(const std::string& path, const std::function<bool(const std::string&)>& creator) {
    if (!isAbsolutePath(path))
        return "";
    std::vector<std::string> components; // last first
    unsigned skip = 0;
    std::string rest = path;
    while (rest != "/" && rest != "//") {
        std::string component = baseName(rest);
        rest = dirName(rest);
        if (component == "..")
            ++skip;
        else if (component == "." || component == "/")
            ;
        else if (skip > 0)
            --skip;
        else
            components.push_back(component);
    }
    if (skip != 0 || components.empty())
        return "";
    std::string built = rest;
    for (auto it = components.rbegin(); it != components.rend(); ++it) {
        built += *it;
        if (!isDirectory(built) && !creator(built))
            return "";
        built += "/";
    }
    // An existing final directory counts as success, as with mkdir -p.
    return built;
}

std::string makeDirectories(const std::string& path) {
    std::string built = walkPath(path, &makeDirectory);
    return built.empty() ? "" : realPath(built);
}

bool canCreateFile(const std::string& path) {
    // No O_TRUNC: asking must not destroy an existing file's content.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// ---- Files opened without waiting -------------------------------------------------------------

namespace {

const char* fileKind(mode_t mode) {
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "of another kind";
}

std::string notRegular(mode_t mode) { return std::string("not a regular file (") + fileKind(mode) + ")"; }

// The descriptor back to blocking reads and writes, as a stream expects.
std::FILE* streamOf(int fd, const char* mode, std::string& why) {
    const int flags = ::fcntl(fd, F_GETFL);
    std::FILE* stream = nullptr;
    if (flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1)
        stream = ::fdopen(fd, mode);
    if (!stream) {
        why = std::strerror(errno);
        ::close(fd);
    }
    return stream;
}

} // namespace

std::string notRegularFile(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return "";
    return notRegular(st.st_mode);
}

std::FILE* openRegularFile(const std::string& path, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = S_ISREG(st.st_mode) ? std::strerror(errno) : notRegular(st.st_mode);
        ::close(fd);
        return nullptr;
    }
    return streamOf(fd, "rb", why);
}

namespace {

// Standard output or error by any name (the log they are sent to): written through the descriptor,
// after what went there, never truncated.  Null with `why` empty for any other path.
std::FILE* openOwnOutput(const std::string& path, std::string& why) {
    why.clear();
    const int own = ownDescriptorOf(path);
    if (own < 0) return nullptr;
    flushStandardStreams();
    return openOwnDescriptor(own, why);
}

// Why an open for writing without waiting failed: ENXIO is a FIFO's missing reader only for a FIFO
// (/dev/tty without a terminal gives it too).
std::string writeOpenFailure(const std::string& path, int error) {
    struct stat status {};
    if (error == ENXIO && ::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode))
        return "a FIFO that no process reads";
    return std::strerror(error);
}

} // namespace

std::FILE* openOutputFile(const std::string& path, bool append, std::string& why) {
    if (std::FILE* own = openOwnOutput(path, why)) return own;
    if (!why.empty()) return nullptr;
    // O_TRUNC leaves FIFOs and devices alone.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0) {
        why = writeOpenFailure(path, errno);
        return nullptr;
    }
    return streamOf(fd, append ? "ab" : "wb", why);
}

std::FILE* openOutputFileKept(const std::string& path, bool& created, std::string& why) {
    created = false;
    if (std::FILE* own = openOwnOutput(path, why)) return own;
    if (!why.empty()) return nullptr;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0)
        created = true;
    else if (errno == EEXIST)
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = writeOpenFailure(path, errno);
        return nullptr;
    }
    return streamOf(fd, "wb", why);
}

std::string directoryNotWritable(const std::string& path) {
    std::string probe = path + "/.write-check-XXXXXX";
    const int fd = ::mkstemp(&probe[0]);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return std::string();
}

namespace {

// One step along a chain of symbolic links: false when `current` is no link (or cannot be read).
bool followLink(std::string& current) {
    struct stat link {};
    if (::lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
    std::string target(size_t(link.st_size > 0 ? link.st_size : 0) + 256, '\0');
    const ssize_t length = ::readlink(current.c_str(), &target[0], target.size());
    if (length <= 0 || size_t(length) >= target.size()) return false;
    target.resize(size_t(length));
    const size_t slash = current.rfind('/');
    current = target[0] == '/' || slash == std::string::npos ? target : current.substr(0, slash + 1) + target;
    return true;
}

// As many links as the kernel follows in one lookup.
constexpr int kLinkHops = 40;

// The path with the symbolic links of its last component followed, without trailing '/'.
std::string linkTargetOf(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < kLinkHops && followLink(current); ++hops) {
    }
    while (current.size() > 1 && current.back() == '/')
        current.pop_back();
    return current;
}

} // namespace

FilePlace placeOf(const std::string& path) {
    FilePlace place;
    const std::string current = linkTargetOf(path);
    const size_t slash = current.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : current.substr(0, slash);
    place.name = slash == std::string::npos ? current : current.substr(slash + 1);
    struct stat status {};
    if (place.name != "." && place.name != ".." && ::stat(directory.c_str(), &status) == 0 &&
        S_ISDIR(status.st_mode)) {
        place.directoryKnown = true;
        place.directoryDevice = uint64_t(status.st_dev);
        place.directoryInode = uint64_t(status.st_ino);
    }
    if (::stat(path.c_str(), &status) == 0) {
        place.exists = true;
        place.regular = S_ISREG(status.st_mode);
        place.device = uint64_t(status.st_dev);
        place.inode = uint64_t(status.st_ino);
    }
    return place;
}

namespace {

// The new files not yet replaced, for removal when the process ends by a signal: fixed slots that a
// handler reads without locks.
constexpr size_t kTemporarySlots = 1024;
std::atomic<char*> temporarySlots[kTemporarySlots];

// The scopes that defer ending signals, in every thread, and the last signal that waits for them.
std::atomic<int> deferringScopes{0};
std::atomic<int> deferredSignal{0};

// A fault's handler that returned would run into the fault again: those never wait.
bool isFault(int sig) {
    return sig == SIGABRT || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGSEGV || sig == SIGSYS ||
           sig == SIGTRAP;
}

void onEndingSignal(int sig) {
    const int saved = errno;
    if (deferEndingSignal(sig)) {
        errno = saved;
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    removeReplacementFiles();
    // The signal ends the process as it would have.
    ::raise(sig);
    errno = saved;
}

// Catchable signals whose default ends the process get the removal, where nobody else handles them.
void installRemovalOnSignals() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    // A file not yet replaced when the process ends is one whose output failed or was cut short.
    std::atexit(removeReplacementFiles);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
                    SIGVTALRM, SIGPROF, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP}) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
            current.sa_handler != SIG_DFL)
            continue;
        struct sigaction removal {};
        removal.sa_handler = onEndingSignal;
        sigemptyset(&removal.sa_mask);
        // Not reset on entry: a second signal that comes while the first waits must wait too.
        removal.sa_flags = SA_NODEFER | SA_RESTART;
        ::sigaction(sig, &removal, nullptr);
    }
}

void rememberTemporary(const std::string& path) {
    char* copy = ::strdup(path.c_str());
    if (!copy) return;
    for (std::atomic<char*>& slot : temporarySlots) {
        char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, copy)) return;
    }
    std::free(copy); // more than the slots hold at once: this one is not removed on a signal
}

void forgetTemporary(const std::string& path) {
    // A handler may be reading a name as it is taken out: the names stay allocated (and reachable).
    static std::mutex lock;
    static std::vector<char*>* const retired = new std::vector<char*>();
    for (std::atomic<char*>& slot : temporarySlots) {
        char* held = slot.load();
        if (held && path == held && slot.compare_exchange_strong(held, nullptr)) {
            std::lock_guard<std::mutex> hold(lock);
            retired->push_back(held);
            return;
        }
    }
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : path.substr(0, slash);
}

// "." + name + suffix, the name cut so that the whole is within the directory's name limit.
std::string temporaryName(const std::string& directory, const std::string& name, const std::string& suffix) {
    long limit = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = 255;
    std::string cut = name;
    if (1 + cut.size() + suffix.size() > size_t(limit))
        cut.resize(size_t(limit) > suffix.size() + 1 ? size_t(limit) - suffix.size() - 1 : 0);
    return "." + cut + suffix;
}

// A new file in `directory` (ending in '/' or empty for the working directory), with the mode, and
// where it may, the group of the file it replaces; -1 and errno on failure.
int makeTemporaryIn(const std::string& directory, const std::string& name, const struct stat* existing,
                    std::string& temporary) {
    static std::atomic<unsigned> made{0};
    const std::string where = directory.empty() ? std::string(".") : directory;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix =
            ".part-" + std::to_string(::getpid()) + "-" + std::to_string(made.fetch_add(1));
        temporary = directory + temporaryName(where, name, suffix);
        const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        if (existing && S_ISREG(existing->st_mode)) {
            // Where these fail the replacement would not keep what the file had (replacingKeeps finds
            // it out): the new file is copied in instead.
            const bool kept = ::fchown(fd, uid_t(-1), existing->st_gid) == 0 &&
                              ::fchmod(fd, existing->st_mode & 07777) == 0;
            (void)kept;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

bool isMountRoot(const std::string& path) {
    struct statx status {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &status) != 0) return false;
    return (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
           (status.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// True when the new file, put in the target's place, keeps what the target had: none yet, or one
// with the new file's owner, group and mode, one link, in the same directory, not a mount point.
bool replacingKeeps(const std::string& temporary, const std::string& target) {
    struct stat made {
    }, existing{}, directory{};
    if (::stat(temporary.c_str(), &made) != 0) return false;
    if (::lstat(target.c_str(), &existing) != 0)
        return errno == ENOENT && directoryOf(temporary) == directoryOf(target);
    if (!S_ISREG(existing.st_mode) || directoryOf(temporary) != directoryOf(target)) return false;
    if (existing.st_uid != made.st_uid || existing.st_gid != made.st_gid ||
        (existing.st_mode & 07777) != (made.st_mode & 07777) || existing.st_nlink != 1)
        return false;
    if (::stat(directoryOf(target).c_str(), &directory) != 0 || directory.st_dev != existing.st_dev)
        return false;
    return !isMountRoot(target);
}

// Copies the new file into the target, whose owner, mode and links stay: only once the size limit
// and the room needed are known to hold, so that a failure leaves the older content.  `touched` tells
// whether the target's bytes were written to (a failure after that leaves them torn).
bool copyInto(const std::string& temporary, const std::string& target, std::string& why, bool& touched) {
    touched = false;
    const int in = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (in < 0 || ::fstat(in, &status) != 0) {
        why = std::strerror(errno);
        if (in >= 0) ::close(in);
        return false;
    }
    int out = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (out < 0 && errno == ENOENT)
        out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        why = std::strerror(errno);
        ::close(in);
        return false;
    }
    const off_t size = status.st_size;
    struct stat written {};
    const bool regular = ::fstat(out, &written) == 0 && S_ISREG(written.st_mode);
    struct rlimit limit {};
    int error = 0;
    if (regular && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        uint64_t(size) > uint64_t(limit.rlim_cur))
        error = EFBIG;
    if (!error && regular && size > 0 && ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        error = errno;
    std::vector<char> buffer(size_t(1) << 20);
    for (off_t done = 0; !error && done < size;) {
        const ssize_t got = ::pread(in, buffer.data(), buffer.size(), done);
        if (got <= 0) {
            error = got < 0 ? errno : EIO;
            break;
        }
        for (ssize_t put = 0; put < got && !error;) {
            const ssize_t n = ::pwrite(out, buffer.data() + put, size_t(got - put), done + put);
            if (n > 0) {
                put += n;
                touched = true;
            } else if (n < 0 && errno != EINTR) {
                error = errno;
            }
        }
        done += got;
    }
    if (!error && regular && ::ftruncate(out, size) != 0) error = errno;
    if (::close(out) != 0 && !error) error = errno;
    ::close(in);
    if (error) why = std::strerror(error);
    return error == 0;
}

// The name's numeric descriptor after the prefix, or -1.
int descriptorAfter(const std::string& path, const std::string& prefix) {
    if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size() ||
        path.size() > prefix.size() + 9)
        return -1;
    int number = 0;
    for (size_t i = prefix.size(); i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9') return -1;
        number = number * 10 + (path[i] - '0');
    }
    return number;
}

int descriptorNamed(const std::string& path) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const std::string& prefix :
         {std::string("/dev/fd/"), std::string("/proc/self/fd/"), std::string("/proc/thread-self/fd/"),
          "/proc/" + std::to_string(::getpid()) + "/fd/"}) {
        const int fd = descriptorAfter(path, prefix);
        if (fd >= 0) return fd;
    }
    return -1;
}

} // namespace

int ownDescriptorOf(const std::string& path) {
    // A look that leaves errno as it was: callers report an earlier failure by it.
    struct KeptErrno {
        int saved = errno;
        ~KeptErrno() { errno = saved; }
    } kept;
    std::string current = path;
    for (int hops = 0; hops <= kLinkHops; ++hops) {
        const int fd = descriptorNamed(current);
        if (fd >= 0) return fd;
        if (!followLink(current)) break;
    }
    // A log that standard output or error is sent to, named as a file: written as the descriptor is.
    struct stat named {};
    if (path.empty() || ::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return -1;
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat open {};
        if (::fstat(fd, &open) == 0 && open.st_dev == named.st_dev && open.st_ino == named.st_ino) return fd;
    }
    return -1;
}

std::FILE* openOwnDescriptor(int descriptor, std::string& why) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
        why = flags < 0 ? std::strerror(errno) : "not open for writing";
        return nullptr;
    }
    const int fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    return streamOf(fd, "wb", why);
}

void holdClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Read-only: a write fails as on the closed descriptor, and no file the run opens takes its number
        // (a log's lines would go into a dump's file).
        const int held = ::open("/dev/null", O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

void flushStandardStreams() {
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

namespace {

// Why no output can have this name, whatever is there: empty when it can.
std::string unusableName(const std::string& path) {
    if (path.empty()) return "no file name is given";
    if (path.back() == '/') return "a name ending in '/' names a directory";
    return std::string();
}

// makeReplacementFile; `directory` is the directory that took no new file when that was the failure
// (the file's own, or the temporary directory where its own takes none).
std::string makeReplacement(const std::string& path, std::string& target, std::string& why,
                            std::string& directory) {
    directory.clear();
    why = unusableName(path);
    if (!why.empty()) return std::string();
    target = linkTargetOf(path);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) {
        why = std::strerror(errno); // a loop of links, or a directory on the way that cannot be searched
        return std::string();
    }
    const size_t slash = target.rfind('/');
    const std::string own = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temporary;
    // Made and remembered before a signal may end the process.
    installRemovalOnSignals();
    EndingSignalsDeferred deferred;
    int fd = makeTemporaryIn(own, name, exists ? &existing : nullptr, temporary);
    const int error = errno;
    if (fd < 0) {
        why = std::strerror(error);
        directory = directoryOf(target);
    }
    // A directory that takes no new file: an existing file there is written into, from a new file
    // in the temporary directory.
    if (fd < 0 && exists && S_ISREG(existing.st_mode) && (error == EACCES || error == EPERM || error == EROFS)) {
        const char* base = std::getenv("TMPDIR");
        std::string elsewhere = base && *base ? base : "/tmp";
        if (elsewhere.back() != '/') elsewhere += '/';
        fd = makeTemporaryIn(elsewhere, name, nullptr, temporary);
        if (fd < 0) {
            why = "its directory '" + directory + "' takes no new file (" + why + "), nor does the temporary " +
                  "directory '" + elsewhere + "'" + (base && *base ? " (TMPDIR)" : "") + ": " + std::strerror(errno);
            directory = elsewhere;
        }
    }
    if (fd < 0) return std::string();
    directory.clear();
    rememberTemporary(temporary);
    ::close(fd);
    return temporary;
}

} // namespace

std::string outputNotWritable(const std::string& path, std::string& subject) {
    subject = path;
    const std::string unusable = unusableName(path);
    if (!unusable.empty()) return unusable;
    const int own = ownDescriptorOf(path);
    if (own >= 0) {
        const int flags = ::fcntl(own, F_GETFL);
        if (flags < 0) return std::strerror(errno);
        return (flags & O_ACCMODE) == O_RDONLY ? "not open for writing" : std::string();
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return std::strerror(EISDIR);
        if (!S_ISREG(status.st_mode)) return std::string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return std::strerror(errno);
        ::close(fd);
    } else if (errno != ENOENT) {
        return std::strerror(errno);
    }
    std::string target, why, directory;
    const std::string probe = makeReplacement(path, target, why, directory);
    if (probe.empty()) {
        // Only a new file needs its directory: an existing one is written into (the reason then names
        // both directories).
        if (directory == directoryOf(target)) subject = directory;
        return why;
    }
    ::unlink(probe.c_str());
    forgetTemporary(probe);
    return std::string();
}

std::string makeReplacementFile(const std::string& path, std::string& target, std::string& why) {
    std::string directory;
    return makeReplacement(path, target, why, directory);
}

bool replaceFile(const std::string& temporary, const std::string& target, std::string& why) {
    // Put in place or written in whole: a signal that would end the process waits until then, and the
    // new file, which may be the only whole copy, is not removed under the writing.
    EndingSignalsDeferred deferred;
    if (replacingKeeps(temporary, target)) {
        if (::rename(temporary.c_str(), target.c_str()) == 0) {
            forgetTemporary(temporary);
            return true;
        }
        // A file bind-mounted in place, or one the directory does not let this user replace, is
        // written into instead.
        if (errno != EBUSY && errno != EPERM && errno != EACCES && errno != EXDEV) {
            why = std::strerror(errno);
            ::unlink(temporary.c_str());
            forgetTemporary(temporary);
            return false;
        }
    }
    bool touched = false;
    const bool copied = copyInto(temporary, target, why, touched);
    forgetTemporary(temporary);
    if (copied || !touched) {
        ::unlink(temporary.c_str());
    } else {
        // The file is torn: the whole new content stays where it is, for the user to take.
        why += ": the file is incomplete; the whole new content is kept in '" + temporary + "'";
    }
    return copied;
}

EndingSignalsDeferred::EndingSignalsDeferred() {
    deferringScopes.fetch_add(1);
}

EndingSignalsDeferred::~EndingSignalsDeferred() {
    if (deferringScopes.fetch_sub(1) != 1) return;
    // The signal that waited ends the process now, through its handler.
    if (const int sig = deferredSignal.exchange(0)) ::raise(sig);
}

bool deferEndingSignal(int sig) {
    if (isFault(sig) || deferringScopes.load() == 0) return false;
    deferredSignal.store(sig);
    // A scope that ended before the store did not see it: the signal is not kept waiting then.
    return deferringScopes.load() != 0;
}

void removeReplacementFiles() {
    for (std::atomic<char*>& slot : temporarySlots)
        if (char* held = slot.load()) ::unlink(held);
}

ReplacementFile::~ReplacementFile() {
    discard();
}

bool ReplacementFile::create(const std::string& path, std::string& why) {
    discard();
    temporary_ = makeReplacementFile(path, target_, why);
    if (temporary_.empty()) return false;
    stream_ = std::fopen(temporary_.c_str(), "wbe");
    if (stream_) return true;
    why = std::strerror(errno);
    discard();
    return false;
}

bool ReplacementFile::commit(std::string& why) {
    if (!stream_) {
        why = "no file";
        return false;
    }
    const bool closed = std::fclose(stream_) == 0;
    const int error = errno;
    stream_ = nullptr;
    if (!closed) {
        why = std::strerror(error);
        discard();
        return false;
    }
    const bool replaced = replaceFile(temporary_, target_, why);
    temporary_.clear();
    return replaced;
}

void ReplacementFile::discard() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        forgetTemporary(temporary_);
    }
    temporary_.clear();
}

OutputFile::~OutputFile() {
    if (direct_) std::fclose(direct_);
}

bool OutputFile::create(const std::string& path, std::string& why) {
    const int own = ownDescriptorOf(path);
    if (own >= 0) {
        flushStandardStreams();
        direct_ = openOwnDescriptor(own, why);
        return direct_ != nullptr;
    }
    if (!notRegularFile(path).empty()) {
        direct_ = openOutputFile(path, false, why);
        return direct_ != nullptr;
    }
    return replacement_.create(path, why);
}

bool OutputFile::commit(std::string& why) {
    if (!direct_) return replacement_.commit(why);
    errno = 0;
    const bool closed = std::fclose(direct_) == 0; // a full disk shows only when the buffer goes out
    direct_ = nullptr;
    if (!closed) why = errno ? std::strerror(errno) : "the stream failed";
    return closed;
}

bool samePlace(const FilePlace& a, const FilePlace& b) {
    if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
    return a.directoryKnown && b.directoryKnown && a.directoryDevice == b.directoryDevice &&
           a.directoryInode == b.directoryInode && a.name == b.name;
}

bool directoryIdentity(const std::string& path, uint64_t& device, uint64_t& inode) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    device = uint64_t(status.st_dev);
    inode = uint64_t(status.st_ino);
    return true;
}

// ---- Formatting --------------------------------------------------------------------------------

namespace {

size_t checkedAdd(size_t a, size_t b) {
    if (b > std::numeric_limits<size_t>::max() - a)
        throw std::bad_alloc();
    return a + b;
}

size_t checkedTimes(size_t a, size_t factor) {
    if (a > std::numeric_limits<size_t>::max() / factor)
        throw std::bad_alloc();
    return a * factor;
}

} // namespace

FsPrintfHelper::FsPrintfHelper() { allocate(256); }

FsPrintfHelper::~FsPrintfHelper() { delete[] start_; }

void FsPrintfHelper::allocate(size_t capacity) {
    char* buffer = new char[checkedAdd(capacity, kGuardBytes)];
    delete[] start_;
    start_ = cursor_ = buffer;
    capacity_ = room_ = capacity;
    start_[0] = '\0';
    std::memset(start_ + capacity, kGuardValue, kGuardBytes);
}

void FsPrintfHelper::grow(size_t capacity) {
    size_t used = length();
    char* buffer = new char[checkedAdd(capacity, kGuardBytes)];
    std::memcpy(buffer, start_, used);
    buffer[used] = '\0';
    std::memset(buffer + capacity, kGuardValue, kGuardBytes);
    delete[] start_;
    start_ = buffer;
    cursor_ = buffer + used;
    capacity_ = capacity;
    room_ = capacity - used;
}

char* FsPrintfHelper::clear() {
    cursor_ = start_;
    room_ = capacity_;
    start_[0] = '\0';
    return start_;
}

void FsPrintfHelper::reset() { allocate(2); }

void FsPrintfHelper::reserve(size_t n) {
    if (n < room_)
        return;
    grow(checkedAdd(capacity_, checkedTimes(n, 2)));
}

char* FsPrintfHelper::vappend(const char* format, va_list args) {
    // Take in text written directly at the cursor (bounded: the guard bytes are not NUL).
    size_t direct = ::strnlen(cursor_, room_);
    cursor_ += direct;
    room_ -= direct;
    if (room_ == 0) // the direct text filled the buffer: make room for its NUL
        grow(checkedAdd(capacity_, 2));
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        errno = 0;
        int n = std::vsnprintf(cursor_, room_, format, copy);
        va_end(copy);
        if (n < 0) {
            int error = errno;
            *cursor_ = '\0';
            throw std::runtime_error(std::string("cannot format \"") + format +
                                     "\": " + std::strerror(error ? error : EINVAL));
        }
        if (size_t(n) < room_) {
            cursor_ += n;
            room_ -= size_t(n);
            return start_;
        }
        *cursor_ = '\0';
        // Grows by four times the need, so that repeated messages soon stop allocating.
        grow(checkedAdd(capacity_, checkedTimes(size_t(n), 4)));
    }
}

char* FsPrintfHelper::appendf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        vappend(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return start_;
}

std::string stringPrintf(const char* format, ...) {
    FsPrintfHelper helper;
    va_list args;
    va_start(args, format);
    try {
        helper.vappend(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return std::string(helper.text(), helper.length());
}

FormattedText::~FormattedText() {
    if (text_ != inline_)
        delete[] text_;
}

size_t FormattedText::format(const char* format, ...) {
    if (text_ != inline_) {
        delete[] text_;
        text_ = inline_;
    }
    inline_[0] = '\0';
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(inline_, 255, format, copy);
    va_end(copy);
    if (n >= 0 && n <= 253) {
        va_end(args);
        return size_t(n);
    }
    FsPrintfHelper helper;
    try {
        helper.vappend(format, args);
    } catch (...) {
        inline_[0] = '\0';
        va_end(args);
        throw;
    }
    va_end(args);
    size_t length = helper.length();
    char* copyText = new char[length + 1];
    std::memcpy(copyText, helper.text(), length + 1);
    text_ = copyText;
    return length;
}

// ---- Memory ------------------------------------------------------------------------------------

size_t adviseHugePagesForHeapGrowth(size_t step) {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE) && defined(M_TOP_PAD)
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    if (step < 2 * kHugePage || step > (size_t(1) << 30) || mallopt(M_TOP_PAD, int(step)) != 1) return 0;
    // A few blocks below the mapping threshold outgrow what is left of the heap, so that it grows
    // by a whole step now; under another allocator the break does not move and nothing is advised.
    constexpr size_t kBlock = 64 << 10;
    constexpr int kBlocks = 32;
    void* blocks[kBlocks] = {};
    const auto before = reinterpret_cast<uintptr_t>(sbrk(0));
    for (int i = 0; i < kBlocks && reinterpret_cast<uintptr_t>(sbrk(0)) == before; ++i)
        blocks[i] = std::malloc(kBlock);
    const bool grew = reinterpret_cast<uintptr_t>(sbrk(0)) != before;
    // Given back, the blocks join the heap's free top, which the C library then trims to a step
    // above where that top began: by what was free there before, less than the heap grew.  Only
    // what the heap keeps is advised.
    for (void* block : blocks)
        std::free(block);
    const auto after = reinterpret_cast<uintptr_t>(sbrk(0));
    size_t advised = 0;
    if (grew && before != uintptr_t(-1) && after > before) {
        const uintptr_t first = (before + kHugePage - 1) & ~(kHugePage - 1);
        const uintptr_t last = after & ~(kHugePage - 1);
        if (last > first && madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) == 0)
            advised = last - first;
    }
    return advised;
#else
    (void)step;
    return 0;
#endif
}

} // namespace fs

namespace vk {

std::ostream& hexDump(std::ostream& out, const void* bytes, size_t count, const std::string& linePrefix,
                      bool reverse, bool finalNewline) {
    char fill = out.fill();
    std::streamsize width = out.width();
    std::ios::fmtflags flags = out.flags();
    out.flags(std::ios::hex | std::ios::right);
    out.fill('0');
    const auto* data = static_cast<const unsigned char*>(bytes);
    for (size_t i = 1; i <= count; ++i) {
        unsigned byte = reverse ? data[count - i] : data[i - 1];
        out << ' ';
        out.width(2);
        out << byte;
        if (i % 16 == 0 && i != count)
            out << '\n' << linePrefix;
    }
    if (finalNewline)
        out << std::endl;
    out.fill(fill);
    out.width(width);
    out.flags(flags);
    return out;
}

} // namespace vk
