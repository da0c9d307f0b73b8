#pragma once
// The memory protection engine: every 4 KiB page belongs to the physical address space (PAS) that
// first touched it.  Memory holds each page as its owner sees it; a read from another PAS sees the
// bytes XORed with (reader's key XOR owner's key), and a write from another PAS takes the page over,
// first rewriting it as the new owner would see the old contents (block size 1) or filling it by
// the corruption strategy (block size 4096).  With `enable` false everything passes unchanged.

#include "framework/trace/trace_source_declaration.h"
#include "pv/pas_remap_decision_group_map.h"
#include "pv/remap_request.h"

#include <cstdint>
#include <exception>

namespace vk {
class ComponentFactory;
}

namespace pv {

enum PASpace_t : uint8_t { PAS_Secure = 0, PAS_NonSecure = 1, PAS_Root = 2, PAS_Realm = 3 };
enum PageStatus_t : uint32_t { PageReady = 0, PageEncrypting = 1 };

constexpr uint8_t kNoPASOwner = PAS_RemapDecisionGroupMap::kNoOwner;

// The PAS index of a transaction: NSE * 2 + NS.
inline uint8_t pasOf(const TransactionAttributes& a) {
    return uint8_t((a.isNSE() ? 2 : 0) | (a.isNonSecure() ? 1 : 0));
}

// Thrown inside the engine when a reset happened while a routing decision slept.
class reset_exception : public std::exception {
public:
    const char* what() const noexcept override { return "reset occurred in MPE implementation."; }
};

// The seed of the corruption generator (a drand48 state).
constexpr uint64_t kMPECorruptionSeed = 0x1234ABCD330Eull;

// The 4096 bytes that corruption strategy 2 writes: per byte one drand48 step, bits 17..24 of the
// new state, then one more step.  `state` is not changed.
void fillRandomCorruption(uint64_t state, uint8_t* page4096);

// The page transform of a mismatched read: forwards it and XORs the data with the key difference.
class MismatchedPASTransactionIntermediary final : public RemapTransactionIntermediary {
public:
    MismatchedPASTransactionIntermediary(const uint8_t* keys, const PAS_RemapDecisionGroupMap* owners)
        : keys_(keys), owners_(owners) {}
    ~MismatchedPASTransactionIntermediary() = default;

    Tx_Result handleReadRequest(uint64_t address, AccessBeatIterator* access,
                                RemapContextTransactionGenerator* generator) override;
    // Routes through the intermediary are read routes only.
    Tx_Result handleWriteRequest(uint64_t, AccessBeatIterator*, RemapContextTransactionGenerator*) override {
        return ABORT;
    }

private:
    const uint8_t* keys_;
    const PAS_RemapDecisionGroupMap* owners_;
};

// The engine's four trace sources.
struct TraceHandler {
    struct page_status_trace_t : trace_source_t<void(uint64_t, PageStatus_t)> {
        void describe() override;
    };
    struct pas_match_trace_t : trace_source_t<void(uint64_t, PASpace_t, bool)> {
        void describe() override;
    };
    struct pas_mismatch_trace_t : trace_source_t<void(uint64_t, PASpace_t, PASpace_t, bool)> {
        void describe() override;
    };
    struct page_ownership_update_trace_t : trace_source_t<void(uint64_t, PASpace_t, PASpace_t)> {
        void describe() override;
    };

    page_status_trace_t pageStatus;
    pas_match_trace_t pasMatch;
    pas_mismatch_trace_t pasMismatch;
    page_ownership_update_trace_t ownershipUpdate;
};

// The factory of "PVMemoryProtectionEngine" (reference counted, created with a count of 1).
vk::ComponentFactory* createPVMemoryProtectionEngineFactory();

} // namespace pv
