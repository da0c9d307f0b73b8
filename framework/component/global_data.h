#pragma once
// Process-wide settings shared by every copy of the framework in the process (the executable's and
// each model library's), kept as the process singleton "GlobalData".  Its layout is shared across
// those copies: add fields only at the end.

#include <cstdint>
#include <map>
#include <string>

namespace vk {

struct GlobalData {
    // Non-zero when an optimisation level was given, or a plug-in list asked for plova.
    int32_t optLevelGiven = 0;
    int32_t optLevel = 1;
    std::map<std::string, std::string> values;

    // The process's object, created on first use.
    static GlobalData& instance();
};

} // namespace vk
