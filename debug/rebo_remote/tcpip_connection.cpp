#include "debug/rebo_remote/tcpip_connection.h"

#include "debug/rebo_remote/rebo_comm_log.h"
#include "framework/util/debugger_presence.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

using rebocomm::errorLine;
using rebocomm::infoLine;
using rebocomm::noticeLine;

namespace {

constexpr size_t kDefaultReceiveBuffer = 0x80000;
constexpr size_t kReceiveStep = 64 * 1024;
constexpr int kTransientRetries = 200;
constexpr int kSendCalls = 200;
constexpr int kConnectAttempts = 10;
constexpr int kGreetingWaitMs = 5000;

// Channel ids of accepted clients: the first is 1.
std::atomic<int> gLastChannelId{0};

uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

sockaddr_in socketAddress(uint32_t address, int port) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(uint16_t(port));
    return a;
}

bool setNoDelay(int fd) {
    const int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0) return true;
    errorLine(0, "Could not setsockopt(NO_DELAY)");
    return false;
}

bool validPortRange(int first, int last) {
    return first >= 1 && last <= 65535 && first <= last;
}

} // namespace

TCPIPConnection::TCPIPConnection() : receiveBuffer_(kDefaultReceiveBuffer, 0) {}

TCPIPConnection::TCPIPConnection(int fd, const std::string& host, int port, int id, bool retryTransient)
    : fd_(fd), port_(port), host_(host), id_(id), retryTransient_(retryTransient) {}

TCPIPConnection::~TCPIPConnection() {
    closeSocket();
}

TCPIPConnection::TCPIPConnection(TCPIPConnection&& other) noexcept
    : fd_(other.fd_.load()), port_(other.port_), host_(std::move(other.host_)), id_(other.id_),
      retryTransient_(other.retryTransient_), receiveBuffer_(std::move(other.receiveBuffer_)),
      assembled_(other.assembled_), handedOut_(other.handedOut_), incompleteSince_(other.incompleteSince_),
      sendLimit_(other.sendLimit_), queue_(std::move(other.queue_)), queueOffset_(other.queueOffset_),
      unsent_(other.unsent_.load()), lastTaken_(other.lastTaken_), sendStallMs_(other.sendStallMs_),
      cut_(other.cut_.load()) {
    other.fd_ = -1;
    other.resetToDefault();
}

TCPIPConnection& TCPIPConnection::operator=(TCPIPConnection&& other) noexcept {
    if (this != &other) {
        closeSocket();
        fd_ = other.fd_.load();
        port_ = other.port_;
        host_ = std::move(other.host_);
        id_ = other.id_;
        retryTransient_ = other.retryTransient_;
        receiveBuffer_ = std::move(other.receiveBuffer_);
        assembled_ = other.assembled_;
        handedOut_ = other.handedOut_;
        incompleteSince_ = other.incompleteSince_;
        sendLimit_ = other.sendLimit_;
        queue_ = std::move(other.queue_);
        queueOffset_ = other.queueOffset_;
        unsent_ = other.unsent_.load();
        lastTaken_ = other.lastTaken_;
        sendStallMs_ = other.sendStallMs_;
        cut_ = other.cut_.load();
        other.fd_ = -1;
        other.resetToDefault();
    }
    return *this;
}

void TCPIPConnection::resetToDefault() {
    closeSocket();
    port_ = 0;
    host_.clear();
    id_ = 0;
    retryTransient_ = false;
    receiveBuffer_.assign(kDefaultReceiveBuffer, 0);
    assembled_ = handedOut_ = 0;
    sendLimit_ = 0;
    queue_.clear();
    queueOffset_ = 0;
    unsent_ = 0;
    sendStallMs_ = kREBOSendStallMsDefault;
    cut_ = false;
}

void TCPIPConnection::closeSocket() {
    const int fd = fd_.exchange(-1);
    if (fd != -1) ::close(fd);
}

bool TCPIPConnection::getInetAddress(const std::string& host, uint32_t& address) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    address = INADDR_NONE;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
        address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    }
    if (found) ::freeaddrinfo(found);
    return address != INADDR_NONE;
}

bool TCPIPConnection::createSocket(bool nonBlocking) {
    closeSocket();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd_ == -1) {
        errorLine(0, "Allocating socket failed!");
        return false;
    }
    if (nonBlocking) {
        int on = 1;
        if (::ioctl(fd_, FIONBIO, &on) != 0) {
            closeSocket();
            errorLine(0, "ioctlsocket() failed");
            return false;
        }
    }
    setNoDelay(fd_);
    timeval timeout{30, 0};
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
        errorLine(0, "Could not setsockopt(SO_RCVTIMEO)");
    return true;
}

std::unique_ptr<TCPIPConnection> TCPIPConnection::createListener(const std::string& host, int firstPort,
                                                                 int lastPort) {
    TCPIPConnection socket(-1, std::string(), 0, 0, false);
    if (!socket.createSocket(false)) return nullptr;
    uint32_t address = 0;
    if (!getInetAddress(host, address)) {
        socket.closeSocket();
        errorLine(1, "Could not resolve address of host: %s", host.c_str());
        return nullptr;
    }
    // Ports outside 1..65535 would wrap or bind a port the kernel picks.
    if (!validPortRange(firstPort, lastPort)) {
        socket.closeSocket();
        errorLine(0, "Failed to connect to any port in range");
        return nullptr;
    }
    // A port that only connections of an earlier server still hold (TIME-WAIT) is free to listen on.
    const int one = 1;
    if (::setsockopt(socket.fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        errorLine(0, "Could not setsockopt(SO_REUSEADDR)");
    for (int port = firstPort;; ++port) {
        const sockaddr_in a = socketAddress(address, port);
        if (::bind(socket.fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
            if (::listen(socket.fd_, 128) != 0) {
                socket.closeSocket();
                errorLine(0, "listen on socket failed");
                return nullptr;
            }
            std::unique_ptr<TCPIPConnection> listener(
                new TCPIPConnection(socket.fd_, "localhost", port, 0, false));
            socket.fd_ = -1;
            return listener;
        }
        if (errno != EADDRINUSE && errno != EADDRNOTAVAIL) {
            socket.closeSocket();
            errorLine(0, "Binding socket failed");
            return nullptr;
        }
        if (port == lastPort) {
            socket.closeSocket();
            errorLine(0, "Failed to connect to any port in range");
            return nullptr;
        }
    }
}

int TCPIPConnection::lastChannelId() {
    return gLastChannelId.load();
}

std::unique_ptr<TCPIPConnection> TCPIPConnection::acceptClient() {
    int fd;
    do {
        fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        // Out of descriptors or memory, or no client after all: the caller decides what follows.
        const int err = errno;
        if (err != EMFILE && err != ENFILE && err != ENOBUFS && err != ENOMEM && err != EAGAIN &&
            err != EWOULDBLOCK)
            errorLine(0, "accept on socket failed");
        errno = err;
        return nullptr;
    }
    setNoDelay(fd);
    // A peer that vanished without closing ends its channel.
    fs::keepDebuggerConnectionAlive(fd);
    return std::unique_ptr<TCPIPConnection>(new TCPIPConnection(fd, host_, port_, ++gLastChannelId, false));
}

bool TCPIPConnection::rawReceive(void* buffer, int32_t count) {
    uint8_t* at = static_cast<uint8_t*>(buffer);
    int32_t left = count;
    int transientFailures = 0;
    while (left > 0) {
        const ssize_t n = ::recv(fd_, at, size_t(left), 0);
        if (n > 0) {
            at += n;
            left -= int32_t(n);
            continue;
        }
        if (n == 0) {
            infoLine("recv returned 0 size, client closed gracefully");
            return false;
        }
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EALREADY || err == EINPROGRESS || err == ENOTCONN) {
            if (!retryTransient_) continue;
            if (++transientFailures >= kTransientRetries) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (retryTransient_) return false;
        errorLine(1, "recv on connection failed, %d", err);
        return false;
    }
    return true;
}

bool TCPIPConnection::rawSend(const void* data, int32_t count) {
    iovec part{const_cast<void*>(data), size_t(count < 0 ? 0 : count)};
    return rawSendParts(&part, 1);
}

bool TCPIPConnection::rawSendParts(iovec* parts, int count) {
    size_t left = 0;
    for (int i = 0; i < count; ++i)
        left += parts[i].iov_len;
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = size_t(count);
    for (int calls = 0; left > 0 && calls < kSendCalls; ++calls) {
        const ssize_t n = ::sendmsg(fd_, &m, MSG_NOSIGNAL);
        if (n > 0) {
            left -= size_t(n);
            // Past what went out, within the part it ended in.
            size_t sent = size_t(n);
            while (m.msg_iovlen > 0 && sent >= m.msg_iov->iov_len) {
                sent -= m.msg_iov->iov_len;
                ++m.msg_iov;
                --m.msg_iovlen;
            }
            if (m.msg_iovlen > 0) {
                m.msg_iov->iov_base = static_cast<uint8_t*>(m.msg_iov->iov_base) + sent;
                m.msg_iov->iov_len -= sent;
            }
        } else if (n == 0) {
            errorLine(0, "rawSend sz=0, wait before retrying\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EALREADY || errno == EINPROGRESS) {
            errorLine(0, "send OperationWouldBlock error");
            std::this_thread::yield();
        } else if (errno != EINTR) {
            errorLine(1, "error during send, %d", errno);
            return false;
        }
    }
    return left == 0;
}

bool TCPIPConnection::sendMessage(const MessageBuffer& message) {
    const int32_t size = message.size();
    if (size > kREBOMaxFrameSize) {
        errno = EMSGSIZE;
        errorLine(1, "Frame length %d out of range", size);
        return false;
    }
    uint8_t header[4];
    writeLe32(header, uint32_t(size));
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (fd_ == -1 || cut_) return false; // closed: nothing to write to
    // One call for the length and the frame: one segment, one wake-up of the peer.
    iovec parts[2] = {{header, 4}, {const_cast<uint8_t*>(message.data()), size_t(size)}};
    if (!sendLimit_) return rawSendParts(parts, size > 0 ? 2 : 1);
    if (unsent_ > sendLimit_) {
        // A peer that reads goes on, however large its answers; one that took nothing for the
        // stall time is cut.
        const long long stalled = static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastTaken_)
                .count());
        if (stalled >= sendStallMs_) {
            char reason[200];
            std::snprintf(reason, sizeof reason,
                          "does not read: %zu bytes unsent exceed the send limit of %zu bytes, none taken for %lld ms",
                          unsent_.load(), sendLimit_, stalled);
            cutLocked(reason);
            return false;
        }
    }
    size_t sent = 0;
    const size_t total = 4 + size_t(size);
    if (queue_.empty()) {
        msghdr m{};
        m.msg_iov = parts;
        m.msg_iovlen = size > 0 ? 2 : 1;
        ssize_t n;
        do {
            n = ::sendmsg(fd_, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            errorLine(1, "error during send, %d", errno);
            return false;
        }
        sent = n > 0 ? size_t(n) : 0;
        if (sent == total) return true;
    }
    // The rest waits for the receiver thread, which sends it as the peer reads.
    std::vector<uint8_t> rest(total - sent);
    size_t at = 0;
    for (const iovec& part : parts) {
        const size_t skip = std::min(sent, part.iov_len);
        sent -= skip;
        std::memcpy(rest.data() + at, static_cast<const uint8_t*>(part.iov_base) + skip, part.iov_len - skip);
        at += part.iov_len - skip;
        if (size == 0) break;
    }
    if (queue_.empty()) lastTaken_ = std::chrono::steady_clock::now();
    unsent_ += rest.size();
    queue_.push_back(std::move(rest));
    return true;
}

bool TCPIPConnection::enableSendQueue(size_t limit, int stallMs) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    const int flags = fd_ == -1 ? -1 : ::fcntl(fd_, F_GETFL);
    if (flags == -1 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    sendLimit_ = std::max<size_t>(limit, 1);
    sendStallMs_ = std::max(stallMs, 1);
    return true;
}

std::chrono::steady_clock::duration TCPIPConnection::sendStalled() {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (queue_.empty()) return std::chrono::steady_clock::duration::zero();
    return std::chrono::steady_clock::now() - lastTaken_;
}

bool TCPIPConnection::hasUnsent() {
    return unsent_.load() != 0;
}

size_t TCPIPConnection::unsentBytes() {
    return unsent_.load();
}

bool TCPIPConnection::flushUnsent() {
    std::lock_guard<std::mutex> lock(sendMutex_);
    return sendQueuedLocked();
}

bool TCPIPConnection::sendQueuedLocked() {
    if (fd_ == -1 || cut_) return false;
    while (!queue_.empty()) {
        iovec parts[16];
        int count = 0;
        for (auto it = queue_.begin(); it != queue_.end() && count < 16; ++it, ++count) {
            const size_t skip = count == 0 ? queueOffset_ : 0;
            parts[count] = iovec{it->data() + skip, it->size() - skip};
        }
        msghdr m{};
        m.msg_iov = parts;
        m.msg_iovlen = size_t(count);
        const ssize_t n = ::sendmsg(fd_, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            errorLine(1, "error during send, %d", errno);
            return false;
        }
        size_t sent = size_t(n);
        if (sent) lastTaken_ = std::chrono::steady_clock::now();
        unsent_ -= sent;
        while (sent > 0) {
            const size_t left = queue_.front().size() - queueOffset_;
            if (sent < left) {
                queueOffset_ += sent;
                break;
            }
            sent -= left;
            queue_.pop_front();
            queueOffset_ = 0;
        }
        if (size_t(n) == 0) return true;
    }
    return true;
}

void TCPIPConnection::cut(const char* reason) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    cutLocked(reason);
}

void TCPIPConnection::cutLocked(const char* reason) {
    if (cut_.exchange(true) || fd_ == -1) return;
    noticeLine("client of channel %d %s; closing the connection", id_, reason);
    queue_.clear();
    queueOffset_ = 0;
    unsent_ = 0;
    // The receiver thread finds the socket ended and drops the channel.
    ::shutdown(fd_, SHUT_RDWR);
}

bool TCPIPConnection::receiveMessage(MessageBuffer& message) {
    uint8_t header[4];
    if (!rawReceive(header, 4)) return false;
    const int32_t length = int32_t(readLe32(header));
    if (length < 0 || length > kREBOMaxFrameSize) {
        // The stream cannot be resynchronised: the connection ends as if the peer had closed it.
        errno = EMSGSIZE;
        errorLine(1, "Frame length %d out of range", length);
        shutdown();
        return false;
    }
    // The buffer grows with the bytes that arrive, so a peer that announces a large frame and
    // sends less makes it grow no more than twice what was sent.
    const size_t total = size_t(length);
    size_t have = 0;
    while (have < total) {
        if (receiveBuffer_.size() <= have)
            receiveBuffer_.resize(std::min(total, std::max(have * 2, kReceiveStep)));
        const size_t chunk = std::min(total, receiveBuffer_.size()) - have;
        if (!rawReceive(receiveBuffer_.data() + have, int32_t(chunk))) return false;
        have += chunk;
    }
    message.assign(receiveBuffer_.data(), length, false, false);
    return true;
}

bool TCPIPConnection::takeFrame(MessageBuffer& message, Arrival& arrival) {
    if (assembled_ < 4) return false;
    const int32_t length = int32_t(readLe32(receiveBuffer_.data()));
    if (length < 0 || length > kREBOMaxFrameSize) {
        errno = EMSGSIZE;
        errorLine(1, "Frame length %d out of range", length);
        shutdown();
        arrival = Arrival::Closed;
        return true;
    }
    if (assembled_ - 4 < size_t(length)) return false;
    message.assign(receiveBuffer_.data() + 4, length, false, false);
    handedOut_ = 4 + size_t(length);
    arrival = Arrival::Frame;
    return true;
}

bool TCPIPConnection::holdsWholeFrame() const {
    const size_t held = assembled_ - handedOut_;
    if (held < 4) return false;
    const int32_t length = int32_t(readLe32(receiveBuffer_.data() + handedOut_));
    // An out-of-range length is handed out too: as the end of the connection.
    return length < 0 || length > kREBOMaxFrameSize || held - 4 >= size_t(length);
}

void TCPIPConnection::compact() {
    if (handedOut_) {
        std::memmove(receiveBuffer_.data(), receiveBuffer_.data() + handedOut_, assembled_ - handedOut_);
        assembled_ -= handedOut_;
        handedOut_ = 0;
        // A frame completed: what is held now is a new frame's start.
        incompleteSince_ = std::chrono::steady_clock::now();
    }
    // After a large frame the buffer gives its memory back once it holds little.
    if (receiveBuffer_.size() > kREBOReceiveKeep && assembled_ * 4 < receiveBuffer_.size()) {
        std::vector<uint8_t> smaller(receiveBuffer_.begin(),
                                     receiveBuffer_.begin() + long(std::max(assembled_, kREBOReceiveKeep)));
        receiveBuffer_.swap(smaller);
    }
}

TCPIPConnection::Arrival TCPIPConnection::readMore() {
    if (receiveBuffer_.size() == assembled_) {
        // Grows with what arrives, never straight to an announced length.
        size_t grown = std::max(assembled_ * 2, kReceiveStep);
        if (assembled_ >= 4) grown = std::min(grown, 4 + size_t(readLe32(receiveBuffer_.data())));
        receiveBuffer_.resize(std::max(grown, assembled_ + 1));
    }
    ssize_t n;
    do {
        n = ::recv(fd_, receiveBuffer_.data() + assembled_, receiveBuffer_.size() - assembled_, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
        infoLine("recv returned 0 size, client closed gracefully");
        return Arrival::Closed;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Arrival::Pending;
        errorLine(1, "recv on connection failed, %d", errno);
        return Arrival::Closed;
    }
    if (assembled_ == 0) incompleteSince_ = std::chrono::steady_clock::now();
    assembled_ += size_t(n);
    return Arrival::Pending;
}

TCPIPConnection::Arrival TCPIPConnection::receiveAvailable(MessageBuffer& message, bool readSocket) {
    compact();
    Arrival arrival = Arrival::Pending;
    if (takeFrame(message, arrival) || !readSocket) return arrival;
    if (readMore() == Arrival::Closed) return Arrival::Closed;
    return takeFrame(message, arrival) ? arrival : Arrival::Pending;
}

TCPIPConnection::Arrival TCPIPConnection::fill() {
    compact();
    if (holdsWholeFrame()) return Arrival::Frame;
    if (readMore() == Arrival::Closed) return Arrival::Closed;
    return holdsWholeFrame() ? Arrival::Frame : Arrival::Pending;
}

void TCPIPConnection::shutdownAndClose() {
    std::lock_guard<std::mutex> lock(sendMutex_);
    shutdown();
    closeSocket();
    queue_.clear();
    queueOffset_ = 0;
    unsent_ = 0;
}

bool TCPIPConnection::sendGreeting(bool accepted) {
    uint8_t greeting[kREBOGreetingSize];
    writeLe32(greeting, accepted ? kREBOGreetingWord : kREBORefusalWord);
    writeLe32(greeting + 4, uint32_t(id_));
    return sendMessage(MessageBuffer(greeting, kREBOGreetingSize, false));
}

bool TCPIPConnection::shutdown() {
    if (port_ != 0) {
        port_ = 0;
        if (fd_ != -1) ::shutdown(fd_, SHUT_RDWR);
    }
    return true;
}

bool TCPIPConnection::close() {
    closeSocket();
    return true;
}

bool TCPIPConnection::prepareClient(const std::string& host, int port, uint32_t& address) {
    if (!createSocket(false)) return false;
    port_ = port;
    host_ = host;
    if (getInetAddress(host, address)) return true;
    errorLine(0, "getInetAddress(server.c_str(), source_sin.sin_addr.s_addr) failed");
    return false;
}

bool TCPIPConnection::connect(const std::string& host, int port) {
    uint32_t address = 0;
    if (!prepareClient(host, port, address)) return false;
    const sockaddr_in a = socketAddress(address, port);
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

bool TCPIPConnection::connectToServer(const std::string& host, int port) {
    uint32_t address = 0;
    if (!prepareClient(host, port, address)) return false;
    const sockaddr_in a = socketAddress(address, port);
    for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
            if (isValid()) return true;
            errorLine(1, "Handshake failed: Server: %s, port: %d", host.c_str(), port);
            ::shutdown(fd_, SHUT_RDWR);
            resetToDefault();
            return false;
        }
        closeSocket();
        std::this_thread::sleep_for(std::chrono::milliseconds((attempt - 1) * 10));
        if (attempt < kConnectAttempts && !createSocket(false)) return false;
    }
    port_ = 0;
    errorLine(1, "Failed to connect to server: %s", host.c_str());
    return false;
}

int TCPIPConnection::waitReadable(int milliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left < 0 ? 0 : left));
        if (ready > 0) return 1;
        if (ready == 0) return 0;
        if (errno != EINTR) {
            infoLine("select returned error %d", errno);
            return -1;
        }
    }
}

bool TCPIPConnection::isValid() {
    infoLine("isValid %d", port_);
    if (waitReadable(kGreetingWaitMs) <= 0) return false;
    uint8_t header[4];
    if (!rawReceive(header, 4)) return false;
    const int32_t size = int32_t(readLe32(header));
    infoLine("Received size %d", size);
    if (size != kREBOGreetingSize) return false;
    uint8_t greeting[kREBOGreetingSize];
    if (!rawReceive(greeting, kREBOGreetingSize)) return false;
    if (readLe32(greeting) != kREBOGreetingWord) return false;
    id_ = int(readLe32(greeting + 4));
    return true;
}

bool TCPIPConnection::receiveMessageWithin(MessageBuffer& message, int milliseconds) {
    return waitReadable(milliseconds) == 1 && receiveMessage(message);
}

bool TCPIPConnection::findServers(const std::string& host, int firstPort, int lastPort,
                                  std::vector<TCPIPConnection>& found) {
    uint32_t address = 0;
    if (!getInetAddress(host, address)) {
        errorLine(1, "Could not resolve address of host: %s", host.c_str());
        return false;
    }
    const bool probe = host == "localhost";
    uint32_t probeAddress = 0;
    if (probe && !getInetAddress("0.0.0.0", probeAddress)) {
        errorLine(1, "Could not resolve address of host: %s", host.c_str());
        return false;
    }
    if (firstPort < 1) firstPort = 1;
    if (lastPort > 65535) lastPort = 65535;
    for (int port = firstPort; port <= lastPort; ++port) {
        TCPIPConnection socket(-1, std::string(), 0, 0, false);
        if (!socket.createSocket(false)) return false;
        if (probe) {
            // A port that binds has no listener: skip it without a connection attempt.
            const sockaddr_in p = socketAddress(probeAddress, port);
            const bool free = ::bind(socket.fd_, reinterpret_cast<const sockaddr*>(&p), sizeof p) == 0;
            socket.closeSocket();
            if (free) {
                infoLine("Successful bind to port %d - continuing search\n", port);
                continue;
            }
            if (!socket.createSocket(false)) return false;
        }
        const sockaddr_in a = socketAddress(address, port);
        if (::connect(socket.fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno != EALREADY &&
            errno != EINPROGRESS && errno != EAGAIN) {
            const int err = errno;
            socket.closeSocket();
            infoLine("Error connecting to port %d: %d\n", port, err);
            continue;
        }
        infoLine("Port connected %d", port);
        TCPIPConnection candidate(socket.fd_, host, port, 0, true);
        socket.fd_ = -1;
        if (candidate.isValid()) {
            found.push_back(std::move(candidate));
        } else {
            infoLine("Not our server at port %d", port);
        }
    }
    return true;
}
