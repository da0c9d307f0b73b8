// The count of connected debuggers and its observer: told when the count leaves 0 and when it comes
// back, never in between, and at once of the state when it is set.

#include "framework/util/debugger_presence.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

struct PresenceLog {
    std::vector<bool> told;
    void watch() {
        fs::DebuggerPresence::setObserver([this](bool present) { told.push_back(present); });
    }
    ~PresenceLog() { fs::DebuggerPresence::setObserver(nullptr); }
};

TEST(DebuggerPresence, TheObserverHearsOnlyTheFirstArrivalAndTheLastDeparture) {
    ASSERT_EQ(fs::DebuggerPresence::count(), 0u);
    PresenceLog log;
    log.watch();
    EXPECT_EQ(log.told, std::vector<bool>{false});
    {
        fs::DebuggerConnection first;
        EXPECT_EQ(log.told, (std::vector<bool>{false, true}));
        {
            fs::DebuggerConnection second;
            EXPECT_EQ(fs::DebuggerPresence::count(), 2u);
        }
        EXPECT_EQ(fs::DebuggerPresence::count(), 1u);
        EXPECT_EQ(log.told, (std::vector<bool>{false, true}));
    }
    EXPECT_EQ(log.told, (std::vector<bool>{false, true, false}));
    // A departure without an arrival is not counted below 0.
    fs::DebuggerPresence::disconnected();
    EXPECT_EQ(fs::DebuggerPresence::count(), 0u);
    EXPECT_EQ(log.told.size(), 3u);
}

// A connection that is not a debugger yet counts from its first join, once however often it joins.
TEST(DebuggerPresence, AConnectionCountsFromItsJoinOnce) {
    ASSERT_EQ(fs::DebuggerPresence::count(), 0u);
    {
        fs::DebuggerConnection probe(false);
        EXPECT_EQ(fs::DebuggerPresence::count(), 0u);
        probe.join();
        probe.join();
        EXPECT_EQ(fs::DebuggerPresence::count(), 1u);
    }
    EXPECT_EQ(fs::DebuggerPresence::count(), 0u);
    { fs::DebuggerConnection never(false); }
    EXPECT_EQ(fs::DebuggerPresence::count(), 0u);
}

TEST(DebuggerPresence, AnObserverSetWhileDebuggersAreConnectedIsToldAtOnce) {
    fs::DebuggerConnection connected;
    PresenceLog log;
    log.watch();
    EXPECT_EQ(log.told, std::vector<bool>{true});
}

TEST(DebuggerPresence, ConnectionsFromManyThreadsBalance) {
    PresenceLog log;
    log.watch();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) {
                fs::DebuggerConnection connection;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(fs::DebuggerPresence::count(), 0u);
    // Each arrival from 0 is followed by its departure back to 0.
    ASSERT_FALSE(log.told.empty());
    EXPECT_FALSE(log.told.back());
    for (size_t i = 1; i < log.told.size(); ++i)
        EXPECT_NE(log.told[i], log.told[i - 1]) << i;
}

} // namespace
