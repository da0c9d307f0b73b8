// The interrupt controller's state through a checkpoint: the distributor's lines and the
// breakout's inputs saved as JSON and restored into fresh components (or over changed ones) give
// the same pending interrupts, targets, enables and output levels; a stored state the components
// cannot hold is refused without changing them.

#include "framework/checkpoint/checkpoint_interface.h"
#include "framework/checkpoint/serialization.h"
#include "framework/component/component_base.h"
#include "framework/component/params.h"
#include "framework/json/json_reader.h"
#include "protocols/generated_ports.h"
#include "standins/coremodel/cluster.h"
#include "standins/coremodel/gic_breakout.h"
#include "standins/coremodel/gic_distributor.h"
#include "standins/coremodel/model_factory.h"
#include "standins/coremodel/model_table.h"
#include "tests/support/fake_simulation_context.h"
#include "tests/support/test_values.h"
#include "tests/standins/coremodel/model_factory_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace gic_checkpoint_test {

namespace G = Validation_Pexacore_NMS;
using korctmodel::Cluster;
using korctmodel::GicBreakout;
using korctmodel::GicDistributor;

using coremodeltest::ComponentPtr;
using coremodeltest::make;
using coremodeltest::portOf;

vk::JSONValue saved(const std::function<void(cp::SerializationInterface&)>& visit) {
    cp::JSONSerialization<cp::SAVE> save(nullptr);
    visit(save);
    return save.getJSON();
}

vk::JSONValue parsed(const std::string& text) {
    vk::JSONValue value;
    vk::JSONStringReader reader(text.c_str());
    EXPECT_TRUE(reader.parse(value, false)) << reader.diagnostics();
    return value;
}

void restore(const vk::JSONValue& stored, const std::function<void(cp::SerializationInterface&)>& visit) {
    cp::JSONSerialization<cp::RESTORE> restoring(nullptr, stored);
    visit(restoring);
}

// A distributor and a four-core cluster joined as the platform joins them, with drivers on some
// distributor inputs.
struct Path {
    Path() {
        distributor = make("GIC_IRI_Filter", "top:gic_distributor", &context);
        cluster = make("KOR_Pexa-A_MP", "top:cpu", &context, vltest::params({{"NUM_CORES", "4"}, {"GICDISABLE", "0"}}));
        for (int core = 0; core < 8; ++core) {
            const std::string index = "[" + std::to_string(core) + "]";
            portOf(distributor, "redistributor_m" + index).connect(&portOf(cluster, "gicv3_redistributor_s" + index));
        }
        for (const char* input : {"spi_in[8]", "spi_in[1]", "ppi_in_1[3]", "extended_spi_in[5]"}) {
            drivers.push_back(std::make_unique<G::Signal_D7>());
            drivers.back()->connect(&portOf(distributor, input));
        }
    }
    GicDistributor& gic() { return dynamic_cast<GicDistributor&>(*distributor); }
    Cluster& cpu() { return dynamic_cast<Cluster&>(*cluster); }
    void drive(size_t driver, bool asserted) {
        drivers[driver]->setValue(asserted ? vk::Signal::Set : vk::Signal::Clear);
    }
    std::vector<std::set<uint32_t>> pending() {
        std::vector<std::set<uint32_t>> all;
        for (unsigned core = 0; core < 4; ++core)
            all.push_back(cpu().pendingInterrupts(core));
        return all;
    }
    void serialize(cp::SerializationInterface& s) { gic().serialize(s); }

    vltest::FakeSimulationContext context;
    ComponentPtr distributor, cluster;
    std::vector<std::unique_ptr<G::Signal_D7>> drivers;
};

const std::vector<std::set<uint32_t>> kSavedPending = {{}, {19}, {40}, {}};

TEST(GicCheckpoint, TheDistributorsLinesComeBackInAFreshRunAndOverAChangedOne) {
    Path first;
    // Published for the engine under the prefix and the instance name while it lives.
    ruravi::CAInterface* published = first.context.components().getComponent(
        (std::string(cp::CheckpointInterface::kRegistryPrefix) + first.distributor->getHierarchicalName()).c_str());
    ASSERT_NE(published, nullptr);
    EXPECT_NE(published->ObtainInterface(cp::CheckpointInterface::kInterfaceName, 0, nullptr), nullptr);

    ASSERT_TRUE(first.gic().setTarget(40, 2));
    first.gic().setEnabled(33, false);
    first.drive(0, true); // id 40, to core 2
    first.drive(1, true); // id 33, disabled
    first.drive(2, true); // PPI 19 of core 1
    ASSERT_EQ(first.pending(), kSavedPending);
    const vk::JSONValue stored = saved([&](cp::SerializationInterface& s) { first.serialize(s); });

    Path fresh;
    restore(stored, [&](cp::SerializationInterface& s) { fresh.serialize(s); });
    EXPECT_EQ(fresh.pending(), kSavedPending);
    EXPECT_EQ(fresh.gic().target(40), 2);
    EXPECT_FALSE(fresh.gic().isEnabled(33));
    fresh.gic().setEnabled(33, true); // its level came back too: it reaches the reset target
    EXPECT_EQ(fresh.cpu().pendingInterrupts(0), (std::set<uint32_t>{33}));
    fresh.drive(0, false); // the restored level is the input's own from here on
    EXPECT_TRUE(fresh.cpu().pendingInterrupts(2).empty());

    // Over a run that went on: what was delivered since is withdrawn, what was withdrawn comes back.
    first.gic().setTarget(40, 3);
    first.drive(2, false);
    first.drive(3, true); // id 4101
    restore(stored, [&](cp::SerializationInterface& s) { first.serialize(s); });
    EXPECT_EQ(first.pending(), kSavedPending);
    EXPECT_EQ(first.gic().target(4101), 0);
}

TEST(GicCheckpoint, ALineTheDistributorDoesNotHaveIsRefusedWithoutChange) {
    Path path;
    path.drive(0, true);
    for (const char* line : {R"({"id":7000,"cpu":0,"enabled":true,"asserted":true})",
                             R"({"id":19,"cpu":8,"enabled":true,"asserted":true})",
                             R"({"id":3,"cpu":0,"enabled":true,"asserted":true})"}) {
        SCOPED_TRACE(line);
        const vk::JSONValue stored =
            parsed(std::string(R"({"distributor":{"lines":[)") + line + "]}}");
        EXPECT_THROW(restore(stored, [&](cp::SerializationInterface& s) { path.serialize(s); }), std::runtime_error);
        EXPECT_EQ(path.cpu().pendingInterrupts(0), (std::set<uint32_t>{40}));
    }
}

// A signal input joined to one breakout output; keeps the last level it heard.
struct Probe {
    G::Signal_D7 port;
    int level = -1;
    void setValue(vk::Signal::State state) { level = state == vk::Signal::Set; }
};

TEST(GicCheckpoint, TheBreakoutsInputsComeBackAndDriveItsOutputs) {
    vltest::FakeSimulationContext context;
    ComponentPtr first = make("GICv3TrickboxBreakout", "top:gic_breakout", &context);
    auto& a = dynamic_cast<GicBreakout&>(*first);
    ASSERT_TRUE(a.setSPI(1, 0x00010001));       // ids 32 and 48
    ASSERT_TRUE(a.setSPI(130, 0x80000000));     // extended id 4191
    a.setPPI(2, 1u << 17);                      // ppi_2[1]
    a.setPPIConfig(5, 0x1234);
    a.setREI(3, true);
    a.setSEI(7, true);
    a.setControl(2);
    const vk::JSONValue stored = saved([&](cp::SerializationInterface& s) { a.serialize(s); });

    vltest::FakeSimulationContext otherContext;
    ComponentPtr second = make("GICv3TrickboxBreakout", "top:gic_breakout", &otherContext);
    auto& b = dynamic_cast<GicBreakout&>(*second);
    b.setSPI(1, 0x2); // id 33: lowered by the restore
    std::vector<std::unique_ptr<Probe>> probes;
    auto probe = [&](const std::string& output) -> Probe& {
        probes.push_back(std::make_unique<Probe>());
        Probe& p = *probes.back();
        p.port.setValue.addBehaviour(vk::BehaviourBinding(&p, &Probe::setValue));
        portOf(second, output).connect(&p.port);
        return p;
    };
    Probe &id32 = probe("spi[0]"), &id33 = probe("spi[1]"), &id48 = probe("spi[16]"),
          &id4191 = probe("extended_spi[95]"), &ppi = probe("ppi_2[1]"), &rei = probe("rei[3]"),
          &sei = probe("sei[7]");
    restore(stored, [&](cp::SerializationInterface& s) { b.serialize(s); });
    for (Probe* p : {&id32, &id48, &id4191, &ppi, &rei, &sei})
        EXPECT_EQ(p->level, 1);
    EXPECT_EQ(id33.level, 0);
    EXPECT_EQ(b.getSPI(1), 0x00010001u);
    EXPECT_EQ(b.getSPI(130), 0x80000000u);
    EXPECT_EQ(b.getPPI(2), 1u << 17);
    EXPECT_EQ(b.getPPIConfig(5), 0x1234u);
    EXPECT_TRUE(b.getREI(3));
    EXPECT_TRUE(b.getSEI(7));
    EXPECT_EQ(b.getControl(), 2u);

    // A list of the wrong length is refused before anything changes.
    vk::JSONValue shortened = parsed(
        R"({"breakout":{"rei":0,"sei":0,"ppi":[0,0,0,0,0,0,0,0],"ppi_config":[0,0,0,0,0,0,0,0],"spi":[0],)"
        R"("extended_spi":[],"control":0}})");
    EXPECT_THROW(restore(shortened, [&](cp::SerializationInterface& s) { b.serialize(s); }), std::runtime_error);
    EXPECT_EQ(b.getSPI(1), 0x00010001u);
    EXPECT_EQ(id32.level, 1);
}

} // namespace gic_checkpoint_test
