#include "framework/component/mt_domain.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <new>
#include <ostream>

namespace vk {
namespace {

// One look-up per copy of this code; the pointer is written before the flag.
struct ManagerCache {
    MTDomainManager* manager = nullptr;
    std::atomic<bool> done{false};
    std::mutex lock;
};

ManagerCache& cache() {
    static ManagerCache instance;
    return instance;
}

MTDomainManager* cachedManager() {
    ManagerCache& c = cache();
    if (!c.done.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> locked(c.lock); // std::system_error when it cannot be taken
        if (!c.done.load(std::memory_order_relaxed)) {
            c.manager = getMTDomainManager();
            c.done.store(true, std::memory_order_release);
        }
    }
    return c.manager;
}

} // namespace

MTDomainManager* getMTDomainManager() {
    // A data object holding the manager's address (which may itself be null).
    void* symbol = dlsym(RTLD_NEXT, "pointer_to_MTDomainManager");
    return symbol ? *static_cast<MTDomainManager**>(symbol) : nullptr;
}

void* MTDomainBase::operator new(std::size_t size) {
    if (MTDomainManager* manager = cachedManager()) manager->noteAllocation();
    return ::operator new(size);
}

void MTDomainBase::operator delete(void* object) noexcept {
    ::operator delete(object);
    MTDomainManager* manager = nullptr;
    try {
        manager = cachedManager();
    } catch (...) {
        return; // a release cannot fail; without the manager there is nobody to tell
    }
    if (manager) manager->noteRelease();
}

void MTDomain::print(std::ostream& out) const {
    out << "MTDomain:" << static_cast<unsigned>(number);
}

std::ostream& operator<<(std::ostream& out, const MTDomain& domain) {
    domain.print(out);
    return out;
}

} // namespace vk
