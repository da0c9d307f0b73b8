#include "plugins/itrace/bervix_output.h"

#include <unordered_set>

namespace bervix {

OutputHandle makeOutputHandle(std::FILE* stream) {
    return OutputHandle(stream, [](std::FILE* closing) {
        std::fflush(closing);
        if (closing != stdout && closing != stderr) std::fclose(closing);
    });
}

bool reportError(const std::string& text) {
    std::fprintf(stderr, "Error: %s\n", text.c_str());
    return false;
}

bool reportWarning(const std::string& text) {
    std::fprintf(stderr, "Warning: %s\n", text.c_str());
    return true;
}

std::pair<std::string, std::string> splitFileName(const std::string& name, const std::string& defaultName) {
    if (name.empty()) {
        if (defaultName.empty()) return {};
        return splitFileName(defaultName, "");
    }
    const size_t last = name.find_last_of("./\\");
    if (last == std::string::npos) return {name, ""};
    if (name[last] == '.') return {name.substr(0, last), name.substr(last)};
    if (last + 1 < name.size()) return {name, ""};
    // A directory: the default's file name goes into it.
    const size_t defaultSlash = defaultName.find_last_of("/\\");
    const std::string file = defaultSlash == std::string::npos ? defaultName : defaultName.substr(defaultSlash + 1);
    return splitFileName(name + file, "");
}

std::string shortName(const std::string& path, int components) {
    if (components < 0) return path;
    if (components == 0) return std::string();
    int dots = 0;
    for (size_t at = path.size(); at-- > 1;)
        if (path[at] == '.' && ++dots == components) return path.substr(at + 1);
    return path;
}

int uniqueSuffixLength(const std::vector<std::string>& paths) {
    std::unordered_set<std::string> seen;
    for (const std::string& path : paths)
        if (!seen.insert(path).second) {
            reportError("Need unique instance paths.");
            return -1;
        }
    for (int components = 1;; ++components) {
        seen.clear();
        bool repeated = false;
        for (const std::string& path : paths)
            if (!seen.insert(shortName(path, components)).second) {
                repeated = true;
                break;
            }
        // Ends at the latest when every short name is its whole path, and those differ.
        if (!repeated) return components;
    }
}

OutputHandle openPerCoreFile(const std::string& traceFile, const std::string& coreShortName, size_t numCores) {
    const auto [base, extension] = splitFileName(traceFile, kDefaultTraceFile);
    const std::string name = numCores == 1 ? base + extension : base + "_" + coreShortName + extension;
    std::FILE* stream = std::fopen(name.c_str(), "w");
    if (!stream) {
        reportError("Failed to open trace-file '" + name + "'");
        return nullptr;
    }
    std::printf("Writing to file '%s'.\n", name.c_str());
    return makeOutputHandle(stream);
}

} // namespace bervix
