#pragma once
// Directed connectors: one behaviour of a master/slave protocol.  Connecting A to B makes A the "from"
// end.  A slave behaviour (kind 1) is implemented on the "to" side, so a slave-kind connector collects
// the bindings of the connectors it is connected to; a master behaviour (kind 0) is implemented on the
// "from" side, so a master-kind connector collects from the connectors connected to it.  Collection is
// transitive unless a local connector stops it.  The collected list is cached and rebuilt at the first
// call after a change.

#include "framework/connect/connector_base.h"

#include <cstdint>
#include <list>

namespace vk {

class DirectedConnectorBase : public virtual ConnectorBase {
public:
    enum Kind : int32_t { Master = 0, Slave = 1 };

    explicit DirectedConnectorBase(int32_t kind);
    ~DirectedConnectorBase() override;

    int32_t kind() const { return kind_; }
    bool isLocal() const { return isLocal_; }
    // A local connector reaches only its own bindings.
    void setLocal(bool local);
    // Marks the collected list stale and spreads to the connectors that collect from this one.
    void invalidate();
    bool isValid() const { return valid_; }

    InvokeBase& invokeBase() { return invoke_; }

    void onAddNormalBehaviour(const BehaviourBinding& binding) override;
    void onRemoveNormalBehaviour(const BehaviourBinding& binding) override;
    void onAddCallIdBehaviour(const BehaviourBinding& binding) override;
    void onRemoveCallIdBehaviour(const BehaviourBinding& binding) override;
    BehaviourList* getBehaviourList() override;
    bool hasBehaviours() const override;

    bool connectTo(Connectable& other) override;
    bool connectToLabelled(Connectable& other, const EdgeLabelPtr& label) override;
    bool isCompatibleWith(const Connectable& other) const override;
    bool disconnectFrom(Connectable& other) override;
    // Unlinks everything; the connectors that collected from this one, and this one itself, resolve
    // again at their next call.
    void disconnectAll() override;
    void dbgPrint() override;

    DirectedConnectorBase* asDirectedConnector() override { return this; }
    const DirectedConnectorBase* asDirectedConnector() const override { return this; }

    // The connectors this one is connected to ("slaves") and from ("masters"), in link order.
    std::vector<DirectedConnectorBase*> connectedTo() const;
    std::vector<DirectedConnectorBase*> connectedFrom() const;

private:
    struct Link;
    using Links = std::list<Link>;
    struct Link {
        DirectedConnectorBase* other;
        Links::iterator partner; // the matching link in the other connector's opposite list
    };

    const Links& sources() const { return kind_ == Slave ? to_ : from_; }
    const Links& dependants() const { return kind_ == Slave ? from_ : to_; }
    void bindingsChanged();
    void rebuild();
    bool reachesBindings() const;
    // Unlinks both lists; `invalidateSelf` is false while the typed part is already gone.
    void unlinkAll(bool invalidateSelf);
    void invalidateAfterLinkChange(DirectedConnectorBase& other);

    Links to_;
    Links from_;
    int32_t kind_;
    bool isLocal_ = false;
    BehaviourList collected_;
    bool valid_ = true;
    mutable bool walking_ = false; // guards the recursive walks against a cycle of connections
    InvokeBase invoke_;
};

} // namespace vk
