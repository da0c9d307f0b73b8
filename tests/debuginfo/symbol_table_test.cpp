// The symbol table: order, parent links, nested and hole lookups and the bulk operations.

#include <gtest/gtest.h>

#include "debuginfo/symbol_table.h"

namespace symbol_table_test {

namespace {

using namespace DebugInfoDB;
using Entry = SymbolTable::Entry;

constexpr uint64_t kTop = ~0ull;

void fill(SymbolTable& table, std::initializer_list<Entry> entries) {
    for (const Entry& e : entries)
        table.add(e);
}

std::string found(SymbolTable& table, uint64_t address) {
    const Entry* e = table.findByAddress(address);
    return e ? e->name : "-";
}

struct LookupCase {
    uint64_t address;
    const char* plain;  // nestedLookup false
    const char* nested; // nestedLookup true
};

TEST(SymbolTable, ParentsAndLookups) {
    SymbolTable table;
    // Appended out of order: inner before outer.
    fill(table, {{"inner", 0x150, 0x180}, {"outer", 0x100, 0x200}, {"next", 0x200, 0x210}});
    const LookupCase cases[] = {
        {0x0ff, "-", "-"},         {0x100, "outer", "outer"}, {0x14f, "outer", "outer"},
        {0x160, "inner", "inner"}, {0x17f, "inner", "inner"}, {0x190, "-", "outer"},
        {0x1ff, "-", "outer"},     {0x200, "next", "next"},   {0x210, "-", "-"},
        {kTop, "-", "-"},
    };
    for (const LookupCase& c : cases)
        EXPECT_EQ(found(table, c.address), c.plain) << std::hex << c.address;
    table.setNestedLookup(true);
    for (const LookupCase& c : cases)
        EXPECT_EQ(found(table, c.address), c.nested) << std::hex << c.address;

    ASSERT_EQ(table.getNames(), (std::vector<std::string>{"outer", "inner", "next"}));
    EXPECT_EQ(table.getSymbol(0)->parent, nullptr);
    EXPECT_EQ(table.getSymbol(1)->parent, table.getSymbol(0));
    EXPECT_EQ(table.getSymbol(2)->parent, nullptr);
    EXPECT_EQ(table.getSymbol(3), nullptr);
}

TEST(SymbolTable, EqualEndsAndEqualStarts) {
    SymbolTable equalEnd;
    fill(equalEnd, {{"outer", 0x100, 0x200}, {"tail", 0x150, 0x200}});
    EXPECT_EQ(equalEnd.getSymbol(1)->name, "tail");
    EXPECT_EQ(equalEnd.getSymbol(1)->parent, nullptr);

    SymbolTable sameStart;
    fill(sameStart, {{"short", 0x100, 0x140}, {"long", 0x100, 0x200}});
    EXPECT_EQ(sameStart.getNames(), (std::vector<std::string>{"long", "short"}));
    EXPECT_EQ(sameStart.getSymbol(1)->parent, sameStart.getSymbol(0));
    EXPECT_EQ(found(sameStart, 0x120), "short");
    EXPECT_EQ(found(sameStart, 0x140), "-");
    sameStart.setNestedLookup(true);
    EXPECT_EQ(found(sameStart, 0x140), "long");
}

TEST(SymbolTable, Holes) {
    SymbolTable empty;
    empty.setHoleCheckDepth(0);
    ASSERT_EQ(empty.holes().size(), 1u);
    EXPECT_EQ(empty.holes()[0].name, "Hole");
    EXPECT_EQ(empty.holes()[0].start, 0u);
    EXPECT_EQ(empty.holes()[0].end, kTop);

    SymbolTable one;
    one.setHoleCheckDepth(0);
    one.add({"f", 0x100, 0x200});
    ASSERT_EQ(one.holes().size(), 2u);
    EXPECT_EQ(one.holes()[0].name, "hole");
    EXPECT_EQ(one.holes()[0].start, 0u);
    EXPECT_EQ(one.holes()[0].end, 0x100u);
    EXPECT_EQ(one.holes()[1].name, "hole");
    EXPECT_EQ(one.holes()[1].start, 0x200u);
    EXPECT_EQ(one.holes()[1].end, kTop);

    // No holes are computed with the depth at -1.
    SymbolTable none;
    none.add({"f", 0x100, 0x200});
    EXPECT_TRUE(none.holes().empty());
}

TEST(SymbolTable, HolesOfSymbolsReachingPastAnEarlierOne) {
    // "wide" starts inside "first" and reaches past it; "tiny" lies inside "wide".
    SymbolTable table;
    fill(table, {{"first", 0, 0x20}, {"wide", 0x10, 0x100}, {"tiny", 0x12, 0x14}});
    table.setHoleCheckDepth(0);
    ASSERT_EQ(table.holes().size(), 1u);
    EXPECT_EQ(table.holes()[0].start, 0x100u);
    EXPECT_EQ(table.holes()[0].end, kTop);
    table.setNestedLookup(true);
    // The nearest candidate, tiny, fails; 0x50 is no hole, so the search reaches wide.
    EXPECT_EQ(found(table, 0x50), "wide");
    EXPECT_EQ(found(table, 0x100), "-");
}

TEST(SymbolTable, NestedLookupStopsInAHole) {
    // outer [0x100, 0x400) holds a and b; the holes are [0, 0x100), [0x400, 0x600) and [0x700, top).
    SymbolTable table;
    fill(table, {{"outer", 0x100, 0x400}, {"a", 0x110, 0x120}, {"b", 0x200, 0x210}, {"late", 0x600, 0x700}});
    table.setNestedLookup(true);
    table.setHoleCheckDepth(0);
    // 0x300: b fails, the hole check finds no hole there, the search goes on to outer.
    EXPECT_EQ(found(table, 0x300), "outer");
    // 0x500: the nearest candidate, b, fails and the address lies in the hole [0x400, 0x600).
    EXPECT_EQ(found(table, 0x500), "-");
    EXPECT_EQ(found(table, 0x650), "late");
    EXPECT_EQ(found(table, 0x50), "-");

    // Without hole checks the backward search walks every candidate and still finds nothing.
    table.setHoleCheckDepth(-1);
    EXPECT_EQ(found(table, 0x500), "-");
    EXPECT_EQ(found(table, 0x300), "outer");
}

TEST(SymbolTable, ClearLowAddressBit) {
    SymbolTable table;
    fill(table, {{"thumb", 0x101, 0x121}, {"arm", 0x200, 0x220}});
    table.clearLowAddressBit();
    EXPECT_EQ(table.getSymbol(0)->start, 0x100u);
    EXPECT_EQ(table.getSymbol(0)->end, 0x120u);
    EXPECT_EQ(table.getSymbol(1)->start, 0x200u);
    EXPECT_EQ(table.getSymbol(1)->end, 0x220u);

    // On a table already sorted, moved symbols take their new place and links.
    SymbolTable sorted;
    fill(sorted, {{"small", 0x100, 0x110}, {"big", 0x101, 0x201}});
    EXPECT_EQ(found(sorted, 0x105), "big");
    sorted.clearLowAddressBit();
    EXPECT_EQ(found(sorted, 0x105), "small");
    EXPECT_EQ(sorted.getSymbol(1)->name, "small");
    EXPECT_EQ(sorted.getSymbol(1)->parent, sorted.getSymbol(0));
}

TEST(SymbolTable, QualifyNamesAndKeepOutermost) {
    SymbolTable table;
    fill(table, {{"innermost", 0x120, 0x130},
                 {"outer", 0x100, 0x200},
                 {"inner", 0x110, 0x180},
                 {"other", 0x300, 0x310}});
    table.qualifyNames();
    EXPECT_EQ(table.getNames(),
              (std::vector<std::string>{"outer", "outer.inner", "outer.inner.innermost", "other"}));
    table.setNestedLookup(true);
    table.keepOutermost();
    EXPECT_EQ(table.getNames(), (std::vector<std::string>{"outer", "other"}));
    EXPECT_EQ(table.count(), 2u);
    EXPECT_EQ(found(table, 0x125), "outer");
}

TEST(SymbolTable, FillZeroSizes) {
    struct Case {
        const char* label;
        std::vector<Entry> symbols, sections;
        uint64_t end; // of the zero-size symbol "z"
    } cases[] = {
        {"next symbol", {{"z", 0x1000, 0x1000}, {"n", 0x1040, 0x1050}}, {}, 0x1040},
        {"nothing after it", {{"z", 0x1000, 0x1000}}, {}, kTop},
        {"next section", {{"z", 0x1000, 0x1000}, {"n", 0x1040, 0x1050}}, {{".s", 0x1020, 0x2000}}, 0x1020},
        {"end of its section", {{"z", 0x1000, 0x1000}}, {{".text", 0x800, 0x1010}}, 0x1010},
        {"a section ending before it does not count", {{"z", 0x1000, 0x1000}}, {{".a", 0x800, 0x900}}, kTop},
        {"its parent's size", {{"p", 0x0f00, 0x1100}, {"z", 0x1000, 0x1000}}, {}, 0x1200},
        {"a same-start symbol is no bound", {{"z", 0x1000, 0x1000}, {"y", 0x1000, 0x1000}}, {}, kTop},
    };
    for (const Case& c : cases) {
        SymbolTable table;
        for (const Entry& e : c.symbols)
            table.add(e);
        for (const Entry& e : c.sections)
            table.addSection(e);
        table.fillZeroSizes();
        const uint32_t index = table.findByName("z");
        ASSERT_NE(index, SymbolTable::kNotFound) << c.label;
        EXPECT_EQ(table.getSymbol(index)->end, c.end) << c.label;
    }
}

TEST(SymbolTable, ClearAndFindByName) {
    SymbolTable table;
    fill(table, {{"b", 0x200, 0x300}, {"a", 0x100, 0x200}});
    table.addSection({".text", 0x100, 0x300});
    table.addSection({".init", 0x0, 0x100});
    table.setHoleCheckDepth(2);
    table.setNestedLookup(true);
    EXPECT_EQ(table.findByName("b"), 1u);
    EXPECT_EQ(table.findByName("c"), SymbolTable::kNotFound);
    table.setLastFound(table.findByAddress(0x250));
    ASSERT_NE(table.lastFound(), nullptr);

    table.clear();
    EXPECT_EQ(table.count(), 0u);
    EXPECT_EQ(table.lastFound(), nullptr);
    EXPECT_EQ(table.holeCheckDepth(), -1);
    EXPECT_EQ(table.findByName("a"), SymbolTable::kNotFound);
    ASSERT_EQ(table.sections().size(), 2u);
    EXPECT_EQ(table.sections()[0].name, ".init");
    EXPECT_FALSE(table.holes().empty()); // kept from before
    table.add({"z", 0x180, 0x180});
    table.fillZeroSizes();
    EXPECT_EQ(table.getSymbol(0)->end, 0x300u); // bounded by the sorted sections
}

TEST(SymbolTable, ChangesDropTheLastFoundEntry) {
    SymbolTable table;
    fill(table, {{"a", 0x100, 0x200}});
    auto remember = [&table] { table.setLastFound(table.findByAddress(0x150)); };
    remember();
    table.add({"b", 0x300, 0x400});
    EXPECT_EQ(table.lastFound(), nullptr);
    remember();
    table.addSection({".t", 0, 0x1000});
    EXPECT_EQ(table.lastFound(), nullptr);
    remember();
    table.setHoleCheckDepth(1);
    EXPECT_EQ(table.lastFound(), nullptr);
    remember();
    table.markDirty();
    EXPECT_EQ(table.lastFound(), nullptr);
    remember();
    table.setNestedLookup(true); // no change of the order
    EXPECT_NE(table.lastFound(), nullptr);
}

} // namespace

} // namespace symbol_table_test
