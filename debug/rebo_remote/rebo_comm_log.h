#pragma once
// Diagnostics of the remote REBO connection layer: one process-wide verbosity level (0 to 3) and
// one print lock, so that lines of different threads never interleave.  Every line begins with
// "server:REBOComm: ".  Error lines go to standard error with the errno and its text; information
// lines go to standard output and appear from level 2 on.

#include <mutex>

namespace rebocomm {

int logLevel();
void setLogLevel(int level);
// Takes a whole decimal number from 0 to 3; anything else leaves the level unchanged (false).
bool setLogLevelFromText(const char* text);
// The level from REBO_COMM_LOG, when it is set and valid.
void initLogLevelFromEnvironment();

// The lock held around every diagnostic line; always taken last.
std::mutex& printMutex();

// Printed when the level is at least minLevel (0: always).
void errorLine(int minLevel, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Always printed, on standard error, without an errno: what the server decided about a client.
void noticeLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Printed from level 2 on.
void infoLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text as formatted, on standard output under the print lock, without the prefix.
void printText(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace rebocomm
