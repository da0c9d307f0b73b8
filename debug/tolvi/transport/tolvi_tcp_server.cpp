#include "debug/tolvi/transport/tolvi_tcp_server.h"

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_text.h"
#include "debug/tolvi/transport/tolvi_connection_parameters.h"
#include "debug/tolvi/transport/tolvi_slow_peers.h"
#include "framework/util/debugger_presence.h"
#include "framework/util/environment.h"
#include "framework/util/string_conversions.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>

namespace tolvi {
namespace impl {

using namespace r0main;

bool remoteConnectionsAllowedByEnvironment() {
    // One vocabulary for every reader of the switch: "yes" and "on" allow, "no", "off" and anything
    // unreadable do not.
    std::string value;
    if (!VLEnvironmentVariables::try_get_env("TOLVI_ALLOW_REMOTE_CONNECTION", value)) return false;
    bool error = false;
    return vk::stringToBool(value, &error) && !error;
}

uint64_t tolviTcpMaxReceiveTotal() {
    return getEnvU64("TOLVI_TCP_MAX_RECEIVE_TOTAL", kTolviTcpMaxReceiveTotalDefault);
}

TolviTcpServer::TolviTcpServer(TolviConnectionInterface* connection)
    : helpText(kTolviConnectionHelpText), logger("framework.TcpServer"), connection(connection),
      serverSocket(&logger, 0), socketSet(&logger, 0), receiveTotalLimit_(tolviTcpMaxReceiveTotal()),
      receiveLimitPerConnection_(serverSocket.receiveLimit) {
    const uint64_t level = getEnvU64("TOLVI_TCP_SERVER_VERBOSE", 0);
    verbose = uint32_t(std::min<uint64_t>(level, UINT32_MAX));
    if (verbose) logger.info("TolviTcpServer: verbose logging enabled (level %d)\n", int(verbose));
    serverSocket.verbose = verbose;
    socketSet.verbose = verbose;
    accessToken_ = tolviTcpAccessToken();
    socketSet.add(&serverSocket);
}

TolviTcpServer::~TolviTcpServer() {
    stopServer();
}

void TolviTcpServer::setVerbose(uint32_t level) {
    verbose = level;
    serverSocket.verbose = level;
    socketSet.verbose = level;
}

int TolviTcpServer::startServer(const std::string& text) {
    const TolviTcpServerSpec spec = readTcpServerSpec(text);
    if (spec.verbose >= verbose) {
        setVerbose(uint32_t(std::min<uint64_t>(spec.verbose, UINT32_MAX)));
        if (verbose) logger.info("TolviTcpServer: verbose logging enabled (level %d)\n", int(verbose));
    }
    if (spec.mode == TolviTcpServerSpec::SocketFd) {
        if (spec.socketFd > uint64_t(INT32_MAX))
            throw TolviErrorExceptionString(E_data_size_error, "socketfd out of range", "");
        connectSocketFd(int(spec.socketFd));
        return -1;
    }
    const bool allowRemote = spec.allowRemote || remoteConnectionsAllowedByEnvironment();
    acceptsRemote_ = allowRemote;
    int32_t rc = serverSocket.create();
    if (rc != E_ok) throw TolviErrorExceptionString(rc, "Error starting TCP server.", "");
    rc = serverSocket.bindAndListen(spec.port, spec.endPort, allowRemote);
    if (rc != E_ok) {
        serverSocket.close();
        throw TolviErrorExceptionString(rc, "Error starting TCP server.", "");
    }
    if (allowRemote && accessToken_.empty())
        logger.warning(
            "TolviTcpServer: remote connections are allowed and remote peers are not authenticated "
            "(set TOLVI_TCP_ACCESS_TOKEN to require a token)\n");
    port = serverSocket.port();
    listening = true;
    if (verbose) logger.info("TolviTcpServer::startServer(): started on port %d\n", int(port));
    eventThread = new TolviProcessEventsThread(this, "TcpServerSock");
    return port;
}

void TolviTcpServer::connectSocketFd(int fd) {
    if (verbose) logger.info("TolviTcpServer::connectSocketFd(socketfd=%llu)\n", (unsigned long long)fd);
    if (serverSocket.fd() != -1)
        throw TolviErrorExceptionString(E_already_connected, "Already connected.", "");
    serverSocket.adopt(fd);
    // The adapter is in place before the thread's first pass.
    clients.push_back(createAdapter(&serverSocket));
    // The process was started for this client: it is a debugger from the start.
    countAsDebugger(clients.back());
    socketSet.stopWaitForEvent();
    eventThread = new TolviProcessEventsThread(this, "TcpServerSock");
}

TolviRpcAdapterTcp* TolviTcpServer::createAdapter(TolviTcpSocket* socket) {
    TolviRpcAdapterTcp* a = new TolviRpcAdapterTcp(&logger, verbose);
    // Peers outside this machine must present the token when one is configured.
    if (socket != &serverSocket && !isLoopbackAddress(socket->peerAddress())) a->accessToken = accessToken_;
    // A peer that shuts down its sending side after its requests still reads their answers.
    socket->sendsAfterPeerEnds = true;
    a->attach(socket, &socketSet, connection, TolviRpcAdapterTcp::RoleServer);
    return a;
}

void TolviTcpServer::processEvents() {
    if (verbose) logger.info("TolviTcpServer::processEvents() enter\n");
    if (listening && serverSocket.eventSeen) {
        serverSocket.eventSeen = false;
        while (std::unique_ptr<TolviTcpSocket> s = serverSocket.accept()) {
            if (verbose)
                logger.info("TolviTcpServer::processEvents(): new incoming connection from %s\n",
                            s->peerText().c_str());
            TolviTcpSocket* raw = s.get();
            // A peer that vanished without closing ends its connection.
            fs::keepDebuggerConnectionAlive(raw->fd());
            ownedSockets_.push_back(std::move(s));
            socketSet.add(raw);
            try {
                clients.push_back(createAdapter(raw));
            } catch (const std::exception& e) {
                logger.error("TolviTcpServer: cannot serve the connection from %s: %s\n",
                             raw->peerText().c_str(), e.what());
                socketSet.remove(raw);
                ownedSockets_.pop_back();
            }
        }
    }
    for (size_t i = 0; i < clients.size();) {
        TolviRpcAdapterTcp* a = clients[i];
        a->checkSendStall();
        // A pass serves the connections that have something to do, so that its length follows the
        // busy connections, not all of them.
        if (!isDue(a)) {
            limitReceive(a);
            TolviSlowPeers::update(a);
            ++i;
            continue;
        }
        a->socket->eventSeen = false;
        // One connection's failure (a malformed message, a router error) ends that connection only.
        try {
            serveClient(a);
            // Past its handshake (or, without one, at its first request) the client is a debugger.
            if (a->state == TolviRpcAdapterTcp::Connected) countAsDebugger(a);
        } catch (const TolviErrorException& e) {
            logger.error("TolviTcpServer: closing the connection from %s after an error: %s\n",
                         a->socket->peerText().c_str(), e.getFullMessage().c_str());
            a->closeConnection();
        } catch (const std::exception& e) {
            logger.error("TolviTcpServer: closing the connection from %s after an error: %s\n",
                         a->socket->peerText().c_str(), e.what());
            a->closeConnection();
        }
        TolviSlowPeers::update(a);
        if (a->socket->isConnected()) {
            ++i;
            continue;
        }
        removeClient(i);
    }
    if (verbose) logger.info("TolviTcpServer::processEvents(): leave\n");
}

bool TolviTcpServer::isDue(TolviRpcAdapterTcp* a) {
    // Besides socket events: messages held for the next pass, a connection closed by another thread
    // or held back until its requests are answered, a handshake and an incomplete frame whose time
    // may be up.
    return a->socket->eventSeen || a->hasUnhandledMessages() || !a->socket->isConnected() ||
           a->state != TolviRpcAdapterTcp::Connected || a->takeResume() || a->frameMsLeft() == 0 ||
           a->isFinishing() || a->isCut() || a->mayTakeHeldMessages();
}

void TolviTcpServer::limitReceive(TolviRpcAdapterTcp* a) {
    const auto counted = held_.find(a);
    const uint64_t mine = counted == held_.end() ? 0 : counted->second;
    const uint64_t others = heldTotal_ - mine;
    const uint64_t room = receiveTotalLimit_ > others ? receiveTotalLimit_ - others : 0;
    // The socket reads what the connection needs next (bytes a peer sends ahead wait in the kernel,
    // which holds the peer back), and stops where the total would be passed or at its own limit.
    // The wait for socket events reads it too.
    a->socket->receiveLimit = std::min(
        {a->wantedReceiveBytes(), receiveLimitPerConnection_, std::max(room, kTolviTcpReceiveReserve)});
}

void TolviTcpServer::serveClient(TolviRpcAdapterTcp* a) {
    a->sharesPasses = clients.size() > 1;
    uint64_t& mine = held_[a];
    const uint64_t others = heldTotal_ - mine;
    limitReceive(a);
    a->processEventsServer();
    limitReceive(a);
    const uint64_t now = a->socket->isConnected() ? a->socket->receivedDataSize() : 0;
    heldTotal_ = others + now;
    mine = now;
    if (now <= kTolviTcpReceiveReserve || heldTotal_ <= receiveTotalLimit_) return;
    logger.error("TolviTcpServer: the connections hold %llu received bytes not handled yet, above the limit of "
                 "%llu bytes for all connections (TOLVI_TCP_MAX_RECEIVE_TOTAL); closing the connection from "
                 "%s, which holds %llu bytes\n",
                 (unsigned long long)heldTotal_, (unsigned long long)receiveTotalLimit_,
                 a->socket->peerText().c_str(), (unsigned long long)now);
    a->closeConnection();
    heldTotal_ = others;
    mine = 0;
}

void TolviTcpServer::removeClient(size_t index) {
    TolviRpcAdapterTcp* a = clients[index];
    const auto counted = held_.find(a);
    if (counted != held_.end()) {
        heldTotal_ -= counted->second;
        held_.erase(counted);
    }
    TolviTcpSocket* s = a->socket;
    if (verbose) logger.info("TolviTcpServer: removing closed connection (%s)\n", s->peerText().c_str());
    if (a->state != TolviRpcAdapterTcp::Disconnected) a->state = TolviRpcAdapterTcp::Disconnected;
    try {
        a->cancelInFlightRequests();
    } catch (const std::exception& e) {
        logger.error("TolviTcpServer: answering the requests of a closed connection failed: %s\n", e.what());
    }
    socketSet.remove(s);
    uncountAsDebugger(a);
    delete a;
    clients.erase(clients.begin() + long(index));
    if (s == &serverSocket) {
        requestShutdown();
        return;
    }
    if (s->isConnected()) s->close();
    for (auto it = ownedSockets_.begin(); it != ownedSockets_.end(); ++it) {
        if (it->get() == s) {
            ownedSockets_.erase(it);
            break;
        }
    }
}

void TolviTcpServer::countAsDebugger(TolviRpcAdapterTcp* a) {
    // A connected client keeps an idle simulation.
    if (debuggers_.insert(a).second) fs::DebuggerPresence::connected();
}

void TolviTcpServer::uncountAsDebugger(TolviRpcAdapterTcp* a) {
    if (debuggers_.erase(a)) fs::DebuggerPresence::disconnected();
}

void TolviTcpServer::requestShutdown() {
    if (verbose)
        logger.info(
            "TolviTcpServer: socketfd mode: Client disconnected: Calling simulation_requestShutdown()\n");
    try {
        TolviInstance instance(connection, "framework.TolviTcpServer", kTolviUniquifyName);
        TolviRequest request("simulation_requestShutdown", 1);
        instance.callFunction(instance.callState(), request, false);
    } catch (const std::exception& e) {
        logger.error("TolviTcpServer: simulation_requestShutdown failed: %s\n", e.what());
    }
}

void TolviTcpServer::waitForEvent() {
    if (verbose) logger.info("TolviTcpServer::waitForEvent() enter\n");
    // A connection still in its handshake, or holding part of a message, wakes the thread when its
    // time is up.
    int64_t timeout = -1;
    for (TolviRpcAdapterTcp* a : clients) {
        for (const int64_t left : {a->handshakeMsLeft(), a->frameMsLeft(), a->finishMsLeft(), a->sendStallMsLeft()})
            if (left >= 0 && (timeout < 0 || left < timeout)) timeout = left;
        // Messages already read wait for the next pass, not for the peer.
        if (a->hasUnhandledMessages()) timeout = 0;
    }
    socketSet.waitForEvent(int32_t(std::min<int64_t>(timeout, INT32_MAX)));
    if (verbose) logger.info("TolviTcpServer::waitForEvent() leave\n");
}

void TolviTcpServer::stopWaitForEvent() {
    if (verbose) logger.info("TolviTcpServer::stopWaitForEvent()\n");
    socketSet.stopWaitForEvent();
}

void TolviTcpServer::stopServer() {
    if (eventThread) {
        eventThread->requestStop();
        while (!eventThread->isFinished()) {
            if (connection &&
                connection->processAsyncMessages(false) == E_current_thread_does_not_have_a_message_queue)
                break;
            timespec left{0, 1000000L};
            while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
            }
        }
        delete eventThread;
        eventThread = nullptr;
    }
    if (serverSocket.fd() == -1 && clients.empty()) return;
    if (verbose) logger.info("TolviTcpServer: stopping and disconnecting from all clients\n");
    for (TolviRpcAdapterTcp* a : clients) {
        if (a->socket->isConnected()) a->socket->closeOrderly();
        a->state = TolviRpcAdapterTcp::Disconnected;
        // Callers waiting for an answer through this connection are told it is gone.
        try {
            a->cancelInFlightRequests();
        } catch (const std::exception& e) {
            logger.error("TolviTcpServer: answering the requests of a closed connection failed: %s\n",
                         e.what());
        }
        uncountAsDebugger(a);
        delete a;
    }
    clients.clear();
    held_.clear();
    heldTotal_ = 0;
    if (serverSocket.fd() != -1) {
        // Connections the kernel completed that nobody accepted yet would be reset with the listener.
        while (serverSocket.isServer()) {
            std::unique_ptr<TolviTcpSocket> pending = serverSocket.accept();
            if (!pending) break;
            pending->closeOrderly();
        }
        serverSocket.close();
    }
    socketSet.remove(&serverSocket);
    for (auto& s : ownedSockets_) {
        socketSet.remove(s.get());
        if (s->fd() != -1) s->closeOrderly();
    }
    ownedSockets_.clear();
    listening = false;
}

} // namespace impl
} // namespace tolvi
