/*
 * Describes the test device to the framework, so that a factory can build it together with its
 * children. A table of names and kinds is turned into child descriptions, where the kind selects
 * the factory function, the parameter filter and the fixed values. These join the property table,
 * the parameter records and the create function in one description, built on first use and shared
 * by the factories made at the end. The description holds raw pointers into the vectors, which
 * must therefore stay unchanged once it exists.
 */
#include "components/trickbox/trickbox_factory.h"

#include "components/trickbox/trickbox_component.h"
#include "components/trickbox/trickbox_parameters.h"
#include "generated/parameter_filters.h"
#include "model/clock/clock_divider.h"
#include "model/clock/clock_timer.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"

#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Validation_Pexacore_NMS {

namespace {

// The order is part of the interface, since the parameter groups follow it, and the names are the
// instance names that users see. A new kind of child also needs its row in kindRow.
const TrickboxChild kChildren[] = {
    {"regs_slave", TrickboxChildKind::BusSlave},
    {"wdog_clocktimer", TrickboxChildKind::ClockTimer},
    {"event_clocktimer", TrickboxChildKind::ClockTimer},
    {"dbgreq_clocktimer", TrickboxChildKind::ClockTimer},
    {"random_irq_clocktimer", TrickboxChildKind::ClockTimer},
    {"clockdivider", TrickboxChildKind::ClockDivider},
    {"ext_obs_external_decoder", TrickboxChildKind::BusDecoder},
    {"ext_obs_external_busmaster", TrickboxChildKind::BusMaster},
    {"ext_obs_external_pop_decoder", TrickboxChildKind::BusDecoder},
    {"ext_obs_external_pop_busmaster", TrickboxChildKind::BusMaster},
    {"ext_obs_external_popa_decoder", TrickboxChildKind::BusDecoder},
    {"ext_obs_external_popa_busmaster", TrickboxChildKind::BusMaster},
    {"ext_obs_external_poe_decoder", TrickboxChildKind::BusDecoder},
    {"ext_obs_external_poe_busmaster", TrickboxChildKind::BusMaster},
    {"ext_obs_innercache_decoder", TrickboxChildKind::BusDecoder},
    {"ext_obs_innercache_busmaster", TrickboxChildKind::BusMaster},
};

ParameterFilter* makeRegsSlaveFilter() {
    return new ParameterFilter_regs_slave_of_PVBusSlave_to_TrickBox_Pexa();
}
ParameterFilter* makeClockDividerFilter() {
    return new ParameterFilter_clockdivider_of_ClockDivider_to_TrickBox_Pexa();
}
// The values the device fixes for the two hidden parameters.
void setRegsSlaveParameters(const vk::Params&, vk::Params& child) {
    // The value is 65536. The first argument, the device's own parameters, is not consulted, so
    // each instance gets the same size; the multiplier below is fixed in the same way.
    child["size"].set(0x10000LL);
}
void setClockDividerParameters(const vk::Params&, vk::Params& child) {
    child["mul"].set(1000LL);
}

// How each kind of child is made, filtered and given its fixed values.
struct ChildKindRow {
    vk::ComponentFactory* (*makeFactory)();
    ParameterFilter* (*makeFilter)();
    void (*setParameters)(const vk::Params&, vk::Params&);
};

// A null filter or setter means that the child's parameters need no special treatment. Only the
// bus slave and the clock divider have both, because each has one parameter that the device fixes
// itself.
ChildKindRow kindRow(TrickboxChildKind kind) {
    switch (kind) {
    case TrickboxChildKind::ClockTimer:
        return {vk::makeClockTimerFactory, nullptr, nullptr};
    case TrickboxChildKind::ClockDivider:
        return {vk::makeClockDividerFactory, makeClockDividerFilter, setClockDividerParameters};
    case TrickboxChildKind::BusSlave:
        return {pv::createBusSlaveFactory, makeRegsSlaveFilter, setRegsSlaveParameters};
    case TrickboxChildKind::BusDecoder:
        return {pv::createBusDecoderFactory, nullptr, nullptr};
    case TrickboxChildKind::BusMaster:
        return {pv::createBusMasterFactory, nullptr, nullptr};
    }
    // Reached just for a value outside the enum. buildChildDescriptions recognises the null
    // factory and leaves such a child out.
    return {nullptr, nullptr, nullptr};
}

// The usual table, except that the test device publishes has_rebo before has_implicit_clk_in.
std::vector<VortakComponent::PropertyEntry> makeProperties() {
    std::vector<VortakComponent::PropertyEntry> table =
        generatedProperties({{"component_name", "TrickBox_Pexa"}, {"version", "unreleased"}});
    // Finds an entry by its key, skipping entries with a null key, which strcmp must not be given.
    // The pointer refers into the table, so the table must not grow while it is in use. A missing
    // key throws, so a renamed property shows up at program start and not as a wrong order.
    auto key = [&table](const char* name) {
        for (auto& entry : table)
            if (entry.key && std::strcmp(entry.key, name) == 0) return &entry;
        throw std::logic_error(std::string("no property ") + name);
    };
    // Whole entries change places, so each key keeps its value and only the order of publication
    // differs.
    std::swap(*key("has_rebo"), *key("has_implicit_clk_in"));
    return table;
}

// Built during static initialisation. The description keeps a pointer to its data, so it must
// exist before trickBoxPexaDescription is first called.
const std::vector<VortakComponent::PropertyEntry> kProperties = makeProperties();

// The component is allocated here and handed over as a raw pointer, so its deletion is up to the
// caller.
vk::ComponentBase* create(const std::string& name, vk::SimulationContext* context, const vk::Params& params) {
    return new Component__TrickBox_Pexa(name.c_str(), context, params);
}

// A child whose row has no factory is left out, so this list can be shorter than the count given
// by trickboxChildren.
std::vector<ChildDescription> buildChildDescriptions() {
    std::vector<ChildDescription> out;
    for (const TrickboxChild& child : kChildren) {
        const ChildKindRow row = kindRow(child.kind);
        if (row.makeFactory) out.push_back({child.name, row.makeFactory, row.makeFilter, row.setParameters});
    }
    return out;
}

} // namespace

const TrickboxChild* trickboxChildren(size_t& count) {
    count = sizeof kChildren / sizeof kChildren[0];
    return kChildren;
}

const ComponentDescription& trickBoxPexaDescription() {
    // The children come first because the description stores their address and count. Both are
    // static, so those pointers stay valid after the call and later calls return the same object.
    static const std::vector<ChildDescription> children = buildChildDescriptions();
    static const ComponentDescription description = {
        "TrickBox_Pexa", "unreleased",    "",     "", kProperties.data(), makeTrickboxParameterRecords,
        children.data(), children.size(), create,
    };
    return description;
}

} // namespace Validation_Pexacore_NMS

// Each call makes a new factory, which the caller receives as a raw pointer; all of them refer to
// the same description.
vk::ComponentFactory* makeTrickBox_PexaFactory() {
    return new Validation_Pexacore_NMS::TrickBox_Pexa_ComponentFactoryClass();
}
