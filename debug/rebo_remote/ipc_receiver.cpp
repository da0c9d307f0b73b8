#include "debug/rebo_remote/ipc_receiver.h"

#include "debug/rebo_remote/rebo_call_layer.h"
#include "debug/rebo_remote/rebo_comm_log.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using rebocomm::errorLine;
using rebocomm::infoLine;
using rebocomm::noticeLine;

namespace ruravi {

namespace {

const char kShutdown[] = "Shutdown";
const char kUpdate[] = "Update";
constexpr size_t kPipeRead = 100;

void closeFd(int& fd) {
    if (fd != -1) ::close(fd);
    fd = -1;
}

constexpr int64_t kMostBytes = int64_t(1) << 40;
constexpr int64_t kMostMs = 24 * 3600 * 1000;

bool sizeSetting(const char* name, size_t& value) {
    int64_t read = 0;
    if (!getEnvironmentSetting("SERVER", name, 1, kMostBytes, int64_t(value), read)) return false;
    value = size_t(read);
    return true;
}

bool msSetting(const char* name, int& value) {
    int64_t read = 0;
    if (!getEnvironmentSetting("SERVER", name, 1, kMostMs, value, read)) return false;
    value = int(read);
    return true;
}

void tcpCrash() {
    std::lock_guard<std::mutex> lock(rebocomm::printMutex());
    std::fputs("tcp crash\n", stdout);
    std::fflush(stdout);
}

} // namespace

IPCReceiver::~IPCReceiver() {
    if (m_thread.joinable() && !onReceiverThread()) stop();
    closeFd(m_updatePipe[0]);
    closeFd(m_updatePipe[1]);
    m_rwlockChannels.close();
    m_semConnect.close();
}

bool IPCReceiver::initialize(std::unique_ptr<TCPIPConnection> listener) {
    m_listener = std::move(listener);
    if (init()) return true;
    errorLine(0, "init() failed");
    return false;
}

bool IPCReceiver::initializeWithChannel(ChannelInfo* channel) {
    if (channel) m_channels.insert(channel);
    if (init()) return true;
    errorLine(0, "init() failed");
    return false;
}

bool IPCReceiver::readSettings(Settings& settings) {
    Settings read;
    // Each is read, so that every refused one is told at once.
    bool ok = sizeSetting("REBO_SEND_LIMIT", read.sendLimit);
    ok = msSetting("REBO_SEND_STALL_MS", read.sendStallMs) && ok;
    ok = sizeSetting("REBO_MAX_SEND_TOTAL", read.sendTotal) && ok;
    ok = msSetting("REBO_FRAME_TIMEOUT_MS", read.frameTimeoutMs) && ok;
    ok = sizeSetting("REBO_MAX_RECEIVE_TOTAL", read.receiveTotal) && ok;
    if (ok) settings = read;
    return ok;
}

bool IPCReceiver::init() {
    if (!readSettings(m_settings)) return false;
    if (!m_rwlockChannels.create(makeUniqueName("SD_RWLockChannels").c_str(), true)) {
        errorLine(0, "m_rwlockChannels.create(makeUniqueName(\"SD_RWLockChannels\").c_str(), true) failed");
        return false;
    }
    if (!m_semConnect.create(makeUniqueName("SD_SemaphoreConnect").c_str(), true, 0, 1)) {
        errorLine(0, "m_semConnect.create(makeUniqueName(\"SD_SemaphoreConnect\").c_str(), true, 0, 1) failed");
        return false;
    }
    if (::pipe2(m_updatePipe, O_CLOEXEC) != 0) {
        m_updatePipe[0] = m_updatePipe[1] = -1;
        errorLine(0, "pipe(m_updatePipe) != -1 failed");
        return false;
    }
    if (!m_semConnect.release(1)) {
        errorLine(0, "m_semConnect.release() failed");
        return false;
    }
    return true;
}

bool IPCReceiver::start() {
    if (m_thread.joinable()) return false;
    m_thread = std::thread([this] { run(); });
    return true;
}

bool IPCReceiver::writePipe(const char* text, size_t size) {
    for (;;) {
        const ssize_t n = ::write(m_updatePipe[1], text, size);
        if (n == ssize_t(size)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

bool IPCReceiver::stop() {
    // The thread cannot wait for itself.
    if (m_thread.joinable() && onReceiverThread()) return false;
    {
        NamedRWLockHold hold(m_rwlockChannels, false);
        m_shutdown = true;
        m_semConnect.release(1);
        if (m_thread.joinable() && !writePipe(kShutdown, 8)) return false;
    }
    if (m_thread.joinable()) m_thread.join();
    m_listener.reset();
    for (ChannelInfo* channel : m_channels) {
        channel->disconnect();
        delete channel;
    }
    m_channels.clear();
    closeFd(m_updatePipe[0]);
    closeFd(m_updatePipe[1]);
    return true;
}

bool IPCReceiver::send(const MessageBuffer& message, ChannelInfo* channel) {
    NamedRWLockHold hold(m_rwlockChannels, false);
    infoLine("Sending data size %d on channel %d", message.size(), channel ? channel->id() : 0);
    bool queued = false;
    bool sent = true;
    if (channel) {
        sent = channel->connection().sendMessage(message);
        queued = channel->connection().hasUnsent() || channel->connection().wasCut();
    } else {
        for (ChannelInfo* c : m_channels) {
            if (!c->getService()) continue;
            c->connection().sendMessage(message);
            queued = queued || c->connection().hasUnsent() || c->connection().wasCut();
        }
    }
    // The thread watches a queue only from its next pass on.
    if (queued && !onReceiverThread()) wake();
    return sent;
}

void IPCReceiver::wake() {
    if (!m_woken.exchange(true)) writePipe(kUpdate, sizeof kUpdate);
}

void IPCReceiver::enableConnections() {
    NamedRWLockHold hold(m_rwlockChannels, false);
    m_acceptConnections = true;
    // The thread watches the listener only while accepting: it rebuilds its set on waking.
    writePipe(kUpdate, sizeof kUpdate);
}

void IPCReceiver::disableConnections() {
    NamedRWLockHold hold(m_rwlockChannels, false);
    m_acceptConnections = false;
    writePipe(kUpdate, sizeof kUpdate);
}

int IPCReceiver::getPort() const {
    return m_listener ? m_listener->port() : 0;
}

size_t IPCReceiver::channelCount() {
    NamedRWLockHold hold(m_rwlockChannels, false);
    return m_channels.size();
}

bool IPCReceiver::closeChannel(ChannelInfo* channel) {
    // The receiver thread may already hold the lock shared from inside a callback.
    NamedRWLockHold hold(m_rwlockChannels, !onReceiverThread());
    if (!m_channels.count(channel)) return false;
    if (!writePipe(kUpdate, sizeof kUpdate)) return false;
    channel->disconnect();
    return true;
}

void IPCReceiver::run() {
    while (!m_shutdown) {
        try {
            if (!pass()) return;
        } catch (const std::exception&) {
            tcpCrash();
        }
    }
}

bool IPCReceiver::pass() {
    bool nothingToWatch;
    {
        NamedRWLockHold hold(m_rwlockChannels, false);
        nothingToWatch = !m_listener && m_channels.empty();
    }
    if (nothingToWatch) {
        infoLine("Before semaphore acquire, waiting for connection");
        m_semConnect.acquire(-1, 1);
        infoLine("Acquired semaphore, new connection added");
        return !m_shutdown;
    }

    // A wake-up written from now on shows in this pass's poll.
    m_woken = false;
    refillBudget();
    // The pipe first, then the listener (only while accepting: a waiting client would otherwise
    // wake the thread again and again), then every open channel: for what it sends unless it holds
    // a whole frame already (it is served first), and for its queue's room.
    std::vector<pollfd> fds;
    std::vector<ChannelInfo*> watched;
    fds.push_back(pollfd{m_updatePipe[0], POLLIN, 0});
    const bool accepting = m_listener && m_acceptConnections && (!m_acceptPaused || Clock::now() >= m_acceptRetryAt);
    if (accepting) fds.push_back(pollfd{m_listener->fd(), POLLIN, 0});
    const size_t firstChannel = fds.size();
    {
        NamedRWLockHold hold(m_rwlockChannels, false);
        for (ChannelInfo* channel : m_channels) {
            if (channel->isDisconnected()) continue;
            TCPIPConnection& connection = channel->connection();
            short events = connection.hasUnsent() ? short(POLLOUT) : short(0);
            if (!connection.holdsWholeFrame()) events = short(events | POLLIN | POLLPRI);
            if (!events) continue;
            fds.push_back(pollfd{connection.fd(), events, 0});
            watched.push_back(channel);
        }
    }

    infoLine("Before select on all sockets");
    int ready;
    do {
        ready = ::poll(fds.data(), nfds_t(fds.size()), nextTimeoutMs());
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        if (m_shutdown) {
            infoLine("After select, shutdown detected exiting loop");
            return false;
        }
        infoLine("select failed!");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !m_shutdown;
    }
    if (m_shutdown) {
        infoLine("After select, shutdown detected exiting loop");
        return false;
    }
    infoLine("After select, received signal on socket(s)");

    if (fds[0].revents) {
        char text[kPipeRead + 1] = {};
        ssize_t n;
        do {
            n = ::read(m_updatePipe[0], text, kPipeRead);
        } while (n < 0 && errno == EINTR);
        infoLine("Received event on update pipe: %s", text);
        // text ends in a NUL past what was read, so "Shutdown" alone counts as well.
        if (n >= 8 && std::memcmp(text, kShutdown, 8) == 0 && text[8] == '\0') return !m_shutdown;
    }

    if (accepting && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) && m_acceptConnections) acceptOne();

    // The calls that returned first: their time there counts before the requests that came since.
    takeReturns();
    // Everything that arrived is read now, so that a frame's arrival is known even while it waits.
    std::vector<ChannelInfo*> dead;
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < watched.size(); ++i) {
        ChannelInfo* channel = watched[i];
        const short revents = fds[firstChannel + i].revents;
        if (channel->isDisconnected()) continue;
        if ((revents & POLLOUT) && !channel->connection().flushUnsent()) {
            dead.push_back(channel);
            continue;
        }
        if (revents & POLLPRI) errorLine(1, "Exception Received on socket, channel id: %d", channel->id());
        if (!(revents & (POLLIN | POLLERR | POLLHUP))) continue;
        TCPIPConnection::Arrival arrival = TCPIPConnection::Arrival::Closed;
        try {
            arrival = channel->connection().fill();
        } catch (const std::exception&) {
            tcpCrash();
        }
        if (arrival == TCPIPConnection::Arrival::Closed) {
            dead.push_back(channel);
            infoLine("Client Disconnected, channel id = %d", channel->id());
        } else if (arrival == TCPIPConnection::Arrival::Frame) {
            m_turns[channel].standing.arrived(now);
        }
    }
    {
        NamedRWLockHold hold(m_rwlockChannels, false);
        m_unsentTotal = 0;
        for (ChannelInfo* channel : m_channels)
            m_unsentTotal += channel->connection().unsentBytes();
    }
    std::vector<ChannelInfo*> holding;
    {
        NamedRWLockHold hold(m_rwlockChannels, false);
        for (ChannelInfo* channel : m_channels) {
            if (channel->isDisconnected() || std::find(dead.begin(), dead.end(), channel) != dead.end()) continue;
            // A client cut for not reading gets no more answers: its requests are not served.
            if (channel->connection().wasCut())
                dead.push_back(channel);
            else if (channel->connection().holdsWholeFrame() && !sendBacklogged(channel))
                holding.push_back(channel);
        }
    }
    serveChannels(holding, dead);
    limitIncomplete(dead);
    limitUnsent(dead);
    dropDead(dead);
    return !m_shutdown;
}

void IPCReceiver::refillBudget() {
    const Clock::time_point now = Clock::now();
    const int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_budgetAt).count();
    m_budgetAt = now;
    m_budgetNs = std::min<int64_t>(kBusyBurstNs, m_budgetNs + int64_t(double(elapsed) * kBusyShare));
}

namespace {

// The share after a time of waiting.
double waitedShare(double share, std::chrono::steady_clock::duration waited, double recentNs) {
    return 1 - (1 - share) * std::exp(-double(std::chrono::nanoseconds(waited).count()) / recentNs);
}

// Cuts the clients that hold the most first until what all hold is within the limit; one holding
// no more than `spared` is kept.  `reason(held, total, text, size)` words each cut.  What all still
// hold is returned.
template <class Reason>
size_t cutLargestHoldersFirst(std::vector<std::pair<size_t, ChannelInfo*>>& holding, size_t total, size_t limit,
                              size_t spared, Reason reason, std::vector<ChannelInfo*>& dead) {
    std::sort(holding.begin(), holding.end(),
              [](const std::pair<size_t, ChannelInfo*>& a, const std::pair<size_t, ChannelInfo*>& b) {
                  return a.first > b.first;
              });
    for (const auto& held : holding) {
        if (total <= limit || held.first <= spared) break;
        char text[240];
        reason(held.first, total, text, sizeof text);
        held.second->connection().cut(text);
        dead.push_back(held.second);
        total -= held.first;
    }
    return total;
}

} // namespace

void IPCReceiver::takeReturns() {
    NamedRWLockHold hold(m_rwlockChannels, false);
    // Calls that the simulation thread handed over itself (requests that waited there behind the
    // channel's call) were charged nothing when handed over: they cost their time when they return
    // while the share applies.
    const bool applies = m_contended && m_contended();
    for (ChannelInfo* channel : m_channels) {
        const ChannelInfo::Returned returned = channel->takeReturned();
        if (!returned.calls) continue;
        Turn& turn = m_turns[channel];
        turn.returnedCalls += uint64_t(returned.calls);
        const int64_t cost =
            std::max(returned.ns * kHandedOverWeight,
                     returned.calls * (turn.chargeQuiet ? kQuietHandedOverLeastNs : kHandedOverLeastNs));
        const int64_t settled = std::min<int64_t>(turn.provisionalNs, int64_t(returned.calls) * turn.estimateNs);
        if (settled > 0 || applies)
            m_budgetNs = std::min(kBusyBurstNs, std::max(m_budgetNs + settled - cost, -2 * kBusyBurstNs));
        turn.provisionalNs -= settled;
        if (turn.chargeServed) turn.servedNs += cost;
        turn.estimateNs = std::min(std::max<int64_t>(cost / returned.calls, 1), kBusyBurstNs);
        turn.standing.returned(returned.at, std::chrono::nanoseconds(returned.ns),
                               channel->connection().holdsWholeFrame(), underWay(channel, turn));
    }
}

IPCReceiver::Account IPCReceiver::accountOf(ChannelInfo* channel) const {
    Account account;
    const auto found = m_turns.find(channel);
    if (found == m_turns.end()) return account;
    account.standing = found->second.standing;
    account.chargeServed = found->second.chargeServed;
    account.chargeQuiet = found->second.chargeQuiet;
    return account;
}

void IPCReceiver::Standing::arrived(Clock::time_point at) {
    settle(at);
    where = Where::Held;
    asking(at);
}

void IPCReceiver::Standing::served(Clock::time_point at, bool holdsFrame, bool callUnderWay) {
    // It waited from the request's arrival until now; a call handed over is under way until it
    // returns, and a request that came with this one waits from now on.
    settle(at);
    where = whereOf(holdsFrame, callUnderWay);
    if (holdsFrame) asking(at);
}

void IPCReceiver::Standing::returned(Clock::time_point at, std::chrono::nanoseconds took, bool holdsFrame,
                                     bool callUnderWay) {
    // Asked for what they took there; idle from the latest one's return, unless another request is
    // held or under way.
    settle(at);
    waiting.recent = waitedShare(waiting.recent, took, kRecentNs);
    waiting.lately = waitedShare(waiting.lately, took, kLatelyNs);
    where = whereOf(holdsFrame, callUnderWay);
}

IPCReceiver::Where IPCReceiver::Standing::whereOf(bool holdsFrame, bool callUnderWay) {
    if (holdsFrame) return Where::Held;
    return callUnderWay ? Where::UnderWay : Where::Idle;
}

void IPCReceiver::Standing::settle(Clock::time_point at) {
    if (at <= since) return;
    if (where == Where::UnderWay) {
        since = at;
        return;
    }
    const bool held = where == Where::Held;
    Clock::time_point counted = at;
    // Past the part of its wait that counts, a quiet client's shares stand still.
    if (held && shownQuiet)
        counted = std::min(at, std::max(since, askedAt + std::chrono::nanoseconds(kCountedWaitNs)));
    const auto elapsed = counted - since;
    const double idleNs = double(std::chrono::nanoseconds(elapsed).count());
    const auto advance = [&](double& share, double spanNs) {
        share = held ? waitedShare(share, elapsed, spanNs)
                     : share * std::exp(-std::min(idleNs, kIdleCounted * spanNs) / spanNs);
    };
    advance(waiting.recent, kRecentNs);
    advance(waiting.lately, kLatelyNs);
    since = at;
}

void IPCReceiver::Standing::asking(Clock::time_point at) {
    asked = waiting;
    askedAt = at;
    shownQuiet = asked.recent < kJoinShare && asked.lately < kQuietShare;
}

int IPCReceiver::nextTimeoutMs() {
    const Clock::time_point now = Clock::now();
    int64_t timeout = -1;
    const auto earliest = [&](int64_t ms) {
        ms = std::max<int64_t>(ms, 0);
        if (timeout < 0 || ms < timeout) timeout = ms;
    };
    // Until the budget lets the frame held be served: at once, or when it is back above the line.
    const auto untilBudget = [&](int64_t line) {
        earliest(m_budgetNs > line ? 0 : (line - m_budgetNs) / int64_t(kBusyShare * 1000000) + 1);
    };
    size_t holding = 0;
    bool quietHeld = false;
    {
        NamedRWLockHold hold(m_rwlockChannels, false);
        for (ChannelInfo* channel : m_channels) {
            if (channel->isDisconnected()) continue;
            TCPIPConnection& connection = channel->connection();
            if (connection.hasUnsent() &&
                (connection.unsentBytes() > connection.sendLimit() || m_unsentTotal > m_settings.sendTotal)) {
                const auto stalled =
                    std::chrono::duration_cast<std::chrono::milliseconds>(connection.sendStalled()).count();
                earliest(m_settings.sendStallMs - stalled + 1);
            }
            if (connection.holdsWholeFrame()) {
                if (sendBacklogged(channel)) continue;
                ++holding;
                quietHeld = quietHeld || m_turns[channel].standing.quiet();
            } else if (connection.heldBytes() != 0 && !connection.wasCut()) {
                const auto age =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - connection.incompleteSince());
                earliest(m_settings.frameTimeoutMs - age.count() + 1);
            }
        }
    }
    // Asked once: a simulation that stops between two looks must not leave a held frame without
    // any time-out, since nothing else wakes this thread for it.
    if (holding != 0) {
        if (limited(holding))
            untilBudget(quietHeld ? -kBusyBurstNs : 1000000);
        else
            earliest(0);
    }
    if (m_acceptPaused && m_acceptConnections)
        earliest(std::chrono::duration_cast<std::chrono::milliseconds>(m_acceptRetryAt - now).count() + 1);
    return int(std::min<int64_t>(timeout, 1 << 30));
}

void IPCReceiver::acceptOne() {
    infoLine("Received signal on listener socket");
    std::unique_ptr<TCPIPConnection> connection = m_listener->acceptClient();
    if (!connection) {
        const int err = errno;
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
            // The client stays in the backlog; one line, not one per attempt nor per client.
            const Clock::time_point now = Clock::now();
            if (m_noticeAt == Clock::time_point{} || now - m_noticeAt > std::chrono::seconds(kAcceptNoticeGapS)) {
                m_noticeAt = now;
                noticeLine("cannot accept a client: out of descriptors (errno = %d); new clients wait until one is "
                           "free",
                           err);
            }
            m_acceptPaused = true;
            m_acceptRetryAt = Clock::now() + std::chrono::milliseconds(kAcceptRetryMs);
        }
        return;
    }
    m_acceptPaused = false;
    std::unique_ptr<ChannelInfo> channel(new ChannelInfo(std::move(connection), this));
    channel->connection().enableSendQueue(m_settings.sendLimit, m_settings.sendStallMs);
    // Only this thread changes the table, so its size needs no lock here.
    if (m_channels.size() >= kMaxChannels) {
        infoLine("Refusing new client connection attempt due to connection limit, Channel ID = %d", channel->id());
        channel->connection().sendGreeting(false);
        return; // deleting the channel closes the connection
    }
    if (!channel->connection().sendGreeting(true)) return;
    NamedRWLockHold hold(m_rwlockChannels, true);
    ChannelInfo* entered = channel.release();
    m_channels.insert(entered);
    // A newcomer queues behind the clients already waiting.
    Turn& turn = m_turns[entered];
    turn.servedNs = m_floorNs;
    turn.servedAt = ++m_turnCount;
    infoLine("New client connected, Channel ID = %d", entered->id());
    if (m_updateCB) m_updateCB->newConnection(entered);
}

void IPCReceiver::serveChannels(std::vector<ChannelInfo*>& ready, std::vector<ChannelInfo*>& dead) {
    if (ready.empty()) return;
    NamedRWLockHold hold(m_rwlockChannels, false);
    struct Held {
        ChannelInfo* channel;
        Turn* turn;
        bool quiet;
    };
    std::vector<Held> held;
    held.reserve(ready.size());
    // A channel that was quiet starts from the floor (the least the busy ones have had), so that a
    // quiet spell earns it no more than that.
    int64_t least = INT64_MAX;
    for (ChannelInfo* channel : ready) {
        Turn& turn = m_turns[channel];
        turn.servedNs = std::max(turn.servedNs, m_floorNs);
        least = std::min(least, turn.servedNs);
        held.push_back(Held{channel, &turn, turn.standing.quiet()});
    }
    m_floorNs = std::max(m_floorNs, least);
    // Quiet ones first, the quietest of late first (many clients coming at once do not hold back
    // one that has been quiet long, and one that comes into a crowd of busy clients is not taken
    // for one of them); then the least served; of equals the one that waited longest.
    std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
        if (a.quiet != b.quiet) return a.quiet;
        if (a.quiet && a.turn->standing.asked.lately != b.turn->standing.asked.lately)
            return a.turn->standing.asked.lately < b.turn->standing.asked.lately;
        const Turn& x = *a.turn;
        const Turn& y = *b.turn;
        return x.servedNs != y.servedNs ? x.servedNs < y.servedNs : x.servedAt < y.servedAt;
    });
    const bool busy = limited(held.size());
    for (const Held& each : held) {
        ChannelInfo* channel = each.channel;
        if (channel->isDisconnected()) continue;
        Turn& turn = *each.turn;
        const bool quiet = each.quiet;
        // Past the share the busy ones wait for a later pass; a quiet one may go on a little.
        if (busy && m_budgetNs <= (quiet ? -kBusyBurstNs : 0)) break;
        // Its cost is the processor time it took: on a machine short of processors the wall time
        // holds the turns of other programs, and charging those would hold back the quiet clients
        // until they looked busy.
        const int64_t startCpu = threadCpuNs();
        const uint64_t handedBefore = channel->callsHandedOver();
        bool gone = false;
        try {
            MessageBuffer message;
            const TCPIPConnection::Arrival arrival = channel->connection().receiveAvailable(message, false);
            if (arrival == TCPIPConnection::Arrival::Closed) {
                gone = true;
            } else if (arrival == TCPIPConnection::Arrival::Frame) {
                infoLine("Received data on Channel ID = %d", channel->id());
                if (m_receiveCB) m_receiveCB->receiveMessage(channel, message);
                // The frame is done with: an idle client keeps no large buffer.
                channel->connection().compact();
            }
        } catch (const std::exception&) {
            // Whatever this client sent cannot be served: drop it, serve the others.
            tcpCrash();
            gone = true;
        }
        const Clock::time_point end = Clock::now();
        const int64_t spent = threadCpuNs() - startCpu;
        // A quiet client's turns are not held against it when it gets busy.
        if (!quiet) turn.servedNs += spent;
        turn.servedAt = ++m_turnCount;
        turn.standing.served(end, channel->connection().holdsWholeFrame(), underWay(channel, turn));
        int64_t charged = spent;
        // Counted, not looked at: a call may have been made and returned meanwhile.
        const int64_t handed = int64_t(channel->callsHandedOver() - handedBefore);
        if (handed > 0) {
            // Handed over: charged what it takes there when it returns; for now its estimate.
            turn.chargeServed = !quiet;
            turn.chargeQuiet = turn.standing.shownQuiet;
            if (busy) {
                charged += handed * turn.estimateNs;
                turn.provisionalNs += handed * turn.estimateNs;
            }
        }
        // One long call puts the others off for a few times the burst at most, not for its multiple.
        if (busy) m_budgetNs = std::max(m_budgetNs - charged, -2 * kBusyBurstNs);
        if (gone) {
            dead.push_back(channel);
            infoLine("Client Disconnected, channel id = %d", channel->id());
        }
    }
}

void IPCReceiver::limitIncomplete(std::vector<ChannelInfo*>& dead) {
    const Clock::time_point now = Clock::now();
    std::vector<std::pair<size_t, ChannelInfo*>> holding;
    size_t total = 0;
    NamedRWLockHold hold(m_rwlockChannels, false);
    for (ChannelInfo* channel : m_channels) {
        TCPIPConnection& connection = channel->connection();
        const size_t held = connection.heldBytes();
        if (held == 0 || channel->isDisconnected() || connection.wasCut()) continue;
        if (std::find(dead.begin(), dead.end(), channel) != dead.end()) continue;
        const int64_t age =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - connection.incompleteSince()).count();
        if (age >= m_settings.frameTimeoutMs && !connection.holdsWholeFrame()) {
            char reason[160];
            std::snprintf(reason, sizeof reason, "held an incomplete frame (%zu bytes) for %lld ms", held,
                          static_cast<long long>(age));
            connection.cut(reason);
            dead.push_back(channel);
            continue;
        }
        total += held;
        holding.emplace_back(held, channel);
    }
    if (total <= m_settings.receiveTotal) return;
    const size_t limit = m_settings.receiveTotal;
    cutLargestHoldersFirst(
        holding, total, limit, kReceiveReserve,
        [limit](size_t held, size_t all, char* text, size_t size) {
            std::snprintf(text, size,
                          "holds %zu bytes of an incomplete frame while all clients hold %zu, above the limit of %zu "
                          "bytes for all",
                          held, all, limit);
        },
        dead);
}

bool IPCReceiver::sendBacklogged(ChannelInfo* channel) const {
    TCPIPConnection& connection = channel->connection();
    const size_t unsent = connection.unsentBytes();
    return unsent > connection.sendLimit() || (unsent != 0 && m_unsentTotal > m_settings.sendTotal);
}

void IPCReceiver::limitUnsent(std::vector<ChannelInfo*>& dead) {
    std::vector<std::pair<size_t, ChannelInfo*>> stalled;
    size_t total = 0;
    NamedRWLockHold hold(m_rwlockChannels, false);
    for (ChannelInfo* channel : m_channels) {
        TCPIPConnection& connection = channel->connection();
        const size_t unsent = connection.unsentBytes();
        if (unsent == 0 || channel->isDisconnected() || connection.wasCut()) continue;
        if (std::find(dead.begin(), dead.end(), channel) != dead.end()) continue;
        const long long ms = static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(connection.sendStalled()).count());
        total += unsent;
        if (ms < m_settings.sendStallMs) continue;
        if (unsent > connection.sendLimit()) {
            char reason[200];
            std::snprintf(reason, sizeof reason,
                          "does not read: %zu bytes unsent exceed the send limit of %zu bytes, none taken for %lld ms",
                          unsent, connection.sendLimit(), ms);
            connection.cut(reason);
            dead.push_back(channel);
            total -= unsent;
            continue;
        }
        stalled.emplace_back(unsent, channel);
    }
    const size_t limit = m_settings.sendTotal;
    const int stallMs = m_settings.sendStallMs;
    m_unsentTotal = cutLargestHoldersFirst(
        stalled, total, limit, 0,
        [limit, stallMs](size_t held, size_t all, char* text, size_t size) {
            std::snprintf(text, size,
                          "does not read: holds %zu bytes unsent, none taken for %d ms or more, while all clients "
                          "hold %zu, above the limit of %zu bytes for all",
                          held, stallMs, all, limit);
        },
        dead);
}

void IPCReceiver::dropDead(std::vector<ChannelInfo*>& dead) {
    if (dead.empty()) return;
    std::sort(dead.begin(), dead.end());
    dead.erase(std::unique(dead.begin(), dead.end()), dead.end());
    {
        NamedRWLockHold hold(m_rwlockChannels, true);
        for (ChannelInfo* channel : dead) {
            if (!channel->isDisconnected()) channel->disconnect();
            m_channels.erase(channel);
            m_turns.erase(channel);
        }
    }
    // A descriptor is free again: a paused accept retries at once.
    if (m_acceptPaused) m_acceptRetryAt = Clock::now();
    for (ChannelInfo* channel : dead) {
        if (m_updateCB) m_updateCB->connectionClosed(channel);
        delete channel;
    }
}

} // namespace ruravi
