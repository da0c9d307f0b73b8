#include "debug/tolvi/transport/tolvi_process_events_thread.h"

#include "debug/tolvi/tolvi_errors.h"

#include <exception>

namespace tolvi {
namespace impl {

TolviProcessEventsThread::TolviProcessEventsThread(TolviProcessEventsInterface* target,
                                                   const std::string& name)
    : target_(target), name_(name) {
    thread_ = std::thread([this] { run(); });
}

TolviProcessEventsThread::~TolviProcessEventsThread() {
    requestStop();
    if (thread_.joinable()) thread_.join();
}

template <class Op> void TolviProcessEventsThread::guarded(const char* what, Op op) {
    // An exception escaping here would end the process; one failing pass must not take every
    // connection down with it.
    try {
        op();
    } catch (const r0main::TolviErrorException& e) {
        name_.error("TolviProcessEventsThread: %s() failed: %s\n", what, e.getFullMessage().c_str());
    } catch (const std::exception& e) {
        name_.error("TolviProcessEventsThread: %s() failed: %s\n", what, e.what());
    } catch (...) {
        name_.error("TolviProcessEventsThread: %s() failed: unknown exception\n", what);
    }
}

void TolviProcessEventsThread::run() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        started_ = true;
        guarded("threadStarted", [this] { target_->threadStarted(); });
        startedSignal_.notify_all();
    }
    for (;;) {
        guarded("beforeWait", [this] { target_->beforeWait(); });
        if (stopRequested_.load()) break;
        guarded("waitForEvent", [this] { target_->waitForEvent(); });
        guarded("afterWait", [this] { target_->afterWait(); });
        guarded("processEvents", [this] { target_->processEvents(); });
    }
    guarded("afterWait", [this] { target_->afterWait(); });
    std::lock_guard<std::mutex> lock(lock_);
    finished_ = true;
}

void TolviProcessEventsThread::requestStop() {
    std::unique_lock<std::mutex> lock(lock_);
    startedSignal_.wait(lock, [this] { return started_; });
    // The stop flag is set whatever the owner's calls do, so that the join that follows ends.
    guarded("beforeWait", [this] { target_->beforeWait(); });
    stopRequested_.store(true);
    guarded("stopWaitForEvent", [this] { target_->stopWaitForEvent(); });
    guarded("afterWait", [this] { target_->afterWait(); });
}

bool TolviProcessEventsThread::isFinished() {
    std::lock_guard<std::mutex> lock(lock_);
    return finished_;
}

} // namespace impl
} // namespace tolvi
