#include "standins/coremodel/gic_breakout.h"

namespace korctmodel {

TrickboxStimulusPort::TrickboxStimulusPort() {
    addBehaviours({{"setREI", &setREI},
                   {"getREI", &getREI},
                   {"setSEI", &setSEI},
                   {"getSEI", &getSEI},
                   {"setSPI", &setSPI},
                   {"getSPI", &getSPI},
                   {"setPPI", &setPPI},
                   {"getPPI", &getPPI},
                   {"setPPIConfig", &setPPIConfig},
                   {"getPPIConfig", &getPPIConfig},
                   {"setControl", &setControl},
                   {"getControl", &getControl}});
}

TrickboxStimulusPort::~TrickboxStimulusPort() = default;

GicBreakout::GicBreakout(const ModelType& type, const std::string& name, vk::SimulationContext* context,
                         const vk::Params& values)
    : ModelComponent(type, name, context, values) {
    vk::ConnectorBase::addBehaviourFor(trickbox_.setREI, this, &GicBreakout::setREI);
    vk::ConnectorBase::addBehaviourFor(trickbox_.getREI, this, &GicBreakout::getREI);
    vk::ConnectorBase::addBehaviourFor(trickbox_.setSEI, this, &GicBreakout::setSEI);
    vk::ConnectorBase::addBehaviourFor(trickbox_.getSEI, this, &GicBreakout::getSEI);
    vk::ConnectorBase::addBehaviourFor(trickbox_.setSPI, this, &GicBreakout::setSPI);
    vk::ConnectorBase::addBehaviourFor(trickbox_.getSPI, this, &GicBreakout::getSPI);
    vk::ConnectorBase::addBehaviourFor(trickbox_.setPPI, this, &GicBreakout::setPPI);
    vk::ConnectorBase::addBehaviourFor(trickbox_.getPPI, this, &GicBreakout::getPPI);
    vk::ConnectorBase::addBehaviourFor(trickbox_.setPPIConfig, this, &GicBreakout::setPPIConfig);
    vk::ConnectorBase::addBehaviourFor(trickbox_.getPPIConfig, this, &GicBreakout::getPPIConfig);
    vk::ConnectorBase::addBehaviourFor(trickbox_.setControl, this, &GicBreakout::setControl);
    vk::ConnectorBase::addBehaviourFor(trickbox_.getControl, this, &GicBreakout::getControl);
    publishPeerPort("trickbox", &trickbox_);
}

GicBreakout::~GicBreakout() {
    unpublishPort(&trickbox_);
}

vk::ComponentBase* makeGicBreakout(const ModelType& type, const std::string& instanceName,
                                   vk::SimulationContext* context, const vk::Params& values) {
    return new GicBreakout(type, instanceName, context, values);
}

} // namespace korctmodel
