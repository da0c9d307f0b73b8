/*
 * Keeps one process-wide count of connected debuggers and tells a single observer when it leaves
 * zero or returns to it. The count and the observer sit behind one mutex, which stays held during
 * the observer's call, so notifications arrive in the order of the changes. The keep-alive helper
 * at the end is independent of that state.
 */
#include "framework/util/debugger_presence.h"

#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <utility>

namespace fs {

namespace {

struct PresenceState {
    std::mutex mutex;
    uint64_t connections = 0;
    std::function<void(bool)> observer;
};

// Never destroyed: servers may count their last connections while the process exits.
PresenceState& presenceState() {
    static PresenceState* state = new PresenceState;
    return *state;
}

} // namespace

void DebuggerPresence::connected() {
    PresenceState& state = presenceState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Only the step from 0 to 1 notifies; a second debugger just raises the count.
    if (state.connections++ == 0 && state.observer) state.observer(true);
}

void DebuggerPresence::disconnected() {
    PresenceState& state = presenceState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // An unmatched call is ignored; decrementing the unsigned count at 0 would wrap it to a huge
    // value.
    if (state.connections == 0) return;
    if (--state.connections == 0 && state.observer) state.observer(false);
}

uint64_t DebuggerPresence::count() {
    PresenceState& state = presenceState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.connections;
}

void DebuggerPresence::setObserver(std::function<void(bool present)> observer) {
    PresenceState& state = presenceState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.observer = std::move(observer);
    if (state.observer) state.observer(state.connections != 0);
}

bool keepDebuggerConnectionAlive(int fd) {
    const int on = 1, idle = 60, interval = 10, probes = 6;
    // The chain stops at the first refusal, and options set before it stay set.
    return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
}

} // namespace fs
