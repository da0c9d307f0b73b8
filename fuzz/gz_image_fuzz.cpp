// Fuzz target: opening an image file as the loaders do (gzip decompressed whole, else plain) and
// reading it back, over arbitrary file contents: damaged and cut gzip streams among them.

#include "loaders/gz_file_interface.h"
#include "loaders/object_loader_error.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// One file per process, rewritten for every input.
const std::string& imagePath() {
    static const std::string path = [] {
        char name[] = "/tmp/gz_image_fuzz.XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = imagePath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    try {
        const std::unique_ptr<FileInterface> file = openImageFile(path);
        uint8_t buffer[4096];
        size_t total = 0;
        file->rewind();
        for (size_t n; (n = file->read(buffer, sizeof buffer)) != 0;)
            total += n;
        if (file->seek(0, SEEK_END) != 0 || static_cast<size_t>(file->tell()) != total) std::abort();
    } catch (const ObjectLoaderError&) {
    }
    return 0;
}
