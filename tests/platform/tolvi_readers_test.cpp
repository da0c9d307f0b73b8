// Debug clients that read the cores' instruction events as front ends do: Python over TCP and
// WebSocket against the real simulator.

#include "tests/platform/simulator_runs.h"
#include "tests/support/sanitizers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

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

// A buffer whose one batch is larger than twice the send limit (16 MiB of events against a 64 KiB
// limit): the simulation thread sending it waits in place only until a debugger's request comes, which
// the simulation then serves between instructions.  Before, the other client's reads and the
// debugger's stop waited for the reader to take the batch down (7 s and more).
TEST(TolviReaders, ABatchLargerThanTheLimitKeepsNoDebuggerWaiting) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    // The backlog may hold the one batch (some 36 MB of text) beside what the limit allows.
    vltest::expectCheckPassesOnABusyProgram(
        "paused_readers_check.py", std::string("TOLVI_TCP_SEND_BUFFER_LIMIT=65536 BUFFER_SIZE=16777216 SLOW_BATCHES=0 "
                                               "STOP_BY=debugger CYCLES=3 ") +
                                       (vltest::kSanitized ? "RSS_MB=0" : "RSS_MB=100"));
}

} // namespace

} // namespace tolvireaders
