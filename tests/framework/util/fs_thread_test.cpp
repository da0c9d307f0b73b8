#include "framework/util/fs_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Deadline, CarriesMicrosecondsAndMilliseconds) {
    // 1500 ms at s seconds + 999,999 us: s + 2 s and 499,999,000 ns.
    timespec d = fs::deadlineAfter(100, 999999, 1500);
    EXPECT_EQ(d.tv_sec, 102);
    EXPECT_EQ(d.tv_nsec, 499999000);
    d = fs::deadlineAfter(7, 0, 0);
    EXPECT_EQ(d.tv_sec, 7);
    EXPECT_EQ(d.tv_nsec, 0);
    // The largest intermediate value still fits 32 unsigned bits.
    d = fs::deadlineAfter(0, 999999, 4294967295u);
    EXPECT_EQ(d.tv_sec, 4294967 + 1);
    EXPECT_EQ(d.tv_nsec, 294999000 + 0);
}

TEST(Mutex, TryLockSeesHolderAndScopedLockReleasesOnThrow) {
    fs::Mutex m;
    m.init();
    {
        fs::ScopedLock lock(&m);
        int rc = -1;
        std::thread([&] { rc = m.tryLock(); }).join();
        EXPECT_EQ(rc, EBUSY);
    }
    try {
        fs::ScopedLock lock(&m);
        throw std::runtime_error("leave the scope");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(m.tryLock(), 0);
    m.unlock();
    m.destroy();
}

TEST(ConditionVariable, WaitForTimesOutAndSignalWakes) {
    fs::Mutex m;
    m.init();
    fs::ConditionVariable cv;
    ASSERT_EQ(cv.init(), 0);
    m.lock();
    EXPECT_EQ(cv.waitFor(m, 10), ETIMEDOUT);
    bool ready = false;
    std::thread t([&] {
        fs::ScopedLock lock(&m);
        ready = true;
        cv.signal();
    });
    for (int i = 0; i < 200 && !ready; ++i) // 20 s at most
        cv.waitFor(m, 100);
    EXPECT_TRUE(ready);
    m.unlock();
    t.join();
    cv.destroy();
    m.destroy();
}

class EventTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ASSERT_EQ(event.init(GetParam() ? 1 : 0, 0), 0); }
    void TearDown() override { event.destroy(); }
    bool manual() const { return GetParam(); }
    fs::Event event;
};

TEST_P(EventTest, ZeroTimeoutOnUnsignalledTimesOut) {
    EXPECT_EQ(event.waitFor(0), ETIMEDOUT);
    EXPECT_FALSE(event.isSignalled());
}

TEST_P(EventTest, SignalledEventReturnsAtOnce) {
    event.set();
    EXPECT_EQ(event.waitFor(0), 0);
    // An auto-reset event hands the set to this one waiter; a manual-reset one stays set.
    EXPECT_EQ(event.isSignalled(), manual());
    EXPECT_EQ(event.waitFor(0), manual() ? 0 : ETIMEDOUT);
}

TEST_P(EventTest, SetFromAnotherThreadWakesWaiter) {
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        event.set();
    });
    EXPECT_EQ(event.waitFor(10000), 0);
    t.join();
    EXPECT_EQ(event.waitFor(0), manual() ? 0 : ETIMEDOUT);
}

TEST_P(EventTest, ResetDoesNotReleaseWaiter) {
    std::atomic<int> result{-1};
    std::thread t([&] { result = event.waitFor(300); });
    std::this_thread::sleep_for(50ms);
    event.reset();
    t.join();
    EXPECT_EQ(result.load(), ETIMEDOUT);
    EXPECT_FALSE(event.isSignalled());
}

TEST_P(EventTest, ResetThenSetReleasesBlockedWait) {
    std::atomic<int> result{-1};
    std::thread t([&] { result = event.wait(); });
    std::this_thread::sleep_for(30ms);
    event.reset();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(result.load(), -1); // still waiting after the reset
    event.set();
    t.join();
    EXPECT_EQ(result.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(AutoAndManual, EventTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ManualReset" : "AutoReset"; });

TEST(Event, AutoResetHandsOneSetToOneWaiter) {
    fs::Event event;
    event.init(0, 0);
    event.set();
    EXPECT_EQ(event.wait(), 0);           // returns at once
    EXPECT_EQ(event.waitFor(50), ETIMEDOUT); // the second one blocks until its deadline
    event.destroy();
}

TEST(Event, ManualResetReleasesAllWaiters) {
    fs::Event event;
    event.init(1, 0);
    std::atomic<int> released{0};
    std::thread a([&] { released += event.wait() == 0; });
    std::thread b([&] { released += event.waitFor(10000) == 0; });
    std::this_thread::sleep_for(20ms);
    event.set();
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2);
    event.destroy();
}

// Two threads hand a turn back and forth through two auto-reset events, as a server thread and the
// simulation thread hand over work and its answer: no set may be lost between a waiter's check of
// the flag and its sleep.
TEST(Event, HandOversBackAndForthLoseNoSet) {
    fs::Event ping, pong;
    ASSERT_EQ(ping.init(0, 0), 0);
    ASSERT_EQ(pong.init(0, 0), 0);
    constexpr int kRounds = 3000;
    std::atomic<int> lost{0};
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (ping.waitFor(20000) != 0) {
                ++lost;
                break;
            }
            pong.set();
        }
    });
    int answered = 0;
    for (int i = 0; i < kRounds && lost == 0; ++i) {
        ping.set();
        if (pong.waitFor(20000) != 0) {
            ++lost;
            ping.set(); // lets the other thread end
            break;
        }
        ++answered;
    }
    other.join();
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(answered, kRounds);
    EXPECT_FALSE(ping.isSignalled());
    EXPECT_FALSE(pong.isSignalled());
    ping.destroy();
    pong.destroy();
}

// A copy of the record is the same event (records are copied into tables shared by modules).
TEST(Event, CopiesOfTheRecordShareTheFlag) {
    fs::Event event;
    ASSERT_EQ(event.init(0, 0), 0);
    fs::Event copy = event;
    std::thread setter([&] { copy.set(); });
    EXPECT_EQ(event.waitFor(20000), 0);
    setter.join();
    EXPECT_FALSE(copy.isSignalled()); // the set was taken through the other record
    event.destroy();
}

} // namespace
