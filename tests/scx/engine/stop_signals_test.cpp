// The stop signals' handler: during a run a first SIGINT or SIGTERM asks for the stop and the
// process goes on to its end; once the run's outputs are written there is nothing left to stop, and
// the first one ends the process at once.  Each case forks a process of its own.

#include "scx/engine/simconfig.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include <unistd.h>

namespace stop_signals_test {

namespace {

TEST(StopSignals, TheFirstSignalOfARunAsksForTheStopAndTheProcessGoesOn) {
    EXPECT_EXIT(
        {
            scx::scx_set_quiet(true);
            scx::scx_install_signal_handlers();
            std::raise(SIGTERM);
            _exit(scx::scx_stop_signal_received() ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST(StopSignals, AfterTheRunsOutputsTheFirstSignalEndsTheProcess) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        EXPECT_EXIT(
            {
                scx::scx_set_quiet(true);
                scx::scx_install_signal_handlers();
                scx::scx_end_at_once_on_signal();
                std::raise(sig);
                _exit(3);
            },
            ::testing::KilledBySignal(sig), "");
    }
}

} // namespace

} // namespace stop_signals_test
