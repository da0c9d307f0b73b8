/*
 * Keeps one table of named, use-counted objects per simulation, stored as a component in that
 * simulation's component registry so that callers with the same context reach the same table. Each
 * static call takes reachLock(), finds or creates the table through reach(), and changes entries
 * under the table's own mutex. Hooks are collected in a Disposals list and run after both locks
 * are released. The table is deleted when its reference count falls to 0.
 */
#include "framework/component/simulation_singleton_registry.h"

#include "framework/component/component_registry.h"
#include "framework/component/simulation_context.h"
#include "framework/component/time_conversion.h"
#include "framework/util/ca_interface.h"
#include "framework/util/fs_thread.h"

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vk {

SingletonRegistry::ReleaseHook::~ReleaseHook() = default;

namespace {

constexpr const char* kComponentName = "SingletonRegistry";

// Reaching or creating a simulation's registry and dropping its references happen under this lock, so
// two threads never create two registries for one simulation or destroy one that the other reached.
std::mutex& reachLock() {
    static std::mutex lock;
    return lock;
}

class Registry : public ruravi::CAInterface {
public:
    // An entry stays in the table after its use count falls to 0: get() still returns its object,
    // and with addRef brings it back into use.
    struct Entry {
        void* object = nullptr;
        int32_t useCount = 0;
        SingletonRegistry::ReleaseHook* hook = nullptr; // owned
    };

    explicit Registry(ComponentRegistry* components)
        : components_(components), interfaces_(kComponentName, true) {
        interfaces_.RegisterInterface("vk.SingletonRegistry", 0, this);
        mutex_.init();
    }
    ~Registry() override { mutex_.destroy(); }

    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override {
        return interfaces_.ObtainInterface(ifName, minRev, actualRev);
    }

    ComponentRegistry* components_; // not owned
    ruravi::CAInterfaceRegistry interfaces_;
    std::unordered_map<std::string, Entry> table_;
    fs::Mutex mutex_;
    // Plus one for each entry in use, however many users it has. Example: set() of one name makes
    // 2, a second user through get() leaves 2, releaseSimulation() makes 1, and the release() that
    // takes the use count from 1 to 0 makes 0 and destroys the table.
    int32_t references_ = 1; // the simulation's
};

// A hook to run (or only to delete) once no lock is held.
struct Disposal {
    SingletonRegistry::ReleaseHook* hook;
    bool releaseObject;
};
using Disposals = std::vector<Disposal>;

void runDisposals(const Disposals& disposals) {
    for (const Disposal& item : disposals) {
        if (item.releaseObject) item.hook->releaseObject();
        delete item.hook;
    }
}

ComponentRegistry* componentRegistryOf(SimulationContext* context) {
    if (!context) throw std::invalid_argument("vk::SingletonRegistry: no simulation context");
    ruravi::CAInterface* global = context->getGlobalInterface();
    if (!global)
        throw std::logic_error(
            "vk::SingletonRegistry: the simulation context has no global interface registry");
    auto* components =
        static_cast<ComponentRegistry*>(global->ObtainInterface("vk.ComponentRegistry", 0, nullptr));
    if (!components)
        throw std::logic_error(
            "vk::SingletonRegistry: the simulation has no component registry (vk.ComponentRegistry)");
    return components;
}

// Under reachLock.
Registry* reach(SimulationContext* context) {
    ComponentRegistry* components = componentRegistryOf(context);
    if (ruravi::CAInterface* found = components->getComponent(kComponentName)) {
        auto* registry = static_cast<Registry*>(found->ObtainInterface("vk.SingletonRegistry", 0, nullptr));
        if (!registry)
            throw std::logic_error(
                "vk::SingletonRegistry: the component \"SingletonRegistry\" is not a singleton registry");
        return registry;
    }
    // The first call for a simulation creates the table, even a get() or release() that then finds
    // nothing. It starts with the simulation's reference, which releaseSimulation() drops.
    auto* registry = new Registry(components);
    components->registerComponent(kComponentName, registry);
    return registry;
}

// Under reachLock: the last reference went.  Objects nobody uses go to their hooks (run later by the
// caller, outside the locks); every hook is deleted.
void destroy(Registry* registry, Disposals& disposals) {
    registry->mutex_.lock();
    for (auto& item : registry->table_) {
        Registry::Entry& entry = item.second;
        if (entry.hook) disposals.push_back({entry.hook, entry.useCount == 0});
    }
    registry->table_.clear();
    if (registry->components_->getComponent(kComponentName) == registry)
        registry->components_->unregisterComponent(kComponentName);
    // Unlocked before the delete, as the destructor destroys this mutex.
    registry->mutex_.unlock();
    delete registry;
}

void dropReference(Registry* registry, Disposals& disposals) {
    if (--registry->references_ == 0) destroy(registry, disposals);
}

} // namespace

void SingletonRegistry::set(SimulationContext* context, const std::string& name, void* object,
                            ReleaseHook* hook) {
    Disposals disposals;
    {
        std::lock_guard<std::mutex> reaching(reachLock());
        Registry* registry = reach(context);
        fs::ScopedLock locked(&registry->mutex_);
        Registry::Entry& entry = registry->table_[name];
        const bool wasInUse = entry.useCount > 0;
        if (!wasInUse) ++registry->references_; // the entry's reference; an entry in use holds one already
        // The same hook passed again stays with the entry and must not be deleted. The old object
        // is released only if it was idle and is really replaced: storing the same object with a
        // new hook deletes just the old hook.
        if (entry.hook && entry.hook != hook)
            disposals.push_back({entry.hook, !wasInUse && entry.object != object});
        entry.object = object;
        entry.useCount = 1;
        entry.hook = hook;
    }
    // Both locks are released by now: a hook that calls back into this class would otherwise block
    // on reachLock(), which is not recursive.
    runDisposals(disposals);
}

void* SingletonRegistry::get(SimulationContext* context, const std::string& name, bool addRef) {
    std::lock_guard<std::mutex> reaching(reachLock());
    Registry* registry = reach(context);
    fs::ScopedLock locked(&registry->mutex_);
    auto it = registry->table_.find(name);
    if (it == registry->table_.end()) return nullptr;
    // Only the step from 0 to 1 takes a table reference; further users raise the use count alone.
    if (addRef && it->second.useCount++ == 0) ++registry->references_;
    return it->second.object;
}

void SingletonRegistry::release(SimulationContext* context, const std::string& name) {
    Disposals disposals;
    {
        std::lock_guard<std::mutex> reaching(reachLock());
        Registry* registry = reach(context);
        bool lastUse = false;
        {
            fs::ScopedLock locked(&registry->mutex_);
            auto it = registry->table_.find(name);
            if (it != registry->table_.end() && it->second.useCount > 0) lastUse = --it->second.useCount == 0;
        }
        // Outside the inner block, because destroy() locks the table's mutex itself and then
        // deletes it with the table.
        if (lastUse) dropReference(registry, disposals);
    }
    runDisposals(disposals);
}

void SingletonRegistry::releaseSimulation(SimulationContext* context) {
    Disposals disposals;
    {
        std::lock_guard<std::mutex> reaching(reachLock());
        // Entries still in use keep the table alive until their last release(). Where no table
        // exists, reach() makes one and this drop destroys it at once.
        dropReference(reach(context), disposals);
    }
    clearSchedulerCache();
    runDisposals(disposals);
}

} // namespace vk
