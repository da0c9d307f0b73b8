// Preloaded into the simulator by its tests: reads of one file fail as on a failing disk, or come
// slowly as from a slow one.  Once VLTEST_FAILING_READS_AFTER bytes of the file
// VLTEST_FAILING_READS_PATH were read, every read of it fails with EIO; a read across that point
// gives the bytes before it, as the kernel does.  With VLTEST_SLOW_READS_US instead, each read of it
// gives at most 4 KiB, after a pause of that many microseconds (cut short by a signal).  With
// VLTEST_TRUNCATE_AT, the first read of it from that offset or beyond first cuts the file there, as
// another process would while it loads.  A real
// failing or slow file system would need the device mapper (absent here) or a FUSE file system of
// our own and the right to mount it: this answers as one does, at the system call the program makes.

#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

using ReadCall = ssize_t (*)(int, void*, size_t);

// Whether fd is the named file.
bool isNamedFile(int fd) {
    const char* path = std::getenv("VLTEST_FAILING_READS_PATH");
    struct stat open = {};
    struct stat named = {};
    return path && ::fstat(fd, &open) == 0 && ::stat(path, &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

// The bytes of the file that may still be read at `fd`'s position, or -1 when fd is another file.
long long readableBytes(int fd) {
    const char* after = std::getenv("VLTEST_FAILING_READS_AFTER");
    if (!after || !isNamedFile(fd)) return -1;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const long long good = std::atoll(after);
    return at < 0 || at >= good ? 0 : good - at;
}

ssize_t failingRead(ReadCall real, int fd, void* buffer, size_t count) {
    const char* cut = std::getenv("VLTEST_TRUNCATE_AT");
    if (cut && isNamedFile(fd)) {
        static bool done = false;
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (!done && at >= std::atoll(cut)) {
            done = true;
            if (::truncate(std::getenv("VLTEST_FAILING_READS_PATH"), std::atoll(cut)) != 0) std::abort();
        }
    }
    const char* pause = std::getenv("VLTEST_SLOW_READS_US");
    if (pause && isNamedFile(fd)) {
        const long long us = std::atoll(pause);
        const timespec wait = {time_t(us / 1000000), long(us % 1000000) * 1000};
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
