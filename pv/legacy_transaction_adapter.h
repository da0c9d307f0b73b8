#pragma once
// Serves the four whole-transaction behaviours of a bus port (read, write, debugRead, debugWrite)
// for a component built on requests: each call becomes a request of a private bus-master endpoint
// whose requests enter the component's own doReadAccess and doWriteAccess.

#include "pv/pvbusmaster.h"

#include <memory>
#include <string>

namespace pv {

class LegacyTransactionAdapter {
public:
    LegacyTransactionAdapter() = default;
    LegacyTransactionAdapter(const LegacyTransactionAdapter&) = delete;
    LegacyTransactionAdapter& operator=(const LegacyTransactionAdapter&) = delete;

    // Binds the four legacy behaviours of `port`; the endpoint is named after `name` and becomes
    // part of `owner`.
    void attach(Bus* port, const std::string& name, vk::Component* owner);
    // The endpoint, created on the first legacy call.
    pvbusmaster_t* getEndpoint();

    Tx_Result read(ReadTransaction transaction) { return forward(transaction, false, false); }
    Tx_Result write(WriteTransaction transaction) { return forward(transaction, true, false); }
    Tx_Result debugRead(ReadTransaction transaction) { return forward(transaction, false, true); }
    Tx_Result debugWrite(WriteTransaction transaction) { return forward(transaction, true, true); }

private:
    Tx_Result forward(const Transaction& transaction, bool isWrite, bool debug);

    Bus* port_ = nullptr;
    std::string name_;
    vk::Component* owner_ = nullptr;
    std::unique_ptr<pvbusmaster_t> endpoint_;
};

} // namespace pv
