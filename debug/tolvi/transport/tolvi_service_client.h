#pragma once
// The client side of the transport: connections from this process to the debug servers of other
// processes, each an adapter registered as a transport channel, so that the instances behind them are
// reached through the router like local ones.  One event thread "ServiceClientSock" serves all of
// them.

#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_proxy.h"
#include "debug/tolvi/transport/tolvi_process_events_thread.h"
#include "debug/tolvi/transport/tolvi_rpc_adapter_tcp.h"
#include "debug/tolvi/transport/tolvi_tcp_socket.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tolvi {
namespace impl {

class TolviServiceClient : public TolviProcessEventsInterface {
public:
    explicit TolviServiceClient(r0main::TolviConnectionInterface* connection);
    // Answers the requests still waiting on every connection, then closes them.
    ~TolviServiceClient() override;
    TolviServiceClient(const TolviServiceClient&) = delete;
    TolviServiceClient& operator=(const TolviServiceClient&) = delete;

    // Connects and performs the handshake within timeoutMs.  E_already_connected for a key
    // ("host:port") already held; the socket's and the handshake's codes otherwise, errorText
    // holding what a refusing server answered.  Nothing of a failed attempt stays behind.
    int32_t connectService(const std::string& hostname, uint16_t port, uint32_t timeoutMs,
                           std::string& errorText);
    // Closes the connection of key and wakes the event thread, which removes it.  E_not_connected
    // for a key not held; the close's error otherwise (a socket already closed counts as closed).
    int32_t disconnectService(const std::string& key);
    bool isConnected(const std::string& key);
    size_t connectionCount();
    // The channel of the connection of key; all ones without one.
    uint64_t channelOf(const std::string& key);

    void processEvents() override;
    void waitForEvent() override;
    void stopWaitForEvent() override;

    r0main::TolviLogger logger;
    r0main::TolviConnectionInterface* connection;
    uint32_t verbose = 0;

private:
    struct Entry {
        std::unique_ptr<TolviTcpSocket> socket;
        std::unique_ptr<TolviRpcAdapterTcp> adapter;
        // Listed in socketSet (done by the event thread, which alone waits on the set).
        bool listed = false;
    };
    void removeEntry(Entry& entry);

    TolviTcpSocketSet socketSet_;
    // Guards connections_ and the set's list; the event thread holds it only outside its wait, and
    // not while its connections hand messages over (a handler may connect or disconnect).  Only the
    // event thread (or the destructor after joining it) destroys an entry.
    std::mutex lock_;
    std::map<std::string, std::unique_ptr<Entry>> connections_;
    std::unique_ptr<TolviProcessEventsThread> eventThread_;
};

} // namespace impl
} // namespace tolvi
