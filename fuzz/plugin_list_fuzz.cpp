// The plug-in lists of the environment: entries, parameter groups, instance names.
#include "plugins/host/plugin_list.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

// Feeds arbitrary text to the plug-in list parser and aborts when the entry count or a leftover
// delimiter contradicts how the text should split.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string list(reinterpret_cast<const char*>(data), size);
    std::ostringstream errors;
    const auto entries = plugin_host::parsePluginList(list, errors);
    const size_t separators = size_t(std::count_if(list.begin(), list.end(), [](char c) { return c == ':' || c == ';'; }));
    // Empty pieces count as entries too: "a;;b" has two separators and must give three, and empty
    // input must give one.
    if (entries.size() != separators + 1) std::abort();
    for (const plugin_host::PluginListEntry& entry : entries) {
        for (const std::string& text : {entry.instanceName, entry.specification})
            if (text.find_first_of(":;") != std::string::npos) std::abort();
        for (const auto& parameter : entry.parameters)
            if (parameter.first.find('|') != std::string::npos || parameter.second.find('|') != std::string::npos)
                std::abort();
        // The result is dropped; this call just has to survive whatever specification the parser
        // let through.
        plugin_host::deriveInstanceName(entry.specification);
    }
    return 0;
}
