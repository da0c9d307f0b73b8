// The bus-slave endpoint: device accesses reach the owner with the port index, the router's
// default decision decode-aborts, downstream ports are made once per index.

#include "model/base/component.h"
#include "pv/pvbusslave.h"
#include "tests/pv/bus_test_memory.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Stands in for the device behind an endpoint and sends reads to it from an upstream bus. The
// tests build the endpoint with setUpPorts, connect a pv::Bus to it and read through that bus. The
// seventh argument of setUpPorts is false where the test expects an internal slave and true where
// it expects a router. With the slave, accesses end up in calls; with the router, the value that
// remapPage returns from output decides where they go.
struct Device : pv::pvbusslave_t::device_if {
    std::vector<std::pair<unsigned, uint64_t>> calls;
    unsigned int output = 0xFFFFFFFFu;
    unsigned int remapPage(unsigned int, pv::TransactionAttributes*, uint64_t, bool) override {
        return output;
    }
    pv::Tx_Result read(unsigned int i, pv::ReadTransaction t) override {
        calls.emplace_back(i, t.address);
        return pv::OK;
    }
    pv::Tx_Result write(unsigned int i, pv::WriteTransaction t) override {
        calls.emplace_back(i, t.address);
        return pv::OK;
    }
    // Debug accesses land in the same calls list as ordinary ones, so the list alone cannot tell
    // them apart.
    pv::Tx_Result debugRead(unsigned int i, pv::ReadTransaction t) override { return read(i, t); }
    pv::Tx_Result debugWrite(unsigned int i, pv::WriteTransaction t) override { return write(i, t); }
};

// Sends one beat of 1 << 2 = 4 bytes, the size of v, and passes back only the result. The value
// read is dropped, so Device can answer OK without filling the buffer.
pv::Tx_Result readThrough(pv::Bus& upstream, uint64_t address) {
    uint32_t v = 0;
    pv::AccessBeatIterator a;
    a.data = reinterpret_cast<uint8_t*>(&v);
    a.beatCount = 1;
    a.log2BeatSize = 2;
    pv::TransactionAttributes attrs;
    return upstream.read(pv::ReadTransaction(address, &a, &attrs));
}

TEST(BusSlaveEndpoint, DeviceAccessesReachTheOwnerWithThePortIndex) {
    vk::Component owner("counter", nullptr);
    Device dev;
    auto endpoint = std::make_unique<pv::pvbusslave_t>();
    endpoint->setUpPorts(nullptr, 5, "counter", 0x1000, &dev, &owner, false, pv::slave_config_t());
    ASSERT_NE(endpoint->internalSlave(), nullptr);
    EXPECT_EQ(endpoint->internalSlave()->getName(), "counter[5]");
    pv::Bus upstream;
    vk::connectPorts(&upstream, endpoint.get());
    EXPECT_EQ(readThrough(upstream, 0x10), pv::OK);
    ASSERT_EQ(dev.calls.size(), 1u);
    EXPECT_EQ(dev.calls[0].first, 5u);
    EXPECT_EQ(dev.calls[0].second, 0x10u);
    // The endpoint is destroyed while owner is still alive, so the check below can see that no
    // child is left behind.
    endpoint.reset();
    EXPECT_TRUE(owner.children().empty());
}

TEST(BusSlaveEndpoint, RouterDecodeAbortsByDefaultAndDownstreamPortsAreMadeOnce) {
    Device dev;
    auto endpoint = std::make_unique<pv::pvbusslave_t>();
    endpoint->setUpPorts(nullptr, 0, "x", 0x1000, &dev, nullptr, true, pv::slave_config_t());
    ASSERT_NE(endpoint->router(), nullptr);
    pv::Bus upstream;
    vk::connectPorts(&upstream, endpoint.get());
    // output still has its initial 0xFFFFFFFF here, which the router answers with an abort; the
    // device's read is not called.
    EXPECT_EQ(readThrough(upstream, 0x10), pv::DECODEABORT);
    EXPECT_TRUE(dev.calls.empty());
    pv::Bus* p3 = endpoint->getDownstreamPort(3);
    ASSERT_NE(p3, nullptr);
    EXPECT_EQ(endpoint->getDownstreamPort(3), p3);
    EXPECT_EQ(endpoint->getDownstreamPort(63), nullptr);

    // Output 4 of the router is downstream port 3.
    pvtest::TestMemory memory;
    memory.bytes[0x2010] = 0x5A;
    p3->connectThrough(memory.port, 0x3000);
    // The next read uses 0x2010, on a page that the aborted read at 0x10 did not touch.
    dev.output = 4;
    uint8_t v = 0;
    pv::AccessBeatIterator a;
    a.data = &v;
    a.beatCount = 1;
    a.log2BeatSize = 0;
    pv::TransactionAttributes attrs;
    EXPECT_EQ(upstream.read(pv::ReadTransaction(0x2010, &a, &attrs)), pv::OK);
    EXPECT_EQ(v, 0x5A);
    EXPECT_EQ(memory.served, 1);
}

} // namespace
