#pragma once
// An image file read whole through zlib, so gzip-compressed images (also several members
// concatenated) load like plain ones.  Throws std::runtime_error when the file is not a readable
// gzip file; callers then fall back to the plain reader.

#include "loaders/loader_file.h"

class GzFileInterface : public MemoryFileInterface {
public:
    explicit GzFileInterface(const char* path);

private:
    static std::vector<uint8_t> decompress(const char* path);
};
