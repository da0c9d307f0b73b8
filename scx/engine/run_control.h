#pragma once
// The engine's run-control vocabulary: control targets (models that can run, step and stop at a debug
// point on request), the simulation-level faces a debugger connects through, and the exit-code
// records models report.  Kernel-free header.

#include "framework/component/parameter_info.h"
#include "framework/component/rebo_simulation.h"
#include "framework/component/rebo_types.h"
#include "framework/util/ca_interface.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ruravi {

class REBO;

} // namespace ruravi

namespace scx {

// A model that the engine runs, steps and stops at a debug point.
class ControlTarget {
public:
    virtual ~ControlTarget() = default;
    // True when the target accepted to run.
    virtual bool run() = 0;
    // True when the target accepted to step.
    virtual bool step(uint32_t count) = 0;
    // True when the stop is pending (the target reports through controlTargetHalted); false when it
    // stopped at once or cannot stop.
    virtual bool debug_stop() { return false; }
    virtual bool is_debuggable() = 0;
};

enum ControlTargetState : int32_t {
    CONTROL_TARGET_UNKNOWN = 0,
    CONTROL_TARGET_RUNNING = 1, // running, or a stop at a debug point is pending
    CONTROL_TARGET_AT_DEBUG = 2,
    CONTROL_TARGET_HALTED = 3, // halted, not at a debug point
};

enum StopMode : int32_t { SCX_STOP_ONE_DEBUGGABLE = 0, SCX_STOP_ALL_DEBUGGABLE = 1 };

// One exit code a model reported.
struct ExitCodeRecord {
    int32_t code = 0;
    std::string component; // trace path of the reporting component
    std::string kind;
    std::string reason; // empty when absent
};

// The process exit code: 1 when any error was counted, else 0; with model exit codes enabled, every
// record's code that is greater raises it.  Codes above 255 cannot pass through an exit status and
// become 255.
int decideExitCode(uint64_t errorSum, const std::vector<ExitCodeRecord>& records, bool modelExitCodesEnabled);

} // namespace scx
