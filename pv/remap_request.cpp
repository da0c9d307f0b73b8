#include "pv/remap_request.h"

namespace pv {

namespace {

constexpr uint8_t kNoOp = uint8_t(ACEOperation::NoOperation);

} // namespace

// Reads and writes go as one-shot (non-allocating) operations; cache maintenance that needs a
// snooping downstream goes nowhere.
const uint8_t kOneShotCoherencyTable[kNumACEOperations] = {
    1, 1, 1, 1, 1, 1, 6, 7, 8, kNoOp, kNoOp, 12, 12, 12, 12, 12, 12, kNoOp, 18, 19, 20, kNoOp, 22, 23,
};

// Everything goes without snooping.
const uint8_t kNonSnoopingCoherencyTable[kNumACEOperations] = {
    0, 0, 0, 0, 0, 0, 6, 7, 8, kNoOp, kNoOp, 11, 11, 11, 11, 11, 11, kNoOp, 18, 19, 20, kNoOp, 22, 23,
};

// Everything passes with its response bits, except that MakeInvalid must not drop dirty data.
const uint8_t kCoherentPassThroughCoherencyTable[kNumACEOperations] = {
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC7, 0xC9, 0xCA, 0xCB,
    0xCC, 0xCD, 0xCE, 0xCF, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
};

const uint8_t* chooseCoherencyTable(const TransactionAttributes& channelAttributes,
                                    const RemapRequestAttributes& decision) {
    if (decision.coherentPassThrough) return kCoherentPassThroughCoherencyTable;
    const bool wasCoherent = isCoherent(channelAttributes);
    const bool staysCoherent = isCoherent(decision.requestAttributes);
    if (wasCoherent) {
        if (!staysCoherent) return kOneShotCoherencyTable;
        return decision.forceOneShot ? kOneShotCoherencyTable : nullptr;
    }
    return staysCoherent ? kNonSnoopingCoherencyTable : nullptr;
}

RemapTransactionIntermediary::RemapTransactionIntermediary() : privateState(new private_state_t) {}

RemapTransactionIntermediary::~RemapTransactionIntermediary() {
    if (!privateState) return;
    privateState->forEachHandler([](ChannelHandlerBase* h) { h->intermediaryDestroyed(); });
    delete privateState;
    privateState = nullptr;
}

} // namespace pv
