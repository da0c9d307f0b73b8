// Legacy whole-transaction calls: the adapter turns them into requests of a private bus-master
// endpoint that enter the owner's own request entry.

#include "framework/component/params.h"
#include "pv/bus_slave.h"
#include "pv/legacy_transaction_adapter.h"
#include "tests/pv/bus_test_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using pvtest::TestMemory;

// Joins the names in child order, each closed by a semicolon, so that one comparison shows both
// which children exist and that there are no more. No children gives an empty string.
std::string childNames(const vk::Component& c) {
    std::string names;
    for (const vk::ComponentBase* child : c.children())
        names += child->getName() + ";";
    return names;
}

TEST(LegacyAdapter, SlaveServesLegacyCallsThroughOneEndpoint) {
    // A factory is given back through release(), not deleted, hence the deleter of its own.
    std::unique_ptr<vk::ComponentFactory, void (*)(vk::ComponentFactory*)> factory(
        pv::createBusSlaveFactory(), [](vk::ComponentFactory* f) { f->release(); });
    std::unique_ptr<pv::BusSlave> slave(
        dynamic_cast<pv::BusSlave*>(factory->instantiate("ram", nullptr, vk::Params())));
    ASSERT_NE(slave, nullptr);
    static_cast<pv::SlaveMemory&>(*slave).setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    pv::Bus upstream;
    vk::connectPorts(&upstream, &slave->busPort());
    // Connecting the ports creates no endpoint; the child appears with the first legacy call
    // below.
    EXPECT_EQ(childNames(*slave), "");

    uint32_t words[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    uint8_t results[4] = {};
    pv::AccessBeatIterator w;
    w.data = reinterpret_cast<uint8_t*>(words);
    w.beatCount = 4;
    w.log2BeatSize = 2;
    w.beatResults = results;
    pv::TransactionAttributes attrs;
    EXPECT_EQ(upstream.write(pv::WriteTransaction(0x100, &w, &attrs)), pv::OK);
    // The outcome comes back in the caller's own record: the position has moved past all four
    // beats and the last beat has its result.
    EXPECT_EQ(w.currentBeat, 4u);
    EXPECT_EQ(results[3], pv::OK);
    EXPECT_EQ(childNames(*slave), "ram[0].pvbusmaster;");
    // Kept to show that the debug read below goes through the same endpoint instead of creating a
    // second child.
    pv::pvbusmaster_t* endpoint = slave->legacyAdapter().getEndpoint();

    uint32_t back[4] = {};
    pv::AccessBeatIterator r;
    r.data = reinterpret_cast<uint8_t*>(back);
    r.beatCount = 4;
    r.log2BeatSize = 2;
    EXPECT_EQ(upstream.debugRead(pv::ReadTransaction(0x100, &r, &attrs)), pv::OK);
    EXPECT_EQ(0, std::memcmp(back, words, sizeof words));
    EXPECT_EQ(slave->legacyAdapter().getEndpoint(), endpoint) << "reused";
    EXPECT_EQ(childNames(*slave), "ram[0].pvbusmaster;");
}

// The entry that is called decides the debug bit, not the caller's flags: read() drops a kDebug
// that was set, and debugRead() adds one that was missing. kNoData is removed in both cases, while
// kPrivileged passes through.
TEST(LegacyAdapter, DebugBitAndOperationAsForwarded) {
    vk::Component owner("dev", nullptr);
    TestMemory memory;
    pv::LegacyTransactionAdapter adapter;
    adapter.attach(&memory.port, "dev", &owner);
    std::vector<uint32_t> ops;
    // Notes the operation at the moment the memory serves the access, because the caller's record
    // cannot show what was forwarded.
    memory.during = [&](pv::AccessBeatIterator* a, const pv::TransactionAttributes&) {
        ops.push_back(uint32_t(a->operation));
    };
    uint8_t data[4] = {};
    pv::AccessBeatIterator r;
    r.data = data;
    r.beatCount = 1;
    r.log2BeatSize = 2;
    r.operation = pv::ACEOperation::ReadNoSnoop;
    pv::TransactionAttributes attrs;
    attrs.flags = pv::TransactionAttributes::kDebug | pv::TransactionAttributes::kNoData |
                  pv::TransactionAttributes::kPrivileged;
    EXPECT_EQ(adapter.read(pv::ReadTransaction(0x40, &r, &attrs)), pv::OK);
    attrs.flags = pv::TransactionAttributes::kNoData;
    EXPECT_EQ(adapter.debugRead(pv::ReadTransaction(0x80, &r, &attrs)), pv::OK);
    ASSERT_EQ(memory.routedAttributes.size(), 2u);
    EXPECT_EQ(memory.routedAttributes[0].flags, pv::TransactionAttributes::kPrivileged);
    EXPECT_EQ(memory.routedAttributes[1].flags, pv::TransactionAttributes::kDebug);
    ASSERT_EQ(ops.size(), 2u);
    // The memory sees Default although the caller's record says ReadNoSnoop, so the operation is
    // not passed on.
    EXPECT_EQ(ops[0], uint32_t(pv::ACEOperation::Default));
    EXPECT_EQ(r.operation, pv::ACEOperation::ReadNoSnoop) << "the caller's record keeps its operation";
    EXPECT_EQ(childNames(owner), "dev[0].pvbusmaster;");
}

TEST(LegacyAdapter, TheInternalMasterIsNamedUnderItsOwnersPath) {
    // The colon in the owner's name becomes a dot in the hierarchical name: top:dev with the child
    // dev[1].pvbusmaster gives top.dev.dev[1].pvbusmaster.
    vk::Component owner("top:dev", nullptr);
    for (bool withLogger : {false, true}) {
        SCOPED_TRACE(withLogger);
        auto endpoint = std::make_unique<pv::pvbusmaster_t>();
        endpoint->setUp(1, "dev", &owner, nullptr, nullptr, withLogger, nullptr);
        // With the logger there are two children and both must carry the same name, so the loop
        // checks all of them.
        for (const vk::ComponentBase* child : owner.children()) {
            EXPECT_EQ(child->getName(), "dev[1].pvbusmaster");
            EXPECT_EQ(child->getHierarchicalName(), "top.dev.dev[1].pvbusmaster");
        }
        EXPECT_EQ(owner.children().size(), withLogger ? 2u : 1u);
        // Destroying the endpoint must take its children off the owner. The owner serves both
        // rounds, so a child left behind would spoil the count in the second.
        endpoint.reset();
        EXPECT_TRUE(owner.children().empty());
    }
}

TEST(LegacyAdapter, EndpointWithoutOwnerHoldsItsMaster) {
    TestMemory memory;
    auto endpoint = std::make_unique<pv::pvbusmaster_t>();
    // With a null owner no component lists the master as a child, so the endpoint itself has to
    // keep it and hand it out through internalMaster().
    endpoint->create(2, "x", nullptr, nullptr);
    ASSERT_NE(endpoint->internalMaster(), nullptr);
    EXPECT_EQ(endpoint->internalMaster()->getName(), "x[2].pvbusmaster");
    endpoint->connectThrough(memory.port, 0x3000);
    uint8_t v[4] = {1, 2, 3, 4};
    pv::RandomAccessRequest req;
    req.log2BeatSize = 2;
    req.beatCount = 1;
    req.data = v;
    // One beat of 4 bytes (log2BeatSize 2) is enough to show that the ownerless master really
    // reaches the memory, at offset 0x20.
    EXPECT_EQ(endpoint->forwardWrite(nullptr, nullptr, 0x20, &req), pv::OK);
    EXPECT_EQ(0, std::memcmp(&memory.bytes[0x20], v, 4));
    // Tears the endpoint down with no owner to leave, while the memory it is connected to still
    // exists.
    endpoint.reset();
}

} // namespace
