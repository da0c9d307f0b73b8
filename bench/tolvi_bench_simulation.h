#pragma once
// A simulation thread for the debug server's benchmarks: it runs the messages the registry routes to
// it on its own thread from a queue per connection, served by the time each has used, as the engine's
// simulation thread does (or, for a baseline, from one queue in arrival order).  It waits for work as the
// stopped simulation does: on the controller's wake event, a period at a time.  As the engine's, it
// may answer a connection's pings and registry lookups on the receiving thread (receivingThreadAnswers).

#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/transport/tolvi_tcp_server.h"
#include "framework/util/fs_thread.h"
#include "scx/host/async_event.h"
#include "scx/host/fair_event_queue.h"
#include "scx/host/receiving_thread_answers.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace benchsim {

using tolvi::r0main::TolviGlobalInstance;
using tolvi::r0main::TolviInterface;
using tolvi::r0main::TolviProxyInterface;

// The engine's bounds of its queue.
constexpr size_t kPerConnection = 1024;
constexpr size_t kTotal = 65536;
// The controller's default period of a stopped simulation's wait.
constexpr uint32_t kStopPeriodMs = 20;

// Runs routed messages on its own thread, as the simulation thread runs the engine's queue.
class SimulationThread : public TolviProxyInterface {
public:
    SimulationThread(TolviGlobalInstance& global, bool fair, bool receivingThreadAnswers = false)
        : global_(global), fair_(fair), receivingThreadAnswers_(receivingThreadAnswers),
          queue_(fair ? kPerConnection : kTotal, kTotal) {
        wake_.init(0, 0);
        thread_ = std::thread([this] { run(); });
    }
    ~SimulationThread() override {
        stop_.store(true);
        wake_.set();
        thread_.join();
        wake_.destroy();
        for (vk::AsyncEvent* e : queue_.takeAll())
            delete e;
    }
    void tolviHandleMessage(TolviInterface* target, uint64_t, const uint64_t* message,
                            uint64_t receivedWords) override {
        // What the simulation thread sends is delivered at once.
        if (std::this_thread::get_id() == thread_.get_id()) {
            target->tolviHandleMessage(message);
            return;
        }
        if (receivingThreadAnswers_ &&
            scx::ReceivingThreadAnswers::deliver(global_, target, message, receivedWords, [this](uint64_t c) {
                std::lock_guard<std::mutex> lock(m_);
                return work_.idle(c);
            }))
            return;
        uint64_t* copy = new uint64_t[receivedWords];
        std::memcpy(copy, message, receivedWords * 8);
        auto* event = new scx::TolviMessageAsyncEvent(target, copy, &global_);
        const scx::ConnectionWork::Ends ends = scx::ConnectionWork::of(
            global_.transportChannelOf(message, receivedWords), global_.transportChannelTo(message, receivedWords));
        const uint64_t source = fair_ ? ends.from : scx::FairEventQueue::kLocal;
        scx::FairEventQueue::Push pushed;
        bool first;
        {
            std::lock_guard<std::mutex> lock(m_);
            first = queue_.empty();
            pushed = queue_.push(source, event);
            if (pushed == scx::FairEventQueue::Push::Queued) work_.queued(event, ends);
        }
        if (pushed != scx::FairEventQueue::Push::Queued) {
            event->refuseBusy();
            return;
        }
        // As the engine: the thread drains the queue before it waits, so only the first one wakes it.
        if (first) wake_.set();
    }
    uint32_t processAsyncMessages(bool) override { return tolvi::r0main::E_current_thread_does_not_have_a_message_queue; }
    void channelClosing(uint64_t channelId, tolvi::r0main::TolviInterface*) override {
        if (!fair_) return;
        std::vector<vk::AsyncEvent*> dropped;
        {
            std::lock_guard<std::mutex> lock(m_);
            dropped = queue_.take(channelId);
            for (vk::AsyncEvent* e : dropped)
                work_.finished(work_.started(e));
        }
        for (vk::AsyncEvent* e : dropped)
            delete e;
    }

private:
    void run() {
        while (!stop_.load()) {
            wake_.waitFor(kStopPeriodMs);
            // As the engine's processDebug: everything queued, then the next wait.
            std::unique_lock<std::mutex> lock(m_);
            while (vk::AsyncEvent* event = queue_.pop()) {
                const scx::ConnectionWork::Ends ends = work_.started(event);
                lock.unlock();
                const auto start = std::chrono::steady_clock::now();
                event->process();
                const auto spent = std::chrono::steady_clock::now() - start;
                lock.lock();
                work_.finished(ends);
                queue_.charge(uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()));
            }
        }
    }

    TolviGlobalInstance& global_;
    bool fair_;
    bool receivingThreadAnswers_;
    std::mutex m_;
    fs::Event wake_;
    scx::FairEventQueue queue_;
    scx::ConnectionWork work_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Starts the server on a free loopback port of a small range; the port, or -1.
inline int startOnSomePort(tolvi::impl::TolviTcpServer& server) {
    for (uint16_t p = 48100; p < 48900; p += 64) {
        try {
            return server.startServer("tcpserver,port=" + std::to_string(p) + ",endport=" + std::to_string(p + 63));
        } catch (const tolvi::r0main::TolviErrorException&) {
        }
    }
    return -1;
}

} // namespace benchsim
