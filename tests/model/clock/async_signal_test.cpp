// Asynchronous signals: requests from any thread, delivered on the simulation thread in order.

#include "framework/component/params.h"
#include "model/clock/async_signal.h"
#include "tests/model/clock/clock_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using clocktest::ClockTest;

namespace {

// The model side: requests on a control port (from its worker), work bound on a callback port.
class Requester {
public:
    // Connects both directions in the constructor. The log is shared between requesters, so that
    // the order across several signals can be seen, and it must outlive them.
    Requester(vk::ComponentBase* signal, std::vector<std::string>* log, std::string name)
        : log_(log), name_(std::move(name)) {
        callback.signal.addBehaviour(vk::BehaviourBinding(this, &Requester::work));
        // The signal calls into the model; the model calls into the signal.
        vk::connectPorts(signal->findPort("async_callback"), &callback);
        vk::connectPorts(&control, signal->findPort("async_control"));
    }
    void work() {
        // Takes no lock: requests may come from other threads, but the work itself runs where the
        // scheduler's callbacks are run.
        log_->push_back(name_);
        threads.push_back(std::this_thread::get_id());
    }

    vk::AsyncControl control;
    vk::AsyncCallback callback;
    std::vector<std::thread::id> threads;

private:
    std::vector<std::string>* log_;
    std::string name_;
};

std::unique_ptr<vk::AsyncSignal> makeSignal(const char* name, vk::SimulationContext* context) {
    vk::ComponentFactory* factory = vk::makeAsyncSignalFactory();
    std::unique_ptr<vk::ComponentBase> made(factory->instantiate(name, context, vk::Params()));
    factory->release();
    auto* signal = dynamic_cast<vk::AsyncSignal*>(made.get());
    // Ownership passes on only if the cast worked. Otherwise made still deletes the component, and
    // the caller gets null.
    if (signal) made.release();
    return std::unique_ptr<vk::AsyncSignal>(signal);
}

TEST_F(ClockTest, SignalsFromAWorkerArriveInOrderOnTheSimulationThread) {
    std::vector<std::string> log;
    auto first = makeSignal("top:first", &context);
    auto second = makeSignal("top:second", &context);
    ASSERT_TRUE(first && second);
    Requester a(first.get(), &log, "a");
    Requester b(second.get(), &log, "b");

    std::thread worker([&] {
        a.control.signal();
        b.control.signal();
        a.control.signal();
    });
    // Joining first makes sure that all three requests are queued, and the log still being empty
    // shows that the worker ran none of the work itself.
    worker.join();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(scheduler.runCallbacks(), 3u);
    // The two signals share one order, that of the requests, and are not served one signal after
    // the other.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "a"}));
    for (const std::thread::id& id : a.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(ClockTest, ManyWorkersLoseNothing) {
    std::vector<std::string> log;
    auto signal = makeSignal("top:signal", &context);
    Requester user(signal.get(), &log, "x");
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            // Four workers with 500 requests each must give 2000 deliveries, so requests that are
            // still waiting may not be merged into one.
            for (int i = 0; i < 500; ++i)
                user.control.signal();
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(scheduler.runCallbacks(), 2000u);
    EXPECT_EQ(log.size(), 2000u);
}

// Dispatch is settled on the simulation thread when ports are connected, however long the chain of
// ports in front of "async_control" and in whatever order it is built.
TEST_F(ClockTest, CallersAreResolvedWhenConnected) {
    auto signal = makeSignal("top:signal", &context);
    // Builds the binding that a connector has while its target is still to be resolved at the
    // first call. A dispatch that differs from it was settled beforehand.
    const auto lazy = [](vk::ConcreteConnectorBaseT<void>& connector) {
        return vk::BehaviourBinding(&connector, &vk::ConcreteConnectorBaseT<void>::resolveAndCall);
    };

    vk::AsyncControl worker, relay;
    vk::connectPorts(&relay, signal->findPort("async_control"));
    // The relay is already connected to the signal, so this covers a caller added at the far end
    // of an existing chain.
    vk::connectPorts(&worker, &relay); // joins the chain later
    EXPECT_NE(worker.signal.dispatch().callBinding, lazy(worker.signal));
    EXPECT_NE(relay.signal.dispatch().callBinding, lazy(relay.signal));

    // The first call comes from another thread, where resolving at that moment would be too late
    // for the rule above.
    std::thread([&] { worker.signal(); }).join();
    EXPECT_EQ(scheduler.runCallbacks(), 1u);
}

TEST_F(ClockTest, SignalsAreAlwaysQueued) {
    std::vector<std::string> log;
    auto signal = makeSignal("top:signal", &context);
    Requester user(signal.get(), &log, "x");
    // A request made on the simulation thread gets no shortcut, so the work does not run inside
    // the caller's own call.
    user.control.signal(); // from the simulation thread too
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(scheduler.pendingCallbacks(), 1u);
    scheduler.runCallbacks();
    EXPECT_EQ(log.size(), 1u);
    // Runs the work at once, without the queue: the log grows although runCallbacks() is not
    // called again.
    signal->invokeCallback(); // the direct way
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(ClockTest, DestroyedSignalDropsItsDeliveries) {
    std::vector<std::string> log;
    auto signal = makeSignal("top:signal", &context);
    {
        Requester user(signal.get(), &log, "x");
        user.control.signal();
        user.control.signal();
        // Destroyed while two deliveries are pending and the requester is still connected. The
        // signal must withdraw its deliveries, or the scheduler would call into a deleted object.
        signal.reset();
    }
    EXPECT_EQ(scheduler.pendingCallbacks(), 0u);
    EXPECT_EQ(scheduler.runCallbacks(), 0u);
    EXPECT_TRUE(log.empty());
}

TEST_F(ClockTest, SignalWithoutAUserDoesNothing) {
    auto signal = makeSignal("top:signal", &context);
    vk::AsyncControl control;
    // Only the control side is connected, so the request has nobody to reach.
    vk::connectPorts(&control, signal->findPort("async_control"));
    testing::internal::CaptureStderr();
    control.signal();
    // The delivery is queued and counted all the same; it just ends without work and without a
    // complaint.
    EXPECT_EQ(scheduler.runCallbacks(), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(AsyncSignalConstruction, NeedsAScheduler) {
    testing::internal::CaptureStdout();
    // Unlike a component that accepts a null scheduler, the signal refuses to be built, after the
    // base has printed its reason.
    EXPECT_THROW(vk::AsyncSignal("top:signal", nullptr), std::runtime_error);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("simulation context may not be NULL"),
              std::string::npos);
}

} // namespace
