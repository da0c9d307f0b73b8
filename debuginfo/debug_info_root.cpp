#include "debuginfo/debug_info_root.h"

#include <vector>

namespace DebugInfoDB {

DebugInfoRoot::DebugInfoRoot()
    : ownedLineInfo(new LineInfoDB), ownedCoffReader(new COFFDebugReader), ownedSymbolTable(new SymbolTable),
      ownedCallFrameInfo(new DWARFCallFrameInfoDB), ownedDwarfInfo(new DWARFInfoDB) {
    lineInfo = ownedLineInfo.get();
    coffReader = ownedCoffReader.get();
    symbolTable = ownedSymbolTable.get();
    callFrameInfo = ownedCallFrameInfo.get();
    dwarfInfo = ownedDwarfInfo.get();
    clear();
}

DebugInfoRoot::DebugInfoRoot(LineInfoDB* lineInfo, COFFDebugReader* coffReader, SymbolTable* symbolTable,
                             DWARFCallFrameInfoDB* callFrameInfo, DWARFInfoDB* dwarfInfo)
    : lineInfo(lineInfo), coffReader(coffReader), symbolTable(symbolTable), callFrameInfo(callFrameInfo),
      dwarfInfo(dwarfInfo) {}

DebugInfoRoot::~DebugInfoRoot() {
    ownedLineInfo.reset();
    ownedCoffReader.reset();
    ownedSymbolTable.reset();
    ownedCallFrameInfo.reset();
    ownedDwarfInfo.reset();
}

void DebugInfoRoot::clear() {
    if (lineInfo) lineInfo->clear();
    if (symbolTable) symbolTable->clear();
    if (callFrameInfo) callFrameInfo->Clear();
    if (dwarfInfo) dwarfInfo->Clear();
    machine = -1;
    described = false;
    bigEndian = false;
}

namespace {

// A scope's name, found where compilers put it: on the entry itself, or behind its abstract origin
// (inlined and concrete instances) or its specification (C++ members defined out of line), one
// behind the other.  The hops are bounded: a hostile image may link entries in a circle.
std::string ScopeName(const DWARFInfoTreeNode* node) {
    for (int hop = 0; node && hop < 16; ++hop) {
        if (const char* name = node->GetName(); *name) return name;
        const DWARFInfoTreeNode* next = node->GetAbstractOrigin();
        if (!next) next = node->GetSpecification().get();
        node = next;
    }
    return std::string();
}

} // namespace

std::string DebugInfoRoot::getFunctionName(uint64_t address) {
    if (dwarfInfo) {
        if (DWARFInfoDB::Hit hit = dwarfInfo->LookupScope(address)) {
            std::string name = ScopeName(hit.node);
            if (!name.empty()) return name;
        }
    }
    if (!symbolTable) return std::string();
    const SymbolTable::Entry* entry = symbolTable->lastFound();
    if (!entry || address < entry->start || address >= entry->end) {
        entry = symbolTable->findByAddress(address);
        symbolTable->setLastFound(entry);
    }
    return entry ? entry->name : std::string();
}

void DebugInfoRoot::addSymbolsFromDWARF(DWARFInfoTreeNode* node) {
    if (!dwarfInfo || !symbolTable) return;
    // Depth first in child order, without recursion: a hostile image may nest entries deeply.  The
    // pending nodes are held counted, so that loading a unit on the way frees nothing still queued.
    std::vector<NodeRef> pending{NodeRef(node ? node : dwarfInfo->root.get())};
    while (!pending.empty()) {
        const NodeRef n = pending.back();
        pending.pop_back();
        if (n->tag == static_cast<int32_t>(DW_TAG_subprogram) && !n->IsDeclaration()) {
            const std::string name = ScopeName(n.get());
            // Range-list entries count from their base.
            for (const AddressRange& range : n->GetAddressRanges())
                symbolTable->add(SymbolTable::Entry(name, range.base + range.begin, range.base + range.end));
            continue;
        }
        const std::vector<NodeRef>& children = n->GetChildren();
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
}

void DebugInfoRoot::setQuiet(bool quiet) {
    if (dwarfInfo) dwarfInfo->setQuiet(quiet);
}

} // namespace DebugInfoDB
