#include "platform/top/platform_top.h"

#include "framework/component/parameter_info.h"
#include "platform/top/child_settings.h"
#include "platform/top/platform_parameters.h"
#include "platform/top/platform_top_factory.h"

#include <cstring>
#include <vector>

namespace Validation_Pexacore_NMS {

namespace {

// The child types' factories are all asked for once, in this order, before any child is built, so
// that a core-model library that cannot be loaded stops construction with nothing built.  Each
// type is named by its first child.
const char* const kFactoryOrder[] = {
    "trickbox",
    "core_timer_OrGate_cpu_0",
    "l2cc",
    "globalcounter",
    "elfloader",
    "v8ect",
    "cpu",
    "gic_distributor",
    "dap",
    "sdram0",
    "busfilter",
    "gic_breakout",
    "atomic_op_filter",
    "gic_trans_mpam_filter",
    "divider",
    "masterclock",
    "busdecoder",
    "counter_busslave",
    "exclusive_monitor",
    "ext_obs_external_pvbus_m_pvbus1_to_2_bridge",
    "dapmemlogger",
    "trickbox_switch",
    "sdram0_metadata",
    "pas_switch",
    "mpe",
};

void requestFactories(const ComponentDescription& description) {
    std::vector<vk::ComponentFactory*> factories;
    auto releaseAll = [&factories] {
        for (vk::ComponentFactory* factory : factories)
            factory->release();
    };
    try {
        for (const char* name : kFactoryOrder)
            for (size_t i = 0; i < description.childCount; ++i)
                if (std::strcmp(description.children[i].name, name) == 0 &&
                    description.children[i].makeFactory) {
                    factories.push_back(description.children[i].makeFactory());
                    break;
                }
    } catch (...) {
        releaseAll();
        throw;
    }
    releaseAll();
}

// Checks the parameters and the child types before anything is built: a bad integer, or a child
// type that cannot be had, stops construction here.
const vk::Params& checked(const vk::Params& parameters, const ComponentDescription& description) {
    PlatformValues::read(parameters);
    requestFactories(description);
    return parameters;
}

// Opaque property values: a build tag and a distribution record of fixed sizes.
const char kAppInfo[17] = "Validation_Pexa";
const char kDistribution[882] = "Validation_Pexacore 1.0";

const VortakComponent::PropertyEntry kProperties[] = {
    {"app_info", kAppInfo, sizeof kAppInfo},
    {"component_name", "Validation_Pexacore", 0},
    {"component_type", "", 0},
    {"debugger_name", "", 0},
    {"debugger_start_command", "", 0},
    {"default_view", "auto", 0},
    {"deprecated", "0", 0},
    {"description", "KOR INTERNAL Validation platform for A-Profile MP", 0},
    {"distribution_number", kDistribution, sizeof kDistribution},
    {"documentation_file", "", 0},
    {"dso_safe", "1", 0},
    {"executes_software", "0", 0},
    {"expose_extern_sub_component_rebo", "1", 0},
    {"factory_namespace", "", 0},
    {"has_rebo", "1", 0},
    {"has_implicit_clk_in", "1", 0},
    {"hidden", "0", 0},
    {"hwversion", "", 0},
    {"icon_file", "", 0},
    {"ip_provider", "", 0},
    {"is_single_stepped", "0", 0},
    {"loadfile_extension", "", 0},
    {"modelquality", "", 0},
    {"mtdomains", "", 0},
    {"mtdomains_tool_config", "", 0},
    {"package", "", 0},
    {"resources_are_public", "0", 0},
    {"small_icon_file", "", 0},
    {"variant", "", 0},
    {"version", "1.0", 0},
    {nullptr, nullptr, 0},
};

} // namespace

const VortakComponent::PropertyEntry* platformProperties() {
    return kProperties;
}

void preparePlatformChildParameters(const char* child, const vk::Params& platformParameters,
                                    ParameterFilter* filter, vk::Params& childParameters) {
    applyChildSettings(child, PlatformValues::read(platformParameters), filter, childParameters);
}

Component__Validation_Pexacore::Component__Validation_Pexacore(const char* instanceName,
                                                               vk::SimulationContext* context,
                                                               const vk::Params& parameters)
    : Component__Validation_Pexacore(instanceName, context, parameters, platformDescription()) {}

Component__Validation_Pexacore::Component__Validation_Pexacore(const char* instanceName,
                                                               vk::SimulationContext* context,
                                                               const vk::Params& parameters,
                                                               const ComponentDescription& description)
    : GeneratedComponent(instanceName, context, checked(parameters, description), description),
      kept_(PlatformValues::read(parameters)) {
    // The kept values are what the debug view reads and writes by id.
    std::vector<PlatformValues::Value>& values = kept_.mutableValues();
    for (size_t i = 0; i < values.size(); ++i) {
        const uint32_t id = kPlatformParameterBaseId + static_cast<uint32_t>(i);
        if (values[i].dataType == ruravi::REBO_PARAM_BOOL)
            bindParameter(id, values[i].flag);
        else if (values[i].dataType == ruravi::REBO_PARAM_INT)
            bindParameter(id, values[i].integer);
        else
            bindParameter(id, values[i].text);
    }
    applyInitialParameterValues();
    parameterSetUpDone_ = true;
}

Component__Validation_Pexacore::~Component__Validation_Pexacore() = default;

} // namespace Validation_Pexacore_NMS
