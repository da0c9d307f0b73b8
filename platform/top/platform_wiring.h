#pragma once
// The platform's connection list as data: 42 routines of rows, carried out in order by the top's
// constructor.  A row links one end to another once, or once per index of a run, maps a decoder
// range onto a target, or runs some of the per-core timer steps of one core.

#include <cstddef>
#include <cstdint>

namespace Validation_Pexacore_NMS {

constexpr int kNoIndex = -1;  // a port without index
constexpr int kRunIndex = -2; // the index of the row's run

// One end: a child's port (looked up by name, or by name and index), or an internal port of the top
// (child null).  A '#' in the child or port name stands for the run index in decimal.
struct WireEnd {
    const char* child;
    const char* port;
    int index;
    int runOffset; // added to the run index
};

enum class WireKind : uint8_t {
    Link,      // from -> to for each index of [first, last] (once when the ends use no run index)
    MapRange,  // from.child is a decoder: map [base, base + span] and connect the range port to `to`
    CoreSteps, // timer steps [stepFirst, stepLast] of core `first`
};

struct Wire {
    uint8_t routine;
    WireKind kind;
    WireEnd from;
    WireEnd to;
    uint16_t first;
    uint16_t last;
    // MapRange: the kept parameter giving the range's base (null: 0), the range's size less one, and
    // whether the target sees the range at offset 0 (else at the same addresses).
    const char* baseParameter;
    uint64_t span;
    bool targetAtZero;
    // CoreSteps, one-based.
    uint8_t stepFirst;
    uint8_t stepLast;
};

constexpr unsigned kWiringRoutines = 42;

// The whole list, in execution order (routine numbers never decrease).
const Wire* platformWires(size_t& count);
// The per-core timer steps (8, in order); their run index is the core.
const Wire* coreTimerSteps(size_t& count);
// The links made at init for each core, in order (13 control signals; 6 private interrupts); their
// run index is the core.
const Wire* coreControlSignalSteps(size_t& count);
const Wire* coreInterruptSteps(size_t& count);

} // namespace Validation_Pexacore_NMS
