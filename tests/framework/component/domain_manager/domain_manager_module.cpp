// Stands for a module outside the simulator that publishes a multi-threading domain manager.

#include "framework/component/mt_domain.h"

namespace {

class CountingManager : public vk::MTDomainManager {
public:
    void noteAllocation() override { ++allocations; }
    void noteRelease() override { ++releases; }

    int allocations = 0;
    int releases = 0;
};

CountingManager manager;

} // namespace

extern "C" {

__attribute__((visibility("default"))) vk::MTDomainManager* pointer_to_MTDomainManager = &manager;

__attribute__((visibility("default"))) int vlTestDomainAllocations() {
    return manager.allocations;
}
__attribute__((visibility("default"))) int vlTestDomainReleases() {
    return manager.releases;
}
// The manager this module publishes.
__attribute__((visibility("default"))) vk::MTDomainManager* vlTestDomainManager() {
    return &manager;
}

// Publishes the manager, or a null pointer.
__attribute__((visibility("default"))) void vlTestDomainPublish(int published) {
    pointer_to_MTDomainManager = published ? &manager : nullptr;
}
}
