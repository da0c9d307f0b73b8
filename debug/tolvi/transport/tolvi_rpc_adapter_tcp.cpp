#include "debug/tolvi/transport/tolvi_rpc_adapter_tcp.h"

#include "debug/tolvi/tolvi_text.h"

#include <cerrno>
#include <chrono>
#include <ctime>

namespace tolvi {
namespace impl {

namespace {

void sleepMs(long ms) {
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace

uint64_t tolviTcpSendBufferLimit() {
    return getEnvU64("TOLVI_TCP_SEND_BUFFER_LIMIT", kTolviTcpSendBufferLimitDefault);
}

uint64_t tolviTcpSendStallTimeoutMs() {
    return getEnvU64("TOLVI_TCP_SEND_STALL_TIMEOUT_MS", kTolviTcpSendStallTimeoutMsDefault);
}

TolviRpcAdapterTcp::TolviRpcAdapterTcp(TolviLogger* logger, uint32_t verbose)
    : sendBufferLimit(tolviTcpSendBufferLimit()), verbose(verbose), logger(logger),
      sendStallTimeoutMs(tolviTcpSendStallTimeoutMs()) {}

void TolviRpcAdapterTcp::sendPendingData() {
    if (!socket) return;
    socket->sendPendingData();
    if (!socket->isConnected()) return;
    if (socketSet && socket->pendingSendDataSize() != 0) socketSet->stopWaitForEvent();

    uint64_t pending = socket->pendingSendDataSize();
    if (pending <= sendBufferLimit) return;
    if (verbose && logger)
        logger->info("TolviRpcAdapterTcp: pendingSendDataSize (%llu) exceeds limit %llu, throttling\n",
                     (unsigned long long)pending, (unsigned long long)sendBufferLimit);
    using Clock = std::chrono::steady_clock;
    uint64_t sentBefore = socket->bytesSent();
    Clock::time_point lastProgress = Clock::now();
    for (;;) {
        sleepMs(20);
        if (socket->sendReceive() != r0main::E_ok) return;
        pending = socket->pendingSendDataSize();
        if (pending <= sendBufferLimit || !socket->isConnected()) return;
        const uint64_t sent = socket->bytesSent();
        if (sent != sentBefore) {
            sentBefore = sent;
            lastProgress = Clock::now();
        } else if (Clock::now() - lastProgress >= std::chrono::milliseconds(sendStallTimeoutMs)) {
            // A peer that stays connected but never reads would hold this thread for ever.
            if (logger)
                logger->warning("TolviRpcAdapterTcp: peer took no data for %llu ms with %llu bytes pending; "
                                "closing the connection\n",
                                (unsigned long long)sendStallTimeoutMs, (unsigned long long)pending);
            socket->close();
            if (socketSet) socketSet->stopWaitForEvent();
            return;
        }
    }
}

} // namespace impl
} // namespace tolvi
