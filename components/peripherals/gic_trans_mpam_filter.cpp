#include "components/peripherals/gic_trans_mpam_filter.h"

#include "pv/bus_slave.h"
#include "pv/pv_bus_mapper.h"
#include "pv/pv_transaction.h"
#include "pv/remap_request.h"
#include "pv/slave_memory.h"

#include <string>

namespace Validation_Pexacore_NMS {

namespace {

const std::vector<VortakComponent::PropertyEntry> kProperties = generatedProperties({
    {"component_name", "GicTransMpamFilter"},
    {"version", "unreleased"},
});

const ChildDescription kChildren[] = {{"filter", pv::createPVBusMapperFactory, nullptr, nullptr},
                                      {"filter_slave", pv::createBusSlaveFactory, nullptr, nullptr}};

vk::ComponentBase* create(const std::string& name, vk::SimulationContext* context, const vk::Params& params) {
    return new Component__GicTransMpamFilter(name.c_str(), context, params);
}

const ComponentDescription kGicTransMpamFilter = {
    "GicTransMpamFilter", "unreleased", "", "", kProperties.data(), nullptr, kChildren, 2, create,
};

class GicTransMpamFilter_ComponentFactoryClass : public ComponentFactoryBase {
public:
    GicTransMpamFilter_ComponentFactoryClass() : ComponentFactoryBase(kGicTransMpamFilter) {}
};

} // namespace

Component__GicTransMpamFilter::Component__GicTransMpamFilter(const char* instanceName,
                                                             vk::SimulationContext* context,
                                                             const vk::Params& parameters)
    : GeneratedComponent(instanceName, context, parameters, kGicTransMpamFilter) {
    mapperControl_.remap.addBehaviour(vk::BehaviourBinding(this, &Component__GicTransMpamFilter::remap));
    device_.read.addBehaviour(vk::BehaviourBinding(this, &Component__GicTransMpamFilter::abortRead));
    device_.write.addBehaviour(vk::BehaviourBinding(this, &Component__GicTransMpamFilter::abortWrite));
    device_.debugRead.addBehaviour(vk::BehaviourBinding(this, &Component__GicTransMpamFilter::abortRead));
    device_.debugWrite.addBehaviour(vk::BehaviourBinding(this, &Component__GicTransMpamFilter::abortWrite));
    trickbox_filter.revokeKeptRoutes.addBehaviour(
        vk::BehaviourBinding(this, &Component__GicTransMpamFilter::revokeKeptRoutes));

    publishPeerPort("pvbus_s", &pvbus_s);
    publishPeerPort("pvbus_m", &pvbus_m);
    publishPeerPort("trickbox_filter", &trickbox_filter);

    vk::ComponentBase* mapper = child(0);
    vk::connectPorts(&pvbus_s, mapper->findPort("pvbus_s"));
    vk::connectPorts(mapper->findPort("control"), &mapperControl_);
    vk::connectPorts(mapper->findPort("pvbus_m", 0), &pvbus_m);
    // The slave stays in its default mode: every access goes to its device, which aborts it.
    vk::ComponentBase* slave = child(1);
    vk::connectPorts(mapper->findPort("pvbus_m", 1), slave->findPort("pvbus_s"));
    vk::connectPorts(slave->findPort("device"), &device_);
    vk::connectPorts(&slaveControl_, slave->findPort("control"));
    applyInitialParameterValues();
}

Component__GicTransMpamFilter::~Component__GicTransMpamFilter() = default;

uint32_t Component__GicTransMpamFilter::remap(pv::RemapRequest& request) {
    // The question carries the routed transaction's own attributes and a fixed one-beat record.
    pv::AccessBeatIterator access;
    access.operation = pv::ACEOperation::Default;
    access.beatCount = 1;
    access.log2BeatSize = 2;
    pv::TransactionAttributes* attributes =
        request.channelAttributes ? request.channelAttributes : &request.requestAttributes;
    const pv::Transaction view(request.address, &access, attributes);
    const bool violates = trickbox_filter.violatesMPAM(view, request.isRead);
    // A route that passed may be kept (with direct access past the filter) only while the answering
    // side says no check can refuse or note an access to the page; it revokes such routes before it
    // arms or changes a check.  Otherwise the route is given up after this one access, so that
    // every access is asked about again.
    if (!violates && trickbox_filter.mayKeepRoute(view, request.isRead))
        request.addDecisionGroup(keptRoutes_);
    else
        request.revokeChannel = true;
    return violates ? kAbortOutput : kPassOutput;
}

void Component__GicTransMpamFilter::onInit() {
    pv::slave_config_t config;
    slaveControl_.configure(&config);
}

namespace MT {

Component__GicTransMpamFilter::Component__GicTransMpamFilter(
    vk::ComponentFactory* factory, const vk::MTDomainConfig& config, const std::string& domainName,
    const std::string& instanceName, vk::SimulationContext* context, const vk::Params& params) {
    vk::Port* input[] = {&pvbus_s};
    vk::Port* output[] = {&pvbus_m};
    vk::Port* filter[] = {&trickbox_filter};
    createInner(factory, config, domainName, instanceName, context, params,
                {{"pvbus_s", 1, input, 0}, {"pvbus_m", 0, output, 0}, {"trickbox_filter", 0, filter, 0}});
}

} // namespace MT

} // namespace Validation_Pexacore_NMS

vk::ComponentFactory* makeGicTransMpamFilterFactory() {
    return new Validation_Pexacore_NMS::GicTransMpamFilter_ComponentFactoryClass();
}
