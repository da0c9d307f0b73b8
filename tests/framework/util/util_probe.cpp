// A program of its own for the tests that need a fresh process or another executable path.
//   util_probe registry            attach and print the published value
//   util_probe exe-dir             print fs::getExecutableDirectory's result
//   util_probe load-module <path>  load a registry test module and print what it attached to
//   util_probe fake-layout <path>  the same after publishing a record of another layout

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "framework/util/environment.h"
#include "framework/util/os.h"
#include "framework/util/singleton_registry.h"

namespace {

std::string publishedValue() {
    std::string value = "<absent>";
    VLEnvironmentVariables::try_get_env(fs::ProcessSingletonRegistry::variableName().c_str(), value, true);
    return value;
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "registry") {
        std::printf("record=%p\nvalue=%s\n", static_cast<void*>(fs::ProcessSingletonRegistry::instance()),
                    publishedValue().c_str());
        return 0;
    }
    if (mode == "exe-dir") {
        std::string directory;
        int rc = fs::getExecutableDirectory(directory);
        std::printf("rc=%d\ndir=%s\n", rc, directory.c_str());
        return 0;
    }
    if ((mode == "load-module" || mode == "fake-layout") && argc > 2) {
        void* own = fs::ProcessSingletonRegistry::instance();
        // A record of another layout: right size, other tag.
        static uint64_t fake[12] = {fs::ProcessSingletonRegistry::kRecordSize, 0x0000900300000002ull, 1};
        if (mode == "fake-layout") {
            char text[32];
            std::snprintf(text, sizeof text, "%p", static_cast<void*>(fake));
            VLEnvironmentVariables::set_env_nonempty(fs::ProcessSingletonRegistry::variableName().c_str(), text);
            std::printf("fake=%s\n", text);
        }
        void* handle = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::printf("dlopen failed: %s\n", dlerror());
            return 2;
        }
        auto moduleRegistry = reinterpret_cast<void* (*)()>(dlsym(handle, "vltest_registry"));
        std::printf("own=%p\nmodule=%p\nvalue=%s\n", own, moduleRegistry(), publishedValue().c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: util_probe registry | exe-dir | load-module <path>\n");
    return 1;
}
