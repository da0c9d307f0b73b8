/*
 * Keeps one process-wide list of connections whose senders on the held thread went over their
 * limit. holdFor puts a connection on it and asks the host for a hold; update, lagging and forget
 * take it off again. The adapter's notedSlow flag is changed here together with the list, under
 * the same lock.
 */
#include "debug/tolvi/transport/tolvi_slow_peers.h"

#include "debug/tolvi/transport/tolvi_rpc_adapter_tcp.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace tolvi {
namespace impl {

namespace {

// The host is called under the lock: it takes no lock of a connection.  A connection's adapter
// leaves the list in its destructor, after the last sender through it and before its socket goes.
struct State {
    std::mutex lock;
    TolviSlowPeers::Host* host = nullptr;
    std::vector<TolviRpcAdapterTcp*> noted;
};

State& state() {
    static State s;
    return s;
}

} // namespace

void TolviSlowPeers::setHost(Host* host) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    // Taking the lock waits out a call into the previous host, so once this returns no function
    // here is still using that host.
    s.host = host;
}

bool TolviSlowPeers::holdFor(TolviRpcAdapterTcp* adapter) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.host || !s.host->isHeldThread()) return false;
    // A connection is listed once however often it sends over its limit, so a single erase removes
    // it.
    if (std::find(s.noted.begin(), s.noted.end(), adapter) == s.noted.end()) {
        s.noted.push_back(adapter);
        adapter->notedSlow.store(true);
    }
    return s.host->holdSoon();
}

bool TolviSlowPeers::stopAskedOnHeldThread() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.host && s.host->isHeldThread() && s.host->stopAsked();
}

bool TolviSlowPeers::onHeldThread() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.host && s.host->isHeldThread();
}

void TolviSlowPeers::forget(TolviRpcAdapterTcp* adapter) {
    // Read without the lock, so connections that were never noted skip it; the search below
    // decides, as another thread may have removed the entry meanwhile.
    if (!adapter->notedSlow.load()) return;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    const auto it = std::find(s.noted.begin(), s.noted.end(), adapter);
    if (it == s.noted.end()) return;
    s.noted.erase(it);
    adapter->notedSlow.store(false);
    if (s.host) s.host->peersMoved();
}

void TolviSlowPeers::update(TolviRpcAdapterTcp* adapter) {
    if (!adapter->notedSlow.load()) return;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    const auto it = std::find(s.noted.begin(), s.noted.end(), adapter);
    if (it == s.noted.end() || !adapter->caughtUp()) return;
    s.noted.erase(it);
    adapter->notedSlow.store(false);
    if (s.host) s.host->peersMoved();
}

bool TolviSlowPeers::lagging() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    // The walk goes on past a lagging connection: of three noted with only the second behind, the
    // first and third are dropped and the result is true.
    for (auto it = s.noted.begin(); it != s.noted.end();) {
        if (!(*it)->caughtUp()) {
            ++it;
            continue;
        }
        (*it)->notedSlow.store(false);
        it = s.noted.erase(it);
    }
    return !s.noted.empty();
}

} // namespace impl
} // namespace tolvi
