#pragma once
// The logger of every test-device class: printf-style messages with a level, written to the standard
// error stream when the console level admits them and emitted on the "VAL_LOGGING" trace source when
// the trace level admits them.

#include "framework/trace/typed_event_source.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace vk {
class ComponentTrace;
}

class TrickboxLogger {
public:
    // Longest formatted text (without the terminating zero) and longest traced text.
    static constexpr size_t kFormatLimit = 255;
    static constexpr uint16_t kTraceFieldSize = 128;

    // With a trace registry the "VAL_LOGGING" source is created and registered there (the registry
    // owns it from then on).
    TrickboxLogger(int32_t consoleLevel, int32_t traceLevel, vk::ComponentTrace* traceRegistry);
    virtual ~TrickboxLogger();
    TrickboxLogger(const TrickboxLogger&) = delete;
    TrickboxLogger& operator=(const TrickboxLogger&) = delete;

    // Writes and emits one finished text.
    virtual void log(int32_t level, const char* text);
    void vlog(int32_t level, const char* format, va_list arguments) __attribute__((format(printf, 3, 0)));
    static void logf(TrickboxLogger* logger, int32_t level, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    // Whether any sink takes a message of this level.
    bool admits(int32_t level) const {
        return consoleLevel_ >= level || (traceSource_ && traceLevel_ >= level);
    }

    // A later set-up changes the levels and keeps the traced source.
    void setLevels(int32_t consoleLevel, int32_t traceLevel) {
        consoleLevel_ = consoleLevel;
        traceLevel_ = traceLevel;
    }
    int32_t consoleLevel() const { return consoleLevel_; }
    int32_t traceLevel() const { return traceLevel_; }
    vk::EventSourceBase* traceSource() const { return traceSource_; }
    // Where console text goes; the standard error stream unless a test redirects it.
    void setConsole(std::FILE* stream) { console_ = stream; }

    // The level both sinks get from the test device's "trace" parameter.
    static int32_t levelFromTraceParameter(uint32_t trace);

private:
    int32_t consoleLevel_;
    int32_t traceLevel_;
    vk::EventSource<const char*>* traceSource_ = nullptr; // owned by the registry
    std::FILE* console_ = nullptr;
};

// The process-wide logger (console and trace level 2, no trace source) for code without its own.
TrickboxLogger& defaultTrickboxLogger();
void trickboxLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trickboxVLog(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));
