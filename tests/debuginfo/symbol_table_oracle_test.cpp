// The function symbols of a program built by gcc, as nm lists them, looked up at each function's
// first and last byte: the names are those addr2line gives for the same addresses.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "debuginfo/symbol_table.h"
#include "tests/support/temp_dir.h"

namespace symbol_table_oracle_test {

namespace {

using namespace DebugInfoDB;

const char* const kProgram = R"(
#include <stdio.h>
static int table[64];
__attribute__((noinline)) static int square(int x) { return x * x + table[x & 63]; }
__attribute__((noinline)) int cube(int x) { return square(x) * x; }
__attribute__((noinline, cold)) void rarely(int x) { printf("%d\n", x); }
__attribute__((weak, noinline)) int weak_one(int x) { return cube(x) - 1; }
__attribute__((noinline)) long big_one(long n) {
    long s = 0;
    for (long i = 0; i < n; ++i) s += (i * 7) ^ (s >> 3) ^ table[i & 63];
    if (s == 42) rarely(1);
    return s;
}
int main(int argc, char** argv) {
    (void)argv;
    return (int)(cube(argc) + weak_one(argc) + big_one(argc));
}
)";

struct Function {
    std::string name;
    uint64_t start, size;
};

TEST(SymbolTableOracle, NamesAtFirstAndLastBytesMatchAddr2line) {
    vltest::TempDir dir;
    dir.write("p.c", kProgram);
    const std::string q = vltest::shellQuote(dir.path());
    const vltest::CommandResult built = vltest::runCommand("cd " + q + " && gcc -O2 -g0 p.c -o p");
    ASSERT_EQ(built.status, 0) << built.output;
    const vltest::CommandResult nm = vltest::runCommand("nm -S --defined-only " + q + "/p");
    ASSERT_EQ(nm.status, 0) << nm.output;

    std::vector<Function> functions;
    for (const std::string& line : vltest::splitLines(nm.output)) {
        std::istringstream in(line);
        std::string address, size, type, name;
        if (!(in >> address >> size >> type >> name)) continue; // symbols without a size
        if (type != "T" && type != "t" && type != "W" && type != "w") continue;
        const Function f{name, std::strtoull(address.c_str(), nullptr, 16),
                         std::strtoull(size.c_str(), nullptr, 16)};
        if (f.size) functions.push_back(f);
    }
    std::set<std::string> names;
    for (const Function& f : functions)
        names.insert(f.name);
    for (const char* expected : {"main", "cube", "weak_one", "big_one"})
        EXPECT_EQ(names.count(expected), 1u) << expected;
    ASSERT_GE(functions.size(), 5u);

    SymbolTable table;
    // Names sharing one range: either is right.
    std::map<std::pair<uint64_t, uint64_t>, std::set<std::string>> aliases;
    std::string addresses;
    for (const Function& f : functions) {
        table.add({f.name, f.start, f.start + f.size});
        aliases[{f.start, f.start + f.size}].insert(f.name);
        std::ostringstream both;
        both << std::hex << " 0x" << f.start << " 0x" << f.start + f.size - 1;
        addresses += both.str();
    }
    const vltest::CommandResult oracle = vltest::runCommand("addr2line -f -e " + q + "/p" + addresses);
    ASSERT_EQ(oracle.status, 0) << oracle.output;
    const std::vector<std::string> lines = vltest::splitLines(oracle.output);
    ASSERT_EQ(lines.size(), functions.size() * 4); // a name and a place per address

    for (bool nested : {false, true}) {
        table.setNestedLookup(nested);
        for (size_t i = 0; i < functions.size(); ++i) {
            const Function& f = functions[i];
            const uint64_t at[2] = {f.start, f.start + f.size - 1};
            for (int k = 0; k < 2; ++k) {
                const std::string& expected = lines[i * 4 + k * 2];
                const SymbolTable::Entry* entry = table.findByAddress(at[k]);
                ASSERT_NE(entry, nullptr) << f.name;
                const auto& same = aliases[{entry->start, entry->end}];
                EXPECT_TRUE(same.count(expected)) << std::hex << at[k] << " " << expected;
            }
        }
    }
}

} // namespace

} // namespace symbol_table_oracle_test
