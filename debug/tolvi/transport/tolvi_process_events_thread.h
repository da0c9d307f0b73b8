#pragma once
// The thread that serves the connections of one owner (a TCP server or a service client): it waits
// until a socket can be served or another thread wakes it, lets the owner serve all connections,
// and repeats until it is told to stop.

#include "debug/tolvi/tolvi_logger.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tolvi {
namespace impl {

class TolviProcessEventsInterface {
public:
    virtual void threadStarted() {}
    virtual void processEvents() = 0;
    virtual void waitForEvent() = 0;
    virtual void stopWaitForEvent() = 0;
    virtual void beforeWait() {}
    virtual void afterWait() {}
    virtual ~TolviProcessEventsInterface() = default;
};

class TolviProcessEventsThread {
public:
    // Starts the thread at once and returns without waiting for it.
    TolviProcessEventsThread(TolviProcessEventsInterface* target, const std::string& name);
    // Stops and joins the thread.
    ~TolviProcessEventsThread();
    TolviProcessEventsThread(const TolviProcessEventsThread&) = delete;
    TolviProcessEventsThread& operator=(const TolviProcessEventsThread&) = delete;

    // Waits until the thread has started, then asks it to stop and wakes it.  May be called again.
    void requestStop();
    bool isFinished();
    // Whether the caller runs on this thread (which cannot wait for its own end).
    bool isCurrentThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();
    // Runs one operation of the owner; an exception is logged and the loop goes on.
    template <class Op> void guarded(const char* what, Op op);

    std::thread thread_;
    TolviProcessEventsInterface* target_;
    std::atomic<bool> stopRequested_{false};
    r0main::TolviLogger name_;
    bool started_ = false;
    bool finished_ = false;
    std::mutex lock_;
    std::condition_variable startedSignal_;
};

} // namespace impl
} // namespace tolvi
