// Every record decoder of the remote REBO calls on arbitrary bytes, at every protocol version the
// layouts distinguish: the reader stays within the frame, and what a decoder accepted encodes
// again to bytes that decode to the same encoding.  The first two bytes pick version and record.

#include "debug/rebo_remote/rebo_marshaller.h"
#include "framework/component/rebo.h"
#include "fuzz/fuzz_check.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace ruravi;

namespace {

const uint32_t kVersions[] = {0, 0x20000, 0x30000, 0x30001, 0x50000, 0x60000, 0x60001, 0x70000, 0x70001, 0x70002};

// Decodes into a zeroed record on the heap, encodes it back; false when the decoder refused.
using Step = std::function<bool(const REBOMarshaller&, REBOReader&, REBOWriter&)>;

template <class R> Step step(bool (REBOMarshaller::*dec)(REBOReader&, R&) const,
                             bool (REBOMarshaller::*enc)(REBOWriter&, const R&) const) {
    return [=](const REBOMarshaller& m, REBOReader& r, REBOWriter& w) {
        std::unique_ptr<R> record(new R());
        if (!(m.*dec)(r, *record)) return false;
        FUZZ_CHECK((m.*enc)(w, *record));
        return true;
    };
}

const std::vector<Step>& steps() {
    using M = REBOMarshaller;
    static const std::vector<Step> all = {
        step(&M::decodeAddrComplete, &M::encodeAddrComplete),
        step(&M::decodeBptRequest, &M::encodeBptRequest),
        step(&M::decodeBptDescription, &M::encodeBptDescription),
        step(&M::decodeTargetFeatures, &M::encodeTargetFeatures),
        step(&M::decodeTargetInfo, &M::encodeTargetInfo),
        step(&M::decodeExecMode, &M::encodeExecMode),
        step(&M::decodeResetLevel, &M::encodeResetLevel),
        step(&M::decodeException, &M::encodeException),
        step(&M::decodePipeStage, &M::encodePipeStage),
        step(&M::decodePipeStageField, &M::encodePipeStageField),
        step(&M::decodeMemSpaceInfo, &M::encodeMemSpaceInfo),
        step(&M::decodeMemBlockInfo, &M::encodeMemBlockInfo),
        step(&M::decodeCacheInfo, &M::encodeCacheInfo),
        step(&M::decodeRegGroup, &M::encodeRegGroup),
        step(&M::decodeReg, &M::encodeReg),
        step(&M::decodeParameterInfo, &M::encodeParameterInfo),
        step(&M::decodeParameterValue, &M::encodeParameterValue),
        step(&M::decodeProfileSetup, &M::encodeProfileSetup),
        step(&M::decodeProfileTrace, &M::encodeProfileTrace),
        [](const REBOMarshaller& m, REBOReader& r, REBOWriter& w) {
            std::unique_ptr<REBORegInfo_t> record(new REBORegInfo_t());
            std::vector<std::string> symbols;
            if (!m.decodeRegInfo(r, *record, symbols)) return false;
            FUZZ_CHECK(record->symbols.count == symbols.size() || record->display != REBO_REGTYPE_SYMBOL);
            std::vector<const char*> pointers;
            for (const std::string& s : symbols)
                pointers.push_back(s.c_str());
            record->symbols.symbols = pointers.data();
            if (record->display != REBO_REGTYPE_SYMBOL) record->symbols.count = 0;
            FUZZ_CHECK(m.encodeRegInfo(w, *record));
            return true;
        },
        step(&M::decodeRegisterAccess, &M::encodeRegisterAccess),
        step(&M::decodeMemoryAccess, &M::encodeMemoryAccess),
        step(&M::decodeInstructionResult, &M::encodeInstructionResult),
    };
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    REBOMarshaller m;
    m.setVersion(kVersions[data[0] % (sizeof kVersions / sizeof kVersions[0])]);
    const Step& s = steps()[data[1] % steps().size()];
    REBOReader r(data + 2, size - 2);
    std::vector<uint8_t> first(size + 64 * 1024);
    REBOWriter w(first.data(), first.size());
    if (!s(m, r, w)) return 0;
    FUZZ_CHECK(r.position() <= size - 2);
    // The encoding is stable: decoding it and encoding again gives the same bytes.
    REBOReader again(first.data(), w.position());
    std::vector<uint8_t> second(first.size());
    REBOWriter w2(second.data(), second.size());
    FUZZ_CHECK(s(m, again, w2));
    FUZZ_CHECK(again.remaining() == 0);
    FUZZ_CHECK(w2.position() == w.position() && std::memcmp(first.data(), second.data(), w.position()) == 0);
    return 0;
}
