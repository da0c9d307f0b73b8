// Fuzz target: the relocation load file reader on arbitrary text.  A read either succeeds with its
// regions in ascending ipa order or fails with none kept.

#include "components/elfloader/elf_loader_client.h"
#include "fuzz/fuzz_check.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader's messages go to std::cerr; libFuzzer's own reports stay on stderr.
    static std::ofstream sink("/dev/null");
    static std::streambuf* const original = std::cerr.rdbuf(sink.rdbuf());
    (void)original;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    ElfLoaderObjectLoaderInterface client(nullptr, true, false);
    const int result = client.parseRelocationLoadText(in, "fuzz.txt");
    FUZZ_CHECK(result == 0 || result == 1);
    if (result != 0) FUZZ_CHECK(client.regions().empty());
    uint64_t previous = 0;
    for (const RelocationRegion& r : client.regions()) {
        FUZZ_CHECK(r.ipa >= previous);
        FUZZ_CHECK((r.space & ~0x101u) == 0);
        previous = r.ipa;
    }
    return 0;
}
