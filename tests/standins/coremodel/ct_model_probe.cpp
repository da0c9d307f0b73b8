// Runs the core-model loader in a process of its own, so that the library it finds is the one
// placed next to this program:
//   ct_model_probe make TYPE       make a factory of TYPE and report its groups
//   ct_model_probe retry LIBRARY   fail to load, copy LIBRARY next to this program, load again
// An exception's text is written to standard output exactly as thrown, and the status is 2.

#include "framework/component/ct_model_loader.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

int fail(const std::exception& e) {
    std::fputs(e.what(), stdout);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 64;
    try {
        if (std::strcmp(argv[1], "make") == 0) {
            ShimFactory* shim = CTModelLoader::makeFactory(argv[2]);
            std::printf("groups %u\n", shim->getNumParameterGroups());
            shim->release();
            return 0;
        }
        if (std::strcmp(argv[1], "retry") == 0) {
            try {
                CTModelLoader::getLibraryHandle();
                std::puts("loaded without the library");
                return 1;
            } catch (const std::runtime_error& e) {
                std::fputs(e.what(), stdout);
            }
            namespace stdfs = std::filesystem;
            const stdfs::path here = stdfs::read_symlink("/proc/self/exe").parent_path();
            stdfs::copy_file(argv[2], here / "libkorctmodel.so");
            void* handle = CTModelLoader::getLibraryHandle();
            std::printf("loaded %s\n", handle == CTModelLoader::getLibraryHandle() ? "once" : "twice");
            return 0;
        }
    } catch (const std::exception& e) {
        return fail(e);
    }
    return 64;
}
