// The test device behind the trickbox bus filter: accesses of a bus master pass the filter, which
// asks the device's checks per page and per beat, and the device withdraws pages it starts to watch.

#include "components/peripherals/trickbox_bus_filter.h"
#include "components/trickbox/trickbox_component.h"
#include "components/trickbox/trickbox_factory.h"
#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
#include "pv/transaction_generator.h"
#include "tests/components/trickbox/block_test_support.h"
#include "tests/pv/bus_test_parts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Validation_Pexacore_NMS;

namespace {

// A bus master (the device's own outside observer path) -> the filter -> memory; the filter asks
// the device.
struct Rig {
    explicit Rig(const vk::Params& parameters = vk::Params()) {
        vk::ComponentFactory* factory = makeTrickBox_PexaFactory();
        device.reset(dynamic_cast<Component__TrickBox_Pexa*>(
            factory->instantiate("top:trickbox", &sim.context, parameters)));
        factory->release();
        factory = makeTrickBoxBusFilterFactory();
        filter.reset(factory->instantiate("top:busfilter", &sim.context, vk::Params()));
        factory->release();
        vk::connectPorts(device->findPort("ext_obs_external_pvbus_m"), filter->findPort("pvbus_s"));
        vk::connectPorts(filter->findPort("pvbus_m"), &memory.port);
        vk::connectPorts(filter->findPort("trickbox_pvbus", 0), &registers.port);
        vk::connectPorts(filter->findPort("trickbox_filter"), device->findPort("filter"));
        deviceControl.connect(device->findPort("$control"));
        deviceControl.configure(parameters);
        deviceControl.init();
        filterControl.connect(filter->findPort("$control"));
        filterControl.init();
        auto* control =
            dynamic_cast<PVTransactionMaster_D7*>(device->findPort("ext_obs_external_master_control"));
        generator = control->createTransactionGenerator();
        generator->setMasterId(1);
        generator->setNonSecure(true);
        for (size_t i = 0; i < memory.bytes.size(); ++i)
            memory.bytes[i] = uint8_t(i);
    }
    ~Rig() {
        delete generator;
        deviceControl.disconnectAll();
        filterControl.disconnectAll();
    }
    void setRegister(uint32_t offset, uint32_t value) {
        tbtest::Access access(offset, 2);
        access.set(value);
        ASSERT_EQ(device->registers().write(access.write()), pv::OK);
    }
    uint32_t getRegister(uint32_t offset) {
        tbtest::Access access(offset, 2);
        EXPECT_EQ(device->registers().read(access.read()), pv::OK);
        return access.get<uint32_t>();
    }

    tbtest::FakeSimulation sim;
    std::unique_ptr<Component__TrickBox_Pexa> device;
    std::unique_ptr<vk::ComponentBase> filter;
    pvtest::MemorySlave memory;
    pvtest::MemorySlave registers;
    vk::VKControlProtocol deviceControl, filterControl;
    pv::TransactionGenerator* generator = nullptr;
};

TEST(TrickboxWithBusFilter, AProtectionWindowAbortsThroughTheFilter) {
    Rig rig;
    uint32_t value = 0;
    // Read once before the window exists: the page may be decided for direct access.
    EXPECT_TRUE(rig.generator->read32(0x8010, &value));
    EXPECT_EQ(value, 0x13121110u);
    // Enabling the window withdraws the page; non-secure reads now abort, secure ones pass.
    rig.setRegister(0x230, 0x8000);
    rig.setRegister(0x234, 0xFFFFF001);
    EXPECT_FALSE(rig.generator->read32(0x8010, &value));
    rig.generator->setNonSecure(false);
    EXPECT_TRUE(rig.generator->read32(0x8010, &value));
    EXPECT_TRUE(rig.generator->read32(0x9010, &value));
}

TEST(TrickboxWithBusFilter, TheOrderMonitorSeesTheMastersAccesses) {
    Rig rig;
    uint32_t value = 0;
    rig.setRegister(0x224, 0x4000);
    rig.setRegister(0x228, 0x4100);
    rig.setRegister(0x22C, 0x4200);
    rig.setRegister(0x220, 0xAA);
    for (uint64_t address : {0x4000ull, 0x4100ull, 0x4200ull})
        EXPECT_TRUE(rig.generator->read32(address, &value));
    EXPECT_EQ(rig.getRegister(0x220), 0xA2u);
}

// An address trigger on an ordinary page: the filter must send that page's accesses to the device,
// armed or not, even when it had passed the page unchecked before the trigger was set up.
TEST(TrickboxWithBusFilter, AnAddressTriggerFiresThroughTheFilter) {
    struct Case {
        const char* what;
        bool touchedBefore;
        uint64_t access; // a 4-byte read
        bool fires;
    } cases[] = {
        {"a fresh page", false, 0x6010, true},
        {"a page passed before", true, 0x6010, true},
        {"outside the 32 bytes", false, 0x6040, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        uint32_t value = 0;
        if (c.touchedBefore) {
            EXPECT_TRUE(rig.generator->read32(0x6010, &value));
        }
        // val_eventgen_setup(5, IRQ to core 0, address trigger over 2^4 bytes at 0x6000), then prime.
        rig.setRegister(0xA00, 1);
        for (uint32_t word : {5u, 0x10000001u, 0x30000004u, 0x6000u, 0u})
            rig.setRegister(0xA04, word);
        rig.setRegister(0xA00, 2);
        rig.setRegister(0xA04, 5);
        const auto& generators = rig.device->testEngine().eventGenerators();
        ASSERT_EQ(generators.count(5), 1u);
        EXPECT_EQ(generators.at(5).fired, 0);
        EXPECT_TRUE(rig.generator->read32(c.access, &value));
        EXPECT_EQ(value, uint32_t(0x03020100u + 0x04040404u * ((c.access & 0xff) / 4)));
        EXPECT_EQ(generators.at(5).fired, c.fires ? 1 : 0);
    }
}

// The capture registers alone watch a page: a master gets direct access to the page but for the
// capture address, whose accesses the device still sees (and captures), bursts that run over it
// included; another check on the page, a capture that takes nothing (mask bit 0 clear), or a log
// level at which the device tells of every access it passes, decides for the whole page as before.
TEST(TrickboxWithBusFilter, TheCaptureAloneWatchesOnlyItsAddress) {
    struct Asked {
        uint64_t address;
        bool granted;
        uint64_t first, last; // the window granted, or the bytes refused
    };
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> registers; // (offset, value) after the capture address
        std::vector<Asked> asked;
        bool captures; // a write of one byte at the capture address
        uint32_t trace = 0; // the device's "trace" parameter
    } cases[] = {
        {"the capture alone",
         {},
         {{0x8020, true, 0x8011, 0x8FFF}, {0x800F, true, 0x8000, 0x800F}, {0x8010, false, 0x8010, 0x8010}},
         true},
        {"a capture that takes nothing", {{0x54C, 0xFFFFFFFE}}, {{0x8010, true, 0x8000, 0x8FFF}}, false},
        {"a protection window on the page as well",
         {{0x230, 0x8000}, {0x234, 0xFFFFF003}},
         {{0x8020, false, 0x8000, 0x8FFF}},
         true},
        {"the order monitor on the page as well",
         {{0x224, 0x8100}, {0x220, 0xAA}},
         {{0x8020, false, 0x8000, 0x8FFF}},
         true},
        {"the device logging every access", {}, {{0x8020, false, 0x8000, 0x8FFF}}, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vk::Params parameters;
        if (c.trace) parameters["trace"].set(std::to_string(c.trace));
        Rig rig(parameters);
        rig.memory.grantDirectWrites = true;
        rig.setRegister(0x548, 0x8010);
        for (const auto& r : c.registers)
            rig.setRegister(r.first, r.second);
        for (const Asked& a : c.asked) {
            SCOPED_TRACE(a.address);
            pv::DirectAccessDescriptor window;
            EXPECT_EQ(rig.generator->requestDirectAccess(false, nullptr, nullptr, a.address, &window),
                      a.granted);
            const bool refusedWhole = !a.granted && a.first == 0x8000;
            if (!refusedWhole) {
                EXPECT_EQ(window.first, a.first);
                EXPECT_EQ(window.last, a.last);
            }
        }
        rig.setRegister(0x554, 0);
        const uint8_t byte = 0x5A;
        const uint32_t word = 0x01020304;
        EXPECT_TRUE(rig.generator->write32(0x8020, &word));
        EXPECT_TRUE(rig.generator->write32(0x800C, &word));
        EXPECT_EQ(rig.getRegister(0x554), 0u) << "nothing at the capture address yet";
        EXPECT_TRUE(rig.generator->write8(0x8010, &byte));
        EXPECT_EQ(rig.memory.bytes[0x8010], 0x5A);
        // A non-secure write of one byte.
        EXPECT_EQ(rig.getRegister(0x554), c.captures ? 0x2000u : 0u);
        // Bursts of single bytes from below: one that ends before the capture address, one that
        // ends at it.
        uint8_t bytes[3] = {1, 2, 3};
        rig.setRegister(0x554, 0);
        EXPECT_TRUE(rig.generator->writeBurst(0x800D, bytes, 0, 3, false, nullptr));
        EXPECT_EQ(rig.getRegister(0x554), 0u);
        EXPECT_TRUE(rig.generator->writeBurst(0x800E, bytes, 0, 3, false, nullptr));
        EXPECT_EQ(rig.memory.bytes[0x8010], 3);
        EXPECT_EQ(rig.getRegister(0x554), c.captures ? 0x2000u : 0u);
    }
}

} // namespace
