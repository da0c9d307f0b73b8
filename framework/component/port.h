#pragma once
// Ports: named end points of components.  A port carries one protocol, an ordered list of named
// behaviours, each one connector of a fixed signature and kind.  Two ports are bound by pairing their
// behaviours by name; how a call then travels is the connectors' business.

#include "framework/component/builtin_connectors.h"
#include "framework/connect/connectable.h"
#include "framework/connect/connector_base.h"
#include "framework/connect/interceptor.h"
#include "framework/connect/typed_connector.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace vk {

class Port : public Connectable, public InvokeBase {
public:
    struct BehaviourEntry {
        std::string name;
        ConnectorBase* connector; // owned only when the port owns its behaviours
    };
    using Behaviours = std::vector<BehaviourEntry>;

    Port();
    ~Port() override;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Port classes register their member connectors in protocol order.  The connector takes the
    // behaviour's name and the port as parent; it is not owned.  A null connector throws
    // std::invalid_argument.
    void addBehaviour(const std::string& name, ConnectorBase* connector);
    // addBehaviour with a name that lives for the whole process (a literal): the connector keeps it
    // without a copy.
    void addFixedBehaviour(const char* name, ConnectorBase* connector);
    // addFixedBehaviour for each (name, connector), in order; the names are literals.
    void addBehaviours(std::initializer_list<std::pair<const char*, ConnectorBase*>> entries);
    // Room for that many behaviours in all, for a port class that knows its count.
    void reserveBehaviours(size_t count) { behaviours_.reserve(count); }
    // The first entry of that name, or behaviours().end().
    Behaviours::const_iterator findBehaviour(const std::string& name) const;
    // The connector of the first entry of that name, or null.
    ConnectorBase* behaviour(const std::string& name) const;
    const Behaviours& behaviours() const { return behaviours_; }
    bool ownsBehaviours() const { return ownsBehaviours_; }

    // Binds this port to `other` behaviour by behaviour (a behaviour without a same-named partner is
    // skipped).  An incompatible pair is reported and ends the process with status 1.  False when an
    // interceptor refuses, or when `other` is null.
    bool connect(Port* other, const EdgeLabelPtr& label = nullptr);
    // Undoes a connection behaviour by behaviour.  False only when `other` is null.
    bool disconnect(Port* other);
    // Every behaviour of this port has a compatible same-named partner in `other` (not symmetric).
    bool isCompatibleWith(const Port* other) const;

    bool connectTo(Connectable& other) override;
    bool connectToLabelled(Connectable& other, const EdgeLabelPtr& label) override;
    bool isCompatibleWith(const Connectable& other) const override;
    bool disconnectFrom(Connectable& other) override;
    void disconnectAll() override;
    // Dumps the port and its connectors on standard output.
    void dbgPrint() override;

    Port* asPort() override { return this; }
    const Port* asPort() const override { return this; }

    // A plain Port with cloned, owned connectors under the same names and the same protocol ID.
    Port* clone() const override;

    void enableInterception() override {}
    void disableInterception() override {}

    // Invoked before and after this port's connections change.  When two ports connect, their
    // notification connectors become peers, so listeners of either port hear both notifications.
    PeerConnector<void()> portConnectionChanging;
    PeerConnector<void()> portConnectionChanged;

private:
    [[noreturn]] void reportIncompatible(const std::string& behaviour, ConnectorBase& source,
                                         ConnectorBase& target);

    Behaviours behaviours_;
    bool ownsBehaviours_ = false;
};

// The placeholder a failed port look-up returns: it connects to nothing.
class NullPort : public Port {
public:
    NullPort() = default;

    bool connectTo(Connectable&) override { return false; }
    bool connectToLabelled(Connectable&, const EdgeLabelPtr&) override { return false; }
    using Port::isCompatibleWith;
    bool isCompatibleWith(const Connectable&) const override { return false; }

    // The one null port of the process, shared with every module through the named singleton registry
    // under the type name of this class.  Never deleted.
    static NullPort* instance();
};

// Port::connect with an empty label; the result is dropped.
void connectPorts(Port* port, Port* other);

} // namespace vk
