/*
 * Carries RPC messages over one TCP socket as a client or a server, in plain frames, as JSON-RPC
 * over HTTP or in WebSocket frames. The event thread drives a state machine: a handshake header
 * picks the format, then each pass reads input, until the connection winds down or is closed.
 * Messages going out enter at tolviHandleMessage, get their peer's id back if they answer one, are
 * framed whole and queued on the socket, in request order where the format needs it. Senders on
 * other threads share the queue with the event thread, so a peer that does not read first slows
 * them and is then cut. Request lists, open exchanges and the stall watch each have a lock of
 * their own, while the state belongs to the event thread once the connection runs.
 */
#include "debug/tolvi/transport/tolvi_rpc_adapter_tcp.h"

#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_text.h"
#include "debug/tolvi/tolvi_u64json_reader.h"
#include "debug/tolvi/tolvi_u64json_writer.h"
#include "debug/tolvi/transport/tolvi_slow_peers.h"
#include "debug/tolvi/transport/tolvi_websocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <sys/socket.h>

// frameMessage copies message words and the frame's length into the output as they lie in memory,
// so on a big-endian host the bytes would come out reversed.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "U64JSON frames carry little-endian words");

namespace tolvi {
namespace impl {

using namespace r0main;

namespace {

// Each refusal is a whole answer with its closing blank line, because refuseHandshake puts it on
// the wire unchanged and then ends the connection.
const char* const kStartLineMissing = "TolviRpc/1.0 400 Bad Request (missing start-line)\r\n\r\n";
const char* const kStartLineInvalid = "TolviRpc/1.0 400 Bad Request (invalid start-line)\r\n\r\n";
const char* const kHeaderTooLarge = "TolviRpc/1.0 400 Bad Request (header too large)\r\n\r\n";
const char* const kNotFound = "TolviRpc/1.0 404 Not found (please always specify '/' as path)\r\n\r\n";
const char* const kOnlyTolviRpc = "TolviRpc/1.0 505 Only supporting TolviRpc protocol\r\n\r\n";
const char* const kVersionNotSupported = "TolviRpc/1.0 505 TolviRpc version not supported\r\n\r\n";
const char* const kMethodNotAllowed =
    "TolviRpc/1.0 405 Method Not Allowed (please specify CONNECT)\r\nAllow: CONNECT\r\n\r\n";
const char* const kHttpVersionNotSupported = "TolviRpc/1.0 400 HTTP version not supported\r\n\r\n";
const char* const kNotImplemented =
    "TolviRpc/1.0 501 Not implemented (server does not support any of the formats "
    "supported by the client)\r\n\r\n";
// A GET that asks for no upgrade comes from a plain HTTP client, which reads only HTTP answers.
constexpr char kGetWithoutUpgradeText[] =
    "POST JSON-RPC requests to /, or upgrade to a WebSocket with the subprotocol TolviJson.\n";
// The length is taken from the array with sizeof, less one for the terminating zero, so it follows
// the text when the text is edited.
const std::string kGetWithoutUpgrade =
    "HTTP/1.1 405 Method Not Allowed\r\nAllow: POST\r\nContent-Type: text/plain\r\nContent-Length: " +
    std::to_string(sizeof kGetWithoutUpgradeText - 1) + "\r\nConnection: close\r\n\r\n" + kGetWithoutUpgradeText;
const char* const kUnauthorized = "TolviRpc/1.0 401 Unauthorized\r\n\r\n";
const char* const kForbiddenOrigin = "TolviRpc/1.0 403 Forbidden (origin not allowed)\r\n\r\n";
const char* const kSha1Missing = "WebSockets connection requested but SHA-1 algorithm is not available";

// An output buffer that appends to a string in blocks.
class StringAppendBuf : public std::streambuf {
public:
    // Writes gather in the block and reach the string when the block runs full or on flush, so the
    // string is incomplete until flush has been called.
    explicit StringAppendBuf(std::string& out) : out_(out) { setp(block_, block_ + sizeof block_); }
    void flush() {
        out_.append(pbase(), size_t(pptr() - pbase()));
        setp(block_, block_ + sizeof block_);
    }

protected:
    // Runs when the block has no room for one more character. Flushing first makes the block
    // empty, so the character can be stored at its start; an end-of-file argument just flushes.
    int_type overflow(int_type c) override {
        flush();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    // A piece that does not fit goes straight to the string, after the block so that the order
    // holds. With 4000 bytes in the block and 200 coming, 96 are free: the 4000 are flushed, the
    // 200 appended directly, and the block is left empty.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (n > epptr() - pptr()) {
            flush();
            out_.append(s, size_t(n));
            return n;
        }
        std::memcpy(pptr(), s, size_t(n));
        pbump(int(n));
        return n;
    }
    int sync() override {
        flush();
        return 0;
    }

private:
    // A reference, so the string has to outlive the buffer.
    std::string& out_;
    char block_[4096];
};

// Gives the number of the lowest set bit, which is a format number here: 0x28 gives 3. Zero gives
// -1, and the callers of chooseFormat rule that out beforehand.
int lowestBit(uint64_t bits) {
    for (int i = 0; i < 64; ++i)
        if (bits & (uint64_t(1) << i)) return i;
    return -1;
}

} // namespace

// This and the next three settings are read from the environment when an adapter is constructed; a
// later change of the variable does not reach an existing connection.
uint64_t tolviTcpSendBufferLimit() {
    return getEnvU64("TOLVI_TCP_SEND_BUFFER_LIMIT", kTolviTcpSendBufferLimitDefault);
}

uint64_t tolviTcpSendStallMs() {
    return getEnvU64("TOLVI_TCP_SEND_STALL_MS", kTolviTcpSendStallMsDefault);
}

uint64_t tolviTcpFrameTimeoutMs() {
    return getEnvU64("TOLVI_TCP_FRAME_TIMEOUT_MS", kTolviTcpFrameTimeoutMsDefault);
}

uint64_t tolviTcpHandshakeTimeoutMs() {
    return getEnvU64("TOLVI_TCP_HANDSHAKE_TIMEOUT_MS", kTolviTcpHandshakeTimeoutMsDefault);
}

// An unset variable gives an empty token, which checkAccess takes as no authentication being asked
// for.
std::string tolviTcpAccessToken() {
    return getEnvText("TOLVI_TCP_ACCESS_TOKEN").value_or(std::string());
}

// An unset variable gives an empty list, and checkAccess then refuses every request that carries
// an Origin header.
std::vector<std::string> tolviTcpAllowedOrigins() {
    std::vector<std::string> out;
    const std::optional<std::string> text = getEnvText("TOLVI_TCP_ALLOWED_ORIGINS");
    if (!text) return out;
    for (const std::string& o : splitString(*text, ',', 0, true))
        if (!o.empty()) out.push_back(o);
    return out;
}

TolviPeerPolicy tolviPeerPolicy() {
    TolviPeerPolicy policy;
    // Control is off unless the variable holds a number other than zero.
    policy.allowControl = getEnvU64("TOLVI_ALLOW_PEER_CONTROL", 0) != 0;
    if (const std::optional<std::string> text = getEnvText("TOLVI_PEER_PLUGIN_PATHS"))
        for (const std::string& p : splitString(*text, ':', 0, true))
            if (!p.empty()) policy.pluginPaths.push_back(p);
    return policy;
}

namespace {
// The file a path names with links and dots resolved; empty when it does not exist.
std::string resolvedPath(const std::string& path) {
    // With a null second argument realpath allocates the result itself, hence the free below once
    // the text has been copied.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string out(resolved);
    std::free(resolved);
    return out;
}
} // namespace

// Both sides are resolved before they are compared, so a link to a listed file matches and a
// listed link matches its target. The files are looked up at each call, not when the policy is
// read.
bool isPeerPluginAllowed(const std::string& path, const TolviPeerPolicy& policy) {
    const std::string wanted = resolvedPath(path);
    // Without this, a path that does not exist would equal a listed path that does not exist
    // either, as both resolve to the empty string.
    if (wanted.empty()) return false;
    for (const std::string& allowed : policy.pluginPaths)
        if (resolvedPath(allowed) == wanted) return true;
    return false;
}

bool isLoopbackAddress(uint32_t address) {
    return (ntohl(address) >> 24) == 127;
}

bool constantTimeEquals(const std::string& a, const std::string& b) {
    // Every byte of the longer text is looked at whatever the contents.
    const size_t n = std::max(a.size(), b.size());
    // The length difference is recorded up front, because the shorter text is padded with zeros
    // below: a text and the same text with a zero byte behind it would otherwise compare equal.
    unsigned diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t x = i < a.size() ? uint8_t(a[i]) : 0;
        const uint8_t y = i < b.size() ? uint8_t(b[i]) : 0;
        // Differences are gathered and not acted on, so the loop's length does not tell at which
        // byte the texts part.
        diff |= unsigned(x ^ y);
    }
    return diff == 0;
}

TolviRpcAdapterTcp::TolviRpcAdapterTcp(TolviLogger* logger, uint32_t verbose)
    : sendBufferLimit(tolviTcpSendBufferLimit()), sendStallMs(tolviTcpSendStallMs()), verbose(verbose), logger(logger),
      maxMessageSize(tolviTcpMaxMessageSize()), handshakeTimeoutMs(tolviTcpHandshakeTimeoutMs()),
      frameTimeoutMs(tolviTcpFrameTimeoutMs()), allowedOrigins(tolviTcpAllowedOrigins()) {
    // No message is longer than its header can say; a larger setting would let frame ends wrap.
    maxMessageSize = std::min<uint64_t>(maxMessageSize, kMaxMessageWords * 8);
}

TolviRpcAdapterTcp::~TolviRpcAdapterTcp() {
    // The all-ones id stands for no registered channel; attach replaces it when it is given a
    // connection.
    if (connectionInterface && channelId != ~uint64_t(0)) connectionInterface->unregisterChannel(channelId);
    // Once no sender is in the connection any more (the channel waits for them), and while its socket
    // is still there: the hold of the simulation may be looking at it.
    TolviSlowPeers::forget(this);
}

// Must come before any pass or handshake, since it sets the socket and the starting state. A
// server waits for the peer's header from now on, while a client stays Disconnected, which is the
// state handshakeClient requires.
void TolviRpcAdapterTcp::attach(TolviTcpSocket* s, TolviTcpSocketSet* set,
                                TolviConnectionInterface* connection, Role r) {
    socket = s;
    socketSet = set;
    connectionInterface = connection;
    // The router stays null without a connection, which is why each use of it for error answers is
    // checked first.
    router = connection ? connection->getTolviInterface() : nullptr;
    if (connection) channelId = connection->registerTransportChannel(this);
    role = r;
    state = r == RoleServer ? HandshakePending : Disconnected;
    handshakeStart_ = std::chrono::steady_clock::now();
    awaitedBytes_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Sending

void TolviRpcAdapterTcp::sendPendingData() {
    // Tries to send at once on the caller's thread and wakes the event thread for whatever is
    // left, so a sender does not depend on the next pass for its bytes to start moving.
    if (!socket) return;
    socket->sendPendingData();
    // What the peer did not take yet is the event thread's to send; no sender waits for it.
    if (socket->isConnected() && socketSet && socket->pendingSendDataSize() != 0)
        socketSet->stopWaitForEvent();
}

// False means that the frame was not taken, and the caller has to settle the message itself, as
// sendToPeer does for requests. No size bound is applied here: the send limit is enforced
// afterwards by waitForPeer, which slows the sender instead of dropping its frame.
bool TolviRpcAdapterTcp::queueFrame(std::string&& frame) {
    uint64_t queued = 0;
    if (cut_.load()) return false;
    return socket->addPendingSendDataWithin(std::move(frame), UINT64_MAX, &queued);
}

namespace {
// How often a waiting sender looks again by itself (the owner's event thread wakes it sooner).
constexpr auto kPeerWaitStep = std::chrono::milliseconds(20);
} // namespace

// The caller holds stallLock_. A stall is time without any progress in bytesSent, not time over
// the limit: the first look with unsent data starts the watch, each byte taken restarts it, and an
// empty queue ends it.
bool TolviRpcAdapterTcp::stalledLocked(std::chrono::steady_clock::time_point now) {
    // Watched while anything waits: a peer that took nothing for long is cut as soon as it is over the
    // limit, and a sender that finds it so does not wait the whole time again.
    const size_t unsent = socket ? socket->pendingSendDataSize() : 0;
    if (unsent == 0) {
        stallWatched_ = false;
        return false;
    }
    const uint64_t sent = socket->bytesSent();
    if (!stallWatched_ || sent != stallBytes_) {
        stallWatched_ = true;
        stallBytes_ = sent;
        stallSince_ = now;
        return false;
    }
    // Both conditions are needed: a peer that takes nothing but has less than the limit waiting
    // costs little and is left alone. The cap keeps a huge setting within what the milliseconds
    // can hold.
    return unsent > sendBufferLimit &&
           now - stallSince_ >= std::chrono::milliseconds(std::min<uint64_t>(sendStallMs, INT32_MAX));
}

// Holds back a sender whose peer has too much unsent data, until the peer has taken enough, has
// stalled for too long, or the connection is gone. The event thread returns at once, as it is the
// one that has to go on sending and would wait for itself.
void TolviRpcAdapterTcp::waitForPeer(bool answer) {
    if (!socket || ownerThread_.load() == std::this_thread::get_id()) return;
    const uint64_t unsent = socket->pendingSendDataSize();
    if (unsent <= sendBufferLimit) return;
    // A peer that asks and does not read holds nobody but itself.
    if (answer && TolviSlowPeers::onHeldThread()) return;
    // Normally the sender waits until the queue is back at the send limit. If the simulation can
    // be held instead, the higher hold-back mark takes its place and most senders return without
    // waiting.
    uint64_t bound = sendBufferLimit;
    if (TolviSlowPeers::holdFor(this)) {
        // The simulation stands soon, between instructions, serving the debuggers while the peer
        // lags.  What the simulation thread sends meanwhile (answers to the peer's own requests) is
        // held here only past twice the limit, which the peer's reading keeps it from.
        if (unsent <= holdBackBytes()) return;
        bound = holdBackBytes();
    }
    bool stalled = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(stallLock_);
            // The conditions are looked at again under the lock on each round, since the peer,
            // another sender or a cut may have changed them during the wait.
            if (!socket->isConnected() || cut_.load() || socket->pendingSendDataSize() <= bound) break;
            if ((stalled = stalledLocked(std::chrono::steady_clock::now()))) break;
            peerTook_.wait_for(lock, kPeerWaitStep);
        }
        // A stop or the end is made on the simulation thread, which must not stand for the peer then.
        if (TolviSlowPeers::stopAskedOnHeldThread()) break;
        // The peer may take bytes while the event thread serves others.
        socket->sendPendingData();
    }
    // The cut is made after the loop, where the lock is released, and cutStalledPeer itself lets
    // just one of several waiting senders through.
    if (stalled) cutStalledPeer();
    // Messages the event thread held back while this much was unsent may be taken now.
    if (socketSet) socketSet->stopWaitForEvent();
}

// True means there is no more reason to hold anything back for this peer, which covers a closed or
// cut connection as well as a short queue. A peer found stalled here is cut and then counts as
// caught up.
bool TolviRpcAdapterTcp::caughtUp() {
    if (!socket || !socket->isConnected() || cut_.load()) return true;
    socket->sendPendingData();
    if (socket->pendingSendDataSize() <= sendBufferLimit) return true;
    bool stalled;
    {
        std::lock_guard<std::mutex> lock(stallLock_);
        stalled = stalledLocked(std::chrono::steady_clock::now());
    }
    if (!stalled) return false;
    cutStalledPeer();
    return true;
}

// The stall is judged even if no sender is waiting at the moment. Waiting senders are woken in any
// case, so that they see bytes taken since without sitting out their wait step.
void TolviRpcAdapterTcp::checkSendStall() {
    if (!socket || !socket->isConnected() || cut_.load()) return;
    bool stalled;
    {
        std::lock_guard<std::mutex> lock(stallLock_);
        stalled = stalledLocked(std::chrono::steady_clock::now());
    }
    if (stalled) cutStalledPeer();
    peerTook_.notify_all();
}

// Tells how long the event thread may sleep before the stall has to be judged: -1 for no deadline,
// 0 for at once. With a stall time of 10000 ms and 4000 ms passed it gives 6001.
int64_t TolviRpcAdapterTcp::sendStallMsLeft() {
    if (!socket || !socket->isConnected() || cut_.load()) return -1;
    std::lock_guard<std::mutex> lock(stallLock_);
    if (socket->pendingSendDataSize() <= sendBufferLimit) return -1;
    // Over the limit but not watched yet: zero asks for a look now, because that look is what
    // starts the stall clock.
    if (!stallWatched_) return 0;
    using namespace std::chrono;
    const int64_t left = int64_t(std::min<uint64_t>(sendStallMs, INT32_MAX)) -
                         duration_cast<milliseconds>(steady_clock::now() - stallSince_).count();
    // One more millisecond: the wait ends after the time is up, not just before.
    return left < 0 ? 0 : left + 1;
}

void TolviRpcAdapterTcp::cutStalledPeer() {
    // The exchange lets the first thread through and turns away the others. From here on
    // queueFrame refuses new frames, so nothing gets queued behind the close frame through it.
    if (cut_.exchange(true)) return;
    const uint64_t unsent = socket->pendingSendDataSize();
    if (logger)
        logger->warning("TolviRpcAdapterTcp: peer %s does not read: it took nothing of %llu unsent bytes "
                        "(send limit %llu bytes) for %llu ms (TOLVI_TCP_SEND_STALL_MS); closing the "
                        "connection\n",
                        socket->peerText().c_str(), (unsigned long long)unsent,
                        (unsigned long long)sendBufferLimit, (unsigned long long)sendStallMs);
    // The other formats have no closing message, so for them the socket is just closed below.
    if (effectiveSendingFormat == FormatWebSocketU64Json || effectiveSendingFormat == FormatWebSocketJson) {
        // The close frame goes right behind the frame the peer is reading: what was queued after
        // it is lost with the connection anyway.
        socket->discardUnsentFrames();
        socket->addPendingSendData(closeFrame(kWebSocketPolicyViolation, "peer does not read"));
        socket->sendPendingData();
        // The owner's event thread sends the rest and closes, within kCutCloseSendMs.
        if (socket->isConnected() && socket->pendingSendDataSize() != 0) {
            peerTook_.notify_all();
            if (socketSet) socketSet->stopWaitForEvent();
            return;
        }
        // All of it is with the kernel: a plain close over anything the peer sent meanwhile would
        // reset the connection and lose the close frame.
        socket->closeOrderly();
    }
    if (socket->isConnected()) socket->close();
    peerTook_.notify_all();
    if (socketSet) socketSet->stopWaitForEvent();
}

// Meant to be asked between messages of a pass: it says whether the pass has used up its time,
// which is the share set in processEventsServer less what was owed. Without sharesPasses a pass
// has no limit.
bool TolviRpcAdapterTcp::shareSpent() const {
    return sharesPasses && nowNs() - passStartNs_ >= passShareNs_;
}

int64_t TolviRpcAdapterTcp::nowNs() {
    return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count());
}

// For handshake answers, which are not messages: it passes by the cut_ check and the ordering of
// exchanges.
void TolviRpcAdapterTcp::sendRaw(const std::string& bytes) {
    if (!socket) return;
    socket->addPendingSendData(bytes);
    sendPendingData();
}

namespace {

// The JSON-RPC text of a response with idText written in place of its own id (the writer puts the id
// right after the version member).
void replaceResponseId(std::string& text, const std::string& idText) {
    // The text is changed only if it begins exactly so. With idText "a7",
    // {"jsonrpc":"2.0","id":17,"result":1} becomes {"jsonrpc":"2.0","id":a7,"result":1}, so idText
    // has to be finished JSON, with its quotes if it is a string.
    static const std::string kStart = "{\"jsonrpc\":\"2.0\",\"id\":";
    if (text.compare(0, kStart.size(), kStart) != 0) return;
    const size_t from = kStart.size();
    // The id is an object when integers are written as objects, and then ends with its brace, or
    // else a plain number that ends at the comma.
    const size_t to = text[from] == '{' ? text.find('}', from) + 1 : text.find(',', from);
    // A missing brace gives npos + 1, which wraps to zero, and a missing comma gives npos itself;
    // both leave the text as it was.
    if (to == std::string::npos || to == 0) return;
    text.replace(from, to - from, idText);
}

} // namespace

// Turns a message of the given number of words into the complete bytes for the wire. A format it
// does not know gives an empty string, which sendToPeer does not queue.
std::string TolviRpcAdapterTcp::frameMessage(const uint64_t* message, uint64_t words,
                                             const std::string& idText) {
    const unsigned kind = messageKind(message[0]);
    const int32_t format = effectiveSendingFormat;
    const bool json =
        format == FormatJsonFrames || format == FormatJsonRpcOverHttp || format == FormatWebSocketJson;
    const uint64_t bytes = words * 8;
    std::string text;
    if (json) {
        // Written straight into the text, sized for the words up front: a large answer is made
        // once, not grown and copied again on its way into the frame.
        text.reserve(size_t(bytes) + 64);
        StringAppendBuf buffer(text);
        std::ostream os(&buffer);
        int rc;
        try {
            rc = u64JsonPrintValue(sendIntegersAsObjects ? JsonSplit64 : Json, message, os);
        } catch (const TolviErrorException&) {
            // A conversion that throws and one that returns an error code end in the same
            // exception, so callers have one failure to handle.
            rc = -1;
        }
        if (rc != 0) throw TolviInternalError("Error converting from U64JSON to JSON.");
        // The tail of the text is still in the block until this call; the id replacement and the
        // framing below need all of it.
        buffer.flush();
        // The peer gets its id back in the very text it used, which a number in the message could
        // not carry.
        if (kind == 0xE2 && !idText.empty()) replaceResponseId(text, idText);
        if (logOn(1))
            logger->info("TolviRpcAdapterTcp::tolviHandleMessage(): sending JSON '%s'\n", text.c_str());
    }
    if (json) return frameJsonText(kind, text);
    std::string out;
    switch (format) {
    case FormatU64JsonFrames: {
        // The frame's length field has four bytes, so a longer message would be announced with a
        // cut-off length and the peer would lose the frame boundaries.
        if (bytes > 0xFFFFFFFFull) throw TolviInternalError("U64JSON encoding error: message too large");
        // The 18 extra bytes are the 13 of the prefix, 4 of length and the newline. A message of
        // three words has 24 bytes and makes a frame of 42.
        out.reserve(size_t(bytes) + 18);
        out += "TolviU64Json:";
        const uint32_t n = uint32_t(bytes);
        out.append(reinterpret_cast<const char*>(&n), 4);
        out.append(reinterpret_cast<const char*>(message), size_t(bytes));
        out += '\n';
        break;
    }
    case FormatWebSocketU64Json:
        out = webSocketFrame(std::string(reinterpret_cast<const char*>(message), size_t(bytes)),
                             WebSocketFrame::Binary);
        break;
    default:
        break;
    }
    return out;
}

std::string TolviRpcAdapterTcp::webSocketFrame(std::string payload, int32_t opcode) {
    WebSocketFrame f(std::move(payload), opcode);
    // A client masks every frame with a fresh unpredictable key.
    if (role == RoleClient) {
        f.mask = true;
        fillRandom(f.maskingKey, 4);
    }
    return f.serialize();
}

// The length that is announced counts the JSON text alone. In plain frames a text of 27 bytes goes
// out as TolviJson:27:, the text and a newline that is not counted.
std::string TolviRpcAdapterTcp::frameJsonText(unsigned kind, const std::string& text) {
    std::string out;
    switch (effectiveSendingFormat) {
    case FormatJsonFrames:
        out = stringprintf("TolviJson:%lld:", (long long)text.size());
        out.reserve(out.size() + text.size() + 1);
        out += text;
        out += '\n';
        break;
    case FormatJsonRpcOverHttp:
        // Over HTTP the kind decides the start-line: what this side asks or tells is a POST of its
        // own, and a response is the answer to a POST of the peer.
        if (kind == 0xE0 || kind == 0xE1)
            out = "POST / HTTP/1.1\r\nAccept: application/json-rpc\r\n";
        else
            out = "HTTP/1.1 200 OK\r\n";
        out += "Content-Type: application/json-rpc\r\n";
        out += stringprintf("Content-Length: %lld\r\n\r\n", (long long)text.size());
        out.reserve(out.size() + text.size());
        out += text;
        break;
    case FormatWebSocketJson:
        out = webSocketFrame(text, WebSocketFrame::Text);
        break;
    default:
        break;
    }
    return out;
}

// Entry for messages going to the peer. Requests and the like go straight on, while a response
// must first be led back to the request it answers: by the id table for callers made up by this
// channel, or by the exchange noted for a registered instance.
uint32_t TolviRpcAdapterTcp::tolviHandleMessage(const uint64_t* message) {
    if (!message) throw TolviInternalError("TolviRpcAdapterTcp::tolviHandleMessage(): no message.");
    if (messageKind(message[0]) != 0xE2) return sendToPeer(message);
    // Counted from before the request counts as answered until the answer is queued.
    // A finishing connection's event thread looks again once the answer is no longer on its way.
    struct OnItsWay {
        TolviRpcAdapterTcp& adapter;
        explicit OnItsWay(TolviRpcAdapterTcp& a) : adapter(a) { ++adapter.answersOnTheirWay_; }
        ~OnItsWay() {
            --adapter.answersOnTheirWay_;
            if (adapter.isFinishing() && adapter.socketSet) adapter.socketSet->stopWaitForEvent();
        }
    } const onItsWay(*this);
    if (isChannelCaller(message[2])) {
        // The ids live in the second and third word, so a shorter message has nothing to restore
        // and is sent as it is.
        const uint64_t words = u64JsonValueSize(message);
        if (words >= 3) {
            // The message belongs to the caller and is const, so the ids are put back in a copy.
            std::vector<uint64_t> restored(message, message + words);
            ChannelCall call;
            // A response that matches no waiting call is dropped but reported as handled: its
            // sender could do nothing about it.
            if (!restoreChannelCallId(restored, call)) return E_ok;
            return sendToPeer(restored.data(), call.exchange, call.idText);
        }
    }
    // The exchange is kNoExchange unless the format orders its answers, and the frame is then
    // queued directly.
    return sendToPeer(message, takeInstanceExchange(message[1]));
}

// Does the bookkeeping, frames the message and queues it. A request that cannot reach the peer is
// answered with an error here, so that its caller does not wait for an answer that cannot come.
uint32_t TolviRpcAdapterTcp::sendToPeer(const uint64_t* message, uint64_t exchange,
                                        const std::string& idText) {
    const uint64_t words = u64JsonValueSize(message);
    const unsigned kind = messageKind(message[0]);
    if (kind == 0xE0) {
        if (!socket || !socket->isConnected()) {
            TolviReceivedRequest request(message, words);
            const uint64_t* response = request.setErrorResponse(
                E_not_connected, "Tolvi TCP client/server is not connected to a server/client.", "");
            if (router) router->tolviHandleMessage(response);
            return E_ok;
        }
        std::lock_guard<std::mutex> lock(inFlightLock);
        // Listed before the frame is queued: if queueing fails, answerUnsentRequest answers just
        // those requests it still finds in the list.
        in_flight_requests.push_back(message[1]);
    } else if (kind == 0xE2) {
        // Done before the frame goes out. The peer may use its new instance id as soon as it reads
        // this answer, and the id has to be known by then.
        noteOutgoingResponse(message, words);
    }
    if (logOn(2))
        logger->info("TolviRpcAdapterTcp::tolviHandleMessage(): sending over TCP (message=%s)\n",
                     u64JsonToJsonString(message, Json).c_str());
    std::string frame = frameMessage(message, words, idText);
    if (!socket) return E_ok;
    if (kind == 0xE2 && exchange != kNoExchange) {
        // An empty frame is passed on too, because the exchange has to count as answered for those
        // behind it to go out.
        answerExchange(exchange, std::move(frame));
        return E_ok;
    }
    // The whole frame in one append: frames of concurrent senders never interleave.
    if (!frame.empty() && !queueFrame(std::move(frame))) {
        // Responses and other kinds are dropped in silence when the queue refuses them, as nobody
        // waits for their outcome.
        if (kind == 0xE0) answerUnsentRequest(message, words);
        return E_ok;
    }
    sendPendingData();
    // A finishing connection closes once its last answer is out: its event thread looks again.
    if (isFinishing() && socketSet) socketSet->stopWaitForEvent();
    // Comes after the frame is queued and the event thread is awake, so waiting delays the
    // sender's next message and not this one.
    waitForPeer(kind == 0xE2);
    return E_ok;
}

void TolviRpcAdapterTcp::answerUnsentRequest(const uint64_t* message, uint64_t words) {
    {
        // Answered here only while the list still holds it: cancelInFlightRequests may have taken it.
        std::lock_guard<std::mutex> lock(inFlightLock);
        const auto it = std::find(in_flight_requests.begin(), in_flight_requests.end(), message[1]);
        if (it == in_flight_requests.end()) return;
        // Whoever takes the id from the list gives the answer, so the caller gets one error and
        // not two. The lock ends before the router is called, and a handler that sends again
        // through this adapter can take it.
        in_flight_requests.erase(it);
    }
    TolviReceivedRequest request(message, words);
    const uint64_t* response = request.setErrorResponse(
        E_not_connected,
        cut_.load() ? "Connection closed: the peer does not read its data."
                    : "Tolvi TCP client/server is not connected to a server/client.",
        "");
    if (router) router->tolviHandleMessage(response);
}

// Keeps the counts of the peer's open requests in step with the answers, and learns instance ids
// from answers to registrations.
void TolviRpcAdapterTcp::noteOutgoingResponse(const uint64_t* message, uint64_t words) {
    std::lock_guard<std::mutex> lock(peerLock_);
    // The check for zero keeps the count from wrapping around if an answer comes that was not
    // counted as a request.
    if (instanceCalls_ != 0 && peerInstances_.count(message[2])) --instanceCalls_;
    // Not every request takes part in holding the connection back, so the hold is released just
    // for ids that were noted as holding.
    if (heldInstanceCalls_.erase(message[1])) releaseHold();
    if (words < 5) return;
    // The erase comes first on purpose: a registration that failed, with a fourth word other than
    // zero, is settled as well and does not stay pending.
    if (pendingRegistrations_.erase(message[1]) == 0 || message[3] != 0) return;
    // The answer to the peer's registration names the instance it may now call as.
    try {
        // The result starts at the fifth word. If it cannot be read as an object with an instance
        // id, the exception is swallowed and no instance is added, while the answer still goes to
        // the peer.
        TolviU64JsonReader reader(message + 4, message + words);
        TolviU64JsonObjectReader object = reader.openObject();
        peerInstances_.insert(object.getMemberU64(kNameInstId));
    } catch (const TolviErrorException&) {
    }
}

// Requests whose caller had no instance of its own run under an id of this channel. This looks up
// that id and puts the peer's own back; false means that no such call is open.
bool TolviRpcAdapterTcp::restoreChannelCallId(std::vector<uint64_t>& response, ChannelCall& call) {
    bool known = false;
    if (channelOfCaller(response[2]) == channelId) {
        std::lock_guard<std::mutex> lock(peerLock_);
        const auto it = channelCalls_.find(uint32_t(response[1]));
        // The table is keyed by the low 32 bits of the id, so the high half is compared with the
        // caller separately.
        if (it != channelCalls_.end() && (response[1] >> 32) == response[2]) {
            call = std::move(it->second);
            if (call.holds) releaseHold();
            // The entry goes with its first answer; a second answer to the same id is then unknown
            // and dropped.
            channelCalls_.erase(it);
            known = true;
        }
    }
    if (!known) {
        if (logger)
            logger->error("TolviRpcAdapterTcp::tolviHandleMessage(): Dropping response to request id 0x%llX, "
                          "which this connection's peer did not send.\n",
                          (unsigned long long)response[1]);
        return false;
    }
    // The caller word is the upper half of the id: a peer id of 0x0000001200000007 gives the
    // caller 0x12.
    response[1] = call.peerId;
    response[2] = call.peerId >> 32;
    return true;
}

// Exchanges are numbered in the order in which they are opened, and the number stays valid while
// earlier ones leave the queue. If the first is 5 and two are open, the new one gets 5 + 3 - 1 =
// 7.
uint64_t TolviRpcAdapterTcp::openExchange() {
    std::lock_guard<std::mutex> lock(exchangeLock_);
    exchanges_.emplace_back();
    return firstExchange_ + exchanges_.size() - 1;
}

// Puts an answer in its slot and sends whatever is complete from the front. With 5, 6 and 7 open,
// an answer to 6 is held; the answer to 5 then sends 5 and 6, and 7 becomes the first.
void TolviRpcAdapterTcp::answerExchange(uint64_t exchange, std::string&& frame) {
    {
        std::lock_guard<std::mutex> lock(exchangeLock_);
        // The first comparison has to come before the subtraction, which would wrap for an
        // exchange that has left the queue. Such late answers, and second answers to one exchange,
        // are ignored.
        if (exchange < firstExchange_ || exchange - firstExchange_ >= exchanges_.size()) return;
        HttpExchange& slot = exchanges_[size_t(exchange - firstExchange_)];
        if (slot.answered) return;
        slot.answered = true;
        slot.answer = std::move(frame);
        heldAnswerBytes_ += slot.answer.size();
        // Queued under the lock: answers completed on two threads at once keep their order.
        while (!exchanges_.empty() && exchanges_.front().answered) {
            std::string out = std::move(exchanges_.front().answer);
            // Taken off before queueing, as from then on the bytes count in the socket's own
            // unsent data.
            heldAnswerBytes_ -= out.size();
            exchanges_.pop_front();
            ++firstExchange_;
            if (!out.empty() && !queueFrame(std::move(out))) break;
        }
        // Answers held behind one that does not come count as unsent: a peer that pipelines
        // without end behind it must not make this side hold them all.
        if (heldAnswerBytes_ > sendBufferLimit && socket->isConnected()) {
            if (logger)
                logger->warning(
                    "TolviRpcAdapterTcp: peer %s has %llu bytes of answers held behind an earlier one, "
                    "above the send limit of %llu bytes; closing the connection\n",
                    socket->peerText().c_str(), (unsigned long long)heldAnswerBytes_,
                    (unsigned long long)sendBufferLimit);
            socket->close();
            if (socketSet) socketSet->stopWaitForEvent();
        }
    }
    // Sending and waiting happen without exchangeLock_, or one slow peer's sender would block
    // every thread that opens or answers an exchange.
    sendPendingData();
    if (isFinishing() && socketSet) socketSet->stopWaitForEvent();
    waitForPeer(true);
}

// For answers made while a message is being handled. If that message opened an exchange, the
// answer takes its place in the order; otherwise it goes straight out.
void TolviRpcAdapterTcp::answerCurrent(std::string&& frame) {
    if (currentExchange_ != kNoExchange) {
        answerExchange(currentExchange_, std::move(frame));
        return;
    }
    if (queueFrame(std::move(frame))) sendPendingData();
}

size_t TolviRpcAdapterTcp::openExchanges() {
    std::lock_guard<std::mutex> lock(exchangeLock_);
    return exchanges_.size();
}

// Looks up the exchange of a registered instance's request and forgets it, so a repeated response
// to the same id gets kNoExchange.
uint64_t TolviRpcAdapterTcp::takeInstanceExchange(uint64_t requestId) {
    if (!ordersAnswers()) return kNoExchange;
    std::lock_guard<std::mutex> lock(exchangeLock_);
    const auto it = instanceExchanges_.find(requestId);
    if (it == instanceExchanges_.end()) return kNoExchange;
    const uint64_t exchange = it->second;
    instanceExchanges_.erase(it);
    return exchange;
}

// Asks about the requests that hold the connection, which are not all unanswered ones: see
// holdsConnection.
bool TolviRpcAdapterTcp::tooManyUnanswered() {
    std::lock_guard<std::mutex> lock(peerLock_);
    return holdingCalls_ >= kMaxUnansweredRequests;
}

// Just requests to instances in this process count towards the hold; without a connection
// interface none do.
bool TolviRpcAdapterTcp::holdsConnection(uint64_t target) const {
    return connectionInterface && connectionInterface->isInProcessInstance(target);
}

// The caller holds peerLock_, which guards the count. Reading starts again at half the limit and
// not right below it, so that a busy connection does not stop and start with each answer: with a
// limit of 8 it would stop at 8 and be woken on reaching 4.
void TolviRpcAdapterTcp::releaseHold() {
    if (holdingCalls_ == 0) return;
    --holdingCalls_;
    // A connection held back by its unanswered requests takes messages again.
    if (holdingCalls_ == kMaxUnansweredRequests / 2 && socketSet) {
        resume_.store(true);
        socketSet->stopWaitForEvent();
    }
}

bool TolviRpcAdapterTcp::isPeerInstance(uint64_t instId) {
    std::lock_guard<std::mutex> lock(peerLock_);
    return peerInstances_.count(instId) != 0;
}

// Adds the requests under ids of this channel to those made as registered instances; a finishing
// connection has to see zero here before it closes early.
size_t TolviRpcAdapterTcp::unansweredPeerRequests() {
    std::lock_guard<std::mutex> lock(peerLock_);
    return channelCalls_.size() + instanceCalls_;
}

size_t TolviRpcAdapterTcp::inFlightCount() {
    std::lock_guard<std::mutex> lock(inFlightLock);
    return in_flight_requests.size();
}

// ---------------------------------------------------------------------------------------------
// Passes of the event thread and the handshake

void TolviRpcAdapterTcp::processEventsServer() {
    // A pass that overruns pays later. Say the share is 10 ms and a pass takes 25 with work left:
    // it owes 15. The next pass sits out and lowers that to 5, and the one after it gets 10 - 5 =
    // 5 ms.
    passStartNs_ = nowNs();
    passShareNs_ = kPassShareNs - passDebtNs_;
    sittingOut_ = passDebtNs_ >= kPassShareNs;
    if (sittingOut_) passDebtNs_ -= kPassShareNs;
    processEvents("processEventsServer", true);
    // The debt was already lowered above; working it out anew from this pass would wipe out the
    // rest.
    if (sittingOut_) return;
    // Only a connection with more to do than its passes take owes: one slow message alone is no
    // flood.
    passDebtNs_ = unhandled_ && sharesPasses ? std::max<int64_t>(0, nowNs() - passStartNs_ - passShareNs_) : 0;
}
void TolviRpcAdapterTcp::processEventsClient() {
    processEvents("processEventsClient", false);
}

// One pass of the event thread. It loops so that a change of state is followed up in the same
// pass, and leaves when the state has no more to do without new input.
void TolviRpcAdapterTcp::processEvents(const char* name, bool server) {
    if (logOn(1)) logger->info("TolviRpcAdapterTcp::%s(): enter (state=%d)\n", name, state);
    // Recorded on each pass, so that waitForPeer can tell the thread it must not block even if
    // another thread takes over the passes.
    ownerThread_.store(std::this_thread::get_id());
    if (cut_.load() && state == Connected) {
        // The close frame for a peer that does not read gets out, or its time runs out.
        state = Closing;
        refusalEnd_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCutCloseSendMs);
    }
    for (;;) {
        if (state == Disconnected) {
            // Reached on every path that runs into Disconnected inside this loop, so requests to
            // the peer get an outcome when the connection goes.
            cancelInFlightRequests();
            break;
        }
        if (state == Closing) {
            continueRefusal();
            // Goes round once more to cancel the requests in flight now, since there may be no
            // further event on a closed socket.
            if (state == Disconnected) continue;
            break;
        }
        if (state == HandshakePending) {
            if (!server) break;
            socket->sendReceive();
            tryToEstablishConnectionFromServerSide();
            // A peer that ended its stream before its handshake was whole sends nothing more.
            if (state == HandshakePending && socket->inputEnded()) closeConnection();
            // A finished handshake falls through to reading, because the peer may have sent its
            // first message right behind the header.
            if (state != Connected) break;
            if (logOn(1)) logger->info("TolviRpcAdapterTcp::%s(): enter (state=%d)\n", name, state);
        }
        if (state != Connected) break;
        const int32_t rc = socket->sendReceive();
        if (rc == E_ok) {
            handleIncomingMessages();
            if (server && isFinishing()) finishAfterInput();
            break;
        }
        // A timeout leaves the connection as it is; other errors close it, and the loop then comes
        // round to the Disconnected branch.
        if (rc == E_timeout) break;
        if (socket->isConnected()) socket->close();
        state = Disconnected;
        if (logOn(1)) logger->info("TolviRpcAdapterTcp::%s(): enter (state=%d)\n", name, state);
    }
    if (logOn(1)) logger->info("TolviRpcAdapterTcp::%s(): leave (state=%d)\n", name, state);
}

// Gives the time left for the handshake, or for sending the last bytes when Closing. As with the
// other MsLeft methods, -1 means that no deadline runs and 0 that it has passed.
int64_t TolviRpcAdapterTcp::handshakeMsLeft() const {
    using namespace std::chrono;
    if (state == Closing) {
        const int64_t left = duration_cast<milliseconds>(refusalEnd_ - steady_clock::now()).count();
        return left < 0 ? 0 : left;
    }
    if (state != HandshakePending || role != RoleServer) return -1;
    const int64_t elapsed = duration_cast<milliseconds>(steady_clock::now() - handshakeStart_).count();
    // Halving the maximum keeps a huge setting from turning negative when it is made signed.
    const int64_t left = int64_t(std::min<uint64_t>(handshakeTimeoutMs, INT64_MAX / 2)) - elapsed;
    return left < 0 ? 0 : left;
}

// True for a server that takes no more input, either by its own decision or because the peer ended
// its stream. Answers still owed may go out after that.
bool TolviRpcAdapterTcp::isFinishing() const {
    return role == RoleServer && socket && (stopReading_ || socket->inputEnded());
}

int64_t TolviRpcAdapterTcp::finishMsLeft() const {
    if (state != Connected || !finishing_) return -1;
    using namespace std::chrono;
    const int64_t left = duration_cast<milliseconds>(finishEnd_ - steady_clock::now()).count();
    return left < 0 ? 0 : left;
}

void TolviRpcAdapterTcp::finishAfterInput() {
    // Whole messages left for a later pass (its share spent, or its answers awaited) come first.
    if (state != Connected || !socket->isConnected() || ((unhandled_ || heldBack_) && !stopReading_)) return;
    // Nothing completes what the peer left unfinished, and nothing it sends now is read.
    socket->consumePendingReceivedData(SIZE_MAX);
    partialFrame_ = false;
    awaitedBytes_ = 0;
    // The deadline is set once, at the first pass that finds the input done, and later passes do
    // not push it back.
    if (!finishing_) {
        finishing_ = true;
        finishEnd_ = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(std::min<uint64_t>(frameTimeoutMs, INT32_MAX));
    }
    // In this order: an answer counts as on its way before its request counts as answered, and is
    // queued before it stops being on its way.
    const bool answered =
        unansweredPeerRequests() == 0 && answersOnTheirWay_.load() == 0 && openExchanges() == 0;
    // Closes as soon as every answer is out, or when the time is up even if some are still
    // missing.
    if ((answered && socket->pendingSendDataSize() == 0) || finishMsLeft() == 0) {
        if (logOn(0))
            logger->info("TolviRpcAdapterTcp: peer %s ended its stream; closing the connection\n",
                         socket->peerText().c_str());
        // Orderly: a peer that still sends must read its answers, not a reset.
        socket->closeOrderly();
        state = Disconnected;
    }
}

int64_t TolviRpcAdapterTcp::frameMsLeft() const {
    if (state != Connected || !partialFrame_) return -1;
    using namespace std::chrono;
    const int64_t elapsed = duration_cast<milliseconds>(steady_clock::now() - partialSince_).count();
    const int64_t left = int64_t(std::min<uint64_t>(frameTimeoutMs, INT64_MAX / 2)) - elapsed;
    return left < 0 ? 0 : left;
}

// Limits how long a begun message may stay unfinished. The clock runs from the first look that
// finds leftover bytes and restarts if a whole message was consumed, but not when a few more bytes
// arrive, so a peer sending byte by byte gains no time.
void TolviRpcAdapterTcp::checkPartialFrame(bool consumed) {
    if (state != Connected || socket->receivedDataSize() == 0) {
        partialFrame_ = false;
        return;
    }
    if (!partialFrame_ || consumed) {
        partialFrame_ = true;
        partialSince_ = std::chrono::steady_clock::now();
    }
    if (frameMsLeft() != 0) return;
    if (logger)
        logger->warning(
            "TolviRpcAdapterTcp: peer %s left a message of %llu bytes so far incomplete for %llu ms; "
            "closing the connection\n",
            socket->peerText().c_str(), (unsigned long long)socket->receivedDataSize(),
            (unsigned long long)frameTimeoutMs);
    closeConnection();
}

// Closes at once if the answer is fully sent. Otherwise the state turns to Closing and later
// passes send the rest, so the event thread does not wait for this peer.
void TolviRpcAdapterTcp::refuseHandshake(const std::string& answer) {
    sendRaw(answer);
    if (!socket || !socket->isConnected() || socket->pendingSendDataSize() == 0) {
        closeConnection();
        return;
    }
    state = Closing;
    refusalEnd_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRefusalSendMs);
}

// Serves refused handshakes and cut peers alike, as both just have bytes to send before
// refusalEnd_.
void TolviRpcAdapterTcp::continueRefusal() {
    socket->sendReceive();
    // What the peer sends now is not read: it only must not fill the receive buffer.
    socket->consumePendingReceivedData(socket->receivedDataSize());
    if (socket->isConnected() && socket->pendingSendDataSize() == 0) {
        // What is with the kernel still gets out: no reset over input that came in meanwhile.
        socket->closeOrderly();
        state = Disconnected;
    } else if (!socket->isConnected() || handshakeMsLeft() == 0) {
        closeConnection();
    }
}

void TolviRpcAdapterTcp::tryToEstablishConnectionFromServerSide() {
    const char* const fn = "TolviRpcAdapterTcp::tryToEstablishConnectionFromServerSide()";
    if (logOn(0)) logger->info("%s: enter (state=%d)\n", fn, state);
    if (!socket->isConnected()) {
        if (state != Disconnected) {
            state = Disconnected;
            if (logOn(0)) logger->info("%s: state=%d\n", fn, state);
        }
    } else if (state == Disconnected) {
        if (logOn(0)) logger->info("%s: state=%d\n", fn, state);
        state = HandshakePending;
        handshakeStart_ = std::chrono::steady_clock::now();
    }
    // The header is looked at through a copy and stays in the socket until parseHeader takes it,
    // so an incomplete one is simply looked at again on the next pass.
    if (state == HandshakePending && socket->pendingSendDataSize() == 0) {
        const std::string data = socket->peekPendingReceivedData();
        const size_t end = data.find("\r\n\r\n");
        if ((end == std::string::npos && data.size() > kTolviTcpMaxHeaderSize) ||
            (end != std::string::npos && end > kTolviTcpMaxHeaderSize)) {
            // A peer that never ends its header must not make this side hold its bytes.
            if (logger)
                logger->warning("%s: handshake header longer than %llu bytes; closing the connection\n", fn,
                                (unsigned long long)kTolviTcpMaxHeaderSize);
            refuseHandshake(kHeaderTooLarge);
        } else if (end != std::string::npos) {
            std::string errorResponse;
            const int32_t rc = parseHeader(errorResponse);
            if (logOn(0))
                logger->info("%s: parseHeader()=%s, errorResponse='%s'\n", fn, errorCodeToString(rc),
                             toQuotedString(errorResponse, false).c_str());
            if (rc != E_ok) {
                refuseHandshake(errorResponse);
            } else {
                // The format chosen by parseHeader decides the answer. JSON-RPC over HTTP gets
                // none here: the POST is itself the first request, still lies in the socket, and
                // its response is the answer.
                if (effectiveSendingFormat == FormatWebSocketU64Json ||
                    effectiveSendingFormat == FormatWebSocketJson) {
                    std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                         "Connection: upgrade\r\nSec-WebSocket-Accept: ";
                    answer += acceptKey;
                    answer += "\r\n";
                    answer += effectiveSendingFormat == FormatWebSocketU64Json
                                  ? "Sec-WebSocket-Protocol: TolviU64Json\r\n"
                                  : "Sec-WebSocket-Protocol: TolviJson\r\n";
                    answer += "\r\n";
                    sendRaw(answer);
                } else if (effectiveSendingFormat != FormatJsonRpcOverHttp) {
                    sendRaw("TolviRpc/1.0 200 OK\r\nSupported-Formats: TolviU64Json, TolviJson, "
                            "JsonRpcOverHttp\r\n\r\n");
                }
                // Set after the handshake answer is queued, so that answers to messages read from
                // now on come behind it.
                state = Connected;
                if (logOn(0)) logger->info("%s: state=%d\n", fn, state);
            }
        }
    }
    // Checked after the header was tried, so a header that is complete in the last moment still
    // counts.
    if (state == HandshakePending && handshakeMsLeft() == 0) {
        if (logger)
            logger->warning("%s: no handshake within %llu ms; closing the connection\n", fn,
                            (unsigned long long)handshakeTimeoutMs);
        closeConnection();
    }
    if (logOn(0)) logger->info("%s: leave (state=%d)\n", fn, state);
}

// Returns the first header of that name, skipping the start-line. The colon must follow directly,
// so asking for Origin does not match a line such as Origin-Trial: x. If none is found the value
// is left untouched.
bool TolviRpcAdapterTcp::headerValue(const std::vector<std::string>& lines, const std::string& name,
                                     std::string& value) {
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.size() > name.size() && l[name.size()] == ':' && startsWithIgnoreCase(l, name)) {
            value = trim(l.substr(name.size() + 1));
            return true;
        }
    }
    return false;
}

// An empty result grants access; anything else is the refusal to send. The token is asked of every
// method, and the origin just of POST and GET.
std::string TolviRpcAdapterTcp::checkAccess(const std::vector<std::string>& lines,
                                            const std::string& method) {
    if (!accessToken.empty()) {
        std::string auth;
        const bool given = headerValue(lines, "Authorization", auth);
        // The value is cut after the 7 characters of the scheme and its space, which the check
        // before it has made sure are there.
        if (!given || !startsWith(auth, "Bearer ") ||
            !constantTimeEquals(trim(auth.substr(7)), accessToken)) {
            if (logger)
                logger->warning("TolviRpcAdapterTcp::parseHeader(): peer %s did not authenticate\n",
                                socket ? socket->peerText().c_str() : "?");
            return kUnauthorized;
        }
    }
    if (method == "POST" || method == "GET") {
        // Only browsers send an Origin; a page must not reach the debug server unless allowed.
        std::string origin;
        // A request without this header passes. One that has it needs an exact match in the list,
        // with scheme and port as they are written there.
        if (headerValue(lines, "Origin", origin)) {
            bool allowed = false;
            for (const std::string& o : allowedOrigins)
                allowed = allowed || o == origin;
            if (!allowed) {
                if (logger)
                    logger->warning("TolviRpcAdapterTcp::parseHeader(): refusing origin %s\n",
                                    toQuotedString(origin, true).c_str());
                return kForbiddenOrigin;
            }
        }
    }
    return std::string();
}

// Takes the requested format if the peer has it, else format 0, else the lowest the peer offers.
// With the bits 0x30 and format 2 requested, neither bit 2 nor bit 0 is set, so it becomes 4.
void TolviRpcAdapterTcp::chooseFormat() {
    if (formatsSupportedByPeer & (uint64_t(1) << requestedFormat))
        effectiveSendingFormat = requestedFormat;
    else if (formatsSupportedByPeer & 1)
        effectiveSendingFormat = 0;
    else
        effectiveSendingFormat = lowestBit(formatsSupportedByPeer);
}

// Reads the peer's handshake header for both roles and sets the sending format. On failure a
// server gets the answer to send in errorResponse, and a client gets the header text it received.
int32_t TolviRpcAdapterTcp::parseHeader(std::string& errorResponse) {
    const bool server = role == RoleServer;
    errorResponse.clear();
    const std::string data = socket->peekPendingReceivedData();
    const size_t end = data.find("\r\n\r\n");
    const std::string headerText = end == std::string::npos ? data : data.substr(0, end);
    // Includes the four bytes of the blank line, so that what is left in the socket starts with
    // the first message.
    const size_t headerBytes = end == std::string::npos ? data.size() : end + 4;
    if (logOn(0))
        logger->info("TolviRpcAdapterTcp::parseHeader(): got headerText='%s'\n",
                     toQuotedString(headerText, false).c_str());
    std::vector<std::string> lines = splitString(headerText, '\n', 0, true);
    if (lines.empty()) {
        errorResponse = server ? kStartLineMissing : headerText;
        socket->consumePendingReceivedData(headerBytes);
        return E_not_compatible;
    }
    const std::vector<std::string> words = splitString(lines[0], ' ', 3, true);
    const std::string method = words.empty() ? std::string() : words[0];
    bool consumed = false;
    auto consumeHeader = [&] {
        // Guarded, because fail calls it as well: a second call would eat the bytes that follow
        // the header.
        if (!consumed) socket->consumePendingReceivedData(headerBytes);
        consumed = true;
    };
    // A POST header stays: the HTTP receive parser reads it again with its body.
    if (!(server && method == "POST")) consumeHeader();
    auto fail = [&](const std::string& answer) {
        // A refused POST has to be consumed here, as no receive parser will come to read it.
        consumeHeader();
        errorResponse = server ? answer : headerText;
        return E_not_compatible;
    };
    if (words.size() < 3) return fail(kStartLineInvalid);
    // A client accepts one of two answers: 200 to its CONNECT or 101 to its WebSocket upgrade.
    if (!server) {
        if (!((words[0] == "TolviRpc/1.0" && words[1] == "200") ||
              (words[0] == "HTTP/1.1" && words[1] == "101")))
            return fail(std::string());
    } else if (method == "CONNECT") {
        if (words[1] != "/") return fail(kNotFound);
        if (!startsWith(words[2], "TolviRpc/")) return fail(kOnlyTolviRpc);
        if (words[2] != "TolviRpc/1.0") return fail(kVersionNotSupported);
    } else if (method != "POST" && method != "GET") {
        return fail(kMethodNotAllowed);
    } else if (method == "GET" && std::none_of(lines.begin() + 1, lines.end(), [](const std::string& line) {
                   return startsWithIgnoreCase(line, "Upgrade:");
               })) {
        return fail(kGetWithoutUpgrade);
    } else {
        if (words[1] != "/") return fail(kNotFound);
        if (words[2] != "HTTP/1.1") return fail(kHttpVersionNotSupported);
    }
    if (server) {
        // Comes before the format lines are read, so a peer without access learns nothing about
        // which formats would fit.
        const std::string refusal = checkAccess(lines, method);
        if (!refusal.empty()) return fail(refusal);
    }
    parseHeaderLines(lines, method);
    if (logOn(0))
        logger->info("TolviRpcAdapterTcp::parseHeader(): formatsSupportedByPeer=0x%llx (bitfield)\n",
                     (unsigned long long)formatsSupportedByPeer);
    if (formatsSupportedByPeer == 0) return fail(kNotImplemented);
    chooseFormat();
    if ((effectiveSendingFormat == FormatWebSocketU64Json || effectiveSendingFormat == FormatWebSocketJson) &&
        !isSha1Available()) {
        if (logger) logger->warning("%s\n", kSha1Missing);
        return fail(kNotImplemented);
    }
    return E_ok;
}

// Collects the peer's formats as bits numbered like the formats, since chooseFormat shifts by
// them: Supported-Formats:TolviJson,JsonRpcOverHttp sets bits 2 and 3, which is 0xC. For a client,
// method is the first word of the server's status line.
void TolviRpcAdapterTcp::parseHeaderLines(const std::vector<std::string>& lines, const std::string& method) {
    formatsSupportedByPeer = 0;
    if (method == "CONNECT" || method == "TolviRpc/1.0") {
        for (size_t i = 1; i < lines.size(); ++i) {
            if (!startsWith(lines[i], "Supported-Formats:")) continue;
            for (const std::string& w : splitString(lines[i].substr(18), ',', 0, true)) {
                if (w == "TolviU64Json" || w == "TolviCbor") formatsSupportedByPeer |= 1u << 0;
                if (w == "TolviJson") formatsSupportedByPeer |= 1u << 2;
                if (w == "JsonRpcOverHttp") formatsSupportedByPeer |= 1u << 3;
            }
        }
    } else if (method == "POST") {
        formatsSupportedByPeer = 1u << 3;
    } else if (method == "GET" || method == "HTTP/1.1") {
        bool upgrade = false;
        std::string key;
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            if (equalsIgnoreCase(l, "Upgrade: websocket")) {
                upgrade = true;
            } else if (startsWithIgnoreCase(l, "Sec-WebSocket-Key: ")) {
                key = l.substr(19);
            } else if (startsWithIgnoreCase(l, "Sec-WebSocket-Accept: ")) {
                key = l.substr(22);
            } else if (startsWithIgnoreCase(l, "Sec-WebSocket-Protocol:")) {
                for (const std::string& w : splitString(l.substr(23), ',', 0, true)) {
                    if (w == "TolviU64Json") formatsSupportedByPeer |= 1u << 4;
                    if (w == "TolviJson") formatsSupportedByPeer |= 1u << 5;
                }
            }
        }
        // The format bits may be set already by a protocol line, so they are cleared: without
        // upgrade and key there is no WebSocket, whatever was offered.
        if (!upgrade || key.empty()) {
            formatsSupportedByPeer = 0;
            return;
        }
        if (formatsSupportedByPeer == 0) return;
        // Chosen here already because the SHA-1 check and the accept key below depend on its being
        // a WebSocket format; parseHeader repeats it with the same result.
        chooseFormat();
        if ((effectiveSendingFormat == FormatWebSocketU64Json ||
             effectiveSendingFormat == FormatWebSocketJson) &&
            !isSha1Available()) {
            if (logger) logger->warning("%s\n", kSha1Missing);
            formatsSupportedByPeer = 0;
            return;
        }
        if (role == RoleClient) {
            // The client worked out the expected value from its own nonce in handshakeClient.
            // Another value shows that the answer does not belong to this request, and clearing
            // the formats makes parseHeader fail.
            if (key != acceptKey) {
                if (logger)
                    logger->warning(
                        "TolviRpcAdapterTcp::parseHeaderLines(): unpected accept key; expected %s but "
                        "got %s\n",
                        acceptKey.c_str(), key.c_str());
                closeConnection();
                formatsSupportedByPeer = 0;
            }
        } else {
            acceptKey = webSocketAcceptKey(key);
        }
    }
}

// Sends the client's request and waits on the calling thread until the answer is in, the peer
// hangs up or the time is over. It needs a connected socket and the state Disconnected, as attach
// leaves it.
int32_t TolviRpcAdapterTcp::handshakeClient(std::string& errorResponse, uint32_t timeoutMs) {
    if (!socket || !socket->isConnected() || role == RoleServer || state != Disconnected)
        return E_socket_error;
    role = RoleClient;
    // Plain HTTP has no handshake to wait for: the first POST carries everything, so the
    // connection counts as ready.
    if (requestedFormat == FormatJsonRpcOverHttp) {
        effectiveSendingFormat = FormatJsonRpcOverHttp;
        state = Connected;
        if (logOn(0))
            logger->info(
                "TolviRpcAdapterTcp::handshakeClient(): assuming connected (effectiveSendingFormat=%d)\n",
                effectiveSendingFormat);
        return E_ok;
    }
    if (requestedFormat == FormatWebSocketU64Json || requestedFormat == FormatWebSocketJson) {
        // A fresh 16-byte random nonce per connection, as the WebSocket handshake asks.
        std::string nonce(16, '\0');
        fillRandom(&nonce[0], nonce.size());
        const std::string key = base64Encode(nonce);
        // Kept until the answer comes, for parseHeaderLines to compare.
        acceptKey = webSocketAcceptKey(key);
        std::string host = hostHeader;
        // Without a configured host name the peer's address stands in. Its bytes are in network
        // order and can be printed one by one as they lie: 127, 0, 0, 1.
        if (host.empty()) {
            sockaddr_in a;
            socklen_t len = sizeof a;
            std::memset(&a, 0, sizeof a);
            ::getpeername(socket->fd(), reinterpret_cast<sockaddr*>(&a), &len);
            const unsigned char* b = reinterpret_cast<const unsigned char*>(&a.sin_addr.s_addr);
            host = stringprintf("%u.%u.%u.%u:%d", b[0], b[1], b[2], b[3], int(ntohs(a.sin_port)));
        }
        std::string request =
            "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Version: "
            "13\r\nSec-WebSocket-Key: ";
        request += key + "\r\nHost: " + host + "\r\nSec-WebSocket-Protocol: ";
        request += requestedFormat == FormatWebSocketU64Json ? "TolviU64Json, TolviJson" : "TolviJson";
        request += "\r\n";
        if (!accessToken.empty()) request += "Authorization: Bearer " + accessToken + "\r\n";
        request += "\r\n";
        socket->addPendingSendData(request);
    } else {
        std::vector<std::string> list;
        // Offers the requested format and the plain JSON one as a fallback: format 0 offers both,
        // format 2 just TolviJson.
        if (requestedFormat <= 0) list.push_back("TolviU64Json");
        if (requestedFormat <= 2) list.push_back("TolviJson");
        std::string request = "CONNECT / TolviRpc/1.0\r\nSupported-Formats: ";
        for (size_t i = 0; i < list.size(); ++i)
            request += (i ? ", " : "") + list[i];
        request += "\r\n";
        if (!accessToken.empty()) request += "Authorization: Bearer " + accessToken + "\r\n";
        request += "\r\n";
        socket->addPendingSendData(request);
    }
    sendPendingData();
    // A set of its own, so that waiting here does not need the event thread or disturb its set.
    TolviTcpSocketSet set(logger, verbose);
    set.add(socket);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (logOn(0))
        logger->info("TolviRpcAdapterTcp::handshakeClient(): sending CONNECT and waiting for response\n");
    for (;;) {
        socket->sendReceive();
        // The answer is looked for before the connection is checked below, so a refusal from a
        // peer that hangs up right after it is still read and returned.
        if (socket->pendingSendDataSize() == 0 && contains(socket->peekPendingReceivedData(), "\r\n\r\n")) {
            const int32_t rc = parseHeader(errorResponse);
            if (rc != E_ok) {
                closeConnection();
                return rc;
            }
            state = Connected;
            if (logOn(0))
                logger->info("TolviRpcAdapterTcp::handshakeClient(): connected (effectiveSendingFormat=%d)\n",
                             effectiveSendingFormat);
            return E_ok;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (!socket->isConnected()) return E_not_connected; // the peer hung up without an answer
        if (left <= 0) {
            if (logOn(0))
                logger->info("TolviClient::handshakeClient(): timeout (no response for %d ms, "
                             "peekPendingReceivedData()='%s')\n",
                             int(timeoutMs),
                             toQuotedString(socket->peekPendingReceivedData(), false).c_str());
            // A timeout does not close the socket or change the state; that is left to the caller.
            return E_timeout;
        }
        set.waitForEvent(int32_t(std::min<int64_t>(left, INT32_MAX)));
    }
}

// May be called repeatedly: a socket that is already closed gives E_ok, and the state is
// Disconnected in any case. Requests in flight are not cancelled here but by the next pass.
int32_t TolviRpcAdapterTcp::closeConnection() {
    int32_t rc = E_ok;
    if (socket && socket->isConnected()) rc = socket->close();
    state = Disconnected;
    return rc;
}

std::string TolviRpcAdapterTcp::closeFrame(uint16_t statusCode, const std::string& reason) {
    std::string payload;
    // The status goes first, high byte before low byte as the WebSocket protocol has it: 1002 is
    // 0x03EA and is sent as 03 EA.
    payload.push_back(char(statusCode >> 8));
    payload.push_back(char(statusCode & 0xFF));
    payload += reason;
    return webSocketFrame(std::move(payload), WebSocketFrame::Close);
}

// The close frame gets one try at sending and the socket is closed right after, without waiting
// for a slow peer. refuseHandshake and cutStalledPeer take the longer way through Closing instead.
void TolviRpcAdapterTcp::closeWebSocket(uint16_t statusCode, const std::string& reason) {
    if (socket) {
        socket->addPendingSendData(closeFrame(statusCode, reason));
        sendPendingData();
        if (socket->isConnected()) socket->close();
    }
    state = Disconnected;
}

} // namespace impl
} // namespace tolvi
