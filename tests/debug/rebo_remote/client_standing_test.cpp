// A REBO client's standing (quiet or busy) as the receiver thread accounts it, driven through the
// times of requests, serving, calls under way and their returns, without a clock of its own: each
// way a client can ask, and whether it must come out quiet or busy.
#include "debug/rebo_remote/ipc_receiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using ruravi::IPCReceiver;
using Standing = IPCReceiver::Standing;
using Clock = IPCReceiver::Clock;
using std::chrono::microseconds;

// How a client asks, over and over: each request waits `held` here until it is served (that is,
// until the receiver thread is done with it); handed over (`underWay` above 0), its call then waits
// that long on the simulation thread and takes `took` of that thread's time; `gap` later the next
// request comes.  A pipelining client has its next request here whenever one is served.
struct Pattern {
    microseconds held;
    microseconds underWay;
    microseconds took;
    microseconds gap;
    bool pipelined;
};

// Drives the standing through `span` of the pattern from `at`; the time reached.
Clock::time_point ask(Standing& standing, Clock::time_point at, const Pattern& p, std::chrono::seconds span) {
    const Clock::time_point end = at + span;
    if (p.pipelined) {
        standing.arrived(at);
        while (at < end) {
            at += p.held;
            standing.served(at, true, false);
        }
        return at;
    }
    while (at < end) {
        standing.arrived(at);
        at += p.held;
        const bool handedOver = p.underWay.count() > 0;
        standing.served(at, false, handedOver);
        if (handedOver) {
            at += p.underWay;
            standing.returned(at, p.took, false, false);
        }
        at += p.gap;
    }
    return at;
}

struct Case {
    std::string name;
    bool paced; // asked every 5 ms for a while first, each call answered at once
    Pattern pattern;
    bool quiet;
};

} // namespace

// The share a client's standing rests on counts the time it had a request held here or taking the
// simulation thread's time; the time its call waits there for the thread's turn counts neither way.
// Counted as idle, a client flooding through calls that wait there would pass for quiet; counted as
// asked, a quiet one whose calls wait there would pass for busy; a client whose requests wait here
// while nothing of it is under way is asking all the time.
TEST(ClientStanding, FloodingClientsComeOutBusyAndQuietOnesQuiet) {
    using us = microseconds;
    const Pattern kPaced{us(20), us(100), us(50), us(5000), false};
    const std::vector<Case> cases = {
        {"asks again as each answer comes while its calls wait 5 ms for the simulation thread", false,
         {us(20), us(5000), us(1000), us(10), false}, false},
        {"asks again as each answer comes while its calls wait 5 ms, after it had shown itself quiet", true,
         {us(20), us(5000), us(1000), us(10), false}, false},
        {"leaves 200 us between answer and request while its calls wait 6 ms for the simulation thread", true,
         {us(20), us(6000), us(50), us(200), false}, true},
        {"leaves 200 us between answer and request while its calls wait 6 ms, as a newcomer", false,
         {us(20), us(6000), us(50), us(200), false}, true},
        {"pipelines requests served here 1 ms each", false, {us(1000), us(0), us(0), us(0), true}, false},
        {"pipelines requests served here 1 ms each, after it had shown itself quiet", true,
         {us(1000), us(0), us(0), us(0), true}, false},
        {"asks again at once, its requests served here in 500 us", false, {us(500), us(0), us(0), us(10), false},
         false},
        {"asks every 5 ms, served here", false, {us(20), us(0), us(0), us(5000), false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clock::time_point at{};
        Standing standing(at);
        if (c.paced) {
            at = ask(standing, at, kPaced, std::chrono::seconds(2));
            standing.arrived(at);
            ASSERT_TRUE(standing.quiet());
            ASSERT_TRUE(standing.shownQuiet);
            standing.served(at, false, false);
        }
        // Long enough for what it does now to outweigh its past: the time its calls are under way
        // does not count, so the asked and idle time here is a fraction of it.
        at = ask(standing, at, c.pattern, std::chrono::seconds(30));
        standing.arrived(at);
        EXPECT_EQ(standing.quiet(), c.quiet) << "share " << standing.asked.recent;
    }
}
