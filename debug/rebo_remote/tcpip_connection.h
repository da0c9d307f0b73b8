#pragma once
// One TCP endpoint of the remote REBO protocol: the server's listener, a client accepted from it,
// or a client's connection to a server.  Every message travels as a frame: a signed 32-bit
// little-endian length, then that many payload bytes.  The first frame a server sends on a new
// connection is the 8-byte greeting: the greeting word (plus one when the client is refused) and
// the channel id.  Sockets are IPv4 sockets with TCP_NODELAY; sends use MSG_NOSIGNAL, so a closed
// peer gives an error result and never a signal.  A client's connection blocks; a connection a
// server accepted does not: what its peer does not take at once waits in a bounded queue that the
// server's receiver thread sends as the peer reads, so that a peer that never reads holds up
// nobody but itself.

#include "debug/rebo_remote/message_buffer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <sys/uio.h>
#include <vector>

// Marks a server of this protocol; the same in every server and client.
constexpr uint32_t kREBOGreetingWord = 0x5245424Fu;
constexpr uint32_t kREBORefusalWord = kREBOGreetingWord + 1;
constexpr int32_t kREBOGreetingSize = 8;
// Above any legal message; a frame announcing more (or a negative length) ends the connection.
constexpr int32_t kREBOMaxFrameSize = 16 << 20;
// Unsent bytes a server's client connection may hold (SERVER_REBO_SEND_LIMIT): past them its
// requests wait until it reads, and a client that has taken nothing for the stall time
// (SERVER_REBO_SEND_STALL_MS) is cut; one that reads is never cut for the size of an answer.
constexpr size_t kREBOSendLimitDefault = 10 << 20;
constexpr int kREBOSendStallMsDefault = 5000;
// Receive buffers of this size or less are kept; a larger one shrinks once it holds little.
constexpr size_t kREBOReceiveKeep = 64 * 1024;

class TCPIPConnection {
public:
    // No socket, port 0, no host, id 0, and a 512 KiB receive buffer.
    TCPIPConnection();
    // Takes over the descriptor; the receive buffer starts empty.
    TCPIPConnection(int fd, const std::string& host, int port, int id, bool retryTransient);
    ~TCPIPConnection();
    // Moving leaves the source in the default state.
    TCPIPConnection(TCPIPConnection&& other) noexcept;
    TCPIPConnection& operator=(TCPIPConnection&& other) noexcept;
    TCPIPConnection(const TCPIPConnection&) = delete;
    TCPIPConnection& operator=(const TCPIPConnection&) = delete;

    // Binds the first free port of [firstPort, lastPort] on the host's address and listens.
    static std::unique_ptr<TCPIPConnection> createListener(const std::string& host, int firstPort, int lastPort);
    std::unique_ptr<TCPIPConnection> acceptClient();

    // One whole frame; frames of different threads never interleave.  With a send queue: false
    // (and the connection cut, with a message) when more than the limit was unsent already and
    // the peer has taken nothing for the stall time.
    bool sendMessage(const MessageBuffer& message);
    // Makes the socket non-blocking and queues what the peer does not take at once; past limit
    // unsent bytes a peer that takes nothing for stallMs is cut.
    bool enableSendQueue(size_t limit, int stallMs = kREBOSendStallMsDefault);
    bool hasUnsent();
    size_t unsentBytes();
    size_t sendLimit() const { return sendLimit_; }
    // How long the peer has taken none of the bytes waiting for it (zero when none wait).
    std::chrono::steady_clock::duration sendStalled();
    // Sends what the peer takes now from the queue; false when the connection failed.
    bool flushUnsent();
    // Ends the connection for the reason given (printed with the channel id), unless it has ended
    // already; the peer sees it closed and the receiver drops it.
    void cut(const char* reason);
    bool wasCut() const { return cut_.load(); }
    // Bytes received and not handed out as frames yet, and since when they are held without a
    // frame completed (meaningful while any are held).
    size_t heldBytes() const { return assembled_ - handedOut_; }
    // Whether receiveAvailable would hand out a frame without reading the socket.
    bool holdsWholeFrame() const;
    std::chrono::steady_clock::time_point incompleteSince() const { return incompleteSince_; }
    // Drops the frame handed out last (the message referring to it must be done with); shrinks a
    // large buffer that holds little, so that an idle client keeps no large buffer.
    void compact();
    // One frame into the receive buffer; the message refers to it until the next frame arrives.
    // A length below 0 or above kREBOMaxFrameSize shuts the connection down and fails.
    bool receiveMessage(MessageBuffer& message);
    // What receiveAvailable found.
    enum class Arrival { Frame, Pending, Closed };
    // Reads what has arrived without waiting and hands out the next whole frame, which refers to
    // the receive buffer until the next call.  Pending: no whole frame yet; Closed: the peer has
    // gone, the receive failed or the frame length is out of range.  A connection is read either
    // this way or by receiveMessage, not both.  Without readSocket only a frame already held is
    // handed out.
    Arrival receiveAvailable(MessageBuffer& message, bool readSocket = true);
    // Reads what has arrived without handing a frame out (nothing when a whole frame is held
    // already): Frame when a whole frame is held now, Pending when not, Closed as above (a length
    // out of range shows when the frame is handed out).
    Arrival fill();
    bool rawSend(const void* data, int32_t count);
    bool rawReceive(void* buffer, int32_t count);
    // The greeting frame with this connection's id: the greeting word, or the refusal word.
    bool sendGreeting(bool accepted);

    // Ends the data flow both ways (keeps the descriptor) and marks the connection unusable.
    bool shutdown();
    bool close();
    // shutdown and close while no frame is being sent, so a sender never writes to a closed or
    // reused descriptor.
    void shutdownAndClose();
    bool createSocket(bool nonBlocking);

    // Client half.
    bool connect(const std::string& host, int port);
    // Connects (up to ten attempts) and checks the greeting.
    bool connectToServer(const std::string& host, int port);
    // Reads the greeting (within 5 s) and takes its channel id.
    bool isValid();
    // Every server of this protocol on [firstPort, lastPort] of the host, appended to found.
    static bool findServers(const std::string& host, int firstPort, int lastPort, std::vector<TCPIPConnection>& found);
    bool receiveMessageWithin(MessageBuffer& message, int milliseconds);

    // The host's first IPv4 address (network order); false when it has none.
    static bool getInetAddress(const std::string& host, uint32_t& address);

    int fd() const { return fd_; }
    int port() const { return port_; }
    const std::string& host() const { return host_; }
    int id() const { return id_; }
    bool retryTransient() const { return retryTransient_; }
    size_t receiveBufferSize() const { return receiveBuffer_.size(); }
    // The channel id of the latest accepted client of the process (0 before the first).
    static int lastChannelId();

private:
    // Sends the parts in order as one stream of bytes; moves the parts along as they go.
    bool rawSendParts(iovec* parts, int count);
    void resetToDefault();
    // A new socket, the port and host stored, the host resolved.
    bool prepareClient(const std::string& host, int port, uint32_t& address);
    void closeSocket();
    // Waits until the socket is readable: 1 readable, 0 time-out, -1 failure.
    int waitReadable(int milliseconds);

    // Whole frames at the front of the receive buffer, handed out by receiveAvailable.
    bool takeFrame(MessageBuffer& message, Arrival& arrival);
    // One read of what the socket has: Closed or Pending.
    Arrival readMore();
    // Send lock held: sends the queue's front chunks as far as the peer takes them.
    bool sendQueuedLocked();
    void cutLocked(const char* reason);

    std::atomic<int> fd_{-1};
    int port_ = 0;
    std::string host_;
    int id_ = 0;
    bool retryTransient_ = false;
    std::mutex sendMutex_;
    std::vector<uint8_t> receiveBuffer_;
    // receiveAvailable: bytes held in the receive buffer, and those of the frame handed out last.
    size_t assembled_ = 0;
    size_t handedOut_ = 0;
    std::chrono::steady_clock::time_point incompleteSince_{};
    // Send lock held: the queue (0: no queue, sends block), its chunks, the first sent up to
    // queueOffset_, and the unsent bytes in all.
    size_t sendLimit_ = 0;
    std::deque<std::vector<uint8_t>> queue_;
    size_t queueOffset_ = 0;
    std::atomic<size_t> unsent_{0};
    // Send lock held: when the peer last took bytes of the queue (or the queue began), and the
    // stall time.
    std::chrono::steady_clock::time_point lastTaken_{};
    int sendStallMs_ = kREBOSendStallMsDefault;
    std::atomic<bool> cut_{false};
};
