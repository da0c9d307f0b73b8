// Preloaded into the simulator by its tests: reads of one file fail as on a failing disk, or come
// slowly as from a slow one.  Once VLTEST_FAILING_READS_AFTER bytes of the file
// VLTEST_FAILING_READS_PATH were read, every read of it fails with EIO; a read across that point
// gives the bytes before it, as the kernel does.  With VLTEST_SLOW_READS_US instead, each read of it
// gives at most 4 KiB, after a pause of that many microseconds (cut short by a signal).  With
// VLTEST_TRUNCATE_AT, the first read of it from that offset or beyond first cuts the file there, as
// another process would while it loads.  With VLTEST_FAILING_WRITES_AFTER, positioned writes (pwrite)
// into it fail with EIO once that many bytes were written, as a disk that fails part-way.  A real
// failing or slow file system would need the device mapper (absent here) or a FUSE file system of
// our own and the right to mount it: this answers as one does, at the system call the program makes.

#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

using ReadCall = ssize_t (*)(int, void*, size_t);

// The settings, read once as the library loads: the simulator sets variables of its own while
// other threads read, and getenv beside setenv reads an array setenv may have freed.
struct Settings {
    std::string path;
    long long after = -1;    // VLTEST_FAILING_READS_AFTER, -1 when unset
    long long cut = -1;      // VLTEST_TRUNCATE_AT, -1 when unset
    long long pauseUs = -1;  // VLTEST_SLOW_READS_US, -1 when unset
    long long writes = -1;   // VLTEST_FAILING_WRITES_AFTER, -1 when unset
};

Settings& settings() {
    static Settings s;
    return s;
}

long long number(const char* name) {
    const char* text = std::getenv(name);
    return text ? std::atoll(text) : -1;
}

__attribute__((constructor)) void readSettings() {
    Settings& s = settings();
    if (const char* path = std::getenv("VLTEST_FAILING_READS_PATH")) s.path = path;
    s.after = number("VLTEST_FAILING_READS_AFTER");
    s.cut = number("VLTEST_TRUNCATE_AT");
    s.pauseUs = number("VLTEST_SLOW_READS_US");
    s.writes = number("VLTEST_FAILING_WRITES_AFTER");
}

// Whether fd is the named file.
bool isNamedFile(int fd) {
    const Settings& s = settings();
    struct stat open = {};
    struct stat named = {};
    return !s.path.empty() && ::fstat(fd, &open) == 0 && ::stat(s.path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// The bytes of the file that may still be read at `fd`'s position, or -1 when fd is another file.
long long readableBytes(int fd) {
    const long long good = settings().after;
    if (good < 0 || !isNamedFile(fd)) return -1;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    return at < 0 || at >= good ? 0 : good - at;
}

ssize_t failingRead(ReadCall real, int fd, void* buffer, size_t count) {
    const Settings& s = settings();
    if (s.cut >= 0 && isNamedFile(fd)) {
        static std::atomic<bool> done{false};
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= s.cut && !done.exchange(true)) {
            if (::truncate(s.path.c_str(), s.cut) != 0) std::abort();
        }
    }
    if (s.pauseUs >= 0 && isNamedFile(fd)) {
        const timespec wait = {time_t(s.pauseUs / 1000000), long(s.pauseUs % 1000000) * 1000};
        ::nanosleep(&wait, nullptr);
        return real(fd, buffer, count < 4096 ? count : 4096);
    }
    const long long left = readableBytes(fd);
    if (left < 0) return real(fd, buffer, count);
    if (left == 0) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count < size_t(left) ? count : size_t(left));
}

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    static const ReadCall real = reinterpret_cast<ReadCall>(::dlsym(RTLD_NEXT, "read"));
    return failingRead(real, fd, buffer, count);
}

extern "C" ssize_t __read_chk(int fd, void* buffer, size_t count, size_t) {
    static const ReadCall real = reinterpret_cast<ReadCall>(::dlsym(RTLD_NEXT, "read"));
    return failingRead(real, fd, buffer, count);
}

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    using WriteCall = ssize_t (*)(int, const void*, size_t, off_t);
    static const WriteCall real = reinterpret_cast<WriteCall>(::dlsym(RTLD_NEXT, "pwrite"));
    static std::atomic<long long> written{0};
    const long long good = settings().writes;
    if (good < 0 || !isNamedFile(fd)) return real(fd, buffer, count, offset);
    const long long left = good - written.load();
    if (left <= 0) {
        errno = EIO;
        return -1;
    }
    const ssize_t done = real(fd, buffer, count < size_t(left) ? count : size_t(left), offset);
    if (done > 0) written += done;
    return done;
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    return pwrite(fd, buffer, count, offset);
}
