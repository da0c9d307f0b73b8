#pragma once
// What a breakpoint hit asks of an event stream: the name of an event-stream function and the
// stream it applies to.

#include <cstdint>
#include <string>

namespace tolvi {
namespace r0main {

struct BreakpointAction {
    std::string action;
    // All ones when the action names no stream.
    uint64_t esId = ~uint64_t(0);
};

} // namespace r0main
} // namespace tolvi
