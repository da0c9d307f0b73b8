#include "loaders/gz_file_interface.h"

#include "loaders/object_loader_error.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {
constexpr size_t kFirstCapacity = 0x4000;
constexpr size_t kDoublingLimit = 0x40000000;
constexpr size_t kLinearStep = 0x10000000;
constexpr unsigned kMaxRead = 0x7FFFFFFF;
} // namespace

GzFileInterface::GzFileInterface(const char* path, size_t maxBytes)
    : MemoryFileInterface(path, decompress(path, maxBytes)) {}

std::vector<uint8_t> GzFileInterface::decompress(const char* path, size_t maxBytes) {
    FILE* f = std::fopen(path, "rb");
    if (!f) throw std::runtime_error("no such file");
    unsigned char magic[2];
    const size_t got = std::fread(magic, 1, 2, f);
    std::fclose(f);
    if (got < 2) throw std::runtime_error("could not read file header");
    if (magic[0] != 0x1F || magic[1] != 0x8B)
        throw std::runtime_error("incorrect magic number for gzip file");

    gzFile gz = gzopen(path, "rb");
    if (!gz) throw std::runtime_error("cannot open gzip file");
    std::vector<uint8_t> out;
    size_t size = 0;
    try {
        out.resize(kFirstCapacity);
        // One byte beyond the bound tells a stream that is too long from one that fits exactly.
        const size_t hardCap = maxBytes + 1;
        out.resize(std::min(out.size(), hardCap));
        while (!gzeof(gz)) {
            if (size == hardCap)
                throw GzFileTooLarge("gzip file decompresses to more than " + std::to_string(maxBytes) +
                                     " bytes");
            if (size == out.size()) {
                const size_t cap = out.size() < kDoublingLimit ? out.size() * 2 : out.size() + kLinearStep;
                if (cap < size)
                    throw std::runtime_error(
                        "GzFileInterface::GzFileInterface (const char *): ERROR: overflow error "
                        "ocured while determining the size of the next chunk!");
                out.resize(std::min(cap, hardCap));
            }
            const size_t room = out.size() - size;
            const int n = gzread(gz, out.data() + size, unsigned(room < kMaxRead ? room : kMaxRead));
            if (n < 0) {
                int code = 0;
                const char* text = gzerror(gz, &code);
                throw std::runtime_error(
                    "GzFileInterface::GzFileInterface (const char *): ERROR: overflow error "
                    "occurred while determining the size of the next chunk! gzerror code: " +
                    std::to_string(code) + " gzerror message: " + (text ? text : ""));
            }
            if (n == 0 && !gzeof(gz)) break;
            size += size_t(n);
        }
        if (size > maxBytes)
            throw GzFileTooLarge("gzip file decompresses to more than " + std::to_string(maxBytes) + " bytes");
        // zlib flags a stream cut short only in its error state, after the last bytes were handed out.
        int code = Z_OK;
        const char* text = gzerror(gz, &code);
        if (code == Z_BUF_ERROR) {
            // zlib puts the path in front of its text; the caller names the file itself.
            std::string reason = text ? text : "";
            const std::string head = std::string(path) + ": ";
            if (reason.compare(0, head.size(), head) == 0) reason.erase(0, head.size());
            throw GzTruncatedError(reason.empty() ? "unexpected end of file" : reason);
        }
        if (code != Z_OK) throw std::runtime_error(std::string("damaged gzip file: ") + (text ? text : ""));
    } catch (...) {
        gzclose(gz);
        throw;
    }
    out.resize(size);
    out.shrink_to_fit();
    gzclose(gz);
    return out;
}

std::unique_ptr<FileInterface> openImageFile(const std::string& path) {
    requireRegularFile(path);
    try {
        return std::make_unique<GzFileInterface>(path.c_str());
    } catch (const GzTruncatedError& e) {
        throw ObjectLoaderError(path + ": the file is truncated (" + e.what() + ")");
    } catch (const GzFileTooLarge& e) {
        throw ObjectLoaderError(path + ": " + e.what());
    } catch (...) {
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
