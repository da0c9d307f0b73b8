#pragma once
// What ports and connectors share: a node with a protocol ID that can be connected, disconnected,
// dumped, cloned and told apart by cast queries.

#include "framework/connect/interceptor.h"
#include "framework/connect/node.h"

#include <iosfwd>
#include <memory>
#include <string>
#include <typeinfo>

namespace vk {

class Port;
class PeerConnectorBase;
class DirectedConnectorBase;

class Connectable : public NodeImplWithBase<Node> {
public:
    using EdgeLabelPtr = std::shared_ptr<Interceptor::EdgeLabel>;

    ~Connectable() override;

    // The identity string of the dynamic type, without a leading '*'.
    std::string typeName() const override;

    virtual bool connectTo(Connectable& other) = 0;
    virtual bool connectToLabelled(Connectable& other, const EdgeLabelPtr& label) = 0;
    virtual bool isCompatibleWith(const Connectable& other) const = 0;
    virtual bool disconnectFrom(Connectable& other) = 0;
    virtual void disconnectAll() = 0;
    // Describes the object on standard output.
    virtual void dbgPrint() = 0;

    // Each answers the object as that class, or null.  No class answers the last one.
    virtual Port* asPort() { return nullptr; }
    virtual PeerConnectorBase* asPeerConnector() { return nullptr; }
    virtual DirectedConnectorBase* asDirectedConnector() { return nullptr; }
    virtual Connectable* asOtherConnectable() { return nullptr; }
    virtual const Port* asPort() const { return nullptr; }
    virtual const PeerConnectorBase* asPeerConnector() const { return nullptr; }
    virtual const DirectedConnectorBase* asDirectedConnector() const { return nullptr; }
    virtual const Connectable* asOtherConnectable() const { return nullptr; }

    // A new, unconnected object of the same dynamic type; the caller owns it.
    virtual Connectable* clone() const = 0;

    virtual void enableInterception() = 0;
    virtual void disableInterception() = 0;

    std::string getProtocolId() const { return protocolId_ ? *protocolId_ : std::string(); }
    // Stores a valid ID ("Vendor::Library.Protocol": identifiers joined by "::", then "." and one
    // identifier); an invalid one is refused with false and the ID stays as it was.
    bool setProtocolId(const std::string& id);
    // Stores without validation (a port copying its ID to a clone).
    void storeProtocolId(const std::string& id);

protected:
    Connectable() = default;
    explicit Connectable(const std::string& name) : NodeImplWithBase<Node>(name) {}
    explicit Connectable(FixedName name) : NodeImplWithBase<Node>(name) {}

private:
    // The process's copy of the ID, shared by every connectable of that protocol; null when empty.
    const std::string* protocolId_ = nullptr;
};

// True for an identifier, any further identifiers each after "::", then "." and one identifier.
bool isQualifiedMemberName(const std::string& text);

// Same dynamic type, by the two type identity strings with a leading '*' ignored.  A null `b` raises
// std::bad_typeid.
bool typeNamesEqual(const char* a, const char* b);
template <class A, class B>
bool typeEquals(const A* a, const B* b) {
    return typeNamesEqual(typeid(*a).name(), typeid(*b).name());
}

// "UnknownProtocol" for an empty ID, otherwise "Protocol[<id>]".
void printProtocolId(std::ostream& out, const std::string& id);

} // namespace vk
