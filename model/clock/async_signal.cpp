#include "model/clock/async_signal.h"

#include <set>
#include <stdexcept>
#include <vector>

namespace vk {

void AsyncSignalSchedulerCallback::schedulerCallback() {
    owner_->invokeCallback();
}

namespace {

void ignoreSignal() {}

} // namespace

AsyncSignal::AsyncSignal(const std::string& name, SimulationContext* context)
    : ComponentWithSchedulerAccess(name, context) {
    if (!scheduler)
        throw std::runtime_error(getHierarchicalName() +
                                 ": an asynchronous signal needs the simulation's scheduler");
    publishPeerPort("async_callback", &async_callback);
    publishPeerPort("async_control", &async_control);
    async_control.signal.addBehaviour(BehaviourBinding(this, &AsyncSignal::request));
    async_control.portConnectionChanged.addBehaviour(BehaviourBinding(this, &AsyncSignal::prepareCallers));
    schedulerCallback = std::make_unique<AsyncSignalSchedulerCallback>(this, getHierarchicalName());
    // A request without a user has no effect.
    async_callback.signal.addDefaultBehaviour(BehaviourBinding::fromFunction(&ignoreSignal));
}

AsyncSignal::~AsyncSignal() {
    scheduler->removeCallback(schedulerCallback.get());
    async_control.portConnectionChanged.removeBehaviour(BehaviourBinding(this, &AsyncSignal::prepareCallers));
    schedulerCallback.reset();
}

void AsyncSignal::invokeCallback() {
    async_callback.signal();
}

// Any thread.
void AsyncSignal::request() {
    scheduler->addCallback(schedulerCallback.get());
}

// A connector resolves its dispatch at its first call after a change, which must not happen on a
// worker thread.  Every connection change of "async_control" (made on the simulation thread, and
// heard here whichever side made it) therefore resolves the callers upstream at once.
void AsyncSignal::prepareCallers() {
    using SignalConnector = ConcreteConnectorBaseT<void>;
    std::vector<DirectedConnectorBase*> pending{&async_control.signal};
    std::set<DirectedConnectorBase*> seen;
    while (!pending.empty()) {
        DirectedConnectorBase* connector = pending.back();
        pending.pop_back();
        if (!seen.insert(connector).second) continue;
        if (auto* typed = dynamic_cast<SignalConnector*>(connector)) typed->bind();
        for (DirectedConnectorBase* caller : connector->connectedFrom())
            pending.push_back(caller);
    }
}

ComponentFactory* makeAsyncSignalFactory() {
    return new SchedulerComponentFactory0<AsyncSignal>();
}

} // namespace vk
