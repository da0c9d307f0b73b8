#include "framework/util/configuration_lines.h"

#include "framework/util/string_conversions.h"

namespace vk {

LineRead readBoundedLine(std::istream& in, std::string& line, size_t maxBytes) {
    line.clear();
    char c;
    while (in.get(c)) {
        if (c == '\n') return LineRead::Line;
        if (line.size() == maxBytes) return LineRead::TooLong;
        line.push_back(c);
    }
    if (in.bad()) return LineRead::Failed;
    return line.empty() ? LineRead::End : LineRead::Line;
}

bool readConfigurationLines(
    std::istream& in, const std::function<bool(unsigned, const std::string&, const std::string&)>& setting,
    const std::function<void(unsigned, const char*)>& problem) {
    bool ok = true;
    std::string line;
    for (unsigned number = 1;; ++number) {
        switch (readBoundedLine(in, line, kMaxConfigurationLine)) {
        case LineRead::End:
            return ok;
        case LineRead::Failed:
            problem(number, "I/O error while reading");
            return false;
        case LineRead::TooLong:
            problem(number, "line too long");
            return false;
        case LineRead::Line:
            break;
        }
        const size_t comment = line.find('#');
        if (comment != std::string::npos) line.erase(comment);
        trim(line);
        if (line.empty()) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            problem(number, "Missing '='");
            ok = false;
            continue;
        }
        std::string name = line.substr(0, equals);
        trim(name);
        if (name.empty()) {
            problem(number, "Missing lvalue");
            ok = false;
            continue;
        }
        std::string value = line.substr(equals + 1);
        trim(value);
        if (!setting(number, name, value)) ok = false;
    }
}

} // namespace vk
