#include "framework/component/time_conversion.h"

#include "framework/component/component_registry.h"
#include "framework/component/scheduler_interface.h"
#include "framework/component/simulation_context.h"

#include <sstream>
#include <stdexcept>

namespace vk {
namespace {

// Used on the simulation thread only.
SchedulerForComponents* g_scheduler = nullptr;

SchedulerForComponents* required(SchedulerForComponents* scheduler, const char* operation) {
    if (!scheduler) throw std::invalid_argument(std::string("vk::") + operation + ": null scheduler");
    return scheduler;
}

double periodOf(SchedulerForComponents* scheduler) {
    return scheduler ? scheduler->getTickPeriod() : 0.0;
}

uint64_t cyclesToTicksAt(uint64_t cycles, double frequency, SchedulerForComponents* scheduler) {
    const double period = periodOf(scheduler);
    if (period == 0.0 || cycles == 0 || frequency == 0.0) return 0;
    return v1_scheduler::truncateTicks(static_cast<double>(cycles) / frequency / period + 0.5);
}

uint64_t ticksToCyclesAt(uint64_t ticks, double frequency, SchedulerForComponents* scheduler) {
    return v1_scheduler::truncateTicks(static_cast<double>(ticks) * periodOf(scheduler) * frequency + 0.5);
}

uint64_t secondsToTicksAt(double seconds, SchedulerForComponents* scheduler) {
    const double period = periodOf(scheduler);
    if (period == 0.0) return 0;
    return v1_scheduler::truncateTicks(seconds / period + 0.5);
}

std::string secondsText(double seconds) {
    std::ostringstream out;
    out.flags(std::ios_base::fmtflags());
    out.precision(9);
    out << seconds;
    return out.str();
}

} // namespace

SchedulerForComponents* getSchedulerInterface(SimulationContext* context) {
    if (g_scheduler) return g_scheduler;
    if (!context) return nullptr;
    ruravi::CAInterface* global = context->getGlobalInterface();
    if (!global) return nullptr;
    auto* components =
        static_cast<ComponentRegistry*>(global->ObtainInterface("vk.ComponentRegistry", 0, nullptr));
    if (!components) return nullptr;
    ruravi::CAInterface* component = components->getComponent("scheduler");
    if (!component) return nullptr;
    g_scheduler = static_cast<SchedulerForComponents*>(component->ObtainInterface(
        SchedulerForComponents::kInterfaceName, SchedulerForComponents::kInterfaceRevision, nullptr));
    return g_scheduler;
}

void clearSchedulerCache() {
    g_scheduler = nullptr;
}

uint64_t cyclesToTicks(uint64_t& ticks, uint64_t cycles, FrequencySourceForComponents* source,
                       SimulationContext* context) {
    const double frequency = source->getFrequency();
    return ticks = cyclesToTicksAt(cycles, frequency, getSchedulerInterface(context));
}

uint64_t cyclesToTicks(uint64_t& ticks, uint64_t cycles, FrequencySourceForComponents* source,
                       SchedulerForComponents* scheduler) {
    const double frequency = source->getFrequency();
    return ticks = cyclesToTicksAt(cycles, frequency, required(scheduler, "cyclesToTicks"));
}

uint64_t cyclesToTicks(uint64_t& ticks, uint64_t cycles, SimulationContext* context, double frequencyHz) {
    return ticks = cyclesToTicksAt(cycles, frequencyHz, getSchedulerInterface(context));
}

uint64_t cyclesToTicks(uint64_t& ticks, uint64_t cycles, SchedulerForComponents* scheduler,
                       double frequencyHz) {
    return ticks = cyclesToTicksAt(cycles, frequencyHz, required(scheduler, "cyclesToTicks"));
}

uint64_t ticksToCycles(const uint64_t& ticks, FrequencySourceForComponents* source,
                       SimulationContext* context) {
    const double frequency = source->getFrequency();
    return ticksToCyclesAt(ticks, frequency, getSchedulerInterface(context));
}

uint64_t ticksToCycles(const uint64_t& ticks, FrequencySourceForComponents* source,
                       SchedulerForComponents* scheduler) {
    const double frequency = source->getFrequency();
    return ticksToCyclesAt(ticks, frequency, required(scheduler, "ticksToCycles"));
}

uint64_t ticksToCycles(const uint64_t& ticks, SimulationContext* context, double frequencyHz) {
    return ticksToCyclesAt(ticks, frequencyHz, getSchedulerInterface(context));
}

uint64_t ticksToCycles(const uint64_t& ticks, SchedulerForComponents* scheduler, double frequencyHz) {
    return ticksToCyclesAt(ticks, frequencyHz, required(scheduler, "ticksToCycles"));
}

uint64_t secondsToTicks(SimulationContext* context, double seconds) {
    return secondsToTicksAt(seconds, getSchedulerInterface(context));
}

uint64_t secondsToTicks(SchedulerForComponents* scheduler, double seconds) {
    return secondsToTicksAt(seconds, required(scheduler, "secondsToTicks"));
}

double ticksToSeconds(const uint64_t& ticks, SimulationContext* context) {
    return periodOf(getSchedulerInterface(context)) * static_cast<double>(ticks);
}

double ticksToSeconds(const uint64_t& ticks, SchedulerForComponents* scheduler) {
    return required(scheduler, "ticksToSeconds")->getTickPeriod() * static_cast<double>(ticks);
}

double getTickPeriod(SimulationContext* context) {
    return periodOf(getSchedulerInterface(context));
}

std::string getTimeUnitString(SchedulerForComponents* scheduler) {
    if (!scheduler) return "tic";
    static const struct {
        double period;
        const char* unit;
    } kUnits[] = {{1e-15, "fs"}, {1e-12, "ps"}, {1e-9, "ns"}, {1e-6, "us"}, {1e-3, "ms"}, {1.0, "s"}};
    const double period = scheduler->getTickPeriod();
    for (const auto& unit : kUnits) {
        if (period == unit.period) return unit.unit;
    }
    return "tic";
}

std::string ticksToSecondsString(const uint64_t& ticks, SimulationContext* context) {
    SchedulerForComponents* scheduler = getSchedulerInterface(context);
    if (!scheduler) return "0";
    return secondsText(scheduler->getTickPeriod() * static_cast<double>(ticks));
}

std::string ticksToSecondsString(const uint64_t& ticks, SchedulerForComponents* scheduler) {
    return secondsText(required(scheduler, "ticksToSecondsString")->getTickPeriod() *
                       static_cast<double>(ticks));
}

} // namespace vk
