// The receive parser, sending and the hand-over of a connection, over loopback sockets.
#include "debug/tolvi/tolvi_json_parser.h"
#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_text.h"
#include "debug/tolvi/tolvi_u64json_reader.h"
#include "debug/tolvi/transport/tolvi_rpc_adapter_tcp.h"
#include "debug/tolvi/transport/tolvi_websocket.h"
#include "tests/debug/tolvi/transport/transport_fixtures.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using namespace tolvi::impl;
using namespace tolvi::r0main;
using namespace transporttest;

// A request of a caller without an instance on the connection goes on unchanged but for its id,
// whose caller half names the connection's channel.
::testing::AssertionResult passedOn(const Words& got, const Words& sent, uint64_t channel) {
    Words expected = sent;
    if (got.size() > 1) expected[1] = got[1];
    if (got != expected) return ::testing::AssertionFailure() << "the message changed beyond its id";
    if ((got[1] >> 32) != channelCallerId(channel))
        return ::testing::AssertionFailure() << "caller id 0x" << std::hex << (got[1] >> 32);
    return ::testing::AssertionSuccess();
}

// A link whose handshake is done, in the given format.
struct Connected : ServerLink {
    explicit Connected(int format, int32_t role = TolviRpcAdapterTcp::RoleServer) {
        if (!open()) return;
        adapter->state = TolviRpcAdapterTcp::Connected;
        adapter->effectiveSendingFormat = format;
        adapter->role = role;
    }
    // Sends bytes and runs one pass once the kernel has handed all of them over.
    void feed(const std::string& bytes) {
        client->send(bytes);
        vltest::waitUntil(
            [&] { return queuedBytes(socket->fd()) >= int(bytes.size()) || !socket->isConnected(); });
        adapter->processEventsServer();
        client->poll();
    }
};

TEST(TolviAdapterReceive, TcpFramesOfBothKinds) {
    Connected link(0);
    LogCapture log;
    // The start of a frame waits for more bytes; a whole frame of 13 bytes, the shortest, is
    // handed over at once (its text is no message: logged and answered).
    link.feed("TolviJs");
    link.feed("on:0:\n");
    EXPECT_TRUE(log.has("Error while parsing JSON")) << log.text();
    // A U64JSON frame's prefix with part of its length waits for the rest.
    const std::string ping = u64Frame(fromJson(kPing));
    link.feed(ping.substr(0, 15));
    EXPECT_EQ(link.connection.count(), 0u);
    link.feed(ping.substr(15));
    ASSERT_EQ(link.connection.count(), 1u);
    EXPECT_TRUE(passedOn(link.connection.at(0), fromJson(kPing), link.adapter->channelId));
    EXPECT_FALSE(log.has("Skipping"));

    // Ten garbage bytes before a frame; a frame without its line feed; a length written with a space.
    link.feed("0123456789" + jsonFrame(kPing));
    EXPECT_TRUE(log.has("Skipping 10 bytes of received garbage. Re-syncing."));
    EXPECT_EQ(link.connection.count(), 2u);
    std::string noLf = jsonFrame(kPing);
    noLf.back() = 'X';
    link.feed(noLf + "TolviJson: " + std::to_string(kPing.size()) + ":" + kPing + "\n");
    EXPECT_TRUE(log.has("TolviJson: Missing trailing LF after message."));
    EXPECT_EQ(link.connection.count(), 3u);
    // "Tolvi" that starts no frame, and a frame of an undecoded format, are skipped.
    link.feed("TolviXYZ_____________TolviCbor:123456789" + jsonFrame(kPing));
    EXPECT_EQ(link.connection.count(), 4u);
    EXPECT_TRUE(link.socket->isConnected());
}

// Where each of the texts first appears in what the client received (npos: nowhere).
std::vector<size_t> positionsIn(const std::string& received, const std::vector<std::string>& texts) {
    std::vector<size_t> at;
    for (const std::string& t : texts)
        at.push_back(received.find(t));
    return at;
}

// A request whose text does not parse, or parses to no request, is answered with JSON-RPC's parse or
// invalid-request error, under its id when it can be read, with a string id echoed, else with null.
TEST(TolviAdapterReceive, UnreadableRequestsAreAnsweredUnderTheirIds) {
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const struct {
        std::string text;
        std::string answer; // the start of the answer's id and error
    } rows[] = {
        {R"({"jsonrpc":"2.0","id":41,"method":"instance_ping","params":{"instId":3,)",
         R"("id":41,"error":{"code":-32700)"},
        {R"([1,2)", R"("id":null,"error":{"code":-32700)"},
        // The id behind a member nested too deeply is still found.
        {R"({"jsonrpc":"2.0","method":"instance_ping","params":{"instId":3,"x":)" + deep + R"(},"id":42})",
         R"("id":42,"error":{"code":-32700)"},
        {R"({"jsonrpc":"2.0","method":"x","id":"text",)", R"("id":"text","error":{"code":-32700)"},
        {R"({"jsonrpc":"2.0","id":43,"method":7})", R"("id":43,"error":{"code":-32600)"},
        {R"({"jsonrpc":"2.0","params":{"id":9},"method":"x","id":0x2C)", R"("id":44,"error":{"code":-32700)"},
        {R"({"jsonrpc":"2.0","id":"a\"b","method":"x","params":{}})", R"("id":"a\"b","error":{"code":-32600)"},
        {R"({"jsonrpc":"2.0","id":-1.5e3,"method":"x","params":{}})", R"("id":-1.5e3,"error":{"code":-32600)"},
        {R"({"jsonrpc":"2.0","id":true,"method":"x","params":{}})", R"("id":null,"error":{"code":-32600)"},
        {R"({"jsonrpc":"2.0","id":11,"method":"x","params":{"instId":"a"}})",
         R"("id":11,"error":{"code":57644,"message":"Cannot convert non-numeric type to Number.","data":{"name":"instId"})"},
    };
    Connected link(TolviRpcAdapterTcp::FormatJsonFrames);
    std::string bytes;
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        bytes += jsonFrame(row.text);
        expected.push_back(row.answer);
    }
    link.feed(bytes);
    EXPECT_TRUE(link.pumpUntil(
        [&] { return std::count(link.client->received.begin(), link.client->received.end(), '\n') >= long(std::size(rows)); }));
    const std::vector<size_t> at = positionsIn(link.client->received, expected);
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) && at.back() != std::string::npos) << link.client->received;
    EXPECT_EQ(link.connection.count(), 0u);
    EXPECT_TRUE(link.socket->isConnected());
}

// A server-side pass hands over a bounded number of messages and says that more are held; the next
// passes take the rest without a further byte from the peer, a smaller share each while the
// connection's requests wait unanswered, the full share again once they are answered.
TEST(TolviAdapterReceive, APassHandsOverABoundedShareOfAPipelinedBurst) {
    Connected link(TolviRpcAdapterTcp::FormatJsonFrames);
    const size_t share = TolviRpcAdapterTcp::kMessagesPerPass;
    const size_t small = TolviRpcAdapterTcp::kMessagesPerPassOverShare;
    std::string burst;
    for (size_t i = 0; i < 2 * share + small + 3; ++i)
        burst += jsonFrame(kPing);
    link.feed(burst);
    EXPECT_EQ(link.connection.count(), share);
    EXPECT_TRUE(link.adapter->hasUnhandledMessages());
    EXPECT_EQ(link.adapter->unansweredPeerRequests(), share);
    link.adapter->processEventsServer();
    EXPECT_EQ(link.connection.count(), share + small);
    EXPECT_TRUE(link.adapter->hasUnhandledMessages());
    // Answered (in any order), the connection is back within its share.
    for (size_t i = 0; i < share + small; ++i) {
        Words answer = fromJson(R"({"jsonrpc":"2.0","id":1,"result":{}})");
        const Words asked = link.connection.at(i);
        answer[1] = asked[1];
        answer[2] = asked[1] >> 32;
        link.adapter->tolviHandleMessage(answer.data());
    }
    EXPECT_EQ(link.adapter->unansweredPeerRequests(), 0u);
    link.adapter->processEventsServer();
    EXPECT_EQ(link.connection.count(), 2 * share + small);
    link.adapter->processEventsServer();
    EXPECT_EQ(link.connection.count(), 2 * share + small + 3);
    EXPECT_FALSE(link.adapter->hasUnhandledMessages());
}

// While a pass serves other connections too, messages that take long to hand over (answered on the
// event thread itself) end a connection's turn once its time share is spent, and what they took
// beyond the share the connection pays by sitting out passes: a slow peer's burst cannot lengthen
// the passes that the other connections wait for.  Alone, a connection takes its whole burst.
TEST(TolviAdapterReceive, APassEndsWhenItsTimeShareIsSpentAndTheExcessIsSatOut) {
    const size_t burst = 4;
    std::string frames;
    for (size_t i = 0; i < burst; ++i)
        frames += jsonFrame(kPing);
    auto slowly = [](const Words&) {
        const int64_t until = TolviRpcAdapterTcp::nowNs() + 3 * TolviRpcAdapterTcp::kPassShareNs;
        while (TolviRpcAdapterTcp::nowNs() < until) {
        }
    };
    Connected alone(TolviRpcAdapterTcp::FormatJsonFrames);
    alone.connection.handler = slowly;
    alone.feed(frames);
    EXPECT_EQ(alone.connection.count(), burst);

    Connected link(TolviRpcAdapterTcp::FormatJsonFrames);
    link.adapter->sharesPasses = true;
    link.connection.handler = slowly;
    link.feed(frames);
    EXPECT_EQ(link.connection.count(), 1u);
    EXPECT_TRUE(link.adapter->hasUnhandledMessages());
    // A debt of at least two shares: the next two passes hand over nothing.
    for (int pass = 0; pass < 2; ++pass) {
        link.adapter->processEventsServer();
        EXPECT_EQ(link.connection.count(), 1u) << "pass " << pass;
        EXPECT_TRUE(link.adapter->hasUnhandledMessages());
    }
    int passes = 3;
    EXPECT_TRUE(link.pumpUntil([&] {
        ++passes;
        return link.connection.count() == burst;
    }));
    EXPECT_GE(passes, int(3 * burst - 2));
}

TEST(TolviAdapterReceive, MalformedU64JsonFramesAreDroppedBeforeTheyAreRead) {
    const Words good = fromJson(kPing);
    std::vector<std::string> frames;
    Words longer = good; // header announces one word more than arrives
    longer[0] += 1;
    Words shorter = good;
    shorter[0] -= 1;
    frames.push_back(u64Frame(longer));
    frames.push_back(u64Frame(shorter));
    std::string odd = "TolviU64Json:";
    const uint32_t twelve = 12;
    odd.append(reinterpret_cast<const char*>(&twelve), 4);
    odd.append(reinterpret_cast<const char*>(good.data()), 12);
    odd += '\n';
    frames.push_back(odd);
    std::string empty = "TolviU64Json:";
    const uint32_t zero = 0;
    empty.append(reinterpret_cast<const char*>(&zero), 4);
    empty += "\n";
    frames.push_back(empty);
    frames.push_back(u64Frame(Words{0x1234, 1, 2, 3})); // no message header
    for (const std::string& f : frames) {
        Connected link(0);
        LogCapture log;
        link.feed(f + jsonFrame(kPing));
        EXPECT_TRUE(log.has("Ignoring malformatted message."));
        ASSERT_EQ(link.connection.count(), 1u);
        EXPECT_TRUE(passedOn(link.connection.at(0), good, link.adapter->channelId));
    }
}

TEST(TolviAdapterReceive, OversizedFramesCloseTheConnection) {
    struct Row {
        int format;
        std::string bytes;
        std::string answer;
    };
    std::string huge = "TolviU64Json:";
    const uint32_t n = 0xFFF00001u;
    huge.append(reinterpret_cast<const char*>(&n), 4);
    huge += std::string(8, 'x');
    std::string ws(1, char(0x82));
    ws += char(0xFF);
    for (int i = 0; i < 8; ++i)
        ws += char(0x7F);
    ws += "abcdefgh";
    const Row rows[] = {
        {0, huge, ""},
        {0, "TolviJson:4096:{}" + std::string(20, ' '), ""},
        {3, "POST / HTTP/1.1\r\nContent-Length: 4096\r\n\r\n{}", "HTTP/1.1 413 Payload Too Large\r\n\r\n"},
        {4, ws, std::string("\x88\x11\x03\xf1", 4) + "Message too big"},
    };
    for (const Row& r : rows) {
        Connected link(r.format);
        link.adapter->maxMessageSize = 1000;
        LogCapture log;
        link.feed(r.bytes);
        EXPECT_FALSE(link.socket->isConnected()) << r.format;
        link.pumpUntil([&] { return link.client->closed(); });
        EXPECT_EQ(link.client->received, r.answer) << r.format;
        EXPECT_EQ(link.connection.count(), 0u);
        if (r.format < 4) {
            EXPECT_TRUE(log.has("implausible size")) << r.format;
        }
    }
}

TEST(TolviAdapterReceive, HttpRequestsAndResponses) {
    Connected link(3);
    LogCapture log;
    const std::string req =
        "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(kPing.size()) + "\r\n\r\n" + kPing;
    // In two pieces: the body is waited for.
    link.feed(req.substr(0, req.size() - 10));
    EXPECT_TRUE(log.has("Waiting for full content."));
    EXPECT_EQ(link.connection.count(), 0u);
    link.feed(req.substr(req.size() - 10));
    EXPECT_EQ(link.connection.count(), 1u);
    // A lower-case header name counts as no length: the body is then garbage before the next request.
    link.feed("POST / HTTP/1.1\r\ncontent-length: 5\r\n\r\n{...}" + req);
    EXPECT_EQ(link.connection.count(), 2u);
    EXPECT_TRUE(log.has("Skipping 5 bytes"));
    // An error response is reported, not handed over.
    link.feed("HTTP/1.1 500 Internal Error\r\nContent-Length: 4\r\n\r\nboom");
    EXPECT_TRUE(log.has("Receive HTTP error code 500 Internal Error\nMessage: boom"));
    EXPECT_EQ(link.connection.count(), 2u);
    // A browser's request on an established connection is refused too.
    link.feed("POST / HTTP/1.1\r\nOrigin: http://x\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_FALSE(link.socket->isConnected());
}

std::string httpPost(const std::string& body, const std::string& headers = "Content-Length: ") {
    return "POST / HTTP/1.1\r\n" + headers +
           (headers == "Content-Length: " ? std::to_string(body.size()) : "") + "\r\n\r\n" + body;
}

// HTTP/1.1 answers pipelined requests in their order, whichever answer is made first and on whichever
// thread: a request the router answers later, one whose id cannot be used (answered where it
// arrives), a notification (204), and a request answered before the first.
TEST(TolviAdapterReceive, HttpAnswersLeaveInTheOrderOfTheirRequests) {
    Connected link(TolviRpcAdapterTcp::FormatJsonRpcOverHttp);
    link.feed(httpPost(R"({"jsonrpc":"2.0","id":1,"method":"instance_ping","params":{"instId":3}})") +
              httpPost(R"({"jsonrpc":"2.0","id":"x","method":"instance_ping","params":{"instId":3}})") +
              httpPost(R"({"jsonrpc":"2.0","method":"instance_ping","params":{"instId":3}})") +
              httpPost(R"({"jsonrpc":"2.0","id":4,"method":"instance_ping","params":{"instId":3}})"));
    ASSERT_EQ(link.connection.count(), 3u);
    const Words first = link.connection.at(0);
    const Words last = link.connection.at(2);
    std::thread([&] {
        link.adapter->tolviHandleMessage(message(0xE2, last[1], last[1] >> 32, {0, 44}).data());
    }).join();
    link.pumpUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(link.client->received, "") << "an answer left before the first request's";
    link.adapter->tolviHandleMessage(message(0xE2, first[1], first[1] >> 32, {0, 11}).data());
    const std::vector<std::string> order = {R"({"jsonrpc":"2.0","id":1,"result":11})", R"("id":"x")",
                                            "HTTP/1.1 204 No Content\r\n\r\n",
                                            R"({"jsonrpc":"2.0","id":4,"result":44})"};
    EXPECT_TRUE(link.pumpUntil(
        [&] { return positionsIn(link.client->received, order).back() != std::string::npos; }));
    const std::vector<size_t> at = positionsIn(link.client->received, order);
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) && at.front() != std::string::npos)
        << link.client->received;
    EXPECT_TRUE(link.socket->isConnected());
}

// A request whose end cannot be told (two lengths, differing ones, a length that is no number or
// empty, a body in chunks) is refused with its HTTP status in its turn, after the answer of the request
// before it; nothing after it is read and the connection closes once the answers are out.  Equal
// lengths in a list are one length.
TEST(TolviAdapterReceive, HttpRequestsWithoutOneLengthAreRefusedInTheirTurn) {
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"instance_ping","params":{"instId":3}})";
    const struct {
        const char* headers;
        const char* status; // null: served
    } rows[] = {
        {"Content-Length: 2\r\nContent-Length: 2", "HTTP/1.1 400 Bad Request"},
        {"Content-Length: 2\r\nContent-Length: 3", "HTTP/1.1 400 Bad Request"},
        {"Content-Length: 2, 3", "HTTP/1.1 400 Bad Request"},
        {"Content-Length: 2x", "HTTP/1.1 400 Bad Request"},
        {"Content-Length: -2", "HTTP/1.1 400 Bad Request"},
        {"Content-Length:", "HTTP/1.1 400 Bad Request"},
        {"Content-Length: \t ", "HTTP/1.1 400 Bad Request"},
        {"Transfer-Encoding: chunked\r\nContent-Length: 2", "HTTP/1.1 411 Length Required"},
        {"transfer-encoding: chunked", "HTTP/1.1 411 Length Required"},
        {"Content-Length: 2, 2", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.headers);
        Connected link(TolviRpcAdapterTcp::FormatJsonRpcOverHttp);
        LogCapture log;
        link.feed(httpPost(ping) + httpPost("{}", row.headers) + httpPost(ping));
        const size_t handed = link.connection.count();
        EXPECT_EQ(handed, row.status ? 1u : 2u);
        link.pumpUntil([] { return false; }, std::chrono::milliseconds(10));
        EXPECT_EQ(link.client->received, "");
        const Words first = link.connection.at(0);
        link.adapter->tolviHandleMessage(message(0xE2, first[1], first[1] >> 32, {0, 11}).data());
        if (!row.status) {
            EXPECT_TRUE(
                link.pumpUntil([&] { return link.client->received.find("-32600") != std::string::npos; }));
            EXPECT_TRUE(link.socket->isConnected());
            continue;
        }
        EXPECT_TRUE(link.pumpUntil([&] { return link.client->closed(); }));
        const std::vector<size_t> at = positionsIn(link.client->received, {R"("result":11)", row.status});
        EXPECT_TRUE(at[0] < at[1] && at[1] != std::string::npos) << link.client->received;
        EXPECT_EQ(link.connection.count(), handed);
        EXPECT_TRUE(log.has("refused")) << log.text();
    }
}

// A negative id, which the message holds as its unsigned pattern, comes back as the client wrote it,
// in the answer the router makes and in an error made where the request arrives.
TEST(TolviAdapterHandOver, ANegativeIdComesBackAsSent) {
    const char* const ids[] = {"-1", "-9223372036854775808", "-42", "-0"};
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        Connected link(TolviRpcAdapterTcp::FormatJsonFrames);
        link.feed(jsonFrame(std::string(R"({"jsonrpc":"2.0","id":)") + id +
                            R"(,"method":"instance_ping","params":{"instId":3}})"));
        ASSERT_EQ(link.connection.count(), 1u);
        const Words passed = link.connection.at(0);
        link.adapter->tolviHandleMessage(message(0xE2, passed[1], passed[1] >> 32, {0, 5}).data());
        const std::string answer = std::string(R"({"jsonrpc":"2.0","id":)") + id + R"(,"result":5})";
        EXPECT_TRUE(link.pumpUntil([&] { return link.client->received == jsonFrame(answer); }))
            << link.client->received;
        link.client->received.clear();
        link.feed(jsonFrame(std::string(R"({"jsonrpc":"2.0","id":)") + id + R"(,"method":7})"));
        const std::string error =
            std::string(R"({"jsonrpc":"2.0","id":)") + id + R"(,"error":{"code":-32600,)";
        EXPECT_TRUE(link.pumpUntil([&] { return link.client->received.find(error) != std::string::npos; }))
            << link.client->received;
    }
}

std::string clientFrame(const std::string& payload, int opcode, bool fin = true);

// A frame whose size is known is not looked at again until all of it is there: a large frame that
// arrives in many pieces costs one parse, not one per piece (each parse copied all that was held).
TEST(TolviAdapterReceive, AHeldFrameIsParsedOnceItsBytesAreThere) {
    const std::string padded = kPing.substr(0, kPing.size() - 2) + ",\"pad\":\"" + std::string(6000, 'p') + "\"}}";
    struct Row {
        int format;
        std::string bytes;
        const char* waiting;
    };
    const Row rows[] = {
        {3, "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(padded.size()) + "\r\n\r\n" + padded,
         "Waiting for full content."},
        {5, clientFrame(padded, WebSocketFrame::Text), "Waiting for full WebSockets frame (set)."},
    };
    for (const Row& r : rows) {
        Connected link(r.format);
        LogCapture log;
        const size_t piece = r.bytes.size() / 5 + 1;
        for (size_t at = 0; at < r.bytes.size(); at += piece)
            link.feed(r.bytes.substr(at, piece));
        EXPECT_EQ(log.count(r.waiting), 1u) << r.format;
        ASSERT_EQ(link.connection.count(), 1u) << r.format;
        EXPECT_TRUE(link.socket->isConnected());
    }
}

// A large message gives up its received bytes before it is handed over, in every format, so that it
// is not held as received bytes and as words at once; the bytes behind it (the next message, whose
// first byte a JSON text is ended with while it is parsed) are kept whole.
TEST(TolviAdapterReceive, ALargeMessageGivesUpItsBytesBeforeItIsHandedOver) {
    const std::string padded = kPing.substr(0, kPing.size() - 2) + ",\"pad\":\"" +
                               std::string(TolviRpcAdapterTcp::kReleasedMessageBytes + 100, 'p') + "\"}}";
    const Words words = fromJson(padded);
    const std::string binary(reinterpret_cast<const char*>(words.data()), words.size() * 8);
    auto http = [](const std::string& body) {
        return "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const struct Row {
        int format;
        std::string large;
        std::string next;
    } rows[] = {
        {TolviRpcAdapterTcp::FormatJsonFrames, jsonFrame(padded), jsonFrame(kPing)},
        {TolviRpcAdapterTcp::FormatU64JsonFrames, u64Frame(words), u64Frame(fromJson(kPing))},
        {TolviRpcAdapterTcp::FormatJsonRpcOverHttp, http(padded), http(kPing)},
        {TolviRpcAdapterTcp::FormatWebSocketJson, clientFrame(padded, WebSocketFrame::Text),
         clientFrame(kPing, WebSocketFrame::Text)},
        {TolviRpcAdapterTcp::FormatWebSocketU64Json, clientFrame(binary, WebSocketFrame::Binary),
         clientFrame(kPing, WebSocketFrame::Text)},
    };
    for (const Row& r : rows) {
        Connected link(r.format);
        std::vector<size_t> held;
        link.connection.handler = [&](const Words&) { held.push_back(link.socket->receivedDataSize()); };
        link.socket->addReceivedData(r.large.data(), r.large.size());
        link.socket->addReceivedData(r.next.data(), r.next.size());
        ASSERT_TRUE(link.pumpUntil([&] { return link.connection.count() == 2; })) << r.format;
        EXPECT_TRUE(passedOn(link.connection.at(0), words, link.adapter->channelId)) << r.format;
        EXPECT_TRUE(passedOn(link.connection.at(1), fromJson(kPing), link.adapter->channelId)) << r.format;
        ASSERT_EQ(held.size(), 2u);
        EXPECT_LE(held[0], r.next.size()) << r.format;
        EXPECT_TRUE(link.socket->isConnected()) << r.format;
    }
}

// A message left incomplete is held at most the frame time, in every format: then the connection
// closes with a warning.  Complete messages before it are handed over.
TEST(TolviAdapterReceive, AMessageLeftIncompleteClosesTheConnectionAfterTheFrameTime) {
    const std::string http =
        "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(kPing.size()) + "\r\n\r\n" + kPing;
    const struct Row {
        int format;
        std::string whole;
    } rows[] = {{0, u64Frame(fromJson(kPing))},
                {2, jsonFrame(kPing)},
                {3, http},
                {5, clientFrame(kPing, WebSocketFrame::Text)}};
    for (const Row& r : rows) {
        Connected link(r.format);
        LogCapture log;
        link.feed(r.whole + r.whole.substr(0, r.whole.size() - 3));
        EXPECT_EQ(link.connection.count(), 1u) << r.format;
        EXPECT_TRUE(link.socket->isConnected()) << r.format;
        EXPECT_GT(link.adapter->frameMsLeft(), 0) << r.format;
        // The time is up on the next pass.
        link.adapter->frameTimeoutMs = 0;
        link.adapter->processEventsServer();
        EXPECT_FALSE(link.socket->isConnected()) << r.format;
        EXPECT_TRUE(log.has(" so far incomplete for 0 ms; closing the connection")) << log.text();
        EXPECT_EQ(link.adapter->frameMsLeft(), -1);
    }
}

std::string clientFrame(const std::string& payload, int opcode, bool fin) {
    WebSocketFrame f(payload, opcode);
    f.fin = fin;
    f.mask = true;
    fillRandom(f.maskingKey, 4);
    return f.serialize();
}

std::string withHeaderBits(std::string frame, uint8_t bits) {
    frame[0] = char(uint8_t(frame[0]) | bits);
    return frame;
}

std::string serverFrames(const std::string& bytes, std::vector<std::unique_ptr<WebSocketFrame>>& out) {
    size_t at = 0, used = 0;
    while (auto f = WebSocketFrame::parse(bytes.substr(at), used)) {
        out.push_back(std::move(f));
        at += used;
    }
    return bytes.substr(at);
}

TEST(TolviAdapterReceive, WebSocketControlFramesAndFragments) {
    Connected link(5);
    link.feed(clientFrame("are you there", WebSocketFrame::Ping));
    std::vector<std::unique_ptr<WebSocketFrame>> got;
    link.pumpUntil([&] { return !link.client->received.empty(); });
    serverFrames(link.client->received, got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->opcode, WebSocketFrame::Pong);
    EXPECT_EQ(got[0]->payload, "are you there");
    EXPECT_FALSE(got[0]->mask);

    // A ping between fragments is answered in place and the message still arrives whole.
    link.client->received.clear();
    link.feed(clientFrame(kPing.substr(0, 10), WebSocketFrame::Text, false) +
              clientFrame("", WebSocketFrame::Ping) +
              clientFrame(kPing.substr(10, 10), WebSocketFrame::Continuation, false));
    link.feed(clientFrame(kPing.substr(20), WebSocketFrame::Continuation));
    ASSERT_EQ(link.connection.count(), 1u);
    EXPECT_TRUE(passedOn(link.connection.at(0), fromJson(kPing), link.adapter->channelId));
    // Binary messages carry the words.
    const Words w = fromJson(kPing);
    link.feed(clientFrame(std::string(reinterpret_cast<const char*>(w.data()), w.size() * 8),
                          WebSocketFrame::Binary));
    EXPECT_EQ(link.connection.count(), 2u);
    EXPECT_TRUE(link.socket->isConnected());
}

TEST(TolviAdapterReceive, WebSocketProtocolErrorsCloseWithTheirStatus) {
    struct Row {
        std::string bytes;
        uint16_t status;
        std::string reason;
    };
    const Row rows[] = {
        {clientFrame("x", WebSocketFrame::Close), 1000, "Client close requested"},
        {clientFrame("abc", WebSocketFrame::Continuation), 1002, "Unexpected continuation frame"},
        {clientFrame("abc", WebSocketFrame::Text, false) + clientFrame("def", WebSocketFrame::Binary), 1002,
         "Mixed binary/text data"},
        {clientFrame("abc", 3), 1002, "Unexpected frame type"},
        {WebSocketFrame(kPing, WebSocketFrame::Text).serialize(), 1002, "Unmasked client frame"},
        {withHeaderBits(clientFrame(kPing, WebSocketFrame::Text), 0x40), 1002, "Reserved bits set"},
        {withHeaderBits(clientFrame(kPing, WebSocketFrame::Text), 0x10), 1002, "Reserved bits set"},
        {clientFrame(std::string(126, 'p'), WebSocketFrame::Ping), 1002, "Invalid control frame"},
        {clientFrame("p", WebSocketFrame::Ping, false), 1002, "Invalid control frame"},
    };
    for (const Row& r : rows) {
        Connected link(4);
        link.feed(r.bytes + std::string(20, '\0'));
        link.pumpUntil([&] { return link.client->closed(); });
        EXPECT_EQ(link.adapter->state, TolviRpcAdapterTcp::Disconnected) << r.reason;
        std::vector<std::unique_ptr<WebSocketFrame>> got;
        serverFrames(link.client->received, got);
        ASSERT_EQ(got.size(), 1u) << r.reason;
        EXPECT_EQ(got[0]->opcode, WebSocketFrame::Close);
        EXPECT_EQ(got[0]->payload.substr(0, 2), std::string({char(r.status >> 8), char(r.status & 0xFF)}));
        EXPECT_EQ(got[0]->payload.substr(2), r.reason);
    }
}

// --- Sending ---

TEST(TolviAdapterSend, EachFormatFramesAMessage) {
    const Words six = message(0xE0, 0x200000001ull, 3, {0x1111, 0x2222, 0x3333});
    ASSERT_EQ(six.size(), 6u);
    {
        Connected link(0);
        link.adapter->tolviHandleMessage(six.data());
        link.pumpUntil([&] { return link.client->received.size() >= 18 + six.size() * 8; });
        std::string want = "TolviU64Json:";
        const uint32_t n = uint32_t(six.size() * 8);
        want.append(reinterpret_cast<const char*>(&n), 4);
        want.append(reinterpret_cast<const char*>(six.data()), six.size() * 8);
        want += "\n";
        EXPECT_EQ(link.client->received, want);
    }
    const Words response =
        fromJson(R"({"jsonrpc":"2.0","id":4294967297,"error":{"code":57600,"message":"no"}})");
    const Words notification = fromJson(R"({"jsonrpc":"2.0","method":"n","params":{"instId":3}})");
    struct Row {
        int format;
        const Words* message;
        std::string head;
    };
    const Row rows[] = {
        {2, &notification, "TolviJson:"},
        {3, &response, "HTTP/1.1 200 OK\r\nContent-Type: application/json-rpc\r\nContent-Length: "},
        {3, &notification,
         "POST / HTTP/1.1\r\nAccept: application/json-rpc\r\nContent-Type: application/json-rpc\r\n"},
    };
    for (const Row& r : rows) {
        Connected link(r.format);
        link.adapter->tolviHandleMessage(r.message->data());
        link.pumpUntil([&] { return link.client->received.find('}') != std::string::npos; });
        EXPECT_EQ(link.client->received.substr(0, r.head.size()), r.head) << r.format;
        // The text is the message's JSON-RPC form.
        const size_t start = link.client->received.find('{');
        std::string text = link.client->received.substr(start);
        if (r.format == 2) text.pop_back();
        EXPECT_EQ(text, u64JsonToJsonString(r.message->data(), Json));
    }
    // Client frames are masked; server frames are not.
    for (int32_t role : {int32_t(TolviRpcAdapterTcp::RoleServer), int32_t(TolviRpcAdapterTcp::RoleClient)}) {
        Connected link(4, role);
        link.adapter->tolviHandleMessage(notification.data());
        link.pumpUntil([&] { return link.client->received.size() >= 2 + notification.size() * 8; });
        size_t used = 0;
        std::unique_ptr<WebSocketFrame> f = WebSocketFrame::parse(link.client->received, used);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->mask, role == TolviRpcAdapterTcp::RoleClient);
        EXPECT_EQ(f->opcode, WebSocketFrame::Binary);
        EXPECT_EQ(f->payload,
                  std::string(reinterpret_cast<const char*>(notification.data()), notification.size() * 8));
    }
}

TEST(TolviAdapterSend, RequestsWhileClosedAreAnsweredAndLostOnesCancelledOnce) {
    Connected link(0);
    const Words a = fromJson(R"({"jsonrpc":"2.0","id":8589934593,"method":"a","params":{"instId":9}})");
    const Words b = fromJson(R"({"jsonrpc":"2.0","id":8589934594,"method":"b","params":{"instId":9}})");
    link.adapter->tolviHandleMessage(a.data());
    link.adapter->tolviHandleMessage(b.data());
    EXPECT_EQ(link.adapter->inFlightCount(), 2u);
    link.feed(u64Frame(message(0xE2, 8589934593ull, 2, {0, 0xCD00000000000000ull})));
    EXPECT_EQ(link.connection.count(), 1u);
    EXPECT_EQ(link.adapter->inFlightCount(), 1u);
    link.socket->close();
    link.adapter->processEventsServer();
    link.adapter->cancelInFlightRequests();
    ASSERT_EQ(link.connection.count(), 2u);
    const Words lost = link.connection.at(1);
    EXPECT_EQ(lost[1], 8589934594ull);
    EXPECT_EQ(lost[2], 2u);
    EXPECT_EQ(int32_t(lost[3]), E_not_connected);
    TolviU64JsonReader r(lost.data() + 4, lost.data() + lost.size());
    EXPECT_EQ(r.readString(), "Connection lost while waiting for a response");

    // Now closed: a request comes back at once, nothing is written.
    link.adapter->tolviHandleMessage(a.data());
    ASSERT_EQ(link.connection.count(), 3u);
    const Words refused = link.connection.at(2);
    EXPECT_EQ(refused[1], a[1]);
    EXPECT_EQ(int32_t(refused[3]), E_not_connected);
    EXPECT_EQ(link.socket->pendingSendDataSize(), 0u);
}

TEST(TolviAdapterSend, ConcurrentSendersNeverInterleaveFrames) {
    Connected link(2);
    const Words n = fromJson(R"({"jsonrpc":"2.0","method":"n","params":{"instId":3,"text":")" +
                             std::string(3000, 'q') + "\"}}");
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                link.adapter->tolviHandleMessage(n.data());
        });
    std::atomic<bool> done{false};
    std::thread pump([&] {
        while (!done) {
            link.socket->sendReceive();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    for (auto& s : senders)
        s.join();
    const std::string one = "TolviJson:";
    vltest::waitUntil([&] {
        link.client->poll();
        return link.socket->pendingSendDataSize() == 0 && link.client->received.size() >= 200 * 3000;
    });
    done = true;
    pump.join();
    link.client->poll();
    // Every frame is whole: splitting at the prefix gives 200 equal frames.
    size_t count = 0, at = 0;
    std::string first;
    while ((at = link.client->received.find(one, at)) != std::string::npos) {
        const size_t next = link.client->received.find(one, at + 1);
        const std::string frame =
            link.client->received.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (first.empty()) first = frame;
        EXPECT_EQ(frame, first);
        ++count;
        at += 1;
    }
    EXPECT_EQ(count, 200u);
}

// --- Hand-over ---

// The answer the peer reads: one TolviU64Json frame from the client's received bytes, taken off.
Words takeU64Answer(Connected& link) {
    link.pumpUntil([&] { return link.client->received.size() > 17; });
    if (link.client->received.size() < 17) return Words();
    uint32_t length;
    std::memcpy(&length, link.client->received.data() + 13, 4);
    link.pumpUntil([&] { return link.client->received.size() >= 18u + length; });
    if (link.client->received.size() < 18u + length) return Words();
    Words answer(length / 8);
    std::memcpy(answer.data(), link.client->received.data() + 17, length);
    link.client->received.erase(0, 18u + length);
    return answer;
}

TEST(TolviAdapterHandOver, ResponsesMustBelongToTheConnection) {
    Connected link(0);
    LogCapture log;
    // A response to nothing this connection sent is dropped.
    link.feed(u64Frame(message(0xE2, 0x300000001ull, 3, {0, 0xCD00000000000000ull})));
    EXPECT_EQ(link.connection.count(), 0u);
    EXPECT_TRUE(log.has("which was not sent through this connection"));
}

TEST(TolviAdapterHandOver, CallersWithoutAnInstanceHereGetTheirAnswerWithTheirOwnId) {
    Connected link(0);
    LogCapture log;
    const uint64_t channel = link.adapter->channelId;
    // Ids as plain JSON-RPC clients send them, and one whose caller half names an instance that
    // is not this connection's: each is passed on under a channel caller id, and its answer comes
    // back with the id the peer sent.
    // Ids in the range of channel caller ids too, this connection's own among them: the peer may
    // number its requests as it likes.
    const uint64_t ids[] = {1,
                            7,
                            0,
                            17179869185ull,
                            0xFFFFFFFFFFFFFFFFull,
                            0x8000000000000000ull,
                            0x80FFFFFFFFFFFFFFull,
                            (channelCallerId(channel) << 32) | 1};
    for (const uint64_t id : ids) {
        const size_t n = link.connection.count();
        link.feed(u64Frame(fromJson(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                    R"(,"method":"instance_ping","params":{"instId":3,"payload":5}})")));
        ASSERT_EQ(link.connection.count(), n + 1) << id;
        const Words passed = link.connection.at(n);
        EXPECT_EQ(passed[1] >> 32, channelCallerId(channel)) << id;
        // As the router answers: word 2 is the caller half of the request id.
        link.adapter->tolviHandleMessage(message(0xE2, passed[1], passed[1] >> 32, {0, 5}).data());
        const Words answer = takeU64Answer(link);
        ASSERT_EQ(answer.size(), 5u) << id;
        EXPECT_EQ(answer[1], id);
        EXPECT_EQ(answer[2], id >> 32);
        EXPECT_EQ(answer[4], 5u);
        // A second answer to the same request has nobody waiting for it.
        link.adapter->tolviHandleMessage(message(0xE2, passed[1], passed[1] >> 32, {0, 5}).data());
        EXPECT_TRUE(log.has("which this connection's peer did not send"));
    }
    // Another channel's caller id is not this connection's to answer.
    const uint64_t other = (channelCallerId(channel + 1) << 32) | 1;
    link.adapter->tolviHandleMessage(message(0xE2, other, other >> 32, {0, 5}).data());
    link.pumpUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_TRUE(link.client->received.empty());
}

TEST(TolviAdapterHandOver, RegistrationsGetTheChannelAndMakeTheirInstanceACaller) {
    Connected link(2);
    const uint64_t channel = link.adapter->channelId;
    struct Row {
        std::string params;
        std::string expected; // params after the rewrite, with CH for the channel
    };
    const Row rows[] = {
        {R"({"instId":0,"instName":"client.a","channelId":99})",
         R"({"instId":0,"instName":"client.a","channelId":CH})"},
        {R"({"instId":0,"instName":"client.a"})", R"({"instId":0,"instName":"client.a","channelId":CH})"},
        {R"({"channelId":1,"instName":"client.a","instId":0})",
         R"({"instId":0,"channelId":CH,"instName":"client.a"})"},
        {R"({"instId":0,"instName":"client.a","__sendIntegersAsObjects":true})",
         R"({"instId":0,"instName":"client.a","__sendIntegersAsObjects":true,"channelId":CH})"},
    };
    uint64_t id = 1;
    for (const Row& r : rows) {
        const size_t before = link.connection.count();
        link.feed(jsonFrame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                            R"(,"method":"instanceRegistry_registerInstance","params":)" + r.params + "}"));
        ASSERT_EQ(link.connection.count(), before + 1) << r.params;
        std::string expected = r.expected;
        replaceAll(expected, "CH", std::to_string(channel));
        // A plain client's registration goes on as its other requests do: under a channel caller id.
        const uint64_t passedId = link.connection.at(before)[1];
        EXPECT_EQ(passedId >> 32, channelCallerId(channel));
        EXPECT_EQ(u64JsonToJsonString(link.connection.at(before).data(), Json),
                  R"({"jsonrpc":"2.0","id":)" + std::to_string(passedId) +
                      R"(,"method":"instanceRegistry_registerInstance","params":)" + expected + "}")
            << r.params;
        ++id;
    }
    EXPECT_TRUE(link.adapter->sendIntegersAsObjects);
    // Registration with a flag that is no Boolean: answered with an error, not passed on.
    const size_t before = link.connection.count();
    link.feed(jsonFrame(
        R"({"jsonrpc":"2.0","id":9,"method":"instanceRegistry_registerInstance","params":{"instId":0,"__sendIntegersAsObjects":3}})"));
    EXPECT_EQ(link.connection.count(), before);
    // Other methods to 0 and registrations to others pass unchanged.
    for (
        const std::string& m :
        {std::string(R"({"jsonrpc":"2.0","id":2,"method":"instanceRegistry_getList","params":{"instId":0}})"),
         std::string(
             R"({"jsonrpc":"2.0","id":2,"method":"instanceRegistry_registerInstance","params":{"instId":4}})")}) {
        const size_t n = link.connection.count();
        link.feed(jsonFrame(m));
        ASSERT_EQ(link.connection.count(), n + 1);
        EXPECT_TRUE(passedOn(link.connection.at(n), fromJson(m), channel));
    }
    // The registry's answer to registration 1 names instance 12: from then on the peer calls as 12.
    // Before that, and once the peer has unregistered it, a call as 12 goes on as a channel caller's.
    const std::string call = R"({"jsonrpc":"2.0","id":51539607553,"method":"m","params":{"instId":3}})";
    const size_t n = link.connection.count();
    link.feed(jsonFrame(call));
    ASSERT_EQ(link.connection.count(), n + 1);
    EXPECT_TRUE(passedOn(link.connection.at(n), fromJson(call), channel));
    const uint64_t registration1 = link.connection.at(0)[1];
    link.adapter->tolviHandleMessage(fromJson(R"({"jsonrpc":"2.0","id":)" + std::to_string(registration1) +
                                              R"(,"result":{"instId":12,"instName":"client.a"}})")
                                         .data());
    EXPECT_TRUE(link.adapter->isPeerInstance(12));
    // The peer gets the answer under its own id.
    EXPECT_TRUE(link.pumpUntil([&] { return link.client->received.find(R"("id":1,"result")") != std::string::npos; }))
        << link.client->received;
    link.feed(jsonFrame(call));
    ASSERT_EQ(link.connection.count(), n + 2);
    EXPECT_EQ(link.connection.at(n + 1), fromJson(call));
    link.feed(jsonFrame(
        R"({"jsonrpc":"2.0","id":51539607554,"method":"instanceRegistry_unregisterInstance","params":{"instId":0,"aInstId":12}})"));
    ASSERT_EQ(link.connection.count(), n + 3);
    EXPECT_EQ(link.connection.at(n + 2)[1], 51539607554ull);
    EXPECT_FALSE(link.adapter->isPeerInstance(12));
    link.feed(jsonFrame(call));
    ASSERT_EQ(link.connection.count(), n + 4);
    EXPECT_TRUE(passedOn(link.connection.at(n + 3), fromJson(call), channel));
}

} // namespace

namespace {

TEST(TolviAdapterReceive, AMessageLimitBeyondAnyMessageIsBounded) {
    vltest::ScopedEnv size("TOLVI_TCP_MAX_MESSAGE_SIZE", "0xFFFFFFFFFFFFFFFF");
    Connected link(2);
    EXPECT_EQ(link.adapter->maxMessageSize, tolvi::r0main::kMaxMessageWords * 8);
    // A length whose frame end would wrap around is refused, not read.
    transporttest::LogCapture log;
    link.feed("TolviJson:18446744073709551615:" + std::string(20, '{'));
    EXPECT_FALSE(link.socket->isConnected());
    EXPECT_EQ(link.connection.count(), 0u);
}

} // namespace
