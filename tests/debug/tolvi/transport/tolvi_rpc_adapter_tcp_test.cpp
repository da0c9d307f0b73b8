// The send queue that holds its senders back, against a Python peer that reads nothing.
#include "debug/tolvi/transport/tolvi_rpc_adapter_tcp.h"
#include "debug/tolvi/transport/tolvi_slow_peers.h"
#include "tests/debug/tolvi/transport/transport_fixtures.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

using namespace tolvi::impl;
using namespace tolvi::r0main;
using transporttest::message;
using transporttest::Peer;
using transporttest::RecordingConnection;
using transporttest::u64Frame;
using transporttest::Words;

using transporttest::LogCapture;

// A connection to a peer that reads nothing, whose kernel buffers are full: whatever is queued now
// stays queued until the peer reads.
struct StalledConnection {
    TolviLogger log{"t"};
    TolviTcpSocket server{&log, 0};
    std::unique_ptr<Peer> peer;
    std::unique_ptr<TolviTcpSocket> conn;
    size_t filled = 0;

    bool open() {
        const uint16_t port = transporttest::listenSomewhere(server);
        if (port == 0) return false;
        peer.reset(new Peer({"noread", std::to_string(port)}));
        conn = transporttest::acceptWithin(server);
        if (!conn || peer->readLine() != "connected") return false;
        const int small = 4096;
        ::setsockopt(conn->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        // Until the kernel has refused more for a while: a loaded machine can still move queued data
        // into the peer's receive queue (and make room) some time after a first refusal.
        const std::string chunk(65536, 'f');
        using Clock = std::chrono::steady_clock;
        const auto giveUp = Clock::now() + std::chrono::seconds(20);
        auto lastTaken = Clock::now();
        while (Clock::now() - lastTaken < std::chrono::milliseconds(300)) {
            if (Clock::now() > giveUp) return false;
            const ssize_t n = ::send(conn->fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n > 0) {
                filled += size_t(n);
                lastTaken = Clock::now();
            } else if (errno == EAGAIN) {
                pollfd writable{conn->fd(), POLLOUT, 0};
                ::poll(&writable, 1, 50);
            } else {
                return false;
            }
        }
        return true;
    }
};

TEST(TolviRpcAdapterTcp, LimitsFromTheEnvironment) {
    TolviLogger log("t");
    struct Row {
        const char* text; // null: not set
        uint64_t limit;
    } rows[] = {{nullptr, 0xA00000}, {"0x100000", 0x100000}, {"word", 0}, {"010", 8}, {"", 0}};
    for (const Row& r : rows) {
        vltest::ScopedEnv limit("TOLVI_TCP_SEND_BUFFER_LIMIT", r.text);
        TolviRpcAdapterTcp a(&log, 0);
        EXPECT_EQ(a.sendBufferLimit, r.limit) << (r.text ? r.text : "(unset)");
    }
    for (const char* text : {"1500", static_cast<const char*>(nullptr)}) {
        vltest::ScopedEnv timeout("TOLVI_TCP_FRAME_TIMEOUT_MS", text);
        EXPECT_EQ(TolviRpcAdapterTcp(&log, 0).frameTimeoutMs, text ? 1500u : 60000u);
        vltest::ScopedEnv stall("TOLVI_TCP_SEND_STALL_MS", text);
        EXPECT_EQ(TolviRpcAdapterTcp(&log, 0).sendStallMs, text ? 1500u : 5000u);
    }
}

// An adapter over a StalledConnection with a send limit of 1000 bytes and the stall time given.
struct StalledAdapter {
    LogCapture capture;
    StalledConnection c;
    TolviTcpSocketSet set{&c.log, 0};
    RecordingConnection router;
    TolviRpcAdapterTcp a{&c.log, 0};

    bool open(uint64_t stallMs) {
        if (!c.open()) return false;
        a.socket = c.conn.get();
        a.socketSet = &set;
        a.router = &router;
        a.state = TolviRpcAdapterTcp::Connected;
        a.sendBufferLimit = 1000;
        a.sendStallMs = stallMs;
        return true;
    }
};

// A sender that finds more than the limit unsent waits for the peer; a peer that takes nothing for
// the stall time is cut with one warning, and the sender goes on.
TEST(TolviRpcAdapterTcp, ASenderWaitsForAPeerThatDoesNotReadUntilTheStallTime) {
    StalledAdapter s;
    ASSERT_TRUE(s.open(300));
    LogCapture& capture = s.capture;
    StalledConnection& c = s.c;
    TolviTcpSocketSet& set = s.set;
    RecordingConnection& router = s.router;
    TolviRpcAdapterTcp& a = s.a;

    // 70 words: a frame of 578 bytes.
    const Words response = message(0xE2, 5, 0, Words(67, 0));
    const size_t frame = u64Frame(response).size();
    a.tolviHandleMessage(response.data());
    EXPECT_EQ(c.conn->pendingSendDataSize(), frame);
    // The event thread is woken to send what the peer did not take.
    EXPECT_EQ(set.waitForEvent(0), 0);
    EXPECT_EQ(a.sendStallMsLeft(), -1);
    // 1156 unsent is over the limit: the sender waits, the peer takes nothing, the connection is cut.
    const auto before = std::chrono::steady_clock::now();
    a.tolviHandleMessage(response.data());
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_FALSE(c.conn->isConnected());
    EXPECT_TRUE(a.isCut());
    EXPECT_NE(capture.text().find("Warning:TolviRpcAdapterTcp: peer " + c.conn->peerText() +
                                  " does not read: it took nothing of 1156 unsent bytes (send limit 1000 bytes) "
                                  "for 300 ms (TOLVI_TCP_SEND_STALL_MS); closing the connection\n"),
              std::string::npos)
        << capture.text();
    EXPECT_EQ(set.waitForEvent(0), 0);
    // Cut once: a later frame is not queued and says nothing more.
    a.tolviHandleMessage(response.data());
    EXPECT_EQ(capture.text().find("does not read", capture.text().find("does not read") + 1), std::string::npos);
    EXPECT_EQ(router.count(), 0u);
}

// The owner's event thread sends what is queued and never waits: over the limit it queues on, and its
// own check cuts the peer once the stall time has passed without a byte taken.
TEST(TolviRpcAdapterTcp, TheEventThreadNeverWaitsAndCutsAStalledPeer) {
    StalledAdapter s;
    ASSERT_TRUE(s.open(200));
    LogCapture& capture = s.capture;
    StalledConnection& c = s.c;
    TolviRpcAdapterTcp& a = s.a;
    a.role = TolviRpcAdapterTcp::RoleServer;
    // A pass makes this thread the owner's.
    a.processEventsServer();
    const Words response = message(0xE2, 5, 0, Words(67, 0));
    const size_t frame = u64Frame(response).size();
    for (int i = 0; i < 3; ++i)
        a.tolviHandleMessage(response.data());
    EXPECT_EQ(c.conn->pendingSendDataSize(), 3 * frame);
    EXPECT_TRUE(c.conn->isConnected());
    a.checkSendStall();
    EXPECT_TRUE(c.conn->isConnected());
    EXPECT_GT(a.sendStallMsLeft(), 0);
    EXPECT_LE(a.sendStallMsLeft(), 201);
    ASSERT_TRUE(vltest::waitUntil([&] {
        a.checkSendStall();
        return !c.conn->isConnected();
    }));
    EXPECT_NE(capture.text().find(" does not read: it took nothing of " + std::to_string(3 * frame)), std::string::npos)
        << capture.text();
}

// A WebSocket peer cut for not reading gets its close frame behind what it was reading: the
// connection stays while that is unsent, for the close frame's whole time and no longer.
TEST(TolviRpcAdapterTcp, ACutWebSocketPeerHasTenSecondsToTakeItsCloseFrame) {
    StalledAdapter s;
    ASSERT_TRUE(s.open(100));
    StalledConnection& c = s.c;
    TolviRpcAdapterTcp& a = s.a;
    a.role = TolviRpcAdapterTcp::RoleServer;
    a.effectiveSendingFormat = TolviRpcAdapterTcp::FormatWebSocketJson;
    a.processEventsServer();
    const Words response =
        transporttest::fromJson(R"({"jsonrpc":"2.0","id":5,"result":")" + std::string(600, 'r') + R"("})");
    for (int i = 0; i < 3; ++i)
        a.tolviHandleMessage(response.data());
    ASSERT_TRUE(vltest::waitUntil([&] {
        a.checkSendStall();
        return a.isCut();
    }));
    EXPECT_TRUE(c.conn->isConnected());
    EXPECT_NE(c.conn->pendingSendDataSize(), 0u);
    const auto passed = std::chrono::steady_clock::now();
    a.processEventsServer();
    EXPECT_EQ(a.state, TolviRpcAdapterTcp::Closing);
    const int64_t left = a.handshakeMsLeft();
    const int64_t since =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - passed).count();
    // The time docs/tolvi-server.md gives.
    EXPECT_LE(left, 10000);
    EXPECT_GE(left, 10000 - since - 1);
}

// The simulation's side of the hold, with this test's thread as the simulation thread.
struct HeldThreadHost : TolviSlowPeers::Host {
    std::atomic<int> holds{0};
    std::atomic<int> moves{0};
    std::atomic<bool> stop{false};
    HeldThreadHost() { TolviSlowPeers::setHost(this); }
    ~HeldThreadHost() { TolviSlowPeers::setHost(nullptr); }
    bool isHeldThread() override { return std::this_thread::get_id() == thread; }
    bool holdSoon() override {
        ++holds;
        return true;
    }
    void peersMoved() override { ++moves; }
    bool stopAsked() override { return stop.load(); }
    std::thread::id thread = std::this_thread::get_id();
};

// What the simulation sends a peer of its own accord (an event batch): a notification.
Words notification() {
    return message(0xE1, 5, 0, Words(67, 0));
}

// On the simulation thread a sender over the limit does not wait: it asks for the hold, which
// lasts while the peer lags and ends once the peer has read; one that takes nothing is cut by
// the hold after the stall time.
TEST(TolviRpcAdapterTcp, ASenderOnTheHeldThreadAsksForTheHoldInsteadOfWaiting) {
    for (const bool reads : {true, false}) {
        StalledAdapter s;
        ASSERT_TRUE(s.open(300));
        HeldThreadHost host;
        const Words batch = notification();
        const auto before = std::chrono::steady_clock::now();
        // Over the limit, within twice the limit.
        for (int i = 0; i < 2; ++i)
            s.a.tolviHandleMessage(batch.data());
        ASSERT_GT(s.c.conn->pendingSendDataSize(), s.a.sendBufferLimit);
        ASSERT_LE(s.c.conn->pendingSendDataSize(), 2 * s.a.sendBufferLimit);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
        EXPECT_EQ(host.holds.load(), 1);
        EXPECT_TRUE(s.a.notedSlow.load());
        EXPECT_TRUE(TolviSlowPeers::lagging());
        EXPECT_TRUE(s.c.conn->isConnected());
        if (reads) s.c.peer->writeLine("read");
        ASSERT_TRUE(vltest::waitUntil([] { return !TolviSlowPeers::lagging(); }));
        EXPECT_FALSE(s.a.notedSlow.load());
        EXPECT_EQ(s.c.conn->isConnected(), reads) << (reads ? "a reading peer was cut" : "");
        EXPECT_EQ(s.a.isCut(), !reads);
        EXPECT_EQ(s.capture.text().find("does not read") != std::string::npos, !reads) << s.capture.text();
    }
}

// Past twice the limit the simulation thread waits in place, for the peer or its stall time, unless
// a stop or the end is asked for; a connection that goes leaves the hold and tells it.
TEST(TolviRpcAdapterTcp, PastTwiceTheLimitTheHeldThreadWaitsUnlessAStopIsAsked) {
    for (const bool stop : {false, true}) {
        StalledAdapter s;
        ASSERT_TRUE(s.open(300));
        HeldThreadHost host;
        host.stop = stop;
        const Words batch = notification();
        for (int i = 0; i < 3; ++i)
            s.a.tolviHandleMessage(batch.data());
        const auto before = std::chrono::steady_clock::now();
        s.a.tolviHandleMessage(batch.data());
        ASSERT_GT(s.c.conn->pendingSendDataSize(), 2 * s.a.sendBufferLimit);
        const auto waited = std::chrono::steady_clock::now() - before;
        if (stop) {
            EXPECT_LT(waited, std::chrono::milliseconds(300));
            EXPECT_TRUE(s.c.conn->isConnected());
        } else {
            EXPECT_GE(waited, std::chrono::milliseconds(300));
            EXPECT_TRUE(s.a.isCut());
        }
        const int moves = host.moves.load();
        if (s.a.notedSlow.load()) {
            TolviSlowPeers::forget(&s.a);
            EXPECT_EQ(host.moves.load(), moves + 1);
        }
        EXPECT_FALSE(TolviSlowPeers::lagging());
    }
}

// Answers to a peer's own requests that it does not read hold nobody but it: on the simulation
// thread they neither ask for the hold nor wait, however much is unsent (the event thread reads
// no further requests of such a peer).
TEST(TolviRpcAdapterTcp, AnswersOnTheHeldThreadNeitherHoldNorWait) {
    StalledAdapter s;
    ASSERT_TRUE(s.open(300));
    HeldThreadHost host;
    const Words response = message(0xE2, 5, 0, Words(67, 0));
    const auto before = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i)
        s.a.tolviHandleMessage(response.data());
    EXPECT_GT(s.c.conn->pendingSendDataSize(), 2 * s.a.sendBufferLimit);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
    EXPECT_EQ(host.holds.load(), 0);
    EXPECT_FALSE(s.a.notedSlow.load());
    EXPECT_FALSE(TolviSlowPeers::lagging());
}

// A request that finds the connection cut gets one error answer, also when the owner cancels the
// connection's requests afterwards; the one that was queued before the cut is answered by the cancel.
TEST(TolviRpcAdapterTcp, ARequestOverTheLimitIsAnsweredOnce) {
    LogCapture capture;
    StalledConnection c;
    ASSERT_TRUE(c.open());
    RecordingConnection router;
    TolviRpcAdapterTcp a(&c.log, 0);
    a.socket = c.conn.get();
    a.router = &router;
    a.state = TolviRpcAdapterTcp::Connected;
    a.sendBufferLimit = 0;
    a.sendStallMs = 50;
    c.conn->addPendingSendData("x");

    const uint64_t ids[] = {0x300000001ull, 0x300000002ull};
    for (uint64_t id : ids) {
        const Words request = transporttest::fromJson(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                                      R"(,"method":"m","params":{"instId":9}})");
        a.tolviHandleMessage(request.data());
        EXPECT_FALSE(c.conn->isConnected());
    }
    // The second was refused at once.
    ASSERT_EQ(router.count(), 1u);
    EXPECT_EQ(router.at(0)[1], ids[1]);
    a.cancelInFlightRequests();
    ASSERT_EQ(router.count(), 2u);
    EXPECT_EQ(router.at(1)[1], ids[0]);
    for (size_t i = 0; i < 2; ++i) {
        const Words answer = router.at(i);
        EXPECT_EQ(messageKind(answer[0]), 0xE2u);
        EXPECT_EQ(int32_t(answer[3]), int32_t(E_not_connected));
    }
}

} // namespace
