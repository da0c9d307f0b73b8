#include "debug/tolvi/transport/tolvi_tcp_socket.h"

#include "debug/tolvi/tolvi_text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tolvi {
namespace impl {

using namespace r0main;

namespace {

constexpr size_t kReceiveChunk = 4096;
// Queued chunks one send hands to the kernel at most, and the size up to which frames share a chunk.
constexpr size_t kSendPieces = 64;
constexpr size_t kSmallChunk = 16 * 1024;
// A receive buffer emptied keeps its memory up to this size; from this size on a buffer is mapped.
constexpr size_t kKeptReceiveCapacity = 1024 * 1024;
constexpr size_t kMappedReceiveBuffer = 1024 * 1024;
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23; // Linux 5.14
#endif

bool makeNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1) return false;
    return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1;
}

int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Descriptors below 64 as a bit mask, for the wait's diagnostic lines.
void markLow(uint64_t& mask, int fd) {
    if (fd >= 0 && fd < 64) mask |= uint64_t(1) << fd;
}

} // namespace

uint64_t tolviTcpMaxMessageSize() {
    return getEnvU64("TOLVI_TCP_MAX_MESSAGE_SIZE", kTolviTcpMaxMessageSizeDefault);
}

int32_t mapSocketErrno(int err) {
    if (err == ETIMEDOUT) return E_timeout;
    if (err == ECONNREFUSED) return E_connection_refused;
    return E_socket_error;
}

TolviTcpSocket::TolviTcpSocket(TolviLogger* logger, uint32_t verbose)
    : logger(logger), verbose(verbose), receiveLimit(tolviTcpMaxMessageSize() + kTolviTcpMaxHeaderSize) {
    // A limit that wraps around would stop all reading.
    if (receiveLimit < kTolviTcpMaxHeaderSize) receiveLimit = UINT64_MAX;
}

TolviTcpSocket::~TolviTcpSocket() {
    if (fd_.load() != -1) close();
}

void TolviTcpSocket::log(const char* format, ...) {
    if (verbose <= 2 || !logger) return;
    va_list args;
    va_start(args, format);
    const std::string text = stringvprintf(format, args);
    va_end(args);
    logger->info("%s", text.c_str());
}

int32_t TolviTcpSocket::fail(int err) {
    lastError_.store(err);
    return mapSocketErrno(err);
}

int32_t TolviTcpSocket::create() {
    if (fd_.load() != -1) throw TolviInternalError("TolviTcpSocket::create(): Socket was already created.");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) return fail(errno);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_.store(fd);
    return E_ok;
}

int32_t TolviTcpSocket::connect(const std::string& hostname, uint16_t port, uint32_t timeoutMs) {
    const int fd = fd_.load();
    if (fd == -1) throw TolviInternalError("TolviTcpSocket::connect(): Socket not yet created.");
    if (connected_.load()) throw TolviInternalError("TolviTcpSocket::connect(): Socket already connected.");

    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(hostname.c_str(), nullptr, &hints, &found) != 0 || !found) {
        const int err = errno;
        if (found) ::freeaddrinfo(found);
        return fail(err);
    }
    sockaddr_in addr;
    std::memcpy(&addr, found->ai_addr, sizeof addr);
    ::freeaddrinfo(found);
    addr.sin_port = htons(port);

    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) return fail(errno);
        // A monotonic clock: a wall-clock step must not cut the wait short or stretch it.
        const int64_t start = steadyMs();
        int64_t waitMs = timeoutMs;
        for (;;) {
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, int(std::min<int64_t>(waitMs, INT32_MAX)));
            if (ready > 0) break;
            if (ready < 0 && errno != EINTR) return fail(errno);
            const int64_t elapsed = steadyMs() - start;
            if (elapsed >= int64_t(timeoutMs)) return E_timeout;
            waitMs = int64_t(timeoutMs) - elapsed;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return fail(errno);
        if (soError != 0) return fail(soError);
    }
    inputEnded_.store(false);
    connected_.store(true);
    return E_ok;
}

int32_t TolviTcpSocket::bindAndListen(uint16_t port, uint16_t endPort, bool allowRemote) {
    const int fd = fd_.load();
    if (fd == -1) throw TolviInternalError("TolviTcpSocket::bindAndListen(): Socket not yet created.");
    if (port == 0 || endPort < port)
        throw TolviInternalError("TolviTcpSocket::bindAndListen(): Invalid ports specified");
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = allowRemote ? htonl(INADDR_ANY) : htonl(INADDR_LOOPBACK);
    // A port that only connections of an earlier server still hold (TIME-WAIT) is free to listen on.
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail(errno);
    // An unsigned loop counter wider than a port, so that endPort 65535 ends the search.
    uint32_t p = port;
    for (;; ++p) {
        if (p > endPort) return E_socket_error;
        addr.sin_port = htons(uint16_t(p));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
        const int err = errno;
        lastError_.store(err);
        if (err != EADDRINUSE && err != EADDRNOTAVAIL) return mapSocketErrno(err);
    }
    if (::listen(fd, 10) != 0) return fail(errno);
    port_ = uint16_t(p);
    isServer_ = true;
    if (!makeNonBlocking(fd)) return E_socket_error;
    return E_ok;
}

std::unique_ptr<TolviTcpSocket> TolviTcpSocket::accept() {
    if (!isServer_)
        throw TolviInternalError(
            "TolviTcpSocket::accept(): Socket must be a server socket (call bindAndListen() "
            "before accepting connections).");
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    socklen_t len = sizeof addr;
    const int fd = ::accept4(fd_.load(), reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd == -1) return nullptr;
    std::unique_ptr<TolviTcpSocket> s(new TolviTcpSocket(logger, verbose));
    s->fd_.store(fd);
    s->peerAddress_ = addr.sin_addr.s_addr;
    s->peerPort_ = ntohs(addr.sin_port);
    s->receiveLimit = receiveLimit;
    s->connected_.store(true);
    makeNonBlocking(fd);
    return s;
}

void TolviTcpSocket::adopt(int fd) {
    fd_.store(fd);
    connected_.store(true);
    makeNonBlocking(fd);
}

std::string TolviTcpSocket::peerText() const {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&peerAddress_);
    return stringprintf("%u.%u.%u.%u:%d", b[0], b[1], b[2], b[3], int(peerPort_));
}

bool TolviTcpSocket::sendStep(int32_t* result) {
    *result = E_ok;
    if (!connected_.load()) {
        log("TolviTcpSocket::sendPendingData(): E_not_connected\n");
        *result = E_not_connected;
        return false;
    }
    int err = 0;
    {
        std::lock_guard<std::mutex> lock(sendLock_);
        const size_t unsent = unsentLocked();
        if (unsent == 0) return true;
        iovec pieces[kSendPieces];
        size_t count = 0;
        for (auto it = pendingSendData_.begin(); it != pendingSendData_.end() && count < kSendPieces; ++it) {
            const size_t skip = count == 0 ? sendOffset_ : 0;
            pieces[count].iov_base = const_cast<char*>(it->data()) + skip;
            pieces[count].iov_len = it->size() - skip;
            ++count;
        }
        msghdr message;
        std::memset(&message, 0, sizeof message);
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        const ssize_t n = ::sendmsg(fd_.load(), &message, MSG_NOSIGNAL);
        err = n < 0 ? errno : 0;
        lastError_.store(err);
        log("TolviTcpSocket::sendPendingData(): send() numBytes=%d, getLastError()=%d, "
            "pendingSendData.length()=%llu\n",
            int(n), err, (unsigned long long)unsent);
        if (n > 0) {
            size_t sent = size_t(n);
            unsent_ -= sent;
            while (sent != 0) {
                const size_t left = pendingSendData_.front().size() - sendOffset_;
                if (sent < left) {
                    sendOffset_ += sent;
                    break;
                }
                sent -= left;
                pendingSendData_.pop_front();
                sendOffset_ = 0;
            }
            bytesSent_.fetch_add(uint64_t(n));
            return true;
        }
        if (n == 0 || err == EAGAIN || err == EWOULDBLOCK) return true;
    }
    close();
    lastError_.store(err);
    *result = mapSocketErrno(err);
    return false;
}

void TolviTcpSocket::sendPendingData() {
    int32_t result;
    sendStep(&result);
}

int32_t TolviTcpSocket::sendReceive() {
    int32_t result;
    if (!sendStep(&result)) return result;
    bool peerClosed = false;
    {
        std::lock_guard<std::mutex> lock(receiveLock_);
        // Past the limit the bytes stay in the kernel until the adapter has consumed what it holds.
        // One call takes at most kReceivePerCall: a peer that sends without pause (a giant frame)
        // must not keep its connection's pass, and with it every other connection, waiting.
        size_t taken = 0;
        while (!inputEnded_.load() && unconsumedLocked() <= receiveLimit && taken < kReceivePerCall) {
            // Straight into the buffer, as much as the limits leave (at least a chunk, as before).
            const uint64_t room = receiveLimit - unconsumedLocked();
            const size_t want = size_t(std::min<uint64_t>(kReceivePerCall - taken, std::max<uint64_t>(room, kReceiveChunk)));
            char* at = receivedData_.prepare(want);
            const ssize_t n = ::recv(fd_.load(), at, want, 0);
            const int err = n < 0 ? errno : 0;
            lastError_.store(err);
            log("TolviTcpSocket::sendReceive(): recv() numBytes=%d, getLastError()=%d\n", int(n), err);
            if (n < 0) return (err == EAGAIN || err == EWOULDBLOCK) ? E_ok : mapSocketErrno(err);
            if (n == 0) {
                peerClosed = true;
                break;
            }
            receivedData_.commit(size_t(n));
            taken += size_t(n);
            if (size_t(n) != want) break;
        }
    }
    if (peerClosed && sendsAfterPeerEnds) {
        log("TolviTcpSocket::sendReceive(): Read 0 bytes: Peer ended its stream.\n");
        inputEnded_.store(true);
    } else if (peerClosed) {
        log("TolviTcpSocket::sendReceive(): Read 0 bytes: Peer closed connection. Closing our side as "
            "well.\n");
        close();
    }
    return E_ok;
}

int32_t TolviTcpSocket::close() {
    log("TolviTcpSocket::close()\n");
    // No send or receive of another thread may still use the number once it is free for reuse.
    std::lock_guard<std::mutex> sendLock(sendLock_);
    std::lock_guard<std::mutex> receiveLock(receiveLock_);
    const int fd = fd_.exchange(-1);
    if (fd == -1) return E_socket_error;
    int32_t result = E_ok;
    if (::close(fd) != 0) result = fail(errno);
    connected_.store(false);
    return result;
}

int32_t TolviTcpSocket::closeOrderly() {
    {
        std::lock_guard<std::mutex> sendLock(sendLock_);
        std::lock_guard<std::mutex> receiveLock(receiveLock_);
        const int fd = fd_.load();
        if (fd != -1) {
            ::shutdown(fd, SHUT_WR);
            // Bounded: a peer that keeps sending gets its reset after a receive buffer's worth.
            char sink[4096];
            for (size_t drained = 0; drained < (size_t(1) << 20);) {
                const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
                if (n <= 0) break;
                drained += size_t(n);
            }
        }
    }
    return close();
}

std::string TolviTcpSocket::peekPendingReceivedData() {
    std::lock_guard<std::mutex> lock(receiveLock_);
    return std::string(receivedData_.data() + receiveOffset_, unconsumedLocked());
}

std::string_view TolviTcpSocket::receivedView() {
    std::lock_guard<std::mutex> lock(receiveLock_);
    return std::string_view(receivedData_.data() + receiveOffset_, unconsumedLocked());
}

void TolviTcpSocket::consumePendingReceivedData(size_t count) {
    std::lock_guard<std::mutex> lock(receiveLock_);
    if (count >= unconsumedLocked()) {
        receivedData_.clear();
        receiveOffset_ = 0;
        return;
    }
    // The consumed front is dropped once it is at least half the buffer: consuming a few messages
    // at a time from a large buffer costs linear time, not a move of the rest each time.
    receiveOffset_ += count;
    if (receiveOffset_ >= receivedData_.size() / 2) {
        receivedData_.eraseFront(receiveOffset_);
        receiveOffset_ = 0;
    }
}

void TolviTcpSocket::addReceivedData(const void* bytes, size_t length) {
    std::lock_guard<std::mutex> lock(receiveLock_);
    receivedData_.append(static_cast<const char*>(bytes), length);
}

void TolviTcpSocket::addPendingSendData(const std::string& bytes) {
    addPendingSendData(bytes.data(), bytes.size());
}

void TolviTcpSocket::addPendingSendData(const void* bytes, size_t length) {
    std::lock_guard<std::mutex> lock(sendLock_);
    appendLocked(static_cast<const char*>(bytes), length);
}

bool TolviTcpSocket::addPendingSendDataWithin(std::string bytes, uint64_t limit, uint64_t* queued) {
    std::lock_guard<std::mutex> lock(sendLock_);
    *queued = unsentLocked();
    if (!connected_.load() || *queued > limit) return false;
    appendLocked(std::move(bytes));
    return true;
}

bool TolviTcpSocket::joinLastLocked(const char* bytes, size_t length) {
    unsent_ += length;
    if (length == 0) return true;
    // Small frames join a small last chunk, so that many short answers are not as many chunks.
    if (pendingSendData_.empty() || pendingSendData_.back().size() + length > kSmallChunk) return false;
    pendingSendData_.back().append(bytes, length);
    return true;
}

void TolviTcpSocket::appendLocked(const char* bytes, size_t length) {
    if (!joinLastLocked(bytes, length)) pendingSendData_.emplace_back(bytes, length);
}

void TolviTcpSocket::appendLocked(std::string&& bytes) {
    if (!joinLastLocked(bytes.data(), bytes.size())) pendingSendData_.push_back(std::move(bytes));
}

void TolviTcpSocket::discardUnsentFrames() {
    std::lock_guard<std::mutex> lock(sendLock_);
    // Frames are queued as chunks of their own or joined whole to a small chunk: the front chunk's
    // rest ends where a frame ends.
    if (pendingSendData_.empty()) return;
    if (sendOffset_ == 0) {
        pendingSendData_.clear();
        unsent_ = 0;
        return;
    }
    pendingSendData_.resize(1);
    unsent_ = pendingSendData_.front().size() - sendOffset_;
}

size_t TolviTcpSocket::pendingSendDataSize() {
    std::lock_guard<std::mutex> lock(sendLock_);
    return unsentLocked();
}

size_t TolviTcpSocket::receivedDataSize() {
    std::lock_guard<std::mutex> lock(receiveLock_);
    return unconsumedLocked();
}

bool TolviTcpSocket::wantsToReceive() {
    // An ended stream stays readable for ever: waiting for it would never wait.
    if (inputEnded_.load()) return false;
    std::lock_guard<std::mutex> lock(receiveLock_);
    return unconsumedLocked() <= receiveLimit;
}

TolviTcpSocket::ReceiveBuffer::~ReceiveBuffer() {
    release();
}

void TolviTcpSocket::ReceiveBuffer::release() {
    if (mapped_)
        ::munmap(data_, capacity_);
    else
        std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    mapped_ = false;
    populated_ = 0;
}

char* TolviTcpSocket::ReceiveBuffer::prepare(size_t count) {
    if (!data_ || count >= capacity_ - size_) grow(count);
    if (mapped_) populate(size_ + count + 1);
    return data_ + size_;
}

void TolviTcpSocket::ReceiveBuffer::grow(size_t count) {
    // Doubling keeps a stream of small pieces linear; the NUL needs one byte more.
    size_t wanted = std::max(size_ + count + 1, capacity_ * 2);
    if (wanted < kMappedReceiveBuffer) {
        char* grown = static_cast<char*>(std::realloc(data_, wanted));
        if (!grown) throw std::bad_alloc();
        data_ = grown;
        capacity_ = wanted;
        return;
    }
    // A large buffer is a mapping of its own, which grows by remapping its pages: the bytes held are
    // neither copied nor touched again, however large the frame.
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    wanted = (wanted + page - 1) / page * page;
    void* grown = mapped_ ? ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE)
                          : ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    if (!mapped_) {
        if (data_) std::memcpy(grown, data_, size_ + 1);
        std::free(data_);
        populated_ = (size_ + 1) / page * page;
    }
    data_ = static_cast<char*>(grown);
    capacity_ = wanted;
    mapped_ = true;
}

void TolviTcpSocket::ReceiveBuffer::populate(size_t end) {
    // The pages a receive is about to fill are made in one call rather than one fault each; only
    // those, so a peer that announces much and sends little makes this side hold little.
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    end = std::min(capacity_, (end + page - 1) / page * page);
    if (end <= populated_) return;
    // Where the kernel does not know the advice the pages come as the receive touches them.
    (void)::madvise(data_ + populated_, end - populated_, kPopulateWrite);
    populated_ = end;
}

void TolviTcpSocket::ReceiveBuffer::commit(size_t count) {
    size_ += count;
    data_[size_] = '\0';
}

void TolviTcpSocket::ReceiveBuffer::append(const char* bytes, size_t count) {
    std::memcpy(prepare(count), bytes, count);
    commit(count);
}

void TolviTcpSocket::ReceiveBuffer::eraseFront(size_t count) {
    count = std::min(count, size_);
    if (count == 0) return;
    std::memmove(data_, data_ + count, size_ - count);
    size_ -= count;
    data_[size_] = '\0';
    if (!mapped_) return;
    // The pages past what is still held go back (a large frame's, with the start of the next one
    // behind it); they come again as receives fill them.
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t kept = (size_ + 1 + page - 1) / page * page;
    if (populated_ <= kept) return;
    (void)::madvise(data_ + kept, populated_ - kept, MADV_DONTNEED);
    populated_ = kept;
}

void TolviTcpSocket::ReceiveBuffer::clear() {
    // A large block (a big frame's) goes back; a small one is kept for the next messages.
    if (capacity_ > kKeptReceiveCapacity) release();
    size_ = 0;
    if (data_) data_[0] = '\0';
}

TolviTcpSocketSet::TolviTcpSocketSet(TolviLogger* logger, uint32_t verbose)
    : logger(logger), verbose(verbose) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw TolviErrorExceptionCString(E_socket_error, "TolviTcpSocketSet: Error creating wake-pipe.");
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    if (!makeNonBlocking(wakeRead_) || !makeNonBlocking(wakeWrite_)) {
        ::close(wakeRead_);
        ::close(wakeWrite_);
        throw TolviErrorExceptionCString(E_socket_error,
                                         "TolviTcpSocketSet: Error setting wake-pipe nonblocking.");
    }
}

TolviTcpSocketSet::~TolviTcpSocketSet() {
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

void TolviTcpSocketSet::log(uint32_t above, const char* format, ...) {
    if (verbose <= above || !logger) return;
    va_list args;
    va_start(args, format);
    const std::string text = stringvprintf(format, args);
    va_end(args);
    logger->info("%s", text.c_str());
}

void TolviTcpSocketSet::add(TolviTcpSocket* socket) {
    for (TolviTcpSocket* s : sockets_)
        if (s == socket) return;
    sockets_.push_back(socket);
}

void TolviTcpSocketSet::remove(TolviTcpSocket* socket) {
    for (auto it = sockets_.begin(); it != sockets_.end(); ++it) {
        if (*it == socket) {
            sockets_.erase(it);
            return;
        }
    }
}

int32_t TolviTcpSocketSet::waitForEvent(int32_t timeoutMs) {
    std::vector<pollfd> fds;
    fds.reserve(sockets_.size() + 1);
    std::vector<TolviTcpSocket*> polled;
    polled.reserve(sockets_.size());
    uint64_t readMask = 0, writeMask = 0;
    int maxFd = wakeRead_;
    for (TolviTcpSocket* s : sockets_) {
        const int fd = s->fd();
        if (fd == -1) continue;
        short events = 0;
        if (s->wantsToReceive()) events |= POLLIN;
        if (s->pendingSendDataSize() != 0) events |= POLLOUT;
        // A socket that neither reads nor writes is left out, so that a hang-up it cannot act on
        // yet does not end every wait at once.
        if (events == 0) continue;
        fds.push_back(pollfd{fd, events, 0});
        polled.push_back(s);
        if (events & POLLIN) markLow(readMask, fd);
        if (events & POLLOUT) markLow(writeMask, fd);
        if (fd > maxFd) maxFd = fd;
    }
    fds.push_back(pollfd{wakeRead_, POLLIN, 0});
    markLow(readMask, wakeRead_);
    log(2,
        "TolviTcpSocketSet::waitForEvent(): before select(maxFd=%d, readset=0x%08llX, writeset=0x%08llX) "
        "(wakeFd=%d)\n",
        maxFd, (unsigned long long)readMask, (unsigned long long)writeMask, wakeRead_);

    const int ready = ::poll(fds.data(), nfds_t(fds.size()), timeoutMs < 0 ? -1 : timeoutMs);
    const int err = errno;
    uint64_t readyRead = 0, readyWrite = 0;
    if (ready > 0) {
        for (const pollfd& p : fds) {
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) markLow(readyRead, p.fd);
            if (p.revents & POLLOUT) markLow(readyWrite, p.fd);
        }
    }
    if (ready > 0)
        for (size_t i = 0; i < polled.size(); ++i)
            if (fds[i].revents != 0) polled[i]->eventSeen = true;
    log(2,
        "TolviTcpSocketSet::waitForEvent(): after select(): numReady=%d, readset=0x%08llX, "
        "writeset=0x%08llX)\n",
        ready, (unsigned long long)readyRead, (unsigned long long)readyWrite);
    if (ready > 0) {
        if (fds.back().revents & POLLIN) {
            log(2, "TolviTcpSocketSet::waitForEvent(): woken up by stopWaitForEvent()\n");
            char byte;
            ssize_t n = ::read(wakeRead_, &byte, 1);
            (void)n;
        }
        return E_ok;
    }
    if (ready == 0) {
        log(2, "TolviTcpSocketSet::waitForEvent(): timeout()\n");
        return E_timeout;
    }
    if (err == EINTR) {
        log(2, "TolviTcpSocketSet::waitForEvent(): EINTR (ok)\n");
        return E_ok;
    }
    log(2, "TolviTcpSocketSet::waitForEvent(): E_socket_error\n");
    return E_socket_error;
}

void TolviTcpSocketSet::stopWaitForEvent() {
    log(1, "TolviTcpSocketSet::stopWaitForEvent()\n");
    const char zero = 0;
    ssize_t n = ::write(wakeWrite_, &zero, 1);
    (void)n;
}

} // namespace impl
} // namespace tolvi
