// LoadDWARF of the call-frame information on arbitrary `.debug_frame` bytes, then the query at
// each FDE's bounds, the interpreter over the raw bytes and the traced listing.  Nothing may read
// outside the section, and no rule table may grow past the register bound.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "debuginfo/dwarf_call_frame.h"
#include "fuzz/fuzz_check.h"

using namespace DebugInfoDB;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    const QuietStdio quiet; // the readers' messages and the listing
    const uint8_t setup = input[0];
    const size_t length = size - 1;
    std::unique_ptr<uint8_t[]> data(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(data.get(), input + 1, length);

    DWARFCallFrameInfoDB db;
    db.scale_cfa_offset = setup & 2;
    db.restore_cfa_with_state = setup & 4;
    db.fold_negative_sf_cfa_offset = setup & 8;
    db.LoadDWARF(data.get(), static_cast<uint32_t>(length), setup & 1, (setup & 16) ? 8 : 4);
    for (const auto& fde : db.fdes()) {
        FUZZ_CHECK(fde.cieIndex < db.cies().size());
        int32_t reg, offset, ra;
        RegisterRules rules;
        for (uint64_t address : {fde.initialLocation, fde.lastAddress, fde.initialLocation + 1}) {
            db.GetCallFrameInfo(address, reg, offset, ra, rules);
            FUZZ_CHECK(rules.size() <= DWARFCallFrameInfoDB::kMaxRegister + 1);
        }
    }
    int32_t reg = 0, offset = 0;
    RegisterRules rules;
    db.ExecuteCallFrameInstructions(std::vector<uint8_t>(input + 1, input + size), 0, ~0ull, 1, -4, RegisterRules(),
                                    setup & 32, reg, offset, rules);
    FUZZ_CHECK(rules.size() <= DWARFCallFrameInfoDB::kMaxRegister + 1);
    if (setup & 64) db.Dump();
    return 0;
}
