#pragma once
// The framework's ready-made port classes: a one-bit signal, a clock, clock-rate control, timer control
// and timer callback, a 64-bit value, a counter, the two ports of an asynchronous signal and simulation
// execution control.  Each holds its behaviour connectors and nothing else; owners bind and call them.

#include "framework/component/builtin_connectors.h"
#include "framework/component/port.h"

#include <cstdint>
#include <string>

namespace ruravi {
class CAInterface;
}

namespace vk {
namespace v1_scheduler {
class FrequencySource;
}

class Signal : public Port {
public:
    // 0 is the active level.
    enum State : uint32_t { Set = 0, Clear = 1 };

    Signal();
    ~Signal() override;

    PeerConnector<void(State)> setValue; // "setValue"; ignored while nothing is bound

    static constexpr const char* kProtocolId = "KOR::vk.Signal";

private:
    void ignoreValue(State) {}
};

class ClockSignal : public Port {
public:
    ClockSignal();
    ~ClockSignal() override;

    PeerConnector<double()> rateInHz;                                 // producer: frequency in Hz
    PeerConnector<uint64_t()> currentTicks;                           // producer: time in cycles of this clock
    PeerConnector<v1_scheduler::FrequencySource*()> getClock;         // producer; null while unbound
    PeerConnector<void(v1_scheduler::FrequencySource*)> setClock;     // consumers; ignored while unbound

private:
    v1_scheduler::FrequencySource* noClock() { return nullptr; }
    void ignoreClock(v1_scheduler::FrequencySource*) {}
};

class ClockRateControl : public Port {
public:
    ClockRateControl();
    ~ClockRateControl() override;

    PeerConnector<void(uint32_t, uint32_t)> set;   // (mul, div)
    PeerConnector<void(uint64_t, uint64_t)> set64; // (mul, div)
};

namespace detail {

// Timer control with counts in clock cycles of type Count.
template <class Count>
class TimerControlPort : public Port {
public:
    SlaveConnector<void()> cancel;
    SlaveConnector<void(Count)> set; // expire after that many cycles
    SlaveConnector<bool()> isSet;
    SlaveConnector<Count()> remaining;

protected:
    TimerControlPort();
    ~TimerControlPort() override;
};

// Timer expiry: the result is the next interval in cycles, 0 for none.
template <class Count>
class TimerCallbackPortT : public Port {
public:
    PeerConnector<Count()> signal;

protected:
    TimerCallbackPortT();
    ~TimerCallbackPortT() override;
};

} // namespace detail

class TimerControl : public detail::TimerControlPort<uint32_t> {
public:
    TimerControl();
    ~TimerControl() override;
};

class TimerControl64 : public detail::TimerControlPort<uint64_t> {
public:
    TimerControl64();
    ~TimerControl64() override;
};

class TimerCallbackPort : public detail::TimerCallbackPortT<uint32_t> {
public:
    TimerCallbackPort();
    ~TimerCallbackPort() override;
};

class TimerCallback64Port : public detail::TimerCallbackPortT<uint64_t> {
public:
    TimerCallback64Port();
    ~TimerCallback64Port() override;
};

class ValuePort64 : public Port {
public:
    ValuePort64();
    ~ValuePort64() override;

    PeerConnector<void(uint64_t)> setValue; // ignored while nothing is bound

private:
    void ignoreValue(uint64_t) {}
};

class CounterInterface : public Port {
public:
    CounterInterface();
    ~CounterInterface() override;

    MasterConnector<uint64_t()> getCounterValue;          // owner
    MasterConnector<void(uint64_t)> requestSignalUpdate;  // owner
    SlaveConnector<void()> signalUpdate;                  // peer
    SlaveConnector<void(bool)> setEnabled;                // peer
    MasterConnector<void(uint64_t)> requestEventUpdate;   // owner
    SlaveConnector<void()> eventUpdate;                   // peer
};

// Delivery side of an asynchronous signal; the signal component installs the empty default binding.
class AsyncCallback : public Port {
public:
    AsyncCallback();
    ~AsyncCallback() override;

    SlaveConnector<void()> signal;
};

// Request side of an asynchronous signal; may be called from any thread.
class AsyncControl : public Port {
public:
    AsyncControl();
    ~AsyncControl() override;

    SlaveConnector<void()> signal;
};

// Simulation execution control, published by the simulation engine as "simExec".
class SimExecutionControlProtocolVortak : public Port {
public:
    SimExecutionControlProtocolVortak();
    ~SimExecutionControlProtocolVortak() override;

    SlaveConnector<void()> stop;
    SlaveConnector<void(const std::string&)> stopAndFatalError;
    SlaveConnector<void()> simShutdown;
    SlaveConnector<void(const char*)> simMessage;
    SlaveConnector<void()> simKilled;
    SlaveConnector<ruravi::CAInterface*()> getGlobalInterface;
};

} // namespace vk

// The connector instances of these ports beyond the built-in ones, compiled once in standard_ports.cpp.
// X(R, A...): signatures first seen here.
#define VK_STANDARD_SIGNATURES(X)                                                                          \
    X(bool)                                                                                             \
    X(uint32_t)                                                                                         \
    X(uint64_t)                                                                                         \
    X(double)                                                                                           \
    X(::ruravi::CAInterface*)                                                                           \
    X(::vk::v1_scheduler::FrequencySource*)                                                             \
    X(void, bool)                                                                                       \
    X(void, uint64_t)                                                                                   \
    X(void, const char*)                                                                                \
    X(void, ::vk::Signal::State)                                                                        \
    X(void, ::vk::v1_scheduler::FrequencySource*)                                                       \
    X(void, uint32_t, uint32_t)                                                                         \
    X(void, uint64_t, uint64_t)
// X(R, A...): directed signatures first seen here.
#define VK_STANDARD_DIRECTED_SIGNATURES(X)                                                                 \
    X(bool)                                                                                             \
    X(uint32_t)                                                                                         \
    X(uint64_t)                                                                                         \
    X(::ruravi::CAInterface*)                                                                           \
    X(void, bool)                                                                                       \
    X(void, uint64_t)                                                                                   \
    X(void, const char*)
// X(Kind, R, A...): directed connector classes first used here.
#define VK_STANDARD_DIRECTED_CONNECTORS(X)                                                                 \
    X(Slave, bool)                                                                                      \
    X(Slave, uint32_t)                                                                                  \
    X(Slave, uint64_t)                                                                                  \
    X(Master, uint64_t)                                                                                 \
    X(Slave, ::ruravi::CAInterface*)                                                                    \
    X(Slave, void, bool)                                                                                \
    X(Slave, void, uint32_t)                                                                            \
    X(Slave, void, uint64_t)                                                                            \
    X(Master, void, uint64_t)                                                                           \
    X(Slave, void, const char*)
// X(R, A...): peer signatures.
#define VK_STANDARD_PEER_SIGNATURES(X)                                                                     \
    X(double)                                                                                           \
    X(uint32_t)                                                                                         \
    X(uint64_t)                                                                                         \
    X(::vk::v1_scheduler::FrequencySource*)                                                             \
    X(void, uint64_t)                                                                                   \
    X(void, ::vk::Signal::State)                                                                        \
    X(void, ::vk::v1_scheduler::FrequencySource*)                                                       \
    X(void, uint32_t, uint32_t)                                                                         \
    X(void, uint64_t, uint64_t)

VK_STANDARD_SIGNATURES(VK_EXTERN_CONCRETE)
VK_STANDARD_DIRECTED_SIGNATURES(VK_EXTERN_DIRECTED_BASE)
VK_STANDARD_DIRECTED_CONNECTORS(VK_EXTERN_DIRECTED)
VK_STANDARD_PEER_SIGNATURES(VK_EXTERN_PEER)
