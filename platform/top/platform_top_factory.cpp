/*
 * Supplies the platform's parts list and turns it into the component description from which the
 * platform is built. The table pairs each child's instance name with its type and a function that
 * makes its factory; the description adds the child's parameter filter and the platform's own
 * hooks. On creation, the table is first searched for children without a factory, and the platform
 * is constructed only if there are none. The description is assembled on first use and shared from
 * then on.
 */
#include "platform/top/platform_top_factory.h"

#include "components/counter/memory_mapped_counter_module.h"
#include "components/elfloader/elf_loader.h"
#include "components/peripherals/gic_trans_mpam_filter.h"
#include "components/peripherals/lc420_l2cc.h"
#include "components/peripherals/ram_device_init.h"
#include "components/peripherals/sk_switch.h"
#include "components/peripherals/trickbox_bus_filter.h"
#include "components/trickbox/trickbox_factory.h"
#include "framework/component/ct_model_loader.h"
#include "generated/atomic_op_bus_filter.h"
#include "generated/or_gate.h"
#include "model/clock/clock_divider.h"
#include "model/clock/master_clock.h"
#include "platform/top/child_filters.h"
#include "platform/top/platform_parameters.h"
#include "platform/top/platform_top.h"
#include "pv/bus_decoder.h"
#include "pv/bus_slave.h"
#include "pv/memory_protection_engine.h"
#include "pv/metadata_controller.h"
#include "pv/pas_switch.h"
#include "pv/pv_bus_exclusive_monitor.h"
#include "pv/pv_bus_logger.h"
#include "pv/pv_bus_mapper.h"

#include <iterator>
#include <mutex>
#include <stdexcept>

namespace Validation_Pexacore_NMS {

namespace {

// Table entries need a function without arguments, yet the loader wants a type name. Making the
// name a template argument gives each core model its own function of the right shape, and the
// loader is not called until that function runs.
template <const char* TypeName> vk::ComponentFactory* coreModelFactory() {
    return CTModelLoader::makeFactory(TypeName);
}
// These names are arrays at namespace scope because a string literal cannot be a template
// argument. The same array serves as the type name in the table, so the name shown and the name
// loaded cannot drift apart.
constexpr char kCluster[] = "KOR_Pexa-A_MP";
constexpr char kCrossTrigger[] = "v8ECT_Component";
constexpr char kDebugAccessPort[] = "DebugAccessPort";
constexpr char kPlatformTopFactoryGicDistributor[] = "GIC_IRI_Filter";
constexpr char kGicBreakout[] = "GICv3TrickboxBreakout";

} // namespace

// The order of the rows becomes the order of the children in the description, so moving a row
// changes the construction order. Instance names must match those used by the filter lookup, the
// child settings and the factory order list. Entries that leave out the last field get a null
// wrap; elfloader alone sets it.
const PlatformChild kPlatformChildren[] = {
    {"elfloader", "ElfLoader", &makeElfLoaderFactory, &wrapChild<MT::Component__ElfLoader>},
    {"pas_switch", "pv::PASSwitch", &pv::createPASSwitchFactory},
    {"mpe", "pv::PVMemoryProtectionEngine", &pv::createPVMemoryProtectionEngineFactory},
    {"trickbox", "TrickBox_Pexa", &makeTrickBox_PexaFactory},
    {"cpu", kCluster, &coreModelFactory<kCluster>},
    {"busdecoder", "pv::BusDecoder", &pv::createBusDecoderFactory},
    {"dap_busdecoder", "pv::BusDecoder", &pv::createBusDecoderFactory},
    {"atomic_op_filter", "AtomicOpBusFilter", &makeAtomicOpBusFilterFactory},
    {"busfilter", "TrickBoxBusFilter", &makeTrickBoxBusFilterFactory},
    {"exclusive_monitor", "PVBusExclusiveMonitor", &pv::createPVBusExclusiveMonitorFactory},
    {"sdram0", "RAMDeviceInit", &makeRAMDeviceInitFactory},
    {"sdram1", "RAMDeviceInit", &makeRAMDeviceInitFactory},
    {"sdram2", "RAMDeviceInit", &makeRAMDeviceInitFactory},
    {"sdram3", "RAMDeviceInit", &makeRAMDeviceInitFactory},
    {"sdram0_metadata", "pv::MetaData::MetaDataController", &pv::MetaData::createMetaDataControllerFactory},
    {"sdram1_metadata", "pv::MetaData::MetaDataController", &pv::MetaData::createMetaDataControllerFactory},
    {"sdram2_metadata", "pv::MetaData::MetaDataController", &pv::MetaData::createMetaDataControllerFactory},
    {"sdram3_metadata", "pv::MetaData::MetaDataController", &pv::MetaData::createMetaDataControllerFactory},
    {"masterclock", "vk::MasterClock", &vk::makeMasterClockFactory},
    {"divider", "vk::ClockDivider", &vk::makeClockDividerFactory},
    {"l2cc", "LC420_L2CC", &makeLC420_L2CCFactory},
    {"trickbox_switch", "SKSwitch", &makeSKSwitchFactory},
    {"filter_switch", "SKSwitch", &makeSKSwitchFactory},
    {"v8ect", kCrossTrigger, &coreModelFactory<kCrossTrigger>},
    {"dap", kDebugAccessPort, &coreModelFactory<kDebugAccessPort>},
    {"dapmemlogger", "pv::PVBusLogger", &pv::createPVBusLoggerFactory},
    {"ext_obs_external_pvbus_m_pvbus1_to_2_bridge", "pv::PVBusModifier", &pv::createPVBusModifierFactory},
    {"gic_distributor", kPlatformTopFactoryGicDistributor,
     &coreModelFactory<kPlatformTopFactoryGicDistributor>},
    {"gic_breakout", kGicBreakout, &coreModelFactory<kGicBreakout>},
    {"gic_trans_mpam_filter", "GicTransMpamFilter", &makeGicTransMpamFilterFactory},
    {"globalcounter", "MemoryMappedCounterModule", &makeMemoryMappedCounterModuleFactory},
    {"counter_switch", "pv::PASSwitch", &pv::createPASSwitchFactory},
    {"counter_busslave", "pv::BusSlave", &pv::createBusSlaveFactory},
    {"core_timer_OrGate_cpu_0", "OrGate", &makeOrGateFactory},
    {"core_timer_OrGate_cpu_1", "OrGate", &makeOrGateFactory},
    {"core_timer_OrGate_cpu_2", "OrGate", &makeOrGateFactory},
    {"core_timer_OrGate_cpu_3", "OrGate", &makeOrGateFactory},
    {"core_timer_OrGate_cpu_4", "OrGate", &makeOrGateFactory},
    {"core_timer_OrGate_cpu_5", "OrGate", &makeOrGateFactory},
    {"core_timer_OrGate_cpu_6", "OrGate", &makeOrGateFactory},
    {"core_timer_OrGate_cpu_7", "OrGate", &makeOrGateFactory},
};
// Taken from the table itself, so adding or removing a row needs no second edit here.
const size_t kPlatformChildCount = std::size(kPlatformChildren);

// Returns the names in table order; an empty result means that each child can be asked for a
// factory. It tests the pointer alone and loads nothing, so a core-model library that fails to
// load is found later, when the platform's constructor requests the factories.
std::vector<std::string> platformChildrenWithoutFactory() {
    std::vector<std::string> names;
    for (const PlatformChild& child : kPlatformChildren)
        if (!child.makeFactory) names.push_back(child.name);
    return names;
}

namespace {

vk::ComponentBase* createPlatform(const std::string& name, vk::SimulationContext* context,
                                  const vk::Params& parameters) {
    std::string missing;
    // Joins the names with a comma between them, so that one error reports all the gaps: if mpe
    // and dap had no factory, the text would end in "mpe, dap".
    for (const std::string& child : platformChildrenWithoutFactory())
        missing += (missing.empty() ? "" : ", ") + child;
    if (!missing.empty())
        throw std::runtime_error("Validation_Pexacore: the platform cannot be built: no component for " +
                                 missing + "\n");
    // The name is passed as a C string that belongs to the caller's std::string. The new platform
    // is returned as a raw pointer, and exceptions from its constructor pass through to the
    // caller.
    return new Component__Validation_Pexacore(name.c_str(), context, parameters);
}

} // namespace

// The returned reference stays valid for the rest of the process, since the description and the
// child list it points into are both static. call_once makes threads that arrive during the first
// call wait until the description is complete.
const ComponentDescription& platformDescription() {
    static std::once_flag once;
    static std::vector<ChildDescription> children;
    static ComponentDescription description;
    std::call_once(once, [] {
        for (const PlatformChild& child : kPlatformChildren) {
            // A child without a filter is normal: its entry gets a null filter function.
            const ChildFilterSpec* filter = findChildFilter(child.name);
            children.push_back(
                {child.name, child.makeFactory, filter ? filter->make : nullptr, nullptr, child.wrap});
        }
        description.typeName = "Validation_Pexacore";
        description.version = "1.0";
        description.description = "KOR INTERNAL Validation platform for A-Profile MP";
        description.componentType = "";
        description.properties = platformProperties();
        description.makeParameters = &makePlatformParameters;
        // Taken after the loop on purpose: push_back may move the vector's storage, so a pointer
        // fetched earlier could dangle. For the same reason nothing may be appended to the list
        // afterwards.
        description.children = children.data();
        description.childCount = children.size();
        description.create = &createPlatform;
        // Called for one child at a time with the platform's parameters, to fill in what that
        // child receives.
        description.prepareChildParameters = &preparePlatformChildParameters;
    });
    return description;
}

} // namespace Validation_Pexacore_NMS

// Lies outside the namespace, so callers can reach it without naming the platform's own. Each call
// makes a new factory object.
vk::ComponentFactory* makeValidation_PexacoreFactory() {
    return new Validation_Pexacore_NMS::Validation_Pexacore_ComponentFactoryClass();
}
