// The receive side of a connection: cutting the received bytes into messages, handing them to the
// router, and answering what is left unanswered when the connection ends.
#include "debug/tolvi/tolvi_json_parser.h"
#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_text.h"
#include "debug/tolvi/tolvi_u64json_reader.h"
#include "debug/tolvi/tolvi_u64json_writer.h"
#include "debug/tolvi/transport/tolvi_rpc_adapter_tcp.h"
#include "debug/tolvi/transport/tolvi_websocket.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tolvi {
namespace impl {

using namespace r0main;

namespace {

#define PARSER_PREFIX "TolviTcpServer::handleIncomingMessagesFromClient(): "

// The shortest whole message of the frame formats: "TolviJson:0:\n".  Shorter data waits.
constexpr size_t kMinimumParseBytes = 13;
// Bytes read ahead of the messages a connection's passes have handled.
constexpr uint64_t kReadAhead = 64 * 1024;
constexpr uint64_t kReadAheadOverShare = 4 * 1024;
const std::string kU64JsonPrefix = "TolviU64Json:";
const std::string kJsonPrefix = "TolviJson:";
const std::string kCborPrefix = "TolviCbor:";
constexpr TolviPackedString kNameChannelId("channelId");
constexpr TolviPackedString kNameSendIntegersAsObjects("__sendIntegersAsObjects");
constexpr TolviPackedString kNameAInstId("aInstId");
constexpr TolviPackedString kNamePath("path");

// The whole size of the WebSocket frame at the start of data, once its header is there; else 0.
size_t webSocketFrameSize(std::string_view data) {
    if (data.size() < 2) return 0;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(data.data());
    size_t header = 2 + ((b[1] & 0x80) ? 4 : 0);
    uint64_t length = b[1] & 0x7F;
    const size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (data.size() < 2 + extra) return 0;
    if (extra) {
        length = 0;
        for (size_t i = 0; i < extra; ++i)
            length = (length << 8) | b[2 + i];
    }
    header += extra;
    // Over-sized frames were refused before this is asked.
    return length > SIZE_MAX - header ? 0 : header + size_t(length);
}

bool begins(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Ends the length characters at `at` with a NUL for as long as it lives, for a parser that reads up
// to one, and puts back the byte it replaced.  The bytes are the socket's receive buffer, which only
// the receiving thread touches, and are always followed by one more byte (the buffer's own NUL).
class TerminatedText {
public:
    TerminatedText(const char* at, size_t length) : end_(const_cast<char*>(at) + length), saved_(*end_) {
        *end_ = '\0';
    }
    ~TerminatedText() { *end_ = saved_; }
    TerminatedText(const TerminatedText&) = delete;
    TerminatedText& operator=(const TerminatedText&) = delete;

private:
    char* end_;
    char saved_;
};

} // namespace

void TolviRpcAdapterTcp::consume(std::string_view& copy, size_t count) {
    // The socket's buffer gives up the bytes once, at the end of the pass (a large message's at once,
    // see consumeMessage).
    count = std::min(count, copy.size());
    copy.remove_prefix(count);
    passConsumed_ += count;
}

void TolviRpcAdapterTcp::consumeMessage(std::string_view& copy, size_t count) {
    consume(copy, count);
    if (count < kReleasedMessageBytes) return;
    // Taken out of the message's bytes already: they go before the message is handed on, so that a
    // large one is not held as received bytes and as words at once.
    socket->consumePendingReceivedData(passConsumed_);
    passConsumed_ = 0;
    copy = socket->receivedView();
}

void TolviRpcAdapterTcp::refuseSize(uint64_t length, const char* httpAnswer) {
    if (logger)
        logger->error(PARSER_PREFIX "Received message of with implausible size (%llu). Ignoring.\n",
                      (unsigned long long)length);
    if (logger)
        logger->error("TolviRpcAdapterTcp: message of %llu bytes above the limit of %llu bytes; closing the "
                      "connection\n",
                      (unsigned long long)length, (unsigned long long)maxMessageSize);
    if (httpAnswer) {
        socket->addPendingSendData(httpAnswer);
        sendPendingData();
    }
    closeConnection();
}

namespace {

// The id member of a JSON-RPC text as the peer wrote it when it is a negative JSON integer, which the
// message holds as its unsigned 64-bit pattern (-1 as 18446744073709551615); else empty, and the
// answer carries the id's plain form.
std::string negativeIdText(const char* text, size_t length) {
    std::string id;
    if (!findJsonRpcIdText(text, length, id) || id.size() < 2 || id.size() > 20 || id[0] != '-' ||
        (id[1] == '0' && id.size() > 2) ||
        !std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string();
    return id;
}

} // namespace

void TolviRpcAdapterTcp::handOverJsonFrame(std::string_view& copy, size_t textStart, size_t length,
                                           size_t frameSize, bool httpRequest) {
    // Every answer made for this message on this thread, and every later one, is its exchange's.
    currentExchange_ = httpRequest && ordersAnswers() ? openExchange() : kNoExchange;
    currentRouted_ = false;
    // Parsed where it was received, and its bytes given up before the message goes on.
    TolviU64Buffer words;
    bool parsed;
    {
        const TerminatedText text(copy.data() + textStart, length);
        currentIdText_ = negativeIdText(copy.data() + textStart, length);
        parsed = parseJson(copy.data() + textStart, length, words);
    }
    consumeMessage(copy, frameSize);
    if (parsed) {
        const bool request = messageKind(words.begin[0]) == 0xE0;
        handleIncomingMessage(words.begin, words.size());
        // Nothing answers a notification (or an answer a client posts); its HTTP request still ends.
        if (httpRequest && !request) answerCurrent("HTTP/1.1 204 No Content\r\n\r\n");
    }
    // A request dropped on its way (not a message after all) still gets its HTTP answer: without
    // it every later answer would wait behind it.
    if (currentExchange_ != kNoExchange && !currentRouted_)
        answerWithoutNumericId(kJsonRpcInvalidRequest, "Invalid Request: nothing answers it", "null");
    currentExchange_ = kNoExchange;
    currentIdText_.clear();
}

bool TolviRpcAdapterTcp::parseJson(const char* text, size_t length, TolviU64Buffer& words) {
    try {
        parseJsonIntoU64Json(text, length, &words);
    } catch (const TolviErrorException& e) {
        if (e.getErrorCode() == E_argument_type_mismatch) {
            // A request whose target is of the wrong type: answered as an argument's error.
            answerUnreadable(text, length, E_argument_type_mismatch, e.getMessage(), e.getData());
            return false;
        }
        if (logger)
            logger->error(PARSER_PREFIX "TolviJson: Error while parsing JSON:\n%s\n", e.getMessage().c_str());
        answerUnreadable(text, length, kJsonRpcParseError, "Parse error: " + e.getMessage());
        return false;
    }
    if (words.empty() || !isMessageHeader(words.begin[0])) {
        if (logger)
            logger->error("TolviRpcAdapterTcp::handleIncomingMessage(): Ignoring malformatted message.\n");
        answerUnreadable(text, length, kJsonRpcInvalidRequest, "Invalid Request: no JSON-RPC 2.0 message");
        return false;
    }
    return true;
}

void TolviRpcAdapterTcp::answerUnreadable(const char* text, size_t length, int32_t code, std::string why,
                                          const std::string& data) {
    if (why.size() > kMaxErrorTextBytes) why = why.substr(0, kMaxErrorTextBytes) + "...";
    // The peer needs no more of its own text than a line.  An id the messages cannot carry (a
    // string, a fraction, null) is echoed in a JSON-RPC answer of its own: a client waiting for it
    // must not wait for ever.
    uint64_t id = 0;
    if (!findJsonRpcId(text, length, id)) {
        std::string idText;
        if (code == kJsonRpcInvalidRequest && findJsonRpcIdText(text, length, idText))
            why = "Invalid Request: the id is no integer of 64 bits";
        answerWithoutNumericId(code, why, echoedJsonRpcId(text, length));
        return;
    }
    TolviU64Buffer response;
    TolviU64JsonWriter w = TolviU64JsonWriter::openResponse(response, id, code);
    response.appendString(why);
    appendErrorData(response, data);
    w.finishResponse();
    sendToPeer(response.begin, currentExchange_, currentIdText_);
}

void TolviRpcAdapterTcp::answerWithoutNumericId(int32_t code, const std::string& why, const std::string& idText) {
    const std::string body = "{\"jsonrpc\":\"2.0\",\"id\":" + idText + ",\"error\":{\"code\":" +
                             std::to_string(code) + ",\"message\":" + TolviValue::makeString(why).toJsonString(Json) +
                             "}}";
    std::string answer;
    switch (effectiveSendingFormat) {
    case FormatJsonRpcOverHttp:
        answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json-rpc\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body;
        break;
    case FormatJsonFrames:
    case FormatWebSocketJson:
        answer = frameJsonText(0xE2, body);
        break;
    default:
        // The binary formats carry no JSON text.
        return;
    }
    answerCurrent(std::move(answer));
}

void TolviRpcAdapterTcp::refuseHttpRequest(std::string_view& copy, const char* status,
                                           const std::string& why) {
    if (logger)
        logger->error("TolviRpcAdapterTcp: HTTP request from %s refused (%s): %s; closing the connection\n",
                      socket->peerText().c_str(), status, why.c_str());
    // Where this request ends cannot be told, so nothing after it is read; the answers of the
    // requests before it go first.
    const std::string text = why + "\n";
    std::string answer = std::string("HTTP/1.1 ") + status +
                         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
                         "\r\nConnection: close\r\n\r\n" + text;
    currentExchange_ = ordersAnswers() ? openExchange() : kNoExchange;
    answerCurrent(std::move(answer));
    currentExchange_ = kNoExchange;
    consume(copy, copy.size());
    stopReading_ = true;
}

std::vector<uint64_t> TolviRpcAdapterTcp::messageWords(const char* bytes, size_t length) {
    // Checked here, before any word is read: whole words, and exactly the words the header announces.
    if (length % 8 != 0 || length < 8) {
        if (logger)
            logger->error("TolviRpcAdapterTcp::handleIncomingMessage(): Ignoring malformatted message.\n");
        return {};
    }
    std::vector<uint64_t> words(length / 8);
    std::memcpy(words.data(), bytes, length);
    return words;
}

void TolviRpcAdapterTcp::handleIncomingMessages() {
    if (logOn(0)) logger->info("TolviRpcAdapterTcp::handleIncomingMessages(): enter\n");
    // WebSocket frames may be shorter than the threshold (a ping, a close): they are read whatever
    // their size, or they would wait for bytes the peer never sends.
    const bool webSocket =
        effectiveSendingFormat == FormatWebSocketU64Json || effectiveSendingFormat == FormatWebSocketJson;
    const size_t minimum = webSocket ? 2 : kMinimumParseBytes;
    unhandled_ = false;
    const size_t held = socket->receivedDataSize();
    if (awaitedBytes_ != 0 && held < awaitedBytes_) {
        checkPartialFrame(false);
        return;
    }
    awaitedBytes_ = 0;
    if (held < minimum) {
        if (logOn(0))
            logger->info("TolviRpcAdapterTcp::handleIncomingMessages(): leave (because less than %d bytes of "
                         "received data available)\n",
                         int(minimum));
        checkPartialFrame(false);
        return;
    }
    const bool server = role == RoleServer;
    if (server && sittingOut_) {
        unhandled_ = true;
        return;
    }
    heldBack_ = false;
    sendHeld_ = false;
    if (stopReading_) return;
    // Read in place: only this thread receives and consumes, and it consumes at the end of the pass.
    std::string_view copy = socket->receivedView();
    passConsumed_ = 0;
    bool wait = false;
    overShare_ = server && unansweredPeerRequests() >= kMessagesPerPass;
    size_t budget = !server ? SIZE_MAX : overShare_ ? kMessagesPerPassOverShare : kMessagesPerPass;
    // Messages left for later by the server's own choice: no incomplete message of the peer's.
    bool heldBack = false;
    // The first message of a pass is taken whatever it costs.
    for (bool first = true;
         !wait && copy.size() >= minimum && state == Connected && socket->isConnected() && !stopReading_;
         --budget, first = false) {
        if (budget == 0 || (server && !first && shareSpent())) {
            unhandled_ = heldBack = true;
            break;
        }
        if (server && tooManyUnanswered()) {
            heldBack = true;
            break;
        }
        // The answers would only pile up behind those the peer has not taken yet.  Twice the limit:
        // a reader whose senders wait keeps its unsent bytes near the limit, and its own requests
        // (a stop among them) must still be read.
        if (server && socket->pendingSendDataSize() > holdBackBytes()) {
            heldBack = sendHeld_ = true;
            break;
        }
        if (logOn(2))
            logger->info("TolviRpcAdapterTcp::handleIncomingMessages(): data='%s'\n",
                         toQuotedString(std::string(copy), false).c_str());
        switch (effectiveSendingFormat) {
        case FormatJsonRpcOverHttp:
            handleHttp(copy, wait);
            break;
        case FormatWebSocketU64Json:
        case FormatWebSocketJson:
            handleWebSocket(copy, wait);
            break;
        default:
            handleTcpFrames(copy, wait);
            break;
        }
    }
    socket->consumePendingReceivedData(passConsumed_);
    heldBack_ = heldBack;
    // A peer held back while its answers are slow must not run out of time for a message it sent
    // whole; the clock starts when the server reads up to an incomplete one.
    if (heldBack) partialFrame_ = false;
    else if (socket->isConnected()) checkPartialFrame(socket->receivedDataSize() < held);
    if (logOn(0)) logger->info("TolviRpcAdapterTcp::handleIncomingMessages(): leave\n");
}

uint64_t TolviRpcAdapterTcp::wantedReceiveBytes() const {
    return std::max<uint64_t>(awaitedBytes_, overShare_ ? kReadAheadOverShare : kReadAhead);
}

void TolviRpcAdapterTcp::handleHttp(std::string_view& copy, bool& wait) {
    if (!begins(copy, "POST ") && !begins(copy, "HTTP/1.1 ")) {
        const size_t a = copy.find("HTTP/1.1 ");
        const size_t b = copy.find("POST ");
        size_t skip = std::min(a, b);
        if (skip == std::string_view::npos) skip = copy.size() - 8;
        if (logger)
            logger->error(PARSER_PREFIX "Skipping %d bytes of received garbage. Re-syncing.\n", int(skip));
        consume(copy, skip);
        return;
    }
    // Only the first bytes can hold a header of the allowed size: a large body is not searched.
    const size_t end = copy.substr(0, kTolviTcpMaxHeaderSize + 4).find("\r\n\r\n");
    if (end == std::string_view::npos || end > kTolviTcpMaxHeaderSize) {
        if (end != std::string_view::npos || copy.size() > kTolviTcpMaxHeaderSize) {
            if (logger)
                logger->error(
                    "TolviRpcAdapterTcp: HTTP header longer than %llu bytes; closing the connection\n",
                    (unsigned long long)kTolviTcpMaxHeaderSize);
            socket->addPendingSendData("HTTP/1.1 431 Request Header Fields Too Large\r\n\r\n");
            sendPendingData();
            closeConnection();
        }
        wait = true;
        return;
    }
    const std::vector<std::string> lines = splitString(std::string(copy.substr(0, end)), '\n', 0, true);
    const std::vector<std::string> words =
        lines.empty() ? std::vector<std::string>() : splitString(lines[0], ' ', 3, true);
    if (words.size() < 3) {
        if (logger) logger->error(PARSER_PREFIX "Parse error in parsing HTTP header.\n");
        consume(copy, 5);
        return;
    }
    const bool request = words[0] != "HTTP/1.1";
    uint64_t length = 0;
    std::string lengthFault;
    bool lengthSeen = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        // A body in chunks (or in any coding) has no length to read ahead of it.
        if (startsWithIgnoreCase(lines[i], "Transfer-Encoding:")) {
            if (request && role == RoleServer) {
                refuseHttpRequest(copy, "411 Length Required",
                                  "Transfer-Encoding is not supported: send the body with a Content-Length");
                wait = true;
                return;
            }
            continue;
        }
        if (!startsWith(lines[i], "Content-Length:")) continue;
        // Two lengths, or a list of differing ones, leave where the body ends to a guess.
        if (lengthSeen) lengthFault = "more than one Content-Length";
        lengthSeen = true;
        const std::vector<std::string> pieces = splitString(lines[i].substr(15), ',', 0, true);
        // An empty value is no length either (the body would be read as the next request).
        if (pieces.empty()) lengthFault = "Content-Length is not a number";
        for (size_t p = 0; p < pieces.size(); ++p) {
            const std::string& piece = pieces[p];
            const bool digits =
                !piece.empty() && piece.size() <= 19 &&
                std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!digits) {
                lengthFault = "Content-Length is not a number";
                break;
            }
            const uint64_t value = std::strtoull(piece.c_str(), nullptr, 10);
            if (p != 0 && value != length) lengthFault = "Content-Length lists differing lengths";
            length = value;
        }
    }
    if (!lengthFault.empty() && request && role == RoleServer) {
        refuseHttpRequest(copy, "400 Bad Request", lengthFault);
        wait = true;
        return;
    }
    if (length > maxMessageSize) {
        refuseSize(length, "HTTP/1.1 413 Payload Too Large\r\n\r\n");
        wait = true;
        return;
    }
    if (request && role == RoleServer) {
        // Every request on the connection, not only the first, is refused when a browser sends it.
        std::string refusal = checkAccess(lines, "POST");
        if (!refusal.empty()) {
            refuseHandshake(refusal);
            wait = true;
            return;
        }
    }
    const size_t bodyStart = end + 4;
    if (copy.size() - bodyStart < length) {
        if (logger) logger->info(PARSER_PREFIX "Waiting for full content.\n");
        awaitedBytes_ = bodyStart + size_t(length);
        wait = true;
        return;
    }
    if (request || words[1] == "200") {
        handOverJsonFrame(copy, bodyStart, size_t(length), bodyStart + size_t(length), request && role == RoleServer);
        return;
    }
    if (logger)
        logger->error(PARSER_PREFIX "Receive HTTP error code %s\nMessage: %s", lines[0].substr(9).c_str(),
                      std::string(copy.substr(bodyStart, size_t(length))).c_str());
    consume(copy, bodyStart + size_t(length));
}

void TolviRpcAdapterTcp::handleWebSocket(std::string_view& copy, bool& wait) {
    size_t used = 0;
    WebSocketFrame::ParseStatus status;
    // Fragments are taken one by one: control frames between them are answered in place and the
    // gathered payload is bounded as it grows.
    std::unique_ptr<WebSocketFrame> f =
        WebSocketFrame::parse(copy.data(), copy.size(), used, maxMessageSize, &status);
    if (status == WebSocketFrame::TooLarge) {
        if (logger)
            logger->error("TolviRpcAdapterTcp: WebSocket frame above the limit of %llu bytes; closing the "
                          "connection\n",
                          (unsigned long long)maxMessageSize);
        closeWebSocket(1009, "Message too big");
        wait = true;
        return;
    }
    if (!f) {
        if (logger) logger->info(PARSER_PREFIX "Waiting for full WebSockets frame (set).\n");
        awaitedBytes_ = webSocketFrameSize(copy);
        wait = true;
        return;
    }
    consumeMessage(copy, used);
    // RFC 6455 5.1-5.5: a client masks every frame and a server none; no extension was agreed, so
    // no RSV bit may be set; control frames are whole and short.
    const char* fault = nullptr;
    if (f->mask != (role == RoleServer))
        fault = role == RoleServer ? "Unmasked client frame" : "Masked server frame";
    else if (f->rsv1 || f->rsv2 || f->rsv3)
        fault = "Reserved bits set";
    else if (WebSocketFrame::isControl(f->opcode) && (!f->fin || f->payload.size() > 125))
        fault = "Invalid control frame";
    if (fault) {
        if (logger) logger->error(PARSER_PREFIX "WebSockets protocol error: %s.\n", fault);
        closeWebSocket(1002, fault);
        return;
    }
    switch (f->opcode) {
    case WebSocketFrame::Continuation:
        if (wsType_ == 0) {
            if (logger)
                logger->error(PARSER_PREFIX "Received continuation frame without text/binary frame.\n");
            closeWebSocket(1002, "Unexpected continuation frame");
            return;
        }
        break;
    case WebSocketFrame::Text:
    case WebSocketFrame::Binary:
        if (wsType_ != 0) {
            if (logger)
                logger->error(PARSER_PREFIX
                              "Received combination of text and binary data from WebSockets socket.\n");
            closeWebSocket(1002, "Mixed binary/text data");
            return;
        }
        wsType_ = f->opcode;
        break;
    case WebSocketFrame::Close:
        closeWebSocket(1000, "Client close requested");
        return;
    case WebSocketFrame::Ping: {
        // The pong carries the ping's data back, so that the peer can tell which ping it answers.
        WebSocketFrame pong(f->payload, WebSocketFrame::Pong);
        if (role == RoleClient) {
            pong.mask = true;
            fillRandom(pong.maskingKey, 4);
        }
        socket->addPendingSendData(pong.serialize());
        sendPendingData();
        return;
    }
    case WebSocketFrame::Pong:
        return;
    default:
        if (logger)
            logger->error(PARSER_PREFIX "Received unexpected WebSockets frame type %u.\n",
                          unsigned(f->opcode));
        closeWebSocket(1002, "Unexpected frame type");
        return;
    }
    if (f->payload.size() > maxMessageSize - wsGathered_.size()) {
        if (logger)
            logger->error("TolviRpcAdapterTcp: WebSocket message above the limit of %llu bytes; closing the "
                          "connection\n",
                          (unsigned long long)maxMessageSize);
        closeWebSocket(1009, "Message too big");
        wait = true;
        return;
    }
    // The first fragment's payload is taken over, not copied.
    const bool fin = f->fin;
    if (wsGathered_.empty())
        wsGathered_.swap(f->payload);
    else
        wsGathered_ += f->payload;
    f.reset();
    if (!fin) return;
    const int32_t type = wsType_;
    std::string message;
    message.swap(wsGathered_);
    wsType_ = 0;
    // The payload goes once it is words, before they are handed over.
    if (type == WebSocketFrame::Text) {
        TolviU64Buffer words;
        currentIdText_ = negativeIdText(message.c_str(), message.size());
        const bool parsed = parseJson(message.c_str(), message.size(), words);
        std::string().swap(message);
        if (parsed) handleIncomingMessage(words.begin, words.size());
        currentIdText_.clear();
        return;
    }
    const std::vector<uint64_t> words = messageWords(message.data(), message.size());
    std::string().swap(message);
    if (!words.empty()) handleIncomingMessage(words.data(), words.size());
}

void TolviRpcAdapterTcp::handleTcpFrames(std::string_view& copy, bool& wait) {
    // The start of a frame's header waits for the rest of it: a short frame may arrive whole only
    // after it.
    for (const std::string& prefix : {kJsonPrefix, kU64JsonPrefix})
        if (copy.size() < prefix.size() + (prefix == kU64JsonPrefix ? 4 : 0) &&
            prefix.compare(0, std::min(copy.size(), prefix.size()), copy.substr(0, prefix.size())) == 0) {
            wait = true;
            return;
        }
    if (begins(copy, kJsonPrefix)) {
        // The view ends where the received data (a NUL-terminated string) ends.
        const char* digits = copy.data() + kJsonPrefix.size();
        char* after = nullptr;
        const unsigned long long length = std::strtoull(digits, &after, 10);
        // Digits up to the end of what arrived: the length may go on.
        if (after == copy.data() + copy.size() && copy.size() - kJsonPrefix.size() < 24) {
            wait = true;
            return;
        }
        if (after == digits || *after != ':') {
            if (logger) logger->error(PARSER_PREFIX "Parse error in parsing length of TolviJson message.\n");
            consume(copy, 9);
            return;
        }
        if (length > maxMessageSize) {
            refuseSize(length, nullptr);
            wait = true;
            return;
        }
        const size_t textStart = size_t(after - copy.data()) + 1;
        const size_t frameSize = textStart + size_t(length) + 1;
        if (copy.size() < frameSize) {
            awaitedBytes_ = frameSize;
            wait = true;
            return;
        }
        if (copy[frameSize - 1] == '\n') {
            handOverJsonFrame(copy, textStart, size_t(length), frameSize);
            return;
        }
        if (logger) logger->error(PARSER_PREFIX "TolviJson: Missing trailing LF after message.\n");
        consume(copy, frameSize);
        return;
    }
    if (begins(copy, kU64JsonPrefix)) {
        uint32_t length;
        std::memcpy(&length, copy.data() + kU64JsonPrefix.size(), 4);
        if (length > maxMessageSize) {
            refuseSize(length, nullptr);
            wait = true;
            return;
        }
        const size_t start = kU64JsonPrefix.size() + 4;
        const size_t frameSize = start + size_t(length) + 1;
        if (copy.size() < frameSize) {
            awaitedBytes_ = frameSize;
            wait = true;
            return;
        }
        if (copy[frameSize - 1] == '\n') {
            const std::vector<uint64_t> words = messageWords(copy.data() + start, length);
            consumeMessage(copy, frameSize);
            if (!words.empty()) handleIncomingMessage(words.data(), words.size());
            return;
        }
        if (logger) logger->error(PARSER_PREFIX "TolviU64Json: Missing trailing LF after message.\n");
        consume(copy, frameSize);
        return;
    }
    // Garbage (and frames of a format this side does not decode): skip to the next possible frame
    // start, always at least one byte.
    size_t skip = copy.find("Tolvi", begins(copy, kCborPrefix) ? kCborPrefix.size() : 1);
    if (skip == std::string_view::npos) skip = copy.size() - 4;
    if (logger)
        logger->error(PARSER_PREFIX "Skipping %d bytes of received garbage. Re-syncing.\n", int(skip));
    consume(copy, skip);
}

// ---------------------------------------------------------------------------------------------
// Hand-over

void TolviRpcAdapterTcp::answerPeerError(const uint64_t* request, size_t count, int32_t code,
                                         const std::string& text) {
    if (messageKind(request[0]) != 0xE0) return;
    TolviReceivedRequest r(request, count);
    sendToPeer(r.setErrorResponse(code, text, ""), currentExchange_, currentIdText_);
}

void TolviRpcAdapterTcp::handleIncomingMessage(const uint64_t* message, size_t count) {
    // Past this point a message is whole: its header names exactly the words that arrived.
    if (count < 3 || (message[0] & kMessageTagMask) != kMessageTag ||
        messageLengthWords(message[0]) != count) {
        if (logger)
            logger->error("TolviRpcAdapterTcp::handleIncomingMessage(): Ignoring malformatted message.\n");
        return;
    }
    if (logOn(2))
        logger->info("TolviRpcAdapterTcp::handleIncomingMessage(message=%s)\n",
                     u64JsonToJsonString(message, Json).c_str());
    const unsigned kind = messageKind(message[0]);
    if (kind == 0xE2) {
        bool known = false;
        {
            std::lock_guard<std::mutex> lock(inFlightLock);
            auto it = std::find(in_flight_requests.begin(), in_flight_requests.end(), message[1]);
            if (it != in_flight_requests.end()) {
                in_flight_requests.erase(it);
                known = true;
            }
        }
        if (!known) {
            // Only answers to what this connection asked may come back through it.
            if (logger)
                logger->error(
                    "TolviRpcAdapterTcp::handleIncomingMessage(): Dropping response to request id 0x%llX, "
                    "which was not sent through this connection.\n",
                    (unsigned long long)message[1]);
            return;
        }
    }
    // Taken before an unregistration below forgets the caller: its own answer still goes to it.
    const bool instanceCaller = kind == 0xE0 && isPeerInstance(message[1] >> 32);
    if (instanceCaller) {
        const bool holds = holdsConnection(message[2]);
        std::lock_guard<std::mutex> lock(peerLock_);
        ++instanceCalls_;
        if (holds && heldInstanceCalls_.insert(message[1]).second) ++holdingCalls_;
    }
    if ((kind == 0xE0 || kind == 0xE1) && count >= 4) {
        std::string method;
        try {
            TolviU64JsonReader r(message + 3, message + count);
            r.readString(method);
        } catch (const TolviErrorException&) {
        }
        const std::string refusal = peerRefusal(message, count, method);
        if (!refusal.empty()) {
            if (logger)
                logger->error(
                    "TolviRpcAdapterTcp::handleIncomingMessage(): Refusing %s to instance %llu: %s\n",
                    method.c_str(), (unsigned long long)message[2], refusal.c_str());
            try {
                answerPeerError(message, count, E_function_not_supported_by_instance, refusal);
            } catch (const TolviErrorException&) {
            }
            return;
        }
    }
    if (message[2] == 0 && (kind == 0xE0 || kind == 0xE1) && count >= 4) {
        std::string method;
        try {
            TolviU64JsonReader r(message + 3, message + count);
            r.readString(method);
        } catch (const TolviErrorException&) {
        }
        if (method == "instanceRegistry_registerInstance") {
            rewriteRegistration(message, count, instanceCaller);
            return;
        }
        if (method == "instanceRegistry_unregisterInstance") forgetPeerInstance(message, count);
    }
    passOn(message, count, instanceCaller);
}

void TolviRpcAdapterTcp::passOn(const uint64_t* message, size_t count, bool instanceCaller) {
    if (messageKind(message[0]) == 0xE0 && !instanceCaller && channelId < kChannelCallerLimit - kChannelCallerBase) {
        passOnAsChannelCaller(message, count);
        return;
    }
    if (messageKind(message[0]) == 0xE0 && currentExchange_ != kNoExchange) {
        // Its answer comes back under the peer's own id.
        std::lock_guard<std::mutex> lock(exchangeLock_);
        instanceExchanges_[message[1]] = currentExchange_;
        currentRouted_ = true;
    }
    if (router) router->tolviHandleMessage(message);
}

void TolviRpcAdapterTcp::passOnAsChannelCaller(const uint64_t* message, size_t count) {
    // The caller has no instance on this connection (a plain JSON-RPC client numbers its requests
    // 1, 2, ...): the request goes on under an id that routes its answer back here, and the answer
    // gets the peer's id again on its way out.
    bool refused = false;
    uint64_t callerId = 0;
    const bool holds = holdsConnection(message[2]);
    {
        std::lock_guard<std::mutex> lock(peerLock_);
        if (channelCalls_.size() >= kMaxChannelCalls) {
            refused = true;
        } else {
            while (channelCalls_.count(nextChannelCall_))
                ++nextChannelCall_;
            channelCalls_[nextChannelCall_] =
                ChannelCall{message[1], holds, currentExchange_, currentIdText_};
            currentRouted_ = true;
            if (holds) ++holdingCalls_;
            callerId = (channelCallerId(channelId) << 32) | nextChannelCall_++;
        }
    }
    if (refused) {
        if (logger)
            logger->error("TolviRpcAdapterTcp::handleIncomingMessage(): Refusing request id 0x%llX: too many "
                          "unanswered requests on this connection.\n",
                          (unsigned long long)message[1]);
        try {
            answerPeerError(message, count, E_internal_error, "Too many unanswered requests on this connection.");
        } catch (const TolviErrorException&) {
        }
        return;
    }
    // The words are the connection's own (see handleIncomingMessage): the id is changed where it is
    // for the hand-over, not in a copy of a message that may be large.
    uint64_t* words = const_cast<uint64_t*>(message);
    const uint64_t peerId = words[1];
    words[1] = callerId;
    if (router) router->tolviHandleMessage(words);
    words[1] = peerId;
}

std::string TolviRpcAdapterTcp::peerRefusal(const uint64_t* message, size_t count,
                                            const std::string& method) {
    // Functions that hand out addresses of this process or rewire its calls serve in-process callers
    // only, whatever instance they are sent to.
    if (method.compare(0, 24, "instance_getCppInterface") == 0)
        return "instance_getCppInterface functions are not available to peers of a connection: they answer "
               "addresses in the simulator's process";
    if (method == "instance_registerProxyFunction" || method == "instance_unregisterProxyFunction")
        return method + " is not available to peers of a connection: only instances of the simulator's "
                        "process register proxy functions";
    if (message[2] != 0) return std::string();
    const TolviPeerPolicy policy = tolviPeerPolicy();
    if (method == "tcpServer_start" || method == "tcpServer_stop" || method == "service_connect") {
        if (policy.allowControl) return std::string();
        return method + " is not available to peers of a connection unless TOLVI_ALLOW_PEER_CONTROL is set "
                        "in the simulator's environment";
    }
    if (method == "plugin_load") {
        if (!policy.allowControl)
            return "plugin_load is not available to peers of a connection unless TOLVI_ALLOW_PEER_CONTROL is "
                   "set in the simulator's environment";
        std::string path;
        try {
            TolviU64JsonReader reader(message, message + count);
            TolviU64JsonRequestReader request(reader);
            TolviU64JsonReader body(request.paramsBegin, request.paramsEnd);
            if (!body.atEnd()) {
                TolviU64JsonObjectReader params = body.openObject();
                if (params.findMember(kNamePath)) params.reader->readString(path);
            }
        } catch (const TolviErrorException&) {
            path.clear();
        }
        if (path.empty() || !isPeerPluginAllowed(path, policy))
            return "plugin_load from peers of a connection only loads the libraries listed in "
                   "TOLVI_PEER_PLUGIN_PATHS";
        return std::string();
    }
    if (method == "instanceRegistry_unregisterInstance") {
        bool found = false;
        uint64_t instId = 0;
        try {
            TolviU64JsonReader reader(message, message + count);
            TolviU64JsonRequestReader request(reader);
            TolviU64JsonReader body(request.paramsBegin, request.paramsEnd);
            if (!body.atEnd()) {
                TolviU64JsonObjectReader params = body.openObject();
                instId = params.getMemberU64OrDefault(kNameAInstId, found, 0);
            }
        } catch (const TolviErrorException&) {
            // The registry answers a malformed request itself.
            return std::string();
        }
        if (!found) return std::string();
        if (instId == 0 || !isPeerInstance(instId))
            return "instanceRegistry_unregisterInstance from peers of a connection only removes instances "
                   "registered through that connection";
    }
    return std::string();
}

void TolviRpcAdapterTcp::forgetPeerInstance(const uint64_t* message, size_t count) {
    // An instance the peer takes away no longer calls through this connection: its id may be given
    // to another instance next.
    try {
        TolviU64JsonReader reader(message, message + count);
        TolviU64JsonRequestReader request(reader);
        TolviU64JsonReader body(request.paramsBegin, request.paramsEnd);
        if (body.atEnd()) return;
        TolviU64JsonObjectReader params = body.openObject();
        bool found = false;
        const uint64_t instId = params.getMemberU64OrDefault(kNameAInstId, found, 0);
        if (!found) return;
        std::lock_guard<std::mutex> lock(peerLock_);
        peerInstances_.erase(instId);
        // Answers to the instance's requests that come after its removal find no caller: they no
        // longer hold the connection.
        for (auto it = heldInstanceCalls_.lower_bound(instId << 32);
             instId >> 32 == 0 && it != heldInstanceCalls_.end() && (*it >> 32) == instId;) {
            it = heldInstanceCalls_.erase(it);
            releaseHold();
        }
    } catch (const TolviErrorException&) {
        // The registry answers a malformed request itself.
    }
}

void TolviRpcAdapterTcp::rewriteRegistration(const uint64_t* message, size_t count, bool instanceCaller) {
    TolviU64Buffer out;
    try {
        TolviU64JsonReader reader(message, message + count);
        TolviU64JsonRequestReader request(reader);
        bool flag = false;
        bool hasFlag = false;
        {
            // First pass: the flag must be a Boolean before anything changes.
            TolviU64JsonReader body(request.paramsBegin, request.paramsEnd);
            if (!body.atEnd()) {
                TolviU64JsonObjectReader params = body.openObject();
                if (params.findMember(kNameSendIntegersAsObjects)) {
                    const uint64_t word = *params.reader->cur;
                    if (word != kWordTrue && word != kWordFalse)
                        throw TolviErrorTypeMismatch("Value is not a boolean.", "__sendIntegersAsObjects");
                    flag = word == kWordTrue;
                    hasFlag = true;
                }
            }
        }
        const uint64_t requestId = message[1];
        TolviU64JsonRequestWriter writer(out, requestId, message[2], request.method,
                                         messageKind(message[0]) == 0xE1);
        TolviU64JsonWriter params = writer.params();
        params.addMemberU64(kNameInstId, message[2]);
        bool hadChannel = false;
        TolviU64JsonReader body(request.paramsBegin, request.paramsEnd);
        if (!body.atEnd()) {
            TolviU64JsonObjectReader object = body.openObject();
            TolviU64JsonReader members(object.firstMember, object.objectEnd);
            for (uint64_t i = 0; i < object.memberCount; ++i) {
                std::string name;
                members.readString(name, true);
                if (name == "instId") {
                    members.skipValue();
                    continue;
                }
                if (name == "channelId") {
                    members.skipValue();
                    params.addMemberU64(kNameChannelId, channelId);
                    hadChannel = true;
                    continue;
                }
                TolviValue v;
                members.readValue(v);
                params.addMemberValue(name, v);
            }
        }
        if (!hadChannel) params.addMemberU64(kNameChannelId, channelId);
        writer.finish();
        if (hasFlag) sendIntegersAsObjects = flag;
        if (messageKind(message[0]) == 0xE0) {
            std::lock_guard<std::mutex> lock(peerLock_);
            pendingRegistrations_.insert(requestId);
        }
    } catch (const TolviErrorException& e) {
        if (logger)
            logger->error(
                "TolviRpcAdapterTcp::handleIncomingMessage(): Refusing a malformed registration: %s\n",
                e.getFullMessage().c_str());
        try {
            answerPeerError(message, count, e.getErrorCode(), e.getMessage());
        } catch (const TolviErrorException&) {
        }
        return;
    }
    // As every other request: a plain client's registration waits in its connection's queue and
    // counts among its unanswered requests, so that a registration flood holds back only its sender.
    passOn(out.begin, out.size(), instanceCaller);
}

void TolviRpcAdapterTcp::cancelInFlightRequests() {
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::mutex> lock(inFlightLock);
        if (logOn(1))
            logger->info("TolviRpcAdapterTcp::cancelInFlightRequests(): in_flight_requests.size() = %d\n",
                         int(in_flight_requests.size()));
        // Taken out of the list: every id is answered once however often this runs.
        ids.swap(in_flight_requests);
    }
    // Answered outside the lock, so that a caller that sends again from within its answer does not
    // wait for itself.
    for (uint64_t id : ids) {
        TolviU64Buffer response;
        TolviU64JsonWriter w = TolviU64JsonWriter::openResponse(response, id, E_not_connected);
        response.appendString("Connection lost while waiting for a response");
        w.finishResponse();
        if (router) router->tolviHandleMessage(response.begin);
    }
}

} // namespace impl
} // namespace tolvi
