#pragma once
// The two window maps a user gives the platform as JSON texts: per core, the bases of its
// memory-mapped debug components ("cpu.debug_components_mmap_address") and of its activity monitor
// ("cpu.amu_mmap_address").  A map is read and checked whole before anything uses it.

#include "framework/json/json_value.h"

#include <array>
#include <cstdint>
#include <string>

namespace Validation_Pexacore_NMS {

enum class WindowMapKind { DebugComponents, Amu };

// One debug-component window (unset while start is 0), in the order rom, ed, cti, pmu, etm, trbu.
struct DebugWindow {
    uint64_t start = 0;
    uint64_t end = 0;
    bool operator==(const DebugWindow& other) const { return start == other.start && end == other.end; }
};
enum DebugKind { Rom, Ed, Cti, Pmu, Etm, Trbu, kDebugKinds };
using DebugWindows = std::array<DebugWindow, kDebugKinds>;

// The map in `text`, null when the text is blank.  Throws std::runtime_error naming `parameter`
// when the text is not one JSON value (with the reader's report) or the value is not a map of the
// kind: an object whose "cores" is an array of objects; a debug element has unsigned "ed", "cti",
// "pmu" and "etm", optionally "rom" and "trbu" (which may also be null); an AMU element below
// `cores` has an unsigned "amu" (later elements are not read).
vk::JSONValue readWindowMap(const char* parameter, const std::string& text, WindowMapKind kind,
                            uint64_t cores);

// For each kind, the span of its 4 KiB frames over all cores (bases of 0 left out).
DebugWindows debugComponentWindows(const vk::JSONValue& map);

// Core `core`'s AMU base, 0 when the map is null or has no element for the core.
uint64_t amuBaseOf(const vk::JSONValue& map, uint32_t core);

// start + span, or the top of the address space when that would wrap.
uint64_t windowEnd(uint64_t start, uint64_t span);

} // namespace Validation_Pexacore_NMS
