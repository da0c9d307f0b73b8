// The DWARF database's lazy first pass beside a full load of every unit, over the same sections of
// a large -g program (g++ builds 16 units that each pull in a few standard headers).  Goal: the
// first pass at least 10x faster than the first pass followed by LoadAllUnits.

#include "debuginfo/dwarf_info_db.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const char* const kSectionNames[] = {".debug_info", ".debug_abbrev", ".debug_loc", ".debug_str", ".debug_ranges"};

struct Sections {
    std::vector<std::string> bytes;
    std::vector<bool> present;
    bool ok = false;

    Sections() {
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("vl_dwarf_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::string sources;
        for (int i = 0; i < 16; ++i) {
            const std::string name = "u" + std::to_string(i) + ".cpp";
            std::ofstream(dir / name) << "#include <map>\n#include <string>\n#include <vector>\n#include <sstream>\n"
                                         "struct Record" << i << " { std::string name; std::vector<int> values; "
                                         "std::map<std::string, double> table; };\n"
                                         "int work" << i << "(int n) { Record" << i << " r; std::ostringstream o; "
                                         "o << n; r.name = o.str(); for (int k = 0; k < n; ++k) { "
                                         "r.values.push_back(k); r.table[r.name] += k; } return (int)r.values.size(); }\n";
            sources += " " + name;
        }
        std::ofstream(dir / "main.cpp") << "int work0(int);\nint main(int argc, char**) { return work0(argc); }\n";
        const std::string quoted = "'" + dir.string() + "'";
        const std::string build = "cd " + quoted + " && g++ -O0 -gdwarf-4 main.cpp" + sources + " -o p";
        ok = std::system(build.c_str()) == 0;
        for (const char* section : kSectionNames) {
            const std::string out = (dir / (std::string("s") + section)).string();
            const std::string dump = "objcopy --dump-section " + std::string(section) + "='" + out + "' " + quoted +
                                     "/p " + quoted + "/scratch 2>/dev/null";
            const bool found = std::system(dump.c_str()) == 0;
            std::ostringstream content;
            if (found) content << std::ifstream(out, std::ios::binary).rdbuf();
            present.push_back(found);
            bytes.push_back(content.str());
        }
        std::filesystem::remove_all(dir);
        ok = ok && present[0] && present[1];
    }

    const uint8_t* data(size_t i) const {
        return present[i] ? reinterpret_cast<const uint8_t*>(bytes[i].data()) : nullptr;
    }
    uint32_t size(size_t i) const { return static_cast<uint32_t>(bytes[i].size()); }

    void Load(DebugInfoDB::DWARFInfoDB& db) const {
        db.LoadDWARF(data(0), size(0), data(1), size(1), data(2), size(2), data(3), size(3), data(4), size(4), false, 8);
    }
};

// The program's sections, or null after telling the benchmark why there are none.
const Sections* Image(benchmark::State& state) {
    static const Sections sections;
    if (sections.ok) return &sections;
    state.SkipWithError("g++ or objcopy could not build the program");
    return nullptr;
}

void FirstPass(benchmark::State& state) {
    const Sections* image = Image(state);
    if (!image) return;
    DebugInfoDB::DWARFInfoDB db;
    for (auto _ : state) {
        image->Load(db);
        benchmark::DoNotOptimize(db.root->children.size());
    }
    state.counters["units"] = static_cast<double>(db.unitsTotal);
    state.counters["infoBytes"] = image->size(0);
}
BENCHMARK(FirstPass)->Unit(benchmark::kMillisecond);

void FirstPassThenLoadAllUnits(benchmark::State& state) {
    const Sections* image = Image(state);
    if (!image) return;
    DebugInfoDB::DWARFInfoDB db;
    for (auto _ : state) {
        image->Load(db);
        db.root->LoadAllUnits();
        benchmark::DoNotOptimize(db.nodeCount);
    }
    state.counters["nodes"] = db.nodeCount;
}
BENCHMARK(FirstPassThenLoadAllUnits)->Unit(benchmark::kMillisecond);

} // namespace
