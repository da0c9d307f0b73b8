// The two bus endpoints as DVM leaves: a master endpoint wired to a slave endpoint discovers it
// downstream, the slave discovers the master upstream, and messages reach the owners' handlers with
// the port indices; a refused message answers as a failure.  The master endpoint's logger option
// puts a bus logger between its internal master and the port.

#include "framework/trace/component_trace.h"
#include "model/base/component.h"
#include "pv/pvbusmaster.h"
#include "pv/pvbusslave.h"
#include "tests/pv/bus_test_memory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace pvbus_endpoint_dvm_test {

namespace {

struct DvmHandler : pv::pvbusmaster_t::dvm_if, pv::pvbusslave_t::dvm_if {
    std::vector<unsigned int> ports;
    bool accept = true;
    bool handleDVMMessage(unsigned int portIndex, DVM::Message*) override {
        ports.push_back(portIndex);
        return accept;
    }
};

struct NullDevice : pv::pvbusslave_t::device_if {
    pv::Tx_Result read(unsigned int, pv::ReadTransaction) override { return pv::OK; }
    pv::Tx_Result write(unsigned int, pv::WriteTransaction) override { return pv::OK; }
    pv::Tx_Result debugRead(unsigned int, pv::ReadTransaction) override { return pv::OK; }
    pv::Tx_Result debugWrite(unsigned int, pv::WriteTransaction) override { return pv::OK; }
};

// Master endpoint of port 2 wired to slave endpoint of port 3 as over a bus.
struct Pair {
    vk::Component owner{"top", nullptr};
    vk::ComponentTrace trace{"top", "type"};
    DvmHandler masterSide, slaveSide;
    NullDevice device;
    pv::pvbusmaster_t master;
    pv::pvbusslave_t slave;

    explicit Pair(bool masterDvm = true, bool slaveDvm = true) {
        master.setUpWithDVM(2, "m", &owner, nullptr, nullptr, masterDvm ? &masterSide : nullptr, false,
                            &trace);
        slave.setUpPortsWithDVM(nullptr, 3, "s", 0x1000, &device, slaveDvm ? &slaveSide : nullptr, &owner,
                                pv::slave_config_t(), &trace);
        master.connectThrough(slave, 0x1000 | 0x2000 | 0x100 | 0x200);
    }
};

std::string captureStdout(const std::function<void()>& f) {
    std::ostringstream out;
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    f();
    std::cout.rdbuf(old);
    return out.str();
}

TEST(BusEndpointDvm, DiscoveryBothWaysThenMessagesReachTheOwners) {
    Pair p;
    DVM::Sync sync;
    // Nothing discovered yet: nothing to send to, which counts as sent.
    EXPECT_TRUE(p.master.sendDVMMessageDownstream(&sync));
    EXPECT_TRUE(p.slave.sendDVMMessageUpstream(&sync));
    EXPECT_TRUE(p.slaveSide.ports.empty());

    p.master.discoverDownstreamDVMPorts();
    ASSERT_EQ(p.master.dvmNode()->recordedPorts.size(), 3u);
    EXPECT_TRUE(p.master.dvmNode()->recordedPorts[2]);
    EXPECT_TRUE(p.master.sendDVMMessageDownstream(&sync));
    EXPECT_EQ(p.slaveSide.ports, std::vector<unsigned int>{3});

    // The slave's discovery prints nothing: a leaf has no downstream neighbours.
    EXPECT_EQ(captureStdout([&] { p.slave.discoverUpstreamDVMPorts(); }), "");
    ASSERT_EQ(p.slave.dvmNode()->recordedPorts.size(), 4u);
    EXPECT_TRUE(p.slave.dvmNode()->recordedPorts[3]);
    EXPECT_TRUE(p.slave.sendDVMMessageUpstream(&sync));
    EXPECT_EQ(p.masterSide.ports, std::vector<unsigned int>{2});

    p.slaveSide.accept = false;
    EXPECT_FALSE(p.master.sendDVMMessageDownstream(&sync)) << "a refused message is a failure";
    p.masterSide.accept = false;
    EXPECT_FALSE(p.slave.sendDVMMessageUpstream(&sync));
}

TEST(BusEndpointDvm, SlaveDiscoveryListsItsDownstreamPorts) {
    Pair p;
    // A node below the slave's, found by a discovery of port 5.
    DVMNodeSimpleImpl below("below");
    p.slave.dvmNode()->discoverDownstream(
        1u << 5, 5, [&](DVM::DownstreamVisitor* v) { below.getArc(0)->acceptDownstreamVisitor(v); });
    EXPECT_EQ(captureStdout([&] { p.slave.discoverUpstreamDVMPorts(); }),
              "pvbusslave_t: ===================  port_index 3 : item 5 -> 1\n");
    EXPECT_TRUE(p.slave.dvmNode()->recordedPorts[3]) << "the upstream ports are what is kept";
}

TEST(BusEndpointDvm, WithoutNodesNothingIsSentOrFound) {
    Pair p(false, false);
    DVM::Sync sync;
    EXPECT_FALSE(p.master.sendDVMMessageDownstream(&sync));
    EXPECT_FALSE(p.slave.sendDVMMessageUpstream(&sync));
    p.master.discoverDownstreamDVMPorts();
    p.slave.discoverUpstreamDVMPorts();
    EXPECT_EQ(p.master.dvmNode(), nullptr);
    EXPECT_EQ(p.slave.dvmNode(), nullptr);

    // A master node whose peer has none finds no port and so sends to none.
    Pair half(true, false);
    half.master.discoverDownstreamDVMPorts();
    EXPECT_TRUE(half.master.dvmNode()->recordedPorts.empty());
    EXPECT_TRUE(half.master.sendDVMMessageDownstream(&sync));
}

// Collects a node's DVM_Message texts, as a trace plug-in would.
struct TraceTexts {
    std::vector<std::string> texts;
    YOL::v1::EventClass* cls;
    explicit TraceTexts(DVMNodeSimple& node) {
        cls = node.traceSource().createEventClass(1);
        cls->registerCallback(&TraceTexts::onEvent, this);
    }
    ~TraceTexts() { cls->unregisterCallback(&TraceTexts::onEvent, this); }
    static void onEvent(void* self, const YOL::v1::EventClass* c, const uint8_t* record) {
        const uint8_t* field = record + c->getFieldOffset(0);
        static_cast<TraceTexts*>(self)->texts.emplace_back(reinterpret_cast<const char*>(field));
    }
};

TEST(BusEndpointDvm, DiscoveryTracesItsStartWhenTheSourceIsActive) {
    Pair p;
    TraceTexts master(*p.master.dvmNode());
    TraceTexts slave(*p.slave.dvmNode());
    p.master.discoverDownstreamDVMPorts();
    p.slave.discoverUpstreamDVMPorts();
    ASSERT_FALSE(master.texts.empty());
    EXPECT_EQ(master.texts[0], "Unknown: discovering down-stream ports for port_id '2' and port_set '0x4");
    // The slave's node also traced its registration with the master's visitor before.
    EXPECT_THAT(slave.texts, ::testing::Contains("Unknown: discovering up-stream ports"));
}

TEST(BusMasterEndpoint, LoggerSitsBetweenTheMasterAndThePort) {
    vk::Component owner("top", nullptr);
    pvtest::TestMemory memory;
    {
        pv::pvbusmaster_t endpoint;
        endpoint.setUp(1, "dma", &owner, nullptr, nullptr, true, nullptr);
        ASSERT_NE(endpoint.logger(), nullptr);
        EXPECT_EQ(endpoint.logger()->getName(), endpoint.internalMaster()->getName());
        EXPECT_EQ(endpoint.internalMaster()->getName(), "dma[1].pvbusmaster");
        EXPECT_EQ(owner.children().size(), 2u);
        endpoint.connectThrough(memory.port, 0x1000 | 0x2000);

        memory.bytes[0x40] = 0xA5;
        uint8_t v = 0;
        pv::TransactionAttributes attributes;
        pv::AccessHeader header;
        pv::RandomAccessRequest request;
        request.log2BeatSize = 0;
        request.data = &v;
        request.beatCount = 1;
        EXPECT_EQ(endpoint.forwardRead(&attributes, &header, 0x40, &request), pv::OK);
        EXPECT_EQ(v, 0xA5);
        EXPECT_EQ(memory.served, 1);
    }
    EXPECT_TRUE(owner.children().empty()) << "the master and the logger leave with the endpoint";
}

TEST(BusMasterEndpoint, CreateWithoutOwnerHoldsItsMaster) {
    auto endpoint = std::make_unique<pv::pvbusmaster_t>();
    endpoint->create(2, "x", nullptr, nullptr);
    ASSERT_NE(endpoint->internalMaster(), nullptr);
    EXPECT_EQ(endpoint->internalMaster()->getName(), "x[2].pvbusmaster");
    EXPECT_EQ(endpoint->logger(), nullptr);
    EXPECT_EQ(endpoint->dvmNode(), nullptr);
    endpoint.reset(); // the sanitizer build checks that the master goes with it
}

} // namespace

} // namespace pvbus_endpoint_dvm_test
