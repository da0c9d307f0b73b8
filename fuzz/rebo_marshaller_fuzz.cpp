// Every decoder of the remote REBO message encoding on arbitrary bytes, at each version of the
// threshold table: the reader never passes the frame's end, a failed reader stays failed, and
// decoded texts stay terminated within their widths.  The first byte picks the version.

#include "debug/rebo_remote/rebo_marshaller.h"
#include "fuzz/fuzz_check.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace ruravi;

namespace {

// Every threshold version, one below and one above it, and 0 (never announced).
std::vector<uint32_t> versions() {
    std::vector<uint32_t> out{0};
    for (const REBOVersionThreshold& row : reboVersionThresholds())
        for (uint32_t v : {row.version - 1, row.version, row.version + 1})
            out.push_back(v);
    return out;
}

// One decoder, chosen by selector, on the reader; false when it refused.
bool decodeOne(const REBOMarshaller& m, REBOReader& r, uint8_t selector) {
    uint8_t u8;
    int8_t s8;
    char ch;
    bool b;
    uint16_t u16;
    int16_t s16;
    uint32_t u32 = 0;
    int32_t s32;
    uint64_t u64;
    int64_t s64;
    std::string text;
    std::vector<std::string> texts;
    REBOMessageHeader header;
    char dest[1024 + 1];
    dest[sizeof dest - 1] = '#';
    const size_t width = 1 + selector % 1024;
    bool ok = false;
    switch (selector % 22) {
    case 0: ok = m.decodeU8(r, u8); break;
    case 1: ok = m.decodeS8(r, s8); break;
    case 2: ok = m.decodeChar(r, ch); break;
    case 3: ok = m.decodeBool(r, b); break;
    case 4: ok = m.decodeU16(r, u16); break;
    case 5: ok = m.decodeS16(r, s16); break;
    case 6: ok = m.decodeU32(r, u32); break;
    case 7: ok = m.decodeS32(r, s32); break;
    case 8: ok = m.decodeU64(r, u64); break;
    case 9: ok = m.decodeWord(r, u64); break;
    case 10: ok = m.decodeSignedWord(r, s64); break;
    case 11: ok = m.decodeU32From6(r, u32); break;
    case 12: ok = m.decodeU32From7(r, u32); break;
    case 13: ok = m.decodeStringN(r, dest, width, int32_t(selector) - 8, REBOStringEnd::Continue); break;
    case 14: ok = m.decodeBoundedString(r, dest, width); break;
    case 15: ok = m.decodeCappedString(r, dest, width); break;
    case 16: ok = m.decodeDuplicatedString(r, text); FUZZ_CHECK(!ok || text.size() <= 999); break;
    case 17: ok = m.decodeString(r, text); break;
    case 18: ok = m.decodeStringArray(r, texts); break;
    case 19: ok = m.decodeHeader(r, header); break;
    case 20: {
        std::vector<uint8_t> block(selector);
        ok = m.decodeBytes(r, block.data(), int64_t(block.size()));
        break;
    }
    default: ok = m.decodeStatus(r, s32); break;
    }
    if (ok && selector % 22 >= 13 && selector % 22 <= 15) FUZZ_CHECK(std::strlen(dest) < width);
    FUZZ_CHECK(dest[sizeof dest - 1] == '#');
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint32_t> kVersions = versions();
    if (size < 2) return 0;
    REBOMarshaller m;
    m.setVersion(kVersions[data[0] % kVersions.size()]);
    const uint8_t selectors = data[1];
    // The message proper lives in a copy of its own, so reads past it show up under ASan.
    const std::vector<uint8_t> frame(data + 2, data + size);
    const uint8_t* bytes = frame.empty() ? nullptr : frame.data();

    // Each decoder alone on the whole frame.
    for (unsigned s = 0; s < 22; ++s) {
        REBOReader r(bytes, frame.size());
        decodeOne(m, r, uint8_t(s + selectors));
        FUZZ_CHECK(r.position() <= frame.size());
    }
    // A run of decoders, as a call layout reads them, until one refuses.
    REBOReader r(bytes, frame.size());
    for (unsigned i = 0; i < 64; ++i) {
        const uint8_t selector = frame.empty() ? uint8_t(i) : frame[(i * 7) % frame.size()];
        if (!decodeOne(m, r, uint8_t(selector + selectors))) {
            FUZZ_CHECK(!r.ok());
            uint32_t v = 0;
            const size_t at = r.position();
            FUZZ_CHECK(!m.decodeU32(r, v) && r.position() == at && at <= frame.size());
            break;
        }
        FUZZ_CHECK(r.position() <= frame.size());
    }
    m.callTypeName(bytes, frame.size());
    return 0;
}
