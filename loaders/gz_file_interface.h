#pragma once
// An image file read whole through zlib, so gzip-compressed images (also several members
// concatenated) load like plain ones.  Throws std::runtime_error when the file is not a readable
// gzip file; callers then fall back to the plain reader.  A gzip file whose data ends early throws
// GzTruncatedError instead: read plainly it would only be reported as of no known format.

#include "loaders/loader_file.h"

#include <memory>
#include <stdexcept>
#include <string>

class GzFileInterface : public MemoryFileInterface {
public:
    explicit GzFileInterface(const char* path);

private:
    static std::vector<uint8_t> decompress(const char* path);
};

class GzTruncatedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens an image: decompressed when it is a gzip file, else as it is.  Throws
// ObjectLoaderErrorCouldNotOpenFile "Could not open file " + path when neither reader opens it, and
// ObjectLoaderError path + ": the file is truncated (...)" for a gzip file cut short.
std::unique_ptr<FileInterface> openImageFile(const std::string& path);
