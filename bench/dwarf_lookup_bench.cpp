// Debug information of a large C++ program: googletest's library, main and a few tests that use
// the standard containers, built with g++ -O2 -gdwarf-3.  Two comparisons, each timed in turn round
// by round on the same file:
//   - the load through the ELF loader into a full database (lines, call frames, the DWARF tree and
//     its address index, which the first name lookup builds) beside `llvm-dwarfdump --debug-info
//     --debug-line` of the file; goal: ratio at most 1;
//   - getFunctionName for 2,000 line-row addresses after the load beside addr2line -f -i naming the
//     same addresses (process start included); goal: at most 10 us a lookup (lookup_us).

#include "debuginfo/debug_info_root.h"
#include "loaders/elf_debug_info.h"
#include "loaders/object_loader.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/in_turn_medians.h"

namespace {

const char kGoogletest[] = "/usr/src/googletest/googletest";

const char kTests[] = R"(
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <string>
#include <vector>
template <class T> struct Box { T value; T twice() const { return value + value; } };
TEST(Sample, Strings) { std::map<std::string, int> m{{"a", 1}}; EXPECT_EQ(m["a"], 1); }
TEST(Sample, Boxes) { Box<int> b{2}; Box<std::string> s{"x"}; EXPECT_EQ(b.twice(), 4); EXPECT_EQ(s.twice(), "xx"); }
TEST(Sample, Lambdas) {
    std::vector<int> v{3, 1, 2};
    std::sort(v.begin(), v.end(), [](int a, int b) { return a < b; });
    EXPECT_EQ(v[0], 1);
}
)";

// Takes the loader's calls and keeps nothing.
class NullClient : public ObjectLoaderInterface {
public:
    void putPacket(uint32_t, uint64_t, const uint8_t*, uint32_t, uint32_t, uint32_t) override {}
    void putSymbol(uint32_t, const char*, uint64_t, uint64_t, uint32_t, uint32_t) override {}
    void putProgramExecutionStartAddress(uint64_t) override {}
    void putSourceReference(uint32_t, uint64_t, const char*, uint32_t) override {}
    void putSpecificObjectInfo(uint32_t, const char*, const char*, uint64_t, const void*) override {}
};

// The program, built once per process in a directory removed at the end.
struct Program {
    std::filesystem::path dir;
    std::string path;
    bool ok = false;

    Program() : dir(std::filesystem::temp_directory_path() / ("vl_dwarf_lookup_" + std::to_string(getpid()))) {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "t.cc") << kTests;
        path = (dir / "gt").string();
        const std::string g = kGoogletest;
        const std::string build = "g++ -O2 -gdwarf-3 -I" + g + " -I" + g + "/include " + g + "/src/gtest-all.cc " + g +
                                  "/src/gtest_main.cc '" + (dir / "t.cc").string() + "' -lpthread -o '" + path + "'";
        ok = std::filesystem::exists(g) && std::system(build.c_str()) == 0;
    }
    ~Program() { std::filesystem::remove_all(dir); }
};

const Program* Image(benchmark::State& state) {
    static const Program program;
    if (program.ok) return &program;
    state.SkipWithError("googletest's sources or g++ are missing");
    return nullptr;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The load a user's image gets, into a full database; the first lookup builds the address index.
void loadInto(DebugInfoDB::DebugInfoRoot& root, const std::string& path) {
    NullClient client;
    ElfDebugInfoRoot handOver(root);
    ObjectLoader loader(nullptr, &client);
    loader.setDebugInfo(&handOver);
    loader.setLoaderParameter("ELF", "putLineInfoIntoSimulator", "1");
    loader.loadFile(path.c_str());
    benchmark::DoNotOptimize(root.getFunctionName(0));
}

void LoadBesideDwarfdump(benchmark::State& state) {
    const Program* program = Image(state);
    if (!program) return;
    const std::string dump = "llvm-dwarfdump --debug-info --debug-line '" + program->path + "' > /dev/null";
    std::vector<double> dwarfdumpNs, loadNs;
    size_t rows = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(dump.c_str()) != 0) {
            state.SkipWithError("llvm-dwarfdump failed");
            return;
        }
        dwarfdumpNs.push_back(secondsSince(start) * 1e9);
        start = std::chrono::steady_clock::now();
        DebugInfoDB::DebugInfoRoot root;
        loadInto(root, program->path);
        loadNs.push_back(secondsSince(start) * 1e9);
        rows = root.lineInfo->entries().size();
    }
    benchsupport::reportInTurn(state, "dwarfdump", dwarfdumpNs, "load", loadNs);
    state.counters["lineRows"] = static_cast<double>(rows);
}
BENCHMARK(LoadBesideDwarfdump)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void LookupBesideAddr2line(benchmark::State& state) {
    const Program* program = Image(state);
    if (!program) return;
    DebugInfoDB::DebugInfoRoot root;
    loadInto(root, program->path);
    // 2,000 line-row addresses spread over the whole program.
    root.lineInfo->sortEntries();
    const std::vector<DebugInfoDB::LineEntry>& rows = root.lineInfo->entries();
    std::vector<uint64_t> addresses;
    const size_t step = rows.size() / 2000 ? rows.size() / 2000 : 1;
    for (size_t i = 0; i < rows.size() && addresses.size() < 2000; i += step) addresses.push_back(rows[i].address);
    if (addresses.empty()) {
        state.SkipWithError("the program gave no line rows");
        return;
    }
    const std::string list = (program->dir / "addresses").string();
    {
        std::ofstream out(list);
        for (uint64_t address : addresses) out << std::hex << "0x" << address << "\n";
    }
    const std::string addr2line = "addr2line -f -i -e '" + program->path + "' < '" + list + "' > /dev/null";
    std::vector<double> addr2lineNs, lookupNs;
    size_t named = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(addr2line.c_str()) != 0) {
            state.SkipWithError("addr2line failed");
            return;
        }
        addr2lineNs.push_back(secondsSince(start) * 1e9 / static_cast<double>(addresses.size()));
        start = std::chrono::steady_clock::now();
        named = 0;
        for (uint64_t address : addresses) named += !root.getFunctionName(address).empty();
        lookupNs.push_back(secondsSince(start) * 1e9 / static_cast<double>(addresses.size()));
    }
    benchsupport::reportInTurn(state, "addr2line_per_address", addr2lineNs, "lookup", lookupNs);
    state.counters["lookup_us"] = benchsupport::medianOf(lookupNs) / 1000.0;
    state.counters["named"] = static_cast<double>(named);
    state.counters["addresses"] = static_cast<double>(addresses.size());
}
BENCHMARK(LookupBesideAddr2line)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace
