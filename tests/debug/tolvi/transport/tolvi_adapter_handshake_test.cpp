// The handshake of a connection, server side and client side, over loopback sockets.
#include "debug/tolvi/transport/tolvi_rpc_adapter_tcp.h"
#include "debug/tolvi/transport/tolvi_websocket.h"
#include "tests/debug/tolvi/transport/transport_fixtures.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace tolvi::impl;
using namespace tolvi::r0main;
using namespace transporttest;

// The list of formats is fixed. Rows that offer TolviCbor, TolviJson or several formats expect
// this same text, so it does not show which format the server took; the tests read
// effectiveSendingFormat for that.
const char* const k200 =
    "TolviRpc/1.0 200 OK\r\nSupported-Formats: TolviU64Json, TolviJson, JsonRpcOverHttp\r\n\r\n";
// Used in both directions: server rows expect it byte for byte, refused WebSocket upgrades
// included, and a client test sends it and expects it back as the error text without the closing
// blank line.
const char* const k501 = "TolviRpc/1.0 501 Not implemented (server does not support any of the formats "
                         "supported by the client)\r\n\r\n";
// The Sec-WebSocket-Accept value in statusTable() is computed from this key, so the two must
// change together.
const char* const kWsKey = "dGhlIHNhbXBsZSBub25jZQ==";

// extra must hold whole lines, each with its own CRLF, because what follows it is just the CRLF of
// the blank line that ends the header. With a CRLF missing in extra, the header would stay open
// and the server would go on waiting.
std::string wsRequest(const std::string& extra) {
    return "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + extra + "\r\n";
}

// The numbers are compared directly with the adapter's fields. State 1 stands for a connection
// that was accepted, 2 for one that was refused and closed. Among the accepted rows, format 0
// results from TolviU64Json, 2 from TolviJson, 3 from JSON-RPC over HTTP, and 4 and 5 from the
// WebSocket subprotocols TolviU64Json and TolviJson.
struct Row {
    const char* name;
    std::string header;
    std::string answer; // exact answer; empty: none
    int state;          // after the handshake
    int format;         // when connected
};

// The answer to a GET that is not a WebSocket upgrade.
const std::string k405Get =
    "HTTP/1.1 405 Method Not Allowed\r\nAllow: POST\r\nContent-Type: text/plain\r\nContent-Length: 87\r\n"
    "Connection: close\r\n\r\nPOST JSON-RPC requests to /, or upgrade to a WebSocket with the subprotocol TolviJson.\n";

// Content-Length follows from the body, so a reworded error message needs no recount. k405Get
// above carries a counted 87 instead, which includes the final newline of its text and must be
// adjusted by hand.
std::string httpAnswer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json-rpc\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// ws101u stops right after "Sec-WebSocket-Protocol: ", so a row appends the chosen subprotocol and
// the blank line.
std::vector<Row> statusTable() {
    const std::string ws101u =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: ";
    // The rows also pin down precedence. TolviU64Json wins over TolviJson whatever the order,
    // repeated Supported-Formats lines count together, and an unknown name such as Foo is skipped.
    // Method names are case-sensitive, header names are not. A GET without upgrade gets its 405
    // even with another path or HTTP/1.0, while a POST to another path gets the 404.
    return {
        {"no formats", "CONNECT / TolviRpc/1.0\r\n\r\n", k501, 2, 0},
        {"only TolviCbor", "CONNECT / TolviRpc/1.0\r\nSupported-Formats: TolviCbor\r\n\r\n", k200, 1, 0},
        {"TolviJson", "CONNECT / TolviRpc/1.0\r\nSupported-Formats: TolviJson\r\n\r\n", k200, 1, 2},
        {"both, two lines",
         "CONNECT / TolviRpc/1.0\r\nSupported-Formats: TolviJson\r\nSupported-Formats: Foo, "
         "TolviU64Json\r\n\r\n",
         k200, 1, 0},
        {"only JsonRpcOverHttp", "CONNECT / TolviRpc/1.0\r\nSupported-Formats: JsonRpcOverHttp\r\n\r\n", "",
         1, 3},
        {"version 1.1", "CONNECT / TolviRpc/1.1\r\nSupported-Formats: TolviJson\r\n\r\n",
         "TolviRpc/1.0 505 TolviRpc version not supported\r\n\r\n", 2, 0},
        {"HTTP version on CONNECT", "CONNECT / HTTP/1.1\r\n\r\n",
         "TolviRpc/1.0 505 Only supporting TolviRpc protocol\r\n\r\n", 2, 0},
        {"CONNECT path", "CONNECT /x TolviRpc/1.0\r\n\r\n",
         "TolviRpc/1.0 404 Not found (please always specify '/' as path)\r\n\r\n", 2, 0},
        {"lower-case method", "connect / TolviRpc/1.0\r\nSupported-Formats: TolviJson\r\n\r\n",
         "TolviRpc/1.0 405 Method Not Allowed (please specify CONNECT)\r\nAllow: CONNECT\r\n\r\n", 2, 0},
        {"POST path", "POST /x HTTP/1.1\r\n\r\n",
         "TolviRpc/1.0 404 Not found (please always specify '/' as path)\r\n\r\n", 2, 0},
        {"POST version", "POST / HTTP/1.0\r\n\r\n", "TolviRpc/1.0 400 HTTP version not supported\r\n\r\n", 2,
         0},
        {"no start line", "\r\n\r\n", "TolviRpc/1.0 400 Bad Request (missing start-line)\r\n\r\n", 2, 0},
        {"short start line", "CONNECT /\r\n\r\n", "TolviRpc/1.0 400 Bad Request (invalid start-line)\r\n\r\n",
         2, 0},
        // An empty body is no JSON: its HTTP request is still answered, with a null id.
        {"POST", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
         httpAnswer("{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error: "
                    "unexpected end of string or missing JSON value\"}}"),
         1, 3},
        {"WebSocket both subprotocols",
         wsRequest(std::string("sec-websocket-key: ") + kWsKey +
                   "\r\nSEC-WEBSOCKET-PROTOCOL: TolviJson, TolviU64Json\r\n"),
         ws101u + "TolviU64Json\r\n\r\n", 1, 4},
        {"WebSocket TolviJson",
         wsRequest(std::string("Sec-WebSocket-Key: ") + kWsKey + "\r\nSec-WebSocket-Protocol: TolviJson\r\n"),
         ws101u + "TolviJson\r\n\r\n", 1, 5},
        {"WebSocket without protocol", wsRequest(std::string("Sec-WebSocket-Key: ") + kWsKey + "\r\n"), k501,
         2, 0},
        {"WebSocket without key", wsRequest("Sec-WebSocket-Protocol: TolviJson\r\n"), k501, 2, 0},
        // A GET that asks for no upgrade is a plain HTTP client's: it is answered in HTTP.
        {"GET without upgrade",
         "GET / HTTP/1.1\r\nSec-WebSocket-Key: x\r\nSec-WebSocket-Protocol: TolviJson\r\n\r\n", k405Get, 2, 0},
        {"plain GET", "GET / HTTP/1.1\r\nHost: localhost\r\nAccept: */*\r\n\r\n", k405Get, 2, 0},
        {"GET elsewhere", "GET /index.html HTTP/1.0\r\n\r\n", k405Get, 2, 0},
    };
}

TEST(TolviAdapterHandshake, ServerAnswersEveryLineOfTheStatusTable) {
    for (const Row& r : statusTable()) {
        // A fresh link per row keeps the state, format and received bytes of one handshake out of
        // the next.
        ServerLink link;
        ASSERT_TRUE(link.open()) << r.name;
        link.client->send(r.header);
        // A changed state alone is not enough, as the answer may still be on its way to the
        // client. An empty expected answer has no length to wait for, so there the state decides.
        const bool settled = link.pumpUntil([&] {
            return link.adapter->state != TolviRpcAdapterTcp::HandshakePending &&
                   (r.answer.empty() || link.client->received.size() >= r.answer.size());
        });
        ASSERT_TRUE(settled) << r.name;
        EXPECT_EQ(link.adapter->state, r.state) << r.name;
        if (r.state == TolviRpcAdapterTcp::Disconnected) {
            // The close can reach the client later than the adapter changes its state, so the link
            // is pumped further before the check.
            link.pumpUntil([&] { return link.client->closed(); });
            EXPECT_TRUE(link.client->closed()) << r.name;
        } else {
            EXPECT_EQ(link.adapter->effectiveSendingFormat, r.format) << r.name;
        }
        // The wait above ends at the expected length or beyond it. Comparing the whole text also
        // catches surplus bytes, and for the row without an answer it proves that nothing was
        // sent.
        EXPECT_EQ(link.client->received, r.answer) << r.name;
    }
}

TEST(TolviAdapterHandshake, HeaderInPiecesIsParsedWhenComplete) {
    ServerLink link;
    ASSERT_TRUE(link.open());
    // This piece is 37 bytes long and breaks off inside a header name, which satisfies the limit
    // of 30 below.
    link.client->send("CONNECT / TolviRpc/1.0\r\nSupported-For");
    link.pumpUntil(
        [&] { return queuedBytes(link.socket->fd()) == 0 && link.socket->receivedDataSize() > 30; });
    // One more pass over the same incomplete bytes must neither answer nor refuse.
    link.adapter->processEventsServer();
    EXPECT_EQ(link.adapter->state, TolviRpcAdapterTcp::HandshakePending);
    EXPECT_EQ(link.client->received, "");
    // Brings the total to 58 bytes and ends between the last CR and LF. The wait for more than 50
    // can therefore end only after this piece has arrived, and the blank line is still one byte
    // short.
    link.client->send("mats: TolviU64Json\r\n\r");
    link.pumpUntil([&] { return link.socket->receivedDataSize() > 50; });
    EXPECT_EQ(link.adapter->state, TolviRpcAdapterTcp::HandshakePending);
    link.client->send("\n");
    EXPECT_EQ(link.answerHeader(), k200);
    EXPECT_EQ(link.adapter->state, TolviRpcAdapterTcp::Connected);
}

TEST(TolviAdapterHandshake, AnEarlierAnswerStillUnsentDelaysTheHeader) {
    ServerLink link;
    ASSERT_TRUE(link.open());
    const std::string header = "CONNECT / TolviRpc/1.0\r\nSupported-Formats: TolviU64Json\r\n\r\n";
    link.client->send(header);
    // The complete header has to be waiting before the single sendReceive() below, or the adapter
    // would stay pending merely because its header is incomplete.
    ASSERT_TRUE(vltest::waitUntil([&] { return queuedBytes(link.socket->fd()) == int(header.size()); }));
    link.socket->sendReceive();
    // Queued after sendReceive(), so that call cannot send it, and the handshake step is then
    // called directly while these bytes are still unsent.
    link.socket->addPendingSendData("earlier");
    link.adapter->tryToEstablishConnectionFromServerSide();
    EXPECT_EQ(link.adapter->state, TolviRpcAdapterTcp::HandshakePending);
    // The 7 is the length of "earlier". The comparison below also fixes the order: old data first,
    // then the handshake answer.
    link.pumpUntil([&] { return link.client->received.size() >= 7 + std::strlen(k200); });
    EXPECT_EQ(link.client->received, std::string("earlier") + k200);
}

TEST(TolviAdapterHandshake, FramesRightBehindTheHeaderAreHandedOverInTheSamePass) {
    ServerLink link;
    ASSERT_TRUE(link.open());
    const Words ping = message(0xE2, 0x1, 0, {0, 5});
    link.adapter->in_flight_requests.push_back(1);
    const std::string bytes = "CONNECT / TolviRpc/1.0\r\nSupported-Formats: TolviU64Json\r\n\r\n" +
                              u64Frame(ping) + jsonFrame("{\"a\":1}");
    link.client->send(bytes);
    // All bytes must have arrived first, since processEventsServer() is called just once. A second
    // call would hide frames that the handshake pass had left behind.
    ASSERT_TRUE(vltest::waitUntil([&] { return queuedBytes(link.socket->fd()) == int(bytes.size()); }));
    LogCapture log;
    link.adapter->processEventsServer();
    EXPECT_EQ(link.adapter->state, TolviRpcAdapterTcp::Connected);
    ASSERT_EQ(link.connection.count(), 1u);
    EXPECT_EQ(link.connection.at(0), ping);
    // The JSON frame was read in the same pass too (and refused: it is no message).
    EXPECT_TRUE(log.has("Ignoring malformatted message."));
    // Nothing may stay in the buffer: the header and both frames, the refused one too, have been
    // consumed.
    EXPECT_EQ(link.socket->receivedDataSize(), 0u);
}

TEST(TolviAdapterHandshake, WithoutSha1WebSocketIsRefusedWithTheWarning) {
    // The lookup succeeds but yields no function, which stands for a platform without SHA-1. The
    // request itself is complete and would otherwise be upgraded, as the "WebSocket TolviJson" row
    // shows.
    setSha1Lookup([]() -> Sha1Function { return nullptr; });
    ServerLink link;
    ASSERT_TRUE(link.open());
    LogCapture log;
    link.client->send(
        wsRequest(std::string("Sec-WebSocket-Key: ") + kWsKey + "\r\nSec-WebSocket-Protocol: TolviJson\r\n"));
    EXPECT_EQ(link.answerHeader(), k501);
    EXPECT_TRUE(log.has("Warning:WebSockets connection requested but SHA-1 algorithm is not available") ||
                log.has("WebSockets connection requested but SHA-1 algorithm is not available"));
    // The lookup does not belong to the link, so it would outlive this test and make later
    // WebSocket handshakes fail with the 501.
    setSha1Lookup(nullptr);
}

// --- Refusals that guard the server ---

TEST(TolviAdapterHandshake, AnEndlessHeaderIsCutOffWithA400) {
    ServerLink link;
    ASSERT_TRUE(link.open());
    LogCapture log;
    // The padding alone is as long as the limit, so together with the start line the header
    // exceeds it whatever its value. No blank line follows, so size is the sole reason to stop
    // reading.
    link.client->send("CONNECT / TolviRpc/1.0\r\nX: " + std::string(kTolviTcpMaxHeaderSize, 'a'));
    link.pumpUntil([&] { return link.client->closed(); });
    EXPECT_TRUE(link.client->closed());
    EXPECT_EQ(link.client->received, "TolviRpc/1.0 400 Bad Request (header too large)\r\n\r\n");
    EXPECT_EQ(link.adapter->state, TolviRpcAdapterTcp::Disconnected);
}

TEST(TolviAdapterHandshake, ASilentPeerIsClosedAfterTheHandshakeTimeOut) {
    // Must be set before open(), because the adapter has already taken over the value when the
    // next check reads it.
    vltest::ScopedEnv handshakeTimeout("TOLVI_TCP_HANDSHAKE_TIMEOUT_MS", "300");
    ServerLink link;
    ASSERT_TRUE(link.open());
    EXPECT_EQ(link.adapter->handshakeTimeoutMs, 300u);
    link.client->send("CONNECT / Tolvi");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(link.pumpUntil([&] { return link.client->closed(); }));
    // start is taken after open() and send(), when part of the 300 ms may already have passed. The
    // lower bound of 250 leaves room for that.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_EQ(link.adapter->state, TolviRpcAdapterTcp::Disconnected);
    // With the handshake over, no deadline is running, which is reported as -1 and not as 0 ms
    // left.
    EXPECT_EQ(link.adapter->handshakeMsLeft(), -1);
}

TEST(TolviAdapterHandshake, TokenIsRequiredWhenSet) {
    const std::string connect = "CONNECT / TolviRpc/1.0\r\nSupported-Formats: TolviU64Json\r\n";
    // The flag tells whether the connection must be accepted. "s3cret-token-x" shows that a
    // matching beginning is not enough, and the Basic row that the scheme counts too. The last row
    // shows that the case of the header name and spaces around the value do not matter.
    const std::pair<std::string, bool> rows[] = {
        {"", false},
        {"Authorization: Bearer wrong\r\n", false},
        {"Authorization: Bearer s3cret-token-x\r\n", false},
        {"Authorization: Basic s3cret-token\r\n", false},
        {"Authorization: Bearer s3cret-token\r\n", true},
        {"authorization:   Bearer s3cret-token  \r\n", true},
    };
    for (const auto& r : rows) {
        // The token applies to all three ways in: CONNECT, POST and WebSocket. These beginnings
        // lack the blank line on purpose, so the Authorization line can still be added before the
        // header is closed.
        for (const std::string& start :
             {connect, std::string("POST / HTTP/1.1\r\nContent-Length: 0\r\n"),
              std::string("GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: ") + kWsKey +
                  "\r\nSec-WebSocket-Protocol: TolviJson\r\n"}) {
            ServerLink link;
            ASSERT_TRUE(link.open([](TolviRpcAdapterTcp& a) { a.accessToken = "s3cret-token"; }));
            link.client->send(start + r.first + "\r\n");
            link.pumpUntil([&] { return link.adapter->state != TolviRpcAdapterTcp::HandshakePending; });
            EXPECT_EQ(link.adapter->state == TolviRpcAdapterTcp::Connected, r.second) << r.first << start;
            if (!r.second) {
                // The refusal has the TolviRpc form for POST and GET as well.
                EXPECT_EQ(link.answerHeader(), "TolviRpc/1.0 401 Unauthorized\r\n\r\n") << start;
            }
        }
    }
}

TEST(TolviAdapterHandshake, BrowserOriginsAreRefusedUnlessAllowed) {
    const std::string post = "POST / HTTP/1.1\r\nContent-Length: 0\r\nOrigin: http://evil.example\r\n\r\n";
    const std::string ws =
        wsRequest(std::string("Sec-WebSocket-Key: ") + kWsKey +
                  "\r\nSec-WebSocket-Protocol: TolviJson\r\nOrigin: http://evil.example\r\n");
    // No origin has been allowed here, so an otherwise acceptable request fails on its Origin line
    // alone.
    for (const std::string& header : {post, ws}) {
        ServerLink link;
        ASSERT_TRUE(link.open());
        link.client->send(header);
        EXPECT_EQ(link.answerHeader(), "TolviRpc/1.0 403 Forbidden (origin not allowed)\r\n\r\n");
        link.pumpUntil([&] { return link.client->closed(); });
        EXPECT_TRUE(link.client->closed());
    }
    for (const std::string& header : {post, ws}) {
        // Set before the link is opened. The matching origin is the second entry, so the list must
        // be split at the comma and the space after it dropped.
        vltest::ScopedEnv origins("TOLVI_TCP_ALLOWED_ORIGINS", "http://a.example, http://evil.example");
        ServerLink link;
        ASSERT_TRUE(link.open());
        link.client->send(header);
        EXPECT_TRUE(link.pumpUntil([&] { return link.adapter->state == TolviRpcAdapterTcp::Connected; }));
    }
    // CONNECT is no browser's: its Origin line means nothing.
    ServerLink link;
    // The allowed origins went out of scope with the loop, so this connection is accepted without
    // any such list.
    ASSERT_TRUE(link.open());
    link.client->send("CONNECT / TolviRpc/1.0\r\nSupported-Formats: TolviU64Json\r\nOrigin: x\r\n\r\n");
    EXPECT_EQ(link.answerHeader(), k200);
}

TEST(TolviAdapterHandshake, LoopbackAndConstantTimeHelpers) {
    EXPECT_TRUE(isLoopbackAddress(htonl(0x7F000001)));
    EXPECT_TRUE(isLoopbackAddress(htonl(0x7FFFFFFE)));
    EXPECT_FALSE(isLoopbackAddress(htonl(0xC0000202)));
    EXPECT_FALSE(isLoopbackAddress(htonl(0x80000001)));
    EXPECT_TRUE(constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    // A common beginning does not make strings of different length equal.
    EXPECT_FALSE(constantTimeEquals("abc", "abcd"));
    EXPECT_FALSE(constantTimeEquals("", "a"));
    EXPECT_TRUE(constantTimeEquals("", ""));
}

// --- Client side ---

struct ClientLink {
    // The order of the members matters: they are destroyed in reverse, so the adapter goes before
    // the connection and sockets it was attached to, and the log that all of them point to goes
    // last.
    TolviLogger log{"test"};
    TolviTcpSocket listener{&log, 0};
    TolviTcpSocket socket{&log, 0};
    RecordingConnection connection;
    std::unique_ptr<TolviRpcAdapterTcp> adapter;
    uint16_t port = 0;
    bool open() {
        port = listenSomewhere(listener);
        // The connect succeeds although nobody has accepted yet, because the system completes it
        // for a listening socket. A test that never accepts thus has a silent server.
        if (port == 0 || socket.create() != 0 || socket.connect("127.0.0.1", port, 5000) != 0) return false;
        // Switched after connecting. A blocking read from a silent server would not return in time
        // for the handshake's own time limit.
        setNonBlocking(socket.fd());
        adapter.reset(new TolviRpcAdapterTcp(&log, 0));
        adapter->attach(&socket, nullptr, &connection, TolviRpcAdapterTcp::RoleClient);
        return true;
    }
};

TEST(TolviAdapterHandshake, ClientAgainstASilentServerTimesOut) {
    ClientLink link;
    ASSERT_TRUE(link.open());
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.adapter->handshakeClient(error, 300), E_timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_EQ(link.adapter->state, TolviRpcAdapterTcp::Disconnected);
    // A timeout leaves the socket open, unlike the 501 in the next test, after which it is closed.
    EXPECT_TRUE(link.socket.isConnected());
    // A second call in the wrong state is refused.
    link.adapter->state = TolviRpcAdapterTcp::Connected;
    EXPECT_EQ(link.adapter->handshakeClient(error, 10), E_socket_error);
}

TEST(TolviAdapterHandshake, ClientOffersBothFormatsAndTakesA501AsNotCompatible) {
    ClientLink link;
    ASSERT_TRUE(link.open());
    std::string seen;
    // handshakeClient() does not return before it has an answer or runs out of time, so the
    // server's part needs its own thread.
    std::thread server([&] {
        std::unique_ptr<TolviTcpSocket> s = acceptWithin(link.listener);
        if (!s) return;
        vltest::waitUntil([&] {
            s->sendReceive();
            return s->peekPendingReceivedData().find("\r\n\r\n") != std::string::npos;
        });
        // Peeking leaves the bytes in place, so this is everything the client sent, not just its
        // first line.
        seen = s->peekPendingReceivedData();
        s->addPendingSendData(k501);
        s->sendPendingData();
        // The server keeps its end open until the client hangs up. The closed client socket
        // checked below is therefore the client's own doing.
        vltest::waitUntil([&] {
            s->sendReceive();
            return !s->isConnected();
        });
    });
    std::string error;
    EXPECT_EQ(link.adapter->handshakeClient(error, 20000), E_not_compatible);
    // Joining makes seen complete and readable without a lock. The check before it is an EXPECT
    // because a fatal one would return with the thread still joinable, which ends the program.
    server.join();
    EXPECT_EQ(seen, "CONNECT / TolviRpc/1.0\r\nSupported-Formats: TolviU64Json, TolviJson\r\n\r\n");
    // Cuts off the four characters of the closing CRLF CRLF.
    EXPECT_EQ(error, std::string(k501).substr(0, std::strlen(k501) - 4));
    EXPECT_EQ(link.adapter->state, TolviRpcAdapterTcp::Disconnected);
    EXPECT_FALSE(link.socket.isConnected());
}

TEST(TolviAdapterHandshake, ClientAndServerAdaptersAgreeOnEachFormat) {
    for (int requested : {0, 2, 3, 4, 5}) {
        ServerLink server;
        ASSERT_TRUE(server.open());
        // The client side on a socket of its own that connects to the same listener.
        TolviTcpSocket cs(&server.log, 0);
        ASSERT_EQ(cs.create(), 0);
        ASSERT_EQ(cs.connect("127.0.0.1", server.port, 5000), 0);
        setNonBlocking(cs.fd());
        std::unique_ptr<TolviTcpSocket> accepted = acceptWithin(server.listener);
        ASSERT_TRUE(accepted);
        // A recorder of its own for the server side, as the client side uses the one in server.
        RecordingConnection serverConnection;
        TolviRpcAdapterTcp serverSide(&server.log, 0);
        serverSide.attach(accepted.get(), nullptr, &serverConnection, TolviRpcAdapterTcp::RoleServer);
        TolviRpcAdapterTcp client(&server.log, 0);
        client.requestedFormat = requested;
        client.attach(&cs, nullptr, &server.connection, TolviRpcAdapterTcp::RoleClient);
        // Written here and read in the serving thread, hence atomic.
        std::atomic<bool> done{false};
        std::thread serve([&] {
            while (!done) {
                serverSide.processEventsServer();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::string error;
        const int32_t rc = client.handshakeClient(error, 20000);
        // The client can be finished before the server side has updated its state, so stopping the
        // thread at once could freeze it too early. Format 3 is left out because a server choosing
        // it sends no answer, and just the client's result is checked there.
        if (rc == E_ok && requested != 3) {
            vltest::waitUntil([&] { return serverSide.state == TolviRpcAdapterTcp::Connected; });
        }
        // The thread is stopped and joined before the first fatal check, which would otherwise
        // leave the loop body while the thread still uses serverSide.
        done = true;
        serve.join();
        ASSERT_EQ(rc, E_ok) << requested << " " << error;
        EXPECT_EQ(client.state, TolviRpcAdapterTcp::Connected);
        EXPECT_EQ(client.effectiveSendingFormat, requested) << requested;
        if (requested != 3) {
            EXPECT_EQ(serverSide.effectiveSendingFormat, requested) << requested;
        }
    }
}

} // namespace
