#include "debug/tolvi/transport/tolvi_service_client.h"

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_text.h"
#include "debug/tolvi/transport/tolvi_slow_peers.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <vector>

namespace tolvi {
namespace impl {

using namespace r0main;

TolviServiceClient::TolviServiceClient(TolviConnectionInterface* connection)
    : logger("framework.ServiceClient"), connection(connection), socketSet_(&logger, 0) {
    verbose = uint32_t(std::min<uint64_t>(getEnvU64("TOLVI_TCP_CLIENT_VERBOSE", 0), UINT32_MAX));
    if (verbose)
        logger.info("TolviServiceClient::TolviServiceClient(): verbose logging enabled (level %d)\n",
                    int(verbose));
    socketSet_.verbose = verbose;
    eventThread_.reset(new TolviProcessEventsThread(this, "ServiceClientSock"));
}

TolviServiceClient::~TolviServiceClient() {
    if (verbose) logger.info("TolviServiceClient: stopping and disconnecting from all servers.\n");
    if (eventThread_) {
        eventThread_->requestStop();
        // The thread may be handing a message to this thread's queue: it is served meanwhile.
        while (!eventThread_->isFinished()) {
            if (connection &&
                connection->processAsyncMessages(false) == E_current_thread_does_not_have_a_message_queue)
                break;
            timespec left{0, 1000000L};
            while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
            }
        }
        eventThread_.reset();
    }
    for (auto& c : connections_) {
        Entry& e = *c.second;
        e.adapter->state = TolviRpcAdapterTcp::Disconnected;
        // Callers waiting through this connection get their answer before it goes.
        try {
            e.adapter->cancelInFlightRequests();
        } catch (const std::exception& ex) {
            logger.error("TolviServiceClient: answering the requests of a closed connection failed: %s\n",
                         ex.what());
        }
        if (e.socket->isConnected()) e.socket->close();
        if (e.listed) socketSet_.remove(e.socket.get());
        e.adapter.reset();
    }
    connections_.clear();
}

int32_t TolviServiceClient::connectService(const std::string& hostname, uint16_t port, uint32_t timeoutMs,
                                           std::string& errorText) {
    if (verbose)
        logger.info("TolviServiceClient::connectService(hostname=%s, port=%u, timeout=%u) enter\n",
                    hostname.c_str(), unsigned(port), unsigned(timeoutMs));
    const std::string key = hostname + ":" + std::to_string(port);
    int32_t result = E_ok;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (connections_.count(key)) result = E_already_connected;
    }
    std::unique_ptr<Entry> entry;
    if (result == E_ok) {
        entry.reset(new Entry);
        entry->socket.reset(new TolviTcpSocket(&logger, verbose));
        result = entry->socket->create();
        if (result == E_ok) {
            // Non-blocking before the connect, so that the time-out also bounds the wait for a
            // server that accepts nothing (a full backlog): a blocking connect would hold the
            // caller until the kernel gives up.
            const int fd = entry->socket->fd();
            if (fd != -1) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            result = entry->socket->connect(hostname, port, timeoutMs);
        }
    }
    if (result == E_ok) {
        entry->adapter.reset(new TolviRpcAdapterTcp(&logger, verbose));
        entry->adapter->attach(entry->socket.get(), &socketSet_, connection, TolviRpcAdapterTcp::RoleClient);
        result = entry->adapter->handshakeClient(errorText, timeoutMs);
    }
    if (result == E_ok) {
        std::lock_guard<std::mutex> lock(lock_);
        // Another thread may have connected the same key during the handshake.
        if (connections_.count(key)) {
            result = E_already_connected;
        } else {
            connections_[key] = std::move(entry);
        }
    }
    if (entry) {
        // A failed attempt: the adapter unregisters its channel, the socket closes.
        if (entry->socket->isConnected()) entry->socket->close();
        entry.reset();
    }
    if (result == E_ok) socketSet_.stopWaitForEvent();
    if (verbose) logger.info("TolviServiceClient::connectService(): leave (%s)\n", errorCodeToString(result));
    return result;
}

int32_t TolviServiceClient::disconnectService(const std::string& key) {
    int32_t rc = E_ok;
    {
        std::lock_guard<std::mutex> lock(lock_);
        const auto it = connections_.find(key);
        if (it == connections_.end()) return E_not_connected;
        TolviTcpSocket& socket = *it->second->socket;
        // The adapter itself belongs to the event thread: closing the socket is enough for its next
        // pass to remove the connection.
        if (socket.isConnected()) rc = socket.close();
    }
    socketSet_.stopWaitForEvent();
    return rc;
}

bool TolviServiceClient::isConnected(const std::string& key) {
    std::lock_guard<std::mutex> lock(lock_);
    return connections_.count(key) != 0;
}

size_t TolviServiceClient::connectionCount() {
    std::lock_guard<std::mutex> lock(lock_);
    return connections_.size();
}

uint64_t TolviServiceClient::channelOf(const std::string& key) {
    std::lock_guard<std::mutex> lock(lock_);
    const auto it = connections_.find(key);
    return it == connections_.end() ? ~uint64_t(0) : it->second->adapter->channelId;
}

void TolviServiceClient::removeEntry(Entry& e) {
    if (verbose) logger.info("TolviServiceClient: removing closed connection.\n");
    if (e.adapter->state != TolviRpcAdapterTcp::Disconnected)
        e.adapter->state = TolviRpcAdapterTcp::Disconnected;
    try {
        e.adapter->cancelInFlightRequests();
    } catch (const std::exception& ex) {
        logger.error("TolviServiceClient: answering the requests of a closed connection failed: %s\n",
                     ex.what());
    }
    if (e.socket->isConnected()) e.socket->close();
    // Unregisters the channel and with it the remote instances.
    e.adapter.reset();
    if (e.listed) socketSet_.remove(e.socket.get());
    e.socket.reset();
}

void TolviServiceClient::processEvents() {
    if (verbose) logger.info("TolviServiceClient::processEvents() enter\n");
    std::vector<Entry*> serve;
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (auto& c : connections_) {
            Entry& e = *c.second;
            if (!e.listed) {
                socketSet_.add(e.socket.get());
                e.listed = true;
            }
            serve.push_back(&e);
        }
    }
    // Served outside the lock: what a connection hands over may connect or disconnect.
    for (Entry* e : serve) {
        try {
            e->adapter->processEventsClient();
            TolviSlowPeers::update(e->adapter.get());
        } catch (const std::exception& ex) {
            logger.error("TolviServiceClient: closing a connection after an error: %s\n", ex.what());
            e->adapter->closeConnection();
        }
    }
    std::vector<std::unique_ptr<Entry>> closed;
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            Entry& e = *it->second;
            if (e.listed && e.adapter->state == TolviRpcAdapterTcp::Connected && e.socket->isConnected()) {
                ++it;
                continue;
            }
            if (!e.listed) {
                // Connected after this pass began: served next time.
                ++it;
                continue;
            }
            closed.push_back(std::move(it->second));
            it = connections_.erase(it);
        }
        for (auto& e : closed) {
            if (e->listed) socketSet_.remove(e->socket.get());
            e->listed = false;
        }
    }
    // The key is free again as soon as it left the map; the channel goes outside the lock, since
    // unregistering it may call instances that connect again.
    for (auto& e : closed)
        removeEntry(*e);
    if (verbose) logger.info("TolviServiceClient::processEvents(): leave\n");
}

void TolviServiceClient::waitForEvent() {
    if (verbose) logger.info("TolviServiceClient::waitForEvent() enter\n");
    socketSet_.waitForEvent(-1);
    if (verbose) logger.info("TolviServiceClient::waitForEvent() leave\n");
}

void TolviServiceClient::stopWaitForEvent() {
    if (verbose) logger.info("TolviServiceClient::stopWaitForEvent()\n");
    socketSet_.stopWaitForEvent();
}

} // namespace impl
} // namespace tolvi
