#pragma once
// The remote REBO server's connection engine: the listener, the table of client channels and one
// receiver thread that waits (poll) on the listener, every open channel and a wake-up pipe.  It
// greets or refuses new clients, assembles each channel's frames from what has arrived (a client
// that stops mid-frame holds back nobody) and hands whole frames to the receive callback; any
// thread may send.  Sends never wait for a client: what it does not take waits in its channel's
// bounded queue, which the thread sends as the client reads; a client's requests wait while it has
// not read enough of its answers.  Clients are served one frame at a time: first the quiet ones
// (that have had a request waiting here, or taking the simulation thread's time, for less than
// half of the recent time), the quietest of late first, then the busy ones, the one that has used
// the least of the thread's time as a busy one first; while the simulation runs their calls take
// only a share of the time, so that it goes on (a call counts at the processor time it took, one
// handed to the simulation thread at what it took there); while it is stopped all are served as
// fast as they ask.

#include "debug/rebo_remote/channel_info.h"
#include "debug/rebo_remote/message_buffer.h"
#include "debug/rebo_remote/named_semaphore.h"
#include "debug/rebo_remote/tcpip_connection.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace ruravi {

class IReceiveMessageCB {
public:
    virtual ~IReceiveMessageCB() = default;
    // A frame arrived on channel; message refers to the connection's buffer during the call only.
    virtual void receiveMessage(ChannelInfo* channel, MessageBuffer& message) = 0;
};

class IUpdateConnectionCB {
public:
    virtual ~IUpdateConnectionCB() = default;
    // A greeted client entered the table (called with the table locked exclusively).
    virtual void newConnection(ChannelInfo* channel) = 0;
    // The channel left the table and is deleted after the call.
    virtual void connectionClosed(ChannelInfo* channel) = 0;
};

class IPCReceiver {
public:
    // The table holds at most this many channels; a further client is refused.
    static constexpr size_t kMaxChannels = 1023;
    // How long a frame may stay incomplete (SERVER_REBO_FRAME_TIMEOUT_MS), and the received bytes
    // of incomplete frames all clients may hold together (SERVER_REBO_MAX_RECEIVE_TOTAL); past the
    // total the clients holding more than kReceiveReserve are cut, largest first.
    static constexpr int kFrameTimeoutMsDefault = 60000;
    static constexpr size_t kReceiveTotalDefault = size_t(256) << 20;
    static constexpr size_t kReceiveReserve = 64 * 1024;
    // The unsent bytes all clients may hold together (SERVER_REBO_MAX_SEND_TOTAL): past it the
    // requests of clients with bytes unsent wait, and those that have taken nothing for the stall
    // time are cut, largest first.
    static constexpr size_t kSendTotalDefault = size_t(256) << 20;
    // The server's settings from the environment (SERVER_REBO_*), each in its range.
    struct Settings {
        size_t sendLimit = kREBOSendLimitDefault;
        int sendStallMs = kREBOSendStallMsDefault;
        size_t sendTotal = kSendTotalDefault;
        int frameTimeoutMs = kFrameTimeoutMsDefault;
        size_t receiveTotal = kReceiveTotalDefault;
    };
    // False, with a line naming the variable, when one is set to anything but a number in its range.
    static bool readSettings(Settings& settings);
    // Without descriptors for new clients, accepting pauses this long (or until a client leaves).
    static constexpr int kAcceptRetryMs = 100;
    // The shortage is told once; again only when it recurs this much later.
    static constexpr int kAcceptNoticeGapS = 60;
    // While several clients are busy, the share of the time their calls may take and the time
    // they may take at a stretch; quiet clients' calls may go on into debt by as much again.
    static constexpr double kBusyShare = 0.15;
    static constexpr int64_t kBusyBurstNs = 4000000;
    // How far back a client's waiting for answers counts (the time constant of its decay), and the
    // share of that time below which it is quiet; the order among the quiet ones looks back a
    // shorter time, so that one that has begun to flood falls behind the others at once.
    static constexpr double kRecentNs = 2e9;
    static constexpr double kQuietShare = 0.5;
    static constexpr double kLatelyNs = 2.5e8;
    // A newcomer's shares until it shows its own: quiet, so that it goes before the busy ones, but
    // among the quiet ones after those that leave gaps between their requests and before those
    // that have asked all the time of late.  And the most of one idle spell that counts (as a part
    // of the time looked back): a client shows that it is quiet by the gaps it leaves, so clients
    // that come, or wait long, and then flood do not go before one that has been quiet all along.
    static constexpr double kJoinShare = 0.4;
    static constexpr double kJoinShareLately = 0.9;
    static constexpr double kIdleCounted = 0.25;
    // A client that has shown itself quiet by its gaps (below a newcomer's share, and below the
    // quiet line of late) is not made busy by the server keeping it waiting: of each request's
    // wait only this much counts.  The others' waits count whole, so that a flood shows at once.
    static constexpr int64_t kCountedWaitNs = 1000000;
    // A call handed to the simulation thread is under way until it returns; it costs what it took
    // there, counted this many times (the time is the simulation's), and until then the channel's
    // last such cost (or this guess), so that a pass cannot hand over a burst.
    static constexpr int64_t kHandedOverWeight = 2;
    static constexpr int64_t kHandedOverGuessNs = 1000000;
    // The least a call handed over costs, a client's that has shown itself quiet and any other's:
    // besides its own time each breaks into the simulation's run (its quanta end early, threads
    // are woken, answers sent), which a cheap call's time does not show.  A quiet client's costs
    // less, so that two debuggers asking every 5 ms stay within the share; a newcomer's does not,
    // so that a crowd coming at once, quiet until it shows busy, does not take more.
    static constexpr int64_t kQuietHandedOverLeastNs = 150000;
    static constexpr int64_t kHandedOverLeastNs = 500000;

    using Clock = std::chrono::steady_clock;
    // Where a client's request is: none, held here until it is served, or under way on the
    // simulation thread.
    enum class Where : uint8_t { Idle, Held, UnderWay };
    // The share of the time a client had a request waiting here or taking the simulation thread's
    // time, looking back the recent time and a shorter one.
    struct Shares {
        double recent = kJoinShare;
        double lately = kJoinShareLately;
    };
    // A client's standing among the others, brought up to each time it is told of (the receiver
    // thread tells it the times it reads the clock at).
    struct Standing {
        explicit Standing(Clock::time_point at = Clock::now()) : since(at) {}
        // Its shares as of `since`, and where its request has been since then.  A call's wait for
        // the simulation thread's turn tells nothing of the client (the thread is the simulation's,
        // and other programs may have the processor): a client that asks again as soon as each slow
        // answer comes would otherwise look busy, and one that floods would look idle.
        Shares waiting;
        Clock::time_point since;
        Where where = Where::Idle;
        // Its shares when the request it holds came: its standing while that request waits, so
        // that a client held back does not fall behind the ones holding it back; when it came, and
        // whether it had shown itself quiet then (only the first kCountedWaitNs of its wait count).
        Shares asked;
        Clock::time_point askedAt{};
        bool shownQuiet = false;

        // Whether the client held is quiet, by its share when its request came: waiting does not
        // make a client busy.
        bool quiet() const { return asked.recent < kQuietShare; }
        // A request of the client came whole at the time.
        void arrived(Clock::time_point at);
        // Its request was served at the time; it holds another (which waits from then on) or has a
        // call under way, or neither.
        void served(Clock::time_point at, bool holdsFrame, bool callUnderWay);
        // Its calls under way returned at the time, having taken that much of the simulation
        // thread's time there.
        void returned(Clock::time_point at, std::chrono::nanoseconds took, bool holdsFrame, bool callUnderWay);
        // Where a client's request is that holds a frame here, or has a call under way.
        static Where whereOf(bool holdsFrame, bool callUnderWay);
        // Brings the shares up to the time (earlier times are past already): the time it had a
        // request held here counts as asked, the time it had none as idle, and the time its call
        // was under way neither (what the call took there counts as asked when it returns).
        void settle(Clock::time_point at);
        // A request of the client came (or began to wait) at the time: its standing from then on.
        void asking(Clock::time_point at);
    };

    IPCReceiver() = default;
    // Stops a receiver that is still running.
    virtual ~IPCReceiver();
    IPCReceiver(const IPCReceiver&) = delete;
    IPCReceiver& operator=(const IPCReceiver&) = delete;

    bool initialize(std::unique_ptr<TCPIPConnection> listener);
    // Serves one channel (taken over) instead of a listener.
    bool initializeWithChannel(ChannelInfo* channel);
    void setReceiveCallback(IReceiveMessageCB* callback) { m_receiveCB = callback; }
    void setUpdateCallback(IUpdateConnectionCB* callback) { m_updateCB = callback; }
    // Whether the clients' calls take time from a running simulation now (any thread): the share
    // applies exactly while it does.  Without it, the share applies while several clients ask at
    // once.  Set before start.
    void setContention(std::function<bool()> contended) { m_contended = std::move(contended); }
    bool start();
    // Ends the thread, deletes the listener and every channel (without connectionClosed).
    bool stop();
    // On the channel, or on every channel bound to a service when channel is null (then true).
    bool send(const MessageBuffer& message, ChannelInfo* channel);
    // New clients wait in the listener's backlog until connections are enabled.
    void enableConnections();
    void disableConnections();
    int getPort() const;
    // Disconnects a channel of the table from any thread; it stays in the table until stop.
    bool closeChannel(ChannelInfo* channel);

    // Writes to the wake-up pipe as stop and closeChannel do: "Shutdown" (8 bytes) ends the
    // thread's pass, anything else only wakes it.
    bool writeUpdatePipe(const char* text, size_t size) { return writePipe(text, size); }
    // What the receiver holds of a channel: its standing, and whether the calls it hands over cost
    // served time (it was busy then) and at least a quiet client's least (it had shown itself
    // quiet).  On the receiver thread only (from the receive callback).
    struct Account {
        Standing standing;
        bool chargeServed = false;
        bool chargeQuiet = false;
    };
    Account accountOf(ChannelInfo* channel) const;
    const std::string& lockName() const { return m_rwlockChannels.name(); }
    const std::string& connectSemaphoreName() const { return m_semConnect.name(); }
    size_t channelCount();

private:
    bool init();
    void run();
    // One pass of the thread; false ends it.
    bool pass();
    void acceptOne();
    // Serves one frame of each channel holding one, quiet ones first, then the least served; the
    // dead ones are appended.
    void serveChannels(std::vector<ChannelInfo*>& ready, std::vector<ChannelInfo*>& dead);
    struct Turn;
    // Whether a call of the channel handed over has not been taken back as returned.
    static bool underWay(ChannelInfo* channel, const Turn& turn) {
        return channel->callsHandedOver() != turn.returnedCalls;
    }
    // Takes in the calls returned on the simulation thread (the channels locked shared).
    void takeReturns();
    // Cuts the channels whose incomplete frames are too old or too large for the total.
    void limitIncomplete(std::vector<ChannelInfo*>& dead);
    // Cuts the clients that take nothing of what waits for them: past their own limit, or while
    // all together hold more than the total (largest first); sums the unsent bytes.
    void limitUnsent(std::vector<ChannelInfo*>& dead);
    // Whether the channel's requests wait until it has read more of its answers.
    bool sendBacklogged(ChannelInfo* channel) const;
    // Milliseconds until the next time-out of the thread's own (-1: none): a held frame that may
    // be served, the budget, a paused accept, an incomplete frame's time.
    int nextTimeoutMs();
    void refillBudget();
    // Makes a waiting poll return so that the thread watches a queue that filled meanwhile.
    void wake();
    void dropDead(std::vector<ChannelInfo*>& dead);
    bool writePipe(const char* text, size_t size);
    bool onReceiverThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

    std::set<ChannelInfo*> m_channels;
    IReceiveMessageCB* m_receiveCB = nullptr;
    IUpdateConnectionCB* m_updateCB = nullptr;
    std::function<bool()> m_contended;
    // Whether the share applies now: while the simulation runs (told by the contention signal);
    // without one, while several clients ask at once.  A stopped simulation loses nothing, so then
    // the clients are served as fast as they ask.
    bool limited(size_t holding) const { return holding != 0 && (m_contended ? m_contended() : holding > 1); }
    std::thread m_thread;
    std::unique_ptr<TCPIPConnection> m_listener;
    NamedRWLock m_rwlockChannels;
    NamedSemaphore m_semConnect;
    std::atomic<bool> m_shutdown{false};
    int m_updatePipe[2] = {-1, -1};
    std::atomic<bool> m_acceptConnections{false};
    std::atomic<bool> m_woken{false};

    // Receiver thread only: each channel's served time (ns, raised to the floor when it becomes
    // busy again) and when it was served last (a count of turns: of equals the one waiting longest
    // goes first), and its standing.
    struct Turn {
        int64_t servedNs = 0;
        uint64_t servedAt = 0;
        Standing standing;
        // The calls returned that were taken in (with the channel's count of calls handed over,
        // the calls under way).
        uint64_t returnedCalls = 0;
        // Its calls handed over: the estimate charged for each while under way, their sum not yet
        // settled, whether their cost counts as served time (busy when handed over) and whether
        // they cost at least a quiet client's least (shown quiet when handed over).
        int64_t estimateNs = kHandedOverGuessNs;
        int64_t provisionalNs = 0;
        bool chargeServed = false;
        bool chargeQuiet = false;
    };
    std::map<ChannelInfo*, Turn> m_turns;
    int64_t m_floorNs = 0;
    uint64_t m_turnCount = 0;
    // Time the busy clients' calls may still take now (ns; may go below zero), as of m_budgetAt.
    int64_t m_budgetNs = kBusyBurstNs;
    Clock::time_point m_budgetAt = Clock::now();
    bool m_acceptPaused = false;
    Clock::time_point m_acceptRetryAt{};
    Clock::time_point m_noticeAt{};
    Settings m_settings;
    // The unsent bytes of all clients, as of the latest pass.
    size_t m_unsentTotal = 0;
};

} // namespace ruravi
