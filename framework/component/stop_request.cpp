#include "framework/component/stop_request.h"

#include "framework/component/process_singleton.h"

#include <atomic>

namespace vk {
namespace {

struct StopRequestFlag {
    std::atomic<int> requested{0};
    std::atomic<int> loadCut{0};
};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// Never released: a signal may come while the process ends.  Found on first use only, so that a
// program that never loads or stops looks up no process singleton.
StopRequestFlag* sharedStopRequest() {
    static ProcessSingleton::Pointer<StopRequestFlag>* const handle = [] {
        auto* pointer = new ProcessSingleton::Pointer<StopRequestFlag>();
        pointer->acquire("StopRequest", sizeof(StopRequestFlag));
        return pointer;
    }();
    return handle->get();
}

std::atomic<StopRequestFlag*> preparedStopRequest{nullptr};

} // namespace

void prepareStopRequest() {
    preparedStopRequest.store(sharedStopRequest(), std::memory_order_release);
}

void requestStop() {
    if (StopRequestFlag* request = preparedStopRequest.load(std::memory_order_acquire))
        request->requested.store(1, std::memory_order_relaxed);
}

bool stopRequested() {
    return sharedStopRequest()->requested.load(std::memory_order_relaxed) != 0;
}

void noteLoadCutByStop() {
    sharedStopRequest()->loadCut.store(1, std::memory_order_relaxed);
}

bool loadCutByStop() {
    return sharedStopRequest()->loadCut.load(std::memory_order_relaxed) != 0;
}

} // namespace vk
