#include "model/base/severity_message.h"

#include <cstdlib>
#include <iostream>

namespace vk {

const char* severityPrefix(int32_t severity) {
    switch (severity) {
    case SeverityFatal:
        return "FATAL ERROR: ";
    case SeverityError:
        return "ERROR: ";
    case SeverityWarning:
        return "WARNING: ";
    case SeverityInfo:
        return "INFO: ";
    case SeverityDebug:
        return "DEBUG: ";
    default:
        return "";
    }
}

void printSeverityMessage(const std::string& text, int32_t severity) {
    std::cout << severityPrefix(severity) << text << std::endl;
    if (severity == SeverityFatal) std::abort();
}

} // namespace vk
