// FastRAM configuration text: any input is read piece by piece without harm; the numbers of a range
// line are those glibc's sscanf reads; the tables stay within their bounds.

#include "fuzz/fuzz_check.h"
#include "pv/fastram.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The number reader against glibc on the text up to its first NUL.
    const std::string line = text.substr(0, text.find('\0'));
    unsigned long a = 0, b = 0;
    const int expected = std::sscanf(line.c_str(), " %lx %lx", &a, &b);
    uint64_t v[2] = {0, 0};
    int got = 0;
    const char* p = line.c_str();
    while (got < 2 && (p = FastRAM::scanHex(p, &v[got])))
        ++got;
    FUZZ_CHECK(got == (expected < 0 ? 0 : expected));
    FUZZ_CHECK(got < 1 || v[0] == a);
    FUZZ_CHECK(got < 2 || v[1] == b);

    auto store = std::make_unique<FastRAM::BusMaster>(FastRAM::BusMaster::Unconfigured{});
    FILE* in = fmemopen(const_cast<char*>(text.data()), text.size() ? text.size() : 1, "r");
    if (!in) return 0;
    bool parsed;
    size_t ids;
    {
        const QuietStdio quiet; // the store's messages are not what is checked here
        store->parseConfig(in);
        parsed = store->parsed();
        ids = store->masterIdCount();
        std::fclose(in);
    }

    FUZZ_CHECK(parsed);
    FUZZ_CHECK(ids <= FastRAM::kMaxMasterIds);
    for (size_t i = 0; i < store->masterIdCount(); ++i)
        FUZZ_CHECK(std::strlen(store->masterId(i)) < FastRAM::kMasterIdBytes && store->masterId(i)[0]);
    for (size_t i = 0; i < FastRAM::kMaxAliases; ++i) {
        const FastRAM::BusMaster::Alias& al = store->alias(i);
        if (al.count == 0) continue;
        FUZZ_CHECK(al.lower + al.count <= al.higher);
        FUZZ_CHECK(al.higher + al.count <= FastRAM::kSlabCount);
    }
    FUZZ_CHECK(!store->slabEnabled(FastRAM::kSlabCount));
    const QuietStdio quiet; // its "DESTRUCT" line with the trace on
    store.reset();
    return 0;
}
