// Debug clients that read the cores' instruction events as front ends do: Python over TCP and
// WebSocket against the real simulator.

#include "tests/platform/simulator_runs.h"
#include "tests/support/sanitizers.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tolvireaders {

namespace {

// A client that parses every batch of an INST event buffer for 10 s stays connected and keeps its
// instance while the simulation follows it; when it leaves its buffer goes, the simulation's speed
// comes back and no error line is printed; a client that lists the instances as the port is
// announced sees all of them; a WebSocket client that never reads is cut after the stall time with
// a close frame and one line.
TEST(TolviReaders, AParsingReaderIsFollowedAndItsBufferGoesWithIt) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    // Under the sanitizers every event costs many times as much: a shorter read.
    vltest::expectCheckPassesOnABusyProgram("event_readers_check.py", vltest::kSanitized ? "READ_S=4" : "");
}

// A debugger that stops and runs the simulation ten times beside a reader at a tenth of its pace
// leaves the reader's backlog (the server's memory) where it was; another client's reads of the PC
// are answered within a second throughout, and the reader's own stop takes effect at once.
TEST(TolviReaders, PausesAndContinuesBesideASlowReaderKeepItsPace) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    // The sanitizers' allocator keeps what was freed for a while: the memory then says nothing of
    // the reader's backlog.
    vltest::expectCheckPassesOnABusyProgram("paused_readers_check.py", vltest::kSanitized ? "RSS_MB=0" : "");
}

} // namespace

} // namespace tolvireaders
