#pragma once
// One protocol connection over one socket.  The adapter is the link between the byte stream and the
// message router: the router hands it every message for the peer, which it frames in the wire format
// agreed in the handshake, and it cuts the received bytes into messages that it passes to the router.
// Before messages flow the two ends agree on a format: the protocol's own CONNECT exchange, an HTTP
// POST (JSON-RPC over HTTP) or an upgrade to WebSocket.

#include "debug/tolvi/tolvi_proxy.h"
#include "debug/tolvi/transport/tolvi_tcp_socket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolvi {
namespace r0main {
class TolviU64Buffer;
}
namespace impl {

// Unsent bytes a connection may hold before a sender waits for its peer to take some: a slow
// reader slows its senders (the simulation thread among them) down to its own pace.
constexpr uint64_t kTolviTcpSendBufferLimitDefault = 0xA00000;
// How long a peer with more than the send limit unsent may take nothing at all before its
// connection is closed (TOLVI_TCP_SEND_STALL_MS): a peer that never reads must not stop the
// simulation.
constexpr uint64_t kTolviTcpSendStallMsDefault = 5000;
uint64_t tolviTcpSendStallMs();
// How long a server-side connection may take to complete its handshake header.
constexpr uint64_t kTolviTcpHandshakeTimeoutMsDefault = 10000;
// How long a received message may stay incomplete (no message completed meanwhile) before the
// connection is closed: a peer must not hold the bytes of a frame it never finishes.
constexpr uint64_t kTolviTcpFrameTimeoutMsDefault = 60000;
uint64_t tolviTcpSendBufferLimit();
uint64_t tolviTcpFrameTimeoutMs();
uint64_t tolviTcpHandshakeTimeoutMs();
// The token remote peers must present (TOLVI_TCP_ACCESS_TOKEN); empty when none is configured.
std::string tolviTcpAccessToken();
// Origins that browsers may connect from (TOLVI_TCP_ALLOWED_ORIGINS, comma-separated, exact).
std::vector<std::string> tolviTcpAllowedOrigins();
// What peers of a connection may call beyond the registry: tcpServer_start, tcpServer_stop,
// service_connect and plugin_load need TOLVI_ALLOW_PEER_CONTROL (non-zero); plugin_load loads only
// the libraries of TOLVI_PEER_PLUGIN_PATHS (colon-separated), compared as resolved file names.
struct TolviPeerPolicy {
    bool allowControl = false;
    std::vector<std::string> pluginPaths;
};
TolviPeerPolicy tolviPeerPolicy();
bool isPeerPluginAllowed(const std::string& path, const TolviPeerPolicy& policy);
// Whether an IPv4 address (network byte order) lies in 127.0.0.0/8.
bool isLoopbackAddress(uint32_t address);
// Equal texts, compared in a time that does not depend on where they differ.
bool constantTimeEquals(const std::string& a, const std::string& b);

class TolviRpcAdapterTcp : public r0main::TolviInterface {
public:
    enum Format : int32_t {
        FormatU64JsonFrames = 0,
        FormatNone = 1,
        FormatJsonFrames = 2,
        FormatJsonRpcOverHttp = 3,
        FormatWebSocketU64Json = 4,
        FormatWebSocketJson = 5,
    };
    // Closing: a refusal is being sent; the connection takes nothing more and closes once it is out
    // or its time is up.
    enum State : int32_t { HandshakePending = 0, Connected = 1, Disconnected = 2, Closing = 3 };
    enum Role : int32_t { RoleNone = 0, RoleClient = 1, RoleServer = 2 };

    TolviRpcAdapterTcp(TolviLogger* logger, uint32_t verbose);
    // Unregisters the channel; the socket is left to the owner.
    virtual ~TolviRpcAdapterTcp();
    TolviRpcAdapterTcp(const TolviRpcAdapterTcp&) = delete;
    TolviRpcAdapterTcp& operator=(const TolviRpcAdapterTcp&) = delete;

    // Attaches a connected socket and registers the adapter as a channel of connection (may be
    // null).  The server side waits for the peer's handshake; the client side for handshakeClient.
    void attach(TolviTcpSocket* socket, TolviTcpSocketSet* socketSet,
                r0main::TolviConnectionInterface* connection, Role role);

    // --- Sending (any thread) ---
    // Frames one message for the peer and queues it.  A request while the socket is closed is
    // answered at once with E_not_connected through the router.  While more than sendBufferLimit
    // bytes are unsent the sender then waits until the peer has taken enough (waitForPeer), except
    // on the owner's event thread, which sends them, and on the simulation thread, where the
    // simulation is held instead (TolviSlowPeers).
    uint32_t tolviHandleMessage(const uint64_t* message) override;
    // Sends what the socket takes of its queued bytes; wakes the owner's event thread for the rest.
    void sendPendingData();

    // --- The owner's event thread ---
    void processEventsServer();
    void processEventsClient();
    void tryToEstablishConnectionFromServerSide();
    // One handshake header from the received data; on failure errorResponse holds the answer
    // (server side) or the header received (client side).
    int32_t parseHeader(std::string& errorResponse);
    void parseHeaderLines(const std::vector<std::string>& lines, const std::string& method);
    // The client side's handshake on the calling thread, waiting at most timeoutMs.
    int32_t handshakeClient(std::string& errorResponse, uint32_t timeoutMs);
    int32_t closeConnection();
    void closeWebSocket(uint16_t statusCode, const std::string& reason);
    // A WebSocket close frame (masked on the client side).
    std::string closeFrame(uint16_t statusCode, const std::string& reason);
    static constexpr uint16_t kWebSocketPolicyViolation = 1008;
    // Cuts the received data into messages and hands each over.
    void handleIncomingMessages();
    // One received message of count words, passed to the router after the connection's checks.  The
    // words are the connection's own: they may be changed while they are handed over.
    void handleIncomingMessage(const uint64_t* message, size_t count);
    // Answers every request still waiting for the peer with a connection-lost error, once.
    void cancelInFlightRequests();

    // Milliseconds until a pending server-side handshake times out, or a refusal being sent is given
    // up; -1 when neither is pending.
    int64_t handshakeMsLeft() const;
    // How long a refusal may take to get out before the connection is closed anyway.
    static constexpr int64_t kRefusalSendMs = 1000;
    // How long a peer cut for not reading has to take its close frame: it was stalled, and a busy
    // client that reads again in this time still learns why it was cut.
    static constexpr int64_t kCutCloseSendMs = 10000;
    // Milliseconds until an incomplete received message times out; -1 when none is held.
    int64_t frameMsLeft() const;
    // A server-side connection whose peer ended its stream (a close, or a half-close while it still
    // reads), or that reads nothing more after a request it cannot frame: what it received whole is
    // carried out and answered, then it closes, once its answers are out or frameTimeoutMs after
    // that began.  Milliseconds left of that time, -1 when the connection is not finishing.
    bool isFinishing() const;
    int64_t finishMsLeft() const;
    // Received messages of at least this size give up their bytes before they are handed over, so
    // that a large one is not held as bytes and as words at once.
    static constexpr size_t kReleasedMessageBytes = 1024 * 1024;
    // Messages a server-side pass hands over at most: the server's one event thread serves its
    // connections in turn, so that one peer's pipelined flood does not hold the others.
    static constexpr size_t kMessagesPerPass = 32;
    // A connection with at least kMessagesPerPass of its peer's requests unanswered is over its
    // share: the simulation thread serves each connection's requests in turn, so reading more of them
    // only lengthens its own queue and the pass every other connection waits for.  It gets this many
    // messages a pass and a small read-ahead.
    static constexpr size_t kMessagesPerPassOverShare = 4;
    // Time a server-side pass spends on one connection (its first message whatever it costs) before
    // it leaves the rest for the next pass, while the pass serves other connections too
    // (sharesPasses): messages answered on the event thread itself (a long instance list) can cost
    // milliseconds each, and every other connection waits for the pass.  What a pass takes beyond
    // it is a debt that a connection with more to do pays by sitting out passes, one share each.
    static constexpr int64_t kPassShareNs = 200000;
    bool sharesPasses = false;
    // Host time, for the shares.
    static int64_t nowNs();
    // Unanswered requests to instances of this process at which a server-side connection stops
    // taking messages until half of them are answered: a peer that pipelines without end is held
    // back by TCP instead of being refused request by request.  Requests to instances behind other
    // connections do not count: their peers may never answer, and the connection must not wait for
    // ever.
    static constexpr size_t kMaxUnansweredRequests = 512;
    // The owner's event thread, once per pass: closes the connection of a peer that took nothing of
    // more than sendBufferLimit unsent bytes for sendStallMs, and wakes the senders waiting for it.
    void checkSendStall();
    // Milliseconds until checkSendStall may find the peer stalled; -1 when nothing is over the limit.
    int64_t sendStallMsLeft();
    // Whether the connection was closed for a peer that does not read.
    bool isCut() const { return cut_.load(); }
    // For the hold of the simulation (TolviSlowPeers): sends what the peer takes; whether the
    // connection is back within sendBufferLimit, closed, or cut now for a peer that took nothing for
    // sendStallMs.
    bool caughtUp();
    // Whether the connection is noted for the hold (TolviSlowPeers' lock).
    std::atomic<bool> notedSlow{false};
    // Whether the last pass held messages back while more than holdBackBytes were unsent, and the
    // peer has taken enough since.
    bool mayTakeHeldMessages() {
        return sendHeld_ && socket && socket->pendingSendDataSize() <= holdBackBytes();
    }
    // Unsent bytes above which a server-side pass takes no more of the peer's messages.
    uint64_t holdBackBytes() const {
        return sendBufferLimit > UINT64_MAX / 2 ? UINT64_MAX : 2 * sendBufferLimit;
    }
    // Whether the last pass left whole messages for the next one (no socket event announces them).
    bool hasUnhandledMessages() const { return unhandled_; }
    // Whether the connection was held back by its unanswered requests and may go on now (once).
    bool takeResume() { return resume_.exchange(false); }
    // The received bytes the connection needs held to make progress: the whole of the message it
    // waits for, or a read-ahead.
    uint64_t wantedReceiveBytes() const;
    bool isPeerInstance(uint64_t instId);
    size_t inFlightCount();
    // Requests of the peer not answered yet (under a channel caller id or from its instances).
    size_t unansweredPeerRequests();

    uint64_t sendBufferLimit;
    uint64_t sendStallMs;
    int32_t state = Disconnected;
    TolviTcpSocket* socket = nullptr;
    TolviTcpSocketSet* socketSet = nullptr;
    r0main::TolviInterface* router = nullptr;
    int32_t role = RoleNone;
    int32_t requestedFormat = FormatU64JsonFrames;
    int32_t effectiveSendingFormat = FormatU64JsonFrames;
    uint64_t formatsSupportedByPeer = 0;
    uint32_t verbose;
    TolviLogger* logger;
    std::string acceptKey;
    bool sendIntegersAsObjects = false;
    r0main::TolviConnectionInterface* connectionInterface = nullptr;
    uint64_t channelId = ~uint64_t(0);
    std::vector<uint64_t> in_flight_requests;
    std::mutex inFlightLock;

    // Limits of what a peer may make this side hold.
    uint64_t maxMessageSize;
    uint64_t handshakeTimeoutMs;
    uint64_t frameTimeoutMs;
    // Non-empty: the handshake must carry "Authorization: Bearer <accessToken>".  The server sets it
    // for peers outside the loopback network.
    std::string accessToken;
    std::vector<std::string> allowedOrigins;
    // "host:port" for the client's WebSocket request; the connected peer's address when empty.
    std::string hostHeader;

private:
    bool logOn(uint32_t above) const { return logger && verbose > above; }
    void processEvents(const char* name, bool server);
    // Sends an answer and closes once it is out, or after kRefusalSendMs: later passes of the event
    // thread send the rest, so that a peer that does not read holds no other connection.
    void refuseHandshake(const std::string& answer);
    // A pass of a closing connection: sends, drops what the peer sends, closes when done.
    void continueRefusal();
    std::chrono::steady_clock::time_point refusalEnd_;
    // A header line's value by case-insensitive name; whether it was there.
    static bool headerValue(const std::vector<std::string>& lines, const std::string& name,
                            std::string& value);
    // The peer-facing checks of a handshake: token and origin; empty when they pass.
    std::string checkAccess(const std::vector<std::string>& lines, const std::string& method);
    void chooseFormat();
    // idText: the id to write in place of a response's own (empty: its own).
    std::string frameMessage(const uint64_t* message, uint64_t words,
                             const std::string& idText = std::string());
    // Each takes one message (or what to skip) from the front of the received bytes not yet taken.
    void handleHttp(std::string_view& copy, bool& wait);
    void handleWebSocket(std::string_view& copy, bool& wait);
    void handleTcpFrames(std::string_view& copy, bool& wait);
    void consume(std::string_view& copy, size_t count);
    // A pass of a finishing connection (isFinishing): closes it once nothing is left to answer.
    void finishAfterInput();
    // Ends the reading of an HTTP request that cannot be framed: its answer goes out in its turn,
    // then the connection closes.
    void refuseHttpRequest(std::string_view& copy, const char* status, const std::string& why);
    // Read by isFinishing on the threads that send answers.
    std::atomic<bool> stopReading_{false};
    bool finishing_ = false;
    std::chrono::steady_clock::time_point finishEnd_;
    // Whether the last pass left whole messages held back until answers come (tooManyUnanswered).
    bool heldBack_ = false;
    // Answers of the router being sent at the moment: the connection does not finish under them.
    std::atomic<uint32_t> answersOnTheirWay_{0};
    // consume for a whole message, before it is handed on; renews the view.
    void consumeMessage(std::string_view& copy, size_t count);
    // What a pass took from the front of the received bytes.
    size_t passConsumed_ = 0;
    bool unhandled_ = false;
    // The JSON text at textStart of the received bytes, the frame around it frameSize bytes: parsed
    // where it lies, consumed, then handed over.  `httpRequest`: the body of an HTTP request, which
    // always gets an HTTP answer.
    void handOverJsonFrame(std::string_view& copy, size_t textStart, size_t length, size_t frameSize,
                           bool httpRequest = false);
    // A JSON text followed by a NUL as a message; a text that is none is answered (in the
    // connection's JSON format) and gives false.
    bool parseJson(const char* text, size_t length, r0main::TolviU64Buffer& words);
    // JSON-RPC's codes for a text that is no JSON and for JSON that is no request.
    static constexpr int32_t kJsonRpcParseError = -32700;
    static constexpr int32_t kJsonRpcInvalidRequest = -32600;
    static constexpr size_t kMaxErrorTextBytes = 200;
    // The error answer to a text that could not be handed over, under its id when one can be read,
    // else echoing what stands as its id; data: JSON text of the error's data (empty: none).
    void answerUnreadable(const char* text, size_t length, int32_t code, std::string why,
                          const std::string& data = std::string());
    // JSON-RPC over HTTP on the server side: answers leave in the order of their requests (HTTP/1.1
    // pipelining).  Every request read opens an exchange; its answer, made whenever and on whichever
    // thread, is held until the answers of every earlier exchange are out.
    bool ordersAnswers() const {
        return role == RoleServer && effectiveSendingFormat == FormatJsonRpcOverHttp;
    }
    static constexpr uint64_t kNoExchange = ~uint64_t(0);
    struct HttpExchange {
        bool answered = false;
        std::string answer;
    };
    std::mutex exchangeLock_;
    // Open exchanges, the oldest first; the front's number is firstExchange_, the next one's one more.
    std::deque<HttpExchange> exchanges_;
    uint64_t firstExchange_ = 0;
    // Bytes of answers held in exchanges_ behind an unanswered one.
    uint64_t heldAnswerBytes_ = 0;
    // Exchanges of requests of the peer's instances, by request id (exchangeLock_).
    std::map<uint64_t, uint64_t> instanceExchanges_;
    // The event thread's request being handed over: its exchange (kNoExchange: none, or not HTTP),
    // whether it went on to be answered later, and its id as the peer wrote it when it is negative
    // (the message holds its unsigned pattern), which its answer then carries again.
    uint64_t currentExchange_ = kNoExchange;
    bool currentRouted_ = false;
    std::string currentIdText_;
    uint64_t openExchange();
    // The exchange's answer; it goes out with those waiting behind it once it is the oldest.
    void answerExchange(uint64_t exchange, std::string&& frame);
    // Sends an answer made on the event thread for the request being handed over.
    void answerCurrent(std::string&& frame);
    size_t openExchanges();
    uint64_t takeInstanceExchange(uint64_t requestId);
    // The JSON-RPC error answer, in the connection's JSON format, to a text whose id the messages
    // cannot carry; idText is the id's JSON text ("null" when none can be read).
    void answerWithoutNumericId(int32_t code, const std::string& why, const std::string& idText);
    // One JSON text of a message of kind (top byte) framed in the connection's format.
    std::string frameJsonText(unsigned kind, const std::string& text);
    // One WebSocket frame, masked on the client side.
    std::string webSocketFrame(std::string payload, int32_t opcode);
    // The words of a binary message; none (logged) when its length is no whole number of words.
    std::vector<uint64_t> messageWords(const char* bytes, size_t length);
    // Logs an over-sized frame and closes the connection.
    void refuseSize(uint64_t length, const char* httpAnswer);
    void sendRaw(const std::string& bytes);
    // Queues a frame; false when the connection is closed (or closed for a peer that does not read).
    bool queueFrame(std::string&& frame);
    // A sender other than the owner's event thread, after queueing and with no lock of the
    // connection held: waits while more than sendBufferLimit bytes are unsent and the peer takes
    // some, until the connection closes or the peer stalls.  On the simulation thread the simulation
    // is held at its next point between instructions instead, and the sender waits here only past
    // holdBackBytes, or while the simulation cannot be held, and not once a stop or the end is asked.
    // An answer to the peer's own request neither holds the simulation nor waits on its thread: the
    // event thread reads no further requests of a peer past holdBackBytes, which bounds them.
    void waitForPeer(bool answer);
    // Whether the peer has more than sendBufferLimit bytes unsent and took nothing for sendStallMs
    // (counted from when the watch first found bytes waiting); stallLock_ held.
    bool stalledLocked(std::chrono::steady_clock::time_point now);
    // Logs and closes the connection of a stalled peer (a WebSocket gets a close frame first); once.
    void cutStalledPeer();
    std::mutex stallLock_;
    std::condition_variable peerTook_;
    bool stallWatched_ = false;
    uint64_t stallBytes_ = 0;
    std::chrono::steady_clock::time_point stallSince_;
    std::atomic<bool> cut_{false};
    bool sendHeld_ = false;
    // The thread running processEvents (the owner's event thread), which never waits for the peer.
    std::atomic<std::thread::id> ownerThread_{};
    // The error answer to a request that could not be queued, unless it was answered already.
    void answerUnsentRequest(const uint64_t* message, uint64_t words);
    void answerPeerError(const uint64_t* request, size_t count, int32_t code, const std::string& text);
    void rewriteRegistration(const uint64_t* message, size_t count, bool instanceCaller);
    // Hands a checked message to the router; a request of a caller without an instance here goes on
    // under a channel caller id.
    void passOn(const uint64_t* message, size_t count, bool instanceCaller);
    // Why the peer may not make this call; empty when it may.
    std::string peerRefusal(const uint64_t* message, size_t count, const std::string& method);
    void forgetPeerInstance(const uint64_t* message, size_t count);
    void noteOutgoingResponse(const uint64_t* message, uint64_t words);
    // A request of a caller without an instance on this connection, passed on under a channel
    // caller id; restoreChannelCallId gives its answer the peer's id back (false: not ours).
    void passOnAsChannelCaller(const uint64_t* message, size_t count);
    struct ChannelCall;
    bool restoreChannelCallId(std::vector<uint64_t>& response, ChannelCall& call);
    // Sends a message that carries the peer's own ids (a restored answer, an answer made here): the
    // peer may number its requests in any way, also in the range of channel caller ids.  A response
    // belongs to exchange (HTTP) and is written with idText as its id (when not empty).
    uint32_t sendToPeer(const uint64_t* message, uint64_t exchange = kNoExchange,
                        const std::string& idText = std::string());

    std::chrono::steady_clock::time_point handshakeStart_;
    // The size the received data must reach before the frame at its start is complete (0: unknown).
    // Until then a pass neither copies nor parses what is held, so a large frame arriving in many
    // pieces costs time linear in its size.
    size_t awaitedBytes_ = 0;
    // Since when unconsumed received bytes wait for the rest of their message (valid while
    // partialFrame_).
    bool partialFrame_ = false;
    std::chrono::steady_clock::time_point partialSince_;
    // After a pass (consumed: it took whole messages): starts, restarts or ends the time of an
    // incomplete message; closes the connection when the time is up.
    void checkPartialFrame(bool consumed);
    // A message being gathered from WebSocket fragments (type 0: none).
    int32_t wsType_ = 0;
    std::string wsGathered_;
    // Ids of the peer's registration requests still unanswered, and the instances it registered.
    std::mutex peerLock_;
    std::set<uint64_t> pendingRegistrations_;
    std::set<uint64_t> peerInstances_;
    // Requests of callers without an instance still unanswered: the peer's id by the counter that
    // replaced it.
    static constexpr size_t kMaxChannelCalls = size_t(1) << 20;
    bool tooManyUnanswered();
    struct ChannelCall {
        uint64_t peerId;
        // Counted in holdingCalls_.
        bool holds;
        uint64_t exchange;
        std::string idText;
    };
    std::map<uint32_t, ChannelCall> channelCalls_;
    // Requests of the peer's instances to instances of this process not answered yet, by id.
    std::set<uint64_t> heldInstanceCalls_;
    // Unanswered requests (of either kind) to instances of this process (peerLock_).
    size_t holdingCalls_ = 0;
    // Whether the peer's request to target counts for the pause.
    bool holdsConnection(uint64_t target) const;
    // peerLock_ held: one of holdingCalls_ answered; a connection held back goes on at half.
    void releaseHold();
    uint32_t nextChannelCall_ = 0;
    // Requests of the peer's own instances passed on and not answered yet (peerLock_).  Only the
    // pass budget reads it: a request nobody answers must not hold the connection for ever.
    size_t instanceCalls_ = 0;
    std::atomic<bool> resume_{false};
    // Whether the current pass found the connection over its share.
    bool overShare_ = false;
    // Pass time taken beyond kPassShareNs and not yet paid by passes sat out; the current pass's
    // start, its share, and whether it is sat out.
    int64_t passDebtNs_ = 0;
    int64_t passStartNs_ = 0;
    int64_t passShareNs_ = kPassShareNs;
    bool sittingOut_ = false;
    bool shareSpent() const;
};

} // namespace impl
} // namespace tolvi
