// Time conversions from a simulation context: the cached scheduler makes them cost what the forms
// that are handed the scheduler cost (one virtual call for the tick period), not a registry walk.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "framework/component/component_registry.h"
#include "framework/component/scheduler_interface.h"
#include "framework/component/simulation_context.h"
#include "framework/component/time_conversion.h"
#include "framework/util/ca_interface.h"

namespace {

// Only the tick period is asked for.
class PeriodOnlyScheduler : public vk::v1_scheduler::SchedulerInterfaceForComponents {
public:
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return this; }
    vk::v1_scheduler::Timer* createTimer(const char*, vk::v1_scheduler::TimerCallback*) override {
        return nullptr;
    }
    vk::v1_scheduler::ThreadSignal* createThreadSignal(const char*) override { return nullptr; }
    void wait(vk::v1_scheduler::ThreadSignal*) override {}
    void addCallback(vk::v1_scheduler::SchedulerCallback*) override {}
    void removeCallback(vk::v1_scheduler::SchedulerCallback*) override {}
    double getTickPeriod() override { return 1e-12; }
    void setTickPeriod(double) override {}
    vk::v1_scheduler::SchedulerThread* createThread(const char*,
                                                    vk::v1_scheduler::SchedulerRunnable*) override {
        return nullptr;
    }
    void stopRequest() override {}
    void stopAcknowledge(vk::v1_scheduler::SchedulerRunnable*) override {}
};

struct Context : vk::SimulationContext {
    PeriodOnlyScheduler scheduler;
    ruravi::CAInterfaceRegistry global{"global", true};
    vk::SimpleComponentRegistry components{&global};
    Context() {
        global.RegisterInterface("vk.ComponentRegistry", 0, &components);
        components.registerComponent("scheduler", &scheduler);
    }
    ruravi::CAInterface* getGlobalInterface() override { return &global; }
};

void BM_SecondsToTicksFromContext(benchmark::State& state) {
    Context context;
    double seconds = 1e-6;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vk::secondsToTicks(&context, seconds));
        seconds += 1e-12;
    }
    vk::clearSchedulerCache();
}
BENCHMARK(BM_SecondsToTicksFromContext);

void BM_SecondsToTicksFromScheduler(benchmark::State& state) {
    Context context;
    double seconds = 1e-6;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vk::secondsToTicks(&context.scheduler, seconds));
        seconds += 1e-12;
    }
}
BENCHMARK(BM_SecondsToTicksFromScheduler);

// What every call would cost without the cache.
void BM_SchedulerLookupUncached(benchmark::State& state) {
    Context context;
    for (auto _ : state) {
        vk::clearSchedulerCache();
        benchmark::DoNotOptimize(vk::getSchedulerInterface(&context));
    }
    vk::clearSchedulerCache();
}
BENCHMARK(BM_SchedulerLookupUncached);

} // namespace
