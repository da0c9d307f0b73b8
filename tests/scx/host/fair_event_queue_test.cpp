// The simulation thread's queue of work by source: turns by the time used, bounds and the removal of
// one source.
#include "scx/host/async_event.h"
#include "scx/host/fair_event_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace fair_event_queue_test {

using scx::FairEventQueue;
using testing::ElementsAre;

// An event that only carries a number; never run.
class Marked : public vk::AsyncEvent {
public:
    explicit Marked(int mark) : mark(mark) {}
    uint32_t process() override { return 0; }
    void reject() override {}
    int mark;
};

class Queue : public testing::Test {
protected:
    FairEventQueue::Push push(uint64_t source, int mark) {
        events_.emplace_back(new Marked(mark));
        return queue.push(source, events_.back().get());
    }
    static std::vector<int> marks(const std::vector<vk::AsyncEvent*>& events) {
        std::vector<int> out;
        for (vk::AsyncEvent* e : events)
            out.push_back(static_cast<Marked*>(e)->mark);
        return out;
    }
    std::vector<int> drain() {
        std::vector<vk::AsyncEvent*> events;
        while (vk::AsyncEvent* e = queue.pop())
            events.push_back(e);
        return marks(events);
    }

    FairEventQueue queue{3, 6};

private:
    std::vector<std::unique_ptr<Marked>> events_;
};

TEST_F(Queue, SourcesTakeTurnsAndEachKeepsItsOrder) {
    // Source 1 floods first; the others' work does not wait behind all of it.
    for (int i = 10; i < 13; ++i)
        push(1, i);
    push(FairEventQueue::kLocal, 20);
    push(2, 30);
    push(FairEventQueue::kLocal, 21);
    EXPECT_EQ(queue.size(), 6u);
    EXPECT_THAT(drain(), ElementsAre(10, 20, 30, 11, 21, 12));
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.pop(), nullptr);
}

TEST_F(Queue, ASourceIsBoundedAndAnIdleSourceIsLetInPastTheTotal) {
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(push(1, i), FairEventQueue::Push::Queued);
    EXPECT_EQ(push(1, 3), FairEventQueue::Push::SourceFull);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(push(2, 10 + i), FairEventQueue::Push::Queued);
    // Full: a source with work waiting and the local one are refused, an idle source gets one in.
    EXPECT_EQ(push(FairEventQueue::kLocal, 20), FairEventQueue::Push::Full);
    EXPECT_EQ(push(3, 30), FairEventQueue::Push::Queued);
    EXPECT_EQ(push(3, 31), FairEventQueue::Push::Full);
    EXPECT_EQ(queue.size(), 7u);
    EXPECT_EQ(queue.size(3), 1u);
    EXPECT_EQ(queue.size(FairEventQueue::kLocal), 0u);
    EXPECT_THAT(drain(), ElementsAre(0, 10, 30, 1, 11, 2, 12));
}

TEST_F(Queue, TakingASourceLeavesTheOthersInTurn) {
    push(1, 10);
    push(2, 20);
    push(1, 11);
    push(3, 30);
    EXPECT_THAT(marks(queue.take(1)), ElementsAre(10, 11));
    EXPECT_TRUE(queue.take(1).empty());
    EXPECT_EQ(queue.size(), 2u);
    // The taken source starts afresh behind the others.
    push(1, 12);
    EXPECT_THAT(marks(queue.takeAll()), ElementsAre(20, 30, 12));
    EXPECT_TRUE(queue.empty());
}

// What its events cost counts against a source: one whose events take long waits behind one whose
// events are short, however many each has queued, so a cheap request does not wait for a round of
// expensive ones.
TEST_F(Queue, ASourceIsServedByTheTimeItsEventsTook) {
    FairEventQueue costly{100, 100};
    queue = costly;
    for (int i = 0; i < 4; ++i) {
        push(1, 10 + i);
        push(2, 20 + i);
    }
    std::vector<int> order;
    // Source 1's events cost 10 each, source 2's 1 each.
    while (vk::AsyncEvent* e = queue.pop()) {
        const int mark = static_cast<Marked*>(e)->mark;
        order.push_back(mark);
        queue.charge(mark < 20 ? 10 : 1);
        // A source that starts waiting now joins level with the one served last, not with nothing
        // used: idle time earns no credit.
        if (mark == 21) push(3, 30);
    }
    EXPECT_THAT(order, ElementsAre(10, 20, 21, 30, 22, 23, 11, 12, 13));
}

// A source that waits for each answer before it asks again is served next, whatever its last event
// cost; one that keeps events waiting pays for each.  A taken source (its connection closed) is gone,
// and a charge after the take goes nowhere.
TEST_F(Queue, ASourceThatWaitsForEachAnswerIsServedNext) {
    FairEventQueue costly{100, 100};
    queue = costly;
    for (int i = 10; i < 13; ++i)
        push(1, i);
    push(2, 20);
    std::vector<int> order;
    while (vk::AsyncEvent* e = queue.pop()) {
        const int mark = static_cast<Marked*>(e)->mark;
        order.push_back(mark);
        queue.charge(mark < 20 ? 10 : 50);
        if (mark == 20) push(2, 21);
    }
    EXPECT_THAT(order, ElementsAre(10, 20, 21, 11, 12));

    push(1, 13);
    push(1, 14);
    ASSERT_NE(queue.pop(), nullptr);
    queue.charge(1000);
    EXPECT_THAT(marks(queue.take(1)), ElementsAre(14));
    queue.charge(1000);
    push(2, 22);
    push(1, 15);
    push(2, 23);
    EXPECT_THAT(drain(), ElementsAre(22, 15, 23));
}

} // namespace fair_event_queue_test
