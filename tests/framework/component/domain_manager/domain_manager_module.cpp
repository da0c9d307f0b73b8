// Stands for a module outside the simulator that publishes a multi-threading domain manager: a table
// of virtual operations whose third and fourth entries are told about allocations and releases.

namespace {

class CountingManager {
public:
    virtual ~CountingManager() = default;
    virtual void noteAllocation() { ++allocations; }
    virtual void noteRelease() { ++releases; }

    int allocations = 0;
    int releases = 0;
};

CountingManager manager;

} // namespace

extern "C" {

__attribute__((visibility("default"))) CountingManager* pointer_to_MTDomainManager = &manager;

__attribute__((visibility("default"))) int vlTestDomainAllocations() { return manager.allocations; }
__attribute__((visibility("default"))) int vlTestDomainReleases() { return manager.releases; }
// Publishes the manager, or a null pointer.
__attribute__((visibility("default"))) void vlTestDomainPublish(int published) {
    pointer_to_MTDomainManager = published ? &manager : nullptr;
}
}
