#include "debug/rebo_remote/rebo_comm_log.h"

#include "framework/util/environment.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace rebocomm {

namespace {

std::atomic<int> gLevel{0};

const char* const kPrefix[] = {"server", ":", "REBOComm", ": "};

void writePrefix(FILE* stream) {
    for (const char* piece : kPrefix)
        std::fputs(piece, stream);
}

} // namespace

int logLevel() {
    return gLevel.load(std::memory_order_relaxed);
}

void setLogLevel(int level) {
    gLevel.store(level, std::memory_order_relaxed);
}

bool setLogLevelFromText(const char* text) {
    if (!text || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > 3) return false;
    setLogLevel(int(value));
    return true;
}

void initLogLevelFromEnvironment() {
    std::string text;
    if (VLEnvironmentVariables::try_get_env("REBO_COMM_LOG", text)) setLogLevelFromText(text.c_str());
}

std::mutex& printMutex() {
    static std::mutex mutex;
    return mutex;
}

// The prefix and the formatted text on standard error; the caller holds printMutex().
static void printPrefixed(const char* format, va_list args) {
    writePrefix(stderr);
    std::vfprintf(stderr, format, args);
}

void errorLine(int minLevel, const char* format, ...) {
    const int err = errno;
    if (logLevel() < minLevel) return;
    std::lock_guard<std::mutex> lock(printMutex());
    va_list args;
    va_start(args, format);
    printPrefixed(format, args);
    va_end(args);
    std::fprintf(stderr, ", errno = %d\n", err);
    std::fflush(stderr);
    errno = err;
    std::perror("");
    errno = err;
}

void noticeLine(const char* format, ...) {
    const int err = errno;
    std::lock_guard<std::mutex> lock(printMutex());
    va_list args;
    va_start(args, format);
    printPrefixed(format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    errno = err;
}

void infoLine(const char* format, ...) {
    const int err = errno;
    if (logLevel() < 2) return;
    std::lock_guard<std::mutex> lock(printMutex());
    writePrefix(stdout);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    errno = err;
}

void printText(const char* format, ...) {
    const int err = errno;
    std::lock_guard<std::mutex> lock(printMutex());
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
    errno = err;
}

} // namespace rebocomm
