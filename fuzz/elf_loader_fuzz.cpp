// Fuzz target: the ELF loader on arbitrary bytes, once as the platform loads (a temporary root
// without parts) and once into a database root with every part, line references to the simulator
// and the root's lookups afterwards.  The last byte picks the extended line shift asked for.

#include <cstdio>

#include "debuginfo/debug_info_root.h"
#include "fuzz/loader_fuzz_support.h"
#include "loaders/elf_debug_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    loader_fuzz::runFormat("ELF", "image.elf", data, size);

    // The database's readers print their complaints; keep them out of the fuzzer's log.
    static std::FILE* const quietOutput = std::freopen("/dev/null", "w", stdout);
    (void)quietOutput;
    DebugInfoDB::DebugInfoRoot root;
    ElfDebugInfoRoot handOver(root);
    ObjectLoader owner(nullptr, nullptr);
    owner.setDebugInfo(&handOver);
    for (const char* option : {"putLineInfoIntoSimulator", "loadLocalFunctionsForFunctionInfo",
                               "loadWeakFunctionsForFunctionInfo"})
        owner.setLoaderParameter("ELF", option, "1");
    // The first load went through the zero fills, which may be large: this one is about debug data.
    owner.setLoaderParameter("ELF", "loadNOBITSRegions", "0");
    owner.setLoaderParameter("ELF", "tryToLoadExtLineInfo", size ? std::to_string(data[size - 1] % 4) : "0");
    MemoryFileInterface file("image.elf", data, size);
    loader_fuzz::TouchingSink sink;
    try {
        owner.findFormatSpecificLoader("ELF")->load(&file, &sink, false);
    } catch (const ObjectLoaderError&) {
    }
    for (uint64_t address : {uint64_t(0), uint64_t(0x1000), uint64_t(0x400000), ~uint64_t(0)})
        sink.sum += root.getFunctionName(address).size();
    root.addSymbolsFromDWARF();
    sink.sum += root.symbolTable->count();
    root.clear();
    return 0;
}
