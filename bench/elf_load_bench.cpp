// Loading a 64 MiB ELF image into a memory beside copying the same file: the loader should cost
// about as much as moving the bytes once.  A 64 MiB .bss should cost no file bytes at all.

#include "loaders/object_loader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr uint64_t kSize = 64ull << 20;

// A flat memory that takes the loader's packets.
class MemoryClient : public ObjectLoaderInterface {
public:
    MemoryClient() : memory(kSize + 0x100000) {}
    void putPacket(uint32_t, uint64_t address, const uint8_t* data, uint32_t bytes, uint32_t,
                   uint32_t) override {
        if (address >= base && address - base + bytes <= memory.size())
            std::memcpy(memory.data() + (address - base), data, bytes);
    }
    void putSymbol(uint32_t, const char*, uint64_t, uint64_t, uint32_t, uint32_t) override {}
    void putProgramExecutionStartAddress(uint64_t) override {}
    void putSourceReference(uint32_t, uint64_t, const char*, uint32_t) override {}
    void putSpecificObjectInfo(uint32_t, const char*, const char*, uint64_t, const void*) override {}
    uint64_t base = 0x400000;
    std::vector<uint8_t> memory;
};

// The images' directory, removed when the program ends.
struct ImageDir {
    ImageDir() : path(std::filesystem::temp_directory_path() / ("vl_elf_bench_" + std::to_string(getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~ImageDir() { std::filesystem::remove_all(path); }
    std::string path;
};

// Builds the image once per process with the system compiler.
const std::string& image(bool bss) {
    static ImageDir imageDir;
    static std::string paths[2];
    std::string& path = paths[bss];
    if (path.empty()) {
        const std::string& dir = imageDir.path;
        std::string source = dir + (bss ? "/bss.c" : "/data.c");
        FILE* f = std::fopen(source.c_str(), "w");
        std::fprintf(f, "%s char blob[%llu]%s;\nvoid _start(void) { for (;;) blob[0]++; }\n",
                     bss ? "" : "__attribute__((used))", static_cast<unsigned long long>(kSize),
                     bss ? "" : " = {1}");
        std::fclose(f);
        path = dir + (bss ? "/bss.elf" : "/data.elf");
        std::string command = "gcc -O1 -ffreestanding -nostdlib -static -no-pie -fno-pic -Wl,-e,_start " +
                              source + " -o " + path;
        if (std::system(command.c_str()) != 0) std::abort();
    }
    return path;
}

void loadImage(benchmark::State& state, bool bss) {
    const std::string& path = image(bss);
    MemoryClient client;
    for (auto _ : state) {
        ObjectLoader loader(nullptr, &client);
        loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
        loader.loadFile(path.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_LoadElf64MiBData(benchmark::State& state) {
    loadImage(state, false);
}
void BM_LoadElf64MiBBss(benchmark::State& state) {
    loadImage(state, true);
}

// The baseline: copying the 64 MiB image file.
void BM_CopyElf64MiBFile(benchmark::State& state) {
    const std::string& path = image(false);
    const std::string copy = path + ".copy";
    for (auto _ : state)
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(copy);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_CopyElf64MiBFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadElf64MiBData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadElf64MiBBss)->Unit(benchmark::kMillisecond);

} // namespace
