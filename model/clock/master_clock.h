#pragma once
// The root clock of a platform: a constant 1 Hz source offered on "clk_out".

#include "framework/component/scheduler_interface.h"
#include "framework/component/standard_ports.h"
#include "model/base/scheduler_access.h"

#include <memory>
#include <string>

namespace vk {

class FrequencyConstant1Hz;

class MasterClock : public ComponentWithSchedulerAccess {
public:
    MasterClock(const std::string& name, SimulationContext* context);
    // Consumers are told null first.
    ~MasterClock() override;

    v1_scheduler::FrequencySource* getSource() const;

private:
    double rateInHz();
    uint64_t currentTicks();
    v1_scheduler::FrequencySource* getClock();
    void announceNoClock();
    void announceClock();
    void reset(int level);

    ClockSignal clk_out;
    std::unique_ptr<FrequencyConstant1Hz> source;
};

// A new master clock from the multi-threading-domain allocator.
MasterClock* createMasterClock(const char* name, SimulationContext* context);

// Factories of the scheduler-based library components; the caller releases them.
ComponentFactory* makeMasterClockFactory();

} // namespace vk
