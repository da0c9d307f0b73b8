#include "framework/component/component_with_ports.h"
#include "framework/component/mt_domain.h"

#include <gtest/gtest.h>

#include <cstdlib>

extern "C" {
int vlTestDomainAllocations();
int vlTestDomainReleases();
vk::MTDomainManager* vlTestDomainManager();
void vlTestDomainPublish(int published);
}

namespace {

// Sees, from inside the object's life, what the manager was told so far.
struct Probe : vk::ComponentWithPorts {
    int allocationsAtConstruction;
    int* releasesAtDestruction;
    explicit Probe(int* seen)
        : vk::ComponentWithPorts("probe"), allocationsAtConstruction(vlTestDomainAllocations()),
          releasesAtDestruction(seen) {}
    ~Probe() override { *releasesAtDestruction = vlTestDomainReleases(); }
};

TEST(DomainManager, IsToldBeforeAllocationAndAfterRelease) {
    // Each check runs in a fresh child process: the manager is looked up once per process.
    EXPECT_EXIT(
        {
            const bool found = vk::getMTDomainManager() == vlTestDomainManager();
            int releasesSeen = -1;
            Probe* probe = new Probe(&releasesSeen);
            const bool toldFirst = probe->allocationsAtConstruction == 1 && vlTestDomainAllocations() == 1;
            delete probe;
            const bool toldAfter = releasesSeen == 0 && vlTestDomainReleases() == 1;
            std::exit(found && toldFirst && toldAfter ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DomainManager, NullPublicationIsNoManagerAndIsNotLookedUpAgain) {
    EXPECT_EXIT(
        {
            vlTestDomainPublish(0);
            const bool none = vk::getMTDomainManager() == nullptr;
            int releasesSeen = -1;
            delete new Probe(&releasesSeen);
            vlTestDomainPublish(1); // too late: the answer of the first look-up stays
            delete new Probe(&releasesSeen);
            const bool untold = vlTestDomainAllocations() == 0 && vlTestDomainReleases() == 0;
            std::exit(none && untold && vk::getMTDomainManager() != nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
