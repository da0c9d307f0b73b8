// The event thread driving an owner that waits on a real socket set.
#include "debug/tolvi/transport/tolvi_process_events_thread.h"
#include "debug/tolvi/transport/tolvi_tcp_socket.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tolvi::impl;
using tolvi::r0main::TolviLogger;

// Records the order of the calls it gets; its processEvents can be held at a gate.
class Owner : public TolviProcessEventsInterface {
public:
    Owner() : set(&log, 0) {}

    void threadStarted() override { record("started"); }
    void processEvents() override {
        record("process");
        ++passes;
        std::unique_lock<std::mutex> lock(gateLock);
        inPass = true;
        gateSignal.notify_all();
        gateSignal.wait(lock, [this] { return gateOpen; });
        inPass = false;
        if (throwNext.exchange(false)) throw std::runtime_error("broken pass");
    }
    void waitForEvent() override {
        record("wait");
        ++waits;
        set.waitForEvent(-1);
    }
    void stopWaitForEvent() override {
        record("stop");
        set.stopWaitForEvent();
    }
    void beforeWait() override { ++befores; }
    void afterWait() override { ++afters; }

    void openGate() {
        std::lock_guard<std::mutex> lock(gateLock);
        gateOpen = true;
        gateSignal.notify_all();
    }
    bool waitInPass() {
        std::unique_lock<std::mutex> lock(gateLock);
        return gateSignal.wait_for(lock, vltest::kWaitLimit, [this] { return inPass; });
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(callsLock);
        return calls_;
    }

    TolviLogger log{"owner"};
    TolviTcpSocketSet set;
    std::atomic<int> passes{0}, waits{0}, befores{0}, afters{0};
    std::atomic<bool> throwNext{false};
    std::mutex gateLock;
    std::condition_variable gateSignal;
    bool gateOpen = true;
    bool inPass = false;

private:
    void record(const char* what) {
        std::lock_guard<std::mutex> lock(callsLock);
        calls_.push_back(what);
    }
    std::mutex callsLock;
    std::vector<std::string> calls_;
};

// Destroyed at once: the thread has started before it is stopped, and it ends.
TEST(TolviProcessEventsThread, StopBeforeStartWaitsForTheStart) {
    for (int i = 0; i < 20; ++i) {
        Owner owner;
        { TolviProcessEventsThread t(&owner, "TcpServerSock"); }
        const std::vector<std::string> calls = owner.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), "started");
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "started"), 1);
        // Each pass is a wait and a processEvents; a stop never cuts one short.
        EXPECT_EQ(owner.waits.load(), owner.passes.load());
    }
}

// A wait ended by the stop is followed by exactly one more pass.
TEST(TolviProcessEventsThread, StopWhileWaitingRunsOneMorePass) {
    Owner owner;
    TolviProcessEventsThread t(&owner, "ServiceClientSock");
    ASSERT_TRUE(vltest::waitUntil([&] { return owner.waits.load() == 1; }));
    EXPECT_EQ(owner.passes.load(), 0);
    t.requestStop();
    ASSERT_TRUE(vltest::waitUntil([&] { return t.isFinished(); }));
    EXPECT_EQ(owner.passes.load(), 1);
    EXPECT_EQ(owner.waits.load(), 1);
    // The loop's afterWait, the one after the loop and the stopping thread's.
    EXPECT_EQ(owner.afters.load(), 3);
    t.requestStop(); // again: nothing more happens
    EXPECT_EQ(owner.passes.load(), 1);
}

// A stop during a pass takes effect at the next check: no further wait begins.
TEST(TolviProcessEventsThread, StopDuringAPassEndsAfterIt) {
    Owner owner;
    owner.gateOpen = false;
    TolviProcessEventsThread t(&owner, "TcpServerSock");
    owner.set.stopWaitForEvent();
    ASSERT_TRUE(owner.waitInPass());
    t.requestStop();
    EXPECT_FALSE(t.isFinished());
    owner.openGate();
    ASSERT_TRUE(vltest::waitUntil([&] { return t.isFinished(); }));
    EXPECT_EQ(owner.waits.load(), 1);
    EXPECT_EQ(owner.passes.load(), 1);
}

// An exception out of a pass is logged and the thread goes on serving.
TEST(TolviProcessEventsThread, AnExceptionIsLoggedAndTheThreadGoesOn) {
    std::ostringstream sink;
    TolviLogger::setSink(&sink);
    Owner owner;
    owner.throwNext = true;
    {
        TolviProcessEventsThread t(&owner, "TcpServerSock");
        owner.set.stopWaitForEvent();
        ASSERT_TRUE(vltest::waitUntil([&] { return owner.passes.load() == 1 && !owner.throwNext.load(); }));
        owner.set.stopWaitForEvent();
        ASSERT_TRUE(vltest::waitUntil([&] { return owner.passes.load() == 2; }));
        EXPECT_FALSE(t.isFinished());
    }
    TolviLogger::setSink(nullptr);
    EXPECT_NE(sink.str().find(
                  "TcpServerSock:Error:TolviProcessEventsThread: processEvents() failed: broken pass\n"),
              std::string::npos)
        << sink.str();
}

} // namespace
