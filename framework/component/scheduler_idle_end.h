#pragma once
// Offered by a scheduler (ObtainInterface) that ends a run with nothing left to happen at once, at
// the time the last worker began to wait, rather than at the end of simulated time.  Nothing is left
// to happen when every worker thread (a processor core) waits for what only the rest of the
// simulation could give it, nothing runs or is due at the current time, and all that is due later
// only keeps count: timers and threads marked so (a counter's running count, a time limit).

#include "framework/component/scheduler_interface.h"
#include "framework/util/ca_interface.h"

namespace vk {
namespace v1_scheduler {

class SchedulerIdleEnd : public ruravi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "SchedulerIdleEnd0";
    static constexpr uint32_t kInterfaceRevision = 0;

    // A worker joins or leaves; while none has joined, a run never ends so.
    virtual void addWorker() = 0;
    virtual void removeWorker() = 0;
    // wait(signal) of a worker with nothing to do until the signal comes (WFI, WFE, a stop for good,
    // a reset held).
    virtual void waitIdle(ThreadSignal* signal) = 0;
    // The timer's expiries, or the thread's timed waits, change nothing the workers wait for.
    virtual void keepsCountOnly(Timer* timer) = 0;
    virtual void keepsCountOnly(SchedulerThread* thread) = 0;
};

} // namespace v1_scheduler
} // namespace vk
