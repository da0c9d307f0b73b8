#pragma once
// Component messages that nobody listens to: printed on standard output with the prefix of their
// severity (-2 fatal, -1 error, 0 warning, 1 information, 2 debug).

#include <cstdint>
#include <string>

namespace vk {

enum MessageSeverity : int32_t {
    SeverityFatal = -2,
    SeverityError = -1,
    SeverityWarning = 0,
    SeverityInfo = 1,
    SeverityDebug = 2,
};

// "FATAL ERROR: ", "ERROR: ", "WARNING: ", "INFO: ", "DEBUG: "; "" for any other value.
const char* severityPrefix(int32_t severity);

// Prefix, text and a newline on standard output, flushed.  A fatal message then aborts the process.
void printSeverityMessage(const std::string& text, int32_t severity);

} // namespace vk
