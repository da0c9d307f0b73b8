#pragma once
// Where the simulation waits for the peers that read slowly.  A sender on the simulation thread may
// be in the middle of a core's instruction, where nothing else may run, and the debuggers' requests
// (a stop among them) are carried out on that thread: it does not wait inside the send.  It notes
// its connection, and the host holds the simulation at its next point between instructions, serving
// the debuggers' requests meanwhile, until every noted connection is back within its send limit (or
// closed), or a stop or the end is asked for.  A stop thus stops the simulation at once; once it runs
// again it is held again while the peer lags.

namespace tolvi {
namespace impl {

class TolviRpcAdapterTcp;

class TolviSlowPeers {
public:
    // The simulation's side; every call may come from any thread.
    class Host {
    public:
        // Whether the calling thread is the one the host holds.
        virtual bool isHeldThread() = 0;
        // Asks for the hold at the simulation's next point between instructions; false when the host
        // cannot hold (the sender then waits in place).
        virtual bool holdSoon() = 0;
        // A noted connection caught up or went: a hold waiting for it looks again.
        virtual void peersMoved() = 0;
        // Whether a stop or the end of the simulation is asked for, or a debugger's request waits for
        // the held thread (a stop among them, perhaps): nothing on the held thread waits for a peer
        // then.
        virtual bool stopAsked() = 0;

    protected:
        ~Host() = default;
    };

    // The host of the process's simulation; null: none (every sender waits in place).
    static void setHost(Host* host);

    // For a sender over its connection's limit: whether it runs on the held thread and the host
    // holds the simulation for the connection soon (the connection is noted).
    static bool holdFor(TolviRpcAdapterTcp* adapter);
    // Whether a stop or the end is asked for while the calling thread is the held one.
    static bool stopAskedOnHeldThread();
    // Whether the calling thread is the one the host holds.
    static bool onHeldThread();
    // The connection's adapter goes.
    static void forget(TolviRpcAdapterTcp* adapter);
    // The owner's event thread served the connection: once it is back within its limit the hold
    // looks again.
    static void update(TolviRpcAdapterTcp* adapter);
    // For the host's hold: whether a noted connection still has more than its limit unsent (each is
    // given what its peer takes meanwhile, and one that took nothing for the stall time is cut).
    static bool lagging();
};

} // namespace impl
} // namespace tolvi
