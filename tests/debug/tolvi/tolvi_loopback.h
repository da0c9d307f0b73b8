#pragma once
// An in-process stand-in for the message router and a caller's connection: requests go to a
// handler, and the handler's response goes back to the caller's pending request set at once,
// through the queue that the caller's connection runs, or from a thread of its own.

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_pending_request_set.h"
#include "debug/tolvi/tolvi_proxy.h"
#include "debug/tolvi/tolvi_request.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvitest {

using namespace tolvi::r0main;

inline std::vector<uint64_t> messageWords(const uint64_t* m) {
    return std::vector<uint64_t>(m, m + messageLengthWords(m[0]));
}

enum class Delivery { SameThread, Queue, OtherThread };

// Routes requests to a handler and the handler's response back to the caller's pending set: at
// once, through the queue the caller's connection runs, or from a thread of its own.
class Loopback : public TolviInterface, public TolviConnectionInterface {
public:
    using Handler = std::function<void(TolviReceivedRequest&)>;

    Loopback(Delivery delivery, Handler handler) : delivery_(delivery), handler_(std::move(handler)) {
        if (delivery_ == Delivery::OtherThread) worker_ = std::thread([this] { run(); });
    }
    ~Loopback() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        if (worker_.joinable()) worker_.join();
    }
    void attach(TolviPendingRequestSet* set) { set_ = set; }

    uint32_t tolviHandleMessage(const uint64_t* message) override {
        std::vector<uint64_t> request = messageWords(message);
        {
            std::lock_guard<std::mutex> lock(m_);
            sent.push_back(request);
        }
        TolviReceivedRequest rr(request.data(), request.size());
        try {
            handler_(rr);
        } catch (const TolviErrorException& e) {
            rr.setErrorResponse(e.getErrorCode(), e.getMessage(), e.getData());
        }
        const uint64_t* response = rr.getResponse();
        if (!response || rr.isNotification()) return E_ok;
        std::vector<uint64_t> words = messageWords(response);
        if (delivery_ == Delivery::SameThread) {
            set_->tolviHandleMessage(words.data());
        } else {
            std::lock_guard<std::mutex> lock(m_);
            queue_.push_back(words);
            cv_.notify_all();
        }
        return E_ok;
    }

    uint32_t processAsyncMessages(bool) override {
        if (delivery_ != Delivery::Queue) return E_current_thread_does_not_have_a_message_queue;
        std::vector<uint64_t> next;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (queue_.empty()) return E_ok;
            next = queue_.front();
            queue_.pop_front();
        }
        set_->tolviHandleMessage(next.data());
        return E_ok;
    }

    std::vector<std::vector<uint64_t>> sent;

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::vector<uint64_t> next = queue_.front();
            queue_.pop_front();
            lock.unlock();
            set_->tolviHandleMessage(next.data());
            lock.lock();
        }
    }

    Delivery delivery_;
    Handler handler_;
    TolviPendingRequestSet* set_ = nullptr;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::vector<uint64_t>> queue_;
    bool stop_ = false;
    std::thread worker_;
};

} // namespace tolvitest
