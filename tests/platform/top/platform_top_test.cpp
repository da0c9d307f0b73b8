// The platform's construction: the 41 children in order with their instance names, and the
// parameters each receives, against tables written here from the platform's documented rules (the
// published defaults are those of platform_parameters.tsv; default-only values those of
// child_filters.tsv).  Children are stand-ins that record what they were given; one test builds
// every child whose component exists for real.

#include "platform/top/platform_top.h"

#include "components/elfloader/elf_loader.h"

#include "framework/component/component_factory.h"
#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
#include "model/base/component.h"
#include "platform/top/child_filters.h"
#include "platform/top/child_settings.h"
#include "platform/top/platform_parameters.h"
#include "platform/top/platform_top_factory.h"
#include "tests/platform/top/portless_child.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/fake_simulation_context.h"
#include "tests/support/test_values.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Validation_Pexacore_NMS;

namespace {
using vltest::params;

using Map = std::map<std::string, std::string>;

// ---- stand-in children ----

struct Created {
    std::string instanceName;
    Map parameters;
};
std::vector<Created>& createdLog() {
    static std::vector<Created> log;
    return log;
}

class RecordingFactory : public vk::BasicComponentFactory {
public:
    void release() override { delete this; }
    vk::ComponentBase* instantiate(const std::string& instanceName, vk::SimulationContext* context,
                                   const vk::Params& params) override {
        createdLog().push_back({instanceName, Map(params.begin(), params.end())});
        return new platformtest::PortlessChild(instanceName, context);
    }
};
vk::ComponentFactory* makeRecordingFactory() {
    return new RecordingFactory;
}

// The platform's own description with every child (or only the absent ones) recorded instead.
const ComponentDescription& recordingDescription(bool onlyAbsent) {
    static std::vector<ChildDescription> children[2];
    static ComponentDescription descriptions[2];
    std::vector<ChildDescription>& list = children[onlyAbsent];
    if (list.empty()) {
        const ComponentDescription& platform = platformDescription();
        list.assign(platform.children, platform.children + platform.childCount);
        for (ChildDescription& child : list)
            if (!onlyAbsent || !child.makeFactory) {
                child.makeFactory = &makeRecordingFactory;
                child.wrap = nullptr;
            }
        descriptions[onlyAbsent] = platform;
        descriptions[onlyAbsent].children = list.data();
    }
    return descriptions[onlyAbsent];
}

std::unique_ptr<Component__Validation_Pexacore> buildRecorded(const vk::Params& parameters) {
    createdLog().clear();
    return std::make_unique<Component__Validation_Pexacore>("top", nullptr, parameters,
                                                            recordingDescription(false));
}

const Map& receivedBy(const std::string& child) {
    for (const Created& c : createdLog())
        if (c.instanceName == "top:" + child) return c.parameters;
    static const Map none;
    ADD_FAILURE() << "no child " << child;
    return none;
}

// ---- expected parameters with no platform parameters given ----

const char* const kChildOrder[] = {"elfloader",
                                   "pas_switch",
                                   "mpe",
                                   "trickbox",
                                   "cpu",
                                   "busdecoder",
                                   "dap_busdecoder",
                                   "atomic_op_filter",
                                   "busfilter",
                                   "exclusive_monitor",
                                   "sdram0",
                                   "sdram1",
                                   "sdram2",
                                   "sdram3",
                                   "sdram0_metadata",
                                   "sdram1_metadata",
                                   "sdram2_metadata",
                                   "sdram3_metadata",
                                   "masterclock",
                                   "divider",
                                   "l2cc",
                                   "trickbox_switch",
                                   "filter_switch",
                                   "v8ect",
                                   "dap",
                                   "dapmemlogger",
                                   "ext_obs_external_pvbus_m_pvbus1_to_2_bridge",
                                   "gic_distributor",
                                   "gic_breakout",
                                   "gic_trans_mpam_filter",
                                   "globalcounter",
                                   "counter_switch",
                                   "counter_busslave",
                                   "core_timer_OrGate_cpu_0",
                                   "core_timer_OrGate_cpu_1",
                                   "core_timer_OrGate_cpu_2",
                                   "core_timer_OrGate_cpu_3",
                                   "core_timer_OrGate_cpu_4",
                                   "core_timer_OrGate_cpu_5",
                                   "core_timer_OrGate_cpu_6",
                                   "core_timer_OrGate_cpu_7"};

Map trickboxDefaults() {
    Map m = {{"trickbox_arch", "8"},
             {"num_cores", "4"},
             {"trickbox_base", "318767104"},
             {"separate_sec_mem", "0"},
             {"num_thread_per_core", "1"},
             {"has_scratchpad", "1"},
             {"output_attributes_parameter_of_core",
              "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, ExtendedID[38]=MPAM_NS"},
             {"has_rme", "0"},
             {"separate_rme_world", "0"}};
    for (int core = 0; core < 8; ++core)
        m["coreconfig" + std::to_string(core)] = "16386"; // CONFIG64: bits 1 and 14
    return m;
}

Map cpuDefaults() {
    Map m = {{"CLUSTER_ID", "0"},
             {"NUM_CORES", "4"},
             {"IS_VALIDATION", "1"},
             {"dcache-state_modelled", "1"},
             {"icache-state_modelled", "1"},
             {"enable_tlb_contig_check", "1"},
             {"DBGROMADDR", "570425344"},
             {"DBGROMADDRV", "1"},
             {"BROADCASTINNER", "0"},
             {"BROADCASTOUTER", "0"},
             {"BROADCASTCACHEMAINT", "0"},
             {"warn_unpredictable_in_v7", "0"},
             {"VAL_treat_cmo_as_NOP", "0"},
             {"VAL_clean_icache_dcache_on_reset", "0"},
             {"VAL_disable_epd", "0"},
             {"VAL_stop_sim_after_debug_step", "0"},
             {"GICDISABLE", "0"},
             {"internal_vgic", "0"},
             {"has-gicv4.1", "0"},
             {"gicv3.gicv2-only", "0"},
             {"VAL_force_slow_memory", "0"},
             {"VAL_ignore_rvbar_in_aarch32", "0"},
             {"VAL_treat_tcr_pie_rao", "0"},
             {"VAL_treat_tcr_d128_rao", "0"},
             {"VAL_treat_e2h_rao", "0"},
             {"VAL_treat_nv1_raz", "0"},
             {"VAL_disable_WFE_trap_delay", "0"},
             {"VAL_wfe_wfi_undef_in_debug_state", "0"},
             {"VAL_treat_tsc_res0", "1"},
             {"trap_dc_cmo_to_pou_if_nop", "1"},
             {"trap_ic_cmo_to_pou_if_nop", "1"},
             {"VAL_no_trap_CMO_to_PoC", "0"},
             {"num_thread_per_core", "1"},
             {"use_thread_prefix_for_mt_core", "1"},
             {"VAL_report_normal_nsh_wb_cacheable_access_as_error", "0"},
             {"rme_support_level", "0"},
             {"VAL_report_unaligned_SO_Device_as_error", "0"},
             {"VAL_allow_unaligned_SO_Dev", "0"}};
    for (int core = 0; core < 8; ++core) {
        const std::string c = "cpu" + std::to_string(core) + ".";
        m[c + "semihosting-enable"] = "0";
        m[c + "CONFIG64"] = "1";
        for (const char* name : {"CFGEND", "CP15SDISABLE", "CP15SDISABLE2", "TEINIT", "VINITHI"})
            m[c + name] = "0";
    }
    return m;
}

Map expectedDefaults(const std::string& child) {
    if (child == "trickbox") return trickboxDefaults();
    if (child == "cpu") return cpuDefaults();
    if (child == "atomic_op_filter") return {{"enable", "0"}};
    if (child.rfind("sdram", 0) == 0 && child.size() == 6)
        return {
            {"size", "4503599627370496"}, {"fill_pattern_1", "3755990991"}, {"fill_pattern_2", "3487555551"}};
    if (child.rfind("sdram", 0) == 0) return {{"is_enabled", "1"}};
    if (child == "divider") return {{"mul", "100000000"}};
    if (child == "l2cc") return {{"REGFILEBASE", "320864256"}};
    if (child == "trickbox_switch" || child == "filter_switch") return {{"secure", "2"}, {"normal", "2"}};
    if (child == "dap") return {{"ap0_rom_base_address", "0"}, {"ap0_has_debug_rom", "1"}};
    if (child == "gic_distributor")
        return {{"enabled", "1"},
                {"gicv2-only", "0"},
                {"GICD_ITARGETSR-RAZWI", "0"},
                {"CPU-affinities", "0.0.0.0, 0.0.0.1, 0.0.0.2, 0.0.0.3"},
                {"has-gicv4.1", "0"},
                {"non-ARE-core-count", "4"}};
    if (child == "globalcounter") return {{"non_arch_start_at_default", "0"}};
    return {};
}

TEST(PlatformConstruction, FortyOneChildrenInOrderEachWithItsParameters) {
    auto top = buildRecorded(vk::Params());
    ASSERT_EQ(createdLog().size(), 41u);
    ASSERT_EQ(kPlatformChildCount, 41u);
    for (size_t i = 0; i < 41; ++i) {
        SCOPED_TRACE(kChildOrder[i]);
        EXPECT_EQ(createdLog()[i].instanceName, std::string("top:") + kChildOrder[i]);
        EXPECT_EQ(createdLog()[i].parameters, expectedDefaults(kChildOrder[i]));
        ASSERT_NE(top->child(i), nullptr);
        EXPECT_EQ(top->child(i)->getHierarchicalName(), std::string("top.") + kChildOrder[i]);
    }
    // The kept values went through the write path and read back by id.
    uint64_t value = 0;
    EXPECT_EQ(top->parameter_read_func(findPlatformParameter("cpu.NUM_CORES")->id, &value), 0u);
    EXPECT_EQ(value, 4u);
    EXPECT_EQ(top->parameter_read_func(findPlatformParameter("cpu.cpu3.CONFIG64")->id, &value), 0u);
    EXPECT_EQ(value, 1u);
    std::string text;
    EXPECT_EQ(top->parameter_read_string_func(findPlatformParameter("gicv3.CPU-affinities")->id, &text), 0u);
    EXPECT_EQ(text, "0.0.0.0, 0.0.0.1, 0.0.0.2, 0.0.0.3, 0.0.0.4, 0.0.0.5, 0.0.0.6, 0.0.0.7");
    vk::VKControlProtocol control;
    control.connect(top->findPort("$control"));
    EXPECT_EQ(control.getProperty("component_name"), "Validation_Pexacore");
    EXPECT_EQ(control.getProperty("description"), "KOR INTERNAL Validation platform for A-Profile MP");
    EXPECT_EQ(control.getProperty("version"), "1.0");
    EXPECT_EQ(control.getProperty("has_rebo"), "1");
    EXPECT_EQ(control.getProperty("distribution_number").size(), 882u);
    EXPECT_EQ(control.getProperty("app_info").size(), 17u);
}

// One row: the platform parameters given, the child looked at, and the values it must receive
// (a value of "<absent>" must not be there).
struct Variation {
    const char* what;
    Map given;
    const char* child;
    Map expected;
};

TEST(PlatformConstruction, DerivedValuesFollowThePlatformParameters) {
    const std::string all = "0.0.0.0, 0.0.0.1, 0.0.0.2, 0.0.0.3, 0.0.0.4, 0.0.0.5, 0.0.0.6, 0.0.0.7";
    const Variation variations[] = {
        {"trickbox disabled",
         {{"disable_trickbox", "true"}},
         "trickbox_switch",
         {{"secure", "1"}, {"normal", "1"}}},
        {"trickbox disabled",
         {{"disable_trickbox", "1"}},
         "filter_switch",
         {{"secure", "1"}, {"normal", "1"}}},
        {"trickbox enabled",
         {{"disable_trickbox", "off"}},
         "filter_switch",
         {{"secure", "2"}, {"normal", "2"}}},
        {"one core",
         {{"cpu.NUM_CORES", "1"}},
         "gic_distributor",
         {{"GICD_ITARGETSR-RAZWI", "1"}, {"CPU-affinities", "0.0.0.0"}, {"non-ARE-core-count", "1"}}},
        {"one core", {{"cpu.NUM_CORES", "1"}}, "trickbox", {{"num_cores", "1"}}},
        {"one core", {{"cpu.NUM_CORES", "1"}}, "cpu", {{"NUM_CORES", "1"}, {"cpu7.CONFIG64", "1"}}},
        {"eight cores",
         {{"cpu.NUM_CORES", "8"}},
         "gic_distributor",
         {{"CPU-affinities", all}, {"non-ARE-core-count", "8"}}},
        {"more cores than affinities",
         {{"cpu.NUM_CORES", "8"}, {"gicv3.CPU-affinities", "0.0.0.0, 0.0.0.1, 0.0.0.2, 0.0.0.3"}},
         "gic_distributor",
         {{"CPU-affinities", "0.0.0.0, 0.0.0.1, 0.0.0.2, 0.0.0.3"}, {"non-ARE-core-count", "8"}}},
        {"cores clamped", {{"cpu.NUM_CORES", "12"}}, "trickbox", {{"num_cores", "8"}}},
        {"rme by flag",
         {{"cpu.has_rme", "true"}, {"cpu.rme_support_level", "0"}},
         "cpu",
         {{"rme_support_level", "2"}, {"has_rme", "true"}}},
        {"rme by flag",
         {{"cpu.has_rme", "true"}, {"cpu.rme_support_level", "0"}},
         "trickbox",
         {{"has_rme", "1"}}},
        {"rme by level", {{"cpu.rme_support_level", "2"}}, "cpu", {{"rme_support_level", "2"}}},
        {"rme by level", {{"cpu.rme_support_level", "2"}}, "trickbox", {{"has_rme", "1"}}},
        {"rme level 1", {{"cpu.rme_support_level", "1"}}, "trickbox", {{"has_rme", "0"}}},
        {"rme level 1", {{"cpu.rme_support_level", "1"}}, "cpu", {{"rme_support_level", "1"}}},
        {"no gicv3", {{"enable-gicv3", "false"}}, "cpu", {{"GICDISABLE", "1"}, {"internal_vgic", "1"}}},
        {"no gicv3", {{"enable-gicv3", "false"}}, "gic_distributor", {{"enabled", "0"}}},
        {"no gicv3, no vgic",
         {{"enable-gicv3", "false"}, {"enable-internal-vgic", "false"}},
         "cpu",
         {{"internal_vgic", "0"}, {"GICDISABLE", "1"}}},
        {"gicv3 wins over vgic", {{"enable-internal-vgic", "true"}}, "cpu", {{"internal_vgic", "0"}}},
        {"cmo to PoU not trapped",
         {{"cpu.VAL_no_trap_CMO_to_PoU", "true"}},
         "cpu",
         {{"trap_dc_cmo_to_pou_if_nop", "0"},
          {"trap_ic_cmo_to_pou_if_nop", "0"},
          {"VAL_no_trap_CMO_to_PoU", "true"}}},
        {"user default-only value kept",
         {{"cpu.dcache-state_modelled", ""},
          {"cpu.DBGROMADDRV", "0"},
          {"cpu.cpu3.semihosting-enable", "true"}},
         "cpu",
         {{"dcache-state_modelled", ""},
          {"DBGROMADDRV", "0"},
          {"cpu3.semihosting-enable", "true"},
          {"cpu2.semihosting-enable", "0"}}},
        {"user default-only value kept",
         {{"sdram2_metadata.is_enabled", "false"}},
         "sdram2_metadata",
         {{"is_enabled", "false"}}},
        {"user value of a bound parameter replaced",
         {{"trickbox.trickbox_arch", "7"}, {"trickbox.num_cores", "2"}, {"trickbox.log_level", "0x3 "}},
         "trickbox",
         {{"trickbox_arch", "8"}, {"num_cores", "4"}, {"log_level", "0x3 "}}},
        {"core word of a big-endian core",
         {{"cpu.cpu2.CFGEND", "true"}, {"cpu.cpu2.CONFIG64", "false"}},
         "trickbox",
         {{"coreconfig2", "32768"}, {"coreconfig1", "16386"}, {"coreconfig3", "16386"}}},
        {"core word with every bit",
         {{"cpu.cpu5.VINITHI", "1"},
          {"cpu.cpu5.CFGEND", "1"},
          {"cpu.cpu5.CP15SDISABLE", "1"},
          {"cpu.cpu5.TEINIT", "1"},
          {"cpu.cpu5.CP15SDISABLE2", "1"}},
         "trickbox",
         {{"coreconfig5", "38846467"}}},
        {"core words beyond the cores",
         {{"cpu.NUM_CORES", "2"}, {"cpu.cpu6.VINITHI", "true"}},
         "trickbox",
         {{"coreconfig6", "16387"}, {"num_cores", "2"}}},
        {"per-core bits beyond the cores",
         {{"cpu.NUM_CORES", "2"}, {"cpu.cpu6.TEINIT", "true"}},
         "cpu",
         {{"cpu6.TEINIT", "1"}, {"cpu1.TEINIT", "0"}, {"NUM_CORES", "2"}}},
        {"atomic filter", {{"enable_atomic_op_filter", "true"}}, "atomic_op_filter", {{"enable", "1"}}},
        {"l2cc base", {{"l2cc_base", "0x1000"}}, "l2cc", {{"REGFILEBASE", "4096"}}},
        {"fill patterns narrowed to 32 bits",
         {{"ram_fill_pattern_1", "0x100000001"}, {"ram_fill_pattern_2", "7"}},
         "sdram3",
         {{"fill_pattern_1", "1"}, {"fill_pattern_2", "7"}}},
        {"threads", {{"cpu.num_thread_per_core", "-1"}}, "cpu", {{"num_thread_per_core", "-1"}}},
        {"threads", {{"cpu.num_thread_per_core", "2"}}, "trickbox", {{"num_thread_per_core", "2"}}},
        {"dap rom", {{"cpu.dbg_rom_dap_addr", "0x1000"}}, "dap", {{"ap0_rom_base_address", "4096"}}},
        {"debug rom", {{"dbg_rom_addr", "0x80000000"}}, "cpu", {{"DBGROMADDR", "2147483648"}}},
        {"kept values the cpu does not get",
         {{"cpu.output_attributes", "x"}, {"cpu.has_thimbo2ee", "0"}},
         "cpu",
         {{"output_attributes", "x"}, {"has_thimbo2ee", "0"}}},
        {"output attributes",
         {{"cpu.output_attributes", "x"}},
         "trickbox",
         {{"output_attributes_parameter_of_core", "x"}}},
        {"separate memories",
         {{"trickbox.separate_sec_mem", "1"}, {"trickbox.separate_rme_world", "yes"}},
         "trickbox",
         {{"separate_sec_mem", "1"}, {"separate_rme_world", "1"}}},
        {"unfiltered children get what was given",
         {{"counter_busslave.size", "0x1000"}, {"elfloader.verbose", "1"}},
         "counter_busslave",
         {{"size", "0x1000"}}},
        {"names without a dot or starting with one reach no child",
         {{"size", "1"}, {".size", "2"}},
         "counter_busslave",
         {{"size", "<absent>"}}},
    };
    for (const Variation& v : variations) {
        SCOPED_TRACE(std::string(v.what) + " / " + v.child);
        auto top = buildRecorded(params(v.given));
        ASSERT_EQ(createdLog().size(), 41u);
        const Map& received = receivedBy(v.child);
        for (const auto& [key, value] : v.expected) {
            auto found = received.find(key);
            if (value == "<absent>") {
                EXPECT_EQ(found, received.end()) << key;
                continue;
            }
            ASSERT_NE(found, received.end()) << key;
            EXPECT_EQ(found->second, value) << key;
        }
        // Nothing else of this child changes beyond what the variation names.
        Map expected = expectedDefaults(v.child);
        for (const auto& [key, value] : v.expected)
            if (value == "<absent>")
                expected.erase(key);
            else
                expected[key] = value;
        for (const auto& [key, value] : received)
            EXPECT_EQ(expected.count(key) ? expected.at(key) : "<absent>", value) << "received " << key;
        for (const auto& [key, value] : expected)
            EXPECT_EQ(received.count(key), 1u) << "missing " << key << "=" << value;
    }
}

TEST(PlatformConstruction, AnIntegerParameterThatIsNoNumberStopsBeforeAnyChild) {
    const Map bad[] = {{{"cpu.NUM_CORES", "four"}}, {{"trickbox_base", "0x1300_0000"}}};
    for (const Map& given : bad) {
        createdLog().clear();
        try {
            Component__Validation_Pexacore top("top", nullptr, params(given), recordingDescription(false));
            ADD_FAILURE() << "built";
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("'" + given.begin()->first + "'"), std::string::npos) << message;
            EXPECT_NE(message.find(given.begin()->second), std::string::npos) << message;
        }
        EXPECT_TRUE(createdLog().empty());
    }
    // The same through the platform factory.
    vk::ComponentFactory* factory = makeValidation_PexacoreFactory();
    EXPECT_THROW(factory->instantiate("top", nullptr, params({{"cpu.NUM_CORES", "4x"}})), std::runtime_error);
    factory->release();
}

vk::ComponentFactory* makeMissingLibraryFactory() {
    throw std::runtime_error("Failed to load CTModel core DLL.\n");
}

TEST(PlatformConstruction, AMissingCoreModelLibraryStopsBeforeAnyChild) {
    static std::vector<ChildDescription> children;
    static ComponentDescription description;
    const ComponentDescription& recording = recordingDescription(false);
    children.assign(recording.children, recording.children + recording.childCount);
    for (ChildDescription& child : children)
        if (std::string(child.name) == "v8ect" || std::string(child.name) == "cpu")
            child.makeFactory = &makeMissingLibraryFactory;
    description = recording;
    description.children = children.data();
    createdLog().clear();
    try {
        Component__Validation_Pexacore top("top", nullptr, vk::Params(), description);
        ADD_FAILURE() << "built";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Failed to load CTModel core DLL.\n");
    }
    EXPECT_TRUE(createdLog().empty());
}

// Every child whose component exists is built for real (the core-model ones from our core-model
// library); the others are recorded.  Under the sanitizers this checks construction and
// destruction of the whole tree.
TEST(PlatformConstruction, RealChildrenAreBuiltAndDestroyedCleanly) {
    vltest::FakeScheduler scheduler;
    vltest::FakeSimulationContext context(&scheduler);
    createdLog().clear();
    auto top = std::make_unique<Component__Validation_Pexacore>("top", &context, vk::Params(),
                                                                recordingDescription(true));
    std::vector<std::string> recorded;
    for (const Created& c : createdLog())
        recorded.push_back(c.instanceName);
    // Only the children without a component of their own are stand-ins.
    std::vector<std::string> standIns;
    for (const std::string& name : platformChildrenWithoutFactory())
        standIns.push_back("top:" + name);
    EXPECT_EQ(recorded, standIns);
    for (size_t i = 0; i < 41; ++i) {
        ASSERT_NE(top->child(i), nullptr) << kChildOrder[i];
        EXPECT_EQ(top->child(i)->getHierarchicalName(), std::string("top.") + kChildOrder[i]);
    }
    EXPECT_NE(top->child(7)->findPort("pvbus_s"), nullptr); // the atomic filter
    // The image loader is held through its wrapper, which forwards to the component it made.
    auto* loader = dynamic_cast<MT::Component__ElfLoader*>(top->child(0));
    ASSERT_NE(loader, nullptr);
    EXPECT_NE(dynamic_cast<Component__ElfLoader*>(loader->inner()), nullptr);
    EXPECT_EQ(loader->findPort("pvbus_m"), loader->inner()->findPort("pvbus_m"));
    top.reset();
}

} // namespace
