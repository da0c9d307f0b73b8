// The platform's connection list on a whole platform: every child real (the core-model ones from
// our core-model library) except those replaced by stand-ins with the documented ports.  Checked
// against the documented connection tables: counts per routine, the peer groups that result, the
// decoder's address map through real accesses, and the top's relays.

#include "platform/top/platform_top.h"

#include "framework/component/control_protocol.h"
#include "framework/component/standard_ports.h"
#include "framework/connect/directed_connector.h"
#include "framework/connect/peer_connector.h"
#include "pv/bus_decoder.h"
#include "tests/platform/top/platform_stand_ins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Validation_Pexacore_NMS;
using namespace platformtest;

namespace {

// ---- the whole list, every port present ----

TEST(PlatformWiring, TheWholePlatformWiresWithoutAMissingPort) {
    testing::internal::CaptureStdout();
    {
        // The links made at init, with their windows and routes, as well.
        Platform platform;
        vk::VKControlProtocol lifecycle;
        lifecycle.connect(platform.top->findPort("$control"));
        lifecycle.configure(vk::Params());
        lifecycle.init();
        lifecycle.terminate();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("findPort() failed"), std::string::npos) << out.substr(0, 2000);
    EXPECT_EQ(out.find("Call to undefined behaviour"), std::string::npos) << out.substr(0, 2000);
    EXPECT_EQ(out.find("FAILED"), std::string::npos) << out.substr(0, 2000);
}

struct Counter : WiringObserver {
    std::map<unsigned, size_t> perRoutine;
    std::vector<unsigned> done;
    size_t afterRoutine23 = 0;
    size_t total = 0;
    std::vector<std::pair<vk::Port*, vk::Port*>> links;
    std::vector<unsigned> routineOfLink;

    void connecting(unsigned routine, vk::Port* from, vk::Port* to) override {
        ++perRoutine[routine];
        ++total;
        links.emplace_back(from, to);
        routineOfLink.push_back(routine);
    }
    void routineDone(unsigned routine) override {
        done.push_back(routine);
        if (routine == 23) afterRoutine23 = total;
    }
    // Index of the link from -> to, or -1.
    long find(vk::Port* from, vk::Port* to, size_t start = 0) const {
        for (size_t i = start; i < links.size(); ++i)
            if (links[i].first == from && links[i].second == to) return long(i);
        return -1;
    }
};

// A child that lacks a port the list names: one report naming it, that link absent, every other
// link made.
TEST(PlatformWiring, AMissingPortIsReportedOnceAndOnlyThatLinkIsAbsent) {
    droppedPort() = "busfilter.trickbox_filter";
    Counter counter;
    testing::internal::CaptureStdout();
    std::unique_ptr<Platform> platform;
    platform = std::make_unique<Platform>(vk::Params(), std::set<std::string>{"busfilter"}, &counter);
    const std::string out = testing::internal::GetCapturedStdout();
    droppedPort().clear();
    size_t reports = 0;
    for (size_t at = out.find("findPort() failed"); at != std::string::npos;
         at = out.find("findPort() failed", at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << out;
    EXPECT_NE(out.find("findPort() failed for 'trickbox_filter' in top.busfilter"), std::string::npos) << out;
    EXPECT_NE(out.find("Published ports are:"), std::string::npos);
    EXPECT_EQ(counter.total, 3927u);
    // The null port took the missing end's place and bound nothing: the test device's filter port
    // has no caller, while the rest of the bus filter's links stand.
    const long absent = counter.find(vk::NullPort::instance(), platform->port("trickbox", "filter"));
    EXPECT_GE(absent, 0);
    EXPECT_GE(counter.find(platform->port("busfilter", "pvbus_m"), platform->port("l2cc", "pvbus_s")), 0);
    auto* checkRead = platform->port("trickbox", "filter")->behaviour("checkRead");
    ASSERT_NE(checkRead, nullptr);
    ASSERT_NE(checkRead->asDirectedConnector(), nullptr);
    EXPECT_TRUE(checkRead->asDirectedConnector()->connectedFrom().empty());
}

// ---- counts ----

TEST(PlatformWiring, ConnectCountsFollowTheConnectionTables) {
    Counter counter;
    Platform platform(vk::Params(), {}, &counter);
    // Routines 1 to 23 as documented: 11, then 10 each, 25, 304 and 2,044.
    std::map<unsigned, size_t> expected = {{1, 11}, {21, 25}, {22, 304}, {23, 2044}};
    for (unsigned r = 2; r <= 20; ++r)
        expected[r] = 10;
    // Routines 24 to 42 counted from their tables, a range mapping being two connects (the control
    // port to the decoder, the new range port to its target):
    //   24: 1024 extended interrupts + 1 + 8 dbgen + 3 mappings x 2 + 4 single links = 1043;
    //   25: 4 counter-switch links + 6 redistributors; 26..30: 10 each (redistributors, timer PPIs);
    //   31: 8 timer PPIs + 8 maintenance lines + 16 PPIs of core 0; 32: 7 x 16 PPIs + 8 cfgsdisable +
    //   2 or-gate steps; 33..39: 10 each (or-gate steps, then 8 handshake and observer links);
    //   40: 10 memory links; 41: 8 cti + 2; 42: 1 mapping x 2 + 4.
    expected[24] = 1043;
    for (unsigned r = 25; r <= 30; ++r)
        expected[r] = 10;
    expected[31] = 32;
    expected[32] = 122;
    for (unsigned r = 33; r <= 41; ++r)
        expected[r] = 10;
    expected[42] = 6;
    EXPECT_EQ(counter.perRoutine, expected);
    EXPECT_EQ(counter.afterRoutine23, 2574u);
    EXPECT_EQ(counter.total, 3927u);
    std::vector<unsigned> order;
    for (unsigned r = 1; r <= 42; ++r)
        order.push_back(r);
    EXPECT_EQ(counter.done, order);

    // The first link starts the bus path; the divided clock reaches its three targets in order.
    ASSERT_FALSE(counter.links.empty());
    EXPECT_EQ(counter.links[0],
              std::make_pair(platform.port("busfilter", "pvbus_m"), platform.port("l2cc", "pvbus_s")));
    vk::Port* clock = platform.port("divider", "clk_out");
    const long toCpu = counter.find(clock, platform.port("cpu", "clk_in"));
    const long toTrickbox = counter.find(clock, platform.port("trickbox", "clock"));
    const long toCounter = counter.find(clock, platform.port("globalcounter", "clk_in"));
    EXPECT_GE(toCpu, 0);
    EXPECT_LT(toCpu, toTrickbox);
    EXPECT_LT(toTrickbox, toCounter);
    EXPECT_EQ(counter.routineOfLink[size_t(toCounter)], 2u);
    // Each shared line reaches the cluster before the distributor.
    for (int i : {0, 100, 223}) {
        vk::Port* line = platform.top->internalPort("irqs_fanout", i);
        const long cpu = counter.find(line, platform.port("cpu", "irqs", i));
        const long gic = counter.find(line, platform.port("gic_distributor", "spi_in", i));
        EXPECT_GE(cpu, 0) << i;
        EXPECT_LT(cpu, gic) << i;
    }
    // The or-gate steps of core 3 and a timer PPI row, in their routines.
    const long gate = counter.find(platform.port("core_timer_OrGate_cpu_3", "output"),
                                   platform.port("trickbox", "timerirq_in", 3));
    ASSERT_GE(gate, 0);
    EXPECT_EQ(counter.routineOfLink[size_t(gate)], 35u);
    const long ppi =
        counter.find(platform.port("cpu", "CNTHVIRQ", 1), platform.port("gic_distributor", "ppi_in_1", 12));
    ASSERT_GE(ppi, 0);
    EXPECT_EQ(counter.routineOfLink[size_t(ppi)], 27u);
    // The same link twice is never made; the runs use one index on both sides.
    const long last = counter.find(platform.top->internalPort("event_out"), platform.port("cpu", "event"));
    EXPECT_EQ(last, long(counter.links.size()) - 1);
}

// ---- peer groups ----

std::set<vk::ConnectorBase*> setValues(std::initializer_list<vk::Port*> ports) {
    std::set<vk::ConnectorBase*> out;
    for (vk::Port* port : ports)
        out.insert(port->behaviour("setValue"));
    return out;
}

TEST(PlatformWiring, SignalLinesFormTheDocumentedPeerGroups) {
    Platform platform;
    Component__Validation_Pexacore& top = *platform.top;
    for (int i : {0, 5, 31, 32, 150, 223}) {
        SCOPED_TRACE(i);
        std::set<vk::ConnectorBase*> expected = setValues(
            {top.internalPort("irqs_fanout", i), platform.port("cpu", "irqs", i),
             platform.port("gic_distributor", "spi_in", i), platform.port("gic_breakout", "spi", i)});
        if (i < 32) expected.insert(platform.port("trickbox", "irqs", i)->behaviour("setValue"));
        EXPECT_EQ(peerGroup(top.internalPort("irqs_fanout", i)), expected);
    }
    // Above the shared lines the breakout alone drives the distributor.
    EXPECT_EQ(peerGroup(platform.port("gic_breakout", "spi", 224)),
              setValues({platform.port("gic_breakout", "spi", 224),
                         platform.port("gic_distributor", "spi_in", 224)}));
    for (int core : {0, 7}) {
        SCOPED_TRACE(core);
        EXPECT_EQ(peerGroup(platform.port("cpu", "reset", core)),
                  setValues({platform.port("trickbox", "reset_out", core),
                             platform.port("trickbox", "error_recovery_reset_out", core),
                             platform.port("cpu", "reset", core)}));
        EXPECT_EQ(peerGroup(platform.port("cpu", "sei", core)),
                  setValues({platform.port("trickbox", "serror_out", core),
                             platform.port("gic_breakout", "sei", core), platform.port("cpu", "sei", core)}));
        // Each timer output drives its PPI and its or-gate input (the components' own inner links
        // may join the group too), and no neighbouring PPI or gate input.
        const std::string k = std::to_string(core);
        const std::set<vk::ConnectorBase*> timer = peerGroup(platform.port("cpu", "CNTPNSIRQ", core));
        for (vk::Port* member : {platform.port("gic_distributor", "ppi_in_" + k, 14),
                                 platform.port("core_timer_OrGate_cpu_" + k, "input", 0)})
            EXPECT_EQ(timer.count(member->behaviour("setValue")), 1u);
        for (vk::Port* other : {platform.port("gic_distributor", "ppi_in_" + k, 13),
                                platform.port("core_timer_OrGate_cpu_" + k, "input", 1),
                                platform.port("cpu", "CNTPSIRQ", core)})
            EXPECT_EQ(timer.count(other->behaviour("setValue")), 0u);
    }
    EXPECT_EQ(
        peerGroup(top.internalPort("excl_cleared_in")),
        setValues({top.internalPort("excl_cleared_in"), platform.port("exclusive_monitor", "excl_cleared")}));
    // One test-device port to the eight cores, eight test-device ports to one cluster port.
    std::set<vk::ConnectorBase*> dbgen = setValues({platform.port("trickbox", "dbgen")});
    std::set<vk::ConnectorBase*> cfgsdisable = setValues({platform.port("cpu", "cfgsdisable")});
    for (int core = 0; core < 8; ++core) {
        dbgen.insert(platform.port("cpu", "dbgen", core)->behaviour("setValue"));
        cfgsdisable.insert(platform.port("trickbox", "cfgsdisable", core)->behaviour("setValue"));
    }
    EXPECT_EQ(peerGroup(platform.port("trickbox", "dbgen")), dbgen);
    EXPECT_EQ(peerGroup(platform.port("cpu", "cfgsdisable")), cfgsdisable);
}

// ---- the relays of the top ----

struct SignalRecorder {
    vk::Signal port;
    std::vector<vk::Signal::State> seen;
    SignalRecorder() { port.setValue.addBehaviour(vk::BehaviourBinding(this, &SignalRecorder::onValue)); }
    void onValue(vk::Signal::State state) { seen.push_back(state); }
};

TEST(PlatformWiring, MaintenanceInterruptsReachTheConfiguredPpiOfTheirCore) {
    struct Case {
        const char* ppiId;
        int core;
        int index;
    };
    for (const Case& c : {Case{nullptr, 5, 9}, Case{"16", 2, 0}, Case{"31", 7, 15}, Case{"40", 0, 15}}) {
        SCOPED_TRACE(c.core);
        Platform platform(c.ppiId ? params({{"VCPUMNTIRQ-PPI-ID", c.ppiId}}) : vk::Params());
        const std::string ppis = "ppi_in_" + std::to_string(c.core);
        SignalRecorder target, neighbour, otherCore;
        target.port.connect(platform.port("gic_distributor", ppis, c.index));
        neighbour.port.connect(platform.port("gic_distributor", ppis, c.index == 0 ? 1 : c.index - 1));
        otherCore.port.connect(platform.port("gic_distributor", c.core ? "ppi_in_0" : "ppi_in_1", c.index));
        vk::Signal driver;
        driver.connect(platform.port("cpu", "vcpumntirq", c.core));
        driver.setValue(vk::Signal::Set);
        driver.setValue(vk::Signal::Clear);
        EXPECT_EQ(target.seen, (std::vector<vk::Signal::State>{vk::Signal::Set, vk::Signal::Clear}));
        EXPECT_TRUE(neighbour.seen.empty());
        EXPECT_TRUE(otherCore.seen.empty());
    }
}

TEST(PlatformWiring, ExclusiveMonitorClearsReachTheCoresEventInput) {
    Platform platform;
    SignalRecorder event;
    event.port.connect(platform.port("cpu", "event"));
    vk::Signal driver;
    driver.connect(platform.port("exclusive_monitor", "excl_cleared"));
    driver.setValue(vk::Signal::Set);
    EXPECT_EQ(event.seen, std::vector<vk::Signal::State>{vk::Signal::Set});
}

// ---- the address map, through accesses from a test master ----

const std::set<std::string> kDecoderTargets = {"mpe", "trickbox_switch", "counter_switch"};

TEST(PlatformWiring, TheDecoderSendsEachWindowToItsTarget) {
    struct Probe {
        uint64_t address;
        const char* target; // null: no target (the decoder's default output)
        uint64_t seenAt;
    };
    struct Case {
        const char* what;
        std::map<std::string, std::string> given;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        {"defaults",
         {},
         {{0x13000010, "trickbox_switch.pvbus_input", 0x13000010},
          {0x13000000, "trickbox_switch.pvbus_input", 0x13000000},
          {0x1300fffc, "trickbox_switch.pvbus_input", 0x1300fffc},
          {0x13010000, "mpe.pvbus_s", 0x13010000},
          {0x800, "counter_switch.pvbus_s", 0x800},
          {0x0, "counter_switch.pvbus_s", 0x0},
          {0xffc, "counter_switch.pvbus_s", 0xffc},
          {0x1000, "mpe.pvbus_s", 0x1000},
          {0xffffffffffff0, "mpe.pvbus_s", 0xffffffffffff0},
          {0x10000000000000, nullptr, 0}}},
        {"counter elsewhere",
         {{"counter_addr", "0x2a000000"}},
         {{0x2a000004, "counter_switch.pvbus_s", 0x4},
          {0x2a001000, "mpe.pvbus_s", 0x2a001000},
          {0x800, "mpe.pvbus_s", 0x800}}},
        {"counter inside the test-device window",
         {{"counter_addr", "0x13001000"}},
         {{0x13001008, "counter_switch.pvbus_s", 0x8},
          {0x13000010, "trickbox_switch.pvbus_input", 0x13000010},
          {0x13002000, "trickbox_switch.pvbus_input", 0x13002000}}},
        {"test-device window at the top of the address space",
         {{"trickbox_base", "0xffffffffffff8000"}},
         {{0xffffffffffff8010, "trickbox_switch.pvbus_input", 0xffffffffffff8010},
          {0xfffffffffffffff0, "trickbox_switch.pvbus_input", 0xfffffffffffffff0},
          {0x13000010, "mpe.pvbus_s", 0x13000010}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Platform platform(params(c.given), kDecoderTargets);
        auto* decoder = dynamic_cast<pv::BusDecoder*>(platform.child("busdecoder"));
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->mappings().size(), 3u);
        Master master(platform.port("busdecoder", "pvbus_s"));
        for (const Probe& probe : c.probes) {
            SCOPED_TRACE(probe.address);
            arrivals().clear();
            const bool ok = master.read(probe.address);
            if (!probe.target) {
                EXPECT_FALSE(ok);
                EXPECT_TRUE(arrivals().empty());
                continue;
            }
            EXPECT_TRUE(ok);
            ASSERT_EQ(arrivals().size(), 1u);
            EXPECT_EQ(arrivals()[0].port, probe.target);
            EXPECT_EQ(arrivals()[0].address, probe.seenAt);
        }
    }
}

TEST(PlatformWiring, TheTemporaryMapPortIsFreeAfterTheWiringAndTheDebugDecoderHasOneWindow) {
    Platform platform;
    vk::Port& control = platform.top->addressMapControl();
    EXPECT_EQ(control.getName(), "tmp_addressmap_control");
    EXPECT_TRUE(control.behaviour("mapRange")->isUnbound());
    auto* dapDecoder = dynamic_cast<pv::BusDecoder*>(platform.child("dap_busdecoder"));
    ASSERT_NE(dapDecoder, nullptr);
    ASSERT_EQ(dapDecoder->mappings().size(), 1u);
    EXPECT_EQ(dapDecoder->mappings()[0]->base, 0u);
    EXPECT_EQ(dapDecoder->mappings()[0]->limit, 0x10000000000000u);
}

// The counter frame through the real counter switch: with the rejecting route chosen, an access
// ends at the top's counter device and is answered ABORT.
TEST(PlatformWiring, TheCounterSwitchLeadsToTheFrameAndToTheRejectingDevice) {
    Platform platform(params({{"counter_addr", "0x2a000000"}}));
    auto* routes = dynamic_cast<PASSwitchControl_D7*>(platform.top->internalPort("counter_switch_control"));
    ASSERT_NE(routes, nullptr);
    ASSERT_FALSE(routes->routeAccessesForRmeWorlds.isUnbound());
    const auto reject = pv::PASSwitch_RouteOption(2);
    routes->routeAccessesForRmeWorlds(reject, reject, reject, reject);
    Master master(platform.port("busdecoder", "pvbus_s"));
    uint32_t value = 0;
    EXPECT_FALSE(master.generator->read32(0x2a000010, &value));
    EXPECT_FALSE(master.generator->write32(0x2a000010, &value));
    // The frame itself (the counter's control registers) answers once routed there.
    const auto frame = pv::PASSwitch_RouteOption(1);
    routes->routeAccessesForRmeWorlds(frame, frame, frame, frame);
    EXPECT_TRUE(master.generator->read32(0x2a000000, &value));
}

} // namespace
