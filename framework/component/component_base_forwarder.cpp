/*
 * Passes component operations on to an owned target and binds the wrapper's external ports to the
 * target's ports. The forwarding calls use the target without a null check, so a wrapper built
 * without one needs setTarget before its name, parent or ports are asked for. createTarget is
 * static and only makes the component; handing its result to a wrapper is left to the caller.
 */
#include "framework/component/component_base_forwarder.h"

#include "framework/component/component_factory.h"
#include "framework/component/mt_domain_config.h"
#include "framework/component/port.h"

#include <stdexcept>

namespace vk {

ComponentBaseForwarder::ComponentBaseForwarder(ComponentBase* target) : target_(target) {}

ComponentBaseForwarder::~ComponentBaseForwarder() {
    delete target_;
}

std::string ComponentBaseForwarder::getName() const {
    return target_->getName();
}
std::string ComponentBaseForwarder::typeName() const {
    return target_->typeName();
}
Node* ComponentBaseForwarder::getParent() const {
    return target_->getParent();
}
// The parent is stored by the target, so the wrapper and the real component give the same answer
// to getParent.
void ComponentBaseForwarder::setParent(Node* parent) {
    target_->setParent(parent);
}
std::string ComponentBaseForwarder::getHierarchicalName() const {
    return target_->getHierarchicalName();
}
Port* ComponentBaseForwarder::findPort(const std::string& name) {
    return target_->findPort(name);
}
Port* ComponentBaseForwarder::findPort(const std::string& name, int index) {
    return target_->findPort(name, index);
}
Port* ComponentBaseForwarder::lookupPort(const std::string& name) {
    return target_->lookupPort(name);
}
Port* ComponentBaseForwarder::lookupPort(const std::string& name, int index) {
    return target_->lookupPort(name, index);
}

namespace {

// The calling side connects to the called side. Anything but kOutgoing is taken as incoming here,
// so callers filter the kind with bindsSomething first.
void bind(int kind, Port* inner, Port* external) {
    if (kind == ComponentBaseForwarder::kOutgoing)
        inner->connect(external);
    else
        external->connect(inner);
}

bool bindsSomething(int kind) {
    return kind == ComponentBaseForwarder::kOutgoing || kind == ComponentBaseForwarder::kIncoming ||
           kind == ComponentBaseForwarder::kIncomingAlso;
}

} // namespace

void ComponentBaseForwarder::connectPort(int kind, const std::string& name, Port* external) {
    // Tested before the lookup, because findPort reports a missing port on standard output even if
    // nothing would be bound.
    if (!bindsSomething(kind)) return;
    bind(kind, findPort(name), external);
}

void ComponentBaseForwarder::connectPortIndexed(int kind, const std::string& name, Port** external,
                                                int count) {
    if (!bindsSomething(kind)) return;
    for (int i = 0; i < count; ++i)
        bind(kind, findPort(name, i), external[i]);
}

ComponentBaseForwarder::CreatedTarget
ComponentBaseForwarder::createTarget(ComponentFactory* factory, const MTDomainConfig& config,
                                     const std::string& domainName, const std::string& instanceName,
                                     SimulationContext* context, const Params& params) {
    // Tools matter only for a named domain in a configuration without the error flag; otherwise
    // the component is created directly.
    if (!config.failed && !domainName.empty()) {
        const MTDomainConfig::Tool* tool = nullptr;
        // The first entry named "tool" decides; later ones are ignored.
        for (const MTDomainConfig::Tool& entry : config.tools) {
            if (entry.name == "tool") {
                tool = &entry;
                break;
            }
        }
        // Must come before the front() below, which is undefined on an empty list.
        if (tool && tool->arguments.empty())
            throw std::out_of_range(instanceName +
                                    ": the \"tool\" entry of mtdomains_tool_config has no value");
        if (!tool || tool->arguments.front().text != "no_wrap") {
            // Leaving the wrapper without a target would hand a null component to every forwarded call.
            throw std::runtime_error(
                instanceName + ": multi-threading domain \"" + domainName + "\" needs " +
                (tool ? "the domain tool \"" + tool->arguments.front().text + "\""
                      : std::string("a domain tool")) +
                ", which this simulation does not provide; only \"no_wrap\" is supported");
        }
    }
    // Reached only after the checks have passed, so a refused configuration throws before any
    // component exists.
    ComponentBase* component = factory->instantiate(instanceName, context, params);
    return CreatedTarget{MTDomain(), component, component};
}

} // namespace vk
