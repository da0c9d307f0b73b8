// The remote REBO connection against itself and against a Python client written from the protocol.
#include "debug/rebo_remote/rebo_comm_log.h"
#include "debug/rebo_remote/tcpip_connection.h"
#include "framework/util/environment.h"
#include "tests/debug/rebo_remote/rebo_remote_test_support.h"
#include "tests/support/loopback_ports.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace rebotest;

std::string fill(int32_t n, uint8_t seed) {
    std::string s(size_t(n), '\0');
    for (int32_t i = 0; i < n; ++i)
        s[size_t(i)] = char(uint8_t(i * 7 + seed));
    return s;
}

std::string textOf(const MessageBuffer& m) {
    return std::string(reinterpret_cast<const char*>(m.data()), size_t(m.size()));
}

// A connected pair: our client (connectToServer) and the server's accepted connection, greeted.
struct Pair {
    std::unique_ptr<TCPIPConnection> listener = listenSomewhere();
    TCPIPConnection client;
    std::unique_ptr<TCPIPConnection> server;
    bool open() {
        if (!listener) return false;
        std::thread t([this] {
            server = acceptWithin(*listener);
            if (server) server->sendGreeting(true);
        });
        const bool ok = client.connectToServer("localhost", listener->port());
        t.join();
        return ok && server && client.id() == server->id();
    }
};

// The lines of our prefix in a captured stream, each cut before ", errno = ".
std::vector<std::string> prefixedLines(const std::string& captured) {
    std::vector<std::string> out;
    for (const std::string& line : vltest::splitLines(captured)) {
        if (line.rfind("server:REBOComm: ", 0) != 0) continue;
        out.push_back(line.substr(0, line.find(", errno = ")));
    }
    return out;
}

TEST(MessageBuffer, ReferCopyAdoptAndResize) {
    uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    {
        MessageBuffer refer(bytes, 6, false);
        EXPECT_EQ(refer.data(), bytes);
        EXPECT_FALSE(refer.owned());
        MessageBuffer copy(bytes, 6, true);
        EXPECT_NE(copy.data(), bytes);
        EXPECT_TRUE(copy.owned());
        bytes[0] = 9;
        EXPECT_EQ(refer.data()[0], 9);
        EXPECT_EQ(copy.data()[0], 1);
        MessageBuffer empty(bytes, 0, true);
        EXPECT_EQ(empty.data(), nullptr);
        EXPECT_FALSE(empty.owned());
    }
    EXPECT_EQ(bytes[1], 2); // a referring message leaves the creator's bytes alone

    MessageBuffer m;
    m.assign(new uint8_t[3]{7, 8, 9}, 3, false, true); // freed by the message (ASan checks)
    EXPECT_TRUE(m.adopted());
    EXPECT_EQ(m.size(), 3);
    m.resize(2); // fits: kept, only the size changes
    EXPECT_TRUE(m.adopted());
    EXPECT_EQ(m.size(), 2);
    EXPECT_EQ(m.data()[1], 8);
    m.resize(16); // grows: new zeroed bytes, owned
    EXPECT_TRUE(m.owned());
    EXPECT_FALSE(m.adopted());
    EXPECT_EQ(m.size(), 16);
    EXPECT_EQ(m.position(), 0);
    m.resize(0);
    EXPECT_EQ(m.size(), 0);

    MessageBuffer moved(std::move(m));
    EXPECT_EQ(m.data(), nullptr);
    EXPECT_EQ(m.size(), 0);
}

TEST(MessageBuffer, FieldsAreLittleEndianAndStayInside) {
    MessageBuffer m(16);
    ASSERT_TRUE(m.writeInt32(0x01020304));
    ASSERT_TRUE(m.writeInt64(-2));
    ASSERT_TRUE(m.writeString("abc"));
    EXPECT_EQ(textOf(m).substr(0, 16), std::string("\x04\x03\x02\x01\xfe\xff\xff\xff\xff\xff\xff\xff" "abc\0", 16));
    EXPECT_FALSE(m.writeInt32(1)); // one byte left after the text's NUL
    EXPECT_EQ(m.position(), 15);
    m.rewind();
    int32_t a = 0;
    int64_t b = 0;
    std::string c;
    ASSERT_TRUE(m.readInt32(a));
    ASSERT_TRUE(m.readInt64(b));
    ASSERT_TRUE(m.readString(c));
    EXPECT_EQ(a, 0x01020304);
    EXPECT_EQ(b, -2);
    EXPECT_EQ(c, "abc");
    EXPECT_FALSE(m.readInt32(a));
    MessageBuffer unterminated("xyz", 3, false);
    EXPECT_FALSE(unterminated.readString(c));
    EXPECT_EQ(unterminated.position(), 0);

    EXPECT_EQ(MessageBuffer("\x2a\0\0\0", 4, false).describe(), "42");
    EXPECT_EQ(MessageBuffer("ab", 2, false).describe(), "NULL");
    EXPECT_EQ(MessageBuffer("ab\x01\x02z", 5, false).describe(), "ab0x010x02z");
}

TEST(TCPIPConnection, FramesOfZeroOneAndOneMebibyteRoundTripBothWays) {
    Pair p;
    ASSERT_TRUE(p.open());
    for (int32_t n : {0, 1, 1 << 20}) {
        const std::string sent = fill(n, uint8_t(n));
        ASSERT_TRUE(p.client.sendMessage(MessageBuffer(sent.data(), n, false)));
        MessageBuffer got;
        ASSERT_TRUE(p.server->receiveMessage(got)) << n;
        EXPECT_EQ(textOf(got), sent);
        ASSERT_TRUE(p.server->sendMessage(got));
        MessageBuffer back;
        ASSERT_TRUE(p.client.receiveMessageWithin(back, 20000)) << n;
        EXPECT_EQ(textOf(back), sent);
    }
}

TEST(TCPIPConnection, PythonClientFramesRoundTrip) {
    GreetingServer server(listenSomewhere(), 1, true);
    auto py = pythonClient();
    EXPECT_EQ(py->ask("frames " + std::to_string(server.port()) + " 0 1 1048576"), "frames ok");
}

TEST(TCPIPConnection, PythonClientReadsGreetingsWithConsecutiveChannelIds) {
    const bool fresh = TCPIPConnection::lastChannelId() == 0;
    GreetingServer server(listenSomewhere(), 2, false);
    auto py = pythonClient();
    char word[16];
    std::snprintf(word, sizeof word, "%08x", kREBOGreetingWord);
    EXPECT_EQ(py->ask("word"), word);
    const std::string first = py->ask("greet " + std::to_string(server.port()));
    const std::string second = py->ask("greet " + std::to_string(server.port()));
    server.join();
    ASSERT_EQ(server.accepted.size(), 2u);
    const int id = server.accepted[0]->id();
    EXPECT_EQ(server.accepted[1]->id(), id + 1);
    EXPECT_EQ(first, std::string("greeting ") + word + " " + std::to_string(id));
    EXPECT_EQ(second, std::string("greeting ") + word + " " + std::to_string(id + 1));
    // The process-wide counter starts at 1 (ctest runs each case in a process of its own).
    if (fresh) {
        EXPECT_EQ(id, 1);
    }
}

TEST(TCPIPConnection, BadFrameLengthsDropTheConnectionWithoutAllocating) {
    for (int32_t length : {-1, 0x7FFFFFFF, kREBOMaxFrameSize + 1}) {
        SCOPED_TRACE(length);
        GreetingServer server(listenSomewhere(), 1, true);
        auto py = pythonClient();
        EXPECT_EQ(py->ask("badlen " + std::to_string(server.port()) + " " + std::to_string(length)), "closed");
        server.join();
        ASSERT_EQ(server.accepted.size(), 1u);
        EXPECT_EQ(server.accepted[0]->receiveBufferSize(), 0u);
        EXPECT_EQ(server.accepted[0]->port(), 0); // shut down like a closed connection
    }
}

TEST(TCPIPConnection, AnnouncedLengthDoesNotSizeTheBufferBeforeTheBytesCome) {
    Pair p;
    ASSERT_TRUE(p.open());
    const uint8_t announce[7] = {0, 0, 0, 1, 'a', 'b', 'c'}; // 16 MiB announced, three bytes sent
    ASSERT_TRUE(p.client.rawSend(announce, 7));
    p.client.close();
    MessageBuffer m;
    EXPECT_FALSE(p.server->receiveMessage(m));
    EXPECT_LE(p.server->receiveBufferSize(), 64u * 1024);
}

TEST(TCPIPConnection, TwoSendingThreadsGiveWholeFrames) {
    Pair p;
    ASSERT_TRUE(p.open());
    constexpr int kFrames = 40;
    constexpr int32_t kSize = 200000;
    auto sender = [&](char c) {
        const std::string body(kSize, c);
        for (int i = 0; i < kFrames; ++i)
            if (!p.client.sendMessage(MessageBuffer(body.data(), kSize, false))) return;
    };
    std::thread a(sender, 'a'), b(sender, 'b');
    std::map<char, int> counts;
    for (int i = 0; i < 2 * kFrames; ++i) {
        MessageBuffer m;
        ASSERT_TRUE(p.server->receiveMessage(m));
        ASSERT_EQ(m.size(), kSize);
        const std::string t = textOf(m);
        ASSERT_EQ(t, std::string(kSize, t[0])) << "frame " << i << " mixes both senders";
        ++counts[t[0]];
    }
    a.join();
    b.join();
    EXPECT_EQ(counts['a'], kFrames);
    EXPECT_EQ(counts['b'], kFrames);
}

// A frame whose sending signals cut short again and again still arrives whole, its length first.
TEST(TCPIPConnection, FrameCutShortBySignalsArrivesWhole) {
    struct sigaction interrupting {};
    interrupting.sa_handler = [](int) {}; // no SA_RESTART: a blocked send returns what it sent
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR2, &interrupting, &before), 0);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    TCPIPConnection sender(fds[0], "pair", 1, 1, false);
    const std::string payload = fill(256 * 1024, 3);
    bool sent = false;
    std::thread sending(
        [&] { sent = sender.sendMessage(MessageBuffer(payload.data(), int32_t(payload.size()), false)); });
    std::string got;
    char chunk[1000];
    for (int signals = 0; got.size() < 4 + payload.size();) {
        if (signals < 60 && ++signals) ::pthread_kill(sending.native_handle(), SIGUSR2);
        const ssize_t n = ::read(fds[1], chunk, sizeof chunk);
        if (n <= 0) break;
        got.append(chunk, size_t(n));
    }
    sending.join();
    ::sigaction(SIGUSR2, &before, nullptr);
    ::close(fds[1]);
    EXPECT_TRUE(sent);
    ASSERT_EQ(got.size(), 4 + payload.size());
    uint32_t length = 0;
    std::memcpy(&length, got.data(), 4); // little-endian, as the host
    EXPECT_EQ(length, payload.size());
    EXPECT_TRUE(got.compare(4, std::string::npos, payload) == 0);
}

TEST(TCPIPConnection, ListenerSkipsHeldPortsAndShowsInSs) {
    auto py = pythonClient();
    int first = 0;
    for (int attempt = 0; attempt < 20 && !first; ++attempt) {
        const int p = vltest::freshLoopbackRange(4);
        if (py->ask("hold " + std::to_string(p) + " " + std::to_string(p + 1)) == "held") {
            first = p;
        } else {
            py->ask("release");
        }
    }
    ASSERT_NE(first, 0) << "no free range";
    auto listener = TCPIPConnection::createListener("localhost", first, first + 3);
    ASSERT_TRUE(listener);
    EXPECT_EQ(listener->port(), first + 2);
    const std::string out = vltest::runCommand("ss -ltnH 'sport = :" + std::to_string(first + 2) + "'").output;
    EXPECT_NE(out.find("127.0.0.1:" + std::to_string(first + 2)), std::string::npos) << out;
    listener.reset();

    // The whole range held: no listener.
    py->ask("release");
    int held = 0;
    for (int attempt = 0; attempt < 20 && !held; ++attempt) {
        const int p = vltest::freshLoopbackRange(4);
        const std::string r = py->ask("hold " + std::to_string(p) + " " + std::to_string(p + 1) + " " +
                                      std::to_string(p + 2) + " " + std::to_string(p + 3));
        if (r == "held") {
            held = p;
        } else {
            py->ask("release");
        }
    }
    ASSERT_NE(held, 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(TCPIPConnection::createListener("localhost", held, held + 3));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to connect to any port in range"),
              std::string::npos);
}

TEST(TCPIPConnection, FirstPortAboveLastFailsWithoutBinding) {
    const int p = vltest::freshLoopbackRange(2);
    ASSERT_NE(p, 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(TCPIPConnection::createListener("localhost", p + 1, p));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("server:REBOComm: Failed to connect to any port in range"),
              std::string::npos);
    EXPECT_TRUE(vltest::loopbackPortFree(p));
    EXPECT_TRUE(vltest::loopbackPortFree(p + 1));
}

TEST(TCPIPConnection, ListenerAndAcceptedHostIsLocalhost) {
    auto listener = listenSomewhere("127.0.0.1");
    ASSERT_TRUE(listener);
    EXPECT_EQ(listener->host(), "localhost");
    TCPIPConnection client;
    ASSERT_TRUE(client.connect("127.0.0.1", listener->port()));
    auto accepted = acceptWithin(*listener);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->host(), "localhost");
    EXPECT_EQ(accepted->port(), listener->port());
    EXPECT_NE(accepted->fd(), -1);
}

TEST(TCPIPConnection, RawReceiveAfterPeerClosedIsFalseAndSaysSoOnlyAtLevelTwo) {
    for (int level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        Pair p;
        ASSERT_TRUE(p.open());
        p.server.reset();
        LevelGuard guard(level);
        testing::internal::CaptureStdout();
        char byte;
        EXPECT_FALSE(p.client.rawReceive(&byte, 1));
        const std::vector<std::string> lines = prefixedLines(testing::internal::GetCapturedStdout());
        if (level == 2)
            EXPECT_EQ(lines, std::vector<std::string>{"server:REBOComm: recv returned 0 size, client closed gracefully"});
        else
            EXPECT_TRUE(lines.empty());
    }
}

TEST(TCPIPConnection, EachLevelPrintsExactlyItsLines) {
    for (int level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        GreetingServer refusing(listenSomewhere(), 1, false, true);
        const std::string port = std::to_string(refusing.port());
        LevelGuard guard(level);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(TCPIPConnection::createListener("localhost", 2, 1)); // always
        TCPIPConnection client;
        EXPECT_FALSE(client.connectToServer("localhost", refusing.port())); // refused: level 1 and 2
        const std::vector<std::string> err = prefixedLines(testing::internal::GetCapturedStderr());
        const std::vector<std::string> out = prefixedLines(testing::internal::GetCapturedStdout());
        std::vector<std::string> wantErr{"server:REBOComm: Failed to connect to any port in range"};
        std::vector<std::string> wantOut;
        if (level >= 1) wantErr.push_back("server:REBOComm: Handshake failed: Server: localhost, port: " + port);
        if (level >= 2) wantOut = {"server:REBOComm: isValid " + port, "server:REBOComm: Received size 8"};
        EXPECT_EQ(err, wantErr);
        EXPECT_EQ(out, wantOut);
        EXPECT_EQ(client.fd(), -1);
        EXPECT_EQ(client.port(), 0);
    }
}

TEST(TCPIPConnection, LevelFromEnvironmentTakesOnlyZeroToThree) {
    LevelGuard guard(1);
    const std::pair<const char*, int> cases[] = {{"2", 2}, {"7", 2}, {"-1", 2}, {"0", 0}, {"3", 3},
                                                 {"", 3},  {"x", 3}, {"2x", 3}};
    for (const auto& c : cases) {
        vltest::ScopedEnv level("REBO_COMM_LOG", c.first);
        rebocomm::initLogLevelFromEnvironment();
        EXPECT_EQ(rebocomm::logLevel(), c.second) << '"' << c.first << '"';
    }
    vltest::ScopedEnv unset("REBO_COMM_LOG", nullptr);
    rebocomm::initLogLevelFromEnvironment();
    EXPECT_EQ(rebocomm::logLevel(), 3);
}

TEST(TCPIPConnection, IsValidChecksTheGreeting) {
    struct Case {
        std::string payload;
        bool valid;
    };
    const Case cases[] = {
        {std::string("\x4f\x42\x45\x52\x4d\0\0\0", 8), true},  // our word, channel 77
        {std::string("\x50\x42\x45\x52\x4d\0\0\0", 8), false}, // the refusal word
        {std::string("\x4f\x42\x45\x52", 4), false},           // only four bytes
        {std::string("\x4f\x42\x45\x52\x4d\0\0\0\0", 9), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.size());
        auto listener = listenSomewhere();
        ASSERT_TRUE(listener);
        TCPIPConnection client;
        ASSERT_TRUE(client.connect("localhost", listener->port()));
        auto server = acceptWithin(*listener);
        ASSERT_TRUE(server);
        ASSERT_TRUE(server->sendMessage(MessageBuffer(c.payload.data(), int32_t(c.payload.size()), false)));
        EXPECT_EQ(client.isValid(), c.valid);
        if (c.valid) {
            EXPECT_EQ(client.id(), 77);
        }
    }
}

TEST(TCPIPConnection, FindServersKeepsOnlyGreetingServers) {
    std::unique_ptr<TCPIPConnection> a, b;
    int first = 0;
    for (int attempt = 0; attempt < 20 && !(a && b); ++attempt) {
        first = vltest::freshLoopbackRange(4);
        a = TCPIPConnection::createListener("localhost", first + 1, first + 1);
        b = TCPIPConnection::createListener("localhost", first + 3, first + 3);
    }
    ASSERT_TRUE(a && b);
    GreetingServer sa(std::move(a), 1, false), sb(std::move(b), 1, false);
    std::vector<TCPIPConnection> found;
    ASSERT_TRUE(TCPIPConnection::findServers("localhost", first, first + 3, found));
    sa.join();
    sb.join();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].port(), first + 1);
    EXPECT_EQ(found[1].port(), first + 3);
    EXPECT_EQ(found[0].id(), sa.accepted.at(0)->id());
    EXPECT_EQ(found[1].id(), sb.accepted.at(0)->id());
    EXPECT_TRUE(found[0].retryTransient());
}

TEST(TCPIPConnection, ReceiveWithinTimesOutThenReceives) {
    Pair p;
    ASSERT_TRUE(p.open());
    MessageBuffer m;
    EXPECT_FALSE(p.client.receiveMessageWithin(m, 30));
    ASSERT_TRUE(p.server->sendMessage(MessageBuffer("hi", 2, false)));
    ASSERT_TRUE(p.client.receiveMessageWithin(m, 20000));
    EXPECT_EQ(textOf(m), "hi");
}

} // namespace

namespace {

// Reads what has arrived on a connection read with receiveAvailable, waiting for the socket.
TCPIPConnection::Arrival arrivalWithin(TCPIPConnection& c, MessageBuffer& m, int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const TCPIPConnection::Arrival a = c.receiveAvailable(m);
        if (a != TCPIPConnection::Arrival::Pending || std::chrono::steady_clock::now() > deadline) return a;
        pollfd p{c.fd(), POLLIN, 0};
        ::poll(&p, 1, 100);
    }
}

// The 4-byte little-endian length that starts a frame, sent as it is, whatever the length.
void sendRawFrameHeader(TCPIPConnection& from, int32_t length) {
    uint8_t header[4];
    for (int i = 0; i < 4; ++i)
        header[i] = uint8_t(uint32_t(length) >> (8 * i));
    from.rawSend(header, 4);
}

// A frame of length bytes of fill, then a frame of the one byte 'z' behind it.
void sendFrameThenAByte(TCPIPConnection& from, int32_t length, char fill) {
    sendRawFrameHeader(from, length);
    from.rawSend(std::string(size_t(length), fill).data(), length);
    from.rawSend("\x01\0\0\0z", 5);
}

} // namespace

// The largest frame is taken; one byte more ends the connection.  The buffer gives its memory
// back once the large frame has gone.
TEST(TCPIPConnection, AFrameOfExactlyTheLimitIsTakenAndOneMoreIsNot) {
    for (const int32_t length : {kREBOMaxFrameSize, kREBOMaxFrameSize + 1}) {
        SCOPED_TRACE(length);
        Pair p;
        ASSERT_TRUE(p.open());
        std::thread sender([&] { sendFrameThenAByte(p.client, length, 'x'); });
        MessageBuffer m;
        const TCPIPConnection::Arrival first = arrivalWithin(*p.server, m, 30000);
        if (length == kREBOMaxFrameSize) {
            ASSERT_EQ(first, TCPIPConnection::Arrival::Frame);
            EXPECT_EQ(m.size(), kREBOMaxFrameSize);
            ASSERT_EQ(arrivalWithin(*p.server, m, 30000), TCPIPConnection::Arrival::Frame);
            EXPECT_EQ(textOf(m), "z");
            EXPECT_LE(p.server->receiveBufferSize(), kREBOReceiveKeep);
        } else {
            EXPECT_EQ(first, TCPIPConnection::Arrival::Closed);
        }
        p.client.shutdown();
        sender.join();
    }
}

// With a send queue a client that does not read never makes the sender wait; past the limit, once
// it has taken nothing for the stall time, the connection is cut with a line that names the
// channel, and the client sees its end.
TEST(TCPIPConnection, AClientThatDoesNotReadIsCutPastItsQueueLimit) {
    Pair p;
    ASSERT_TRUE(p.open());
    ASSERT_TRUE(p.server->enableSendQueue(1 << 20, 300));
    const std::string frame = fill(256 * 1024, 3);
    const MessageBuffer message(frame.data(), int32_t(frame.size()), false);
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    int sent = 0;
    while (sent < 4000 && p.server->sendMessage(message)) {
        ++sent;
        if (p.server->unsentBytes() > (1u << 20)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_LT(sent, 4000);
    EXPECT_TRUE(p.server->wasCut());
    EXPECT_NE(err.find("server:REBOComm: client of channel " + std::to_string(p.server->id()) +
                       " does not read: "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("exceed the send limit of 1048576 bytes, none taken for "), std::string::npos) << err;
    EXPECT_NE(err.find(" ms; closing the connection\n"), std::string::npos) << err;
    EXPECT_FALSE(p.server->sendMessage(message));
    // What the kernel had taken arrives, then the end.
    MessageBuffer m;
    int received = 0;
    while (p.client.receiveMessageWithin(m, 10000))
        ++received;
    EXPECT_LT(received, sent);
}

// A client that reads an answer far above the send limit, slowly but steadily, is never cut, even
// while small frames (notices, answers it pipelined) keep coming behind it.
TEST(TCPIPConnection, AClientReadingALargeAnswerIsNotCutWhileMoreComes) {
    Pair p;
    ASSERT_TRUE(p.open());
    // A stall time far above a loaded machine's pauses, far below the time the reading takes.
    ASSERT_TRUE(p.server->enableSendQueue(1 << 20, 1000));
    const std::string large = fill(12 << 20, 5);
    ASSERT_TRUE(p.server->sendMessage(MessageBuffer(large.data(), int32_t(large.size()), false)));
    ASSERT_GT(p.server->unsentBytes(), size_t(1) << 20);
    std::atomic<bool> done{false};
    std::atomic<int> small{0};
    testing::internal::CaptureStderr();
    std::thread server([&] {
        while (!done && !p.server->wasCut()) {
            const std::string notice = fill(100, uint8_t(small.load()));
            if (!p.server->sendMessage(MessageBuffer(notice.data(), int32_t(notice.size()), false))) break;
            ++small;
            p.server->flushUnsent();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Far slower than the socket (about 4 MB/s), so that the queue stays above the limit for
    // several stall times.
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> chunk(64 * 1024);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (bytes.size() < 4 + large.size() && std::chrono::steady_clock::now() < deadline) {
        if (::poll(std::vector<pollfd>{{p.client.fd(), POLLIN, 0}}.data(), 1, 100) != 1) continue;
        const ssize_t n = ::recv(p.client.fd(), chunk.data(), chunk.size(), 0);
        if (n <= 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    done = true;
    server.join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(p.server->wasCut()) << err;
    EXPECT_EQ(err, "");
    ASSERT_GE(bytes.size(), 4 + large.size());
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 4 + long(large.size())), large);
    EXPECT_GT(small.load(), 10);
}

// A client that reads late gets every queued frame in order once the queue is flushed.
TEST(TCPIPConnection, QueuedFramesReachALateReaderInOrder) {
    Pair p;
    ASSERT_TRUE(p.open());
    ASSERT_TRUE(p.server->enableSendQueue(64 << 20));
    // Frames until some wait in the queue: how much the kernel takes first depends on the machine.
    constexpr int kMaxFrames = 600;
    int frames = 0;
    while (frames < kMaxFrames && (frames < 40 || !p.server->hasUnsent())) {
        const std::string frame = fill(100000 + frames, uint8_t(frames));
        ASSERT_TRUE(p.server->sendMessage(MessageBuffer(frame.data(), int32_t(frame.size()), false)));
        ++frames;
    }
    ASSERT_TRUE(p.server->hasUnsent());
    std::thread flusher([&] {
        while (p.server->hasUnsent() && p.server->flushUnsent())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    for (int i = 0; i < frames; ++i) {
        MessageBuffer m;
        ASSERT_TRUE(p.client.receiveMessageWithin(m, 20000)) << i;
        EXPECT_EQ(textOf(m), fill(100000 + i, uint8_t(i))) << i;
    }
    flusher.join();
    EXPECT_EQ(p.server->unsentBytes(), 0u);
}

// The receiver's own test for a whole frame: a frame of exactly the largest length is whole only
// when all its bytes are in; one byte longer is handed out at once, as the connection's end.
TEST(TCPIPConnection, AWholeFrameOfExactlyTheLimitIsKnownOnlyWhenComplete) {
    struct Case {
        int32_t length;
        size_t sent;   // payload bytes sent
        bool whole;
    };
    const Case cases[] = {{kREBOMaxFrameSize, 0, false},
                          {kREBOMaxFrameSize, size_t(kREBOMaxFrameSize) - 1, false},
                          {kREBOMaxFrameSize, size_t(kREBOMaxFrameSize), true},
                          {kREBOMaxFrameSize + 1, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes announced, " + std::to_string(c.sent) + " sent");
        Pair p;
        ASSERT_TRUE(p.open());
        std::thread sender([&] {
            sendRawFrameHeader(p.client, c.length);
            if (c.sent) p.client.rawSend(std::string(c.sent, 'x').data(), int32_t(c.sent));
        });
        // Everything sent is in once the peer's socket has nothing more to give.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (p.server->heldBytes() < 4 + c.sent && std::chrono::steady_clock::now() < deadline) {
            if (p.server->fill() == TCPIPConnection::Arrival::Closed) break;
            pollfd w{p.server->fd(), POLLIN, 0};
            ::poll(&w, 1, 100);
        }
        sender.join();
        ASSERT_EQ(p.server->heldBytes(), 4 + c.sent);
        EXPECT_EQ(p.server->holdsWholeFrame(), c.whole);
        p.client.shutdown();
    }
}

// A client's blocking receive takes a frame of exactly the largest length; one byte longer ends
// the connection.
TEST(TCPIPConnection, TheBlockingReceiveTakesExactlyTheLimit) {
    for (const int32_t length : {kREBOMaxFrameSize, kREBOMaxFrameSize + 1}) {
        SCOPED_TRACE(length);
        Pair p;
        ASSERT_TRUE(p.open());
        std::thread sender([&] { sendFrameThenAByte(*p.server, length, 'y'); });
        MessageBuffer m;
        const bool first = p.client.receiveMessageWithin(m, 30000);
        if (length == kREBOMaxFrameSize) {
            ASSERT_TRUE(first);
            EXPECT_EQ(m.size(), kREBOMaxFrameSize);
            EXPECT_EQ(m.data()[length - 1], 'y');
            ASSERT_TRUE(p.client.receiveMessageWithin(m, 30000));
            EXPECT_EQ(textOf(m), "z");
        } else {
            EXPECT_FALSE(first);
        }
        p.server->shutdown();
        sender.join();
    }
}

namespace {

// A server on a fresh port has a client and closes its side first, then stops listening: its side
// of the connection waits in TIME-WAIT on that port.  The port, or 0.
int portLeftInTimeWait() {
    auto listener = listenSomewhere();
    if (!listener) return 0;
    const int port = listener->port();
    const int client = vltest::connectLoopback(port);
    if (client == -1) return 0;
    auto accepted = acceptWithin(*listener);
    if (!accepted) {
        ::close(client);
        return 0;
    }
    accepted.reset();
    const bool ended = vltest::closeAfterThePeer(client);
    listener.reset();
    if (!ended || !vltest::waitUntil([&] { return vltest::timeWaitHolds(port); })) return 0;
    return port;
}

} // namespace

// A server started on a port that only connections of the one before it still hold (TIME-WAIT)
// listens there: a plain bind of the port is refused, the server's is not.
TEST(TCPIPConnection, AServerListensOnAPortLeftInTimeWaitByTheOneBefore) {
    const int port = portLeftInTimeWait();
    ASSERT_NE(port, 0);
    EXPECT_FALSE(vltest::loopbackPortFree(port));
    auto again = TCPIPConnection::createListener("localhost", port, port);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->port(), port);
    TCPIPConnection client;
    ASSERT_TRUE(client.connect("127.0.0.1", port));
    EXPECT_TRUE(acceptWithin(*again));
}
