#pragma once
// A bounded first-in first-out queue with one worker thread that shows each item in turn, so that
// the threads that post items do not wait for the output.
//
// An item may be final: the worker shows nothing after it.  From then on (and whenever the worker
// is gone) the posting thread shows the items itself, after those still queued, so that no item is
// dropped, none waits for a worker that will never come, and the order of posting is kept.  At
// destruction the worker finishes the queue before it is joined.

#include "framework/util/fs_thread.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <iostream>
#include <system_error>
#include <thread>
#include <utility>

namespace scx {

template <class T>
class TxSharedQueue {
public:
    explicit TxSharedQueue(uint64_t maxSize) : max_size(maxSize < 1 ? 1 : maxSize) {
        mutex.init();
        not_empty.init();
        not_full.init();
    }
    ~TxSharedQueue() {
        not_full.destroy();
        not_empty.destroy();
        mutex.destroy();
    }
    TxSharedQueue(const TxSharedQueue&) = delete;
    TxSharedQueue& operator=(const TxSharedQueue&) = delete;

    fs::Mutex mutex;
    fs::ConditionVariable not_empty; // the worker waits here while the queue is empty
    fs::ConditionVariable not_full;  // posters wait here while the queue is full or the worker is busy
    std::deque<T> items;
    uint64_t max_size;
};

template <class T>
class TxActiveObject {
public:
    using Show = std::function<void(T&)>;
    using IsFinal = std::function<bool(const T&)>;

    // Starts the worker.  show runs on the worker, or on a posting thread once the worker stopped.
    TxActiveObject(uint64_t maxSize, Show show, IsFinal isFinal)
        : queue_(maxSize), show_(std::move(show)), isFinal_(std::move(isFinal)) {
        worker_ = std::thread([this] { run(); });
    }

    // Lets the worker show what is queued, joins it, and shows anything left.
    ~TxActiveObject() {
        queue_.mutex.lock();
        closing_ = true;
        queue_.not_empty.broadcast();
        queue_.mutex.unlock();
        try {
            worker_.join();
        } catch (const std::system_error& e) {
            std::cerr << "thread join threw system_error: " << e.what() << ", code " << e.code() << std::endl;
        }
        fs::ScopedLock lock(&queue_.mutex);
        drainLocked();
    }
    TxActiveObject(const TxActiveObject&) = delete;
    TxActiveObject& operator=(const TxActiveObject&) = delete;

    // Queues the item, waiting while the queue is full and the worker is taking items.  A final
    // item, and every item once the worker has stopped, is shown here after the queued ones.
    void post(T item) {
        fs::ScopedLock lock(&queue_.mutex);
        if (!stopped_ && isFinal_(item))
            stopLocked();
        while (!stopped_ && queue_.items.size() >= queue_.max_size)
            queue_.not_full.wait(queue_.mutex);
        if (stopped_) {
            while (busy_) // the worker is finishing the item it took
                queue_.not_full.wait(queue_.mutex);
            drainLocked();
            show_(item);
            return;
        }
        queue_.items.push_back(std::move(item));
        queue_.not_empty.signal();
    }

    bool stopped() {
        fs::ScopedLock lock(&queue_.mutex);
        return stopped_;
    }
    uint64_t maxSize() const { return queue_.max_size; }

private:
    void run() {
        fs::ScopedLock lock(&queue_.mutex);
        for (;;) {
            while (queue_.items.empty() && !stopped_ && !closing_)
                queue_.not_empty.wait(queue_.mutex);
            if (stopped_ || queue_.items.empty())
                break;
            T item = std::move(queue_.items.front());
            queue_.items.pop_front();
            busy_ = true;
            queue_.not_full.broadcast();
            queue_.mutex.unlock();
            show_(item);
            queue_.mutex.lock();
            busy_ = false;
            queue_.not_full.broadcast();
        }
        if (!stopped_)
            stopLocked();
    }

    void stopLocked() {
        stopped_ = true;
        queue_.not_empty.broadcast();
        queue_.not_full.broadcast();
    }

    void drainLocked() {
        while (!queue_.items.empty()) {
            T item = std::move(queue_.items.front());
            queue_.items.pop_front();
            show_(item);
        }
    }

    TxSharedQueue<T> queue_;
    Show show_;
    IsFinal isFinal_;
    bool stopped_ = false; // the worker shows nothing more
    bool busy_ = false;    // the worker is showing an item outside the lock
    bool closing_ = false;
    std::thread worker_;
};

} // namespace scx
