#pragma once
// Non-blocking IPv4 stream sockets of the debug transport and the set of sockets one event thread
// waits on.  Outgoing and incoming bytes are buffered under their own locks so that any thread may
// queue a message while the connection's event thread receives.

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_logger.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi {
namespace impl {

using r0main::TolviLogger;

// What one framed message may hold (TOLVI_TCP_MAX_MESSAGE_SIZE) and the largest header in front of
// it.  A socket stops reading while it holds more than both together unconsumed.
constexpr uint64_t kTolviTcpMaxMessageSizeDefault = uint64_t(256) << 20;
constexpr uint64_t kTolviTcpMaxHeaderSize = 16 * 1024;
uint64_t tolviTcpMaxMessageSize();

// ETIMEDOUT -> E_timeout, ECONNREFUSED -> E_connection_refused, anything else E_socket_error.
int32_t mapSocketErrno(int err);

class TolviTcpSocket {
public:
    static constexpr size_t kReceivePerCall = 64 * 1024;

    TolviTcpSocket(TolviLogger* logger, uint32_t verbose);
    ~TolviTcpSocket();
    TolviTcpSocket(const TolviTcpSocket&) = delete;
    TolviTcpSocket& operator=(const TolviTcpSocket&) = delete;

    int32_t create();
    int32_t connect(const std::string& hostname, uint16_t port, uint32_t timeoutMs);
    // Binds the first free port of [port, endPort] on 127.0.0.1 (all interfaces with allowRemote).
    int32_t bindAndListen(uint16_t port, uint16_t endPort, bool allowRemote);
    // A pending connection, or null when there is none.
    std::unique_ptr<TolviTcpSocket> accept();
    // Takes over a connected descriptor handed to the owner; it is made non-blocking.
    void adopt(int fd);

    // Sends what the peer takes, then receives what is there, at most kReceivePerCall: the rest
    // stays in the kernel and keeps the socket readable.  The peer's end of stream closes the socket,
    // or, with sendsAfterPeerEnds, only ends the input (inputEnded), the peer still reading.
    int32_t sendReceive();
    // The send half of sendReceive alone.
    void sendPendingData();
    int32_t close();
    // Closes so that the peer reads an end of stream, not a reset: our side is shut first and input
    // the peer sent that nobody read is discarded (closing over unread input makes the kernel reset).
    int32_t closeOrderly();
    int getLastError() const { return lastError_.load(); }

    std::string peekPendingReceivedData();
    // The unconsumed received bytes without a copy, for the thread that receives and consumes: valid
    // until it next does either.
    std::string_view receivedView();
    // count bytes from the front; SIZE_MAX (or more than there is) empties the buffer.
    void consumePendingReceivedData(size_t count);
    // Bytes as if the peer had sent them (for harnesses that drive the parsers without a peer).
    void addReceivedData(const void* bytes, size_t length);
    void addPendingSendData(const std::string& bytes);
    void addPendingSendData(const void* bytes, size_t length);
    // Appends unless more than limit bytes are unsent already or the socket is closed; *queued
    // receives the unsent bytes found.  A string moved in is queued as it is, without a copy.
    bool addPendingSendDataWithin(std::string bytes, uint64_t limit, uint64_t* queued);
    size_t pendingSendDataSize();
    // Drops the unsent bytes but the rest of a frame partly sent, so that what is queued next still
    // starts a frame for the peer.
    void discardUnsentFrames();
    size_t receivedDataSize();
    // False while the unconsumed received data is above the receive limit: the bytes then wait in
    // the kernel and the peer is held back by TCP.
    bool wantsToReceive();

    // Bytes the peer has taken since the socket was made.
    uint64_t bytesSent() const { return bytesSent_.load(); }
    bool isConnected() const { return connected_.load(); }
    // Whether the peer ended its stream (shut down its sending side) while this side still sends.
    bool inputEnded() const { return inputEnded_.load(); }
    int fd() const { return fd_.load(); }
    uint16_t port() const { return port_; }
    bool isServer() const { return isServer_; }
    uint32_t peerAddress() const { return peerAddress_; }
    uint16_t peerPort() const { return peerPort_; }
    // "a.b.c.d:port" of the peer of an accepted socket.
    std::string peerText() const;

    TolviLogger* logger;
    uint32_t verbose;
    // Unconsumed bytes above which receiving pauses.
    uint64_t receiveLimit;
    // Whether the last wait of a set that lists the socket found it ready (or the socket has not
    // been waited on yet); the owner's event thread clears it when it has served the socket.
    bool eventSeen = true;
    // Whether the socket stays open for sending when the peer ends its stream: a peer that shuts
    // down its sending side after its requests still reads their answers.  The owner closes.
    bool sendsAfterPeerEnds = false;

private:
    // Returns false when the send failed and closed the socket (result in *result).
    bool sendStep(int32_t* result);
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int32_t fail(int err);

    // Send lock held: unsent bytes are the chunks of pendingSendData_, the first from sendOffset_
    // on.  A frame is queued as a chunk of its own (small ones join a small last chunk), so that
    // queueing a large answer behind megabytes of unsent ones moves no queued byte and holds the lock
    // for a moment only; a send takes the front chunks at once and drops each one sent whole.
    size_t unsentLocked() const { return unsent_; }
    void appendLocked(const char* bytes, size_t length);
    // Counts the bytes and appends them to a small last chunk; false when they need a chunk of their own.
    bool joinLastLocked(const char* bytes, size_t length);
    void appendLocked(std::string&& bytes);
    std::deque<std::string> pendingSendData_;
    size_t sendOffset_ = 0;
    size_t unsent_ = 0;
    std::mutex sendLock_;
    // Received bytes, always followed by a NUL (the parsers read numbers up to a non-digit).  A large
    // buffer grows by remapping its pages: a frame of many megabytes arriving in pieces is neither
    // copied again at each growth nor touched twice.
    class ReceiveBuffer {
    public:
        ReceiveBuffer() = default;
        ~ReceiveBuffer();
        ReceiveBuffer(const ReceiveBuffer&) = delete;
        ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;
        const char* data() const { return data_ ? data_ : ""; }
        size_t size() const { return size_; }
        // Room for count more bytes after the held ones; commit says how many were written there.
        char* prepare(size_t count);
        void commit(size_t count);
        void append(const char* bytes, size_t count);
        void eraseFront(size_t count);
        void clear();

    private:
        void grow(size_t count);
        // Mapped buffers: makes the pages below end present (from populated_ on).
        void populate(size_t end);
        void release();
        char* data_ = nullptr;
        size_t size_ = 0;
        size_t capacity_ = 0;
        // Whether data_ is a mapping of its own (large buffers) rather than from malloc.
        bool mapped_ = false;
        size_t populated_ = 0;
    };
    // Receive lock held: unconsumed bytes are receivedData_ from receiveOffset_ on.
    size_t unconsumedLocked() const { return receivedData_.size() - receiveOffset_; }
    ReceiveBuffer receivedData_;
    size_t receiveOffset_ = 0;
    std::mutex receiveLock_;
    uint32_t peerAddress_ = 0;
    uint16_t peerPort_ = 0;
    std::atomic<bool> connected_{false};
    std::atomic<bool> inputEnded_{false};
    uint16_t port_ = 0;
    bool isServer_ = false;
    std::atomic<int> fd_{-1};
    std::atomic<int> lastError_{0};
    std::atomic<uint64_t> bytesSent_{0};
};

// The sockets one thread waits on, and a pipe through which other threads wake it.  The set does
// not own its sockets.  Waiting uses poll(), so descriptors of any number are served.
class TolviTcpSocketSet {
public:
    TolviTcpSocketSet(TolviLogger* logger, uint32_t verbose);
    ~TolviTcpSocketSet();
    TolviTcpSocketSet(const TolviTcpSocketSet&) = delete;
    TolviTcpSocketSet& operator=(const TolviTcpSocketSet&) = delete;

    // Adds a socket that is not listed yet; removes a listed one.
    void add(TolviTcpSocket* socket);
    void remove(TolviTcpSocket* socket);
    const std::vector<TolviTcpSocket*>& sockets() const { return sockets_; }

    // 0 when something is ready or a wake-up came, E_timeout, or E_socket_error; -1 waits forever.
    int32_t waitForEvent(int32_t timeoutMs);
    // Wakes a waitForEvent of any thread (or makes the next one return at once).
    void stopWaitForEvent();

    TolviLogger* logger;
    uint32_t verbose;

private:
    void log(uint32_t above, const char* format, ...) __attribute__((format(printf, 3, 4)));

    std::vector<TolviTcpSocket*> sockets_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
};

} // namespace impl
} // namespace tolvi
