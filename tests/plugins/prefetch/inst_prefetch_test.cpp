// The instruction prefetcher through its plug-in, against a target that records every call.

#include "plugins/prefetch/inst_prefetch.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Records queries and requests in one ordered list, so a test can compare their exact
// interleaving. A request also puts its address into present, so a later query for the same
// address answers true, as if the line had been loaded at once.
class Target : public InstPrefetchTarget {
public:
    bool isPresent(uint64_t address, int32_t cacheId) override {
        EXPECT_EQ(cacheId, 3);
        calls.push_back("present " + hex(address));
        return present.count(address) > 0;
    }
    void prefetch(uint64_t address, int32_t cacheId) override {
        EXPECT_EQ(cacheId, 3);
        calls.push_back("prefetch " + hex(address));
        present.insert(address);
    }
    static std::string hex(uint64_t value) {
        char text[32];
        std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(value));
        return text;
    }
    std::set<uint64_t> present;
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

// Goes through the plug-in's factory to make a handler. The returned pointer releases the handler
// instead of deleting it. The handler calls back into target, so the target must outlive it; the
// tests declare the target first for that reason.
std::unique_ptr<InstPrefetchHandlerInterface, void (*)(InstPrefetchHandlerInterface*)>
handler(Target& target, int32_t lineSize = 64) {
    auto* factory = static_cast<YOL::v1::PluginFactory*>(
        InstPrefetch_GetCAInterface()->ObtainInterface("PluginFactory0", 1, nullptr));
    auto* instance = static_cast<InstPrefetchFactoryPlugin*>(
        factory->Instantiate("InstPrefetch.InstPrefetch", 0, nullptr));
    // Destroyed when this function returns, while the handler it made stays in use, so a handler
    // must not depend on its plug-in object.
    std::unique_ptr<InstPrefetchPluginInterface> plugin(instance->create());
    instance->Release(); // what the plug-in made does not depend on the instance
    // The 3 is the cache id that Target expects back in its calls. With the 2, a run covers three
    // lines: the first and two more.
    return {plugin->createHandler(&target, 2, 3, lineSize),
            [](InstPrefetchHandlerInterface* h) { h->release(); }};
}

TEST(InstPrefetchHandler, TheFirstFetchRunsFromTheUnalignedNextAddress) {
    Target target;
    auto prefetcher = handler(target);
    EXPECT_TRUE(prefetcher->fetch(0x8000, 0, 0, 0, false, 0, 0));
    // 0x8000 + 4 gives 0x8004, and the run steps from there by the 64-byte line size without
    // rounding down to a line start.
    EXPECT_EQ(target.calls, (Calls{"present 0x8004", "prefetch 0x8004", "present 0x8044", "prefetch 0x8044",
                                   "present 0x8084", "prefetch 0x8084"}));
}

TEST(InstPrefetchHandler, TheCatchUpWalksFromTheBranchTargetAndGoesOnAfterARun) {
    Target target;
    target.present = {0x9000, 0x9040, 0x9080, 0x90c0, 0x9100, 0x9104, 0x8004};
    auto prefetcher = handler(target);
    EXPECT_TRUE(prefetcher->fetch(0x8000, 0, 0x9002, 0, true, 0, 0)); // the target aligned to 0x9000
    target.calls.clear();
    // The walk starts at 0x9000, the next address of the fetch before, and steps by 0x40 up to and
    // including 0x9100. The new next address, 0x9104, is asked for last.
    EXPECT_TRUE(prefetcher->fetch(0x9100, 0, 0, 0, false, 0, 0));
    EXPECT_EQ(target.calls, (Calls{"present 0x9000", "present 0x9040", "present 0x9080", "present 0x90c0",
                                   "present 0x9100", "present 0x9104"}));

    // A missing line in the walk starts a run; the walk goes on one line after its end.
    Target missing;
    missing.present = {0x9000, 0x9080};
    auto second = handler(missing);
    second->fetch(0x8000, 0, 0x9000, 0, true, 0, 0);
    missing.calls.clear();
    // The run from the missing 0x9040 covers 0x9080 and 0x90c0 as well; the last is present and
    // gets no request. The walk resumes at 0x9140, so 0x9100 is not asked about.
    missing.present = {0x9000, 0x90c0, 0x9180, 0x91c4};
    second->fetch(0x91c0, 0, 0, 0, false, 0, 0);
    EXPECT_EQ(missing.calls,
              (Calls{"present 0x9000", "present 0x9040", "prefetch 0x9040", "present 0x9080",
                     "prefetch 0x9080", "present 0x90c0", "present 0x9140", "prefetch 0x9140",
                     "present 0x9180", "present 0x91c0", "prefetch 0x91c0", "present 0x91c4"}));
}

TEST(InstPrefetchHandler, NothingMissingNoRequestAndByteCodesAreNotAligned) {
    Target target;
    target.present = {0x8004, 0x8008};
    auto prefetcher = handler(target);
    EXPECT_TRUE(prefetcher->fetch(0x8000, 0, 0, 0, false, 0, 0));
    EXPECT_TRUE(prefetcher->fetch(0x8004, 0, 0, 0, false, 0, 0));
    EXPECT_EQ(target.calls, (Calls{"present 0x8004", "present 0x8004", "present 0x8008"}));

    // The next address by instruction set: sequential from the aligned fetch, or the aligned target.
    const struct {
        uint64_t address;
        uint32_t isa;
        uint64_t target;
        uint32_t targetIsa;
        bool taken;
        // For example, 0x8001 with isa 3 is aligned to 0x8000 and then advanced by 2, while isa 2
        // advances by 1 with no alignment.
        uint64_t next;
    } rows[] = {
        {0x8002, 2, 0, 0, false, 0x8003},     {0x8002, 1, 0, 0, false, 0x8004},
        {0x8001, 3, 0, 0, false, 0x8002},     {0x8001, 5, 0, 0, false, 0x8002},
        {0x8001, 4, 0, 0, false, 0x8004},     {0x8001, 0, 0, 0, false, 0x8004},
        {0x8000, 0, 0x9003, 2, true, 0x9003}, {0x8000, 0, 0x9003, 1, true, 0x9002},
        {0x8000, 0, 0x9003, 0, true, 0x9000},
    };
    for (const auto& row : rows) {
        Target other;
        // Just the expected address is present, so a wrong next address would be missing, add a
        // request and break the one-entry comparison.
        other.present = {row.next};
        auto each = handler(other);
        EXPECT_TRUE(each->fetch(row.address, row.isa, row.target, row.targetIsa, row.taken, 0, 0));
        EXPECT_EQ(other.calls, Calls{"present " + Target::hex(row.next)}) << row.isa << " " << row.targetIsa;
    }
}

TEST(InstPrefetchHandler, ALineSizeBelowOneAsksForTheFirstLineOnly) {
    for (int32_t lineSize : {0, -64}) {
        Target target;
        auto prefetcher = handler(target, lineSize);
        prefetcher->fetch(0x8000, 0, 0x9000, 0, true, 0, 0);
        // With no usable step there is no catch-up walk from 0x9000 either: the second fetch goes
        // straight to 0x9104.
        prefetcher->fetch(0x9100, 0, 0, 0, false, 0, 0);
        EXPECT_EQ(target.calls,
                  (Calls{"present 0x9000", "prefetch 0x9000", "present 0x9104", "prefetch 0x9104"}));
    }
}

} // namespace
