// The receiver thread and its channels, driven by our client class and by the Python client.
#include "debug/rebo_remote/channel_info.h"
#include "debug/rebo_remote/ipc_receiver.h"
#include "debug/rebo_remote/rebo_comm_log.h"
#include "tests/debug/rebo_remote/rebo_remote_test_support.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace rebotest;
using ruravi::ChannelInfo;
using ruravi::IPCReceiver;

// Both callbacks: every frame is echoed on its channel; arrivals and closures are counted.
struct Server : ruravi::IReceiveMessageCB, ruravi::IUpdateConnectionCB {
    IPCReceiver receiver;
    std::mutex mutex;
    std::vector<int> opened;
    std::vector<int> closed;
    std::atomic<int> frames{0};

    bool open() {
        auto listener = listenSomewhere();
        if (!listener || !receiver.initialize(std::move(listener))) return false;
        receiver.setReceiveCallback(this);
        receiver.setUpdateCallback(this);
        return receiver.start();
    }
    void receiveMessage(ChannelInfo* channel, MessageBuffer& message) override {
        ++frames;
        channel->send(message.size(), message.data());
    }
    void newConnection(ChannelInfo* channel) override {
        std::lock_guard<std::mutex> lock(mutex);
        opened.push_back(channel->id());
    }
    void connectionClosed(ChannelInfo* channel) override {
        std::lock_guard<std::mutex> lock(mutex);
        closed.push_back(channel->id());
    }
    size_t openedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return opened.size();
    }
    std::vector<int> closedIds() {
        std::lock_guard<std::mutex> lock(mutex);
        return closed;
    }
    std::string port() const { return std::to_string(receiver.getPort()); }
};

// Appends the text as one frame: its length (little-endian, as the host) and its bytes.
void appendFrame(std::string& stream, const std::string& text) {
    const uint32_t length = uint32_t(text.size());
    stream.append(reinterpret_cast<const char*>(&length), 4);
    stream += text;
}

bool readableWithin(int fd, int milliseconds) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, milliseconds) == 1;
}

TEST(IPCReceiver, AClientWaitingWhileAcceptingIsOffIsGreetedWhenItIsOn) {
    Server server;
    ASSERT_TRUE(server.open());
    TCPIPConnection client;
    ASSERT_TRUE(client.connect("localhost", server.receiver.getPort()));
    EXPECT_FALSE(readableWithin(client.fd(), 100)); // waits in the backlog, not greeted
    EXPECT_EQ(server.openedCount(), 0u);
    server.receiver.enableConnections();
    ASSERT_TRUE(readableWithin(client.fd(), 20000));
    ASSERT_TRUE(client.isValid());
    ASSERT_TRUE(vltest::waitUntil([&] { return server.openedCount() == 1; }));
    EXPECT_EQ(server.opened[0], client.id());
    EXPECT_TRUE(server.receiver.stop());
}

TEST(IPCReceiver, AClientStalledMidFrameDoesNotHoldBackAnother) {
    Server server;
    ASSERT_TRUE(server.open());
    server.receiver.enableConnections();
    auto py = pythonClient();
    EXPECT_EQ(py->ask("partial " + server.port() + " 3").rfind("partial ", 0), 0u);
    EXPECT_EQ(py->ask("partial " + server.port() + " 9").rfind("partial ", 0), 0u);
    EXPECT_EQ(py->ask("frames " + server.port() + " 0 1 5 70000 1048576"), "frames ok");
    EXPECT_EQ(server.frames.load(), 5);
    EXPECT_EQ(py->ask("drop"), "dropped 2");
    ASSERT_TRUE(vltest::waitUntil([&] { return server.closedIds().size() == 3; }));
    EXPECT_EQ(server.frames.load(), 5); // the two partial frames never completed
}

TEST(IPCReceiver, ADisconnectIsReportedOnceAndTheOthersGoOn) {
    Server server;
    ASSERT_TRUE(server.open());
    server.receiver.enableConnections();
    auto leaving = pythonClient();
    auto staying = pythonClient();
    const std::string many = leaving->ask("many " + server.port() + " 3");
    ASSERT_EQ(many.rfind("many 3 ", 0), 0u) << many;
    ASSERT_EQ(staying->ask("greet " + server.port()).rfind("greeting ", 0), 0u);
    ASSERT_TRUE(vltest::waitUntil([&] { return server.receiver.channelCount() == 4; }));
    EXPECT_EQ(leaving->ask("drop"), "dropped 3");
    ASSERT_TRUE(vltest::waitUntil([&] { return server.closedIds().size() == 3; }));
    EXPECT_EQ(server.receiver.channelCount(), 1u);
    EXPECT_EQ(staying->ask("frames " + server.port() + " 4 40"), "frames ok");
    ASSERT_TRUE(vltest::waitUntil([&] { return server.closedIds().size() == 4; }));
    std::vector<int> ids = server.closedIds();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()); // each once
    EXPECT_EQ(server.receiver.channelCount(), 1u);
}

TEST(IPCReceiver, StopClosesEveryChannelWithoutConnectionClosed) {
    Server server;
    ASSERT_TRUE(server.open());
    server.receiver.enableConnections();
    TCPIPConnection a, b;
    ASSERT_TRUE(a.connectToServer("localhost", server.receiver.getPort()));
    ASSERT_TRUE(b.connectToServer("localhost", server.receiver.getPort()));
    ASSERT_TRUE(vltest::waitUntil([&] { return server.openedCount() == 2; }));
    EXPECT_TRUE(server.receiver.stop());
    EXPECT_TRUE(server.closedIds().empty());
    for (TCPIPConnection* c : {&a, &b}) {
        MessageBuffer m;
        ASSERT_TRUE(readableWithin(c->fd(), 20000));
        EXPECT_FALSE(c->receiveMessage(m)); // end of file
    }
    EXPECT_EQ(server.receiver.channelCount(), 0u);
}

TEST(IPCReceiver, PipeTextOtherThanShutdownOnlyWakes) {
    Server server;
    ASSERT_TRUE(server.open());
    server.receiver.enableConnections();
    auto py = pythonClient();
    for (const std::string& text : {std::string("Update", 7), std::string("Shutdown!"), std::string("Shutdown"),
                                   std::string("Shut")}) {
        ASSERT_TRUE(server.receiver.writeUpdatePipe(text.data(), text.size()));
        EXPECT_EQ(py->ask("frames " + server.port() + " 3"), "frames ok") << text;
    }
}

TEST(IPCReceiver, ClosedChannelRefusesToSendAndStaysInTheTable) {
    LevelGuard level(0);
    Server server;
    ASSERT_TRUE(server.open());
    server.receiver.enableConnections();
    TCPIPConnection client;
    ASSERT_TRUE(client.connectToServer("localhost", server.receiver.getPort()));
    ASSERT_TRUE(vltest::waitUntil([&] { return server.openedCount() == 1; }));
    ChannelInfo* channel = nullptr;
    // The channel as the receive callback sees it.
    struct Finder : ruravi::IReceiveMessageCB {
        std::atomic<ChannelInfo*> seen{nullptr};
        void receiveMessage(ChannelInfo* c, MessageBuffer&) override { seen = c; }
    } finder;
    server.receiver.setReceiveCallback(&finder);
    ASSERT_TRUE(client.sendMessage(MessageBuffer("x", 1, false)));
    ASSERT_TRUE(vltest::waitUntil([&] { return finder.seen.load() != nullptr; }));
    channel = finder.seen;
    EXPECT_TRUE(channel->send(2, "ok"));
    EXPECT_TRUE(server.receiver.closeChannel(channel));
    EXPECT_FALSE(channel->send(2, "no"));
    EXPECT_TRUE(channel->isValid());
    EXPECT_FALSE(server.receiver.closeChannel(nullptr));
    MessageBuffer m;
    ASSERT_TRUE(client.receiveMessageWithin(m, 20000));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data()), 2), "ok");
    ASSERT_TRUE(readableWithin(client.fd(), 20000));
    EXPECT_FALSE(client.receiveMessage(m)); // the server closed it
    EXPECT_EQ(server.receiver.channelCount(), 1u);
    EXPECT_TRUE(server.closedIds().empty());
}

// Frames that arrive together are all served at once, and one split across two writes when its
// rest comes; each is echoed in order.
TEST(IPCReceiver, FramesArrivingTogetherAreAllServed) {
    Server server;
    ASSERT_TRUE(server.open());
    server.receiver.enableConnections();
    TCPIPConnection client;
    ASSERT_TRUE(client.connectToServer("localhost", server.receiver.getPort()));
    std::string stream;
    for (const std::string text : {"one", "", "three", "four"})
        appendFrame(stream, text);
    const size_t split = stream.size() - 3; // inside the last frame
    ASSERT_TRUE(client.rawSend(stream.data(), int32_t(split)));
    ASSERT_TRUE(vltest::waitUntil([&] { return server.frames.load() == 3; }));
    ASSERT_TRUE(client.rawSend(stream.data() + split, int32_t(stream.size() - split)));
    ASSERT_TRUE(vltest::waitUntil([&] { return server.frames.load() == 4; }));
    for (const std::string text : {"one", "", "three", "four"}) {
        MessageBuffer echoed;
        ASSERT_TRUE(client.receiveMessageWithin(echoed, 20000)) << text;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(echoed.data()), size_t(echoed.size())), text);
    }
    EXPECT_TRUE(server.receiver.stop());
}

// The simulation may start or stop between any two of the receiver's looks at it. Frames that a
// client pipelined, held one pass after another, are all served whatever those looks answer: none
// is left held with nothing to wake the receiver for it.
TEST(IPCReceiver, HeldFramesAreServedHoweverOftenTheSimulationStartsAndStops) {
    Server server;
    std::mutex answersMutex;
    std::mt19937 answers(20261218);
    server.receiver.setContention([&] {
        std::lock_guard<std::mutex> lock(answersMutex);
        return (answers() & 1) != 0;
    });
    ASSERT_TRUE(server.open());
    server.receiver.enableConnections();
    TCPIPConnection client;
    ASSERT_TRUE(client.connectToServer("localhost", server.receiver.getPort()));
    constexpr int kFrames = 400;
    std::string stream;
    for (int i = 0; i < kFrames; ++i)
        appendFrame(stream, "call");
    ASSERT_TRUE(client.rawSend(stream.data(), int32_t(stream.size())));
    for (int i = 0; i < kFrames; ++i) {
        MessageBuffer echoed;
        ASSERT_TRUE(client.receiveMessageWithin(echoed, 10000)) << "no answer " << i << " of " << kFrames;
    }
    EXPECT_TRUE(server.receiver.stop());
}

// Every frame is handed to another thread, where its call returns after a millisecond claiming
// `cost` of that thread's time.
struct HandingOverServer : Server {
    const int64_t cost = 2000000;
    std::mutex threadsMutex;
    std::vector<std::thread> threads;
    std::mutex servedMutex;
    std::map<ChannelInfo*, int> served;

    // The first frame waits for it, so that every client's frames are in when serving starts.
    std::atomic<bool> allSent{false};
    // Set under threadsMutex before the receiver stops: stop() frees the channels, so no call may
    // be under way on one then, nor handed over after.
    bool finished = false;

    // A case that ended early: the calls return, then the receiver stops, before the members
    // its thread calls into are gone.
    ~HandingOverServer() override {
        allSent = true;
        finish();
        receiver.stop();
    }

    void receiveMessage(ChannelInfo* channel, MessageBuffer&) override {
        vltest::waitUntil([&] { return allSent.load(); });
        std::lock_guard<std::mutex> lock(threadsMutex);
        if (finished) return;
        {
            std::lock_guard<std::mutex> servedLock(servedMutex);
            ++served[channel];
        }
        channel->callHandedOver();
        threads.emplace_back([channel, claimed = cost] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            channel->callReturned(claimed);
        });
    }
    int total() {
        std::lock_guard<std::mutex> lock(servedMutex);
        int n = 0;
        for (const auto& each : served)
            n += each.second;
        return n;
    }
    // Hands over no more calls and waits until those handed over have returned.
    void finish() {
        std::vector<std::thread> running;
        {
            std::lock_guard<std::mutex> lock(threadsMutex);
            finished = true;
            running.swap(threads);
        }
        for (std::thread& t : running)
            t.join();
    }
};

// Busy clients whose calls are handed over are held to their share of the time by what the calls
// took where they ran, not by the moment it took to hand them over: three clients with 30 frames
// each waiting get a few served in half a second, where without the charge all 90 would be.
TEST(IPCReceiver, CallsHandedOverCountAgainstTheBusyShareAtWhatTheyTook) {
    HandingOverServer server;
    ASSERT_TRUE(server.open());
    server.receiver.enableConnections();
    std::vector<std::unique_ptr<TCPIPConnection>> clients;
    std::string frames;
    for (int i = 0; i < 30; ++i)
        frames.append(std::string("\4\0\0\0call", 8));
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back(new TCPIPConnection());
        ASSERT_TRUE(clients.back()->connectToServer("localhost", server.receiver.getPort()));
    }
    ASSERT_TRUE(vltest::waitUntil([&] { return server.openedCount() == 3; }));
    for (auto& client : clients)
        ASSERT_TRUE(client->rawSend(frames.data(), int32_t(frames.size())));
    // Frames that meet no other client's are served at once: all are in before the first is.
    const auto start = std::chrono::steady_clock::now();
    server.allSent = true;
    ASSERT_TRUE(vltest::waitUntil([&] { return server.total() >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int served = server.total();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The first frame of each, the burst and the quiet ones' debt at the first guess, the share's
    // worth of calls at their weighted cost, and a few more served before their first returns.
    const double bound =
        3 + 2.0 * IPCReceiver::kBusyBurstNs / double(IPCReceiver::kHandedOverGuessNs) +
        elapsed * 1e9 * IPCReceiver::kBusyShare / double(IPCReceiver::kHandedOverWeight * server.cost) + 12;
    EXPECT_LE(served, int(bound)) << elapsed << " s";
    EXPECT_LT(served, 90);
    server.finish();
    EXPECT_TRUE(server.receiver.stop());
}

TEST(IPCReceiver, SemaphoreNamesEndInThePidAndDifferBetweenReceivers) {
    IPCReceiver first, second;
    ASSERT_TRUE(first.initialize(listenSomewhere()));
    ASSERT_TRUE(second.initialize(listenSomewhere()));
    const std::string tail = "_" + std::to_string(::getpid());
    for (const std::string* name : {&first.lockName(), &first.connectSemaphoreName(), &second.lockName(),
                                    &second.connectSemaphoreName()}) {
        ASSERT_GT(name->size(), tail.size());
        EXPECT_EQ(name->substr(name->size() - tail.size()), tail);
    }
    EXPECT_EQ(first.lockName().rfind("SD_RWLockChannels", 0), 0u);
    EXPECT_EQ(first.connectSemaphoreName().rfind("SD_SemaphoreConnect", 0), 0u);
    EXPECT_NE(first.lockName(), second.lockName());
    EXPECT_NE(first.connectSemaphoreName(), second.connectSemaphoreName());
}

TEST(ChannelInfo, DisconnectIsOnceAndAnnouncedFromLevelTwo) {
    for (int level : {1, 2}) {
        LevelGuard guard(level);
        auto listener = listenSomewhere();
        ASSERT_TRUE(listener);
        TCPIPConnection client;
        ASSERT_TRUE(client.connect("localhost", listener->port()));
        auto accepted = acceptWithin(*listener);
        ASSERT_TRUE(accepted);
        const int id = accepted->id();
        ChannelInfo channel(std::move(accepted), nullptr);
        EXPECT_EQ(channel.getService(), nullptr);
        EXPECT_EQ(channel.getVersion(), 0);
        channel.setVersion(0x70002);
        EXPECT_EQ(channel.getVersion(), 0x70002);
        EXPECT_TRUE(channel.sendBuffer(1, "a"));
        testing::internal::CaptureStdout();
        channel.disconnect();
        channel.disconnect();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string line = "server:REBOComm: Disconnecting channel id = " + std::to_string(id) + "\n";
        EXPECT_EQ(out, level >= 2 ? line : "");
        EXPECT_FALSE(channel.send(1, "b"));
        EXPECT_TRUE(channel.isValid());
        EXPECT_TRUE(channel.isDisconnected());
        MessageBuffer m;
        ASSERT_TRUE(client.receiveMessageWithin(m, 20000));
        EXPECT_EQ(m.size(), 1);
        ASSERT_TRUE(readableWithin(client.fd(), 20000));
        EXPECT_FALSE(client.receiveMessage(m));
    }
}

TEST(IPCReceiver, PythonClients1023AreServedAndThe1024thIsRefusedWithItsOwnId) {
    constexpr int kWanted = 4096;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < rlim_t(kWanted)) {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < rlim_t(kWanted))
            GTEST_SKIP() << "descriptor limit " << limit.rlim_max << " is below " << kWanted;
        limit.rlim_cur = kWanted;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    Server server;
    ASSERT_TRUE(server.open());
    server.receiver.enableConnections();
    auto py = pythonClient();
    int pyLimit = 0;
    ASSERT_EQ(std::sscanf(py->ask("nofile " + std::to_string(kWanted)).c_str(), "nofile %d", &pyLimit), 1);
    ASSERT_GE(pyLimit, kWanted);
    const std::string many = py->ask("many " + server.port() + " 1023");
    int n = 0, first = 0, last = 0;
    ASSERT_EQ(std::sscanf(many.c_str(), "many %d %d %d", &n, &first, &last), 3) << many;
    EXPECT_EQ(n, 1023);
    EXPECT_EQ(last, first + 1022);
    ASSERT_TRUE(vltest::waitUntil([&] { return server.receiver.channelCount() == 1023; }));
    char expected[64];
    std::snprintf(expected, sizeof expected, "refused %08x %d eof", kREBORefusalWord, last + 1);
    EXPECT_EQ(py->ask("refused " + server.port()), expected);
    EXPECT_EQ(server.receiver.channelCount(), 1023u);
    EXPECT_TRUE(server.closedIds().empty());
    EXPECT_EQ(py->ask("drop"), "dropped 1023");
    ASSERT_TRUE(vltest::waitUntil([&] { return server.closedIds().size() == 1023; }));
    EXPECT_EQ(server.receiver.channelCount(), 0u);
}

} // namespace

namespace {

using vltest::ScopedEnv;

// Our client, greeted, that sends a frame announcing `announced` bytes and only `sent` of them.
std::unique_ptr<TCPIPConnection> holdingClient(int port, int32_t announced, size_t sent) {
    std::unique_ptr<TCPIPConnection> c(new TCPIPConnection());
    if (!c->connectToServer("localhost", port)) return nullptr;
    uint8_t header[4];
    for (int i = 0; i < 4; ++i)
        header[i] = uint8_t(uint32_t(announced) >> (8 * i));
    const std::string body(sent, 'h');
    if (!c->rawSend(header, 4) || !c->rawSend(body.data(), int32_t(body.size()))) return nullptr;
    return c;
}

bool endedWithin(TCPIPConnection& c, int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!readableWithin(c.fd(), 100)) continue;
        char byte;
        if (::recv(c.fd(), &byte, 1, MSG_DONTWAIT) <= 0) return true;
    }
    return false;
}

} // namespace

// A frame left incomplete longer than the time allowed is cut, with a line naming the channel; a
// client that completes its frames in time is served on.
TEST(IPCReceiver, AFrameLeftIncompleteTooLongIsCut) {
    ScopedEnv timeout("SERVER_REBO_FRAME_TIMEOUT_MS", "300");
    Server server;
    ASSERT_TRUE(server.open());
    server.receiver.enableConnections();
    testing::internal::CaptureStderr();
    auto holder = holdingClient(server.receiver.getPort(), 1000, 10);
    ASSERT_TRUE(holder);
    const int holderId = holder->id();
    EXPECT_TRUE(endedWithin(*holder, 20000));
    ASSERT_TRUE(vltest::waitUntil([&] { return server.closedIds().size() == 1; }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("server:REBOComm: client of channel " + std::to_string(holderId) +
                       " held an incomplete frame (14 bytes) for "),
              std::string::npos)
        << err;
    auto py = pythonClient();
    EXPECT_EQ(py->ask("frames " + server.port() + " 0 1 5 70000"), "frames ok");
    EXPECT_TRUE(server.receiver.stop());
}

// Incomplete frames of all clients together stay under the total: past it the client holding the
// most is cut; the others, and clients holding little, are served on.
TEST(IPCReceiver, IncompleteFramesAboveTheTotalCutTheLargestHolder) {
    ScopedEnv total("SERVER_REBO_MAX_RECEIVE_TOTAL", "1000000");
    Server server;
    ASSERT_TRUE(server.open());
    server.receiver.enableConnections();
    testing::internal::CaptureStderr();
    const int port = server.receiver.getPort();
    auto first = holdingClient(port, 2000000, 400000);
    ASSERT_TRUE(first);
    ASSERT_TRUE(vltest::waitUntil([&] { return server.openedCount() == 1; }));
    auto second = holdingClient(port, 2000000, 700000);
    ASSERT_TRUE(second);
    EXPECT_TRUE(endedWithin(*second, 20000));
    ASSERT_TRUE(vltest::waitUntil([&] { return server.closedIds().size() == 1; }));
    EXPECT_EQ(server.closedIds()[0], second->id());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("server:REBOComm: client of channel " + std::to_string(second->id()) + " holds "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("above the limit of 1000000 bytes for all; closing the connection"), std::string::npos) << err;
    EXPECT_FALSE(readableWithin(first->fd(), 200));
    auto py = pythonClient();
    EXPECT_EQ(py->ask("frames " + server.port() + " 0 1 5 70000"), "frames ok");
    EXPECT_TRUE(server.receiver.stop());
}

namespace {

// Our client, greeted, that sends count frames of size bytes from a thread of its own (they may
// wait in the socket while the server holds its requests back) and never reads.
struct NonReader {
    TCPIPConnection connection;
    std::thread sender;
    bool open(int port, int count, int32_t size) {
        if (!connection.connectToServer("localhost", port)) return false;
        sender = std::thread([this, count, size] {
            const std::string body(size_t(size), 'r');
            const MessageBuffer frame(body.data(), size, false);
            for (int i = 0; i < count && connection.sendMessage(frame); ++i) {
            }
        });
        return true;
    }
    ~NonReader() {
        connection.shutdown();
        if (sender.joinable()) sender.join();
    }
};

} // namespace

// SERVER_REBO_SEND_LIMIT takes effect: a client that asks on and never reads is cut at the limit
// set, once it has taken nothing for the stall time, with a line naming the limit; the others are
// served on.
TEST(IPCReceiver, TheSendLimitSetIsTheOneAClientThatDoesNotReadIsCutAt) {
    ScopedEnv limit("SERVER_REBO_SEND_LIMIT", "300000");
    ScopedEnv stall("SERVER_REBO_SEND_STALL_MS", "200");
    Server server;
    ASSERT_TRUE(server.open());
    server.receiver.enableConnections();
    testing::internal::CaptureStderr();
    NonReader never;
    // 8 MiB of echoes: below the default limit once the sockets have taken their part, far above
    // the one set.
    ASSERT_TRUE(never.open(server.receiver.getPort(), 8, 1 << 20));
    ASSERT_TRUE(vltest::waitUntil([&] { return server.closedIds().size() == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(endedWithin(never.connection, 30000));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("server:REBOComm: client of channel " + std::to_string(never.connection.id()) +
                       " does not read: "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(" exceed the send limit of 300000 bytes, none taken for "), std::string::npos) << err;
    // Its requests past the limit waited: the server did not echo all it sent.
    EXPECT_LT(server.frames.load(), 8);
    auto py = pythonClient();
    EXPECT_EQ(py->ask("frames " + server.port() + " 0 1 5 70000"), "frames ok");
    EXPECT_TRUE(server.receiver.stop());
}

// Clients that each stay under their own limit and never read are held to a total over all: past
// it their requests wait, and the ones that took nothing for the stall time are cut, largest
// first; a client that reads is served throughout.
TEST(IPCReceiver, UnsentBytesOfAllClientsStayUnderTheTotal) {
    ScopedEnv total("SERVER_REBO_MAX_SEND_TOTAL", "8000000");
    ScopedEnv limit("SERVER_REBO_SEND_LIMIT", "67108864");
    ScopedEnv stall("SERVER_REBO_SEND_STALL_MS", "300");
    Server server;
    ASSERT_TRUE(server.open());
    server.receiver.enableConnections();
    testing::internal::CaptureStderr();
    constexpr int kNonReaders = 6;
    std::vector<std::unique_ptr<NonReader>> never;
    for (int i = 0; i < kNonReaders; ++i) {
        never.emplace_back(new NonReader);
        ASSERT_TRUE(never.back()->open(server.receiver.getPort(), 24, 1 << 20));
    }
    auto py = pythonClient();
    EXPECT_EQ(py->ask("frames " + server.port() + " 0 1 5 70000"), "frames ok");
    // What each got echoed is its share of the total, not its 24 MiB.
    // The Python client's connection, then a cut one.
    ASSERT_TRUE(vltest::waitUntil([&] { return server.closedIds().size() >= 2; }, std::chrono::seconds(30)));
    EXPECT_LT(server.frames.load(), kNonReaders * 24);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" ms or more, while all clients hold "), std::string::npos) << err;
    EXPECT_NE(err.find("above the limit of 8000000 bytes for all; closing the connection"), std::string::npos)
        << err;
    EXPECT_EQ(py->ask("frames " + server.port() + " 0 1 5 70000"), "frames ok");
    EXPECT_TRUE(server.receiver.stop());
}

namespace {

// The server, keeping the channel of its first client.
struct FirstChannelServer : Server {
    std::atomic<ChannelInfo*> first{nullptr};
    void newConnection(ChannelInfo* channel) override {
        ChannelInfo* none = nullptr;
        first.compare_exchange_strong(none, channel);
        Server::newConnection(channel);
    }
};

} // namespace

// Past the total, only the clients that hold unsent bytes wait: one with nothing unsent is answered at
// once (here no client is ever cut for not reading, which would bring the total down).
TEST(IPCReceiver, AClientWithNothingUnsentIsAnsweredAtOnceAboveTheTotal) {
    ScopedEnv total("SERVER_REBO_MAX_SEND_TOTAL", "65536");
    ScopedEnv stall("SERVER_REBO_SEND_STALL_MS", "86400000");
    FirstChannelServer server;
    ASSERT_TRUE(server.open());
    server.receiver.enableConnections();
    NonReader never;
    ASSERT_TRUE(never.open(server.receiver.getPort(), 24, 1 << 20));
    ASSERT_TRUE(vltest::waitUntil(
        [&] {
            ChannelInfo* channel = server.first.load();
            return channel && channel->connection().unsentBytes() > 65536;
        },
        std::chrono::seconds(30)));
    auto py = pythonClient();
    EXPECT_EQ(py->ask("frames " + server.port() + " 1 5 100"), "frames ok");
    EXPECT_TRUE(server.receiver.stop());
}

// The server's settings are whole decimal numbers in their ranges; anything else is refused with
// a line naming the variable, and the receiver does not start.
TEST(IPCReceiver, SettingsThatAreNoNumberInRangeAreRefusedByName) {
    struct Case {
        const char* name;
        const char* value;
        bool taken;
    };
    const Case cases[] = {
        {"SERVER_REBO_SEND_LIMIT", "1e3", false},        {"SERVER_REBO_SEND_LIMIT", "abc", false},
        {"SERVER_REBO_SEND_LIMIT", "10M", false},        {"SERVER_REBO_SEND_LIMIT", "-1", false},
        {"SERVER_REBO_SEND_LIMIT", "0", false},          {"SERVER_REBO_SEND_LIMIT", "", false},
        {"SERVER_REBO_SEND_LIMIT", " 7", false},         {"SERVER_REBO_SEND_LIMIT", "+7", false},
        {"SERVER_REBO_SEND_LIMIT", "1", true},           {"SERVER_REBO_SEND_LIMIT", "1099511627776", true},
        {"SERVER_REBO_SEND_LIMIT", "1099511627777", false}, {"SERVER_REBO_SEND_LIMIT", "99999999999999999999", false},
        {"SERVER_REBO_SEND_LIMIT", "18446744073709551617", false}, // 2^64 + 1, which wraps around to 1
        {"SERVER_REBO_SEND_LIMIT", "0000000000000000000000012", true},
        {"SERVER_REBO_FRAME_TIMEOUT_MS", "1e3", false},  {"SERVER_REBO_FRAME_TIMEOUT_MS", "86400000", true},
        {"SERVER_REBO_FRAME_TIMEOUT_MS", "86400001", false}, {"SERVER_REBO_FRAME_TIMEOUT_MS", "1", true},
        {"SERVER_REBO_MAX_RECEIVE_TOTAL", "10M", false}, {"SERVER_REBO_MAX_RECEIVE_TOTAL", "4096", true},
        {"SERVER_REBO_MAX_SEND_TOTAL", "-5", false},     {"SERVER_REBO_MAX_SEND_TOTAL", "4096", true},
        {"SERVER_REBO_SEND_STALL_MS", "0", false},       {"SERVER_REBO_SEND_STALL_MS", "250", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=\"" + c.value + "\"");
        ScopedEnv setting(c.name, c.value);
        testing::internal::CaptureStderr();
        IPCReceiver::Settings settings;
        const bool taken = IPCReceiver::readSettings(settings);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(taken, c.taken);
        if (c.taken) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err, "server:REBOComm: " + std::string(c.name) + "=\"" + c.value +
                               "\" is refused: not a whole number from 1 to " +
                               (std::string(c.name).find("_MS") != std::string::npos ? "86400000" : "1099511627776") +
                               "\n");
            Server server;
            testing::internal::CaptureStderr();
            EXPECT_FALSE(server.open());
            testing::internal::GetCapturedStderr();
        }
    }
    IPCReceiver::Settings settings;
    ScopedEnv limit("SERVER_REBO_SEND_LIMIT", "00012345");
    ASSERT_TRUE(IPCReceiver::readSettings(settings));
    EXPECT_EQ(settings.sendLimit, 12345u);
    EXPECT_EQ(settings.sendStallMs, kREBOSendStallMsDefault);
}

namespace {

// Echoes, and on every frame of the watching channel notes the receive buffer of the other one.
struct BufferWatch : Server {
    std::atomic<ChannelInfo*> large{nullptr};
    std::atomic<size_t> seen{0};
    void receiveMessage(ChannelInfo* channel, MessageBuffer& message) override {
        if (message.size() > 1000)
            large = channel;
        else if (ChannelInfo* other = large.load())
            seen = other->connection().receiveBufferSize();
        Server::receiveMessage(channel, message);
    }
};

} // namespace

// A client that sent one large frame and went idle keeps no large receive buffer.
TEST(IPCReceiver, AnIdleClientsReceiveBufferShrinksAfterALargeFrame) {
    BufferWatch server;
    ASSERT_TRUE(server.open());
    server.receiver.enableConnections();
    TCPIPConnection big;
    ASSERT_TRUE(big.connectToServer("localhost", server.receiver.getPort()));
    const std::string body(4 << 20, 'b');
    ASSERT_TRUE(big.sendMessage(MessageBuffer(body.data(), int32_t(body.size()), false)));
    MessageBuffer echo;
    ASSERT_TRUE(big.receiveMessageWithin(echo, 30000));
    ASSERT_EQ(echo.size(), int32_t(body.size()));
    TCPIPConnection small;
    ASSERT_TRUE(small.connectToServer("localhost", server.receiver.getPort()));
    ASSERT_TRUE(small.sendMessage(MessageBuffer("ping", 4, false)));
    ASSERT_TRUE(small.receiveMessageWithin(echo, 30000));
    EXPECT_GT(server.seen.load(), 0u);
    EXPECT_LE(server.seen.load(), kREBOReceiveKeep);
    EXPECT_TRUE(server.receiver.stop());
}

namespace {

// Echoes every frame after taking the receiver thread's time for it.
struct SlowEcho : Server {
    std::chrono::microseconds cost{2000};
    // Processor time: what a call is charged at, however loaded the machine.
    void receiveMessage(ChannelInfo* channel, MessageBuffer& message) override {
        const int64_t until = ruravi::threadCpuNs() + std::chrono::nanoseconds(cost).count();
        while (ruravi::threadCpuNs() < until) {
        }
        Server::receiveMessage(channel, message);
    }
};

} // namespace

// While the simulation runs even a lone client's calls take only the busy share of the time (and
// its burst, and a quiet client's debt): 60 calls of 2 ms take far longer than their 120 ms.
TEST(IPCReceiver, ALoneClientsCallsTakeTheirShareWhileTheSimulationRuns) {
    SlowEcho server;
    std::atomic<int> asked{0};
    server.receiver.setContention([&] {
        ++asked;
        return true;
    });
    ASSERT_TRUE(server.open());
    server.receiver.enableConnections();
    TCPIPConnection c;
    ASSERT_TRUE(c.connectToServer("localhost", server.receiver.getPort()));
    constexpr int kCalls = 60;
    const auto start = std::chrono::steady_clock::now();
    std::thread sender([&] {
        for (int i = 0; i < kCalls; ++i)
            c.sendMessage(MessageBuffer("call", 4, false));
    });
    MessageBuffer echo;
    int answers = 0;
    while (answers < kCalls && c.receiveMessageWithin(echo, 30000))
        ++answers;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    sender.join();
    ASSERT_EQ(answers, kCalls);
    EXPECT_GT(asked.load(), 0);
    const double workNs = kCalls * 2e6;
    const double allowanceNs = 3.0 * IPCReceiver::kBusyBurstNs;
    EXPECT_GE(double(std::chrono::nanoseconds(elapsed).count()),
              0.8 * (workNs - allowanceNs) / IPCReceiver::kBusyShare);
    EXPECT_TRUE(server.receiver.stop());
}

namespace {

// Each call takes a millisecond of the receiver thread's wall time but little of its processor
// time, as on a machine where other programs take the processors meanwhile.
struct PreemptedEcho : Server {
    void receiveMessage(ChannelInfo* channel, MessageBuffer& message) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Server::receiveMessage(channel, message);
    }
};

// Asks every 5 ms (at once when an answer took longer) until told to stop; notes its slowest
// answer and how many came.
struct PacedClient {
    explicit PacedClient(std::string asked = "paced") : text(std::move(asked)) {}
    const std::string text;
    TCPIPConnection connection;
    std::atomic<bool> stop{false};
    std::atomic<int> answers{0};
    std::atomic<int64_t> slowestNs{0};
    bool failed = false;
    std::thread thread;

    bool start(int port) {
        if (!connection.connectToServer("localhost", port)) return false;
        thread = std::thread([this] {
            MessageBuffer echo;
            while (!stop) {
                const auto at = std::chrono::steady_clock::now();
                if (!connection.sendMessage(MessageBuffer(text.data(), int32_t(text.size()), false)) ||
                    !connection.receiveMessageWithin(echo, 30000)) {
                    failed = true;
                    return;
                }
                const auto took = std::chrono::steady_clock::now() - at;
                slowestNs = std::max<int64_t>(slowestNs, std::chrono::nanoseconds(took).count());
                ++answers;
                std::this_thread::sleep_until(at + std::chrono::milliseconds(5));
            }
        });
        return true;
    }
    void end() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    ~PacedClient() { end(); }
};

// Asks on the connection again as soon as it is answered, while `asking` holds; counts the answers.
void askAsFastAsAnswered(TCPIPConnection& connection, const std::atomic<bool>& asking,
                         std::atomic<int>& answers) {
    MessageBuffer echo;
    while (asking && connection.sendMessage(MessageBuffer("busy", 4, false)) &&
           connection.receiveMessageWithin(echo, 30000))
        ++answers;
}

// Clients that connect and ask as fast as they are answered until stopped; their answers counted.
struct BusyCrowd {
    std::atomic<bool> flooding{true};
    std::atomic<int> answers{0};
    std::vector<std::thread> threads;
    void start(int port, int count) {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this, port] {
                TCPIPConnection c;
                if (c.connectToServer("localhost", port)) askAsFastAsAnswered(c, flooding, answers);
            });
    }
    void stop() {
        flooding = false;
        for (std::thread& t : threads)
            t.join();
        threads.clear();
    }
    ~BusyCrowd() { stop(); }
};

// Opens the server as while the simulation runs (every client's calls take their share); its port.
template <class S> int openWhileTheSimulationRuns(S& server) {
    server.receiver.setContention([] { return true; });
    if (!server.open()) return -1;
    server.receiver.enableConnections();
    return server.receiver.getPort();
}

} // namespace

// While the simulation runs, a client asking every 5 ms that was there before busy clients came
// and one that comes into them are both answered within a fraction of a second, however long
// the calls take in wall time while other programs run.
TEST(IPCReceiver, QuietClientsAreNotStarvedByANewcomerAmongBusyOnes) {
    PreemptedEcho server;
    const int port = openWhileTheSimulationRuns(server);
    ASSERT_GT(port, 0);
    PacedClient first;
    ASSERT_TRUE(first.start(port));
    ASSERT_TRUE(vltest::waitUntil([&] { return first.answers.load() >= 20; }));

    constexpr int kBusy = 8;
    BusyCrowd busy;
    busy.start(port, kBusy);
    ASSERT_TRUE(vltest::waitUntil([&] { return busy.answers.load() >= 10 * kBusy; }));
    // Long enough that the first client's share has settled among the busy ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    PacedClient second;
    ASSERT_TRUE(second.start(port));
    const int firstBefore = first.answers.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const int firstDuring = first.answers.load() - firstBefore;
    const int secondDuring = second.answers.load();
    busy.stop();
    first.end();
    second.end();
    EXPECT_FALSE(first.failed);
    EXPECT_FALSE(second.failed);
    EXPECT_GE(firstDuring, 20);
    EXPECT_GE(secondDuring, 20);
    EXPECT_LT(first.slowestNs.load(), 500000000);
    EXPECT_LT(second.slowestNs.load(), 500000000);
    EXPECT_TRUE(server.receiver.stop());
}

namespace {

// Every call is handed to one other thread, as to the simulation thread: there each waits its turn
// behind the others, then returns claiming `cost` of that thread's time after `pause` (which may
// change meanwhile; a frame "large" after `largePause`, claiming that).  A channel that closes
// loses its calls still queued and is freed only after the one running for it, as the server's own
// calls do.
struct SimulationThreadServer : Server {
    explicit SimulationThreadServer(int64_t claimed = 50000,
                                    std::chrono::microseconds took = std::chrono::microseconds(100))
        : cost(claimed), pause(took.count()) {}
    const int64_t cost;
    std::atomic<int64_t> pause; // µs
    const std::chrono::milliseconds largePause{100};
    std::mutex queueMutex;
    std::condition_variable queued;
    std::condition_variable returned;
    std::deque<std::pair<ChannelInfo*, std::string>> calls;
    ChannelInfo* running = nullptr;
    bool ending = false;
    std::thread thread{[this] { run(); }};

    ~SimulationThreadServer() override {
        end();
        receiver.stop();
    }
    void receiveMessage(ChannelInfo* channel, MessageBuffer& message) override {
        channel->callHandedOver();
        std::lock_guard<std::mutex> lock(queueMutex);
        calls.emplace_back(channel,
                           std::string(reinterpret_cast<const char*>(message.data()), message.size()));
        queued.notify_one();
    }
    void connectionClosed(ChannelInfo* channel) override {
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            calls.erase(std::remove_if(calls.begin(), calls.end(),
                                       [channel](const std::pair<ChannelInfo*, std::string>& call) {
                                           return call.first == channel;
                                       }),
                        calls.end());
            returned.wait(lock, [&] { return running != channel; });
        }
        Server::connectionClosed(channel);
    }
    void run() {
        std::unique_lock<std::mutex> lock(queueMutex);
        for (;;) {
            queued.wait(lock, [&] { return ending || !calls.empty(); });
            if (calls.empty()) return;
            const auto call = calls.front();
            calls.pop_front();
            running = call.first;
            lock.unlock();
            const bool large = call.second == "large";
            const auto took =
                large ? std::chrono::duration_cast<std::chrono::microseconds>(largePause)
                      : std::chrono::microseconds(pause.load());
            if (took.count() != 0) std::this_thread::sleep_for(took);
            // Returned before it is answered: a client that has its answer may close.
            call.first->callReturned(large ? std::chrono::nanoseconds(took).count() : cost);
            call.first->send(int(call.second.size()), call.second.data());
            lock.lock();
            running = nullptr;
            returned.notify_all();
        }
    }
    // Serves what was handed over, then ends the thread: no call is under way when the receiver
    // stops and frees the channels.
    void end() {
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            ending = true;
            queued.notify_one();
        }
        if (thread.joinable()) thread.join();
    }
};

// Every call is handed over and returns before the receiver looks again, as one the simulation
// thread makes at once between its quanta.
struct AtOnceServer : Server {
    void receiveMessage(ChannelInfo* channel, MessageBuffer& message) override {
        channel->callHandedOver();
        channel->callReturned(1000);
        Server::receiveMessage(channel, message);
    }
};

} // namespace

// Clients that come, ask once, wait idle a while and then ask as fast as they are answered, their
// calls made on the simulation thread: a client asking every 5 ms that was there before them keeps
// its turn from the first (they earned no credit by waiting idle, and their time on the simulation
// thread shows them busy), and so does one that comes while they flood.
TEST(IPCReceiver, ClientsThatWaitIdleBeforeTheyFloodDoNotGoBeforeAQuietOne) {
    SimulationThreadServer server;
    const int port = openWhileTheSimulationRuns(server);
    ASSERT_GT(port, 0);
    PacedClient first;
    ASSERT_TRUE(first.start(port));
    ASSERT_TRUE(vltest::waitUntil([&] { return first.answers.load() >= 20; }));

    constexpr int kBusy = 30;
    std::vector<std::unique_ptr<TCPIPConnection>> busy;
    for (int i = 0; i < kBusy; ++i) {
        busy.emplace_back(new TCPIPConnection());
        ASSERT_TRUE(busy.back()->connectToServer("localhost", port));
        MessageBuffer echo;
        ASSERT_TRUE(busy.back()->sendMessage(MessageBuffer("once", 4, false)));
        ASSERT_TRUE(busy.back()->receiveMessageWithin(echo, 30000));
    }
    // Idle past the time a newcomer is known by.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    first.slowestNs = 0;
    const int firstBefore = first.answers.load();
    std::atomic<bool> flooding{true};
    std::atomic<int> busyAnswers{0};
    std::vector<std::thread> flood;
    for (auto& c : busy)
        flood.emplace_back([&flooding, &busyAnswers, connection = c.get()] {
            askAsFastAsAnswered(*connection, flooding, busyAnswers);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    PacedClient second;
    ASSERT_TRUE(second.start(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const int firstDuring = first.answers.load() - firstBefore;
    const int secondDuring = second.answers.load();
    flooding = false;
    for (std::thread& t : flood)
        t.join();
    first.end();
    second.end();
    EXPECT_FALSE(first.failed);
    EXPECT_FALSE(second.failed);
    EXPECT_GT(busyAnswers.load(), 0);
    EXPECT_GE(firstDuring, 40);
    EXPECT_GE(secondDuring, 20);
    EXPECT_LT(first.slowestNs.load(), 300000000);
    EXPECT_LT(second.slowestNs.load(), 300000000);
    busy.clear();
    server.end();
    EXPECT_TRUE(server.receiver.stop());
}

// Calls that take next to nothing where they are made still break into the simulation's run:
// clients asking as fast as they are answered, once busy, are answered no more often than the share
// allows at the least a call handed over costs, whether their calls return later on another thread
// or before the receiver looks again; once the simulation stops they are answered as fast as they
// ask.
TEST(IPCReceiver, BusyClientsCheapCallsCostAtLeastTheLeastACallHandedOverCostsWhileTheSimulationRuns) {
    struct Case {
        const char* name;
        bool atOnce;
        int clients;
    };
    for (const Case& each : {Case{"three clients, calls returned on another thread", false, 3},
                             Case{"a lone client, calls returned at once", true, 1}}) {
        SCOPED_TRACE(each.name);
        std::unique_ptr<Server> server;
        if (each.atOnce)
            server.reset(new AtOnceServer());
        else
            server.reset(new SimulationThreadServer(1000, std::chrono::microseconds(0)));
        std::atomic<bool> running{true};
        server->receiver.setContention([&running] { return running.load(); });
        ASSERT_TRUE(server->open());
        server->receiver.enableConnections();
        const int port = server->receiver.getPort();
        std::atomic<bool> asking{true};
        std::atomic<int> answers{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < each.clients; ++i)
            clients.emplace_back([&] {
                TCPIPConnection c;
                if (c.connectToServer("localhost", port)) askAsFastAsAnswered(c, asking, answers);
            });
        // The answers in a span, and the most the share allows in it at the least cost.
        const auto answered = [&](std::chrono::milliseconds span, double& bound) {
            const int before = answers.load();
            const auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(span);
            const int during = answers.load() - before;
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The share's worth, the burst and the debt, and a few under way.
            bound = elapsed * 1e9 * IPCReceiver::kBusyShare / double(IPCReceiver::kHandedOverLeastNs) +
                    3.0 * IPCReceiver::kBusyBurstNs / double(IPCReceiver::kHandedOverLeastNs) + 6;
            return during;
        };
        // Newcomers are taken for quiet ones until their share shows them busy.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        double bound = 0;
        const int whileRunning = answered(std::chrono::milliseconds(1000), bound);
        EXPECT_GT(whileRunning, 0);
        EXPECT_LE(whileRunning, int(bound));
        running = false;
        const int whileStopped = answered(std::chrono::milliseconds(500), bound);
        EXPECT_GE(whileStopped, int(3 * bound));
        asking = false;
        for (std::thread& t : clients)
            t.join();
        if (!each.atOnce) static_cast<SimulationThreadServer&>(*server).end();
        EXPECT_TRUE(server->receiver.stop());
    }
}

// A client that has shown itself quiet (a request every 5 ms) and then had to wait long behind
// another client's large calls on the simulation thread is quiet still: clients that come, ask once
// and leave at once, a few hundred a second, do not hold it back.
TEST(IPCReceiver, AQuietClientThatHadToWaitGoesBeforeClientsThatComeAskOnceAndLeave) {
    SimulationThreadServer server;
    const int port = openWhileTheSimulationRuns(server);
    ASSERT_GT(port, 0);
    PacedClient paced;
    ASSERT_TRUE(paced.start(port));
    // Its gaps show it quiet.
    ASSERT_TRUE(vltest::waitUntil([&] { return paced.answers.load() >= 100; }));

    TCPIPConnection reader;
    ASSERT_TRUE(reader.connectToServer("localhost", port));
    const auto readsEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int reads = 0;
    while (std::chrono::steady_clock::now() < readsEnd) {
        MessageBuffer echo;
        ASSERT_TRUE(reader.sendMessage(MessageBuffer("large", 5, false)));
        ASSERT_TRUE(reader.receiveMessageWithin(echo, 30000));
        ++reads;
    }
    EXPECT_GE(reads, 5);

    paced.slowestNs = 0;
    const int before = paced.answers.load();
    const auto churnStart = std::chrono::steady_clock::now();
    int came = 0;
    // 1.5 s of churn, longer where a loaded machine lets this loop make fewer than 150 clients in
    // that time (they are what the quiet client must not wait behind).
    const auto churning = [&] {
        const auto now = std::chrono::steady_clock::now();
        return now < churnStart + std::chrono::milliseconds(1500) ||
               (came < 150 && now < churnStart + std::chrono::seconds(20));
    };
    while (churning()) {
        // About 400 a second.
        const auto next = churnStart + std::chrono::microseconds(2500) * (came + 1);
        TCPIPConnection once;
        if (once.connectToServer("localhost", port) && once.sendMessage(MessageBuffer("once", 4, false)))
            ++came;
        once.shutdownAndClose();
        std::this_thread::sleep_until(next);
    }
    const int during = paced.answers.load() - before;
    paced.end();
    EXPECT_FALSE(paced.failed);
    EXPECT_GE(came, 150);
    EXPECT_GE(during, 60);
    EXPECT_LT(paced.slowestNs.load(), 300000000);
    server.end();
    EXPECT_TRUE(server.receiver.stop());
}

namespace {

// The paced client's calls are handed over and claim 50 µs of the simulation thread's time; the
// busy clients' calls take 2 ms of the receiver thread's processor time and are answered there.
struct SlowBusyCallsServer : SimulationThreadServer {
    SlowBusyCallsServer() : SimulationThreadServer(50000, std::chrono::microseconds(0)) {}
    void receiveMessage(ChannelInfo* channel, MessageBuffer& message) override {
        if (message.size() == 5) return SimulationThreadServer::receiveMessage(channel, message);
        const int64_t until = ruravi::threadCpuNs() + 2000000;
        while (ruravi::threadCpuNs() < until) {
        }
        Server::receiveMessage(channel, message);
    }
};

} // namespace

// A client asking every 5 ms has shown itself quiet; then its calls wait 6 ms for the simulation
// thread (off the processor, as when other programs have it), so it asks again as soon as each is
// answered.  That wait is the simulation thread's, not its asking: it stays quiet and keeps its own
// pace among 40 busy clients (taken for busy, it would be answered about as often as each of them,
// a dozen times a second).
TEST(IPCReceiver, AQuietClientWhoseCallsWaitForTheSimulationThreadKeepsItsPaceAmongBusyOnes) {
    SlowBusyCallsServer server;
    const int port = openWhileTheSimulationRuns(server);
    ASSERT_GT(port, 0);
    PacedClient paced;
    ASSERT_TRUE(paced.start(port));
    // Its gaps show it quiet.
    ASSERT_TRUE(vltest::waitUntil([&] { return paced.answers.load() >= 100; }));
    server.pause = 6000;
    // Long enough for its waits to have shown it busy, if they counted.
    ASSERT_TRUE(vltest::waitUntil([&] { return paced.answers.load() >= 500; }, std::chrono::seconds(60)));

    constexpr int kBusy = 40;
    BusyCrowd busy;
    busy.start(port, kBusy);
    // Past their time as newcomers: three rounds of them, then three more, measured.
    const bool settled =
        vltest::waitUntil([&] { return busy.answers.load() >= 3 * kBusy; }, std::chrono::seconds(60));
    const int before = paced.answers.load();
    const bool measured =
        vltest::waitUntil([&] { return busy.answers.load() >= 6 * kBusy; }, std::chrono::seconds(60));
    const int during = paced.answers.load() - before;
    busy.stop();
    paced.end();
    EXPECT_TRUE(settled);
    EXPECT_TRUE(measured);
    EXPECT_FALSE(paced.failed);
    // At its own pace a hundred or more (37 seen at load 14); among the busy ones about 7, as many
    // as each of them.
    EXPECT_GE(during, 20);
    server.end();
    EXPECT_TRUE(server.receiver.stop());
}

namespace {

// Notes, for every frame, the receiver's account of the channel that sent it (by the frame's text),
// and answers it: "slow" on another thread, as on the simulation thread, after 20 ms there, claiming
// 10 ms of that thread's time; "quick" there at once, claiming 50 us; "hold" there once `release`
// is set, claiming 50 us; anything else here at once, and "watch" notes the account of the channel
// whose call "hold" handed over.
struct AccountingServer : Server {
    std::mutex accountsMutex;
    std::map<std::string, IPCReceiver::Account> latest;
    std::vector<IPCReceiver::Account> watched;
    ChannelInfo* holding = nullptr;
    std::mutex queueMutex;
    std::condition_variable changed;
    std::deque<std::pair<ChannelInfo*, std::string>> calls;
    ChannelInfo* running = nullptr;
    bool release = false;
    bool ending = false;
    std::thread thread{[this] { run(); }};

    ~AccountingServer() override {
        end();
        receiver.stop();
    }
    void receiveMessage(ChannelInfo* channel, MessageBuffer& message) override {
        const std::string text(reinterpret_cast<const char*>(message.data()), size_t(message.size()));
        {
            std::lock_guard<std::mutex> lock(accountsMutex);
            latest[text] = receiver.accountOf(channel);
            if (text == "hold") holding = channel;
            if (text == "watch" && holding) watched.push_back(receiver.accountOf(holding));
        }
        if (text != "slow" && text != "quick" && text != "hold") return Server::receiveMessage(channel, message);
        channel->callHandedOver();
        std::lock_guard<std::mutex> lock(queueMutex);
        calls.emplace_back(channel, text);
        changed.notify_all();
    }
    // A channel that closes loses its calls still queued and is freed only after the one running.
    void connectionClosed(ChannelInfo* channel) override {
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            calls.erase(std::remove_if(calls.begin(), calls.end(),
                                       [channel](const std::pair<ChannelInfo*, std::string>& call) {
                                           return call.first == channel;
                                       }),
                        calls.end());
            changed.wait(lock, [&] { return running != channel; });
        }
        {
            std::lock_guard<std::mutex> lock(accountsMutex);
            if (holding == channel) holding = nullptr;
        }
        Server::connectionClosed(channel);
    }
    IPCReceiver::Account account(const std::string& text) {
        std::lock_guard<std::mutex> lock(accountsMutex);
        return latest[text];
    }
    std::vector<IPCReceiver::Account> watches() {
        std::lock_guard<std::mutex> lock(accountsMutex);
        return watched;
    }
    void releaseHeld() {
        std::lock_guard<std::mutex> lock(queueMutex);
        release = true;
        changed.notify_all();
    }
    void run() {
        std::unique_lock<std::mutex> lock(queueMutex);
        for (;;) {
            changed.wait(lock, [&] { return ending || !calls.empty(); });
            if (calls.empty()) return;
            const auto call = calls.front();
            calls.pop_front();
            running = call.first;
            if (call.second == "hold") changed.wait(lock, [&] { return ending || release; });
            lock.unlock();
            if (call.second == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(20));
            call.first->callReturned(call.second == "slow" ? 10000000 : 50000);
            call.first->send(int(call.second.size()), call.second.data());
            lock.lock();
            running = nullptr;
            changed.notify_all();
        }
    }
    void end() {
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            ending = true;
            changed.notify_all();
        }
        if (thread.joinable()) thread.join();
    }
};

// Opens the server as while the simulation is stopped (clients are served as fast as they ask,
// their standing kept all the same); its port.
int openWhileStopped(AccountingServer& server) {
    server.receiver.setContention([] { return false; });
    if (!server.open()) return -1;
    server.receiver.enableConnections();
    return server.receiver.getPort();
}

bool askAndRead(TCPIPConnection& connection, const std::string& text) {
    MessageBuffer answer;
    return connection.sendMessage(MessageBuffer(text.data(), int32_t(text.size()), false)) &&
           connection.receiveMessageWithin(answer, 30000);
}

} // namespace

// What the receiver tells a client's standing of a call it handed over: under way until the call
// returns (its wait there counts neither as asked nor as idle), idle after.
TEST(IPCReceiver, AClientsStandingHasItsCallUnderWayUntilTheCallReturns) {
    AccountingServer server;
    const int port = openWhileStopped(server);
    ASSERT_GT(port, 0);
    TCPIPConnection held, watcher;
    ASSERT_TRUE(held.connectToServer("localhost", port));
    ASSERT_TRUE(watcher.connectToServer("localhost", port));
    ASSERT_TRUE(held.sendMessage(MessageBuffer("hold", 4, false)));
    ASSERT_TRUE(vltest::waitUntil([&] {
        std::lock_guard<std::mutex> lock(server.accountsMutex);
        return server.holding != nullptr;
    }));
    ASSERT_TRUE(askAndRead(watcher, "watch"));
    // Long under way: counted as idle, this would wear its shares down by a tenth.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(askAndRead(watcher, "watch"));
    server.releaseHeld();
    MessageBuffer answer;
    ASSERT_TRUE(held.receiveMessageWithin(answer, 30000));
    // Its return is taken in on the receiver's next pass, which the watcher's next frame makes.
    ASSERT_TRUE(askAndRead(watcher, "watch"));
    const std::vector<IPCReceiver::Account> seen = server.watches();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].standing.where, IPCReceiver::Where::UnderWay);
    EXPECT_EQ(seen[1].standing.where, IPCReceiver::Where::UnderWay);
    EXPECT_EQ(seen[2].standing.where, IPCReceiver::Where::Idle);
    // Its return counts what the call took there as asked, and nothing else.
    EXPECT_GE(seen[2].standing.waiting.recent, seen[0].standing.waiting.recent);
    EXPECT_GE(seen[2].standing.waiting.lately, seen[0].standing.waiting.lately);
    EXPECT_TRUE(server.receiver.stop());
}

// Through the receiver, a client that asks again as soon as each answer comes, its calls taking
// 10 ms of the simulation thread's time after 20 ms there, comes out busy (and its calls cost served
// time), and clients asking every 5 ms, answered here or there, show themselves quiet (and the calls
// handed over cost a quiet client's least).
TEST(IPCReceiver, ASlowCallFloodComesOutBusyAndPacedClientsQuiet) {
    AccountingServer server;
    const int port = openWhileStopped(server);
    ASSERT_GT(port, 0);
    PacedClient here("paced"), there("quick");
    ASSERT_TRUE(here.start(port));
    ASSERT_TRUE(there.start(port));
    TCPIPConnection flooding;
    ASSERT_TRUE(flooding.connectToServer("localhost", port));
    std::atomic<bool> asking{true};
    std::thread flood([&] {
        while (asking && askAndRead(flooding, "slow")) {
        }
    });
    const bool busy = vltest::waitUntil([&] {
        const IPCReceiver::Account account = server.account("slow");
        return !account.standing.quiet() && account.chargeServed;
    });
    const bool quiet = vltest::waitUntil([&] {
        const IPCReceiver::Account paced = server.account("paced"), quick = server.account("quick");
        return paced.standing.shownQuiet && quick.standing.shownQuiet && quick.chargeQuiet;
    });
    asking = false;
    flood.join();
    here.end();
    there.end();
    EXPECT_TRUE(busy) << "share " << server.account("slow").standing.asked.recent;
    EXPECT_TRUE(quiet) << "shares " << server.account("paced").standing.asked.recent << " "
                       << server.account("paced").standing.asked.lately << ", "
                       << server.account("quick").standing.asked.recent << " "
                       << server.account("quick").standing.asked.lately;
    EXPECT_TRUE(server.account("paced").standing.quiet());
    EXPECT_TRUE(server.account("quick").standing.quiet());
    EXPECT_FALSE(here.failed);
    EXPECT_FALSE(there.failed);
    server.end();
    EXPECT_TRUE(server.receiver.stop());
}
