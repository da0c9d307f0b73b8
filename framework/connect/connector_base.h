#pragma once
// The state every connector keeps whatever its kind: bindings registered on it, default bindings,
// owned adapters, call ids and the list its dispatch was last resolved from.  How connections are made
// and which bindings a connector reaches is the directed or the peer kind's business; how a call is
// dispatched is the typed connector's (typed_connector.h).  Simulation thread only; nothing is locked.

#include "framework/connect/behaviour.h"
#include "framework/connect/connectable.h"

#include <memory>
#include <vector>

namespace vk {

// The typed part's dispatch state: the binding every call goes through, and whether that binding is
// the lazy resolver or the call-id broadcast.
struct CallDispatch {
    BehaviourBinding callBinding;
    bool callIdDispatch = true;
};

class ConnectorBase : public Connectable {
public:
    ~ConnectorBase() override;

    ConnectorBase* clone() const override = 0;

    virtual void onAddNormalBehaviour(const BehaviourBinding& binding) = 0;
    virtual void onRemoveNormalBehaviour(const BehaviourBinding& binding) = 0;
    virtual void onAddCallIdBehaviour(const BehaviourBinding& binding) = 0;
    virtual void onRemoveCallIdBehaviour(const BehaviourBinding& binding) = 0;
    // Returns the dispatch to its lazy resolver; the next call resolves again.
    virtual void invalidateDispatch() = 0;
    // The bindings a call on this connector reaches, rebuilt first when stale.  Never null.
    virtual BehaviourList* getBehaviourList() = 0;
    // Whether any binding is reachable, without rebuilding anything.
    virtual bool hasBehaviours() const = 0;

    void addBehaviour(const BehaviourBinding& binding);
    void removeBehaviour(const BehaviourBinding& binding);
    void addCallIdBehaviour(const BehaviourBinding& binding);
    void removeCallIdBehaviour(const BehaviourBinding& binding);
    // Takes ownership of the adapter and registers its binding as a normal binding.
    void addOwnedBehaviour(std::unique_ptr<BehaviourAdapter> adapter);
    // Unregisters and frees the first owned adapter with that key; nothing when there is none.
    void removeOwnedBehaviour(const BehaviourAdapter::Key& key);
    // Bindings used only while nothing else is reachable.
    void addDefaultBehaviour(const BehaviourBinding& binding);
    void removeDefaultBehaviour(const BehaviourBinding& binding);

    // Nothing reachable and no default binding (refreshes the active list).
    bool isUnbound();
    // The same answer without rebuilding anything.
    bool isUnboundCached() const;
    // Nothing reachable, defaults aside (refreshes the active list).
    bool hasNoBehaviours();

    // Registers {connector, member function of the implementing object} as a normal binding.
    template <class T, class C, class F>
    static void addBehaviourFor(ConnectorBase& connector, T* implementer, F C::*member) {
        connector.addBehaviour(BehaviourBinding(implementer, member));
    }

    const BehaviourList& localBindings() const { return localBindings_; }
    const BehaviourList& defaultBindings() const { return defaults_; }
    const BehaviourList* activeList() const { return activeList_; }
    CallId currentCallId() const { return currentCallId_; }
    CallId nextCallId() const { return nextCallId_; }
    // The typed part's dispatch state.
    const CallDispatch& dispatch() const { return *dispatch_; }

protected:
    ConnectorBase();
    // The typed part announces its dispatch state once it is built.
    void attachDispatch(CallDispatch* dispatch) { dispatch_ = dispatch; }

    // Resolution (the typed part supplies its routines): installs the form that the active list and
    // the default bindings call for.
    struct Routines {
        BehaviourBinding callWithCallId, callNormal, callDefaults, callUndefined;
    };
    void resolveDispatch(const Routines& routines);
    void resetDispatch(const BehaviourBinding& resolver);
    // Hands out the current call id and advances.
    CallId takeCallId();
    // "*** Call to undefined behaviour:" on standard error, then the dump on standard output.
    void reportUndefinedCall();
    // After the defaults changed: the dispatch resolves again when it may reach them.
    void defaultsChanged();

    BehaviourList* activeList_ = nullptr;
    BehaviourList localBindings_;

private:
    friend class InterceptionWalk;

    CallDispatch* dispatch_ = nullptr;
    // Made with the first owned adapter: few connectors ever own one.
    std::unique_ptr<std::vector<std::unique_ptr<BehaviourAdapter>>> owned_;
    BehaviourList defaults_;
    CallId currentCallId_;
    CallId nextCallId_;
};

// Walks the call list of one intercepted call: each step yields the next target's dispatch state,
// marking the target's next call-id dispatch as a forwarded call when it dispatches by call id.
class InterceptionWalk {
public:
    InterceptionWalk(InvokeBase& invocation, CallId id, bool peer);
    ~InterceptionWalk();
    InterceptionWalk(const InterceptionWalk&) = delete;
    InterceptionWalk& operator=(const InterceptionWalk&) = delete;

    const CallDispatch* next();

private:
    CallRecord record_;
    const void* markConnector_;
};

} // namespace vk
