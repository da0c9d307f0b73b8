// LoadDWARF on arbitrary section bytes, then a full load, the searches, the dumps and Clear.  The
// input is split into `.debug_info`, `.debug_abbrev` and one block shared by `.debug_loc`,
// `.debug_str` and `.debug_ranges`; its first byte picks the byte order, the address size and the
// flags.  With flag 0x08 the `.debug_info` block's last byte is repeated kRepeat times and the first
// unit's length grows to match, so that a short input nests entries far deeper than a recursive
// walk would survive.  Nothing may read outside the section copies, recurse without end or leak a
// node.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "debuginfo/dwarf_info_db.h"
#include "fuzz/fuzz_check.h"

using namespace DebugInfoDB;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 3) return 0;
    const uint8_t setup = input[0];
    const size_t infoSize = input[1] % 2 ? (size - 2) / 2 : (size - 2) * 2 / 3;
    const uint8_t* const info = input + 2;
    const size_t rest = size - 2 - infoSize;
    const size_t abbrevSize = rest / 2;
    const uint8_t* const abbrev = info + infoSize;
    const uint8_t* const other = abbrev + abbrevSize;
    const uint32_t otherSize = static_cast<uint32_t>(rest - abbrevSize);

    const uint8_t* infoData = info;
    size_t infoLength = infoSize;
    std::vector<uint8_t> grown;
    if ((setup & 0x08) && infoSize >= 4) {
        constexpr uint32_t kRepeat = 100000;
        grown.assign(info, info + infoSize);
        grown.insert(grown.end(), kRepeat, info[infoSize - 1]);
        const bool big = setup & 0x80;
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length |= uint32_t(grown[big ? 3 - i : i]) << (8 * i);
        length += kRepeat;
        for (int i = 0; i < 4; ++i) grown[big ? 3 - i : i] = static_cast<uint8_t>(length >> (8 * i));
        infoData = grown.data();
        infoLength = grown.size();
    }

    // The dumps and verbose lines go to standard output; keep them out of the fuzzer's log.
    static std::FILE* const quietOutput = std::freopen("/dev/null", "w", stdout);
    (void)quietOutput;
    DWARFInfoDB db;
    db.setQuiet(setup & 0x10);
    db.setVerbose(setup & 0x20);
    db.LoadDWARF(infoData, static_cast<uint32_t>(infoLength), abbrev, static_cast<uint32_t>(abbrevSize), other,
                 otherSize, other, otherSize, other, otherSize, setup & 0x80, setup & 0x40 ? 8 : 4);
    NodeRef held = db.root->children.empty() ? NodeRef() : db.root->children.back();
    if (setup & 1) {
        (void)db.FindScopeByAddress(0x1000);
        (void)db.FindFunctionByAddress(0x1000);
        (void)db.LookupScope(0x1000);
    }
    db.root->LoadAllUnits();
    for (const NodeRef& unit : db.root->children) FUZZ_CHECK(!unit->IsUnloadedUnit());
    uint64_t value = 0, extended = 0;
    (void)db.FindEnumeratorValue("A", value, extended);
    (void)db.GetFirstProducer();
    (void)db.GetHRInfo();
    if (setup & 2) {
        // A deep tree's listing indented by depth would grow with the square of the depth.
        db.DumpTree(setup & 0x0C ? 1 : 0);
        db.DumpDebugLoc();
    }
    db.Clear();
    if (held) FUZZ_CHECK(held->refCount >= 1 && held->database == nullptr);
    return 0;
}
