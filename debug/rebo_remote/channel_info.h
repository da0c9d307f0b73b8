#pragma once
// One client channel of the remote REBO server: the accepted connection (owned), the client's
// protocol version, the service the client bound the channel to, and the receiver that sends on it.

#include "debug/rebo_remote/tcpip_connection.h"
#include "framework/util/debugger_presence.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>

namespace ruravi {

// The calling thread's processor time (ns): what a call costs, not counting the time other
// programs ran meanwhile on a machine short of processors.
inline int64_t threadCpuNs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

class IRequestServer;
class IPCReceiver;

// The operations of a channel, in this order.
class IChannel {
public:
    virtual ~IChannel() = default;
    virtual int getVersion() const = 0;
    virtual void setVersion(int version) = 0;
    // Null until the client binds the channel to a service.
    virtual IRequestServer* getService() const = 0;
    // One frame of size bytes; false once the channel is disconnected.
    virtual bool send(int size, const void* data) = 0;
    virtual bool sendBuffer(int size, const void* data) = 0;
    // Whether the channel may carry more than one registration: always.
    virtual bool isValid() const = 0;
    // Shuts the connection down and closes its socket; later calls do nothing.
    virtual void disconnect() = 0;
    // A request of the channel was handed to the simulation thread, and (later, from any thread)
    // its call returned there after ns of that thread's processor time: meanwhile it is under way.
    virtual void callHandedOver() {}
    virtual void callReturned(int64_t) {}
};

class ChannelInfo : public IChannel {
public:
    // receiver may be null: the channel then sends on its connection directly.
    ChannelInfo(std::unique_ptr<TCPIPConnection> connection, IPCReceiver* receiver);
    ~ChannelInfo() override;
    ChannelInfo(const ChannelInfo&) = delete;
    ChannelInfo& operator=(const ChannelInfo&) = delete;

    int getVersion() const override { return version_.load(); }
    void setVersion(int version) override { version_.store(version); }
    IRequestServer* getService() const override { return service_.load(); }
    bool send(int size, const void* data) override;
    bool sendBuffer(int size, const void* data) override { return send(size, data); }
    bool isValid() const override { return true; }
    void disconnect() override;

    void callHandedOver() override;
    void callReturned(int64_t ns) override;
    // For the receiver: the calls handed over so far (a count that only grows, so that one made and
    // returned between two looks still shows); and, taken, the calls returned since it last asked,
    // the simulation thread's time they took and when the latest returned.
    uint64_t callsHandedOver() const { return handedOver_.load(); }
    struct Returned {
        int calls = 0;
        int64_t ns = 0;
        std::chrono::steady_clock::time_point at{};
    };
    Returned takeReturned();

    // Bound to a target, the client is a debugger: it keeps an idle simulation from then on.
    void setService(IRequestServer* service) {
        service_.store(service);
        if (service) presence_.join();
    }
    bool isDisconnected() const { return disconnected_.load(); }
    TCPIPConnection& connection() { return *connection_; }
    int id() const { return connection_->id(); }
    IPCReceiver* receiver() const { return receiver_; }

private:
    std::atomic<IRequestServer*> service_{nullptr};
    std::unique_ptr<TCPIPConnection> connection_;
    std::atomic<int> version_{0};
    IPCReceiver* receiver_;
    std::atomic<bool> disconnected_{false};
    std::atomic<uint64_t> handedOver_{0};
    std::mutex returnedMutex_;
    Returned returned_;
    fs::DebuggerConnection presence_{false};
};

} // namespace ruravi
