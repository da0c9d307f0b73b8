#pragma once
// Hands a request from any thread to the simulation thread: "signal" on "async_control" (any
// thread) queues one delivery with the scheduler; the simulation thread then calls "signal" on
// "async_callback", where the requesting model has bound its work.

#include "framework/component/scheduler_interface.h"
#include "framework/component/standard_ports.h"
#include "model/base/scheduler_access.h"

#include <memory>
#include <string>

namespace vk {

class AsyncSignal;

class AsyncSignalSchedulerCallback : public v1_scheduler::SchedulerCallback {
public:
    AsyncSignalSchedulerCallback(AsyncSignal* owner, const std::string& name) : owner_(owner), name_(name) {}

    const char* getName() const override { return name_.c_str(); }
    // Simulation thread: the delivery.
    void schedulerCallback() override;

private:
    AsyncSignal* owner_;
    std::string name_;
};

class AsyncSignal : public ComponentWithSchedulerAccess {
public:
    // Refuses to be built without a scheduler (std::runtime_error).
    AsyncSignal(const std::string& name, SimulationContext* context);
    // Deliveries still queued are dropped.
    ~AsyncSignal() override;

    // Calls the user on the calling thread, without the queue.
    void invokeCallback();

private:
    friend class AsyncSignalSchedulerCallback;

    void request();
    void prepareCallers();

    std::unique_ptr<AsyncSignalSchedulerCallback> schedulerCallback;
    AsyncCallback async_callback;
    AsyncControl async_control;
};

ComponentFactory* makeAsyncSignalFactory();

} // namespace vk
