// What one connection's registrations may make every client's registry list cost, checked over the
// real debug server with a raw loopback client.
#include "debug/tolvi/global/tolvi_global_instance.h"
#include "tests/debug/tolvi/global/served_global_instance.h"
#include "tests/debug/tolvi/transport/transport_fixtures.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolvi_peer_share_test {

using namespace tolvi::r0main;
using transporttest::jsonFrame;
using transporttest::RawClient;

// The JSON texts of the complete frames received so far, by their "id".
std::map<uint64_t, std::string> answersById(const std::string& received) {
    std::map<uint64_t, std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t start = received.find("TolviJson:", at);
        if (start == std::string::npos) break;
        const size_t colon = received.find(':', start + 10);
        if (colon == std::string::npos) break;
        const size_t length = std::stoul(received.substr(start + 10, colon - start - 10));
        if (received.size() < colon + 1 + length) break;
        const std::string text = received.substr(colon + 1, length);
        const size_t id = text.find("\"id\":");
        if (id != std::string::npos) out[std::stoull(text.substr(id + 5))] = text;
        at = colon + 1 + length;
    }
    return out;
}

std::string registration(uint64_t id, const std::string& name) {
    return jsonFrame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                     R"(,"method":"instanceRegistry_registerInstance","params":{"instId":0,"instName":")" +
                     name + R"(","uniquify":true}})");
}

// Waits for the answer with the id; empty when none came.
std::string answer(RawClient& client, uint64_t id) {
    std::string text;
    vltest::waitUntil([&] {
        client.poll();
        const auto all = answersById(client.received);
        const auto it = all.find(id);
        if (it != all.end()) text = it->second;
        return !text.empty();
    });
    return text;
}

// A connection registers long names until the bytes of its names would pass the limit: that one is
// refused with the limit in its message, another connection still registers, and every list stays
// within what the limit allows.  What the connection frees it may use again.
TEST(TolviPeerShare, TheNamesOfOneConnectionHaveABoundedTotal) {
    TolviGlobalInstance gi;
    gitest::Served served(gi);
    ASSERT_GT(served.port, 0);
    RawClient a(uint16_t(served.port)), b(uint16_t(served.port));
    ASSERT_TRUE(transporttest::handshakeJson(a) && transporttest::handshakeJson(b));
    const uint64_t limit = gi.peerNameBytesLimit();
    ASSERT_EQ(limit, TolviGlobalInstance::kPeerNameBytesLimitDefault);
    // Uniquified, the names grow by "_N": the last that fits is the one the limit counts.
    const std::string name(4000, 'r');
    const uint64_t fitting = limit / (name.size() + 3);
    std::string burst;
    for (uint64_t i = 1; i <= fitting + 1; ++i)
        burst += registration(i, name);
    a.send(burst);
    const std::string refused = answer(a, fitting + 1);
    EXPECT_NE(refused.find("\"error\""), std::string::npos) << refused;
    EXPECT_NE(refused.find("the instance names of a connection may total at most " + std::to_string(limit) +
                           " bytes"),
              std::string::npos)
        << refused;
    for (uint64_t i = 1; i <= fitting; ++i)
        EXPECT_NE(answersById(a.received)[i].find("\"result\""), std::string::npos) << i;

    const std::string other = answer(b, (b.send(registration(1, "client.other")), 1));
    EXPECT_NE(other.find("\"instName\":\"client.other\""), std::string::npos) << other;
    b.send(
        jsonFrame(R"({"jsonrpc":"2.0","id":2,"method":"instanceRegistry_getList","params":{"instId":0}})"));
    const std::string list = answer(b, 2);
    EXPECT_NE(list.find("client.other"), std::string::npos);
    EXPECT_LT(list.size(), limit + 4096) << "the list carries the names of a only up to the limit";

    // One freed, one more fits.
    const std::string first = answersById(a.received)[1];
    const size_t at = first.find("\"instId\":");
    ASSERT_NE(at, std::string::npos) << first;
    const std::string freed = std::to_string(std::stoull(first.substr(at + 9)));
    a.send(jsonFrame(R"({"jsonrpc":"2.0","id":100,"method":"instanceRegistry_unregisterInstance",)"
                     R"("params":{"instId":0,"aInstId":)" +
                     freed + "}}"));
    EXPECT_NE(answer(a, 100).find("\"result\""), std::string::npos);
    a.send(registration(101, name));
    EXPECT_NE(answer(a, 101).find("\"result\""), std::string::npos) << answersById(a.received)[101];
}

// Holds what the registry routes, as a busy simulation thread does, with the connection each message
// counts against; releaseAll delivers them on the calling thread (and what they send at once).
class HoldingProxy : public TolviProxyInterface {
public:
    explicit HoldingProxy(TolviGlobalInstance& gi) : gi_(gi) {}
    void tolviHandleMessage(TolviInterface* target, uint64_t, const uint64_t* message, uint64_t words) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!open_ && std::this_thread::get_id() != releaser_) {
                held_.push_back({target, std::vector<uint64_t>(message, message + words)});
                channels_.push_back(gi_.transportChannelOf(message, words));
                return;
            }
        }
        target->tolviHandleMessage(message);
    }
    uint32_t processAsyncMessages(bool) override { return E_current_thread_does_not_have_a_message_queue; }
    // The connections of the messages held so far, in arrival order (all ones: the simulator's own).
    std::vector<uint64_t> channels() {
        std::lock_guard<std::mutex> lock(mutex_);
        return channels_;
    }
    // From now on everything is delivered at once, on any thread (the connections' teardown waits
    // for its unregistrations).
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        releaseAll();
    }
    void releaseAll() {
        std::vector<Held> held;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            releaser_ = std::this_thread::get_id();
            held.swap(held_);
        }
        for (const Held& h : held)
            gi_.deliverTo(h.target, h.message.data());
    }

private:
    struct Held {
        TolviInterface* target;
        std::vector<uint64_t> message;
    };
    TolviGlobalInstance& gi_;
    std::mutex mutex_;
    std::vector<Held> held_;
    std::vector<uint64_t> channels_;
    std::thread::id releaser_;
    bool open_ = false;
};

// Sends `count` registrations named prefix + their id on its own thread.  However the test ends, the
// proxy delivers (the connections' teardown waits for their unregistrations), so the sender gets
// its bytes out and is joined.
class PipelinedRegistrations {
public:
    PipelinedRegistrations(RawClient& client, HoldingProxy& proxy, uint64_t count, const std::string& prefix)
        : proxy_(proxy) {
        for (uint64_t i = 1; i <= count; ++i)
            burst_ += registration(i, prefix + std::to_string(i));
        thread_ = std::thread([this, &client] { client.send(burst_); });
    }
    ~PipelinedRegistrations() {
        proxy_.open();
        join();
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    HoldingProxy& proxy_;
    std::string burst_;
    std::thread thread_;
};

// A client that pipelines registrations and reads nothing makes the simulation thread's work wait in
// its own connection's queue, and no more of it than any other pipelined request may: the server
// takes TolviRpcAdapterTcp::kMaxUnansweredRequests of them, then serves the others while they wait.
// Once answered, every one of them is answered.
TEST(TolviPeerShare, PipelinedRegistrationsCountAgainstTheirConnection) {
    TolviGlobalInstance gi;
    HoldingProxy proxy(gi);
    gi.setTolviProxyInterface(&proxy);
    {
        gitest::Served served(gi);
        ASSERT_GT(served.port, 0);
        RawClient a(uint16_t(served.port)), b(uint16_t(served.port));
        ASSERT_TRUE(transporttest::handshakeJson(a) && transporttest::handshakeJson(b));
        const size_t limit = tolvi::impl::TolviRpcAdapterTcp::kMaxUnansweredRequests;
        const uint64_t sent = limit + 88;
        PipelinedRegistrations sender(a, proxy, sent, "peer.r");
        ASSERT_TRUE(vltest::waitUntil([&] { return proxy.channels().size() >= limit; }));
        // Two requests of b, one after the other was taken: the server has passed over a since it
        // held back, and still holds it back.
        const std::string list = R"(,"method":"instanceRegistry_getList","params":{"instId":0}})";
        for (size_t i = 1; i <= 2; ++i) {
            const size_t before = proxy.channels().size();
            b.send(jsonFrame(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + list));
            ASSERT_TRUE(vltest::waitUntil([&] { return proxy.channels().size() > before; }));
        }
        const std::vector<uint64_t> channels = proxy.channels();
        ASSERT_EQ(channels.size(), limit + 2);
        const uint64_t channelA = channels.front();
        EXPECT_NE(channelA, ~uint64_t(0)) << "the registrations count against a's connection";
        EXPECT_NE(channels.back(), ~uint64_t(0));
        EXPECT_NE(channels.back(), channelA);
        EXPECT_EQ(std::set<uint64_t>(channels.begin(), channels.end() - 2).size(), 1u);

        // Answered, a goes on: nothing it sent is lost.
        EXPECT_TRUE(vltest::waitUntil([&] {
            proxy.releaseAll();
            a.poll();
            b.poll();
            return answersById(a.received).size() == sent && answersById(b.received).size() == 2;
        })) << answersById(a.received).size();
        sender.join();
        const std::map<uint64_t, std::string> answers = answersById(a.received);
        for (uint64_t i = 1; i <= sent; ++i)
            EXPECT_NE(answers.at(i).find("\"instName\":\"peer.r" + std::to_string(i) + "\""), std::string::npos)
                << answers.at(i);
    }
    gi.setTolviProxyInterface(nullptr);
}

// A connection held back while its answers are slow is not cut as if it had left a message
// incomplete: everything it sent was whole, so it waits for the answers however long they take.
TEST(TolviPeerShare, AConnectionHeldBackOutlastsTheTimeForIncompleteMessages) {
    constexpr int kFrameTimeoutMs = 200;
    vltest::ScopedEnv frameTimeout("TOLVI_TCP_FRAME_TIMEOUT_MS", std::to_string(kFrameTimeoutMs).c_str());
    TolviGlobalInstance gi;
    HoldingProxy proxy(gi);
    gi.setTolviProxyInterface(&proxy);
    {
        gitest::Served served(gi);
        ASSERT_GT(served.port, 0);
        RawClient a(uint16_t(served.port));
        ASSERT_TRUE(transporttest::handshakeJson(a));
        const size_t limit = tolvi::impl::TolviRpcAdapterTcp::kMaxUnansweredRequests;
        const uint64_t sent = limit + 88;
        PipelinedRegistrations sender(a, proxy, sent, "held.r");
        ASSERT_TRUE(vltest::waitUntil([&] { return proxy.channels().size() >= limit; }));
        // Held back for five times what an incomplete message may take.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5 * kFrameTimeoutMs);
        vltest::waitUntil([&] {
            a.poll();
            return std::chrono::steady_clock::now() >= until;
        });
        EXPECT_TRUE(vltest::waitUntil([&] {
            proxy.releaseAll();
            a.poll();
            return answersById(a.received).size() == sent;
        })) << answersById(a.received).size() << " of " << sent << " answered";
    }
    gi.setTolviProxyInterface(nullptr);
}

} // namespace tolvi_peer_share_test
