#pragma once
// An image file decompressed through zlib, so gzip-compressed images (also several members
// concatenated) load like plain ones; what follows the last member is ignored as gzip ignores it
// (zeros without a word, anything else with gzip's warning "decompression OK, trailing garbage
// ignored"; a single byte that is no zero is a member cut short, an error, as gzip has it), and a
// file that another process cuts while it loads is an error, also where the cut
// falls between two members.  Throws GzNotGzip when the file is no gzip file (or cannot be
// opened); callers then fall back to the plain reader.  A gzip file whose data ends early throws
// GzTruncatedError, a damaged one GzDamaged with zlib's reason: read plainly either would only be
// reported as of no known format.  What decompression may produce is bounded: a small file can
// inflate to more than the machine holds, so it stops as soon as the bound is passed, and the
// memory it takes is what it made.  Ctrl+C (vk::stopRequested) stops it with ObjectLoaderError
// "<path>: load stopped by a signal".

#include "loaders/loader_file.h"

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

// A gzip file that decompresses to more than the bound: refused, not read as a plain file.
class GzFileTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GzNotGzip : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GzTruncatedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GzDamaged : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GzFileInterface : public MemoryFileInterface {
public:
    // Far beyond any program image; a small file cannot make the process hold more.
    static constexpr size_t kMaxDecompressedBytes = size_t(1) << 28;

    explicit GzFileInterface(const char* path, size_t maxBytes = kMaxDecompressedBytes);

private:
    struct Inflated {
        MallocBlock block;
        size_t size;
    };
    GzFileInterface(const char* path, Inflated inflated);
    static Inflated decompress(const char* path, size_t maxBytes);
};

// Opens an image: decompressed when it is a gzip file, else as it is.  Throws
// ObjectLoaderErrorCouldNotOpenFile "'path': application file not found" (or "... cannot be opened: "
// and the system's reason) when neither reader opens it, and
// ObjectLoaderError path + ": the file is truncated (...)" for a gzip file cut short and path + ": gzip
// file decompresses to more than N bytes" for one beyond the bound.
std::unique_ptr<FileInterface> openImageFile(const std::string& path);
