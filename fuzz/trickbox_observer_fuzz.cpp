// Fuzz target: the test engine's external-observer set-up (value list and control words as validation
// software hands them over, narrow and wide form, either encoding version) and the protection-region
// programming from guest values.  Input: a header byte (bit 0 wide, bit 1 an old encoding version,
// bits 2-4 which of the PoP, PoPA and PoE masters exist), a value count u8 and that many u64 values,
// a word count u8 and that many u32 control words, then region programmings of 16 bytes each
// (region i32, base u64, size-and-enable u32) checked against one access each.
// A set-up either refuses or yields operations that obey the decoding rules; nothing reads past a list.
#include "components/trickbox/gte_api.h"
#include "components/trickbox/trickbox_logger.h"
#include "pv/bus_master.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    template <class T> T take() {
        T value{};
        const size_t n = size < sizeof(T) ? size : sizeof(T);
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
};

void checkOperation(const ExternalObserver::Operation& op, bool wide, bool pop, bool popa, bool poe) {
    if (op.kind < 0 || op.kind > 5 || op.sizeCode > 7 || op.operation < 0 || op.operation > 3)
        __builtin_trap();
    if (!wide && (op.sizeCode != 1 || (op.address & 3) || op.operation > 1)) __builtin_trap();
    if (op.kind == ExternalObserver::OutsideSharedToPoP && !pop) __builtin_trap();
    if (op.kind == ExternalObserver::OutsideSharedToPoPA && !popa) __builtin_trap();
    if (op.kind == ExternalObserver::OutsideSharedToPoE && !poe) __builtin_trap();
    if (op.selector > 3 && op.selector != ExternalObserver::kSelectorFromRequest) __builtin_trap();
    if ((op.sizeCode == 0 && (op.address & 7)) || (op.sizeCode == 1 && (op.address & 3)) ||
        (op.sizeCode == 2 && (op.address & 1)))
        __builtin_trap();
    // Tag operations carry size code 0, which an address off a double word turns into a word access.
    if (op.operation >= ExternalObserver::TagRead && op.sizeCode > 1) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TrickboxLogger quiet(0, 0, nullptr);
    static pv::BusMasterImpl unconnected("fuzz.ext_obs_busmaster", nullptr);
    static pv::TransactionGenerator* const present = unconnected.create();
    Reader in{data, size};
    const uint8_t header = in.take<uint8_t>();
    const bool wide = header & 1;
    const bool pop = header & 4, popa = header & 8, poe = header & 16;

    GTE_API gte;
    gte.setLogger(&quiet);
    gte.setRegionSizeFieldMask(0xfe);
    gte.createInitialObserver();
    gte.setObserverEncodingVersion(header & 2 ? 7 : 8);
    gte.setObserverMaster(GTE_API::OutsideSharedToPoP, pop ? present : nullptr);
    gte.setObserverMaster(GTE_API::OutsideSharedToPoPA, popa ? present : nullptr);
    gte.setObserverMaster(GTE_API::OutsideSharedToPoE, poe ? present : nullptr);

    std::vector<uint64_t> values(in.take<uint8_t>());
    for (uint64_t& v : values)
        v = in.take<uint64_t>();
    std::vector<uint32_t> words(in.take<uint8_t>());
    for (uint32_t& w : words)
        w = in.take<uint32_t>();
    const uint32_t count = words.empty() ? 0 : words[0] & 0xff;
    const uint32_t handle =
        wide ? gte.val_setup_ext_obs_64(values, words) : gte.val_setup_ext_obs(values, words);
    if (handle != GTE_API::kRefused) {
        const ExternalObserver* observer = gte.externalObserver(handle);
        if (!observer || handle != 1 || observer->operations.size() != count) __builtin_trap();
        for (const ExternalObserver::Operation& op : observer->operations)
            checkOperation(op, wide, pop, popa, poe);
    } else if (gte.observerSlots() != 1) {
        __builtin_trap();
    }

    while (in.size > 0) {
        const int32_t region = in.take<int32_t>();
        const uint64_t base = in.take<uint64_t>();
        const uint32_t sizeAndEnable = in.take<uint32_t>();
        // Attribute checks only (no fatal words): S/NS 0..4, mode 0.
        const uint32_t attributes = (base % 5) | (sizeAndEnable & 0x800f3f30u);
        const int32_t result = gte.val_set_ppu_region(region, base, sizeAndEnable, attributes);
        uint64_t got = 0;
        uint32_t length = 0, word = 0;
        const bool exists = gte.val_get_ppu_region(region, got, length, word);
        if (static_cast<uint32_t>(region) > 5) {
            if (result != 1 || exists) __builtin_trap();
            continue;
        }
        if (!exists || word != attributes) __builtin_trap();
        pv::TransactionAttributes access;
        access.flags = sizeAndEnable;
        gte.checkProtection(got, access, base & 1);
        gte.val_get_ppu_abort_info();
    }
    return 0;
}
