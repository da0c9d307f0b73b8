#pragma once
// Offered by a scheduler (ObtainInterface) that can tell a thread it is alone: for how long nothing
// else of the simulation can act.  A thread may then run its next quanta before it waits, waiting
// once for all of them later: no one can tell the difference, as no one else runs meanwhile.

#include "framework/util/ca_interface.h"

#include <cstdint>

namespace vk {
namespace v1_scheduler {

class SchedulerRunAhead : public ruravi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "SchedulerRunAhead0";
    static constexpr uint32_t kInterfaceRevision = 0;

    // Asked by the running thread: ticks from now before which no other process, event, timer,
    // request or stop of the simulation can act, and that the thread may therefore spend before it
    // waits.  0 when something can act now or the thread must wait as usual; ~0 when nothing is due
    // at all.
    virtual uint64_t quietTicks() = 0;
    // Told by a thread before it waits for the time it ran ahead: it is `ticks` ahead of now.  A
    // stop asked meanwhile from outside takes effect at that time, where the thread's own time is.
    virtual void aheadBy(uint64_t ticks) = 0;
};

// A thread whose next quantum another thread may run for it while it waits (SchedulerQuantumBatch).
class BatchedQuanta {
public:
    // The next quantum may run so: nothing follows or watches the thread step by step, no stop is
    // asked for, and nothing is left over from its last quantum.
    virtual bool quantumBatchable() = 0;
    // Runs the next quantum now, fenced: it stops before anything that reaches outside the thread.
    // Not run when its time could reach `limitTicks`.  Answers the ticks of a quantum run whole,
    // which the thread then owes; 0 otherwise, and what is left of the quantum runs on the thread's
    // own turn.
    virtual uint64_t runBatchedQuantum(uint64_t limitTicks) = 0;
    // runBatchedQuantum as a plain function, taken once per batch: a batch calls it quantum after
    // quantum, so a thread may hand out one without the virtual call.
    struct Runner {
        uint64_t (*run)(void* self, uint64_t limitTicks);
        void* self;
        uint64_t operator()(uint64_t limitTicks) const { return run(self, limitTicks); }
    };
    virtual Runner quantumRunner() {
        return Runner{[](void* self, uint64_t limitTicks) {
                          return static_cast<BatchedQuanta*>(self)->runBatchedQuantum(limitTicks);
                      },
                      this};
    }

protected:
    ~BatchedQuanta() = default;
};

// Offered by a scheduler that wakes threads of one time in a defined order: the first of them may
// run the quanta of all of them in that order, quantum after quantum, while nothing else of the
// simulation can act; each thread then wakes once, at the time and in the turn its last quantum
// left it.
class SchedulerQuantumBatch : public ruravi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "SchedulerQuantumBatch0";
    static constexpr uint32_t kInterfaceRevision = 0;

    // wait(ticks) of `self` after a whole quantum.
    virtual void waitQuantum(uint64_t ticks, BatchedQuanta* self) = 0;
};

} // namespace v1_scheduler
} // namespace vk
