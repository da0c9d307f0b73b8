// Asynchronous engine events without the kernel: the waitable event's states, the engine's queue run
// by processDebug (the test thread plays the simulation thread), refused work and refused messages.
// The engine is a process singleton; ctest runs each case in its own process.

#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_request.h"
#include "framework/component/rebo_ports.h"
#include "scx/host/async_event.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/scx/test_platform/test_platform.h"
#include "tests/support/scoped_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing::ElementsAre;

// Counts executions and destructions of waitable events.
std::atomic<int> executed{0};
std::atomic<int> destroyed{0};

class Probe : public VKAsyncEvent {
public:
    explicit Probe(bool synchronous) : VKAsyncEvent(synchronous) {}
    ~Probe() override { ++destroyed; }
    uint32_t execute() override {
        ++executed;
        return 5;
    }
};

// How the simulation thread handles an event, and how (and whether) its poster waits.
struct StateCase {
    const char* name;
    bool synchronous;
    bool processFirst; // the simulation thread reaches the event before the poster waits
    bool process;      // process (else reject)
    int32_t timeout;   // the poster's wait; -2: the poster does not wait
    bool gaveUp;       // wait's answer
    int executions;
};

void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

class EventStates : public testing::TestWithParam<StateCase> {};

TEST_P(EventStates, ExactlyOnePartyFreesTheEventAndAbandonedWorkNeverRuns) {
    const StateCase& c = GetParam();
    executed = 0;
    destroyed = 0;
    auto* event = new Probe(c.synchronous);
    auto handle = [&] {
        if (c.process)
            event->process();
        else
            event->reject();
    };
    if (c.processFirst) handle();
    if (c.timeout != -2) {
        EXPECT_EQ(event->wait(c.timeout), c.gaveUp);
    }
    if (!c.processFirst) handle();
    EXPECT_EQ(executed, c.executions);
    EXPECT_EQ(destroyed, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventStates,
    testing::Values(StateCase{"AsyncProcessed", false, true, true, -2, false, 1},
                    StateCase{"AsyncRejected", false, true, false, -2, false, 0},
                    StateCase{"AsyncWaitAnswersAtOnce", false, false, true, 0, false, 1},
                    StateCase{"SyncProcessedThenWaited", true, true, true, 0, false, 1},
                    StateCase{"SyncRejectedThenWaited", true, true, false, 10, false, 0},
                    StateCase{"SyncDoneBeforeANoWait", true, true, true, -1, false, 1},
                    StateCase{"SyncTimedOutThenProcessed", true, false, true, 1, true, 0},
                    StateCase{"SyncNoWaitThenRejected", true, false, false, -1, true, 0}),
    [](const testing::TestParamInfo<StateCase>& info) { return info.param.name; });

TEST(EventStates, AWaiterWithoutLimitSeesTheWorkDoneOnAnotherThread) {
    executed = 0;
    destroyed = 0;
    auto* event = new Probe(true);
    std::thread simulation([event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(event->process(), 5u);
    });
    EXPECT_EQ(event->waitForOutcome(0), VKAsyncEvent::Outcome::Completed);
    simulation.join();
    EXPECT_EQ(executed, 1);
    EXPECT_EQ(destroyed, 1);
}

class Receiver : public tolvi::r0main::TolviInterface {
public:
    uint32_t tolviHandleMessage(const uint64_t* message) override {
        const uint64_t words = tolvi::r0main::messageLengthWords(message[0]);
        messages.emplace_back(message, message + words);
        return 0;
    }
    std::vector<std::vector<uint64_t>> messages;
};

// A refused message leaves nobody waiting: a request is answered with an error through the router,
// a response still reaches its caller, a notification is dropped.
TEST(TolviMessageEvent, ARefusedRequestIsAnsweredAndAResponseStillDelivered) {
    using namespace tolvi::r0main;
    const uint64_t requestId = (uint64_t(7) << 32) | 3;
    const struct {
        uint64_t kind;
        size_t toTarget;
        size_t toRouter;
    } cases[] = {{kMessageRequest, 0, 1}, {kMessageResponse, 1, 0}, {kMessageNotification, 0, 0}};
    for (const auto& c : cases) {
        Receiver target, router;
        auto* copy = new uint64_t[3]{c.kind | kMessageVersion | 3, requestId, 0};
        (new scx::TolviMessageAsyncEvent(&target, copy, &router))->reject();
        EXPECT_EQ(target.messages.size(), c.toTarget);
        ASSERT_EQ(router.messages.size(), c.toRouter);
        if (c.toRouter) {
            // Response words: header, request id, the caller's instance, the error code.
            const std::vector<uint64_t>& answer = router.messages[0];
            ASSERT_GE(answer.size(), 4u);
            EXPECT_EQ(messageKind(answer[0]), messageKind(kMessageResponse));
            EXPECT_EQ(answer[1], requestId);
            EXPECT_EQ(answer[2], 7u);
            EXPECT_EQ(answer[3], uint64_t(E_not_connected));
        }
    }
}

// A shutdown requested while the simulation already shuts down is answered as done.
TEST(TolviMessageEvent, ARefusedShutdownRequestIsAnsweredOk) {
    using namespace tolvi::r0main;
    TolviRequest shutdown(std::string("simulation_requestShutdown"), 1);
    shutdown.setRequestId((uint64_t(7) << 32) | 4);
    shutdown.finish();
    const uint64_t words = messageLengthWords(shutdown.message.begin[0]);
    auto* copy = new uint64_t[words];
    std::copy(shutdown.message.begin, shutdown.message.begin + words, copy);
    Receiver target, router;
    (new scx::TolviMessageAsyncEvent(&target, copy, &router))->reject();
    EXPECT_TRUE(target.messages.empty());
    ASSERT_EQ(router.messages.size(), 1u);
    const std::vector<uint64_t>& answer = router.messages[0];
    ASSERT_EQ(answer.size(), 5u);
    EXPECT_EQ(messageKind(answer[0]), messageKind(kMessageResponse));
    EXPECT_EQ(answer[1], (uint64_t(7) << 32) | 4);
    EXPECT_EQ(answer[3], uint64_t(E_ok));
    EXPECT_EQ(answer[4], kWordNull);
}

class EngineQueue : public testing::Test {
protected:
    vltest::ScopedEnvList env;

    void SetUp() override {
        env.set("VL_SCX_DISABLE_REBO_PROXYING", nullptr);
        env.set("KOR_VALIDATION_DSO_SINGLE_THREADED", nullptr);
        engine = vltest::createEngine("Validation_Pexacore", &controller());
        // The receiver stands for a connection: queued messages reach it only while it is registered.
        channel = engine->tolviGlobalInstance()->registerTransportChannel(&receiver);
    }
    void TearDown() override {
        if (channel != ~uint64_t(0)) engine->tolviGlobalInstance()->unregisterChannel(channel);
    }
    static vltest::FakeController& controller() { return vltest::processController(); }

    // Sends from another thread, as a transport thread does.
    void send(const uint64_t* message, uint64_t received) { send(&receiver, message, received); }
    void send(tolvi::r0main::TolviInterface* target, const uint64_t* message, uint64_t received) {
        std::thread([&] { engine->tolviHandleMessage(target, 3, message, received); }).join();
    }

    scx::SimulationEngine* engine = nullptr;
    Receiver receiver;
    uint64_t channel = ~uint64_t(0);
};

// A connection that closed (and freed its receiver) while a message for it waited in the queue: the
// message is not handed to it, and nobody waits for an answer that cannot come.
TEST_F(EngineQueue, AMessageForAConnectionThatClosedMeanwhileIsNotDelivered) {
    using namespace tolvi::r0main;
    const uint64_t requestId = (uint64_t(1) << 32) | 5;
    const uint64_t message[3] = {kMessageRequest | kMessageVersion | 3, requestId, 77};
    send(message, 3);
    engine->tolviGlobalInstance()->unregisterChannel(channel);
    channel = ~uint64_t(0);
    engine->processDebug();
    EXPECT_TRUE(receiver.messages.empty());
}

TEST_F(EngineQueue, AMessageIsCopiedWhole) {
    uint64_t message[3] = {tolvi::r0main::kMessageTag | 3, 11, 22};
    send(message, 3);
    message[1] = message[2] = 0; // the sender reuses its buffer
    EXPECT_TRUE(receiver.messages.empty());
    EXPECT_EQ(controller().wakeUps, 1);
    EXPECT_EQ(controller().scheduler.runCallbacks(), 1u); // the scheduler callback runs processDebug
    ASSERT_EQ(receiver.messages.size(), 1u);
    EXPECT_THAT(receiver.messages[0], ElementsAre(tolvi::r0main::kMessageTag | 3, 11, 22));
}

// A message whose header disagrees with what arrived is refused unread; a request longer than the
// engine takes is answered with an error (the engine reads no more than its first words).
TEST_F(EngineQueue, AMessageWhoseHeaderDisagreesWithWhatArrivedIsRefused) {
    using namespace tolvi::r0main;
    const uint64_t tooLong[3] = {kMessageTag | 5, 1, 2};
    const uint64_t tooShort[3] = {kMessageTag | 2, 1, 2};
    const uint64_t empty[1] = {kMessageTag | 0};
    const uint64_t untagged[2] = {2, 1};
    const uint64_t requestId = (channelCallerId(channel) << 32) | 9;
    const uint64_t huge[3] = {kMessageRequest | kMessageVersion |
                                  (scx::SimulationEngine::kMaxQueuedMessageWords + 1),
                              requestId, 77};
    send(tooLong, 3);
    send(tooShort, 3);
    send(empty, 1);
    send(untagged, 2);
    send(huge, scx::SimulationEngine::kMaxQueuedMessageWords + 1);
    EXPECT_EQ(vltest::reportsOfType("message refused").size(), 5u);
    // Only the answer waits for the simulation thread, as every answer to a connection.
    EXPECT_EQ(controller().wakeUps, 1);
    engine->processDebug();
    ASSERT_EQ(receiver.messages.size(), 1u);
    const std::vector<uint64_t>& answer = receiver.messages[0];
    ASSERT_GE(answer.size(), 4u);
    EXPECT_EQ(messageKind(answer[0]), messageKind(kMessageResponse));
    EXPECT_EQ(answer[1], requestId);
    EXPECT_EQ(answer[3], uint64_t(E_data_size_error));
    static_assert(scx::SimulationEngine::kMaxQueuedMessageWords >= (uint64_t(256) << 20) / 2,
                  "a JSON text of the transports' largest frame becomes up to one word for two of its bytes");
}

// A request of exactly the most words the simulation thread takes is not refused for its size: a ping
// of that length (what follows its params is never read) is answered on the receiving thread.
TEST_F(EngineQueue, ARequestOfExactlyTheMostWordsIsTaken) {
    using namespace tolvi::r0main;
    const uint64_t words = scx::SimulationEngine::kMaxQueuedMessageWords;
    // Pages of an anonymous mapping that are never touched take no memory.
    void* mapped = ::mmap(nullptr, words * 8, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    TolviRequest ping(std::string("instance_ping"), 0);
    ping.params().addMemberU64(TolviPackedString("payload"), 5);
    const uint64_t requestId = (channelCallerId(channel) << 32) | 9;
    ping.setRequestId(requestId);
    ping.finish();
    uint64_t* message = static_cast<uint64_t*>(mapped);
    std::copy(ping.message.begin, ping.message.begin + messageLengthWords(ping.message.begin[0]), message);
    message[0] = (message[0] & ~kMessageLengthMask) | words;
    TolviInterface* decoder = &engine->tolviGlobalInstance()->ownInstance().decoder();
    send(decoder, message, words);
    ::munmap(mapped, words * 8);
    EXPECT_TRUE(vltest::reportsOfType("message refused").empty());
    EXPECT_EQ(engine->queuedAsyncEvents(), 0u);
    ASSERT_EQ(receiver.messages.size(), 1u);
    EXPECT_EQ(u64JsonToJsonString(receiver.messages[0].data(), Json),
              R"({"jsonrpc":"2.0","id":)" + std::to_string(requestId) + R"(,"result":5})");
}

// What a connection sent before it closed is carried out, and its answer goes nowhere, also when
// the next connection is given the same channel id at once; a registration it sent is not.
TEST_F(EngineQueue, ARequestOfAConnectionThatClosedMeanwhileIsStillCarriedOut) {
    using namespace tolvi::r0main;
    Receiver target;
    const uint64_t targetChannel = engine->tolviGlobalInstance()->registerChannel(&target);
    const uint64_t requestId = (channelCallerId(channel) << 32) | 5;
    const uint64_t message[3] = {kMessageRequest | kMessageVersion | 3, requestId, 77};
    // A registration would bind its instance to whichever connection is given the channel id next.
    TolviRequest registration(std::string("instanceRegistry_registerInstance"), 0);
    registration.setRequestId((channelCallerId(channel) << 32) | 6);
    registration.finish();
    const uint64_t registrationWords = messageLengthWords(registration.message.begin[0]);
    std::thread([&] {
        engine->tolviHandleMessage(&target, 77, message, 3);
        engine->tolviHandleMessage(&target, 0, registration.message.begin, registrationWords);
    }).join();
    engine->tolviGlobalInstance()->unregisterChannel(channel);
    Receiver next;
    channel = engine->tolviGlobalInstance()->registerTransportChannel(&next);
    engine->processDebug();
    ASSERT_EQ(target.messages.size(), 1u);
    EXPECT_EQ(target.messages[0][1] & 0xFFFFFFFFu, 5u);
    EXPECT_EQ(target.messages[0][1] >> 32, kClosedChannelCaller);
    // Its answer reaches nobody, the connection now on the channel id included.
    TolviU64Buffer answer;
    writeErrorResponse(answer, target.messages[0][1], E_ok, "done");
    engine->tolviGlobalInstance()->tolviHandleMessage(answer.begin);
    EXPECT_TRUE(next.messages.empty());
    EXPECT_TRUE(receiver.messages.empty());
    engine->tolviGlobalInstance()->unregisterChannel(targetChannel);
}

TEST_F(EngineQueue, AMessageOnTheEnginesThreadIsHandledAtOnce) {
    const uint64_t message[2] = {tolvi::r0main::kMessageTag | 2, 9};
    engine->tolviHandleMessage(&receiver, 3, message, 2);
    EXPECT_EQ(receiver.messages.size(), 1u);
    EXPECT_EQ(controller().wakeUps, 0);
}

TEST_F(EngineQueue, ASynchronousThreadRunsTheQueueAndOthersHaveNone) {
    const uint64_t message[2] = {tolvi::r0main::kMessageTag | 2, 9};
    send(message, 2);
    uint32_t otherAnswer = 0;
    std::thread([&] { otherAnswer = engine->processAsyncMessages(false); }).join();
    EXPECT_EQ(otherAnswer, 0xE145u);
    EXPECT_TRUE(receiver.messages.empty());
    EXPECT_EQ(engine->tolviSynchronousWait(true), 0u);
    EXPECT_EQ(receiver.messages.size(), 1u);
}

class Work : public vk::Runnable {
public:
    void run() override { ++runs; }
    std::atomic<int> runs{0};
};

// The simulation thread: runs the queue until `done`.
template <class Done> void simulate(scx::SimulationEngine* engine, Done done) {
    for (int i = 0; i < 5000 && !done(); ++i) {
        engine->processDebug();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(EngineQueue, WorkThatRanAnswersOkAndRefusedWorkAnswersBusy) {
    Work work;
    std::atomic<uint32_t> status{99};
    std::thread debugger([&] { status = engine->runRunnableOnSimulationThread(work); });
    simulate(engine, [&] { return status != 99; });
    debugger.join();
    EXPECT_EQ(status, ruravi::REBO_STATUS_OK);
    EXPECT_EQ(work.runs, 1);

    engine->shutdown();
    status = 99;
    std::thread late([&] { status = engine->runRunnableOnSimulationThread(work); });
    simulate(engine, [&] { return status != 99; });
    late.join();
    EXPECT_EQ(status, ruravi::REBO_STATUS_TargetBusy);
    EXPECT_EQ(work.runs, 1);
}

// Records its value when it runs; given an engine, it then posts the step three further on.
class OrderedStep : public VKAsyncEvent {
public:
    OrderedStep(std::vector<int>& order, int value, scx::SimulationEngine* engine)
        : VKAsyncEvent(false), order_(order), value_(value), engine_(engine) {}
    uint32_t execute() override {
        order_.push_back(value_);
        if (engine_) engine_->postAsyncEvent(new OrderedStep(order_, value_ + 3, nullptr));
        return 0;
    }

private:
    std::vector<int>& order_;
    int value_;
    scx::SimulationEngine* engine_;
};

TEST_F(EngineQueue, EventsRunInPostingOrderAndMayPostMore) {
    std::vector<int> order;
    for (int value = 1; value <= 3; ++value)
        engine->postAsyncEvent(new OrderedStep(order, value, value == 1 ? engine : nullptr));
    engine->processDebug();
    EXPECT_THAT(order, ElementsAre(1, 2, 3, 4));
}

// The scheduler's callback takes what was queued when it came; what that work queued runs after a
// microsecond of simulated time (no global quantum), from the timer's expiry once the simulation's
// turn, as long in wall time as the share took, is over.
TEST_F(EngineQueue, TheSchedulersCallbackTakesOneShareAndATimerBringsItBackLater) {
    std::vector<int> order;
    vltest::FakeScheduler& scheduler = controller().scheduler;
    engine->postAsyncEvent(new OrderedStep(order, 1, engine));
    engine->postAsyncEvent(new OrderedStep(order, 2, nullptr));
    EXPECT_EQ(scheduler.runCallbacks(), 1u);
    EXPECT_THAT(order, ElementsAre(1, 2));
    EXPECT_EQ(scheduler.advance(999999), 0u);
    EXPECT_EQ(scheduler.pendingCallbacks(), 0u);
    EXPECT_EQ(scheduler.advance(1), 1u);
    // On a loaded machine the share may have lasted long enough that its turn is not over yet: the
    // timer then comes back a microsecond later, until it is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (scheduler.pendingCallbacks() == 0 && std::chrono::steady_clock::now() < deadline)
        ASSERT_EQ(scheduler.advance(1000000), 1u);
    EXPECT_EQ(scheduler.runCallbacks(), 1u);
    EXPECT_THAT(order, ElementsAre(1, 2, 4));
    EXPECT_EQ(scheduler.advance(10000000), 0u);
    EXPECT_EQ(engine->queuedAsyncEvents(), 0u);
}

TEST_F(EngineQueue, TheDebuggersResetResetsEverySubsystemBetweenItsPhaseEvents) {
    struct Phases : scx::SimulationPhaseObserver {
        void notifySimulationPhase(uint64_t, uint32_t phase) override { seen.push_back(phase); }
        std::vector<uint32_t> seen;
    } phases;
    engine->setPhaseObserver(&phases);
    engine->postAsyncEvent(new scx::SimulationEngine::ResetREBOEvent(engine));
    EXPECT_TRUE(phases.seen.empty());
    engine->processDebug();
    EXPECT_THAT(phases.seen, ElementsAre(13, 14, 15));
    engine->setPhaseObserver(nullptr);
}

} // namespace
