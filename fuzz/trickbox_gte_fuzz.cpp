// Fuzz target: the test engine's access-sensitive region driven as validation software and bus
// traffic would drive it.  The input is a list of operations (first byte each, then its operands):
//   0 enable (address u64, size u64, kinds u32, modifies-data u8)   1 disable
//   2 read / 3 write (address u64, beat-size code u8, beats u8, attributes u32)
//   4 read back one word   5 count   6 check (value count u16, then the values u64 each)
//   7 watched-range query (address u64, beat-size code u8, beats u8)
// A beat-size code below 16 means 1 << code bytes, otherwise code itself.  The engine must never hold
// more records than its cap, refuse exactly the malformed check lists, and alter data only as told.
#include "components/trickbox/gte_api.h"
#include "components/trickbox/trickbox_logger.h"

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

uint32_t beatSizeOf(uint8_t code) {
    return code < 16 ? 1u << code : code;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TrickboxLogger quiet(0, 0, nullptr); // level-2 and level-3 messages are not formatted
    GTE_API gte;
    gte.setLogger(&quiet);
    gte.setHasOutsideSharedMaster(true);
    Reader in{data, size};
    bool modifies = false;
    while (in.size > 0) {
        switch (in.take<uint8_t>() % 8) {
        case 0: {
            const uint64_t address = in.take<uint64_t>();
            const uint64_t length = in.take<uint64_t>();
            const uint32_t kinds = in.take<uint32_t>();
            modifies = in.take<uint8_t>() & 1;
            if (gte.val_enable_access_sensitive(address, length, kinds, modifies) != 0) __builtin_trap();
            if (gte.heldRecords() != 0) __builtin_trap();
            break;
        }
        case 1:
            gte.val_disable_access_sensitive();
            break;
        case 2:
        case 3: {
            const bool write = (data[0] & 1) != 0; // any stable choice will do
            GteAccess access;
            access.address = in.take<uint64_t>();
            access.beatSize = beatSizeOf(in.take<uint8_t>());
            access.beats = in.take<uint8_t>();
            const uint32_t attributes = in.take<uint32_t>();
            std::vector<uint8_t> bytes(access.beatSize <= 8 ? size_t(access.beats) * access.beatSize : 0,
                                       0x5a);
            access.data = bytes.empty() ? nullptr : bytes.data();
            const uint8_t before = gte.val_return_access_sensitive_count();
            if (write)
                gte.accessSensitiveWrite(access, attributes);
            else
                gte.accessSensitiveRead(access, attributes);
            const uint8_t after = gte.val_return_access_sensitive_count();
            const uint8_t expected =
                static_cast<uint8_t>(after == before ? 0x5a : 0x5a + (modifies ? after : 0));
            for (uint8_t byte : bytes)
                if (byte != expected) __builtin_trap();
            break;
        }
        case 4:
            gte.val_return_access_sensitive_data();
            break;
        case 5:
            gte.val_return_access_sensitive_count();
            break;
        case 6: {
            const uint16_t count = in.take<uint16_t>() % 2048;
            std::vector<uint64_t> list;
            for (uint16_t i = 0; i < count && in.size > 0; ++i)
                list.push_back(in.take<uint64_t>());
            const size_t held = gte.heldRecords();
            const uint32_t result = gte.val_check_access_sensitive(list);
            const bool malformed = list.size() % 3 != 0 || list.size() / 3 > GTE_API::kMaxRecords;
            if (malformed && (result != GTE_API::kRefused || gte.heldRecords() != held)) __builtin_trap();
            break;
        }
        default: {
            GteAccess access;
            access.address = in.take<uint64_t>();
            access.beatSize = beatSizeOf(in.take<uint8_t>());
            access.beats = in.take<uint8_t>();
            gte.mustSeeRange(access);
            break;
        }
        }
        if (gte.heldRecords() > GTE_API::kMaxRecords) __builtin_trap();
    }
    return 0;
}
