// The simulation thread's queue of work by source: turns, bounds and the removal of one source.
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

} // namespace fair_event_queue_test
