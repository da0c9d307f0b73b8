// The data prefetcher through its plug-in, as a core uses it, against a core that records every
// request.

#include "plugins/prefetch/data_prefetch.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// A core whose cache contents the test sets by hand: an address in `present` is a hit, any other
// is a miss. Requests are recorded but do not fill the cache, so a prefetched line stays a miss
// unless the test lists it.
class Core : public DataPrefetchTarget {
public:
    uint32_t getNumCacheLevels() override { return levels; }
    bool isPresent(uint64_t address, uint64_t, uint32_t level) override {
        EXPECT_EQ(level, kAnyLevel);
        return present.count(address) > 0;
    }
    void prefetch(uint64_t address, uint64_t context, uint32_t level) override {
        requests.push_back({address, context, level});
    }
    struct Request {
        uint64_t address, context;
        uint32_t level;
        bool operator==(const Request& o) const {
            return address == o.address && context == o.context && level == o.level;
        }
    };
    uint32_t levels = 2;
    std::set<uint64_t> present;
    std::vector<Request> requests;
};

// The plug-in instance "DataPrefetch.d" with the table's defaults and the values given.
struct Plugin {
    // Each parameter is passed explicitly, because an instance made without values reads 0 for all
    // of them and not the table's defaults. Overrides are looked up by id and passed on as they
    // are, even when out of range.
    explicit Plugin(const std::map<uint32_t, int64_t>& overrides = {}) {
        auto* factory = static_cast<YOL::v1::PluginFactory*>(
            DataPrefetch_GetCAInterface()->ObtainInterface("PluginFactory0", 1, nullptr));
        std::vector<ruravi::REBOParameterInfo_t> infos(factory->GetNumberOfParameters());
        factory->GetParameterInfos(infos.data());
        std::vector<ruravi::REBOParameterValue_t> values;
        for (const auto& info : infos) {
            ruravi::REBOParameterValue_t value{};
            value.parameterID = info.id;
            value.dataType = info.dataType;
            auto found = overrides.find(info.id);
            value.intValue = found == overrides.end() ? info.defaultValue : found->second;
            values.push_back(value);
        }
        instance = static_cast<DataPrefetchFactoryPlugin*>(
            factory->Instantiate("DataPrefetch.d", uint32_t(values.size()), values.data()));
        plugin.reset(instance->create());
    }
    ~Plugin() { instance->Release(); }
    std::unique_ptr<ExampleDataPrefetcher> handler(Core& core) {
        std::unique_ptr<ExampleDataPrefetcher> made(
            dynamic_cast<ExampleDataPrefetcher*>(plugin->createHandler(&core)));
        // A chooser that returns 0 puts the first stride entry and the first stream in slot 0,
        // where the tests look. The reset is needed as well: accesses before the first one train
        // nothing.
        made->setChooser([](uint32_t) { return 0u; });
        made->reset();
        return made;
    }
    DataPrefetchFactoryPlugin* instance;
    std::unique_ptr<DataPrefetchPluginInterface> plugin;
};

using Requests = std::vector<Core::Request>;

void accessAll(ExampleDataPrefetcher& handler, const std::vector<uint64_t>& addresses, uint64_t context = 7) {
    for (uint64_t address : addresses)
        handler.access(1, 2, address, context);
}

TEST(ExampleDataPrefetcher, ThreeMissesOneLineApartStartAStream) {
    Plugin plugin;
    Core core;
    auto handler = plugin.handler(core);
    // 0x1010 is rounded down to its 64-byte line, 0x1000. One miss gives an entry with a line but
    // no stride yet.
    accessAll(*handler, {0x1010});
    const auto& entry = handler->strideTable()[0];
    EXPECT_TRUE(entry.valid);
    EXPECT_FALSE(entry.strideValid);
    EXPECT_EQ(entry.line, 0x1000u);
    // The second miss sets the stride: 0x1040 - 0x1000 = 64.
    accessAll(*handler, {0x1040});
    EXPECT_TRUE(entry.strideValid);
    EXPECT_EQ(entry.stride, 64);
    EXPECT_EQ(entry.line, 0x1040u);
    // The third miss confirms the stride and opens a stream. It starts at 0x1080, its next line is
    // 0x1080 + 64 = 0x10c0, and `remaining` is the default pf_initial_number of 4.
    accessAll(*handler, {0x1080});
    const auto& stream = handler->streams()[0];
    EXPECT_TRUE(stream.active);
    EXPECT_EQ(stream.base, 0x1080u);
    EXPECT_EQ(stream.next, 0x10c0u);
    EXPECT_EQ(stream.remaining, 4);
    EXPECT_EQ(stream.context, 7u);
    EXPECT_TRUE(core.requests.empty()) << "the issue step runs before the training";
    EXPECT_EQ(handler->prefetchesIssued(), 0u);
    for (size_t i = 1; i < handler->strideTable().size(); ++i)
        EXPECT_FALSE(handler->strideTable()[i].valid);
}

TEST(ExampleDataPrefetcher, AStreamEndsAtItsPageAndAHitStillCounts) {
    Plugin plugin;
    Core core;
    // 0x9000 is a hit, so accessing it runs the issue step without adding a miss or training a
    // stride. 0x1fc0 is the line to be prefetched, listed so that the later access to it is a hit.
    core.present = {0x9000, 0x1fc0};
    auto handler = plugin.handler(core);
    // Three misses open a stream whose next line is 0x1fc0. The first access to 0x9000 issues it,
    // which leaves 3 remaining and moves next to 0x2000. That is a new 4 KiB page, so the second
    // access issues nothing and the stream has ended.
    accessAll(*handler, {0x1f00, 0x1f40, 0x1f80, 0x9000, 0x9000});
    EXPECT_EQ(core.requests, (Requests{{0x1fc0, 7, 0xffff}}));
    const auto& stream = handler->streams()[0];
    EXPECT_FALSE(stream.active);
    EXPECT_EQ(stream.next, 0x2000u);
    EXPECT_EQ(stream.remaining, 3);
    EXPECT_EQ(handler->prefetchesIssued(), 1u);
    // A hit on the prefetched line: one more for its stream, which stays ended.
    accessAll(*handler, {0x1fc0});
    EXPECT_EQ(handler->hitsDetected(), 1u);
    EXPECT_EQ(stream.remaining, 4);
    EXPECT_FALSE(stream.active);
    EXPECT_EQ(core.requests.size(), 1u);

    testing::internal::CaptureStdout();
    handler->finish();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "DataPrefetch.d: 1 prefetches issued\nDataPrefetch.d: 1 hits detected on recent prefetches\n");
}

TEST(ExampleDataPrefetcher, TooManyRecentMissesHoldThePrefetchesBack) {
    Plugin plugin; // history 12, threshold 3
    Core core;
    core.present = {0x9000};
    auto handler = plugin.handler(core);
    // Four misses are one over the threshold of 3, so the stream is ready but held back. Three
    // misses are still allowed, as the other tests show.
    accessAll(*handler, {0x1000, 0x1040, 0x1080, 0x5000}); // a stream, and a fourth miss
    std::vector<size_t> requestsAfter;
    // The hits are accesses 5 to 14. At i = 8, the 13th access, three misses are left in the
    // window and one line goes out per access from then on.
    for (int i = 0; i < 10; ++i) {
        accessAll(*handler, {0x9000});
        requestsAfter.push_back(core.requests.size());
    }
    // The first miss leaves the twelve-access window with the 13th access.
    EXPECT_EQ(requestsAfter, (std::vector<size_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 2}));
    EXPECT_EQ(core.requests[0].address, 0x10c0u);
    EXPECT_EQ(core.requests[1].address, 0x1100u);
}

TEST(ExampleDataPrefetcher, StridesBeyondThreeLinesNeverTrain) {
    Plugin plugin;
    Core core;
    auto handler = plugin.handler(core);
    uint32_t next = 0;
    // The chooser counts up so that each miss gets a slot of its own. With the fixed 0 the five
    // entries would overwrite one another and the count of 5 below would fail.
    handler->setChooser([&next](uint32_t count) { return next++ % count; });
    // The step is 0x100 = 256 bytes, four lines, just past the limit of three.
    accessAll(*handler, {0x3000, 0x3100, 0x3200, 0x3300, 0x3400});
    size_t valid = 0;
    for (const auto& entry : handler->strideTable()) {
        valid += entry.valid;
        EXPECT_FALSE(entry.strideValid);
    }
    EXPECT_EQ(valid, 5u);
    for (const auto& stream : handler->streams())
        EXPECT_FALSE(stream.active);
}

TEST(ExampleDataPrefetcher, AllLevelsAsksEveryLevelTheCoreHas) {
    for (uint32_t levels : {0u, 3u}) {
        SCOPED_TRACE(levels);
        Plugin plugin({{ExampleDataPrefetcher::kPrefetchAllLevels, 1}});
        Core core;
        core.levels = levels;
        core.present = {0x9000};
        auto handler = plugin.handler(core);
        accessAll(*handler, {0x1000, 0x1040, 0x1080, 0x9000});
        // The counter goes by lines and not by requests: one line counts once whether it is asked
        // for at three levels or, on a core with no levels, at none.
        EXPECT_EQ(handler->prefetchesIssued(), 1u);
        Requests expected;
        for (uint32_t level = 0; level < levels; ++level)
            expected.push_back({0x10c0, 7, level});
        EXPECT_EQ(core.requests, expected);
    }
}

TEST(DataPrefetchPlugin, BindsTheCoresOfItsClusterAndSubcluster) {
    Plugin plugin({{ExampleDataPrefetcher::kCluster, 1},
                   {ExampleDataPrefetcher::kSubcluster, 2},
                   {ExampleDataPrefetcher::kCores, 0x5}});
    // The mask 0x5 has bits 0 and 2 set. Core 66 is bound because the number wraps: 66 = 64 + 2,
    // so it tests bit 2 again.
    const struct {
        uint32_t cluster, subcluster, core;
        bool bound;
    } rows[] = {{1, 2, 0, true},  {1, 2, 1, false}, {1, 2, 2, true}, {1, 2, 3, false},
                {1, 2, 66, true}, {0, 2, 0, false}, {1, 0, 0, false}};
    for (const auto& row : rows)
        EXPECT_EQ(plugin.plugin->isBoundTo(row.cluster, row.subcluster, row.core), row.bound)
            << row.cluster << " " << row.subcluster << " " << row.core;
    // Without values every id reads 0: cluster 0, subcluster 0, no core.
    DataPrefetchPlugin bare("b", {});
    EXPECT_FALSE(bare.isBoundTo(0, 0, 0));
}

TEST(ExampleDataPrefetcher, AccessesBeforeTheFirstResetAndTableSizesOutOfRangeAreHarmless) {
    Plugin plugin({{ExampleDataPrefetcher::kLfbEntries, 0},
                   {ExampleDataPrefetcher::kPfCount, -3},
                   {ExampleDataPrefetcher::kPfTrackerCount, 1 << 30}});
    Core core;
    // Made without Plugin::handler(), which would call reset() and so hide the case of accesses
    // that come before it.
    std::unique_ptr<ExampleDataPrefetcher> handler(
        dynamic_cast<ExampleDataPrefetcher*>(plugin.plugin->createHandler(&core)));
    accessAll(*handler, {0x1000, 0x1040});
    EXPECT_TRUE(core.requests.empty());
    handler->reset();
    // The sizes 0 and -3 are raised to 1, so there is a slot to choose from. No chooser is set
    // here, and with one slot it does not matter.
    EXPECT_EQ(handler->strideTable().size(), 1u);
    EXPECT_EQ(handler->streams().size(), 1u);
    core.present = {0x9000};
    // A single stride entry and a single stream are enough for the whole path, from three misses
    // to the first prefetch.
    accessAll(*handler, {0x1000, 0x1040, 0x1080, 0x9000});
    EXPECT_EQ(core.requests, (Requests{{0x10c0, 7, 0xffff}}));
}

} // namespace
