/*
 * Accepts debugger clients through an IPCReceiver and routes their frames by whether the channel
 * is bound to a service. An unbound channel can ask a connection request or name a target
 * registered with registerTarget; a match binds the channel, and from then on its frames go to the
 * connection callback. initialize() has to come before start(), which takes the address, ports and
 * callback from it.
 */
#include "debug/rebo_remote/conn_server.h"

#include "debug/rebo_remote/rebo_comm_log.h"
#include "debug/rebo_remote/rebo_host_interfaces.h"

#include <cstring>

using rebocomm::errorLine;
using rebocomm::infoLine;

namespace ruravi {

namespace {

ConnServer* gInstance = nullptr;

// Assembles the word low byte first whatever the host's byte order: 02 01 00 00 gives 258.
uint32_t firstWord(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

} // namespace

ConnServer* ConnServer::getInstance() {
    if (!gInstance) gInstance = new ConnServer();
    return gInstance;
}

void ConnServer::destroyInstance() {
    delete gInstance;
    // Cleared so that the next getInstance() builds a new server instead of returning the deleted
    // one.
    gInstance = nullptr;
}

// A receiver still running is stopped with it: its thread would call a deleted server.
ConnServer::~ConnServer() = default;

bool ConnServer::initialize(const char* listenAddress, int startPort, int endPort, IConnectionCB* connectionCB) {
    m_listenAddress = listenAddress ? listenAddress : "";
    m_startPort = startPort;
    m_endPort = endPort;
    m_connectionCB = connectionCB;
    rebocomm::initLogLevelFromEnvironment();
    infoLine("ConnServer initialized successfully");
    return true;
}

bool ConnServer::start() {
    if (m_ipcReceiver) return true;
    std::unique_ptr<TCPIPConnection> conn = TCPIPConnection::createListener(m_listenAddress, m_startPort, m_endPort);
    if (!conn) {
        errorLine(0, "conn = TCPIPConnection::createListener(m_listenAddress, m_startPort, m_endPort) failed");
        return false;
    }
    infoLine("Server listening on port = %d", conn->port());
    std::unique_ptr<IPCReceiver> receiver(new IPCReceiver());
    if (!receiver->initialize(std::move(conn))) {
        errorLine(0, "m_ipcReceiver->initialize(conn) failed");
        return false;
    }
    // The callbacks are installed before the receiver starts, so they are in place for its first
    // message.
    receiver->setReceiveCallback(static_cast<IReceiveMessageCB*>(this));
    receiver->setContention(m_contended);
    receiver->setUpdateCallback(static_cast<IUpdateConnectionCB*>(this));
    if (!receiver->start()) {
        errorLine(0, "m_ipcReceiver->start() failed");
        return false;
    }
    // The receiver becomes the member only once it runs. On an earlier failure the local pointer
    // destroys it, m_ipcReceiver stays null and start() can be tried again.
    m_ipcReceiver = std::move(receiver);
    infoLine("ConnServer started successfully");
    return true;
}

bool ConnServer::stop() {
    if (!m_ipcReceiver) {
        infoLine("ConnServer wasn't running");
        return true;
    }
    // If stopping fails the receiver is kept, so the server still counts as running and stop() can
    // be called again.
    if (!m_ipcReceiver->stop()) {
        errorLine(0, "m_ipcReceiver->stop() failed");
        return false;
    }
    m_ipcReceiver.reset();
    infoLine("ConnServer stopped");
    return true;
}

void ConnServer::enableConnections() {
    if (m_ipcReceiver) m_ipcReceiver->enableConnections();
}

void ConnServer::disableConnections() {
    if (m_ipcReceiver) m_ipcReceiver->disableConnections();
}

int ConnServer::getPort() const {
    return m_ipcReceiver ? m_ipcReceiver->getPort() : 0;
}

void ConnServer::registerTarget(const std::string& name, IRequestServer* server) {
    // A name registered again gets the new server, but channels already bound keep the old
    // pointer. A null server makes the name count as unknown.
    m_targets[name] = server;
}

void ConnServer::newConnection(ChannelInfo*) {}

void ConnServer::connectionClosed(ChannelInfo* channel) {
    // Channels that never bound to a target are closed without telling the callback, which has had
    // no messages from them.
    if (channel && channel->getService() && m_connectionCB) m_connectionCB->connectionClosed(channel);
}

void ConnServer::receiveMessage(ChannelInfo* channel, MessageBuffer& message) {
    if (!channel) return;
    const uint8_t* bytes = message.data();
    const int32_t size = bytes ? message.size() : 0;
    // Once bound, a channel's frames are passed on whole, even empty ones, and their first word is
    // not examined here.
    if (channel->getService()) {
        if (m_connectionCB) m_connectionCB->receiveMessage(uint32_t(size), bytes, channel);
        return;
    }
    // A frame without a whole first word is ignored like an unknown one.
    if (size < 4) return;
    message.rewind();
    switch (firstWord(bytes)) {
    case REBO_UNBOUND_CONNECTION_REQUEST:
        return answerConnectionRequest(channel, bytes, size);
    case REBO_UNBOUND_CONNECT_TO_TARGET:
        return connectToTarget(channel, bytes, size);
    default:
        return;
    }
}

void ConnServer::answerConnectionRequest(ChannelInfo* channel, const uint8_t* bytes, int32_t size) {
    IConnectionRequestServer* server = reboConnectionRequestServer();
    if (!server || !m_ipcReceiver) return;
    const std::vector<uint8_t> reply = server->handleRequest(bytes, uint32_t(size));
    // An empty or oversized reply is dropped, and the client gets no answer.
    if (reply.empty() || reply.size() > size_t(kREBOMaxFrameSize)) return;
    m_ipcReceiver->send(MessageBuffer(reply.data(), int32_t(reply.size()), false), channel);
}

void ConnServer::connectToTarget(ChannelInfo* channel, const uint8_t* bytes, int32_t size) {
    // The name must end inside the frame; one that does not is ignored like an unknown name.
    const uint8_t* name = bytes + 4;
    // receiveMessage has ensured at least 4 bytes, so the length cannot go negative; at exactly 4
    // the search covers nothing and fails. In a 9-byte frame holding "cpu", a zero and one more
    // byte after the word, the name is "cpu" and the last byte is ignored.
    const void* nul = std::memchr(name, 0, size_t(size - 4));
    if (!nul) return;
    const auto found = m_targets.find(std::string(reinterpret_cast<const char*>(name),
                                                  static_cast<const uint8_t*>(nul) - name));
    if (found == m_targets.end() || !found->second) return;
    // Bound before the answer goes out, so a client that waits for it finds its next frame routed
    // to the callback.
    channel->setService(found->second);
    // The request's code returns in the lowest byte of the first word, so it has to fit in 8 bits;
    // the other seven bytes are zero.
    uint8_t answer[8] = {REBO_UNBOUND_CONNECT_TO_TARGET, 0, 0, 0, 0, 0, 0, 0};
    if (m_ipcReceiver) m_ipcReceiver->send(MessageBuffer(answer, sizeof answer, false), channel);
}

} // namespace ruravi
