#include "debug/rebo_remote/ipc_receiver.h"

#include "debug/rebo_remote/rebo_comm_log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using rebocomm::errorLine;
using rebocomm::infoLine;

namespace ruravi {

namespace {

const char kShutdown[] = "Shutdown";
const char kUpdate[] = "Update";
constexpr size_t kPipeRead = 100;

void closeFd(int& fd) {
    if (fd != -1) ::close(fd);
    fd = -1;
}

void tcpCrash() {
    std::lock_guard<std::mutex> lock(rebocomm::printMutex());
    std::fputs("tcp crash\n", stdout);
    std::fflush(stdout);
}

} // namespace

IPCReceiver::~IPCReceiver() {
    if (m_thread.joinable() && !onReceiverThread()) stop();
    closeFd(m_updatePipe[0]);
    closeFd(m_updatePipe[1]);
    m_rwlockChannels.close();
    m_semConnect.close();
}

bool IPCReceiver::initialize(std::unique_ptr<TCPIPConnection> listener) {
    m_listener = std::move(listener);
    if (init()) return true;
    errorLine(0, "init() failed");
    return false;
}

bool IPCReceiver::initializeWithChannel(ChannelInfo* channel) {
    if (channel) m_channels.insert(channel);
    if (init()) return true;
    errorLine(0, "init() failed");
    return false;
}

bool IPCReceiver::init() {
    if (!m_rwlockChannels.create(makeUniqueName("SD_RWLockChannels").c_str(), true)) {
        errorLine(0, "m_rwlockChannels.create(makeUniqueName(\"SD_RWLockChannels\").c_str(), true) failed");
        return false;
    }
    if (!m_semConnect.create(makeUniqueName("SD_SemaphoreConnect").c_str(), true, 0, 1)) {
        errorLine(0, "m_semConnect.create(makeUniqueName(\"SD_SemaphoreConnect\").c_str(), true, 0, 1) failed");
        return false;
    }
    if (::pipe2(m_updatePipe, O_CLOEXEC) != 0) {
        m_updatePipe[0] = m_updatePipe[1] = -1;
        errorLine(0, "pipe(m_updatePipe) != -1 failed");
        return false;
    }
    if (!m_semConnect.release(1)) {
        errorLine(0, "m_semConnect.release() failed");
        return false;
    }
    return true;
}

bool IPCReceiver::start() {
    if (m_thread.joinable()) return false;
    m_thread = std::thread([this] { run(); });
    return true;
}

bool IPCReceiver::writePipe(const char* text, size_t size) {
    for (;;) {
        const ssize_t n = ::write(m_updatePipe[1], text, size);
        if (n == ssize_t(size)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

bool IPCReceiver::stop() {
    // The thread cannot wait for itself.
    if (m_thread.joinable() && onReceiverThread()) return false;
    {
        NamedRWLockHold hold(m_rwlockChannels, false);
        m_shutdown = true;
        m_semConnect.release(1);
        if (m_thread.joinable() && !writePipe(kShutdown, 8)) return false;
    }
    if (m_thread.joinable()) m_thread.join();
    m_listener.reset();
    for (ChannelInfo* channel : m_channels) {
        channel->disconnect();
        delete channel;
    }
    m_channels.clear();
    closeFd(m_updatePipe[0]);
    closeFd(m_updatePipe[1]);
    return true;
}

bool IPCReceiver::send(const MessageBuffer& message, ChannelInfo* channel) {
    NamedRWLockHold hold(m_rwlockChannels, false);
    infoLine("Sending data size %d on channel %d", message.size(), channel ? channel->id() : 0);
    if (channel) return channel->connection().sendMessage(message);
    for (ChannelInfo* c : m_channels)
        if (c->getService()) c->connection().sendMessage(message);
    return true;
}

void IPCReceiver::enableConnections() {
    NamedRWLockHold hold(m_rwlockChannels, false);
    m_acceptConnections = true;
    // The thread watches the listener only while accepting: it rebuilds its set on waking.
    writePipe(kUpdate, sizeof kUpdate);
}

void IPCReceiver::disableConnections() {
    NamedRWLockHold hold(m_rwlockChannels, false);
    m_acceptConnections = false;
    writePipe(kUpdate, sizeof kUpdate);
}

int IPCReceiver::getPort() const {
    return m_listener ? m_listener->port() : 0;
}

size_t IPCReceiver::channelCount() {
    NamedRWLockHold hold(m_rwlockChannels, false);
    return m_channels.size();
}

bool IPCReceiver::closeChannel(ChannelInfo* channel) {
    // The receiver thread may already hold the lock shared from inside a callback.
    NamedRWLockHold hold(m_rwlockChannels, !onReceiverThread());
    if (!m_channels.count(channel)) return false;
    if (!writePipe(kUpdate, sizeof kUpdate)) return false;
    channel->disconnect();
    return true;
}

void IPCReceiver::run() {
    while (!m_shutdown) {
        try {
            if (!pass()) return;
        } catch (const std::exception&) {
            tcpCrash();
        }
    }
}

bool IPCReceiver::pass() {
    bool nothingToWatch;
    {
        NamedRWLockHold hold(m_rwlockChannels, false);
        nothingToWatch = !m_listener && m_channels.empty();
    }
    if (nothingToWatch) {
        infoLine("Before semaphore acquire, waiting for connection");
        m_semConnect.acquire(-1, 1);
        infoLine("Acquired semaphore, new connection added");
        return !m_shutdown;
    }

    // The pipe first, then the listener (only while accepting: a waiting client would otherwise
    // wake the thread again and again), then every open channel.
    std::vector<pollfd> fds;
    std::vector<ChannelInfo*> watched;
    fds.push_back(pollfd{m_updatePipe[0], POLLIN, 0});
    const bool accepting = m_listener && m_acceptConnections;
    if (accepting) fds.push_back(pollfd{m_listener->fd(), POLLIN, 0});
    const size_t firstChannel = fds.size();
    {
        NamedRWLockHold hold(m_rwlockChannels, false);
        for (ChannelInfo* channel : m_channels) {
            if (channel->isDisconnected()) continue;
            fds.push_back(pollfd{channel->connection().fd(), POLLIN | POLLPRI, 0});
            watched.push_back(channel);
        }
    }

    infoLine("Before select on all sockets");
    int ready;
    do {
        ready = ::poll(fds.data(), nfds_t(fds.size()), -1);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        if (m_shutdown) {
            infoLine("After select, shutdown detected exiting loop");
            return false;
        }
        infoLine("select failed!");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !m_shutdown;
    }
    if (m_shutdown) {
        infoLine("After select, shutdown detected exiting loop");
        return false;
    }
    if (ready == 0) return true;
    infoLine("After select, received signal on socket(s)");

    if (fds[0].revents) {
        char text[kPipeRead + 1] = {};
        ssize_t n;
        do {
            n = ::read(m_updatePipe[0], text, kPipeRead);
        } while (n < 0 && errno == EINTR);
        infoLine("Received event on update pipe: %s", text);
        // text ends in a NUL past what was read, so "Shutdown" alone counts as well.
        if (n >= 8 && std::memcmp(text, kShutdown, 8) == 0 && text[8] == '\0') return !m_shutdown;
    }

    if (accepting && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) && m_acceptConnections) acceptOne();

    std::vector<short> events;
    for (size_t i = firstChannel; i < fds.size(); ++i)
        events.push_back(fds[i].revents);
    std::vector<ChannelInfo*> dead;
    serveChannels(watched, events, dead);
    dropDead(dead);
    return !m_shutdown;
}

void IPCReceiver::acceptOne() {
    infoLine("Received signal on listener socket");
    std::unique_ptr<TCPIPConnection> connection = m_listener->acceptClient();
    if (!connection) return;
    std::unique_ptr<ChannelInfo> channel(new ChannelInfo(std::move(connection), this));
    // Only this thread changes the table, so its size needs no lock here.
    if (m_channels.size() >= kMaxChannels) {
        infoLine("Refusing new client connection attempt due to connection limit, Channel ID = %d", channel->id());
        channel->connection().sendGreeting(false);
        return; // deleting the channel closes the connection
    }
    if (!channel->connection().sendGreeting(true)) return;
    NamedRWLockHold hold(m_rwlockChannels, true);
    ChannelInfo* entered = channel.release();
    m_channels.insert(entered);
    infoLine("New client connected, Channel ID = %d", entered->id());
    if (m_updateCB) m_updateCB->newConnection(entered);
}

void IPCReceiver::serveChannels(const std::vector<ChannelInfo*>& watched, const std::vector<short>& events,
                                std::vector<ChannelInfo*>& dead) {
    NamedRWLockHold hold(m_rwlockChannels, false);
    for (size_t i = 0; i < watched.size(); ++i) {
        ChannelInfo* channel = watched[i];
        const short revents = events[i];
        if (!revents || channel->isDisconnected()) continue;
        if (revents & POLLPRI) errorLine(1, "Exception Received on socket, channel id: %d", channel->id());
        if (!(revents & (POLLIN | POLLERR | POLLHUP))) continue;
        bool gone = false;
        try {
            // Every whole frame that one read brought, then on to the next channel.  Frames still
            // in the socket wake the next poll at once; a read that finds nothing would cost a call
            // per request.
            MessageBuffer message;
            for (bool first = true;; first = false) {
                const TCPIPConnection::Arrival arrival =
                    channel->connection().receiveAvailable(message, first);
                if (arrival == TCPIPConnection::Arrival::Pending) break;
                if (arrival == TCPIPConnection::Arrival::Closed) {
                    gone = true;
                    break;
                }
                infoLine("Received data on Channel ID = %d", channel->id());
                if (m_receiveCB) m_receiveCB->receiveMessage(channel, message);
                if (channel->isDisconnected()) break;
            }
        } catch (const std::exception&) {
            // Whatever this client sent cannot be served: drop it, serve the others.
            tcpCrash();
            gone = true;
        }
        if (gone) {
            dead.push_back(channel);
            infoLine("Client Disconnected, channel id = %d", channel->id());
        }
    }
}

void IPCReceiver::dropDead(const std::vector<ChannelInfo*>& dead) {
    if (dead.empty()) return;
    {
        NamedRWLockHold hold(m_rwlockChannels, true);
        for (ChannelInfo* channel : dead) {
            if (!channel->isDisconnected()) channel->disconnect();
            m_channels.erase(channel);
        }
    }
    for (ChannelInfo* channel : dead) {
        if (m_updateCB) m_updateCB->connectionClosed(channel);
        delete channel;
    }
}

} // namespace ruravi
