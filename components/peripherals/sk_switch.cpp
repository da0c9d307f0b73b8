/*
 * Steers bus traffic by security world. Each world has an option, which is the parameter value,
 * and a route, which is what the mapper acts on. routeAccesses() is the one place that changes a
 * route; it is called through the control port, also by onInit() with the parameter values. The
 * child mapper calls remap() for a new route and may keep the answer until allBusMapChanging() is
 * announced.
 */
#include "components/peripherals/sk_switch.h"

#include "debug/rebo/parameter_records.h"
#include "model/base/severity_message.h"
#include "pv/pv_bus_mapper.h"
#include "pv/remap_request.h"

#include <limits>
#include <string>
#include <vector>

namespace Validation_Pexacore_NMS {

namespace {

constexpr int64_t kSkSwitchMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kSkSwitchMax = std::numeric_limits<int64_t>::max();

const std::vector<VortakComponent::PropertyEntry> kSkSwitchProperties = generatedProperties({
    {"component_name", "SKSwitch"},
    {"component_type", "Bus"},
    {"description", "Allow Sekra secure/normal bus signals to be routed separately"},
});

std::vector<ruravi::REBOParameterInfo_t> parametersSkSwitch() {
    std::vector<ruravi::REBOParameterInfo_t> records(2);
    makeIntParameterInfo(records[0], Component__SKSwitch::kSecureId, "secure", "Secure Port", 1, kSkSwitchMin,
                         kSkSwitchMax, 1, "1");
    makeIntParameterInfo(records[1], Component__SKSwitch::kNormalId, "normal", "Normal Port", 1, kSkSwitchMin,
                         kSkSwitchMax, 2, "2");
    return records;
}

const ChildDescription kSkSwitchChildren[] = {
    {"pvbus_mapper", pv::createPVBusMapperFactory, nullptr, nullptr}};

vk::ComponentBase* createSkSwitch(const std::string& name, vk::SimulationContext* context,
                                  const vk::Params& params) {
    return new Component__SKSwitch(name.c_str(), context, params);
}

const ComponentDescription kSKSwitch = {
    "SKSwitch",
    "11.19.14",
    "Allow Sekra secure/normal bus signals to be routed separately",
    "Bus",
    kSkSwitchProperties.data(),
    parametersSkSwitch,
    kSkSwitchChildren,
    1,
    createSkSwitch,
};

class SKSwitch_ComponentFactoryClass : public ComponentFactoryBase {
public:
    SKSwitch_ComponentFactoryClass() : ComponentFactoryBase(kSKSwitch) {}
};

// Starts with a colon because remap() puts the component's hierarchical name in front.
const char kNotAddressRouted[] =
    ": received a request that is marked as not being routed based on the address\n"
    "field of the transaction.  However, this component routes based on the security world of the\n"
    "transaction which conceptually is part of the address.\n"
    "Typically this indicates a topological error where the bus has been connect to somewhere\n"
    "it shouldn't have.\n";

} // namespace

Component__SKSwitch::Component__SKSwitch(const char* instanceName, vk::SimulationContext* context,
                                         const vk::Params& parametersSkSwitch)
    : GeneratedComponent(instanceName, context, parametersSkSwitch, kSKSwitch) {
    bindParameter(kSecureId, secureOption_);
    bindParameter(kNormalId, normalOption_);

    control.routeAccesses.addBehaviour(vk::BehaviourBinding(this, &Component__SKSwitch::routeAccesses));
    mapperControl_.remap.addBehaviour(vk::BehaviourBinding(this, &Component__SKSwitch::remap));

    publishPeerPort("pvbus_input", &pvbus_input);
    publishPeerPort("pvbus_port_a", &pvbus_port_a);
    publishPeerPort("pvbus_port_b", &pvbus_port_b);
    publishPeerPort("control", &control);

    vk::ComponentBase* mapper = child(0);
    vk::connectPorts(&pvbus_input, mapper->findPort("pvbus_s"));
    vk::connectPorts(mapper->findPort("control"), &mapperControl_);
    // Output 0 leads to port a and output 1 to port b, which is the numbering routeFor() returns;
    // the two must change together.
    vk::connectPorts(mapper->findPort("pvbus_m", 0), &pvbus_port_a);
    vk::connectPorts(mapper->findPort("pvbus_m", 1), &pvbus_port_b);
    // Comes after the bindParameter() calls, which tie the ids to the option members. The routes
    // follow later, in onInit().
    applyInitialParameterValues();
}

Component__SKSwitch::~Component__SKSwitch() = default;

// Narrows the value before the base class gets it: 0x100000002 becomes 2, and 0xFFFFFFFF becomes
// -1. A null pointer is passed on as null. No route changes here; that takes a call of
// routeAccesses().
uint32_t Component__SKSwitch::parameter_write_func(uint32_t id, const uint64_t* value) {
    const uint64_t field = value ? uint64_t(int64_t(int32_t(uint32_t(*value)))) : 0;
    return GeneratedComponent::parameter_write_func(id, value ? &field : nullptr);
}

// 0 and 1 are mapper outputs, the other two results are special values. An unknown option gives
// the ignore route rather than an abort.
uint32_t Component__SKSwitch::routeFor(uint32_t option) {
    switch (option) {
    case SK_ROUTE_PORT_A:
        return 0;
    case SK_ROUTE_PORT_B:
        return 1;
    case SK_ROUTE_ABORT:
        return kAbortRoute;
    default:
        return kIgnoreRoute;
    }
}

void Component__SKSwitch::routeAccesses(SKSwitch_InputFilter filter, SKSwitch_RouteOption option) {
    const uint32_t filterValue = static_cast<uint32_t>(filter);
    // The unsigned comparison also catches negative filter values. A rejected call changes neither
    // options nor routes.
    if (filterValue > SK_INPUT_ALL) return;
    const uint32_t route = routeFor(option);
    // The option field is 32 bits wide: store what the caller gave, as a signed 32-bit value.
    const int64_t stored = static_cast<int32_t>(static_cast<uint32_t>(option));
    // Collects the changes of both worlds so that the mapper is told at most once, after the new
    // routes are in place; told earlier, it could fetch an old route again.
    bool changed = false;
    auto apply = [&](int64_t& storedOption, uint32_t& currentRoute) {
        // The option is stored even if the route stays the same: two different unknown options
        // both mean ignore, so going from one to the other changes the parameter value without an
        // announcement.
        storedOption = stored;
        if (currentRoute == route) return;
        currentRoute = route;
        changed = true;
    };
    if (filterValue == SK_INPUT_SECURE || filterValue == SK_INPUT_ALL) apply(secureOption_, secureRoute_);
    if (filterValue == SK_INPUT_NORMAL || filterValue == SK_INPUT_ALL) apply(normalOption_, normalRoute_);
    // Every route and direct-memory grant given so far may now be wrong.
    if (changed) mapperControl_.allBusMapChanging();
}

// Picks the route by the non-secure flag. A request marked as not address-routed is aborted
// instead, since the security world counts as part of the address here. A fatal message goes with
// the abort when the low four bits of the request class are 0; other classes are aborted silently.
uint32_t Component__SKSwitch::remap(pv::RemapRequest& request) {
    // Keep the address and the direct-memory path: a route holds until allBusMapChanging.
    request.addressIndependent = true;
    request.directionIndependent = true;
    const pv::TransactionAttributes& attributes = request.requestAttributes;
    if (!(attributes.flags & pv::TransactionAttributes::kNonAddressRouted))
        return (attributes.flags & pv::TransactionAttributes::kNonSecure) ? normalRoute_ : secureRoute_;
    if ((attributes.requestClass & 0xF) != 0) return kAbortRoute;
    queueMessage(getHierarchicalName() + kNotAddressRouted, vk::SeverityFatal);
    return kAbortRoute;
}

// Turns the parameter values into routes, which have their initial values until then. The inner
// cast drops the sign extension that parameter_write_func() adds, so -1 arrives as 0xFFFFFFFF.
void Component__SKSwitch::onInit() {
    // Through the published port, so that an interceptor on it sees these calls as well.
    control.routeAccesses(SK_INPUT_SECURE,
                          static_cast<SKSwitch_RouteOption>(static_cast<uint32_t>(secureOption_)));
    control.routeAccesses(SK_INPUT_NORMAL,
                          static_cast<SKSwitch_RouteOption>(static_cast<uint32_t>(normalOption_)));
}

namespace MT {

Component__SKSwitch::Component__SKSwitch(vk::ComponentFactory* factory, const vk::MTDomainConfig& config,
                                         const std::string& domainName, const std::string& instanceName,
                                         vk::SimulationContext* context, const vk::Params& params) {
    // The wrapper offers its ports under the names the component's constructor publishes; a
    // renamed port has to change in both places.
    vk::Port* input[] = {&pvbus_input};
    vk::Port* portA[] = {&pvbus_port_a};
    vk::Port* portB[] = {&pvbus_port_b};
    vk::Port* controlPort[] = {&control};
    createInner(factory, config, domainName, instanceName, context, params,
                {{"pvbus_input", 1, input, 0},
                 {"pvbus_port_a", 0, portA, 0},
                 {"pvbus_port_b", 0, portB, 0},
                 {"control", 1, controlPort, 0}});
}

} // namespace MT

} // namespace Validation_Pexacore_NMS

vk::ComponentFactory* makeSKSwitchFactory() {
    return new Validation_Pexacore_NMS::SKSwitch_ComponentFactoryClass();
}
