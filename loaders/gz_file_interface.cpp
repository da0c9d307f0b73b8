#include "loaders/gz_file_interface.h"

#include "framework/component/stop_request.h"
#include "loaders/object_loader_error.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// Compressed bytes read at a time, and decompressed bytes made between two looks for Ctrl+C.
constexpr size_t kInputBytes = size_t(1) << 16;
constexpr size_t kOutputStep = size_t(1) << 20;
constexpr size_t kFirstBlock = size_t(1) << 16;

struct Inflater {
    z_stream stream{};
    bool open = false;
    ~Inflater() {
        if (open) inflateEnd(&stream);
    }
};

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// ::read until `length` bytes, the end or an error (thrown).
size_t readInput(int fd, uint8_t* buffer, size_t length) {
    size_t count = 0;
    while (count < length) {
        const ssize_t got = ::read(fd, buffer + count, length - count);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw GzNotGzip(std::string("read error: ") + std::strerror(errno));
        if (got == 0) break;
        count += static_cast<size_t>(got);
    }
    return count;
}

} // namespace

GzFileInterface::GzFileInterface(const char* path, size_t maxBytes)
    : GzFileInterface(path, decompress(path, maxBytes)) {}

GzFileInterface::GzFileInterface(const char* path, Inflated inflated)
    : MemoryFileInterface(path, std::move(inflated.block), inflated.size) {}

GzFileInterface::Inflated GzFileInterface::decompress(const char* path, size_t maxBytes) {
    Descriptor input{::open(path, O_RDONLY | O_CLOEXEC)};
    if (input.fd < 0) throw GzNotGzip("no such file");
    struct stat opened {};
    const uint64_t openedSize = ::fstat(input.fd, &opened) == 0 ? uint64_t(opened.st_size) : 0;
    std::vector<uint8_t> in(kInputBytes);
    size_t inSize = readInput(input.fd, in.data(), in.size());
    bool inputEnded = inSize < in.size();
    uint64_t readSize = inSize;
    // Another process cut the file: the members read would pass for the whole of it, when the cut
    // falls between two.
    auto checkNotShorter = [&]() {
        if (inputEnded && readSize < openedSize)
            throw ObjectLoaderError(std::string(path) + ": the file became shorter while it was loaded (" +
                                    std::to_string(openedSize) + " bytes when opened, " +
                                    std::to_string(readSize) + " now)");
    };
    if (inSize < 2 || in[0] != 0x1F || in[1] != 0x8B) throw GzNotGzip("incorrect magic number for gzip file");

    // One byte beyond the bound tells a stream that is too long from one that fits exactly.  The
    // block doubles as it fills (realloc moves the pages of a large one rather than copying them).
    const size_t hardCap = maxBytes + 1;
    size_t capacity = std::min(hardCap, kFirstBlock);
    MallocBlock out(static_cast<uint8_t*>(std::malloc(capacity)));
    auto grow = [&]() {
        const size_t wanted = capacity > hardCap / 2 ? hardCap : capacity * 2;
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(out.get(), wanted));
        if (!grown) throw GzFileTooLarge("no memory for " + std::to_string(wanted) + " decompressed bytes");
        out.release();
        out.reset(grown);
        capacity = wanted;
    };
    if (!out) throw GzFileTooLarge("no memory for " + std::to_string(capacity) + " decompressed bytes");
    Inflater inflater;
    // 16: a gzip wrapper, not a zlib one.
    if (inflateInit2(&inflater.stream, 16 + MAX_WBITS) != Z_OK) throw GzNotGzip("zlib cannot start");
    inflater.open = true;
    z_stream& z = inflater.stream;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(inSize);
    size_t size = 0;
    auto refill = [&]() {
        if (inputEnded) return false;
        if (z.avail_in) std::memmove(in.data(), z.next_in, z.avail_in);
        const size_t kept = z.avail_in;
        const size_t got = readInput(input.fd, in.data() + kept, in.size() - kept);
        inputEnded = got < in.size() - kept;
        readSize += got;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(kept + got);
        return got != 0;
    };
    for (;;) {
        if (vk::stopRequested()) throwLoadStopped(path);
        if (z.avail_in == 0) refill();
        if (size == capacity) grow();
        const size_t room = capacity - size;
        z.next_out = out.get() + size;
        z.avail_out = static_cast<uInt>(room < kOutputStep ? room : kOutputStep);
        const uInt offered = z.avail_out;
        const int result = inflate(&z, Z_NO_FLUSH);
        size += offered - z.avail_out;
        if (size > maxBytes)
            throw GzFileTooLarge("gzip file decompresses to more than " + std::to_string(maxBytes) + " bytes");
        if (result == Z_STREAM_END) {
            // Members may follow one another.
            if (z.avail_in < 2) refill();
            if (z.avail_in >= 2 && z.next_in[0] == 0x1F && z.next_in[1] == 0x8B) {
                if (inflateReset(&z) != Z_OK) throw GzDamaged("zlib cannot restart");
                continue;
            }
            // One byte more that is no zero is the start of a member cut short, as gzip reads it.
            if (z.avail_in == 1 && z.next_in[0] != 0) {
                checkNotShorter();
                throw GzTruncatedError("unexpected end of file");
            }
            // What follows that is no member is left, as gzip does: zeros (padding) without a word,
            // anything else with gzip's warning.
            bool garbage = false;
            do {
                if (vk::stopRequested()) throwLoadStopped(path);
                for (uInt i = 0; i < z.avail_in && !garbage; ++i)
                    garbage = z.next_in[i] != 0;
                z.avail_in = 0;
            } while (!garbage && refill());
            checkNotShorter();
            if (garbage) std::printf("%s: warning: decompression OK, trailing garbage ignored\n", path);
            break;
        }
        if (result == Z_BUF_ERROR) {
            // No progress: more input is wanted.
            if (!refill()) {
                checkNotShorter();
                throw GzTruncatedError("unexpected end of file");
            }
            continue;
        }
        if (result != Z_OK)
            throw GzDamaged(z.msg ? z.msg : result == Z_MEM_ERROR ? "out of memory" : "invalid data");
    }
    // Give back what the stream did not fill.
    if (uint8_t* shrunk = static_cast<uint8_t*>(std::realloc(out.get(), size ? size : 1))) {
        out.release();
        out.reset(shrunk);
    }
    return Inflated{std::move(out), size};
}

std::unique_ptr<FileInterface> openImageFile(const std::string& path) {
    requireRegularFile(path);
    try {
        return std::make_unique<GzFileInterface>(path.c_str());
    } catch (const GzNotGzip&) {
        // Read as it is; the plain reader tells why a file cannot be opened.
    } catch (const GzTruncatedError& e) {
        throw ObjectLoaderError(path + ": the file is truncated (" + e.what() + ")");
    } catch (const GzFileTooLarge& e) {
        throw ObjectLoaderError(path + ": " + e.what());
    } catch (const GzDamaged& e) {
        throw ObjectLoaderError(path + ": damaged gzip file: " + e.what());
    }
    try {
        return std::make_unique<RawFileInterface>(path.c_str());
    } catch (...) {
        // Worded as the command line words an application it cannot find, so that both routes
        // give one message.
        const int error = errno;
        if (error == ENOENT || path.empty())
            throw ObjectLoaderErrorCouldNotOpenFile("'" + path + "': application file not found");
        throw ObjectLoaderErrorCouldNotOpenFile("'" + path + "': application file cannot be opened: " +
                                                std::strerror(error));
    }
}
