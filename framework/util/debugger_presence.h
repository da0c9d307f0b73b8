#pragma once
// Debuggers connected to the process.  The debug servers count their clients' connections; the host
// keeps a simulation that has nothing left to happen alive while any is connected, so that a
// debugger of an idle system (every core waiting for an interrupt) keeps it.

#include <cstdint>
#include <functional>

namespace fs {

class DebuggerPresence {
public:
    // A connection came or went; any thread.
    static void connected();
    static void disconnected();
    static uint64_t count();
    // Told when the count leaves 0 (true) and when it comes back to 0 (false), and at once of the
    // present state; null to stop.  Called with the presence lock held: it must not call back.
    static void setObserver(std::function<void(bool present)> observer);
};

// Counts one connection while it lives.
class DebuggerConnection {
public:
    DebuggerConnection() { DebuggerPresence::connected(); }
    ~DebuggerConnection() { DebuggerPresence::disconnected(); }
    DebuggerConnection(const DebuggerConnection&) = delete;
    DebuggerConnection& operator=(const DebuggerConnection&) = delete;
};

} // namespace fs
