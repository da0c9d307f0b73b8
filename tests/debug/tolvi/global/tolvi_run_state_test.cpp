// An instance's view of simulation time: the subscription on first use, the waits, the deferred step
// answer and TOLVI_STATE_CHANGED, against a stand-in engine behind a real global instance.

#include "tests/debug/tolvi/global/global_test_support.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace gitest {
namespace {

class RunState : public ::testing::Test {
protected:
    RunState()
        : engine(gi), subject(&gi, "component.subject", kTolviThrowOnFailedRegistration), events(&subject) {
        gi.setTolviProxyInterface(&proxy);
        subject.setEventHandler(&events);
        observerId = gi.registerInstanceAndGenerateEvent(observerName, gi.registerChannel(&observer), false,
                                                         &observer);
    }
    ~RunState() override { gi.setTolviProxyInterface(nullptr); }

    size_t messageCount() const {
        std::lock_guard<std::mutex> lock(proxy.mutex);
        return proxy.seen.size();
    }
    std::vector<std::string> methodsToEngineSince(size_t from) const {
        const std::vector<std::string> all = proxy.methodsTo(1);
        return from < all.size() ? std::vector<std::string>(all.begin() + from, all.end())
                                 : std::vector<std::string>();
    }
    // A stream of the observer on the subject's TOLVI_STATE_CHANGED.
    void observeStateChanges() {
        TolviInstance& own = gi.ownInstance();
        TolviRequest find("event_getEventSource", subject.getInstanceId());
        find.params().addMemberString(TolviPackedString("name"), "TOLVI_STATE_CHANGED");
        ASSERT_TRUE(TolviInstance::callFunction(own.callState(), find, false));
        TolviU64JsonObjectReader source = find.result.openObject();
        const uint64_t evSrcId = source.getMemberU64(TolviPackedString("evSrcId"));
        TolviRequest create("eventStream_create", subject.getInstanceId());
        create.params().addMemberU64(TolviPackedString("evSrcId"), evSrcId);
        create.params().addMemberU64(TolviPackedString("ecInstId"), observerId);
        ASSERT_TRUE(TolviInstance::callFunction(own.callState(), create, false));
    }
    std::vector<TolviMessageView> observed(const std::string& method) const {
        std::vector<TolviMessageView> out;
        for (const TolviMessageView& m : observer.snapshot())
            if (method.empty() ? m.kind == 0xE2 : m.method == method) out.push_back(m);
        return out;
    }

    RecordingProxy proxy;
    RecordingChannel observer;
    TolviGlobalInstance gi;
    FakeEngine engine;
    TolviInstance subject;
    TolviInstanceEvent events;
    std::string observerName = "client.observer";
    uint64_t observerId = 0;
};

TEST_F(RunState, TheFirstQuerySubscribesAndReadsThenEventsKeepTheView) {
    const size_t before = proxy.methodsTo(1).size();
    EXPECT_FALSE(subject.isSimulationTimeRunning());
    EXPECT_EQ((std::vector<std::string>{"event_getEventSource", "eventStream_create", "simulationTime_get"}),
              methodsToEngineSince(before));
    const std::vector<TolviMessageView> all = proxy.seen;
    for (const TolviMessageView& m : all)
        if (m.method == "eventStream_create" && m.instId == 1) {
            EXPECT_NE(std::string::npos, m.params.find("\"fields\":[\"RUNNING\"]"));
            EXPECT_NE(std::string::npos,
                      m.params.find("\"ecFunc\":\"ec_TolviInstance_TOLVI_SIMULATION_TIME_EVENT\""));
            EXPECT_NE(std::string::npos,
                      m.params.find("\"ecInstId\":" + std::to_string(subject.getInstanceId())));
        }
    const size_t after = proxy.methodsTo(1).size();
    EXPECT_FALSE(subject.isSimulationTimeRunning());
    EXPECT_EQ(after, proxy.methodsTo(1).size());

    engine.emit(true);
    EXPECT_TRUE(subject.isSimulationTimeRunning());
    // An event without RUNNING counts as stopped and wakes waiters for the stop.
    subject.resetRunStateNotifications();
    engine.emit(true, false);
    EXPECT_FALSE(subject.isSimulationTimeRunning());
    subject.waitForSimulationStopped();

    // A later subscription after the streams went.
    const size_t beforeDestroy = proxy.methodsTo(1).size();
    subject.destroyStateEventStreams();
    EXPECT_EQ(std::vector<std::string>{"eventStream_destroy"}, methodsToEngineSince(beforeDestroy));
    engine.running = true;
    EXPECT_TRUE(subject.isSimulationTimeRunning());
    EXPECT_EQ((std::vector<std::string>{"eventStream_destroy", "event_getEventSource", "eventStream_create",
                                        "simulationTime_get"}),
              methodsToEngineSince(beforeDestroy));
}

TEST_F(RunState, AnEventOnTheSubscribingThreadIsNewerThanTheAnswer) {
    // The engine reports "running" while it answers the first read with "stopped": the event comes in
    // on the thread that waits for the read, and it is the newer news.
    bool once = false;
    engine.beforeGetAnswer = [&] {
        if (once) return;
        once = true;
        engine.emit(true);
        engine.running = false;
    };
    EXPECT_TRUE(subject.isSimulationTimeRunning());
    engine.beforeGetAnswer = nullptr;
}

TEST_F(RunState, UnreachableEngineFailsTheQueryAndALaterOneTriesAgain) {
    TolviGlobalInstance other;
    TolviInstance lonely(&other, "component.lonely", kTolviThrowOnFailedRegistration);
    EXPECT_THROW(lonely.isSimulationTimeRunning(), TolviErrorException);
    FakeEngine late(other);
    late.running = true;
    EXPECT_TRUE(lonely.isSimulationTimeRunning());
}

TEST_F(RunState, StateChangesAreReportedOnlyWhileTimeStandsStill) {
    // Nobody listens: not even the run state is asked for.
    const size_t quiet = messageCount();
    subject.notifyStateChanged();
    EXPECT_EQ(quiet, messageCount());

    observeStateChanges();
    engine.emit(true);
    subject.notifyStateChanged();
    EXPECT_TRUE(observed("ec_TOLVI_STATE_CHANGED").empty());
    engine.emit(false);
    subject.notifyStateChanged();
    const std::vector<TolviMessageView> got = observed("ec_TOLVI_STATE_CHANGED");
    ASSERT_EQ(1u, got.size());
    EXPECT_NE(std::string::npos, got[0].params.find("\"time\":0,\"fields\":{}"));

    EXPECT_THROW(
        {
            try {
                subject.setEventHandler(&events);
            } catch (const TolviErrorException& e) {
                EXPECT_STREQ("TolviInstance event handler is already set", e.getMessage().c_str());
                throw;
            }
        },
        TolviErrorException);
    EXPECT_EQ(&events, subject.getEventHandler());
}

TEST_F(RunState, ADeferredStepIsAnsweredWhenTimeStops) {
    subject.isSimulationTimeRunning();
    const uint64_t first = observerId << 32 | 5;
    subject.setPendingSyncStep(first, ~uint64_t(0));
    engine.emit(true);
    EXPECT_TRUE(subject.hasPendingSyncStep());
    EXPECT_TRUE(observed("").empty());
    engine.emit(false);
    EXPECT_FALSE(subject.hasPendingSyncStep());
    std::vector<TolviMessageView> answers = observed("");
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(first, answers[0].requestId);
    EXPECT_EQ(observerId, answers[0].instId);
    EXPECT_EQ(0, answers[0].errorCode);
    EXPECT_EQ("{\"events\":[]}", answers[0].params);

    const uint64_t second = observerId << 32 | 6;
    subject.setPendingSyncStep(second, 77);
    EXPECT_FALSE(subject.isValidEventBufferId(77));
    engine.emit(false);
    answers = observed("");
    ASSERT_EQ(2u, answers.size());
    EXPECT_EQ(second, answers[1].requestId);
    EXPECT_EQ(int32_t(E_unknown_event_buffer_id), answers[1].errorCode);
    EXPECT_EQ("Unknown event buffer id (in TOLVI_SIMULATION_TIME_EVENT)", answers[1].params);
    EXPECT_FALSE(subject.hasPendingSyncStep());
    engine.emit(false);
    EXPECT_EQ(2u, observed("").size());

    // A buffer of the event add-on holds the whole answer.
    TolviRequest create("eventBuffer_create", subject.getInstanceId());
    // The caller is the global instance, which takes no batches: the subject would.
    create.params().addMemberU64(TolviPackedString("ebcInstId"), subject.getInstanceId());
    create.params().addMemberArray(TolviPackedString("eventStreamInfos")).closeArray();
    ASSERT_TRUE(TolviInstance::callFunction(gi.ownInstance().callState(), create, false));
    TolviU64JsonObjectReader info = create.result.openObject();
    const uint64_t evBufId = info.getMemberU64(TolviPackedString("evBufId"));
    EXPECT_TRUE(subject.isValidEventBufferId(evBufId));
    const uint64_t third = observerId << 32 | 7;
    subject.setPendingSyncStep(third, evBufId);
    engine.emit(false);
    answers = observed("");
    ASSERT_EQ(3u, answers.size());
    EXPECT_EQ(third, answers[2].requestId);
    EXPECT_EQ(0, answers[2].errorCode);
    EXPECT_EQ("{\"events\":[]}", answers[2].params);
}

TEST_F(RunState, AWaiterOnAnotherThreadWakesOnTheEvent) {
    subject.isSimulationTimeRunning();
    subject.resetRunStateNotifications();
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        subject.waitForSimulationRunning();
        woke = true;
    });
    engine.emit(true);
    EXPECT_TRUE(vltest::waitUntil([&] { return woke.load(); }));
    waiter.join();
}

TEST_F(RunState, RunAndStopAskOnlyWhenNeeded) {
    engine.onRun = [&] { engine.emit(true); };
    engine.onStop = [&] { engine.emit(false); };
    std::vector<std::string> callbacks;
    subject.setSimulationTimeCallback([&](uint64_t, const std::map<std::string, TolviValue>& fields, uint64_t,
                                          uint64_t, bool, std::string&) {
        callbacks.push_back(fields.at("RUNNING").getAsBool() ? "running" : "stopped");
        return 0;
    });

    size_t mark = proxy.methodsTo(1).size();
    subject.stopSimulationTimeAndWait();
    EXPECT_TRUE(methodsToEngineSince(mark).empty());
    subject.runSimulationTimeAndWait();
    EXPECT_EQ(std::vector<std::string>{"simulationTime_run"}, methodsToEngineSince(mark));
    mark = proxy.methodsTo(1).size();
    subject.runSimulationTimeAndWait();
    EXPECT_TRUE(methodsToEngineSince(mark).empty());
    subject.stopSimulationTimeAndWait();
    EXPECT_EQ(std::vector<std::string>{"simulationTime_stop"}, methodsToEngineSince(mark));

    // Until stop: the run is sent even while time runs, and only the stop ends the wait.
    engine.emit(true);
    engine.onRun = [&] {
        engine.emit(true);
        engine.emit(false);
    };
    mark = proxy.methodsTo(1).size();
    subject.runSimulationTimeUntilStop();
    EXPECT_EQ(std::vector<std::string>{"simulationTime_run"}, methodsToEngineSince(mark));
    EXPECT_FALSE(subject.isSimulationTimeRunning());
    EXPECT_EQ((std::vector<std::string>{"running", "stopped", "running", "running", "stopped"}), callbacks);
}

} // namespace
} // namespace gitest

namespace gitest {
namespace {

// Holds back simulation-time events until the waiting thread serves its queue, as a host does that
// delivers messages for the simulation thread through that thread's queue.
class QueueingProxy : public RecordingProxy {
public:
    void tolviHandleMessage(TolviInterface* target, uint64_t instanceId, const uint64_t* message,
                            uint64_t receivedWords) override {
        if (viewMessage(message).method == "ec_TolviInstance_TOLVI_SIMULATION_TIME_EVENT") {
            queue.push_back({target, std::vector<uint64_t>(message, message + receivedWords)});
            return;
        }
        RecordingProxy::tolviHandleMessage(target, instanceId, message, receivedWords);
    }
    uint32_t processAsyncMessages(bool) override {
        if (queue.empty()) return E_operation_interrupted;
        const auto next = queue.front();
        queue.erase(queue.begin());
        next.first->tolviHandleMessage(next.second.data());
        ++served;
        return E_ok;
    }
    std::vector<std::pair<TolviInterface*, std::vector<uint64_t>>> queue;
    int served = 0;
};

TEST(RunStateQueue, AWaiterServesTheQueueThatBringsTheEvent) {
    QueueingProxy proxy;
    TolviGlobalInstance gi;
    FakeEngine engine(gi);
    TolviInstance subject(&gi, "component.subject", kTolviThrowOnFailedRegistration);
    gi.setTolviProxyInterface(&proxy);
    engine.onRun = [&] { engine.emit(true); };
    subject.runSimulationTimeAndWait();
    EXPECT_EQ(1, proxy.served);
    EXPECT_TRUE(subject.isSimulationTimeRunning());
    engine.onRun = nullptr;
    gi.setTolviProxyInterface(nullptr);
}

} // namespace
} // namespace gitest
