#pragma once
// One protocol connection over one socket: the fields of its send step and the step itself, which
// holds back senders while the peer lags behind (back-pressure).

#include "debug/tolvi/transport/tolvi_tcp_socket.h"

#include <cstdint>

namespace tolvi {
namespace impl {

// Unsent bytes a connection may hold before its senders are held back.
constexpr uint64_t kTolviTcpSendBufferLimitDefault = 0xA00000;
// How long a held-back sender waits for a peer that takes no byte before the connection is closed.
constexpr uint64_t kTolviTcpSendStallTimeoutMsDefault = 30000;
uint64_t tolviTcpSendBufferLimit();
uint64_t tolviTcpSendStallTimeoutMs();

class TolviRpcAdapterTcp {
public:
    TolviRpcAdapterTcp(TolviLogger* logger, uint32_t verbose);
    virtual ~TolviRpcAdapterTcp() = default;

    // Sends what the socket takes of its queued bytes; wakes the owner's event thread for the rest;
    // blocks the calling thread while more than sendBufferLimit bytes stay queued.  A peer that takes
    // nothing for sendStallTimeoutMs while a sender is held back loses its connection.
    void sendPendingData();

    uint64_t sendBufferLimit;
    TolviTcpSocket* socket = nullptr;
    TolviTcpSocketSet* socketSet = nullptr;
    uint32_t verbose;
    TolviLogger* logger;
    uint64_t sendStallTimeoutMs;
};

} // namespace impl
} // namespace tolvi
