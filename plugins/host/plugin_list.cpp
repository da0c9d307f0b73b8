#include "plugins/host/plugin_list.h"

#include "framework/util/os.h"

namespace plugin_host {

namespace {

const char kInternalMarker[] = "<<internal><";
const char kQuietMarker[] = "<<quiet>>";
const char kExecPathMarker[] = "<<exec_path>>";

PluginListEntry parseEntry(std::string entry, std::ostream& errors) {
    PluginListEntry result;
    while (!entry.empty() && entry[0] == '|') {
        entry.erase(0, 1);
        const size_t close = entry.find('|');
        if (close == std::string::npos) {
            errors << "Error: Mismatched '|' in env_vars[i] at '" << entry << "'\n";
            break;
        }
        const std::string group = entry.substr(0, close);
        const size_t equals = group.find('=');
        if (equals == std::string::npos)
            result.parameters[group] = std::string();
        else
            result.parameters[group.substr(0, equals)] = group.substr(equals + 1);
        entry.erase(0, close + 1);
    }
    const size_t equals = entry.find('=');
    if (equals != std::string::npos) {
        result.instanceName = entry.substr(0, equals);
        result.specification = entry.substr(equals + 1);
    } else {
        result.specification = entry;
        result.instanceName = deriveInstanceName(entry);
    }
    return result;
}

} // namespace

std::string libraryPathOf(const std::string& specification, bool& quiet) {
    std::string path = specification;
    quiet = path.compare(0, sizeof kQuietMarker - 1, kQuietMarker) == 0;
    if (quiet) path.erase(0, sizeof kQuietMarker - 1);
    if (path.compare(0, sizeof kExecPathMarker - 1, kExecPathMarker) == 0) {
        std::string directory;
        fs::getExecutableDirectory(directory);
        path = directory + "/" + path.substr(sizeof kExecPathMarker - 1);
    }
    return path;
}

std::string deriveInstanceName(const std::string& specification) {
    const size_t internal = specification.find(kInternalMarker);
    if (internal != std::string::npos) {
        std::string name = specification.substr(internal + sizeof kInternalMarker - 1);
        if (name.size() >= 2) name.resize(name.size() - 2);
        return name;
    }
    const size_t slash = specification.find_last_of("/\\:");
    std::string name = slash == std::string::npos ? specification : specification.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

std::vector<PluginListEntry> parsePluginList(const std::string& list, std::ostream& errors) {
    std::vector<PluginListEntry> entries;
    size_t begin = 0;
    for (;;) {
        const size_t end = list.find_first_of(":;", begin);
        entries.push_back(parseEntry(list.substr(begin, end == std::string::npos ? std::string::npos : end - begin),
                                     errors));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return entries;
}

} // namespace plugin_host
