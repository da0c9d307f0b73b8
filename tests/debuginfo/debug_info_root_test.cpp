// The debug-information root: its parts (owned, adopted or absent), clear, the name lookup's order
// of DWARF scope, symbol and nothing, and the function symbols it takes from a DWARF tree.

#include "debuginfo/debug_info_root.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <tuple>

namespace {

using namespace DebugInfoDB;

// A node under `parent`, as the loader links them.
NodeRef addNode(DWARFInfoTreeNode& parent, uint32_t tag, const char* name,
                std::initializer_list<AddressRange> ranges = {}) {
    // Links child and parent both ways. A range is given as {start, end, base, 0}, with start and
    // end counted from the base and the end exclusive. Later casts to TreeNode_DW_TAG_subprogram
    // rely on NewTreeNode choosing the class by the tag.
    NodeRef node = NodeRef::Adopt(NewTreeNode(tag));
    node->tag = static_cast<int32_t>(tag);
    node->name = name;
    node->addressRanges = ranges;
    node->parent = NodeRef(&parent);
    parent.AddChild(node);
    return node;
}

// Flattens the table into tuples that compare with ==. The walk goes by index until getSymbol
// returns null, so the result keeps the table's own order, which the tests check too.
std::vector<std::tuple<std::string, uint64_t, uint64_t>> symbols(SymbolTable& table) {
    std::vector<std::tuple<std::string, uint64_t, uint64_t>> result;
    for (size_t i = 0; const SymbolTable::Entry* e = table.getSymbol(i); ++i)
        result.emplace_back(e->name, e->start, e->end);
    return result;
}

TEST(DebugInfoRoot, WithoutPartsEveryOperationIsHarmless) {
    DebugInfoRoot root(nullptr, nullptr, nullptr, nullptr, nullptr);
    // Values unlike the cleared state, so that the checks after clear show a real reset: machine
    // goes from 40 to -1.
    root.machine = 40;
    root.described = root.bigEndian = true;
    root.clear();
    EXPECT_EQ(root.machine, -1);
    EXPECT_FALSE(root.described);
    EXPECT_FALSE(root.bigEndian);
    EXPECT_EQ(root.getFunctionName(0x1000), "");
    root.addSymbolsFromDWARF();
    root.setQuiet(false);
    EXPECT_EQ(root.kind(), 3);
    EXPECT_EQ(root.lineInfo, nullptr);
    EXPECT_EQ(root.dwarfInfo, nullptr);
}

TEST(DebugInfoRoot, OwningRootStartsClearedWithEveryPart) {
    DebugInfoRoot root;
    // The five pointers have different types, and a braced list needs a single one, hence the
    // casts to const void*.
    for (const void* part :
         {static_cast<const void*>(root.lineInfo), static_cast<const void*>(root.coffReader),
          static_cast<const void*>(root.symbolTable), static_cast<const void*>(root.callFrameInfo),
          static_cast<const void*>(root.dwarfInfo)})
        EXPECT_NE(part, nullptr);
    EXPECT_EQ(root.lineInfo, root.ownedLineInfo.get());
    EXPECT_EQ(root.dwarfInfo, root.ownedDwarfInfo.get());
    EXPECT_EQ(root.machine, -1);
    EXPECT_FALSE(root.described);
}

// The parts are declared outside the inner block and the root inside it, so the root is destroyed
// before the checks. An adopting root must neither delete the parts nor empty them on its way out.
TEST(DebugInfoRoot, AdoptedPartsOutliveTheRoot) {
    LineInfoDB lines;
    COFFDebugReader reader;
    SymbolTable table;
    DWARFCallFrameInfoDB frames;
    DWARFInfoDB tree;
    {
        DebugInfoRoot root(&lines, &reader, &table, &frames, &tree);
        EXPECT_EQ(root.ownedSymbolTable, nullptr);
        root.symbolTable->add(SymbolTable::Entry("f", 0x10, 0x20));
        root.lineInfo->addEntry(LineEntry(0x10, 0, 7, 0, true, false, false));
        addNode(*root.dwarfInfo->root, DW_TAG_subprogram, "g", {{0x40, 0x50, 0, 0}});
    }
    EXPECT_EQ(table.count(), 1u);
    EXPECT_EQ(lines.entries().size(), 1u);
    ASSERT_EQ(tree.root->children.size(), 1u);
    EXPECT_STREQ(tree.root->children[0]->GetName(), "g");
}

TEST(DebugInfoRoot, ClearEmptiesEveryPartButTheCOFFReader) {
    DebugInfoRoot root;
    const uint8_t symbols[20] = {1, 2, 3};
    root.coffReader->loadSymbols(symbols, sizeof symbols);
    root.coffReader->hasCOFFData = true;
    root.symbolTable->add(SymbolTable::Entry("f", 0x10, 0x20));
    root.lineInfo->addEntry(LineEntry(0x10, 0, 7, 0, true, false, false));
    addNode(*root.dwarfInfo->root, DW_TAG_subprogram, "g", {{0x40, 0x50, 0, 0}});
    root.machine = 62;
    root.clear();
    EXPECT_EQ(root.symbolTable->count(), 0u);
    EXPECT_TRUE(root.lineInfo->entries().empty());
    // The tree still has a root node after clear, which code such as addNode's callers
    // dereferences without a check.
    EXPECT_TRUE(root.dwarfInfo->root->children.empty());
    EXPECT_EQ(root.machine, -1);
    EXPECT_EQ(root.coffReader->symbolTableSize, 20u);
    EXPECT_EQ(root.coffReader->symbolTable[2], 3);
    EXPECT_TRUE(root.coffReader->hasCOFFData);
}

TEST(DebugInfoRoot, FunctionSymbolsFromTheDWARFTree) {
    DebugInfoRoot root;
    DWARFInfoTreeNode& top = *root.dwarfInfo->root;
    NodeRef unit = addNode(top, DW_TAG_compile_unit, "u.c");
    // A range read with a base counts from it.
    addNode(*unit, DW_TAG_subprogram, "based", {{0x10, 0x18, 0x8000, 0}, {0x9000, 0x9010, 0, 0}});
    // A declaration adds nothing, but what it holds is visited.
    NodeRef declaration = addNode(*unit, DW_TAG_subprogram, "declared", {{0x100, 0x200, 0, 0}});
    // It has a range of its own, 0x100 to 0x200, so what keeps it out of the table is this flag
    // and not a lack of addresses.
    declaration->declaration = true;
    addNode(*declaration, DW_TAG_subprogram, "inside_declaration", {{0x300, 0x310, 0, 0}});
    // A definition's nested subprograms are not.
    NodeRef outer = addNode(*unit, DW_TAG_subprogram, "outer", {{0x400, 0x480, 0, 0}});
    addNode(*outer, DW_TAG_subprogram, "nested", {{0x410, 0x420, 0, 0}});
    addNode(*unit, DW_TAG_subprogram, "", {{0x500, 0x504, 0, 0}});
    NodeRef block = addNode(*unit, DW_TAG_lexical_block, "");
    addNode(*block, DW_TAG_subprogram, "in_block", {{0x600, 0x640, 0, 0}});

    root.addSymbolsFromDWARF();
    // Sorted by start address, not in tree order: "based" is the first child of the unit but comes
    // last. Its first range gives 0x8000 + 0x10 = 0x8010 to 0x8000 + 0x18 = 0x8018, its second has
    // base 0 and stays as written, and each makes a symbol.
    const std::vector<std::tuple<std::string, uint64_t, uint64_t>> expected = {
        {"inside_declaration", 0x300, 0x310}, {"outer", 0x400, 0x480},   {"", 0x500, 0x504},
        {"in_block", 0x600, 0x640},           {"based", 0x8010, 0x8018}, {"based", 0x9000, 0x9010}};
    EXPECT_EQ(symbols(*root.symbolTable), expected);

    // From a given node only.
    DebugInfoRoot again;
    DWARFInfoTreeNode& otherTop = *again.dwarfInfo->root;
    NodeRef otherUnit = addNode(otherTop, DW_TAG_compile_unit, "v.c");
    addNode(*otherUnit, DW_TAG_subprogram, "skipped", {{0x10, 0x20, 0, 0}});
    NodeRef chosen = addNode(*otherUnit, DW_TAG_lexical_block, "");
    addNode(*chosen, DW_TAG_subprogram, "chosen", {{0x30, 0x40, 0, 0}});
    again.addSymbolsFromDWARF(chosen.get());
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(symbols(*again.symbolTable), (decltype(expected){{"chosen", 0x30, 0x40}}));
}

TEST(DebugInfoRoot, FunctionNamePrefersTheDWARFScopeThenTheSymbol) {
    DebugInfoRoot root;
    DWARFInfoTreeNode& top = *root.dwarfInfo->root;
    NodeRef function = addNode(top, DW_TAG_subprogram, "from_dwarf", {{0x100, 0x200, 0, 0}});
    NodeRef origin = addNode(top, DW_TAG_subprogram, "inlined_origin"); // the abstract instance, no code
    // Read from a range list with the unit's base 0x100.
    NodeRef inlined = addNode(*function, DW_TAG_inlined_subroutine, "", {{0x40, 0x50, 0x100, 0}});
    // With the base added, the inlined scope covers 0x140 to 0x150, inside from_dwarf. It has no
    // name of its own and must borrow that of the origin.
    inlined->abstractOrigin = origin;
    addNode(top, DW_TAG_subprogram, "", {{0x300, 0x310, 0, 0}});
    // Spans the DWARF functions above and the gap between them, so a DWARF name in a result means
    // that the scope won over a symbol that also matched.
    root.symbolTable->add(SymbolTable::Entry("symbol", 0x100, 0x400));
    root.symbolTable->add(SymbolTable::Entry("elsewhere", 0x800, 0x900));

    EXPECT_EQ(root.getFunctionName(0x120), "from_dwarf");
    EXPECT_EQ(root.getFunctionName(0x144), "inlined_origin");
    // 0x150 is the inlined scope's exclusive end, so the enclosing function answers again.
    EXPECT_EQ(root.getFunctionName(0x150), "from_dwarf");
    EXPECT_EQ(root.getFunctionName(0x304), "symbol"); // a scope without a name gives way to the symbol
    EXPECT_EQ(root.getFunctionName(0x204), "symbol");
    ASSERT_NE(root.symbolTable->lastFound(), nullptr);
    EXPECT_EQ(root.symbolTable->lastFound()->name, "symbol");
    EXPECT_EQ(root.getFunctionName(0x880), "elsewhere");
    EXPECT_EQ(root.symbolTable->lastFound()->name, "elsewhere");
    EXPECT_EQ(root.getFunctionName(0x700), "");
    // A lookup that finds nothing also resets lastFound, so it does not keep "elsewhere" from the
    // call before.
    EXPECT_EQ(root.symbolTable->lastFound(), nullptr);
}

// Names behind DW_AT_specification (a member defined out of line) and behind an abstract origin
// that itself has one; a circle of references ends in the symbol table.
TEST(DebugInfoRoot, NamesBehindSpecificationsAndOrigins) {
    DebugInfoRoot root;
    DWARFInfoTreeNode& top = *root.dwarfInfo->root;
    // The unit's range covers the addresses looked up below, yet its name must not be returned:
    // 0x1304 has to give "looped", not "m.cpp".
    NodeRef unit = addNode(top, DW_TAG_compile_unit, "m.cpp", {{0x1000, 0x2000, 0, 0}});
    NodeRef type = addNode(*unit, DW_TAG_structure_type, "S");
    NodeRef declared = addNode(*type, DW_TAG_subprogram, "member");
    declared->declaration = true;
    NodeRef definition = addNode(*unit, DW_TAG_subprogram, "", {{0x1100, 0x1200, 0, 0}});
    static_cast<TreeNode_DW_TAG_subprogram&>(*definition).specification = declared;
    NodeRef abstract = addNode(*unit, DW_TAG_subprogram, "");
    static_cast<TreeNode_DW_TAG_subprogram&>(*abstract).specification = declared;
    NodeRef inlined = addNode(*definition, DW_TAG_inlined_subroutine, "", {{0x1140, 0x1150, 0, 0}});
    // Two steps lead to the name: the origin has none, but its specification is "member".
    inlined->abstractOrigin = abstract;
    NodeRef loopA = addNode(*unit, DW_TAG_subprogram, "", {{0x1300, 0x1310, 0, 0}});
    NodeRef loopB = addNode(*unit, DW_TAG_subprogram, "");
    // Each of the two refers to the other, so a search that followed references without a stop
    // would not end.
    static_cast<TreeNode_DW_TAG_subprogram&>(*loopA).specification = loopB;
    static_cast<TreeNode_DW_TAG_subprogram&>(*loopB).specification = loopA;
    // Same range as the definition, so the answer "member" shows that a name found through a
    // specification still comes before the symbol.
    root.symbolTable->add(SymbolTable::Entry("_ZN1S6memberEv", 0x1100, 0x1200));
    root.symbolTable->add(SymbolTable::Entry("looped", 0x1300, 0x1310));

    EXPECT_EQ(root.getFunctionName(0x1100), "member");
    EXPECT_EQ(root.getFunctionName(0x1144), "member");
    EXPECT_EQ(root.getFunctionName(0x1304), "looped");
    root.symbolTable->clear();
    root.addSymbolsFromDWARF();
    // declared, abstract and loopB have no ranges and add nothing, nor does the inlined scope at
    // 0x1140. The circle leaves loopA's symbol with an empty name instead of dropping it.
    EXPECT_EQ(symbols(*root.symbolTable),
              (std::vector<std::tuple<std::string, uint64_t, uint64_t>>{{"member", 0x1100, 0x1200},
                                                                        {"", 0x1300, 0x1310}}));
}

} // namespace
