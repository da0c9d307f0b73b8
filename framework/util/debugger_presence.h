#pragma once
// Debuggers connected to the process.  The debug servers count their clients' connections once each
// is a debugger (a REBO channel bound to a target, a Tolvi client past its handshake); the host
// keeps a simulation that has nothing left to happen alive while any is connected, so that a
// debugger of an idle system (every core waiting for an interrupt) keeps it, and a port probe or a
// client that never got that far does not.

#include <atomic>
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

// Counts one connection from the moment it is a debugger (at once, or from join()) while it lives.
class DebuggerConnection {
public:
    explicit DebuggerConnection(bool joined = true) {
        if (joined) join();
    }
    ~DebuggerConnection() {
        if (joined_.exchange(false)) DebuggerPresence::disconnected();
    }
    DebuggerConnection(const DebuggerConnection&) = delete;
    DebuggerConnection& operator=(const DebuggerConnection&) = delete;
    // Counted from now on; a second join counts nothing more.  Any thread.
    void join() {
        if (!joined_.exchange(true)) DebuggerPresence::connected();
    }

private:
    std::atomic<bool> joined_{false};
};

// Sets TCP keep-alive on an accepted debug connection, so that a peer that vanished without closing
// (its machine gone, a cable pulled) ends it within minutes and leaves the simulation free to end:
// probes after 60 s of silence, every 10 s, 6 unanswered ends it.  False when the socket refused.
bool keepDebuggerConnectionAlive(int fd);

} // namespace fs
