/*
 * Builds the platform in two stages: the parameters and the child factories are tried out first,
 * then the base class constructor receives the description and the body wires up what exists. The
 * body's order matters, because the wiring finds internal ports through a name table that has to
 * be filled beforehand. The handlers bound here connect the platform's own ports to its member
 * functions, such as the per-core maintenance interrupt relay and the counter accesses. The
 * property table and the child parameter hook are plain functions that the component description
 * points to.
 */
#include "platform/top/platform_top.h"

#include "framework/component/parameter_info.h"
#include "platform/top/child_settings.h"
#include "platform/top/platform_parameters.h"
#include "platform/top/platform_top_factory.h"

#include "framework/connect/behaviour.h"

#include <cstring>
#include <memory>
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

// The factories are requested for the failure they may raise and then released; none is handed on
// to the code that builds the children. A name that the description lacks, or whose child has no
// makeFactory, is passed over silently.
void requestFactories(const ComponentDescription& description) {
    std::vector<vk::ComponentFactory*> factories;
    auto releaseAll = [&factories] {
        for (vk::ComponentFactory* factory : factories)
            factory->release();
    };
    // A throw from makeFactory must not strand the factories already collected, so they are
    // released before the exception travels on.
    try {
        for (const char* name : kFactoryOrder)
            for (size_t i = 0; i < description.childCount; ++i)
                if (std::strcmp(description.children[i].name, name) == 0 &&
                    description.children[i].makeFactory) {
                    factories.push_back(description.children[i].makeFactory());
                    // Stops at the first match, so one name yields at most one factory. For
                    // example, "sdram0" stands for the type shared by sdram0 to sdram3, which is
                    // therefore requested once.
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
    // The result is discarded; the read is made for the exception it throws on a bad integer. It
    // comes first, so such an error shows before any factory is requested.
    PlatformValues::read(parameters);
    requestFactories(description);
    // Handing back the same reference lets the check sit inside the base class initializer, where
    // it runs before the base constructor starts.
    return parameters;
}

// Opaque property values: a build tag and a distribution record of fixed sizes.
const char kAppInfo[17] = "Validation_Pexa";
// The array size is part of the value: the text takes 23 characters and zeros fill the rest, so
// sizeof yields 882, which a string length would not.
const char kDistribution[882] = "Validation_Pexacore 1.0";

// The two opaque records state their size explicitly and the text entries give 0. No count
// accompanies the table, so the null key at the end must stay last.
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

// Reads the values from the parameters it is given and not from kept_, which is initialised only
// after the base class constructor has returned.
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
                                                               const ComponentDescription& description,
                                                               WiringObserver* observer)
    : GeneratedComponent(instanceName, context, checked(parameters, description), description),
      kept_(PlatformValues::read(parameters)), observer_(observer) {
    // Must precede the wiring, which looks these ports up by name; an empty table would make each
    // lookup return null.
    registerInternalPorts();
    // Bound before the wiring, so that every link meets its final bindings.
    bindInternalPorts();
    connectChildren();
    applyInitialParameterValues();
    // Set last, so that the initial values above are written before the limits on later parameter
    // writes begin.
    parameterSetUpDone_ = true;
}

Component__Validation_Pexacore::~Component__Validation_Pexacore() = default;

// Stores raw pointers to member ports. They stay valid because the ports lie in fixed arrays or
// directly in the object, so nothing relocates them.
void Component__Validation_Pexacore::registerInternalPorts() {
    auto array = [this](const std::string& name, auto& ports) {
        InternalPort& entry = internalPorts_[name];
        entry.array = true;
        for (auto& port : ports)
            entry.ports.push_back(&port);
    };
    auto single = [this](const std::string& name, vk::Port& port) { internalPorts_[name].ports = {&port}; };
    array("irqs_fanout", irqs_fanout);
    array("vcpumntirq_in", vcpumntirq_in);
    // Each core's row gets a name of its own, so a port needs just one index: "ppi_out[3]" with
    // index 5 is ppi_out[3][5].
    for (unsigned core = 0; core < kCores; ++core)
        array("ppi_out[" + std::to_string(core) + "]", ppi_out[core]);
    single("excl_cleared_in", excl_cleared_in);
    single("counter_switch_control", counter_switch_control);
    single("counter_device", counter_device);
    single("event_out", event_out);
}

// The index has to suit the kind of port. An array takes 0 to size - 1, so "irqs_fanout" accepts 0
// to 223, while a single port takes a negative index; any other combination gives null.
vk::Port* Component__Validation_Pexacore::internalPort(const std::string& name, int index) {
    auto found = internalPorts_.find(name);
    if (found == internalPorts_.end()) return nullptr;
    const InternalPort& entry = found->second;
    if (!entry.array) return index < 0 ? entry.ports.front() : nullptr;
    if (index < 0 || static_cast<size_t>(index) >= entry.ports.size()) return nullptr;
    return entry.ports[static_cast<size_t>(index)];
}

void Component__Validation_Pexacore::bindInternalPorts() {
    using Relay = vk::IndexedBehaviourAdapter<void(vk::Signal::State)>;
    // The signal carries a state but no core number, so each port gets its own adapter that puts
    // the core in front. A change on vcpumntirq_in[2] thus arrives as relayMaintenanceInterrupt(2,
    // state). The port takes ownership of the adapter.
    for (uint32_t core = 0; core < kCores; ++core)
        vcpumntirq_in[core].setValue.addOwnedBehaviour(std::make_unique<Relay>(
            core, vk::BehaviourBinding(this, &Component__Validation_Pexacore::relayMaintenanceInterrupt)));
    excl_cleared_in.setValue.addBehaviour(
        vk::BehaviourBinding(this, &Component__Validation_Pexacore::relayExclusiveCleared));
    counter_device.read.addBehaviour(
        vk::BehaviourBinding(this, &Component__Validation_Pexacore::counterDeviceRead));
    counter_device.write.addBehaviour(
        vk::BehaviourBinding(this, &Component__Validation_Pexacore::counterDeviceWrite));
    // Debug accesses have handlers of their own, which forward to the normal ones, so both kinds
    // get the same answer.
    counter_device.debugRead.addBehaviour(
        vk::BehaviourBinding(this, &Component__Validation_Pexacore::counterDeviceDebugRead));
    counter_device.debugWrite.addBehaviour(
        vk::BehaviourBinding(this, &Component__Validation_Pexacore::counterDeviceDebugWrite));
}

void Component__Validation_Pexacore::relayMaintenanceInterrupt(uint32_t core, vk::Signal::State state) {
    if (core >= kCores) return;
    // The PPI id is fixed once the platform is built.
    const int64_t ppi = kept_.integer("VCPUMNTIRQ-PPI-ID") - 16;
    // Private peripheral interrupts have ids 16 to 31, so subtracting 16 gives a position in the
    // core's row: id 25 drives ppi_out[core][9]. An id outside that range drops the signal instead
    // of indexing past the row.
    if (ppi < 0 || ppi >= static_cast<int64_t>(kPpisPerCore)) return;
    ppi_out[core][static_cast<size_t>(ppi)].setValue(state);
}

namespace MT {

Component__Validation_Pexacore::Component__Validation_Pexacore(vk::ComponentFactory* factory,
                                                               const vk::MTDomainConfig& config,
                                                               const std::string& domainName,
                                                               const std::string& instanceName,
                                                               vk::SimulationContext* context,
                                                               const vk::Params& params) {
    // The empty last argument matches a wrapper that publishes no ports.
    createInner(factory, config, domainName, instanceName, context, params, {});
}

} // namespace MT

} // namespace Validation_Pexacore_NMS
