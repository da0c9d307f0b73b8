// What the platform asks of the five component types of our core-model library, loaded through
// the framework's loader: every port it connects and every parameter it sets or filters, each
// published with the protocol of the platform's end and on the right end of the connection.

#include "framework/component/component_base.h"
#include "framework/component/ct_model_loader.h"
#include "framework/component/parameter_info.h"
#include "framework/component/params.h"
#include "framework/component/port.h"
#include "framework/component/simulation_context.h"
#include "framework/component/standard_ports.h"
#include "framework/connect/directed_connector.h"
#include "protocols/generated_ports.h"
#include "tests/standins/coremodel/model_factory_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace published_ports_test {

namespace {

namespace G = Validation_Pexacore_NMS;

// Deleter that gives the loader's factory back through its own release() instead of a plain
// delete, so a unique_ptr also returns it when an assertion leaves the test early.
struct ShimReleaser {
    void operator()(ShimFactory* shim) const { shim->release(); }
};
using coremodeltest::ComponentPtr;

// Takes the route through CTModelLoader, where coremodeltest::make builds a ModelFactory directly.
// The component is already wrapped in the returned pointer when the local shim is released, so it
// has to outlive the factory that made it. Shim and component have different deleters and must not
// be swapped.
ComponentPtr instantiate(const char* type, const std::string& name, vk::SimulationContext* context,
                         const vk::Params& params = vk::Params()) {
    std::unique_ptr<ShimFactory, ShimReleaser> shim(CTModelLoader::makeFactory(type));
    return ComponentPtr(shim->instantiate(name, context, params));
}

// ---- What the platform connects ----------------------------------------------------------------

// The protocol of the platform's end of each connection; Link is a connection between two of the
// library's own components, whose protocol is the library's (checked pairwise by CoreModelLinks).
enum class Proto { Signal, Value, Clock, PVBus, InstructionCount, Stimulus, Counter, Link };
// From: the upstream end (outputs, bus masters, "ticks"); To: the downstream end.
enum class Dir { From, To };

// One row of a port table. elementNames() expands it into the names that are looked up, so a row
// with count 8 stands for eight published ports with the same protocol and direction.
struct PortUse {
    std::string name;
    unsigned count; // 0: a single port
    Proto protocol;
    Dir dir;
};

// One array of eight elements for each name, indexed by core: "irq" becomes irq[0] to irq[7]. The
// tests assume eight cores here, in numbered(), in clusterParameters() and in links(), so these
// change together.
std::vector<PortUse> perCore(std::initializer_list<const char*> names, Proto protocol, Dir dir) {
    std::vector<PortUse> uses;
    for (const char* name : names)
        uses.push_back({name, 8, protocol, dir});
    return uses;
}

// Here the core number is part of the port name and the index runs over the core's lines.
// numbered("ppi_in_", 16, ...) gives ppi_in_0[0] to ppi_in_7[15], 128 ports in eight arrays.
std::vector<PortUse> numbered(const std::string& prefix, unsigned count, Proto protocol, Dir dir) {
    std::vector<PortUse> uses;
    for (unsigned k = 0; k < 8; ++k)
        uses.push_back({prefix + std::to_string(k), count, protocol, dir});
    return uses;
}

// Lets a table mix rows written out by hand with the rows the helpers build. Order is kept and
// duplicates are not removed; a repeated row would just be checked twice.
std::vector<PortUse> join(std::initializer_list<std::vector<PortUse>> parts) {
    std::vector<PortUse> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The cluster "cpu": the bus path, clock tree and per-core signals of the wiring, the redistributor
// and cross-trigger links, the late-connected debug windows and control signals.
const std::vector<PortUse> kClusterPorts = join({
    {{"pvbus_m0", 0, Proto::PVBus, Dir::From},
     {"clk_in", 0, Proto::Clock, Dir::To},
     {"irqs", 224, Proto::Signal, Dir::To},
     {"cache_validation_control", 0, Proto::Value, Dir::To},
     {"cfgsdisable", 0, Proto::Signal, Dir::To},
     {"clrexmonreq", 0, Proto::Signal, Dir::To},
     {"clrexmonack", 0, Proto::Signal, Dir::From},
     {"event", 0, Proto::Signal, Dir::To},
     {"virtio_s", 0, Proto::PVBus, Dir::To},
     {"dev_debug_s", 0, Proto::PVBus, Dir::To},
     {"memorymapped_debug_s", 0, Proto::PVBus, Dir::To},
     {"memorymapped_amu_s", 0, Proto::PVBus, Dir::To},
     {"cntvalueb", 0, Proto::Counter, Dir::To},
     {"ticks", 8, Proto::InstructionCount, Dir::From},
     {"gicv3_redistributor_s", 8, Proto::Link, Dir::To},
     {"cti", 8, Proto::Link, Dir::From}},
    perCore({"fiq_nmi",
             "irq_nmi",
             "fiq",
             "irq",
             "sei",
             "rei",
             "reset",
             "cpuporeset",
             "presetdbg",
             "trace_unit_reset",
             "external_trace_reset",
             "dbgen",
             "spiden",
             "spniden",
             "niden",
             "rlpiden",
             "rtpiden",
             "dbgpwrdwnreq",
             "valcpupwrupreq",
             "vinithi",
             "teinit",
             "cfgend",
             "config64",
             "cp15sdisable",
             "cp15sdisable2"},
            Proto::Signal, Dir::To),
    perCore({"pmuirq", "pmbirq", "trbirq", "commirq", "ctidbgirq", "standbywfi", "standbywfe", "FAULTIRQ",
             "ERRORIRQ", "CRITICALIRQ", "CNTPNSIRQ", "CNTPSIRQ", "CNTHVIRQ", "CNTVIRQ", "CNTHPIRQ",
             "CNTHPSIRQ", "CNTHVSIRQ", "vcpumntirq"},
            Proto::Signal, Dir::From),
});

// ppi_in_ and spi_in are checked here against the platform's Signal protocol, while the extended
// inputs are Link rows. Their protocol is compared with the breakout's outputs in CoreModelLinks.
const std::vector<PortUse> kDistributorPorts = join({
    {{"pvbus_s", 0, Proto::PVBus, Dir::To},
     {"pvbus_m", 0, Proto::PVBus, Dir::From},
     {"pvbus_filtermiss_m", 0, Proto::PVBus, Dir::From},
     {"spi_in", 988, Proto::Signal, Dir::To},
     {"extended_spi_in", 1024, Proto::Link, Dir::To},
     {"wake_request", 256, Proto::Signal, Dir::From},
     {"redistributor_m", 8, Proto::Link, Dir::From}},
    numbered("ppi_in_", 16, Proto::Signal, Dir::To),
    numbered("extended_ppi_in_", 64, Proto::Link, Dir::To),
});

// Apart from the trickbox input these are the upstream ends of the distributor's interrupt inputs,
// so the array sizes 988, 1024, 16 and 64 must match those in kDistributorPorts.
const std::vector<PortUse> kBreakoutPorts = join({
    {{"trickbox", 0, Proto::Stimulus, Dir::To},
     {"sei", 8, Proto::Signal, Dir::From},
     {"rei", 8, Proto::Signal, Dir::From},
     {"spi", 988, Proto::Signal, Dir::From},
     {"extended_spi", 1024, Proto::Link, Dir::From}},
    numbered("ppi_", 16, Proto::Link, Dir::From),
    numbered("extended_ppi_", 64, Proto::Link, Dir::From),
});

// The other end of the cluster's cti array. As a Link row it has no reference port, so the port
// test checks that it is published and has the right direction, and links() pairs it with the
// cluster.
const std::vector<PortUse> kCrossTriggerPorts = {{"cti", 8, Proto::Link, Dir::To}};

const std::vector<PortUse> kDebugAccessPortPorts = {
    {"clock", 0, Proto::Clock, Dir::To},
    {"ap_pvbus_m", 2, Proto::PVBus, Dir::From},
};

// The parameters, by group path ("" the component's own) and name, with their data type.
struct ParameterUse {
    // Passed unchanged to getParameterGroup(), so it must be spelled as the library publishes it,
    // such as "gicv3" or "cpu0".
    std::string group;
    std::string name;
    uint32_t dataType;
};

constexpr uint32_t kBool = ruravi::REBO_PARAM_BOOL;
constexpr uint32_t kInt = ruravi::REBO_PARAM_INT;
constexpr uint32_t kText = ruravi::REBO_PARAM_STRING;

// Adds up to 94 rows: 31 booleans and 6 integers of the component itself, one in group "gicv3",
// and seven for each of the eight core groups.
std::vector<ParameterUse> clusterParameters() {
    std::vector<ParameterUse> uses;
    for (const char* name : {"BROADCASTCACHEMAINT",
                             "BROADCASTINNER",
                             "BROADCASTOUTER",
                             "DBGROMADDRV",
                             "GICDISABLE",
                             "IS_VALIDATION",
                             "VAL_allow_unaligned_SO_Dev",
                             "VAL_clean_icache_dcache_on_reset",
                             "VAL_disable_WFE_trap_delay",
                             "VAL_disable_epd",
                             "VAL_force_slow_memory",
                             "VAL_ignore_rvbar_in_aarch32",
                             "VAL_no_trap_CMO_to_PoC",
                             "VAL_report_normal_nsh_wb_cacheable_access_as_error",
                             "VAL_stop_sim_after_debug_step",
                             "VAL_treat_cmo_as_NOP",
                             "VAL_treat_e2h_rao",
                             "VAL_treat_nv1_raz",
                             "VAL_treat_tcr_d128_rao",
                             "VAL_treat_tcr_pie_rao",
                             "VAL_treat_tsc_res0",
                             "VAL_wfe_wfi_undef_in_debug_state",
                             "dcache-state_modelled",
                             "enable_tlb_contig_check",
                             "has-gicv4.1",
                             "icache-state_modelled",
                             "internal_vgic",
                             "trap_dc_cmo_to_pou_if_nop",
                             "trap_ic_cmo_to_pou_if_nop",
                             "use_thread_prefix_for_mt_core",
                             "warn_unpredictable_in_v7"})
        uses.push_back({"", name, kBool});
    // These are integers even where the name reads like a switch, as in
    // VAL_report_unaligned_SO_Device_as_error. DBGROMADDR is the integer, while DBGROMADDRV above
    // is a boolean.
    for (const char* name : {"CLUSTER_ID", "NUM_CORES", "DBGROMADDR", "num_thread_per_core",
                             "rme_support_level", "VAL_report_unaligned_SO_Device_as_error"})
        uses.push_back({"", name, kInt});
    // On the cluster this parameter sits in a subgroup; the distributor publishes the same name in
    // its own top group, as kDistributorParameters has it.
    uses.push_back({"gicv3", "gicv2-only", kBool});
    for (unsigned core = 0; core < 8; ++core) {
        for (const char* name : {"CONFIG64", "CFGEND", "CP15SDISABLE", "CP15SDISABLE2", "TEINIT", "VINITHI",
                                 "semihosting-enable"})
            uses.push_back({"cpu" + std::to_string(core), name, kBool});
    }
    return uses;
}

const std::vector<ParameterUse> kDistributorParameters = {
    {"", "enabled", kBool},        {"", "gicv2-only", kBool},  {"", "GICD_ITARGETSR-RAZWI", kBool},
    {"", "CPU-affinities", kText}, {"", "has-gicv4.1", kBool}, {"", "non-ARE-core-count", kInt},
};

const std::vector<ParameterUse> kDebugAccessPortParameters = {
    {"", "ap0_has_debug_rom", kBool},
    {"", "ap0_rom_base_address", kInt},
};

// The parameter of one test instance. testName becomes part of the test's name, where gtest
// accepts letters, digits and underscores, so a type such as "KOR_Pexa-A_MP" with its hyphen can't
// serve there itself.
struct TypeUse {
    const char* testName;
    const char* type;
    std::vector<PortUse> ports;
    std::vector<ParameterUse> parameters;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of TypeUse.
// Without it a failing instance would be shown as a dump of the struct's bytes.
void PrintTo(const TypeUse& use, std::ostream* out) {
    *out << use.type;
}

// Copies the tables above while the file's globals are being initialised. That works because
// globals of one source file are initialised in order of definition, so this array must stay below
// the tables it names.
const TypeUse kTypes[] = {
    {"Cluster", "KOR_Pexa-A_MP", kClusterPorts, clusterParameters()},
    {"Distributor", "GIC_IRI_Filter", kDistributorPorts, kDistributorParameters},
    {"Breakout", "GICv3TrickboxBreakout", kBreakoutPorts, {}},
    {"CrossTrigger", "v8ECT_Component", kCrossTriggerPorts, {}},
    {"DebugAccessPort", "DebugAccessPort", kDebugAccessPortPorts, kDebugAccessPortParameters},
};

// ---- Checks ------------------------------------------------------------------------------------

std::unique_ptr<vk::Port> referencePort(Proto protocol) {
    // No default label, so that a compiler with switch warnings on can point out a Proto value
    // added without a case.
    switch (protocol) {
    case Proto::Signal:
        return std::make_unique<G::Signal_D7>();
    case Proto::Value:
        return std::make_unique<G::Value_D7>();
    case Proto::Clock:
        return std::make_unique<G::ClockSignal_D7>();
    case Proto::PVBus:
        return std::make_unique<G::PVBus_D7>();
    case Proto::InstructionCount:
        return std::make_unique<G::InstructionCount_D7>();
    case Proto::Stimulus:
        return std::make_unique<G::GICv3TrickboxStimulus_D7>();
    case Proto::Counter:
        return std::make_unique<vk::CounterInterface>();
    case Proto::Link:
        break;
    }
    // Reached for Link. The caller takes null to mean that there is no platform end to compare
    // with and leaves out the protocol check.
    return nullptr;
}

// Keeps the order in which the port lists its behaviours, since expectSameProtocol() compares the
// two vectors element by element and a different order counts as a mismatch.
std::vector<std::string> behaviourNames(const vk::Port& port) {
    std::vector<std::string> names;
    for (const auto& entry : port.behaviours())
        names.push_back(entry.name);
    return names;
}

// Same behaviours in the same order, each pair joinable both ways.
void expectSameProtocol(const vk::Port& port, const vk::Port& reference, const std::string& what) {
    EXPECT_EQ(behaviourNames(port), behaviourNames(reference)) << what;
    // Compatibility is asked of each port in turn, because a yes from one end doesn't show that
    // the other would accept the connection too.
    EXPECT_TRUE(port.isCompatibleWith(&reference)) << what;
    EXPECT_TRUE(reference.isCompatibleWith(&port)) << what;
}

// A To end implements behaviours that come down to it or that peers share and none of those that
// go back up; a From end implements none that come down and no shared ones.
void expectDirection(const vk::Port& port, Dir dir, const std::string& what) {
    // The three flags say which sorts of behaviour this port implements itself, collected over all
    // its behaviours before judging: master for those going back upstream, slave for those coming
    // down, peer for those whose connector has no direction.
    bool master = false, slave = false, peer = false;
    for (const auto& entry : port.behaviours()) {
        // A behaviour without local bindings is declared by the protocol but not implemented at
        // this end, so it says nothing about the direction.
        if (entry.connector->localBindings().empty()) continue;
        if (const vk::DirectedConnectorBase* directed = entry.connector->asDirectedConnector())
            (directed->kind() == vk::DirectedConnectorBase::Master ? master : slave) = true;
        else
            peer = true;
    }
    // The two cases are not symmetric. A To end has to implement something, or calls from upstream
    // would reach nothing. A From end may implement nothing at all, as a protocol whose behaviours
    // all go down leaves it only calls to make.
    if (dir == Dir::To) {
        EXPECT_TRUE(slave || peer) << what << ": implements nothing that reaches it";
        EXPECT_FALSE(master) << what << ": implements an upstream behaviour";
    } else {
        EXPECT_FALSE(slave || peer) << what << ": implements a downstream or shared behaviour";
    }
}

// A count of 0 gives the bare name, while 2 gives "ap_pvbus_m[0]" and "ap_pvbus_m[1]". An array of
// one would still be looked up as "name[0]", so 0 and 1 are not interchangeable.
std::vector<std::string> elementNames(const PortUse& use) {
    if (use.count == 0) return {use.name};
    std::vector<std::string> names;
    for (unsigned i = 0; i < use.count; ++i)
        names.push_back(use.name + "[" + std::to_string(i) + "]");
    return names;
}

class CoreModelPorts : public ::testing::TestWithParam<TypeUse> {};

TEST_P(CoreModelPorts, EveryPortThePlatformConnects) {
    const TypeUse& c = GetParam();
    // Declared before the component so that it is destroyed after it; the component is created
    // with a pointer to this context.
    vk::SimulationContext context;
    ComponentPtr component = instantiate(c.type, "top:child", &context);
    ASSERT_NE(component, nullptr);
    for (const PortUse& use : c.ports) {
        // Built once per row and shared by all elements of the array, which saves making a
        // thousand reference ports for the large interrupt arrays.
        std::unique_ptr<vk::Port> reference = referencePort(use.protocol);
        for (const std::string& name : elementNames(use)) {
            vk::Port* port = component->lookupPort(name);
            // A missing port ends the test for this type, as there is nothing to examine. Protocol
            // and direction mismatches are only recorded, so one run lists them for all the ports
            // it reaches.
            ASSERT_NE(port, nullptr) << name << " is not published";
            if (reference) expectSameProtocol(*port, *reference, name);
            expectDirection(*port, use.dir, name);
        }
    }
}

// Asks the factory alone and creates no component: parameters have to be known before
// instantiation, when their values are passed in.
TEST_P(CoreModelPorts, EveryParameterThePlatformSets) {
    const TypeUse& c = GetParam();
    std::unique_ptr<ShimFactory, ShimReleaser> shim(CTModelLoader::makeFactory(c.type));
    for (const ParameterUse& use : c.parameters) {
        const vk::ParameterGroup* group = shim->getParameterGroup(use.group);
        ASSERT_NE(group, nullptr) << "no group '" << use.group << "'";
        const ruravi::REBOParameterInfo_t* found = nullptr;
        // Scans the whole group without stopping, so if a name were listed twice the last entry
        // would be the one whose type is checked.
        for (uint32_t i = 0; i < group->numParameters; ++i) {
            if (use.name == group->parameterInfos[i].name) found = &group->parameterInfos[i];
        }
        ASSERT_NE(found, nullptr) << use.group << "." << use.name;
        EXPECT_EQ(found->dataType, use.dataType) << use.group << "." << use.name;
    }
}

// The last argument names the instances by testName instead of by index, giving names such as
// Types/CoreModelPorts.EveryPortThePlatformConnects/Cluster to filter on.
INSTANTIATE_TEST_SUITE_P(Types, CoreModelPorts, ::testing::ValuesIn(kTypes),
                         [](const ::testing::TestParamInfo<TypeUse>& info) { return info.param.testName; });

// The links between the library's own components: both ends published, one protocol, joinable,
// the From end where the platform connects from.
struct Link {
    const char* fromType;
    std::string fromPort;
    const char* toType;
    std::string toPort;
};

// Makes 166 pairs: 20 for each of the eight cores and six for the shared interrupts. The small
// arrays are paired in full and the large ones by sample.
std::vector<Link> links() {
    std::vector<Link> all;
    for (unsigned i = 0; i < 8; ++i) {
        const std::string core = std::to_string(i);
        all.push_back({"GIC_IRI_Filter", "redistributor_m[" + core + "]", "KOR_Pexa-A_MP",
                       "gicv3_redistributor_s[" + core + "]"});
        all.push_back({"KOR_Pexa-A_MP", "cti[" + core + "]", "v8ECT_Component", "cti[" + core + "]"});
        for (unsigned j = 0; j < 16; ++j)
            all.push_back({"GICv3TrickboxBreakout", "ppi_" + core + "[" + std::to_string(j) + "]",
                           "GIC_IRI_Filter", "ppi_in_" + core + "[" + std::to_string(j) + "]"});
        // First and last element of the 64. The port test already looks up the elements between
        // them on both components.
        for (unsigned j : {0u, 63u})
            all.push_back({"GICv3TrickboxBreakout", "extended_ppi_" + core + "[" + std::to_string(j) + "]",
                           "GIC_IRI_Filter", "extended_ppi_in_" + core + "[" + std::to_string(j) + "]"});
    }
    // Both ends of the 988 elements and a neighbouring pair inside the range.
    for (unsigned i : {0u, 223u, 224u, 987u})
        all.push_back({"GICv3TrickboxBreakout", "spi[" + std::to_string(i) + "]", "GIC_IRI_Filter",
                       "spi_in[" + std::to_string(i) + "]"});
    for (unsigned i : {0u, 1023u})
        all.push_back({"GICv3TrickboxBreakout", "extended_spi[" + std::to_string(i) + "]", "GIC_IRI_Filter",
                       "extended_spi_in[" + std::to_string(i) + "]"});
    return all;
}

TEST(CoreModelLinks, BothEndsSpeakOneProtocol) {
    vk::SimulationContext context;
    std::map<std::string, ComponentPtr> components;
    // Every type that links() names must be in this list. The lookups below use operator[], which
    // would add an empty pointer for a type that is not here, and the call through it would crash.
    // DebugAccessPort has no link and is left out.
    for (const char* type : {"GIC_IRI_Filter", "KOR_Pexa-A_MP", "v8ECT_Component", "GICv3TrickboxBreakout"})
        components[type] = instantiate(type, std::string("top:") + type, &context);
    for (const Link& link : links()) {
        const std::string what =
            std::string(link.fromType) + "." + link.fromPort + " to " + link.toType + "." + link.toPort;
        vk::Port* from = components[link.fromType]->lookupPort(link.fromPort);
        vk::Port* to = components[link.toType]->lookupPort(link.toPort);
        ASSERT_NE(from, nullptr) << what;
        ASSERT_NE(to, nullptr) << what;
        // The protocol id is compared as well as the behaviours, since two protocols could list
        // the same behaviour names and still be different ones.
        EXPECT_EQ(from->getProtocolId(), to->getProtocolId()) << what;
        expectSameProtocol(*from, *to, what);
        expectDirection(*from, Dir::From, what);
        expectDirection(*to, Dir::To, what);
    }
}

// A port name the type does not publish is reported and answered with the placeholder port.
TEST(CoreModelPorts, UnknownNameGivesThePlaceholder) {
    vk::SimulationContext context;
    ComponentPtr cpu = instantiate("KOR_Pexa-A_MP", "top:cpu", &context);
    // Capture starts after the component is made, so that anything printed during its creation
    // stays out of the report whose beginning is checked below.
    testing::internal::CaptureStdout();
    // irq has elements 0 to 7, so index 8 is the first one past the end. findPort() is used here
    // because lookupPort() answers an unknown name with null instead of a placeholder.
    vk::Port* port = cpu->findPort("irq", 8);
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_EQ(port, vk::NullPort::instance());
    // rfind() with position 0 can match only at the start, so this is a prefix test and text after
    // it is free to change. The instance named "top:cpu" is expected as "top.cpu" in the message.
    EXPECT_EQ(report.rfind("findPort() failed for 'irq[8]' in top.cpu", 0), 0u) << report;
}

} // namespace

} // namespace published_ports_test
