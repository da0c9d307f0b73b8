#pragma once
// The multi-threading domain configuration of a generated component, filled from its "mtdomains" and
// "mtdomains_tool_config" properties.

#include <cstdint>
#include <string>
#include <vector>

namespace vk {

struct MTDomainConfig {
    struct Argument {
        std::string text;
        int64_t position = 0; // offset in the substituted text
    };
    struct Tool {
        std::string name; // the entry's key, such as "tool"
        int64_t position = 0;
        std::vector<Argument> arguments;
    };

    std::string toolConfigText; // the property as written
    std::string toolConfig;     // after parameter substitution
    std::vector<Tool> tools;
    bool failed = false; // substituting or parsing the properties failed
};

} // namespace vk
