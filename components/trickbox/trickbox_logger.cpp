/*
 * Sends the trickbox's messages to a console stream and to a trace source, each with its own level
 * limit. The formatting calls end in vlog, which drops a message that no output admits, formats
 * the rest and passes the text to log. Callers without a logger of their own share a default one.
 */
#include "components/trickbox/trickbox_logger.h"

#include "framework/trace/component_trace.h"

#include <cstring>

TrickboxLogger::TrickboxLogger(int32_t consoleLevel, int32_t traceLevel, vk::ComponentTrace* traceRegistry)
    : consoleLevel_(consoleLevel), traceLevel_(traceLevel) {
    if (!traceRegistry) return;
    // The registry takes over ownership through release, and the logger keeps a plain pointer for
    // firing. The registry must therefore outlive the last log call.
    auto source = std::make_unique<vk::EventSource<const char*>>("VAL_LOGGING",
                                                                 "information messages from the trickbox");
    source->addField("message", "information message", YOL::v1::FIELD_TYPE_STRING, 0, kTraceFieldSize);
    traceSource_ = source.get();
    traceRegistry->addOwnedTraceSource(source.release());
}

TrickboxLogger::~TrickboxLogger() = default;

void TrickboxLogger::log(int32_t level, const char* text) {
    // A lower level is more important: a limit of 2 lets levels up to 2 through. The trace limit
    // below is tested independently.
    if (consoleLevel_ >= level) {
        std::FILE* stream = console_ ? console_ : stderr;
        std::fputs(text, stream);
    }
    if (traceSource_ && traceLevel_ >= level) {
        // The record and the bypass both get the text as the field can hold it.
        char cut[kTraceFieldSize];
        const size_t length = strnlen(text, kTraceFieldSize - 1);
        std::memcpy(cut, text, length);
        cut[length] = '\0';
        traceSource_->fire(cut);
    }
}

void TrickboxLogger::vlog(int32_t level, const char* format, va_list arguments) {
    // Tested before formatting to spare that work for messages nobody receives.
    if (!admits(level)) return;
    char buffer[kFormatLimit + 1];
    const int written = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    // After a formatting error the buffer's content cannot be relied on, so an empty text is
    // logged. Longer texts are cut at kFormatLimit characters.
    if (written < 0) buffer[0] = '\0';
    log(level, buffer);
}

void TrickboxLogger::logf(TrickboxLogger* logger, int32_t level, const char* format, ...) {
    if (!logger) logger = &defaultTrickboxLogger();
    va_list arguments;
    va_start(arguments, format);
    logger->vlog(level, format, arguments);
    va_end(arguments);
}

// The highest of the three bits wins: 5 gives 4, 3 gives 3, and 0 gives 1.
int32_t TrickboxLogger::levelFromTraceParameter(uint32_t trace) {
    if (trace & 4u) return 4;
    if (trace & 2u) return 3;
    if (trace & 1u) return 2;
    return 1;
}

TrickboxLogger& defaultTrickboxLogger() {
    // With no trace registry, this logger writes to the console only.
    static TrickboxLogger* logger = new TrickboxLogger(2, 2, nullptr); // lives until the process ends
    return *logger;
}

void trickboxVLog(const char* format, va_list arguments) {
    defaultTrickboxLogger().vlog(2, format, arguments);
}

void trickboxLog(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    trickboxVLog(format, arguments);
    va_end(arguments);
}
