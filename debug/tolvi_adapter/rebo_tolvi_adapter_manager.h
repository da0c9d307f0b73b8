#pragma once
// Gives every debug target and every traced component of the system a debug-protocol instance
// "component." + its path with an adapter behind it: new instances for components without one, and
// the instances that generated components registered themselves, adopted.  Made once the system's
// trace interface exists; everything lives until the manager goes.

#include <string>
#include <utility>
#include <vector>

namespace tolvi {
namespace r0main {
class TolviInstance;
}
} // namespace tolvi

namespace vk {

class REBOTolviAdapter;
class SimulationContext;

class REBOTolviAdapterManager {
public:
    // Targets are read this many at a time.
    static constexpr unsigned kBatch = 100;

    // Instance creation and the adoption calls may throw; nothing is left registered then.
    explicit REBOTolviAdapterManager(SimulationContext* context);
    REBOTolviAdapterManager(const REBOTolviAdapterManager&) = delete;
    REBOTolviAdapterManager& operator=(const REBOTolviAdapterManager&) = delete;
    // Owned instances are unregistered and destroyed before their adapters; adopted instances stay
    // with their components, no longer served by an adapter.
    ~REBOTolviAdapterManager();

    const std::vector<std::pair<tolvi::r0main::TolviInstance*, REBOTolviAdapter*>>& ownedInstances() const {
        return ownedInstances_;
    }
    const std::vector<std::pair<std::string, REBOTolviAdapter*>>& adoptedInstances() const {
        return adoptedInstances_;
    }

private:
    void release();

    std::vector<std::pair<tolvi::r0main::TolviInstance*, REBOTolviAdapter*>> ownedInstances_;
    std::vector<std::pair<std::string, REBOTolviAdapter*>> adoptedInstances_;
};

} // namespace vk
