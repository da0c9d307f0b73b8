// The report queue's worker: order, back-pressure, the stop after a final item and the drain at
// destruction, with plain items instead of kernel reports.

#include "scx/host/tx_active_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tx_active_object_test {

namespace {

// Items: a number; negative numbers are final.  The show function can be held at a gate so that
// the tests decide when the worker gets on.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> shown;
    std::vector<std::thread::id> threads;
    bool gateOpen = true;

    void show(int& item) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return gateOpen; });
        shown.push_back(item);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }
    void setGate(bool open) {
        std::lock_guard<std::mutex> lock(mutex);
        gateOpen = open;
        changed.notify_all();
    }
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return shown.size() >= count; });
    }
    std::vector<int> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return shown;
    }
};

using Active = scx::TxActiveObject<int>;

std::unique_ptr<Active> makeActive(Recorder& recorder, uint64_t maxSize) {
    return std::make_unique<Active>(
        maxSize, [&recorder](int& item) { recorder.show(item); }, [](const int& item) { return item < 0; });
}

TEST(TxActiveObject, ShowsOnTheWorkerInPostingOrder) {
    Recorder recorder;
    auto active = makeActive(recorder, 4);
    for (int i = 1; i <= 50; ++i)
        active->post(i);
    ASSERT_TRUE(recorder.waitFor(50));
    active.reset();
    std::vector<int> expected;
    for (int i = 1; i <= 50; ++i)
        expected.push_back(i);
    EXPECT_EQ(recorder.snapshot(), expected);
    for (auto id : recorder.threads)
        EXPECT_NE(id, std::this_thread::get_id());
}

TEST(TxActiveObject, AFullQueueHoldsThePosterUntilTheWorkerTakesAnItem) {
    Recorder recorder;
    recorder.setGate(false);
    auto active = makeActive(recorder, 1);
    active->post(1); // the worker takes it and waits at the gate
    active->post(2); // fills the queue
    std::atomic<bool> thirdPosted{false};
    std::thread poster([&] {
        active->post(3);
        thirdPosted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(thirdPosted);
    recorder.setGate(true);
    poster.join();
    ASSERT_TRUE(recorder.waitFor(3));
    EXPECT_EQ(recorder.snapshot(), (std::vector<int>{1, 2, 3}));
}

TEST(TxActiveObject, AfterAFinalItemPostersShowTheirItemsInOrderWithoutWaiting) {
    Recorder recorder;
    recorder.setGate(false);
    auto active = makeActive(recorder, 1);
    active->post(1); // taken by the worker, held at the gate
    active->post(2); // queued; the queue is full now
    std::thread finalPoster([&] { active->post(-3); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    recorder.setGate(true);
    finalPoster.join();
    EXPECT_TRUE(active->stopped());
    // The worker is gone: a full queue no longer holds anyone back, and nothing is dropped.
    for (int i = 4; i <= 10; ++i)
        active->post(i);
    EXPECT_EQ(recorder.snapshot(), (std::vector<int>{1, 2, -3, 4, 5, 6, 7, 8, 9, 10}));
    for (size_t i = 3; i < recorder.threads.size(); ++i)
        EXPECT_EQ(recorder.threads[i], std::this_thread::get_id());
}

TEST(TxActiveObject, DestructionShowsWhatIsStillQueued) {
    Recorder recorder;
    recorder.setGate(false);
    auto active = makeActive(recorder, 100);
    for (int i = 1; i <= 20; ++i)
        active->post(i);
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        recorder.setGate(true);
    });
    active.reset();
    opener.join();
    EXPECT_EQ(recorder.snapshot().size(), 20u);
}

TEST(TxActiveObject, QueueLimitIsAtLeastOne) {
    Recorder recorder;
    auto active = makeActive(recorder, 0);
    EXPECT_EQ(active->maxSize(), 1u);
}

} // namespace

} // namespace tx_active_object_test
