/*
 * Registers bindings on a connector and chooses the one binding through which its calls go. A
 * change is stored first and then announced through a hook, so whatever the hook rebuilds already
 * sees it. Resolution asks getBehaviourList for the reachable bindings and turns to the defaults
 * only when there are none. Call ids are handed out in sequence, and InterceptionWalk may
 * overwrite a target's current id with the forwarded mark. attachDispatch has to come before
 * anything resolves or resets the dispatch.
 */
#include "framework/connect/connector_base.h"

#include <algorithm>
#include <cstdio>

namespace vk {

// The next sequence is one ahead of the current one, except while the current id holds the
// forwarded mark.
ConnectorBase::ConnectorBase()
    : Connectable(FixedName{"(unused connector)"}), currentCallId_{this, 1}, nextCallId_{this, 2} {}

ConnectorBase::~ConnectorBase() = default;

void ConnectorBase::addBehaviour(const BehaviourBinding& binding) {
    localBindings_.appendNormal(binding);
    onAddNormalBehaviour(binding);
}

void ConnectorBase::removeBehaviour(const BehaviourBinding& binding) {
    localBindings_.removeNormal(binding);
    onRemoveNormalBehaviour(binding);
}

void ConnectorBase::addCallIdBehaviour(const BehaviourBinding& binding) {
    localBindings_.appendCallId(binding);
    onAddCallIdBehaviour(binding);
}

void ConnectorBase::removeCallIdBehaviour(const BehaviourBinding& binding) {
    localBindings_.removeCallId(binding);
    onRemoveCallIdBehaviour(binding);
}

void ConnectorBase::addOwnedBehaviour(std::unique_ptr<BehaviourAdapter> adapter) {
    if (!adapter)
        return;
    // Copied out because the move below leaves adapter null. The adapter object itself stays put
    // when the vector grows, so the binding goes on pointing at it.
    const BehaviourBinding binding = adapter->binding();
    if (!owned_)
        owned_ = std::make_unique<std::vector<std::unique_ptr<BehaviourAdapter>>>();
    owned_->push_back(std::move(adapter));
    localBindings_.appendNormal(binding);
    onAddNormalBehaviour(binding);
}

void ConnectorBase::removeOwnedBehaviour(const BehaviourAdapter::Key& key) {
    if (!owned_)
        return;
    auto found = std::find_if(owned_->begin(), owned_->end(),
                              [&](const std::unique_ptr<BehaviourAdapter>& a) { return a->keyEquals(key); });
    if (found == owned_->end())
        return;
    // The binding leads into the adapter, so it is unregistered before the adapter is freed.
    const BehaviourBinding binding = (*found)->binding();
    localBindings_.removeNormal(binding);
    onRemoveNormalBehaviour(binding);
    // Looked up again: the hook may have changed the owned list.
    found = std::find_if(owned_->begin(), owned_->end(),
                         [&](const std::unique_ptr<BehaviourAdapter>& a) { return a->binding() == binding; });
    // Matching by binding finds the very adapter just unregistered, even when several share the
    // key.
    if (found != owned_->end())
        owned_->erase(found);
}

void ConnectorBase::addDefaultBehaviour(const BehaviourBinding& binding) {
    defaults_.appendNormal(binding);
    defaultsChanged();
}

void ConnectorBase::removeDefaultBehaviour(const BehaviourBinding& binding) {
    defaults_.removeNormal(binding);
    defaultsChanged();
}

void ConnectorBase::defaultsChanged() {
    // Only a connector that reaches nothing calls its defaults.  Asked without building the list:
    // most defaults are installed by port constructors, long before anything is bound.
    if (!hasBehaviours()) {
        invalidateDispatch();
        return;
    }
    // Reachable bindings outrank defaults, so the dispatch stays as it is and only the active list
    // is refreshed.
    activeList_ = getBehaviourList();
}

bool ConnectorBase::isUnbound() {
    BehaviourList* list = getBehaviourList();
    activeList_ = list;
    return list->empty() && defaults_.empty();
}

bool ConnectorBase::isUnboundCached() const {
    // A reset leaves activeList_ null; the answer then comes from hasBehaviours.
    const bool nothingReachable = activeList_ ? activeList_->empty() : !hasBehaviours();
    return nothingReachable && defaults_.empty();
}

bool ConnectorBase::hasNoBehaviours() {
    BehaviourList* list = getBehaviourList();
    activeList_ = list;
    return list->empty();
}

void ConnectorBase::resetDispatch(const BehaviourBinding& resolver) {
    activeList_ = nullptr;
    // Set for the unresolved state too: the next call may turn out to need a call id, and
    // InterceptionWalk must have marked it by then.
    dispatch_->callIdDispatch = true;
    dispatch_->callBinding = resolver;
}

void ConnectorBase::resolveDispatch(const Routines& routines) {
    BehaviourList* list = getBehaviourList();
    activeList_ = list;
    CallDispatch& dispatch = *dispatch_;
    dispatch.callIdDispatch = false;
    if (list && list->callIdCount() > 0) {
        // Call-id behaviours need the call id only this broadcast supplies; a mark an interceptor
        // placed on the current id stays for it.
        dispatch.callBinding = routines.callWithCallId;
        dispatch.callIdDispatch = true;
        return;
    }
    // One normal binding is called directly, three go through callNormal. With none, a single
    // default is called directly and several go through callDefaults.
    const size_t normals = list ? list->normalCount() : 0;
    if (normals == 1) {
        dispatch.callBinding = list->normals().front();
    } else if (normals > 1) {
        dispatch.callBinding = routines.callNormal;
    } else if (defaults_.normalCount() == 1) {
        dispatch.callBinding = defaults_.normals().front();
    } else if (defaults_.normalCount() > 1) {
        dispatch.callBinding = routines.callDefaults;
    } else {
        dispatch.callBinding = routines.callUndefined;
    }
    // Drops a forwarded mark set while the dispatch was unresolved. No call-id broadcast takes it
    // now, and it would otherwise stick to the first one after a later change. With the next
    // sequence at 2, the current one becomes 1 again.
    currentCallId_ = CallId{nextCallId_.connector, nextCallId_.sequence - 1};
}

// With ids 1 and 2 this returns 1 and leaves 2 and 3. A mark is returned once and then replaced by
// the next id.
CallId ConnectorBase::takeCallId() {
    const CallId id = currentCallId_;
    currentCallId_ = nextCallId_;
    ++nextCallId_.sequence;
    return id;
}

void ConnectorBase::reportUndefinedCall() {
    static const char kReport[] = "*** Call to undefined behaviour:\n";
    std::fwrite(kReport, 1, sizeof kReport - 1, stderr);
    dbgPrint();
}

InterceptionWalk::InterceptionWalk(InvokeBase& invocation, CallId id, bool peer)
    : markConnector_(peer ? nullptr : invocation.self()) {
    record_.list = invocation.getCallList();
    record_.listWord = invocation.cursor();
    record_.invocation = &invocation;
    record_.callIdConnector = id.connector;
    record_.callIdSequence = id.sequence;
}

InterceptionWalk::~InterceptionWalk() = default;

const CallDispatch* InterceptionWalk::next() {
    while (record_.list) {
        InvokeBase* target = record_.list->next(&record_);
        if (!target)
            return nullptr;
        auto* connector = dynamic_cast<ConnectorBase*>(target->owner());
        if (!connector || !connector->dispatch_)
            continue; // only connectors can be called
        // Marked before the dispatch is returned, so that the call made through it can take the
        // mark. In a peer walk the mark's connector is null.
        if (connector->dispatch_->callIdDispatch)
            connector->currentCallId_ = CallId{markConnector_, CallId::kForwardedMark};
        return connector->dispatch_;
    }
    return nullptr;
}

} // namespace vk
