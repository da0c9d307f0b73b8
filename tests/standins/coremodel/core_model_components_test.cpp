// Inside the components of our core-model library (linked directly, not loaded): interrupts asserted
// on the distributor reach the targeted core of the cluster, the cluster answers its counters and
// debug windows, and the distributor passes bus traffic through.

#include "framework/component/component_base.h"
#include "framework/component/params.h"
#include "framework/component/simulation_context.h"
#include "protocols/generated_ports.h"
#include "standins/coremodel/cluster.h"
#include "standins/coremodel/gic_distributor.h"
#include "standins/coremodel/model_factory.h"
#include "standins/coremodel/model_table.h"
#include "tests/support/test_values.h"
#include "tests/standins/coremodel/model_factory_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using vltest::params;

namespace G = Validation_Pexacore_NMS;
using korctmodel::Cluster;
using korctmodel::GicDistributor;
using korctmodel::IdleCore;

using coremodeltest::ComponentPtr;
using coremodeltest::make;
using coremodeltest::portOf;

// Drives one input of a component.
struct Driver {
    G::Signal_D7 port;
    Driver(const ComponentPtr& component, const std::string& input) {
        port.connect(&portOf(component, input));
    }
    void set(bool asserted) { port.setValue(asserted ? vk::Signal::Set : vk::Signal::Clear); }
};

// A distributor and a four-core cluster, joined as the platform joins them.
class InterruptPath {
public:
    InterruptPath(const vk::Params& distributorParams, const vk::Params& clusterParams) {
        distributor = make("GIC_IRI_Filter", "top:gic_distributor", &context, distributorParams);
        cluster = make("KOR_Pexa-A_MP", "top:cpu", &context, clusterParams);
        for (int core = 0; core < 8; ++core) {
            const std::string index = "[" + std::to_string(core) + "]";
            portOf(distributor, "redistributor_m" + index)
                .connect(&portOf(cluster, "gicv3_redistributor_s" + index));
        }
    }

    GicDistributor& gic() { return dynamic_cast<GicDistributor&>(*distributor); }
    Cluster& cpu() { return dynamic_cast<Cluster&>(*cluster); }
    IdleCore& core(unsigned index) { return dynamic_cast<IdleCore&>(*cpu().core(index)); }
    // The cores whose IRQ line is up.
    std::vector<unsigned> interrupted() {
        std::vector<unsigned> cores;
        for (unsigned k = 0; k < cpu().coreCount(); ++k) {
            if (core(k).irq()) cores.push_back(k);
        }
        return cores;
    }

    vk::SimulationContext context;
    ComponentPtr distributor, cluster;
};

const vk::Params kFourCores = params({{"NUM_CORES", "4"}, {"GICDISABLE", "0"}});

struct DeliveryCase {
    const char* name;
    vk::Params distributorParams;
    vk::Params clusterParams;
    std::function<void(GicDistributor&)> configure;
    const char* input;
    uint32_t id;
    std::vector<unsigned> interrupted; // while the input is asserted
};

void PrintTo(const DeliveryCase& c, std::ostream* out) {
    *out << c.name;
}

const DeliveryCase kDeliveryCases[] = {
    {"SpiToTheCoreOfAffinityZero", {}, kFourCores, nullptr, "spi_in[16]", 48, {0}},
    {"SpiRoutedByTheAffinityList",
     params({{"CPU-affinities", "0.0.0.1, 0.0.0.0 ,0.0.0.2,0.0.0.3"}}),
     kFourCores,
     nullptr,
     "spi_in[16]",
     48,
     {1}},
    {"SpiToItsTarget",
     {},
     kFourCores,
     [](GicDistributor& gic) { ASSERT_TRUE(gic.setTarget(48, 2)); },
     "spi_in[16]",
     48,
     {2}},
    {"LastSpi",
     {},
     kFourCores,
     [](GicDistributor& gic) { ASSERT_TRUE(gic.setTarget(1019, 3)); },
     "spi_in[987]",
     1019,
     {3}},
    {"ExtendedSpi", {}, kFourCores, nullptr, "extended_spi_in[5]", 4101, {0}},
    {"PpiToItsOwnCore", {}, kFourCores, nullptr, "ppi_in_3[9]", 25, {3}},
    {"ExtendedPpiToItsOwnCore", {}, kFourCores, nullptr, "extended_ppi_in_2[0]", 1056, {2}},
    {"DisabledInterrupt",
     {},
     kFourCores,
     [](GicDistributor& gic) { gic.setEnabled(48, false); },
     "spi_in[16]",
     48,
     {}},
    {"DisabledPrivateInterrupt",
     {},
     kFourCores,
     [](GicDistributor& gic) { gic.setEnabled(25, false); },
     "ppi_in_1[9]",
     25,
     {}},
    {"DistributorNotEnabled", params({{"enabled", "false"}}), kFourCores, nullptr, "spi_in[16]", 48, {}},
    {"CpuInterfaceDisabled",
     {},
     params({{"NUM_CORES", "4"}, {"GICDISABLE", "1"}}),
     nullptr,
     "spi_in[16]",
     48,
     {}},
    {"CoreBeyondTheCluster", {}, kFourCores, nullptr, "ppi_in_6[9]", 25, {}},
};

class InterruptDelivery : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(InterruptDelivery, ReachesTheTargetedCoresIrq) {
    const DeliveryCase& c = GetParam();
    InterruptPath path(c.distributorParams, c.clusterParams);
    if (c.configure) c.configure(path.gic());
    Driver line(path.distributor, c.input);
    EXPECT_TRUE(path.interrupted().empty());

    line.set(true);
    EXPECT_EQ(path.interrupted(), c.interrupted);
    for (unsigned core : c.interrupted)
        EXPECT_EQ(path.cpu().pendingInterrupts(core), (std::set<uint32_t>{c.id}));

    line.set(false);
    EXPECT_TRUE(path.interrupted().empty());
    for (unsigned core = 0; core < 8; ++core)
        EXPECT_TRUE(path.cpu().pendingInterrupts(core).empty()) << core;
}

INSTANTIATE_TEST_SUITE_P(Cases, InterruptDelivery, ::testing::ValuesIn(kDeliveryCases),
                         [](const ::testing::TestParamInfo<DeliveryCase>& info) { return info.param.name; });

TEST(InterruptRouting, PendingInterruptMovesWithItsTargetAndEnable) {
    InterruptPath path({}, kFourCores);
    Driver line(path.distributor, "spi_in[20]"); // id 52
    line.set(true);
    EXPECT_EQ(path.interrupted(), (std::vector<unsigned>{0}));
    ASSERT_TRUE(path.gic().setTarget(52, 3));
    EXPECT_EQ(path.interrupted(), (std::vector<unsigned>{3}));
    path.gic().setEnabled(52, false);
    EXPECT_TRUE(path.interrupted().empty());
    path.gic().setEnabled(52, true);
    EXPECT_EQ(path.interrupted(), (std::vector<unsigned>{3}));

    EXPECT_FALSE(path.gic().setTarget(52, 8));
    EXPECT_FALSE(path.gic().setTarget(31, 0)) << "a private id has no route";
    EXPECT_EQ(path.gic().target(52), 3);
    EXPECT_EQ(path.gic().target(20), -1);
}

TEST(InterruptRouting, IrqIsThePinOrAnyPendingInterrupt) {
    InterruptPath path({}, kFourCores);
    Driver pin(path.cluster, "irq[1]");
    Driver timer(path.distributor, "ppi_in_1[14]");
    Driver spi(path.distributor, "spi_in[0]");
    ASSERT_TRUE(path.gic().setTarget(32, 1));
    pin.set(true);
    timer.set(true);
    spi.set(true);
    EXPECT_EQ(path.interrupted(), (std::vector<unsigned>{1}));
    pin.set(false);
    timer.set(false);
    EXPECT_TRUE(path.core(1).irq()) << "the SPI is still pending";
    spi.set(false);
    EXPECT_FALSE(path.core(1).irq());

    Driver fiq(path.cluster, "fiq[2]");
    fiq.set(true);
    EXPECT_TRUE(path.core(2).fiq());
    EXPECT_FALSE(path.core(2).irq());
}

// The platform's chain: test device stimulus, breakout, distributor, cluster.
TEST(InterruptRouting, BreakoutSpiReachesTheCore) {
    InterruptPath path({}, kFourCores);
    ComponentPtr breakout = make("GICv3TrickboxBreakout", "top:gic_breakout", &path.context, {});
    for (int i = 0; i < 988; ++i) {
        const std::string index = "[" + std::to_string(i) + "]";
        portOf(breakout, "spi" + index).connect(&portOf(path.distributor, "spi_in" + index));
    }
    G::GICv3TrickboxStimulus_D7 stimulus;
    stimulus.connect(&portOf(breakout, "trickbox"));
    ASSERT_TRUE(path.gic().setTarget(57, 2));
    stimulus.setSPI(1, 1u << 25); // id 57
    stimulus.setControl(2);
    EXPECT_EQ(path.interrupted(), (std::vector<unsigned>{2}));
    stimulus.setSPI(1, 0);
    EXPECT_TRUE(path.interrupted().empty());
}

TEST(InterruptRouting, BadAffinityListIsRefused) {
    vk::SimulationContext context;
    for (const char* list : {"0.0.0", "0.0.0.256", "0.0.x.0", "0.0.0.0,", "0.0.0.0;0.0.0.1"}) {
        std::string error;
        ComponentPtr gic =
            make("GIC_IRI_Filter", "top:gic", &context, params({{"CPU-affinities", list}}), &error);
        EXPECT_EQ(gic, nullptr) << list;
        EXPECT_EQ(error.rfind("top.gic: parameter 'CPU-affinities': '", 0), 0u) << error;
    }
    std::string error;
    ComponentPtr gic =
        make("GIC_IRI_Filter", "top:gic", &context, params({{"CPU-affinities", " 1.2.3.4 "}}), &error);
    ASSERT_NE(gic, nullptr) << error;
    EXPECT_EQ(dynamic_cast<GicDistributor&>(*gic).affinities(), (std::vector<uint32_t>{0x01020304}));
}

// ---- The cluster's cores -----------------------------------------------------------------------

// Cores that have not run count nothing; out of reset they are ready to run.
TEST(ClusterCores, TicksBeforeAnyRunAndTheRunState) {
    vk::SimulationContext context;
    ComponentPtr cpu = make("KOR_Pexa-A_MP", "top:cpu", &context, kFourCores);
    G::InstructionCount_D7 counter[8];
    for (int core = 0; core < 8; ++core)
        portOf(cpu, "ticks[" + std::to_string(core) + "]").connect(&counter[core]);
    Driver reset(cpu, "reset[1]");
    Driver powerOn(cpu, "cpuporeset[2]");
    reset.set(true);
    powerOn.set(true);
    const uint32_t running = 1, inReset = 3, poweredOff = 6;
    const uint32_t expected[8] = {running,    inReset,    inReset,    running,
                                  poweredOff, poweredOff, poweredOff, poweredOff};
    for (int core = 0; core < 8; ++core) {
        EXPECT_EQ(counter[core].getValue(), 0u) << core;
        EXPECT_EQ(counter[core].getRunState(), expected[core]) << core;
    }
    reset.set(false);
    EXPECT_EQ(counter[1].getRunState(), running);
}

TEST(ClusterCores, InputsReachTheirCoreAndAreKept) {
    vk::SimulationContext context;
    ComponentPtr component = make("KOR_Pexa-A_MP", "top:cpu", &context, kFourCores);
    Cluster& cpu = dynamic_cast<Cluster&>(*component);
    Driver config64(component, "config64[2]");
    Driver shared(component, "irqs[100]");
    G::Value_D7 control;
    control.connect(&portOf(component, "cache_validation_control"));
    config64.set(true);
    shared.set(true);
    control.setValue(0x55);
    auto& core2 = dynamic_cast<IdleCore&>(*cpu.core(2));
    EXPECT_TRUE(core2.input(korctmodel::CoreInput::Aarch64));
    EXPECT_FALSE(dynamic_cast<IdleCore&>(*cpu.core(1)).input(korctmodel::CoreInput::Aarch64));
    korctmodel::PortBank& bank = cpu.portBank();
    EXPECT_TRUE(bank.level(bank.family("config64"), 2));
    EXPECT_TRUE(bank.level(bank.family("irqs"), 100));
    EXPECT_FALSE(bank.level(bank.family("irqs"), 99));
    EXPECT_EQ(bank.value(bank.family("cache_validation_control"), 0), 0x55u);
    config64.set(false);
    EXPECT_FALSE(core2.input(korctmodel::CoreInput::Aarch64));
}

// ---- Buses -------------------------------------------------------------------------------------

// A bus slave that records what reaches it and a master that records bus-map notices.
struct BusEnds {
    G::PVBus_D7 master, slave;
    std::vector<uint64_t> reads, writes;
    std::vector<std::pair<uint64_t, uint64_t>> changes;

    BusEnds() {
        slave.read.addBehaviour(vk::BehaviourBinding(this, &BusEnds::read));
        slave.write.addBehaviour(vk::BehaviourBinding(this, &BusEnds::write));
        master.busMapChanged.addBehaviour(vk::BehaviourBinding(this, &BusEnds::busMapChanged));
    }
    pv::Tx_Result read(pv::ReadTransaction tx) {
        reads.push_back(tx.address);
        return pv::OK;
    }
    pv::Tx_Result write(pv::WriteTransaction tx) {
        writes.push_back(tx.address);
        return pv::EXCLUSIVEABORT;
    }
    void busMapChanged(unsigned long base, unsigned long size) { changes.emplace_back(base, size); }
};

TEST(DistributorBus, PassesTrafficThroughBothWays) {
    vk::SimulationContext context;
    ComponentPtr gic = make("GIC_IRI_Filter", "top:gic", &context, {});
    BusEnds ends;
    ends.master.connect(&portOf(gic, "pvbus_s"));
    EXPECT_EQ(ends.master.read(pv::ReadTransaction(0x1000, nullptr, nullptr)), pv::DECODEABORT)
        << "nothing behind the distributor";

    portOf(gic, "pvbus_m").connect(&ends.slave);
    EXPECT_EQ(ends.master.read(pv::ReadTransaction(0x1000, nullptr, nullptr)), pv::OK);
    EXPECT_EQ(ends.master.write(pv::WriteTransaction(0x2000, nullptr, nullptr)), pv::EXCLUSIVEABORT);
    EXPECT_EQ(ends.reads, (std::vector<uint64_t>{0x1000}));
    EXPECT_EQ(ends.writes, (std::vector<uint64_t>{0x2000}));

    ends.slave.busMapChanged(0x4000, 0x1000);
    EXPECT_EQ(ends.changes, (std::vector<std::pair<uint64_t, uint64_t>>{{0x4000, 0x1000}}));
}

TEST(ClusterBus, DebugWindowsReadZeroAndTakeWrites) {
    vk::SimulationContext context;
    ComponentPtr cpu = make("KOR_Pexa-A_MP", "top:cpu", &context, {});
    for (const char* name : {"memorymapped_debug_s", "memorymapped_amu_s", "dev_debug_s", "virtio_s"}) {
        G::PVBus_D7 master;
        master.connect(&portOf(cpu, name));
        uint8_t data[8];
        uint8_t results[2] = {0xff, 0xff};
        std::fill(std::begin(data), std::end(data), 0xa5);
        pv::AccessBeatIterator access;
        access.data = data;
        access.beatCount = 2;
        access.setBeatByteSize(4);
        access.beatResults = results;
        pv::TransactionAttributes attributes;
        EXPECT_EQ(master.read(pv::ReadTransaction(0x22000010, &access, &attributes)), pv::OK) << name;
        EXPECT_EQ(std::vector<uint8_t>(data, data + 8), std::vector<uint8_t>(8, 0)) << name;
        EXPECT_EQ(results[0], pv::OK) << name;
        EXPECT_EQ(results[1], pv::OK) << name;
        EXPECT_EQ(master.write(pv::WriteTransaction(0x22000010, &access, &attributes)), pv::OK) << name;
        master.vk::Port::disconnect(&portOf(cpu, name));
    }
}

} // namespace
