#pragma once
// Named log channels of the debug protocol.  Every channel of the process writes to one sink (the
// standard output unless a test replaces it) under one process-wide mutex, so lines of different
// threads never interleave.  A channel can trace messages as a summary line, as readable text or as
// a dump, with wall-clock and relative time stamps.

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace tolvi {
namespace r0main {

// "%10.6f:" of the seconds, or with wallClockForm "%010.6f:" of the seconds within the current
// 1000-second period, at most 999.999999.
std::string formatTimeStamp(double seconds, bool wallClockForm);

class TolviLogger {
public:
    // Trace flags.
    static constexpr uint32_t kTraceFormMask = 0x7; // 1 summary, 2 readable text, 3 message dump
    static constexpr uint32_t kTraceWords = 0x8;
    static constexpr uint32_t kStampWallClock = 0x10;
    static constexpr uint32_t kStampRelative = 0x20;

    explicit TolviLogger(const std::string& name);

    void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Traces one message by the flags.  Never throws: a message that cannot be rendered gives the
    // line head and the error's full message in parentheses.  With receivedWords the header's
    // length is checked against the words there are before anything else is read.
    void logMessage(const uint64_t* message);
    void logMessage(const uint64_t* message, uint64_t receivedWords);

    // The time-stamp part of a line head; updates lastTime.  Call under the log mutex.
    std::string makePrefix();
    // One line about a message (no head, no line feed); throws for a malformed message.
    std::string formatMessageSummary(const uint64_t* message);
    std::string formatMessageSummary(const uint64_t* message, uint64_t receivedWords);
    // The resolver's name, else "instance.<id>", else for 0 "framework.GlobalInstance".
    std::string instanceName(uint64_t instId) const;
    // The resolver's name, else "instance.<id>", else for 0 an empty text: how failed calls name
    // their target.
    std::string targetName(uint64_t instId) const;

    std::string name;
    std::function<std::string(uint64_t)> instanceNameResolver;
    uint32_t flags = 0;
    double lastTime;

    // Seconds since the epoch; tests replace the clock to get exact stamps.  Null restores it.
    using Clock = double (*)();
    static void setClock(Clock clock);
    static double now();
    // Where every channel writes; null restores the standard output.
    static void setSink(std::ostream* sink);

private:
    void writeLine(const char* kind, const char* format, va_list args);
    std::string lineHead() { return name + ":" + makePrefix(); }
    void traceLocked(std::ostream& os, const uint64_t* message, uint64_t receivedWords);
};

} // namespace r0main
} // namespace tolvi
