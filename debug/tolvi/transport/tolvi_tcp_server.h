#pragma once
// The debug server over TCP: listens on the first free port of a range (or serves one connected
// descriptor handed over), gives every connection an adapter registered as a transport channel of
// the connection interface, and serves all of them on its event thread "TcpServerSock".

#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_proxy.h"
#include "debug/tolvi/transport/tolvi_process_events_thread.h"
#include "debug/tolvi/transport/tolvi_rpc_adapter_tcp.h"
#include "debug/tolvi/transport/tolvi_tcp_socket.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tolvi {
namespace impl {

// TOLVI_ALLOW_REMOTE_CONNECTION read as a boolean; unset or unreadable: false.
bool remoteConnectionsAllowedByEnvironment();

// Received bytes not handled yet (mostly incomplete messages) that all connections of a server may
// hold together (TOLVI_TCP_MAX_RECEIVE_TOTAL).  A connection that would take the total past it is
// closed; one holding at most kTolviTcpReceiveReserve never is, so that small clients are served
// while others hold large frames.
constexpr uint64_t kTolviTcpMaxReceiveTotalDefault = uint64_t(512) << 20;
constexpr uint64_t kTolviTcpReceiveReserve = 64 * 1024;
uint64_t tolviTcpMaxReceiveTotal();

class TolviTcpServer : public TolviProcessEventsInterface {
public:
    explicit TolviTcpServer(r0main::TolviConnectionInterface* connection);
    ~TolviTcpServer() override;
    TolviTcpServer(const TolviTcpServer&) = delete;
    TolviTcpServer& operator=(const TolviTcpServer&) = delete;

    // The port listened on, or -1 in socketfd mode; throws the specification's and the socket's
    // errors.  Called once.
    int startServer(const std::string& spec);
    // Serves an already connected descriptor.
    void connectSocketFd(int fd);
    // Stops the event thread, answers the requests still waiting on every connection and closes
    // them.
    void stopServer();

    void processEvents() override;
    void waitForEvent() override;
    void stopWaitForEvent() override;

    uint16_t getPort() const { return port; }
    // Whether peers of other machines may connect (the specification's or the environment's word).
    bool acceptsRemote() const { return acceptsRemote_; }
    // Whether the caller runs on the server's event thread (a handler that a connection's message
    // ran there directly).
    bool isEventThread() const { return eventThread && eventThread->isCurrentThread(); }
    // For tests: the connections being served (event thread only while it runs).
    const std::vector<TolviRpcAdapterTcp*>& connections() const { return clients; }

    std::string helpText;
    r0main::TolviLogger logger;
    r0main::TolviConnectionInterface* connection;
    uint16_t port = 0;
    TolviTcpSocket serverSocket;
    bool listening = false;
    TolviTcpSocketSet socketSet;
    std::vector<TolviRpcAdapterTcp*> clients;
    uint32_t verbose = 0;
    TolviProcessEventsThread* eventThread = nullptr;

private:
    void setVerbose(uint32_t level);
    TolviRpcAdapterTcp* createAdapter(TolviTcpSocket* socket);
    void removeClient(size_t index);
    void requestShutdown();

    // One connection's pass with its receive bounded by what the others leave of the total.
    void serveClient(TolviRpcAdapterTcp* a);
    // Whether the connection needs a pass.
    bool isDue(TolviRpcAdapterTcp* a);
    // Sets what the connection's socket may read next.
    void limitReceive(TolviRpcAdapterTcp* a);

    bool acceptsRemote_ = false;
    uint64_t receiveTotalLimit_;
    uint64_t receiveLimitPerConnection_;
    // Unconsumed received bytes of all connections after their last pass, and of each.
    uint64_t heldTotal_ = 0;
    std::map<TolviRpcAdapterTcp*, uint64_t> held_;
    // The token asked of peers outside the loopback network (empty: none).
    std::string accessToken_;
    // Sockets of accepted connections, owned here.
    std::vector<std::unique_ptr<TolviTcpSocket>> ownedSockets_;
    // The connections counted as debuggers (fs::DebuggerPresence).
    std::set<TolviRpcAdapterTcp*> debuggers_;
    void countAsDebugger(TolviRpcAdapterTcp* a);
    void uncountAsDebugger(TolviRpcAdapterTcp* a);
};

} // namespace impl
} // namespace tolvi
