#include "framework/component/time_conversion.h"

#include "framework/component/simulation_singleton_registry.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/fake_simulation_context.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using vk::v1_scheduler::SchedulerInterfaceForComponents;
using Source = SchedulerInterfaceForComponents::GlobalFrequencySource;

vk::SimulationContext* const kNoContext = nullptr;

// The scheduler cache is process-wide: every test starts and ends without it.
class TimeConversion : public ::testing::Test {
protected:
    void SetUp() override { vk::clearSchedulerCache(); }
    void TearDown() override { vk::clearSchedulerCache(); }
};

struct CycleCase {
    uint64_t cycles;
    double hz;
    uint64_t ticks;
};

TEST_F(TimeConversion, CyclesToTicksInEveryForm) {
    vltest::FakeScheduler scheduler(1e-12);
    vltest::FakeSimulationContext context(&scheduler);
    const CycleCase cases[] = {
        {1000, 1e9, 1000000}, {1, 3e9, 333},           {1, 4e12, 0}, {0, 1e9, 0}, {5, 0.0, 0},
        {3, 2e12, 2},         {1, 1.0, 1000000000000},
    };
    for (const CycleCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.cycles) + " cycles at " + std::to_string(c.hz) + " Hz");
        Source source(c.hz);
        uint64_t out = 12345;
        EXPECT_EQ(vk::cyclesToTicks(out, c.cycles, &scheduler, c.hz), c.ticks);
        EXPECT_EQ(out, c.ticks);
        out = 12345;
        EXPECT_EQ(vk::cyclesToTicks(out, c.cycles, &context, c.hz), c.ticks);
        EXPECT_EQ(out, c.ticks);
        EXPECT_EQ(vk::cyclesToTicks(out, c.cycles, &source, &scheduler), c.ticks);
        EXPECT_EQ(vk::cyclesToTicks(out, c.cycles, &source, &context), c.ticks);
    }
}

TEST_F(TimeConversion, TicksSecondsAndCycles) {
    vltest::FakeScheduler scheduler(1e-12);
    vltest::FakeSimulationContext context(&scheduler);
    const struct {
        uint64_t ticks;
        double hz;
        uint64_t cycles;
    } toCycles[] = {{1000, 1e9, 1}, {1, 1e8, 0}, {500, 1e9, 1}, {499, 1e9, 0}, {7, 0.0, 0}};
    for (const auto& c : toCycles) {
        SCOPED_TRACE(std::to_string(c.ticks) + " ticks at " + std::to_string(c.hz));
        Source source(c.hz);
        EXPECT_EQ(vk::ticksToCycles(c.ticks, &scheduler, c.hz), c.cycles);
        EXPECT_EQ(vk::ticksToCycles(c.ticks, &context, c.hz), c.cycles);
        EXPECT_EQ(vk::ticksToCycles(c.ticks, &source, &scheduler), c.cycles);
        EXPECT_EQ(vk::ticksToCycles(c.ticks, &source, &context), c.cycles);
    }
    const struct {
        double seconds;
        uint64_t ticks;
    } toTicks[] = {{1e-6, 1000000}, {4e-13, 0}, {5e-13, 1}, {0.0, 0}, {2.5e-3, 2500000000}};
    for (const auto& c : toTicks) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(vk::secondsToTicks(&scheduler, c.seconds), c.ticks);
        EXPECT_EQ(vk::secondsToTicks(&context, c.seconds), c.ticks);
    }
    EXPECT_DOUBLE_EQ(vk::ticksToSeconds(uint64_t(2500), &scheduler), 2.5e-9);
    EXPECT_DOUBLE_EQ(vk::ticksToSeconds(uint64_t(2500), &context), 2.5e-9);
    EXPECT_EQ(vk::getTickPeriod(&context), 1e-12);

    const struct {
        uint64_t ticks;
        const char* text;
    } texts[] = {
        {1500, "1.5e-09"}, {2500000000, "0.0025"}, {0, "0"}, {1, "1e-12"}, {123456789012345, "123.456789"}};
    for (const auto& c : texts) {
        EXPECT_EQ(vk::ticksToSecondsString(c.ticks, &scheduler), c.text);
        EXPECT_EQ(vk::ticksToSecondsString(c.ticks, &context), c.text);
    }

    // The scheduler forms need a scheduler.
    SchedulerInterfaceForComponents* none = nullptr;
    uint64_t out = 0;
    EXPECT_THROW(vk::cyclesToTicks(out, 1, none, 1e9), std::invalid_argument);
    EXPECT_THROW(vk::secondsToTicks(none, 1.0), std::invalid_argument);
    EXPECT_THROW(vk::ticksToSecondsString(out, none), std::invalid_argument);
}

TEST_F(TimeConversion, UnitOfTheTickPeriod) {
    const struct {
        double period;
        const char* unit;
    } cases[] = {{1e-15, "fs"},
                 {1e-12, "ps"},
                 {1e-9, "ns"},
                 {1e-6, "us"},
                 {1e-3, "ms"},
                 {1.0, "s"},
                 {2e-12, "tic"},
                 {1e-10, "tic"},
                 {0.0, "tic"},
                 {std::numeric_limits<double>::quiet_NaN(), "tic"},
                 {1e-12 * (1 + 1e-15), "tic"}};
    for (const auto& c : cases) {
        vltest::FakeScheduler scheduler(c.period);
        EXPECT_EQ(vk::getTimeUnitString(&scheduler), c.unit) << c.period;
    }
    EXPECT_EQ(vk::getTimeUnitString(nullptr), "tic");
}

TEST_F(TimeConversion, WithoutSchedulerTheContextFormsAnswerZeroUntilOneIsRegistered) {
    vltest::FakeSimulationContext context;
    Source source(1e9);
    uint64_t out = 9;
    EXPECT_EQ(vk::getSchedulerInterface(&context), nullptr);
    EXPECT_EQ(vk::cyclesToTicks(out, 1000, &context, 1e9), 0u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(vk::ticksToCycles(uint64_t(1000), &source, &context), 0u);
    EXPECT_EQ(vk::secondsToTicks(&context, 1.0), 0u);
    EXPECT_EQ(vk::ticksToSeconds(uint64_t(1000), &context), 0.0);
    EXPECT_EQ(vk::getTickPeriod(&context), 0.0);
    EXPECT_EQ(vk::ticksToSecondsString(uint64_t(1000), &context), "0");
    EXPECT_EQ(vk::getSchedulerInterface(kNoContext), nullptr);

    // A "scheduler" component that does not offer revision 1 is no scheduler either.
    ruravi::CAInterfaceRegistry old("scheduler", true);
    context.components().registerComponent("scheduler", &old);
    EXPECT_EQ(vk::getSchedulerInterface(&context), nullptr);

    vltest::FakeScheduler scheduler(1e-9);
    context.setScheduler(&scheduler);
    EXPECT_EQ(vk::getSchedulerInterface(&context), &scheduler);
    EXPECT_EQ(vk::secondsToTicks(&context, 1e-6), 1000u);
    // Once found, it serves every context, a null one too.
    EXPECT_EQ(vk::secondsToTicks(kNoContext, 1e-6), 1000u);
    vltest::FakeSimulationContext other;
    EXPECT_EQ(vk::getSchedulerInterface(&other), &scheduler);
    // The tick period is asked for on every call.
    scheduler.setTickPeriod(1e-6);
    EXPECT_EQ(vk::secondsToTicks(kNoContext, 1e-3), 1000u);
}

TEST_F(TimeConversion, TheEndOfASimulationForgetsItsScheduler) {
    uint64_t first = 0, second = 0;
    {
        vltest::FakeScheduler scheduler(1e-12);
        vltest::FakeSimulationContext context(&scheduler);
        first = vk::secondsToTicks(&context, 1e-6);
        vk::SingletonRegistry::releaseSimulation(&context);
    } // the scheduler is gone with its simulation
    vltest::FakeScheduler scheduler(1e-9);
    vltest::FakeSimulationContext context(&scheduler);
    second = vk::secondsToTicks(&context, 1e-6);
    EXPECT_EQ(first, 1000000u);
    EXPECT_EQ(second, 1000u);
    EXPECT_EQ(vk::getSchedulerInterface(kNoContext), &scheduler);
}

// Python's float arithmetic and printf-style formatting are the oracle.
TEST_F(TimeConversion, AgreesWithPythonOnPseudoRandomCases) {
    const double periods[] = {1e-12, 1e-9, 1e-15, 2.5e-11, 1.0 / 3e9};
    const double frequencies[] = {1e9, 3e9, 32768.0, 24e6, 1.5e9, 7.0, 100e6};
    uint64_t state = 0x243F6A8885A308D3ull;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 24; // up to 40 bits
    };
    std::ostringstream input;
    std::ostringstream ours;
    input.precision(17);
    for (int i = 0; i < 300; ++i) {
        const double period = periods[i % 5];
        const double hz = frequencies[(i / 5) % 7];
        const uint64_t count = next() >> (i % 24);
        const double seconds = static_cast<double>(next()) * 1e-12;
        vltest::FakeScheduler scheduler(period);
        uint64_t ticks = 0;
        vk::cyclesToTicks(ticks, count, &scheduler, hz);
        input << period << ' ' << hz << ' ' << count << ' ' << seconds << '\n';
        ours << ticks << ' ' << vk::ticksToCycles(count, &scheduler, hz) << ' '
             << vk::secondsToTicks(&scheduler, seconds) << ' ' << vk::ticksToSecondsString(count, &scheduler)
             << '\n';
        char printed[64];
        std::snprintf(printed, sizeof printed, "%.9g", period * static_cast<double>(count));
        EXPECT_EQ(vk::ticksToSecondsString(count, &scheduler), printed); // glibc's printf agrees too
    }
    vltest::TempDir dir;
    const std::string cases = dir.write("cases.txt", input.str());
    const char* script = R"(
import sys
top = 2**64 - 1  # counts beyond the 64-bit range saturate
for line in open(sys.argv[1]):
    p, f, n, s = line.split()
    p, f, n, s = float(p), float(f), int(n), float(s)
    c2t = 0 if (p == 0 or n == 0 or f == 0) else min(top, int(float(n) / f / p + 0.5))
    t2c = min(top, int((float(n) * p) * f + 0.5))
    s2t = min(top, int(s / p + 0.5))
    print(c2t, t2c, s2t, '%.9g' % (p * float(n)))
)";
    const vltest::CommandResult oracle =
        vltest::runCommand(vltest::python() + " -c " + vltest::shellQuote(script) + " " + vltest::shellQuote(cases));
    ASSERT_EQ(oracle.status, 0) << oracle.output;
    EXPECT_EQ(ours.str(), oracle.output);
}

} // namespace
