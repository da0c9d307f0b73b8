#pragma once
// Conversions between clock cycles, seconds and scheduler ticks, and the silent, cached look-up of
// the scheduler from a simulation context.
//
// Every conversion takes its scheduler either from a simulation context (found through the context's
// component registry, "scheduler"; the context may be null) or directly (must not be null).  The
// context forms answer 0 when no scheduler can be found.  The tick period is asked for on every call.

#include <cstdint>
#include <string>

namespace vk {

class SimulationContext;

namespace v1_scheduler {
class SchedulerInterfaceForComponents;
class FrequencySource;
} // namespace v1_scheduler

using SchedulerForComponents = v1_scheduler::SchedulerInterfaceForComponents;
using FrequencySourceForComponents = v1_scheduler::FrequencySource;

// The scheduler of the simulation, or null.  The first scheduler found serves every later call,
// whatever context it passes, until clearSchedulerCache(); a failed look-up is tried again next time.
SchedulerForComponents* getSchedulerInterface(SimulationContext* context);
// Forgets the cached scheduler (the simulation that owned it has ended).
void clearSchedulerCache();

// ticks = cycles / frequency / tickPeriod + 0.5, truncated; 0 for no scheduler, a zero tick period,
// zero cycles or a zero frequency.  Also stored in `ticks`.
uint64_t cyclesToTicks(uint64_t& ticks, uint64_t cycles, FrequencySourceForComponents* source,
                       SimulationContext* context);
uint64_t cyclesToTicks(uint64_t& ticks, uint64_t cycles, FrequencySourceForComponents* source,
                       SchedulerForComponents* scheduler);
uint64_t cyclesToTicks(uint64_t& ticks, uint64_t cycles, SimulationContext* context, double frequencyHz);
uint64_t cyclesToTicks(uint64_t& ticks, uint64_t cycles, SchedulerForComponents* scheduler,
                       double frequencyHz);

// cycles = ticks * tickPeriod * frequency + 0.5, truncated.
uint64_t ticksToCycles(const uint64_t& ticks, FrequencySourceForComponents* source,
                       SimulationContext* context);
uint64_t ticksToCycles(const uint64_t& ticks, FrequencySourceForComponents* source,
                       SchedulerForComponents* scheduler);
uint64_t ticksToCycles(const uint64_t& ticks, SimulationContext* context, double frequencyHz);
uint64_t ticksToCycles(const uint64_t& ticks, SchedulerForComponents* scheduler, double frequencyHz);

// seconds / tickPeriod + 0.5, truncated; 0 for no scheduler or a zero tick period.
uint64_t secondsToTicks(SimulationContext* context, double seconds);
uint64_t secondsToTicks(SchedulerForComponents* scheduler, double seconds);

double ticksToSeconds(const uint64_t& ticks, SimulationContext* context);
double ticksToSeconds(const uint64_t& ticks, SchedulerForComponents* scheduler);

// 0.0 without a scheduler.
double getTickPeriod(SimulationContext* context);

// "fs", "ps", "ns", "us", "ms" or "s" for a tick period of exactly that unit, else (and for a null
// scheduler) "tic".
std::string getTimeUnitString(SchedulerForComponents* scheduler);

// The time in seconds in general notation with at most 9 significant digits ("1.5e-09", "0.0025").
std::string ticksToSecondsString(const uint64_t& ticks, SimulationContext* context);
std::string ticksToSecondsString(const uint64_t& ticks, SchedulerForComponents* scheduler);

} // namespace vk
