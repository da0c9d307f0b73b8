/*
 * Writes log lines and message traces of named channels to one process-wide stream. The
 * printf-style methods share writeLine(), which formats its text first and takes the log mutex
 * only for the output. logMessage() holds the mutex while rendering too, since traceLocked()
 * builds line heads and each head with a relative stamp changes lastTime. The clock and the sink
 * are shared by the whole process, while flags, lastTime and the name resolver belong to one
 * channel. A message that cannot be rendered becomes an error line instead of a partial trace.
 */
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_request_texts.h"

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_text.h"
#include "debug/tolvi/tolvi_value.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>

namespace tolvi {
namespace r0main {

namespace {

// Never destroyed: threads may still log while the process exits.
std::mutex& logMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

double systemNow() {
    using namespace std::chrono;
    return double(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count()) / 1e9;
}

// Never null, because setClock() stores systemNow in place of null; now() therefore calls it
// without a test.
std::atomic<TolviLogger::Clock> gClock{&systemNow};
std::atomic<std::ostream*> gSink{nullptr};

std::ostream& sink() {
    std::ostream* s = gSink.load();
    return s ? *s : std::cout;
}

// Holds the log mutex; a lock that cannot be taken leaves the writing unlocked rather than silent.
class LogLock {
public:
    LogLock() {
        try {
            logMutex().lock();
            locked_ = true;
        } catch (const std::system_error&) {
        }
    }
    ~LogLock() {
        // Unlocking a mutex that this thread does not hold is undefined behaviour, so a lock that
        // failed must not be undone.
        if (locked_) logMutex().unlock();
    }

private:
    bool locked_ = false;
};

double wallClockSeconds(double t) {
    // Subtracting the floor keeps the result from 0 up to 1000 for negative times too: 1234567.25
    // gives 567.25 and -0.5 gives 999.5.
    double s = t - 1000.0 * std::floor(t / 1000.0);
    // With six decimals 999.9999996 would round up to 1000.000000 and make the stamp one character
    // wider.
    return s > 999.999999 ? 999.999999 : s;
}

// The readable text of exactly the value range [begin, end).
std::string withoutBraces(const std::string& text) {
    // Cuts the first and last character whatever they are, so {a:1} gives a:1. The size test keeps
    // the subtraction from wrapping round.
    return text.size() < 2 ? std::string() : text.substr(1, text.size() - 2);
}

} // namespace

std::string formatTimeStamp(double seconds, bool wallClockForm) {
    char buf[64];
    if (wallClockForm)
        std::snprintf(buf, sizeof buf, "%010.6f:", wallClockSeconds(seconds));
    else
        std::snprintf(buf, sizeof buf, "%10.6f:", seconds);
    return buf;
}

TolviLogger::TolviLogger(const std::string& name) : name(name), lastTime(now()) {
    // Creates the mutex now if it does not exist yet, ahead of the channel's first log call.
    logMutex();
}

void TolviLogger::setClock(Clock clock) {
    gClock.store(clock ? clock : &systemNow);
}

double TolviLogger::now() {
    return gClock.load()();
}

void TolviLogger::setSink(std::ostream* s) {
    // Writers fetch the sink under this lock and use it until they flush, so the change waits for
    // a line in progress.
    LogLock lock;
    gSink.store(s);
}

std::string TolviLogger::makePrefix() {
    std::string out;
    double t = -1;
    bool haveT = false;
    if (flags & kStampWallClock) {
        t = now();
        haveT = true;
        out += formatTimeStamp(t, true);
    }
    if (flags & kStampRelative) {
        // A reading taken for the wall-clock stamp is reused unless it is negative, so both stamps
        // describe the same moment.
        if (!haveT || t < 0) t = now();
        const double d = t - lastTime;
        // Moves only when a relative stamp is made, so the first one counts from the construction
        // of the channel. From 10.0 to 10.0025 the stamp is 2500 microseconds, padded to six
        // places.
        lastTime = t;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%6lld:", (long long)std::llround(d * 1000000.0));
        out += buf;
    }
    return out;
}

void TolviLogger::writeLine(const char* kind, const char* format, va_list args) {
    std::string text;
    try {
        // Formatted before the lock is taken, so other threads do not wait for it. A formatting
        // error is logged in place of the text.
        text = impl::stringvprintf(format, args);
    } catch (const TolviErrorException& e) {
        text = std::string("(") + e.getFullMessage() + ")\n";
    }
    LogLock lock;
    std::ostream& os = sink();
    // No line feed is added, so the caller's format has to end with one. The head is built under
    // the lock because makePrefix() updates lastTime.
    os << lineHead() << kind << text;
    os.flush();
}

// The three printf-style methods differ only in the word they pass. On a channel named dbg without
// stamps, info("x=%d\n", 5) writes dbg:Info:x=5.
void TolviLogger::warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine("Warning:", format, args);
    va_end(args);
}

void TolviLogger::info(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine("Info:", format, args);
    va_end(args);
}

void TolviLogger::error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine("Error:", format, args);
    va_end(args);
}

std::string TolviLogger::instanceName(uint64_t instId) const {
    if (instanceNameResolver) {
        // logMessage() gets here with the log mutex held, and that mutex is not recursive, so a
        // resolver must not log through any channel. An empty result falls back to the numbered
        // name.
        std::string n = instanceNameResolver(instId);
        if (!n.empty()) return n;
    }
    return instId ? "instance." + std::to_string(instId) : "framework.GlobalInstance";
}

std::string TolviLogger::targetName(uint64_t instId) const {
    if (instanceNameResolver) {
        std::string n = instanceNameResolver(instId);
        if (!n.empty()) return n;
    }
    return instId ? "instance." + std::to_string(instId) : std::string();
}

std::string TolviLogger::formatMessageSummary(const uint64_t* message) {
    if (!message) return "(null message)";
    // A word that is no message header counts as one word, enough for the other overload to look
    // at its kind. A header with length 0 ends there as "Out of data."
    return formatMessageSummary(message, isMessageHeader(*message) ? messageLengthWords(*message) : 1);
}

std::string TolviLogger::formatMessageSummary(const uint64_t* message, uint64_t receivedWords) {
    if (!message) return "(null message)";
    if (receivedWords == 0) throw TolviErrorU64JsonEncodingError("Out of data.");
    const unsigned kind = messageKind(*message);
    std::string out;
    if (kind == 0xE0 || kind == 0xE1) {
        TolviReceivedRequest request(message, receivedWords);
        const TolviU64JsonRequestReader& rr = *request.request;
        if (rr.isNotification) {
            out = "NOT:";
        } else {
            const uint64_t id = rr.getRequestId();
            // The low half of the id is the request number, the high half the sending instance. Id
            // 0x300000005 without a resolver gives "REQ:5: instance.3".
            out = "REQ:" + std::to_string(id & 0xFFFFFFFFu) + ":";
            if (rr.method != "instanceRegistry_registerInstance") out += " " + instanceName(id >> 32);
        }
        out += " -> " + instanceName(message[2]) + " " + rr.method + "(";
        if (rr.paramsEnd > rr.paramsBegin)
            out += withoutBraces(readableU64JsonText(rr.paramsBegin, rr.paramsEnd));
        out += ")";
        return out;
    }
    if (kind == 0xE2) {
        const uint64_t length = checkResponseRange(message, message + receivedWords);
        // The end comes from the message's own length and not from receivedWords, so words
        // received after the message are not mistaken for error data.
        const uint64_t* end = message + length;
        out = "RES:" + std::to_string(message[1] & 0xFFFFFFFFu) + ": " + instanceName(message[2]) + " <- ";
        const int32_t code = int32_t(uint32_t(message[3]));
        TolviU64JsonReader r(message + 4, end);
        if (code != 0) {
            char hex[16];
            // The unsigned cast shows the 32-bit pattern: -176 prints as ffffff50. Eight digits
            // and the terminator fit the buffer.
            std::snprintf(hex, sizeof hex, "%x", unsigned(code));
            out += "error.code=" + errorCodeToText(code) + " (0x" + hex + "), error.message=";
            out += r.readString();
            if (!r.atEnd()) {
                TolviU64JsonReader data = r.valueRange();
                out += readableU64JsonText(data.cur, data.end);
            }
        } else {
            TolviU64JsonReader result = r.valueRange();
            out += "result=" + readableU64JsonText(result.cur, result.end);
        }
        return out;
    }
    throw TolviErrorTypeMismatch("Expected request, notification or response.");
}

void TolviLogger::traceLocked(std::ostream& os, const uint64_t* message, uint64_t receivedWords) {
    // UINT64_MAX means that the caller gave no word count, so there is nothing to compare. A null
    // message skips the check as well and gets its text from the chosen form.
    if (message && receivedWords != UINT64_MAX) {
        if (receivedWords == 0) throw TolviErrorU64JsonEncodingError("Out of data.");
        if (u64JsonValueSize(message) > receivedWords)
            throw TolviErrorU64JsonEncodingError("Message length exceeds data length.");
    }
    switch (flags & kTraceFormMask) {
    case 1: {
        // The summary is built before the line head, so a malformed message throws here without
        // having moved lastTime.
        std::string line = receivedWords == UINT64_MAX ? formatMessageSummary(message)
                                                       : formatMessageSummary(message, receivedWords);
        os << lineHead() << line << "\n";
        break;
    }
    case 2: {
        std::string head = lineHead();
        os << head << u64JsonToJsonString(message, Readable) << "\n";
        break;
    }
    case 3:
        dumpMessage(lineHead(), os, message, false);
        break;
    default:
        break;
    }
    // Independent of the form and with a head of its own, so its relative stamp counts from the
    // head before it.
    if (flags & kTraceWords) dumpU64Json(lineHead(), os, message);
}

void TolviLogger::logMessage(const uint64_t* message) {
    logMessage(message, UINT64_MAX);
}

void TolviLogger::logMessage(const uint64_t* message, uint64_t receivedWords) {
    // Forms 4 to 7 print nothing, like form 0. Without the word dump the method returns before it
    // takes the mutex.
    if ((flags & kTraceFormMask) == 0 || (flags & kTraceFormMask) > 3) {
        if (!(flags & kTraceWords)) return;
    }
    LogLock lock;
    std::ostream& os = sink();
    try {
        // Rendered first so that a failure leaves no half line behind.
        std::ostringstream text;
        traceLocked(text, message, receivedWords);
        os << text.str();
    } catch (const TolviErrorException& e) {
        std::string full;
        try {
            // Building the full message can itself throw; the class name then stands in for it.
            full = e.getFullMessage();
        } catch (...) {
            full = e.getClassName();
        }
        // A failure while reporting the failure is dropped, so that it does not reach the code
        // that asked for the trace.
        try {
            os << lineHead() << "(" << full << ")\n";
        } catch (...) {
        }
    } catch (const std::exception& e) {
        try {
            os << lineHead() << "(" << e.what() << ")\n";
        } catch (...) {
        }
    }
    os.flush();
}

} // namespace r0main
} // namespace tolvi
