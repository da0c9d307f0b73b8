#include "platform/top/platform_top_factory.h"

#include "components/counter/memory_mapped_counter_module.h"
#include "framework/clock/clock_divider.h"
#include "framework/clock/master_clock.h"
#include "framework/component/ct_model_loader.h"
#include "platform/generated/or_gate.h"
#include "platform/top/child_filters.h"
#include "platform/top/platform_parameters.h"
#include "pv/bus_decoder.h"
#include "pv/pv_bus_mapper.h"

#include <iterator>
#include <mutex>
#include <stdexcept>

namespace Validation_Pexacore_NMS {

namespace {

template <const char* TypeName> vk::ComponentFactory* coreModelFactory() {
    return CTModelLoader::makeFactory(TypeName);
}
constexpr char kCluster[] = "KOR_Pexa-A_MP";
constexpr char kCrossTrigger[] = "v8ECT_Component";
constexpr char kDebugAccessPort[] = "DebugAccessPort";
constexpr char kGicDistributor[] = "GIC_IRI_Filter";
constexpr char kGicBreakout[] = "GICv3TrickboxBreakout";

} // namespace

const PlatformChild kPlatformChildren[] = {
    {"elfloader", "ElfLoader", nullptr},
    {"pas_switch", "pv::PASSwitch", nullptr},
    {"mpe", "pv::PVMemoryProtectionEngine", nullptr},
    {"trickbox", "TrickBox_Pexa", nullptr},
    {"cpu", kCluster, &coreModelFactory<kCluster>},
    {"busdecoder", "pv::BusDecoder", &pv::createBusDecoderFactory},
    {"dap_busdecoder", "pv::BusDecoder", &pv::createBusDecoderFactory},
    {"atomic_op_filter", "AtomicOpBusFilter", nullptr},
    {"busfilter", "TrickBoxBusFilter", nullptr},
    {"exclusive_monitor", "PVBusExclusiveMonitor", nullptr},
    {"sdram0", "RAMDeviceInit", nullptr},
    {"sdram1", "RAMDeviceInit", nullptr},
    {"sdram2", "RAMDeviceInit", nullptr},
    {"sdram3", "RAMDeviceInit", nullptr},
    {"sdram0_metadata", "pv::MetaData::MetaDataController", nullptr},
    {"sdram1_metadata", "pv::MetaData::MetaDataController", nullptr},
    {"sdram2_metadata", "pv::MetaData::MetaDataController", nullptr},
    {"sdram3_metadata", "pv::MetaData::MetaDataController", nullptr},
    {"masterclock", "vk::MasterClock", &vk::makeMasterClockFactory},
    {"divider", "vk::ClockDivider", &vk::makeClockDividerFactory},
    {"l2cc", "LC420_L2CC", nullptr},
    {"trickbox_switch", "SKSwitch", nullptr},
    {"filter_switch", "SKSwitch", nullptr},
    {"v8ect", kCrossTrigger, &coreModelFactory<kCrossTrigger>},
    {"dap", kDebugAccessPort, &coreModelFactory<kDebugAccessPort>},
    {"dapmemlogger", "pv::PVBusLogger", nullptr},
    {"ext_obs_external_pvbus_m_pvbus1_to_2_bridge", "pv::PVBusModifier", &pv::createPVBusModifierFactory},
    {"gic_distributor", kGicDistributor, &coreModelFactory<kGicDistributor>},
    {"gic_breakout", kGicBreakout, &coreModelFactory<kGicBreakout>},
    {"gic_trans_mpam_filter", "GicTransMpamFilter", nullptr},
    {"globalcounter", "MemoryMappedCounterModule", &makeMemoryMappedCounterModuleFactory},
    {"counter_switch", "pv::PASSwitch", nullptr},
    {"counter_busslave", "pv::BusSlave", nullptr},
    {"core_timer_OrGate_cpu_0", "OrGate", &makeOrGateFactory},
    {"core_timer_OrGate_cpu_1", "OrGate", &makeOrGateFactory},
    {"core_timer_OrGate_cpu_2", "OrGate", &makeOrGateFactory},
    {"core_timer_OrGate_cpu_3", "OrGate", &makeOrGateFactory},
    {"core_timer_OrGate_cpu_4", "OrGate", &makeOrGateFactory},
    {"core_timer_OrGate_cpu_5", "OrGate", &makeOrGateFactory},
    {"core_timer_OrGate_cpu_6", "OrGate", &makeOrGateFactory},
    {"core_timer_OrGate_cpu_7", "OrGate", &makeOrGateFactory},
};
const size_t kPlatformChildCount = std::size(kPlatformChildren);

std::vector<std::string> platformChildrenWithoutFactory() {
    std::vector<std::string> names;
    for (const PlatformChild& child : kPlatformChildren)
        if (!child.makeFactory) names.push_back(child.name);
    return names;
}

namespace {

vk::ComponentBase* createPlatform(const std::string&, vk::SimulationContext*, const vk::Params&) {
    std::string missing;
    for (const std::string& name : platformChildrenWithoutFactory())
        missing += (missing.empty() ? "" : ", ") + name;
    throw std::runtime_error("Validation_Pexacore: the platform cannot be built: no component for " +
                             missing + "\n");
}

const VortakComponent::PropertyEntry kNoProperties[] = {{nullptr, nullptr, 0}};

} // namespace

const ComponentDescription& platformDescription() {
    static std::once_flag once;
    static std::vector<ChildDescription> children;
    static ComponentDescription description;
    std::call_once(once, [] {
        for (const PlatformChild& child : kPlatformChildren) {
            const ChildFilterSpec* filter = findChildFilter(child.name);
            children.push_back({child.name, child.makeFactory, filter ? filter->make : nullptr, nullptr});
        }
        description.typeName = "Validation_Pexacore";
        description.version = "1.0";
        description.description = "KOR INTERNAL Validation platform for A-Profile MP";
        description.componentType = "";
        description.properties = kNoProperties;
        description.makeParameters = &makePlatformParameters;
        description.children = children.data();
        description.childCount = children.size();
        description.create = &createPlatform;
    });
    return description;
}

} // namespace Validation_Pexacore_NMS

vk::ComponentFactory* makeValidation_PexacoreFactory() {
    return new Validation_Pexacore_NMS::Validation_Pexacore_ComponentFactoryClass();
}
