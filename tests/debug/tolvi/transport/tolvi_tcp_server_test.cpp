// The debug server against real clients: curl, Python sockets and Debian's python3-websockets.
#include "debug/tolvi/tolvi_json_parser.h"
#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_u64json_writer.h"
#include "debug/tolvi/transport/tolvi_tcp_server.h"
#include "tests/debug/tolvi/transport/transport_fixtures.h"
#include "tests/support/line_child.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <ifaddrs.h>
#include <linux/sockios.h>
#include <mutex>
#include <sys/ioctl.h>
#include <stdexcept>
#include <thread>

namespace {

using namespace tolvi::impl;
using namespace tolvi::r0main;
using namespace transporttest;

std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

std::string hexOf(const std::string& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

TEST(TolviTcpServer, CurlPostGetsThePingAnswered) {
    ServingServer s;
    ASSERT_TRUE(s.start());
    const std::string out =
        run("curl -s -m 20 -X POST --data '" + kPing + "' http://127.0.0.1:" + std::to_string(s.port) + "/");
    EXPECT_EQ(out, R"({"jsonrpc":"2.0","id":1,"result":5})");
}

TEST(TolviTcpServer, PythonSocketSendsBothFrameKindsAndGarbage) {
    ServingServer s;
    ASSERT_TRUE(s.start());
    Peer peer({"tolvi", std::to_string(s.port)});
    EXPECT_EQ(peer.readLine(), "TolviRpc/1.0 200 OK");
    const std::string answer = "json " + std::string(R"({"jsonrpc":"2.0","id":1,"result":5})");
    peer.writeLine(hexOf(jsonFrame(kPing)));
    EXPECT_EQ(peer.readLine(), answer);
    EXPECT_EQ(peer.readLine(), "done");
    TolviU64Buffer words;
    parseJsonIntoU64Json(kPing, &words);
    peer.writeLine(hexOf("garbage!!!" + u64Frame(Words(words.begin, words.end))));
    EXPECT_EQ(peer.readLine(), answer);
    EXPECT_EQ(peer.readLine(), "done");
}

std::string wsPeer() {
    return vltest::sourceDir() + "/tests/debug/tolvi/transport/ws_peer.py";
}

class WsPeer : public vltest::LineChild {
public:
    WsPeer(int port, const std::string& protocols, const char* mode = "client")
        : LineChild(std::string(mode) == "server"
                        ? std::vector<std::string>{vltest::pythonPath(), wsPeer(), mode, protocols}
                        : std::vector<std::string>{vltest::pythonPath(), wsPeer(), mode, std::to_string(port),
                                                   protocols}) {}
    void write(const std::string& line) { writeLine(line); }
};

// Why the peer cannot start here (the last line the interpreter said); empty when it can.
std::string wsPeerCannotStart() {
    const vltest::CommandResult checked = vltest::runCommand(vltest::python() + " " +
                                                             vltest::shellQuote(wsPeer()) + " check 2>&1");
    if (checked.status == 0) return "";
    const std::vector<std::string> lines = vltest::splitLines(checked.output);
    return lines.empty() ? "exit status " + std::to_string(checked.status) : lines.back();
}

TEST(TolviTcpServer, WebSocketClientsOfBothSubprotocols) {
    const std::string cannotStart = wsPeerCannotStart();
    if (!cannotStart.empty()) GTEST_SKIP() << "the WebSocket peer cannot start: " << cannotStart;
    ServingServer s;
    ASSERT_TRUE(s.start());
    {
        WsPeer peer(s.port, "TolviJson");
        EXPECT_EQ(peer.readLine(), "protocol TolviJson");
        peer.write("text " + kPing);
        EXPECT_EQ(peer.readLine(), R"(text {"jsonrpc":"2.0","id":1,"result":5})");
        // A ping between the fragments is answered while the message is still incomplete.
        peer.write("fragments " + kPing);
        EXPECT_EQ(peer.readLine(), "pong");
        EXPECT_EQ(peer.readLine(), R"(text {"jsonrpc":"2.0","id":1,"result":5})");
        peer.write("close");
        EXPECT_EQ(peer.readLine(), "closed 1000");
    }
    {
        WsPeer peer(s.port, "TolviU64Json");
        EXPECT_EQ(peer.readLine(), "protocol TolviU64Json");
        TolviU64Buffer words;
        parseJsonIntoU64Json(kPing, &words);
        peer.write("binary " +
                   hexOf(std::string(reinterpret_cast<const char*>(words.begin), words.size() * 8)));
        TolviU64Buffer expected;
        parseJsonIntoU64Json(R"({"jsonrpc":"2.0","id":1,"result":5})", &expected);
        EXPECT_EQ(peer.readLine(),
                  "binary " +
                      hexOf(std::string(reinterpret_cast<const char*>(expected.begin), expected.size() * 8)));
    }
}

// The client side of a WebSocket connection against the library's server, which refuses unmasked
// client frames: the handshake, then a message out and its echo back through processEventsClient.
TEST(TolviTcpServer, ClientAdapterTalksToAWebSocketsServer) {
    const std::string cannotStart = wsPeerCannotStart();
    if (!cannotStart.empty()) GTEST_SKIP() << "the WebSocket peer cannot start: " << cannotStart;
    for (int format : {4, 5}) {
        WsPeer peer(0, format == 4 ? "TolviU64Json" : "TolviJson", "server");
        const int port = std::atoi(peer.readLine().c_str());
        ASSERT_GT(port, 0);
        RecordingConnection connection;
        TolviLogger log("test");
        TolviTcpSocket socket(&log, 0);
        ASSERT_EQ(socket.create(), 0);
        ASSERT_EQ(socket.connect("127.0.0.1", uint16_t(port), 5000), 0);
        setNonBlocking(socket.fd());
        TolviRpcAdapterTcp adapter(&log, 0);
        adapter.requestedFormat = format;
        adapter.attach(&socket, nullptr, &connection, TolviRpcAdapterTcp::RoleClient);
        std::string error;
        ASSERT_EQ(adapter.handshakeClient(error, 20000), E_ok) << error;
        EXPECT_EQ(adapter.effectiveSendingFormat, format);
        EXPECT_EQ(peer.readLine(), "key 16");
        TolviU64Buffer words;
        parseJsonIntoU64Json(R"({"jsonrpc":"2.0","method":"n","params":{"instId":3}})", &words);
        adapter.tolviHandleMessage(words.begin);
        const std::string line = peer.readLine();
        EXPECT_EQ(line.substr(0, 5), format == 4 ? "binar" : "text ");
        EXPECT_TRUE(vltest::waitUntil([&] {
            adapter.processEventsClient();
            return connection.count() == 1;
        }));
        if (connection.count() == 1) {
            const Words echo = connection.at(0);
            // Binary messages come back word for word; text is parsed again into a notification to 3.
            if (format == 4) {
                EXPECT_EQ(echo, Words(words.begin, words.end));
            }
            EXPECT_EQ(echo[0] >> 56, 0xE1u);
            EXPECT_EQ(echo[2], 3u);
        }
        EXPECT_EQ(adapter.state, TolviRpcAdapterTcp::Connected);
    }
}

TEST(TolviTcpServer, ASilentConnectionIsClosedAfterTheHandshakeTimeOut) {
    vltest::ScopedEnv handshakeTimeout("TOLVI_TCP_HANDSHAKE_TIMEOUT_MS", "300");
    ServingServer s;
    ASSERT_TRUE(s.start());
    RawClient a(uint16_t(s.port));
    ASSERT_TRUE(a.ok());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(vltest::waitUntil([&] { return !a.poll(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_TRUE(vltest::waitUntil([&] { return s.connection.channelCount() == 0; }));
}

TEST(TolviTcpServer, TwoConnectionsAreServedAndAFailingOneAloneIsClosed) {
    ServingServer s;
    ASSERT_TRUE(s.start());
    LogCapture log;
    RawClient a(uint16_t(s.port)), b(uint16_t(s.port));
    const std::string connect = "CONNECT / TolviRpc/1.0\r\nSupported-Formats: TolviJson\r\n\r\n";
    a.send(connect);
    b.send(connect);
    ASSERT_TRUE(vltest::waitUntil([&] {
        a.poll();
        b.poll();
        return a.received.find("\r\n\r\n") != std::string::npos &&
               b.received.find("\r\n\r\n") != std::string::npos;
    }));
    a.send(jsonFrame(R"({"jsonrpc":"2.0","id":2,"method":"boom","params":{"instId":3}})"));
    EXPECT_TRUE(vltest::waitUntil([&] { return !a.poll(); }));
    EXPECT_TRUE(log.has("closing the connection from 127.0.0.1"));
    b.received.clear();
    b.send(jsonFrame(kPing));
    EXPECT_TRUE(vltest::waitUntil([&] {
        b.poll();
        return b.received.find("result") != std::string::npos;
    }));
}

// Incomplete frames of all connections together stay under TOLVI_TCP_MAX_RECEIVE_TOTAL: the connection
// that would pass it is closed, with the reason in the log, and small clients are still served.
TEST(TolviTcpServer, ConnectionsTogetherHoldAtMostTheReceiveTotal) {
    vltest::ScopedEnv receiveTotal("TOLVI_TCP_MAX_RECEIVE_TOTAL", "262144");
    ServingServer s;
    ASSERT_TRUE(s.start());
    LogCapture log;
    RawClient a(uint16_t(s.port)), b(uint16_t(s.port)), c(uint16_t(s.port));
    ASSERT_TRUE(handshakeJson(a) && handshakeJson(b) && handshakeJson(c));
    // Two frames of a megabyte each (well within one message's limit), 150000 bytes of each sent.
    const std::string partial = "TolviJson:1000000:" + std::string(150000, ' ');
    a.send(partial);
    b.send(partial);
    ASSERT_TRUE(vltest::waitUntil([&] { return !a.poll() || !b.poll(); }));
    EXPECT_TRUE(log.has("above the limit of 262144 bytes for all connections")) << log.text();
    c.received.clear();
    c.send(jsonFrame(kPing));
    EXPECT_TRUE(vltest::waitUntil([&] {
        c.poll();
        return c.received.find("result") != std::string::npos;
    }));
    // The other one was not closed.
    EXPECT_TRUE(a.poll() != b.poll());
}

// A refusal behind megabytes that its peer does not read goes out on later passes: the server's
// thread serves the other connections meanwhile, and the refused one is closed when its time is up.
TEST(TolviTcpServer, ARefusalThePeerDoesNotReadHoldsNoOtherConnection) {
    ServingServer s;
    ASSERT_TRUE(s.start());
    LogCapture log;
    RawClient a(uint16_t(s.port), 4096);
    ASSERT_TRUE(a.ok());
    const std::string ping = "POST / HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(kPing.size()) + "\r\n\r\n" + kPing;
    a.send(ping);
    ASSERT_TRUE(vltest::waitUntil([&] { return s.connection.channelCount() == 1; }));
    const uint64_t channelA = s.connection.lastChannel();
    RawClient b(uint16_t(s.port));
    ASSERT_TRUE(handshakeJson(b));
    ASSERT_EQ(s.connection.channelCount(), 2u);
    s.connection.deliver(channelA,
                         fromJson(R"({"jsonrpc":"2.0","method":"note","params":{"instId":40,"text":")" +
                                  std::string(8 << 20, 'x') + "\"}}"));
    const std::string browser = "POST / HTTP/1.1\r\nOrigin: http://elsewhere.example\r\nContent-Length: " +
                                std::to_string(kPing.size()) + "\r\n\r\n" + kPing;
    a.send(browser);
    ASSERT_TRUE(vltest::waitUntil([&] { return log.has("refusing origin"); }));
    b.received.clear();
    b.send(jsonFrame(kPing));
    EXPECT_TRUE(vltest::waitUntil([&] {
        b.poll();
        return b.received.find("result") != std::string::npos;
    }));
    EXPECT_EQ(s.connection.channelCount(), 2u) << "b was answered while a's refusal was still being sent";
    EXPECT_TRUE(vltest::waitUntil([&] { return s.connection.channelCount() == 1; }));
}

// More pipelined requests than a pass takes are all answered: the server comes back for the rest
// without waiting for the peer.
TEST(TolviTcpServer, APipelinedBurstIsServedToItsEnd) {
    ServingServer s;
    ASSERT_TRUE(s.start());
    RawClient a(uint16_t(s.port));
    ASSERT_TRUE(handshakeJson(a));
    const size_t count = 3 * TolviRpcAdapterTcp::kMessagesPerPass + 1;
    std::string burst;
    for (size_t i = 0; i < count; ++i)
        burst += jsonFrame(kPing);
    a.received.clear();
    a.send(burst);
    auto answered = [&] {
        size_t n = 0;
        for (size_t at = a.received.find("result"); at != std::string::npos; at = a.received.find("result", at + 1))
            ++n;
        return n;
    };
    EXPECT_TRUE(vltest::waitUntil([&] {
        a.poll();
        return answered() >= count;
    }));
    EXPECT_EQ(answered(), count);
}

// A peer that shuts down its sending side right after its requests still reads their answers, made
// later on another thread, then the end of the stream; a peer that closes right after its request
// has it handed over all the same.
TEST(TolviTcpServer, APeerThatEndsItsStreamAfterItsRequestsGetsTheirAnswers) {
    ServingServer s;
    ASSERT_TRUE(s.start());
    std::mutex heldLock;
    std::vector<Words> held;
    s.connection.handler = [&](const Words& w) {
        std::lock_guard<std::mutex> lock(heldLock);
        held.push_back(w);
    };
    auto heldCount = [&] {
        std::lock_guard<std::mutex> lock(heldLock);
        return held.size();
    };
    RawClient a(uint16_t(s.port));
    ASSERT_TRUE(handshakeJson(a));
    a.received.clear();
    a.send(jsonFrame(kPing) + jsonFrame(kPing));
    ASSERT_EQ(::shutdown(a.fd(), SHUT_WR), 0);
    ASSERT_TRUE(vltest::waitUntil([&] { return heldCount() == 2; }));
    // The connection waits for its answers, on the channel it had.
    EXPECT_TRUE(a.poll());
    EXPECT_EQ(s.connection.channelCount(), 1u);
    auto answer = [&](size_t i) {
        std::thread([&] {
            Words request;
            {
                std::lock_guard<std::mutex> lock(heldLock);
                request = held[i];
            }
            TolviReceivedRequest r(request.data(), request.size());
            r.beginResult().appendU64(40 + i);
            s.connection.route(wordsOf(r.getResponse()));
        }).join();
    };
    answer(0);
    answer(1);
    EXPECT_TRUE(vltest::waitUntil([&] { return !a.poll(); }));
    EXPECT_EQ(a.received, jsonFrame(R"({"jsonrpc":"2.0","id":1,"result":40})") +
                              jsonFrame(R"({"jsonrpc":"2.0","id":1,"result":41})"));
    EXPECT_TRUE(vltest::waitUntil([&] { return s.connection.channelCount() == 0; }));
    {
        RawClient b(uint16_t(s.port));
        ASSERT_TRUE(handshakeJson(b));
        b.send(jsonFrame(kPing));
    }
    ASSERT_TRUE(vltest::waitUntil([&] { return heldCount() == 3; }));
    // Its connection goes once the answer has been tried.
    answer(2);
    EXPECT_TRUE(vltest::waitUntil([&] { return s.connection.channelCount() == 0; }));
}

TEST(TolviTcpServer, StoppingAnswersTheRequestsStillWaiting) {
    ServingServer s;
    ASSERT_TRUE(s.start());
    RawClient a(uint16_t(s.port));
    a.send("CONNECT / TolviRpc/1.0\r\nSupported-Formats: TolviJson\r\n\r\n");
    ASSERT_TRUE(vltest::waitUntil([&] {
        a.poll();
        return a.received.find("\r\n\r\n") != std::string::npos;
    }));
    // A local caller's request to the peer, which never answers.
    TolviU64Buffer request;
    parseJsonIntoU64Json(R"({"jsonrpc":"2.0","id":17179869190,"method":"m","params":{"instId":40}})",
                         &request);
    s.connection.deliver(s.connection.lastChannel(), Words(request.begin, request.end));
    ASSERT_TRUE(vltest::waitUntil([&] {
        a.poll();
        return a.received.find("\"m\"") != std::string::npos;
    }));
    const size_t before = s.connection.count();
    s.server.stopServer();
    ASSERT_EQ(s.connection.count(), before + 1);
    const Words lost = s.connection.at(before);
    EXPECT_EQ(lost[1], 17179869190ull);
    EXPECT_EQ(int32_t(lost[3]), E_not_connected);
    EXPECT_TRUE(vltest::waitUntil([&] { return !a.poll(); }));
    EXPECT_EQ(s.connection.channelCount(), 0u);
}

// A connection with input the server has not read when it stops ends in order: the peer reads to
// an end of stream, never a reset (which a close with unread input sends).  The input is held
// unread by a request that keeps the event thread until the stop has begun.
TEST(TolviTcpServer, StoppingEndsAConnectionWithUnreadInputInOrder) {
    struct HoldingConnection : ServingConnection {
        std::mutex gate;
        std::condition_variable changed;
        bool entered = false, released = false;
        HoldingConnection() {
            handler = [this](const Words& w) {
                if (tolvi::r0main::messageKind(w[0]) == 0xE0 &&
                    tolvi::r0main::TolviReceivedRequest(w.data(), w.size()).methodName == "hold") {
                    std::unique_lock<std::mutex> lock(gate);
                    entered = true;
                    changed.notify_all();
                    changed.wait_for(lock, std::chrono::seconds(30), [this] { return released; });
                }
                serve(w);
            };
        }
        // The stopping thread calls it while it waits for the event thread: the stop has begun.
        uint32_t processAsyncMessages(bool) override {
            std::lock_guard<std::mutex> lock(gate);
            released = true;
            changed.notify_all();
            return tolvi::r0main::E_ok;
        }
    } connection;
    tolvi::impl::TolviTcpServer server{&connection};
    const int port = startOnFreshPort(server);
    ASSERT_GT(port, 0);
    RawClient a{uint16_t(port)};
    ASSERT_TRUE(handshakeJson(a));
    a.send(jsonFrame(R"({"jsonrpc":"2.0","id":1,"method":"hold","params":{"instId":3}})"));
    {
        std::unique_lock<std::mutex> lock(connection.gate);
        ASSERT_TRUE(
            connection.changed.wait_for(lock, std::chrono::seconds(30), [&] { return connection.entered; }));
    }
    // Sent while the event thread is held: it lies unread in the server's socket once the peer's
    // side has nothing left unacknowledged.
    std::string pings;
    for (int i = 0; i < 64; ++i)
        pings += jsonFrame(kPing);
    a.send(pings);
    ASSERT_TRUE(vltest::waitUntil([&] {
        int unacknowledged = -1;
        return ::ioctl(a.fd(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
    }));
    server.stopServer();
    const timeval limit{30, 0};
    ::setsockopt(a.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ssize_t got;
    char buf[4096];
    while ((got = ::recv(a.fd(), buf, sizeof buf, 0)) > 0) {
    }
    EXPECT_EQ(got, 0) << "errno " << errno << " (" << std::strerror(errno) << ")";
}

TEST(TolviTcpServer, SocketFdPeerThatLeavesAsksForShutdownOnce) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::fcntl(sv[0], F_SETFD, FD_CLOEXEC);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const std::string python = vltest::pythonPath(), script = peerScript(), fd = std::to_string(sv[1]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(python.c_str(), python.c_str(), script.c_str(), "fdpeer", fd.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(sv[1]);
    ::close(out[1]);
    // The handshake's deadline starts with the adapter: the peer is up first, however slow its start.
    std::string said;
    char c;
    while (said.find("ready\n") == std::string::npos && ::read(out[0], &c, 1) == 1)
        said.push_back(c);
    ASSERT_EQ(said, "ready\n");
    ServingConnection connection;
    {
        TolviTcpServer server(&connection);
        EXPECT_EQ(server.startServer("socketfd=" + std::to_string(sv[0])), -1);
        EXPECT_THROW(server.connectSocketFd(sv[0]), TolviErrorExceptionString);
        EXPECT_TRUE(vltest::waitUntil([&] { return connection.shutdowns.load() == 1; }));
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(out[0]);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // The ping the peer sent before leaving reached the router.
        bool pinged = false;
        for (size_t i = 0; i < connection.count(); ++i)
            pinged = pinged || u64JsonToJsonString(connection.at(i).data(), Json).find("instance_ping") !=
                                   std::string::npos;
        EXPECT_TRUE(pinged);
    }
    EXPECT_EQ(connection.shutdowns.load(), 1);
}

// A non-loopback address of this machine, if it has one.
std::string outsideAddress() {
    ifaddrs* list = nullptr;
    std::string found;
    if (::getifaddrs(&list) != 0) return found;
    for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (isLoopbackAddress(a->sin_addr.s_addr)) continue;
        char text[INET_ADDRSTRLEN];
        found = ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    }
    ::freeifaddrs(list);
    return found;
}

TEST(TolviTcpServer, RemotePeersNeedTheTokenWhenOneIsSet) {
    {
        LogCapture log;
        ServingServer open;
        ASSERT_TRUE(open.start(",allowRemote"));
        EXPECT_TRUE(log.has("remote peers are not authenticated"));
    }
    const std::string address = outsideAddress();
    if (address.empty()) GTEST_SKIP() << "no address outside the loopback network";
    vltest::ScopedEnv token("TOLVI_TCP_ACCESS_TOKEN", "tok-123");
    ServingServer s;
    LogCapture log;
    ASSERT_TRUE(s.start(",allowRemote"));
    EXPECT_FALSE(log.has("not authenticated"));
    const std::string url = "http://" + address + ":" + std::to_string(s.port) + "/";
    const std::string without = run("curl -s -m 20 -X POST --data '" + kPing + "' " + url);
    // curl takes the protocol's own status line for no HTTP answer at all.
    EXPECT_EQ(without, "");
    EXPECT_TRUE(log.has("did not authenticate"));
    const std::string with =
        run("curl -s -m 20 -H 'Authorization: Bearer tok-123' -X POST --data '" + kPing + "' " + url);
    EXPECT_EQ(with, R"({"jsonrpc":"2.0","id":1,"result":5})");
    // Local peers are never asked.
    EXPECT_EQ(
        run("curl -s -m 20 -X POST --data '" + kPing + "' http://127.0.0.1:" + std::to_string(s.port) + "/"),
        R"({"jsonrpc":"2.0","id":1,"result":5})");
}

// The environment switch is a boolean everywhere: words the engine reads as true open the server to
// remote peers (with the warning when no token is set), every other text keeps it local.
TEST(TolviTcpServer, TheRemoteSwitchOfTheEnvironmentIsReadAsABoolean) {
    const struct {
        const char* value; // null: unset
        bool remote;
    } cases[] = {{nullptr, false}, {"1", true},  {"yes", true}, {"On", true},
                 {"TRUE", true},   {"0", false}, {"no", false}, {"off", false},
                 {"maybe", false}, {"", false},  {"2", false}};
    vltest::ScopedEnv noToken("TOLVI_TCP_ACCESS_TOKEN", nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        vltest::ScopedEnv remote("TOLVI_ALLOW_REMOTE_CONNECTION", c.value);
        EXPECT_EQ(tolvi::impl::remoteConnectionsAllowedByEnvironment(), c.remote);
        LogCapture log;
        ServingServer s;
        ASSERT_TRUE(s.start(""));
        EXPECT_EQ(log.has("remote peers are not authenticated"), c.remote);
    }
}

} // namespace

namespace {

// The server's pass run by the test itself (no event thread): two waiting connections are both
// accepted in one pass, and one whose peer left before its handshake goes in the pass that sees it.
TEST(TolviTcpServerPass, TwoAcceptsInOnePassAndAPeerGoneBeforeItsHandshake) {
    vltest::ScopedEnv verbose("TOLVI_TCP_SERVER_VERBOSE", "1");
    ServingConnection connection;
    TolviTcpServer server(&connection);
    const uint16_t port = listenSomewhere(server.serverSocket);
    ASSERT_NE(port, 0);
    server.listening = true;
    LogCapture log;
    {
        // Both connects have returned: both connections wait in the listen queue.
        RawClient a(port), b(port);
        ASSERT_TRUE(a.ok() && b.ok());
        server.processEvents();
        EXPECT_EQ(server.connections().size(), 2u);
        EXPECT_EQ(connection.channelCount(), 2u);
    }
    EXPECT_TRUE(vltest::waitUntil([&] {
        server.processEvents();
        return server.connections().empty();
    }));
    EXPECT_TRUE(log.has("TolviTcpServer: removing closed connection (127.0.0.1:"));
    EXPECT_EQ(connection.channelCount(), 0u);
}

} // namespace
