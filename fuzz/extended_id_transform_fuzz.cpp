// The assignment texts of the extended-id decoder: any text (the first byte picks RME) is read
// without a crash; a rejected text is reported by every check; a decode of an accepted text keeps
// its values within their symbols' widths.

#include "fuzz/fuzz_check.h"
#include "pv/extended_id_transform.h"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool rme = data[0] & 1;
    ExtendedIdTransform t;
    t.configure(std::string(reinterpret_cast<const char*>(data + 1), size - 1), "fuzz", "hint", rme);
    std::ostringstream out;
    const bool masksOk = t.printMasks(out);
    const bool mecidOk = t.checkMecidMask(out, 16);
    if (!t.isValid()) {
        FUZZ_CHECK(!masksOk && !mecidOk);
        std::ostringstream error;
        FUZZ_CHECK(t.printError(error));
        FUZZ_CHECK(error.str().compare(0, 6, "fuzz: ") == 0);
        return 0;
    }
    pv::TransactionAttributes a;
    uint64_t id = 0;
    std::memcpy(&id, data, size < 8 ? size : 8);
    a.extendedId = id;
    a.masterId = uint32_t(id >> 7);
    a.userFlags = uint32_t(id * 31);
    const ExtendedIdTransform::MpamInfo info = t.getMpamInfo(a);
    FUZZ_CHECK(info.partid <= 0xFFFF && info.pmg <= 0xFF && info.space <= 3);
    t.getMecid(a);
    return 0;
}
