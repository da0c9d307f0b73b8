#include "framework/component/port.h"

#include "framework/util/singleton_registry.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace vk {
namespace {

const char kUnpublishedName[] = "(unpublished port)";

// The null port has nothing to notify: linking its notification connectors would join the listeners
// of every port ever connected to it into one peer group.
bool isNullPort(const Port* port) {
    return port == NullPort::instance() || dynamic_cast<const NullPort*>(port) != nullptr;
}

} // namespace

Port::Port() : Connectable(FixedName{kUnpublishedName}), InvokeBase(this) {
    portConnectionChanging.setFixedName("portConnectionChanging");
    portConnectionChanging.setParent(this);
    portConnectionChanged.setFixedName("portConnectionChanged");
    portConnectionChanged.setParent(this);
}

Port::~Port() {
    if (ownsBehaviours_) {
        for (BehaviourEntry& entry : behaviours_)
            delete entry.connector;
    }
}

void Port::addBehaviour(const std::string& name, ConnectorBase* connector) {
    if (!connector)
        throw std::invalid_argument("Port::addBehaviour(): no connector given for behaviour '" + name + "'");
    behaviours_.push_back(BehaviourEntry{name, connector});
    connector->setName(name);
    connector->setParent(this);
}

void Port::addFixedBehaviour(const char* name, ConnectorBase* connector) {
    if (!connector)
        throw std::invalid_argument(std::string("Port::addBehaviour(): no connector given for behaviour '") +
                                    name + "'");
    behaviours_.push_back(BehaviourEntry{name, connector});
    connector->setFixedName(name);
    connector->setParent(this);
}

void Port::addBehaviours(std::initializer_list<std::pair<const char*, ConnectorBase*>> entries) {
    behaviours_.reserve(behaviours_.size() + entries.size());
    for (const auto& entry : entries)
        addFixedBehaviour(entry.first, entry.second);
}

Port::Behaviours::const_iterator Port::findBehaviour(const std::string& name) const {
    for (auto entry = behaviours_.begin(); entry != behaviours_.end(); ++entry) {
        if (entry->name == name)
            return entry;
    }
    return behaviours_.end();
}

ConnectorBase* Port::behaviour(const std::string& name) const {
    auto entry = findBehaviour(name);
    return entry == behaviours_.end() ? nullptr : entry->connector;
}

bool Port::connect(Port* other, const EdgeLabelPtr& label) {
    if (!other)
        return false;
    const int decision = onPortConnect(label, *other);
    if (decision == 2)
        return true;
    if (decision == 3)
        return false;
    if (decision != 1 && !isNullPort(this) && !isNullPort(other)) {
        portConnectionChanging.connectToLabelled(other->portConnectionChanging, label);
        portConnectionChanged.connectToLabelled(other->portConnectionChanged, label);
    }
    if (!portConnectionChanging.isUnboundCached())
        portConnectionChanging();
    for (BehaviourEntry& entry : behaviours_) {
        auto partner = other->findBehaviour(entry.name);
        if (partner == other->behaviours_.end())
            continue;
        if (!entry.connector->connectToLabelled(*partner->connector, label))
            reportIncompatible(entry.name, *entry.connector, *partner->connector);
    }
    if (!portConnectionChanged.isUnboundCached())
        portConnectionChanged();
    return true;
}

void Port::reportIncompatible(const std::string& behaviour, ConnectorBase& source, ConnectorBase& target) {
    std::ostream& out = std::cout;
    const std::string from = source.getHierarchicalName();
    const std::string to = target.getHierarchicalName();
    out << "Connecting '" << behaviour << "' from " << from << " to " << to << " : FAILED" << std::endl;
    out << std::endl;
    out << "*** ERROR: incompatible '" << behaviour << "' behavior in port protocols." << std::endl;
    out << "  Cannot connect the following two behaviors:" << std::endl;
    out << "    Source: \"" << from << "\" (" << source.typeName() << ")" << std::endl;
    out << "    Target: \"" << to << "\" (" << target.typeName() << ")" << std::endl;
    out << std::endl;
    out << "----- detailed dumps of failing connectors -----" << std::endl;
    source.dbgPrint();
    target.dbgPrint();
    out << "----- end detailed dumps of failing connectors -----" << std::endl;
    out << std::endl;
    std::exit(1);
}

bool Port::disconnect(Port* other) {
    if (!other)
        return false;
    const bool claimed = onPortDisconnect(*other) != 0;
    if (!portConnectionChanging.isUnbound())
        portConnectionChanging();
    for (BehaviourEntry& entry : behaviours_) {
        auto partner = other->findBehaviour(entry.name);
        if (partner != other->behaviours_.end())
            entry.connector->disconnectFrom(*partner->connector);
    }
    if (!portConnectionChanged.isUnbound())
        portConnectionChanged();
    if (!claimed) {
        portConnectionChanging.disconnectFrom(other->portConnectionChanging);
        portConnectionChanged.disconnectFrom(other->portConnectionChanged);
    }
    return true;
}

bool Port::isCompatibleWith(const Port* other) const {
    if (!other)
        return false;
    for (const BehaviourEntry& entry : behaviours_) {
        auto partner = other->findBehaviour(entry.name);
        if (partner == other->behaviours_.end() || !entry.connector->isCompatibleWith(*partner->connector))
            return false;
    }
    return true;
}

bool Port::connectTo(Connectable& other) {
    Port* port = other.asPort();
    return port ? connect(port) : false;
}

bool Port::connectToLabelled(Connectable& other, const EdgeLabelPtr& label) {
    Port* port = other.asPort();
    if (!port)
        return false;
    if (label)
        return connect(port, label->labelForPorts(this, port));
    return connect(port);
}

bool Port::isCompatibleWith(const Connectable& other) const {
    const Port* port = other.asPort();
    return port ? isCompatibleWith(port) : false;
}

bool Port::disconnectFrom(Connectable& other) {
    Port* port = other.asPort();
    return port ? disconnect(port) : false;
}

void Port::disconnectAll() {
    onDisconnectAll();
    if (!portConnectionChanging.isUnbound())
        portConnectionChanging();
    for (BehaviourEntry& entry : behaviours_)
        entry.connector->disconnectAll();
    if (!portConnectionChanged.isUnbound())
        portConnectionChanged();
    portConnectionChanging.disconnectAll();
    portConnectionChanged.disconnectAll();
}

void Port::dbgPrint() {
    std::ostream& out = std::cout;
    out << "<<< Port: " << getHierarchicalName() << std::endl;
    for (BehaviourEntry& entry : behaviours_)
        entry.connector->dbgPrint();
    portConnectionChanging.dbgPrint();
    portConnectionChanged.dbgPrint();
    const std::string id = getProtocolId();
    if (!id.empty()) {
        out << "ProtocolID : ";
        printProtocolId(out, id);
        out << "\n";
    }
    out << ">>> Port: " << getHierarchicalName() << std::endl;
}

Port* Port::clone() const {
    auto copy = std::make_unique<Port>();
    copy->ownsBehaviours_ = true; // from here on the copy frees whatever it holds
    copy->behaviours_.reserve(behaviours_.size());
    for (const BehaviourEntry& entry : behaviours_)
        copy->addBehaviour(entry.name, entry.connector->clone());
    copy->storeProtocolId(getProtocolId());
    return copy.release();
}

// ---- the process-wide null port ----

namespace {

NullPort* g_nullPort = nullptr;

const char* nullPortName() { return typeid(NullPort).name(); }

// Takes a reference on the registered null port, or registers a new one.
NullPort* acquireNullPort() {
    if (void* shared = fs::ProcessSingletonRegistry::get(nullPortName(), true))
        return static_cast<NullPort*>(shared);
    auto* port = new NullPort();
    fs::ProcessSingletonRegistry::set(nullPortName(), port);
    return port;
}

// Acquires the null port before main runs and gives up this module's reference at exit.
struct NullPortHolder {
    NullPortHolder() { NullPort::instance(); }
    ~NullPortHolder() {
        if (g_nullPort)
            fs::ProcessSingletonRegistry::release(nullPortName());
    }
};

NullPortHolder g_nullPortHolder;

} // namespace

NullPort* NullPort::instance() {
    if (!g_nullPort)
        g_nullPort = acquireNullPort();
    return g_nullPort;
}

void connectPorts(Port* port, Port* other) {
    if (port)
        port->connect(other);
}

} // namespace vk
