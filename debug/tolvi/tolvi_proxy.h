#pragma once
// The two debug-protocol interfaces through which the simulation engine takes messages for local
// instances: a message receiver (an instance's channel) and the proxy that the global instance hands
// every routed message to.  Header only, so that the engine can be built before the protocol's
// libraries.

#include "debug/tolvi/tolvi_u64json_format.h"

#include <cstdint>
#include <string>

namespace tolvi {
namespace r0main {

class TolviInterface {
public:
    // Handles one complete message; answers an error code (0: E_ok).
    virtual uint32_t tolviHandleMessage(const uint64_t* message) = 0;

protected:
    ~TolviInterface() = default;
};

// A caller's way to its connection: runs the messages queued for the current thread, waiting for
// one first when asked.  E_current_thread_does_not_have_a_message_queue when the thread has none.
class TolviConnectionInterface {
public:
    virtual uint32_t processAsyncMessages(bool waitForMessage) = 0;
    // Where an attached instance sends its messages; null for a connection that routes nothing.
    virtual TolviInterface* getTolviInterface() { return nullptr; }
    // A channel on which the connection delivers messages to receiver; all ones when it has none
    // to give.
    virtual uint64_t registerChannel(TolviInterface* receiver) {
        (void)receiver;
        return ~uint64_t(0);
    }
    // The same for the connection of a remote peer (a TCP or service-client adapter): instances
    // registered on such a channel are out-of-process, which decides what their peer may call.
    virtual uint64_t registerTransportChannel(TolviInterface* receiver) { return registerChannel(receiver); }
    virtual void unregisterChannel(uint64_t channelId) { (void)channelId; }
    // Whether the registered instance instId receives its messages in this process (not through a
    // remote peer's connection); false for an id nobody holds.
    virtual bool isInProcessInstance(uint64_t instId) const {
        (void)instId;
        return false;
    }
    // Whether instId is registered now; true where nothing keeps a registry.
    virtual bool isRegisteredInstance(uint64_t instId) const {
        (void)instId;
        return true;
    }
    // The directory below which checkpoints are confined while peers of other machines may
    // connect; empty while none may.
    virtual std::string checkpointRootForPeers() { return std::string(); }

protected:
    ~TolviConnectionInterface() = default;
};

class TolviProxyInterface {
public:
    // One message for the local receiver `target`.  receivedWords is the number of 64-bit words the
    // caller holds for this message; the header's length must agree with it.  The caller may reuse
    // its buffer once this returns.
    virtual void tolviHandleMessage(TolviInterface* target, uint64_t instanceId, const uint64_t* message,
                                    uint64_t receivedWords) = 0;
    // Runs queued messages on a thread that has a message queue, optionally waiting for one first.
    virtual uint32_t processAsyncMessages(bool waitForMessage) = 0;
    // The channel is going away, and its receiver with it: what its peer sent and still waits is
    // carried out all the same (its answers go nowhere); what waits for the receiver is dropped.
    virtual void channelClosing(uint64_t channelId, TolviInterface* receiver) {
        (void)channelId;
        (void)receiver;
    }
    virtual ~TolviProxyInterface() = default;
};

} // namespace r0main
} // namespace tolvi
