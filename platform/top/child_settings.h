#pragma once
// What the platform writes into a child's construction parameters before it creates the child:
// bound values, derived from the kept platform parameters, which replace anything the user gave,
// and default-only ones, which the child's filter supplies when the user gave none.  One table of
// rows per child (or group of alike children); the rows are the only place these rules live.

#include "framework/component/params.h"

#include <cstdint>
#include <string>
#include <vector>

class ParameterFilter;

namespace Validation_Pexacore_NMS {

class PlatformValues;

// How the value is written: integers as decimal text of that width, bools as "0" or "1".
enum class SettingKind : uint8_t { U64, U32, I32, Bool, Text };

enum class SettingSource : uint8_t {
    Constant,        // the row's constant
    Kept,            // the kept parameter named by the row
    NotKept,         // the inverse of the kept bool named by the row
    CoreWord,        // the test device's configuration word of the row's core
    HasRme,          // "cpu.has_rme", or true when "cpu.rme_support_level" is 2
    RmeSupportLevel, // 2 when "cpu.has_rme", else "cpu.rme_support_level"
    InternalVgic,    // false with "enable-gicv3", else "enable-internal-vgic"
    SwitchRoute,     // 1 when "disable_trickbox", else 2
    SingleCore,      // "cpu.NUM_CORES" is 1
    Affinities,      // the first "cpu.NUM_CORES" entries of "gicv3.CPU-affinities"
    DefaultOnly,     // the filter's default, only when the user gave no value
};

// One setting, its key and kept name expanded for its core.
struct ChildSetting {
    std::string key;
    SettingKind kind;
    SettingSource source;
    std::string kept;
    int64_t constant;
    int core; // -1 outside a per-core block
};

// The settings of a child, in the order they are written; empty for a child the platform leaves
// as the user configured it.
std::vector<ChildSetting> childSettings(const std::string& child);

// The value a setting writes (as text), from the kept values; DefaultOnly has none.
std::string settingValue(const ChildSetting& setting, const PlatformValues& values);

// The configuration word of one core of the test device: bit 0 VINITHI, bits 1 and 14 CONFIG64,
// 15 CFGEND, 20 CP15SDISABLE, 22 TEINIT, 25 CP15SDISABLE2 of that core.
uint32_t coreWord(const PlatformValues& values, unsigned core);

// Writes the child's settings into its parameters.  The filter supplies default-only values; a
// child without a filter gets none of them.
void applyChildSettings(const std::string& child, const PlatformValues& values, ParameterFilter* filter,
                        vk::Params& parameters);

} // namespace Validation_Pexacore_NMS
