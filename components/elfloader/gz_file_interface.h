#pragma once
// An image file read whole through zlib, so gzip-compressed images (also several members
// concatenated) load like plain ones.  Throws std::runtime_error when the file is not a readable
// gzip file; callers then fall back to the plain reader.  What decompression may produce is bounded:
// a small file can inflate to more than the machine holds.

#include "loaders/loader_file.h"

#include <cstddef>
#include <stdexcept>

// A gzip file that decompresses to more than the bound: refused, not read as a plain file.
class GzFileTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GzFileInterface : public MemoryFileInterface {
public:
    // Far beyond any program image; a small file cannot make the process hold more.
    static constexpr size_t kMaxDecompressedBytes = size_t(1) << 28;

    explicit GzFileInterface(const char* path, size_t maxBytes = kMaxDecompressedBytes);

private:
    static std::vector<uint8_t> decompress(const char* path, size_t maxBytes);
};
