#pragma once
// The smallest bus slave: a bus port that answers every access with one configured response and
// reads a fixed, read-only 4 KiB page of a repeated pattern.  The mappers use two of them as their
// abort and ignore routes.

#include "pv/pv_bus.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace pv {

// Response codes: 0 serves (OK, reads return the page), 1 ABORT, 2 DECODEABORT.
struct SingleValueSlaveConfig {
    std::vector<uint8_t> fillPattern; // empty: zeros
    int32_t readResponse = 0;
    int32_t writeResponse = 0;
    bool allowDirectAccess = false;

    explicit SingleValueSlaveConfig(int32_t code) : readResponse(code), writeResponse(code) {}
    SingleValueSlaveConfig(int32_t readCode, int32_t writeCode)
        : readResponse(readCode), writeResponse(writeCode) {}
    // Reads serve the pattern; writes answer the code.
    SingleValueSlaveConfig(const std::vector<uint8_t>& pattern, int32_t writeCode)
        : fillPattern(pattern), readResponse(0), writeResponse(writeCode) {}
    void setAllowDirectAccess(bool allow) { allowDirectAccess = allow; }
};

class SingleValueSlave : public Bus,
                         public Channel<AccessRead>::Handler,
                         public Channel<AccessWrite>::Handler {
public:
    ~SingleValueSlave() override;

    virtual Tx_Result handleReadRequest(DownstreamRequest<AccessRead>* request);
    virtual Tx_Result handleWriteRequest(DownstreamRequest<AccessWrite>* request);

    const uint8_t* page() const { return page_; }

private:
    friend std::unique_ptr<Bus> createSingleValueSlave(const SingleValueSlaveConfig& config);
    SingleValueSlave();

    Tx_Result handleRequest(DownstreamRequest<AccessRead>* request) override {
        return handleReadRequest(request);
    }
    Tx_Result handleRequest(DownstreamRequest<AccessWrite>* request) override {
        return handleWriteRequest(request);
    }

    Tx_Result readTransaction(ReadTransaction tx);
    Tx_Result writeTransaction(WriteTransaction tx);
    Tx_Result doReadAccessBehaviour(DownstreamRequest<AccessRead>* request);
    Tx_Result doWriteAccessBehaviour(DownstreamRequest<AccessWrite>* request);

    Tx_Result serveRead(uint64_t address, AccessBeatIterator* access,
                        const TransactionAttributes& attributes);
    Tx_Result serveWrite(uint64_t address, AccessBeatIterator* access,
                         const TransactionAttributes& attributes);
    // Far-atomic, block or other non-ordinary request classes; true when the class was one.
    bool servePayload(uint64_t address, AccessBeatIterator* access, const TransactionAttributes& attributes,
                      Tx_Result* result);
    void servePayloadFarAtomic(uint64_t address, AccessBeatIterator* access);
    void servePayloadBlock(uint64_t address, AccessBeatIterator* access);
    // Bytes of the page from the address's page offset on, wrapping at the page end.
    void copyFromPage(uint64_t address, uint8_t* to, size_t bytes) const;
    const uint8_t* readWindow(const TransactionAttributes& attributes) const;
    Tx_Result finish(AccessBeatIterator* access, Tx_Result result);

    uint8_t* page_ = nullptr;
    int32_t readResponse_ = 0;
    int32_t writeResponse_ = 0;
    bool allowDirectAccess_ = false;
};

// A new slave, owned by the caller, who connects its own port to it.  Throws std::runtime_error
// when the page cannot be mapped.
std::unique_ptr<Bus> createSingleValueSlave(const SingleValueSlaveConfig& config);

} // namespace pv
