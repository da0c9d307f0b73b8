// Sockets and the socket set against Python peers on the loopback address, `ss` and the kernel's
// own view of the descriptors.
#include "debug/tolvi/transport/tolvi_tcp_socket.h"
#include "tests/debug/tolvi/transport/transport_fixtures.h"
#include "tests/debug/tolvi/transport/transport_test_support.h"
#include "tests/support/loopback_ports.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>

namespace {

using namespace tolvi::impl;
using namespace tolvi::r0main;
using transporttest::Peer;

using transporttest::LogCapture;

bool listensOn(const std::string& address) {
    const vltest::CommandResult r = vltest::runCommand("ss -ltnH");
    for (const std::string& line : vltest::splitLines(r.output)) {
        std::istringstream in(line);
        std::string state, recvq, sendq, local;
        in >> state >> recvq >> sendq >> local;
        if (local == address) return true;
    }
    return false;
}

std::string pattern(size_t count) {
    std::string s(count, '\0');
    for (size_t i = 0; i < count; ++i)
        s[i] = char(i % 251);
    return s;
}

TEST(TolviTcpSocket, PreconditionsThrowWithTheirTexts) {
    TolviLogger log("t");
    TolviTcpSocket s(&log, 0);
    struct Row {
        std::function<void()> call;
        const char* message;
    } rows[] = {
        {[&] { s.connect("127.0.0.1", 1, 0); }, "TolviTcpSocket::connect(): Socket not yet created."},
        {[&] { s.bindAndListen(1, 1, false); }, "TolviTcpSocket::bindAndListen(): Socket not yet created."},
        {[&] { s.accept(); },
         "TolviTcpSocket::accept(): Socket must be a server socket (call bindAndListen() before accepting "
         "connections)."},
    };
    for (const Row& r : rows) {
        try {
            r.call();
            ADD_FAILURE() << r.message;
        } catch (const TolviInternalError& e) {
            EXPECT_EQ(e.getMessage(), r.message);
        }
    }
    ASSERT_EQ(s.create(), 0);
    EXPECT_THROW(s.create(), TolviInternalError);
    for (auto ports : {std::make_pair(0, 10), std::make_pair(10, 9)}) {
        try {
            s.bindAndListen(uint16_t(ports.first), uint16_t(ports.second), false);
            ADD_FAILURE();
        } catch (const TolviInternalError& e) {
            EXPECT_EQ(e.getMessage(), "TolviTcpSocket::bindAndListen(): Invalid ports specified");
        }
    }
    EXPECT_EQ(s.close(), 0);
    EXPECT_EQ(s.close(), E_socket_error);
    EXPECT_EQ(s.fd(), -1);
    EXPECT_FALSE(s.isConnected());
}

// A port held by another process is skipped for the next one of the range; `ss` shows the bound
// address: the loopback address, or every interface with allowRemote.
TEST(TolviTcpSocket, BindSkipsAHeldPortAndListensWhereAsked) {
    TolviLogger log("t");
    bool done = false;
    for (int attempt = 0; attempt < 20 && !done; ++attempt) {
        const int held = vltest::freshLoopbackRange(2);
        ASSERT_GT(held, 0);
        Peer holder({"hold", std::to_string(held)});
        if (holder.readLine() != "ok") continue; // taken meanwhile: another range
        TolviTcpSocket s(&log, 0);
        ASSERT_EQ(s.create(), 0);
        const int32_t r = s.bindAndListen(uint16_t(held), uint16_t(held + 1), false);
        if (r == E_socket_error) continue; // the next port was taken by someone else: try again
        ASSERT_EQ(r, 0);
        EXPECT_EQ(s.port(), held + 1);
        EXPECT_TRUE(s.isServer());
        EXPECT_TRUE(listensOn("127.0.0.1:" + std::to_string(held + 1)));
        EXPECT_FALSE(listensOn("0.0.0.0:" + std::to_string(held + 1)));
        done = true;
    }
    EXPECT_TRUE(done);

    TolviTcpSocket remote(&log, 0);
    const uint16_t p = transporttest::listenSomewhere(remote, true);
    ASSERT_NE(p, 0);
    EXPECT_TRUE(listensOn("0.0.0.0:" + std::to_string(p)));
}

TEST(TolviTcpSocket, EveryPortOfTheRangeTakenIsASocketError) {
    TolviLogger log("t");
    Peer holder({"listen"});
    const int held = std::atoi(holder.readLine().c_str());
    ASSERT_GT(held, 0);
    TolviTcpSocket s(&log, 0);
    ASSERT_EQ(s.create(), 0);
    EXPECT_EQ(s.bindAndListen(uint16_t(held), uint16_t(held), false), E_socket_error);

    // The last port number ends the search instead of wrapping around to port 0.
    Peer top({"hold", "65535"});
    const std::string answer = top.readLine();
    ASSERT_TRUE(answer == "ok" || answer == "busy");
    EXPECT_EQ(s.bindAndListen(65535, 65535, false), E_socket_error);
}

TEST(TolviTcpSocket, ConnectRefusedAndTimedOut) {
    TolviLogger log("t");
    {
        TolviTcpSocket s(&log, 0);
        ASSERT_EQ(s.create(), 0);
        EXPECT_EQ(s.connect("127.0.0.1", transporttest::freshPort(), 5000), E_connection_refused);
        EXPECT_FALSE(s.isConnected());
    }
    // A listener that never accepts: once its queue is full further handshakes go unanswered.
    Peer listener({"listen", "0"});
    const int port = std::atoi(listener.readLine().c_str());
    ASSERT_GT(port, 0);
    std::vector<std::unique_ptr<TolviTcpSocket>> fill;
    bool full = false;
    for (int i = 0; i < 16 && !full; ++i) {
        fill.emplace_back(new TolviTcpSocket(&log, 0));
        ASSERT_EQ(fill.back()->create(), 0);
        ASSERT_EQ(::fcntl(fill.back()->fd(), F_SETFL, O_NONBLOCK), 0);
        const int32_t r = fill.back()->connect("127.0.0.1", uint16_t(port), 300);
        if (r == E_timeout)
            full = true;
        else
            ASSERT_EQ(r, 0);
    }
    ASSERT_TRUE(full);
    TolviTcpSocket late(&log, 0);
    ASSERT_EQ(late.create(), 0);
    ASSERT_EQ(::fcntl(late.fd(), F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(late.connect("127.0.0.1", uint16_t(port), 0), E_timeout);
    EXPECT_FALSE(late.isConnected());
}

// Exactly one chunk of 4096 bytes makes a second recv, which finds nothing and ends the receive.
TEST(TolviTcpSocket, ExactlyOneChunkReadsAgainAndStops) {
    LogCapture capture;
    TolviLogger log("t");
    TolviTcpSocket server(&log, 0);
    const uint16_t port = transporttest::listenSomewhere(server);
    ASSERT_NE(port, 0);
    Peer peer({"send", std::to_string(port), "4096"});
    auto conn = transporttest::acceptWithin(server);
    ASSERT_TRUE(conn);
    EXPECT_TRUE(conn->isConnected());
    EXPECT_EQ(conn->peerText(), "127.0.0.1:" + std::to_string(conn->peerPort()));
    ASSERT_EQ(peer.readLine(), "sent");
    ASSERT_TRUE(vltest::waitUntil([&] { return transporttest::queuedBytes(conn->fd()) == 4096; }));
    // A receive asks for what the limit leaves: 4096 bytes, all of which come.
    conn->receiveLimit = 4096;
    conn->verbose = 3;
    EXPECT_EQ(conn->sendReceive(), 0);
    EXPECT_EQ(conn->peekPendingReceivedData(), pattern(4096));
    const std::string lines = capture.text();
    EXPECT_NE(lines.find("TolviTcpSocket::sendReceive(): recv() numBytes=4096, getLastError()=0\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("TolviTcpSocket::sendReceive(): recv() numBytes=-1, getLastError()=11\n"),
              std::string::npos)
        << lines;
    EXPECT_EQ(capture.count("recv()"), 2u);
    EXPECT_TRUE(conn->isConnected());

    conn->consumePendingReceivedData(4000);
    EXPECT_EQ(conn->peekPendingReceivedData(), pattern(4096).substr(4000));
    conn->consumePendingReceivedData(SIZE_MAX);
    EXPECT_EQ(conn->receivedDataSize(), 0u);
}

// A peer that sends without pause gets a bounded share of each receive; the rest stays readable
// and arrives whole with the next ones.
TEST(TolviTcpSocket, OneReceiveTakesABoundedShare) {
    TolviLogger log("t");
    TolviTcpSocket server(&log, 0);
    const uint16_t port = transporttest::listenSomewhere(server);
    ASSERT_NE(port, 0);
    // Room in the kernel for more than one receive takes (the accepted socket inherits it).
    const int room = 4 << 20;
    ::setsockopt(server.fd(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    const size_t total = 1 << 20;
    const size_t share = TolviTcpSocket::kReceivePerCall;
    Peer peer({"send", std::to_string(port), std::to_string(total)});
    auto conn = transporttest::acceptWithin(server);
    ASSERT_TRUE(conn);
    conn->receiveLimit = 2 * total;
    if (!vltest::waitUntil([&] { return transporttest::queuedBytes(conn->fd()) > int(share); },
                           std::chrono::seconds(5)))
        GTEST_SKIP() << "the kernel holds no more than " << transporttest::queuedBytes(conn->fd()) << " bytes";
    EXPECT_EQ(conn->sendReceive(), 0);
    EXPECT_EQ(conn->receivedDataSize(), share);
    TolviTcpSocketSet set(&log, 0);
    set.add(conn.get());
    EXPECT_EQ(set.waitForEvent(0), 0);
    ASSERT_TRUE(vltest::waitUntil([&] {
        EXPECT_EQ(conn->sendReceive(), 0);
        return conn->receivedDataSize() >= total;
    }));
    EXPECT_EQ(conn->peekPendingReceivedData(), pattern(total));
}

TEST(TolviTcpSocket, PeerCloseClosesOurSide) {
    TolviLogger log("t");
    TolviTcpSocket server(&log, 0);
    const uint16_t port = transporttest::listenSomewhere(server);
    ASSERT_NE(port, 0);
    Peer peer({"close", std::to_string(port)});
    ASSERT_EQ(peer.readLine(), "closed");
    auto conn = transporttest::acceptWithin(server);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(vltest::waitUntil([&] {
        EXPECT_EQ(conn->sendReceive(), 0);
        return !conn->isConnected();
    }));
    EXPECT_EQ(conn->fd(), -1);
    EXPECT_EQ(conn->close(), E_socket_error);
    // Sending on it now reports the lost connection.
    conn->addPendingSendData("x");
    EXPECT_EQ(conn->sendReceive(), E_not_connected);
}

// Closing over input nobody read makes the kernel reset the connection; the orderly close (a server
// that shuts down) discards that input first, so the peer reads an end of stream.
TEST(TolviTcpSocket, AnOrderlyCloseEndsThePeersStreamOverUnreadInput) {
    TolviLogger log("t");
    TolviTcpSocket server(&log, 0);
    const uint16_t port = transporttest::listenSomewhere(server);
    ASSERT_NE(port, 0);
    const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    auto conn = transporttest::acceptWithin(server);
    ASSERT_TRUE(conn);
    const std::string unread(3000, 'u');
    ASSERT_EQ(::send(peer, unread.data(), unread.size(), 0), ssize_t(unread.size()));
    ASSERT_TRUE(vltest::waitUntil([&] { return transporttest::queuedBytes(conn->fd()) == int(unread.size()); }));
    EXPECT_EQ(conn->closeOrderly(), E_ok);
    char byte;
    errno = 0;
    EXPECT_EQ(::recv(peer, &byte, 1, 0), 0) << "errno " << errno;
    ::close(peer);
}

// Bytes queued faster than the peer takes them leave in many partial sends, whole and in order
// (each send takes its bytes from where the last one stopped).
TEST(TolviTcpSocket, ALargeQueueLeavesInManyPartialSendsIntact) {
    TolviLogger log("t");
    TolviTcpSocket server(&log, 0);
    const uint16_t port = transporttest::listenSomewhere(server);
    ASSERT_NE(port, 0);
    transporttest::RawClient client(port);
    ASSERT_TRUE(client.ok());
    auto conn = transporttest::acceptWithin(server);
    ASSERT_TRUE(conn);
    const int small = 4096;
    ::setsockopt(conn->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const size_t total = 1u << 20;
    const std::string bytes = pattern(total);
    // Queued in pieces while sending goes on, as frames of several senders are: short ones that
    // share a chunk, and long ones queued as they are, a send taking several at once.
    const size_t sizes[] = {100, 5000, 16384, 70000, 7, 300000};
    for (size_t at = 0, i = 0; at < total; ++i) {
        std::string piece = bytes.substr(at, sizes[i % 6]);
        at += piece.size();
        uint64_t queued = 0;
        if (i % 2)
            ASSERT_TRUE(conn->addPendingSendDataWithin(std::move(piece), total, &queued));
        else
            conn->addPendingSendData(piece);
        conn->sendPendingData();
        client.poll();
    }
    EXPECT_TRUE(vltest::waitUntil([&] {
        conn->sendPendingData();
        client.poll();
        return client.received.size() >= total || !conn->isConnected();
    }));
    EXPECT_EQ(conn->pendingSendDataSize(), 0u);
    EXPECT_EQ(conn->bytesSent(), total);
    EXPECT_TRUE(client.received == bytes);
}

// Sending to a peer that has gone fails without a SIGPIPE, closes our side and says so once.
TEST(TolviTcpSocket, SendingToAGonePeerClosesWithAnError) {
    LogCapture capture;
    TolviLogger log("t");
    TolviTcpSocket server(&log, 0);
    const uint16_t port = transporttest::listenSomewhere(server);
    ASSERT_NE(port, 0);
    Peer peer({"close", std::to_string(port)});
    ASSERT_EQ(peer.readLine(), "closed");
    auto conn = transporttest::acceptWithin(server);
    ASSERT_TRUE(conn);
    int32_t result = 0;
    // The first bytes may still be taken (the peer answers them with a reset).
    ASSERT_TRUE(vltest::waitUntil([&] {
        conn->addPendingSendData(std::string(1000, 's'));
        conn->sendPendingData();
        if (conn->isConnected()) return false;
        result = conn->getLastError();
        return true;
    }));
    EXPECT_TRUE(result == EPIPE || result == ECONNRESET) << result;
    EXPECT_EQ(conn->fd(), -1);
    EXPECT_EQ(conn->sendReceive(), E_not_connected);
    // Socket lines are printed above level 2 only.
    EXPECT_EQ(capture.text().find("TolviTcpSocket::"), std::string::npos);
    conn->verbose = 3;
    conn->sendReceive();
    EXPECT_NE(capture.text().find("t:Info:TolviTcpSocket::sendPendingData(): E_not_connected\n"),
              std::string::npos)
        << capture.text();
}

TEST(TolviTcpSocket, ReceiveLimitFromTheEnvironment) {
    TolviLogger log("t");
    const struct {
        const char* text; // null: unset
        uint64_t limit;
    } rows[] = {{"0x1000", 0x1000u + 16 * 1024},
                {"0xFFFFFFFFFFFFFFFF", UINT64_MAX},
                {nullptr, (256u << 20) + 16 * 1024}};
    for (const auto& row : rows) {
        vltest::ScopedEnv size("TOLVI_TCP_MAX_MESSAGE_SIZE", row.text);
        EXPECT_EQ(TolviTcpSocket(&log, 0).receiveLimit, row.limit) << (row.text ? row.text : "(unset)");
    }
}

// Above its limit a socket leaves the bytes in the kernel and is not waited on for reading; every
// byte arrives once the adapter has consumed what it holds.
TEST(TolviTcpSocket, ReceivingPausesAboveTheLimit) {
    TolviLogger log("t");
    TolviTcpSocket server(&log, 0);
    const uint16_t port = transporttest::listenSomewhere(server);
    ASSERT_NE(port, 0);
    const size_t total = 200000;
    Peer peer({"send", std::to_string(port), std::to_string(total)});
    auto conn = transporttest::acceptWithin(server);
    ASSERT_TRUE(conn);
    conn->receiveLimit = 10000;
    TolviTcpSocketSet set(&log, 0);
    set.add(conn.get());
    std::string got;
    bool sawPause = false;
    ASSERT_TRUE(vltest::waitUntil([&] {
        EXPECT_EQ(conn->sendReceive(), 0);
        EXPECT_LE(conn->receivedDataSize(), 10000u + 4096u);
        if (!conn->wantsToReceive()) {
            sawPause = true;
            // Nothing to wait for but the wake pipe.
            EXPECT_EQ(set.waitForEvent(0), E_timeout);
            got += conn->peekPendingReceivedData();
            conn->consumePendingReceivedData(SIZE_MAX);
        }
        if (got.size() + conn->receivedDataSize() == total) {
            got += conn->peekPendingReceivedData();
            return true;
        }
        set.waitForEvent(100);
        return false;
    }));
    EXPECT_TRUE(sawPause);
    EXPECT_EQ(got, pattern(total));
}

TEST(TolviTcpSocketSet, WakeUpsAndTimeOuts) {
    LogCapture capture;
    TolviLogger log("t");
    TolviTcpSocketSet set(&log, 3);
    EXPECT_EQ(set.waitForEvent(0), E_timeout);
    set.stopWaitForEvent();
    set.stopWaitForEvent();
    EXPECT_EQ(set.waitForEvent(-1), 0);
    EXPECT_EQ(set.waitForEvent(-1), 0);
    EXPECT_EQ(set.waitForEvent(0), E_timeout);
    EXPECT_EQ(capture.count("TolviTcpSocketSet::stopWaitForEvent()\n"), 2u);
    EXPECT_EQ(capture.count("TolviTcpSocketSet::waitForEvent(): woken up by stopWaitForEvent()\n"), 2u);
    EXPECT_EQ(capture.count("TolviTcpSocketSet::waitForEvent(): timeout()\n"), 2u);

    // A wake-up from another thread ends a wait without limit.
    std::thread waker([&] { set.stopWaitForEvent(); });
    EXPECT_EQ(set.waitForEvent(-1), 0);
    waker.join();

    // The wake line is printed above level 1, the wait's lines only above 2.
    set.verbose = 2;
    const size_t before = capture.count("TolviTcpSocketSet::");
    set.stopWaitForEvent();
    EXPECT_EQ(set.waitForEvent(0), 0);
    EXPECT_EQ(capture.count("TolviTcpSocketSet::"), before + 1);
}

// A connection whose descriptor lies above every select() set is waited on and served both ways.
TEST(TolviTcpSocketSet, ServesADescriptorAbove1024) {
    rlimit lim;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    const int high = 1500;
    if (lim.rlim_cur <= rlim_t(high)) {
        if (lim.rlim_max <= rlim_t(high)) GTEST_SKIP() << "descriptor limit " << lim.rlim_max;
        lim.rlim_cur = lim.rlim_max;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
    }
    TolviLogger log("t");
    TolviTcpSocket server(&log, 0);
    const uint16_t port = transporttest::listenSomewhere(server);
    ASSERT_NE(port, 0);
    TolviTcpSocket client(&log, 0);
    ASSERT_EQ(client.create(), 0);
    ASSERT_EQ(::fcntl(client.fd(), F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(client.connect("127.0.0.1", port, 10000), 0);
    auto accepted = transporttest::acceptWithin(server);
    ASSERT_TRUE(accepted);
    ASSERT_EQ(::dup2(accepted->fd(), high), high);
    accepted->close();
    TolviTcpSocket conn(&log, 0);
    conn.adopt(high);
    EXPECT_TRUE(conn.isConnected());

    TolviTcpSocketSet set(&log, 3);
    set.add(&conn);
    set.add(&conn);
    EXPECT_EQ(set.sockets().size(), 1u);
    EXPECT_EQ(set.waitForEvent(0), E_timeout);
    client.addPendingSendData("ping");
    client.sendPendingData();
    ASSERT_EQ(set.waitForEvent(10000), 0);
    EXPECT_EQ(conn.sendReceive(), 0);
    EXPECT_EQ(conn.peekPendingReceivedData(), "ping");

    conn.addPendingSendData("pong");
    ASSERT_EQ(set.waitForEvent(10000), 0); // writable
    EXPECT_EQ(conn.sendReceive(), 0);
    EXPECT_EQ(conn.pendingSendDataSize(), 0u);
    EXPECT_TRUE(vltest::waitUntil([&] {
        client.sendReceive();
        return client.peekPendingReceivedData() == "pong";
    }));
    set.remove(&conn);
    EXPECT_TRUE(set.sockets().empty());
    EXPECT_EQ(conn.close(), 0);
}

// A server started on a port that only connections of the one before it still hold (TIME-WAIT)
// listens there: a plain bind of the port is refused, the server's is not.
TEST(TolviTcpSocket, AServerListensOnAPortLeftInTimeWaitByTheOneBefore) {
    TolviLogger log("t");
    uint16_t port = 0;
    {
        TolviTcpSocket before(&log, 0);
        port = transporttest::listenSomewhere(before);
        ASSERT_NE(port, 0);
        const int client = vltest::connectLoopback(port);
        ASSERT_NE(client, -1);
        auto accepted = transporttest::acceptWithin(before);
        ASSERT_TRUE(accepted);
        // The server's side closes first.
        EXPECT_EQ(accepted->close(), 0);
        EXPECT_TRUE(vltest::closeAfterThePeer(client));
    }
    ASSERT_TRUE(vltest::waitUntil([&] { return vltest::timeWaitHolds(port); }));
    EXPECT_FALSE(vltest::loopbackPortFree(port));
    TolviTcpSocket again(&log, 0);
    ASSERT_EQ(again.create(), 0);
    ASSERT_EQ(again.bindAndListen(port, port, false), 0);
    EXPECT_EQ(again.port(), port);
    EXPECT_TRUE(listensOn("127.0.0.1:" + std::to_string(port)));
}

} // namespace
