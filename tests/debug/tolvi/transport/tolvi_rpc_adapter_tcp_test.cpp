// The send step's back-pressure against a Python peer that reads nothing until told to.
#include "debug/tolvi/transport/tolvi_rpc_adapter_tcp.h"
#include "tests/debug/tolvi/transport/transport_test_support.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

using namespace tolvi::impl;
using namespace tolvi::r0main;
using transporttest::Peer;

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
        // Until the kernel refuses three times in a row.
        const std::string chunk(65536, 'f');
        for (int refusals = 0; refusals < 3;) {
            const ssize_t n = ::send(conn->fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n > 0) {
                filled += size_t(n);
                refusals = 0;
            } else if (errno == EAGAIN) {
                ++refusals;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            } else {
                return false;
            }
        }
        return true;
    }
};

TEST(TolviRpcAdapterTcp, SendBufferLimitFromTheEnvironment) {
    TolviLogger log("t");
    struct Row {
        const char* text; // null: not set
        uint64_t limit;
    } rows[] = {{nullptr, 0xA00000}, {"0x100000", 0x100000}, {"word", 0}, {"010", 8}, {"", 0}};
    for (const Row& r : rows) {
        if (r.text)
            ::setenv("TOLVI_TCP_SEND_BUFFER_LIMIT", r.text, 1);
        else
            ::unsetenv("TOLVI_TCP_SEND_BUFFER_LIMIT");
        TolviRpcAdapterTcp a(&log, 0);
        EXPECT_EQ(a.sendBufferLimit, r.limit) << (r.text ? r.text : "(unset)");
    }
    ::unsetenv("TOLVI_TCP_SEND_BUFFER_LIMIT");
    ::setenv("TOLVI_TCP_SEND_STALL_TIMEOUT_MS", "1500", 1);
    EXPECT_EQ(TolviRpcAdapterTcp(&log, 0).sendStallTimeoutMs, 1500u);
    ::unsetenv("TOLVI_TCP_SEND_STALL_TIMEOUT_MS");
    EXPECT_EQ(TolviRpcAdapterTcp(&log, 0).sendStallTimeoutMs, 30000u);
}

// Queued bytes equal to the limit pass; one more holds the sender until the peer reads them.
TEST(TolviRpcAdapterTcp, ThrottlesAboveTheLimitUntilThePeerReads) {
    LogCapture capture;
    StalledConnection c;
    ASSERT_TRUE(c.open());
    TolviTcpSocketSet set(&c.log, 0);
    TolviRpcAdapterTcp a(&c.log, 1);
    a.socket = c.conn.get();
    a.socketSet = &set;
    a.sendBufferLimit = 1000;

    c.conn->addPendingSendData(std::string(1000, 'a'));
    a.sendPendingData();
    EXPECT_EQ(c.conn->pendingSendDataSize(), 1000u);
    EXPECT_EQ(capture.text().find("throttling"), std::string::npos);
    // The event thread is woken to send the rest.
    EXPECT_EQ(set.waitForEvent(0), 0);

    c.conn->addPendingSendData("b");
    // The peer reads only once the sender is held back.
    std::thread reader([&] {
        vltest::waitUntil([&] { return capture.has("throttling"); });
        c.peer->writeLine("read");
    });
    a.sendPendingData();
    reader.join();
    EXPECT_LE(c.conn->pendingSendDataSize(), 1000u);
    EXPECT_TRUE(c.conn->isConnected());
    EXPECT_NE(capture.text().find(
                  "TolviRpcAdapterTcp: pendingSendDataSize (1001) exceeds limit 1000, throttling\n"),
              std::string::npos)
        << capture.text();
    // The peer gets every byte once the rest is sent and the connection closed.
    ASSERT_TRUE(vltest::waitUntil([&] {
        c.conn->sendReceive();
        return c.conn->pendingSendDataSize() == 0;
    }));
    c.conn->close();
    EXPECT_EQ(c.peer->readLine(), std::to_string(c.filled + 1001));
}

// With a limit of 0 anything unsent holds the sender; a peer that never takes a byte loses the
// connection after the stall time instead of holding the sender for ever.
TEST(TolviRpcAdapterTcp, APeerThatNeverReadsIsClosedAndTheSenderReturns) {
    LogCapture capture;
    StalledConnection c;
    ASSERT_TRUE(c.open());
    TolviTcpSocketSet set(&c.log, 0);
    TolviRpcAdapterTcp a(&c.log, 0);
    a.socket = c.conn.get();
    a.socketSet = &set;
    a.sendBufferLimit = 0;
    a.sendStallTimeoutMs = 300;
    // More than the kernel can still take.
    c.conn->addPendingSendData(std::string(200000, 'x'));
    const auto start = std::chrono::steady_clock::now();
    a.sendPendingData();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(20000));
    EXPECT_FALSE(c.conn->isConnected());
    // Level 0: no throttle line, but the warning about the closed connection.
    const std::string lines = capture.text();
    EXPECT_EQ(lines.find("throttling"), std::string::npos);
    EXPECT_NE(lines.find("Warning:TolviRpcAdapterTcp: peer took no data for 300 ms"), std::string::npos)
        << lines;
    // The owner's thread is woken to remove the connection.
    EXPECT_EQ(set.waitForEvent(0), 0);
    // A send on the closed connection returns at once.
    c.conn->addPendingSendData("y");
    a.sendPendingData();
}

} // namespace
