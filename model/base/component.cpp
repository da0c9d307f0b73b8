/*
 * Implements the component base: a component publishes ports by name, owns its children, and
 * passes messages and debug interface maps over the control protocol. The constructor splits the
 * given name into path and own name, creates one log stream per severity and publishes two ports,
 * "$control" and "$extra_control_port". Text flushed from a log stream goes to message, which
 * sends it out on controlPort or prints it. populateREBOMap works down the tree, from a component
 * to its children. dbgPrintPortsOn reaches a component's port map through the extra port alone and
 * folds array elements into groups while it walks the names.
 */
#include "model/base/component.h"
#include "model/base/component_path.h"

#include "framework/util/environment.h"
#include "framework/util/os.h"
#include "framework/util/text_utils.h"
#include "model/base/severity_message.h"

#include <cstdarg>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <typeinfo>
#include <vector>

namespace vk {

namespace {

constexpr size_t kLogBufferSize = 256;
// Severity of streams_[0]; logStream subtracts it to get an index.
constexpr int32_t kFirstSeverity = SeverityFatal;

// The part after the last colon: "top.cpu:core" gives "core", and a name without a colon is
// returned whole.
std::string ownName(const std::string& name) {
    const size_t colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::string indexedName(const std::string& name, int index) {
    return name + "[" + std::to_string(static_cast<unsigned>(index)) + "]";
}

} // namespace

// Only the last colon becomes a dot, the same one ownName splits at: "top.cpu:core" gives the path
// "top.cpu.core".
std::string pathFromName(std::string name) {
    const size_t colon = name.rfind(':');
    if (colon != std::string::npos) name[colon] = '.';
    return name;
}

// Both the offering port and the fetching port register their behaviour under this one constant,
// so the two names cannot drift apart.
const char* const Component::internal_t::kPortMapBehaviour = "getPublishedPortMap";

Component::internal_t::slave_port_t::slave_port_t() {
    addBehaviour(kPortMapBehaviour, &getPortMap);
}

Component::internal_t::slave_port_t::~slave_port_t() = default;

// The record behind "$extra_control_port"; its provider is the port's only binding.
struct Component::ExtraControlPort {
    explicit ExtraControlPort(Component* owner) : owner(owner) {}

    // Ports are listed only where discovery was asked for.
    const PortMap* providePortMap() {
        return VLEnvironmentVariables::is_env_present("VL_ENABLE_PORT_DISCOVERY") ? &owner->ports_ : nullptr;
    }

    Component* owner;
    internal_t::slave_port_t port;
};

Component::stream_t::stream_t(Component* owner, int32_t severity)
    : fsostream(kLogBufferSize), owner_(owner), severity_(severity) {}

Component::stream_t::~stream_t() = default;

void Component::stream_t::write(const char* text) {
    // A flush with nothing written since the last one sends no message and leaves lastMessage_
    // alone.
    if (!text || !*text) return;
    lastMessage_ = text;
    owner_->message(lastMessage_, severity_);
}

// The stream references bind to elements of streams_, which works because streams_ is declared
// before them in the class and is therefore built first.
Component::Component(const std::string& name, SimulationContext* context)
    : NodeImplWithBase<ComponentBase>(ownName(name)),
      streams_{
          std::make_unique<stream_t>(this, SeverityFatal), std::make_unique<stream_t>(this, SeverityError),
          std::make_unique<stream_t>(this, SeverityWarning), std::make_unique<stream_t>(this, SeverityInfo),
          std::make_unique<stream_t>(this, SeverityDebug)},
      path(pathFromName(name)), context(context), fatalStream(*streams_[0]), errorStream(*streams_[1]),
      warningStream(*streams_[2]), infoStream(*streams_[3]), debugStream(*streams_[4]) {
    // populateREBOMap recurses through the children explicitly; the published port answers for this
    // component alone.
    controlPort.populateREBOMap.setLocal(true);
    connectPorts(&controlPort, &controlProtocol);
    publishPeerPort("$control", &controlPort);

    auto extra = std::make_unique<ExtraControlPort>(this);
    extra->port.getPortMap.setLocal(true);
    // The binding keeps the record's address. Moving the unique_ptr below does not move the
    // record, so the address stays good until extraControlPort_ is reset.
    extra->port.getPortMap.addBehaviour(BehaviourBinding(extra.get(), &ExtraControlPort::providePortMap));
    extraControlPort_ = std::move(extra);
    publishPeerPort("$extra_control_port", &extraControlPort_->port);
}

Component::~Component() {
    // The list is emptied before the first delete, so a child's destructor that calls removeChild
    // on this component changes the empty children_ and not the list being walked. Ports,
    // interfaces and log streams still exist while the children go.
    Children children;
    children.swap(children_);
    for (ComponentBase* child : children)
        delete child;
    for (auto& stream : streams_)
        stream.reset();
    extraControlPort_.reset();
    interfaces_.clear();
    ports_.clear();
}

std::string Component::typeName() const { return dynamicTypeName(typeid(*this)); }

std::string Component::getHierarchicalName() const {
    return path;
}

Port* Component::findPort(const std::string& name) { return ports_.findReporting(*this, name); }

Port* Component::findPort(const std::string& name, int index) {
    return findPort(indexedName(name, index));
}

Port* Component::lookupPort(const std::string& name) { return ports_.lookup(name); }

Port* Component::lookupPort(const std::string& name, int index) {
    return lookupPort(indexedName(name, index));
}

// With prefix "sys.", a component named "cpu" enters its key "cpu.dbg" as "sys.cpu.dbg" and hands
// "sys.cpu." to its children. A component without a name adds no level, so its children get the
// prefix unchanged.
void Component::populateREBOMap(CAInterfaceMap& map, const std::string& prefix) {
    for (const auto& entry : interfaces_)
        map.insert({prefix + entry.first, entry.second});
    if (controlProtocol.populateREBOMap.isUnbound()) return;
    const std::string name = getName();
    controlProtocol.populateREBOMap(map, name.empty() ? prefix : prefix + name + ".");
}

bool Component::publishPeerPort(const std::string& name, Port* port) { return ports_.publish(this, name, port); }

bool Component::publishPeerPortIndexed(const std::string& name, Port* port, unsigned index) {
    return publishPeerPort(indexedName(name, static_cast<int>(index)), port);
}

bool Component::unpublishPort(Port* port) { return ports_.remove(port); }

Port* Component::unpublishPeerPort(const std::string& name) { return ports_.remove(name); }

void Component::unpublishPeerPortArray(const std::string& name, unsigned count) {
    // Removes name[0] up to name[count - 1]; a count of zero removes nothing.
    for (unsigned index = 0; index < count; ++index)
        ports_.erase(indexedName(name, static_cast<int>(index)));
}

// A null child is ignored. The destructor deletes what each list entry points to, so a child
// belongs in the list once.
void Component::addChild(ComponentBase* child) {
    if (!child) return;
    children_.push_back(child);
    child->setParent(this);
    controlProtocol.connect(child->findPort("$control"));
}

// Ownership goes back to the caller, since the destructor no longer sees the child.
void Component::removeChild(ComponentBase* child) {
    if (!child) return;
    children_.remove(child);
    controlProtocol.disconnect(child->findPort("$control"));
}

std::string Component::interfaceKey(const std::string& name) const { return vk::interfaceKey(getName(), name); }

void Component::registerInterface(const std::string& name, ruravi::CAInterface* iface) {
    interfaces_.insert({interfaceKey(name), iface});
}

ruravi::CAInterface* Component::unregisterInterface(const std::string& name) {
    // The key is built from getName() again, so it matches only while the component's name is the
    // one used at registration. An unknown key gives null.
    auto entry = interfaces_.find(interfaceKey(name));
    if (entry == interfaces_.end()) return nullptr;
    ruravi::CAInterface* iface = entry->second;
    interfaces_.erase(entry);
    return iface;
}

void Component::message(const std::string& text, int32_t severity) {
    if (controlPort.message.isUnbound())
        printSeverityMessage(text, severity);
    else
        controlPort.message(text, severity);
}

void Component::messagePrintf(int32_t severity, const char* format, ...) {
    fs::FsPrintfHelper buffer;
    va_list args;
    va_start(args, format);
    // va_end must run on both paths because vappend may throw; the message is sent only after the
    // arguments are released.
    try {
        buffer.vappend(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    message(buffer.text(), severity);
}

// The result suits the constructor's name parameter: path "top.cpu" and name "l2" give
// "top.cpu:l2", from which the new component gets the path "top.cpu.l2". component must not be
// null.
std::string Component::makeChildInstanceName(const Component* component, const std::string& name) {
    return component->getHierarchicalName() + ":" + name;
}

Component::stream_t& Component::logStream(int32_t severity) const {
    // severity must lie in -2 .. 2: -2 picks streams_[0], the fatal stream, and 2 picks
    // streams_[4], the debug stream.
    return *streams_[severity - kFirstSeverity];
}

// ---- port listing ----

namespace {

// The calling side of the port-map behaviour.
class master_port_t : public Port {
public:
    master_port_t() { addBehaviour(Component::internal_t::kPortMapBehaviour, &getPortMap); }

    SlaveConnector<const Component::PortMap*()> getPortMap;
};

constexpr unsigned kMaxListedIndex = 4096;

// The base ("name[") and index of an array element's name.
bool splitArrayElement(const std::string& name, std::string& base, unsigned& index) {
    const size_t open = name.find('[');
    // Refuses a name without a bracket, one that starts with it, and one that ends right after it.
    if (open == std::string::npos || open == 0 || open + 1 >= name.size()) return false;
    size_t pos = open + 1;
    unsigned value = 0;
    bool digits = false;
    while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9') {
        value = value * 10 + unsigned(name[pos] - '0');
        // Tested after each digit, so value cannot overflow however long the number is, and the
        // bit vector of a group stays below this bound. "irq[4095]" can join a group; "irq[4096]"
        // gets a line of its own.
        if (value >= kMaxListedIndex) return false;
        digits = true;
        ++pos;
    }
    if (!digits || pos >= name.size() || name[pos] != ']') return false;
    // The bracket stays in the base, so "irq[" is no prefix of a neighbour such as "irq_mask". The
    // outputs are set only on success.
    base = name.substr(0, open + 1);
    index = value;
    return true;
}

// A run of array elements with one protocol, collected until a name arrives that does not fit.
struct PortGroup {
    std::string base; // empty while no group is open
    std::string protocolId;
    std::vector<bool> indices;

    bool open() const { return !base.empty(); }
};

void writeLine(std::ostream& out, const std::string& name, const std::string& protocolId) {
    // std::right would stay set on the caller's stream, so the flags are put back; the width
    // applies to the name alone and resets itself.
    const std::ios_base::fmtflags flags = out.flags();
    out << "    " << std::right << std::setw(40) << name;
    out.flags(flags);
    out << " : " << protocolId << "\n";
}

void writeGroup(std::ostream& out, PortGroup& group) {
    if (!group.open()) return;
    std::ostringstream text;
    text << group.base;
    RangeListWriter ranges;
    ranges.out = &text;
    ranges.remaining = static_cast<int32_t>(group.indices.size());
    // Bits are pushed from the highest index down, gaps included, and remaining starts at the
    // number of pushes: elements 0 and 10 make 11.
    for (size_t bit = group.indices.size(); bit-- > 0;)
        ranges.push(group.indices[bit]);
    text << "]";
    writeLine(out, text.str(), group.protocolId);
    // Closes the group, so a second call writes nothing.
    group = PortGroup();
}

} // namespace

void dbgPrintPortsOn(ComponentBase* component, std::ostream& stream) {
    Port* extra = component->findPort("$extra_control_port");
    master_port_t fetcher;
    connectPorts(&fetcher, extra);
    stream << "Ports:-\n";
    if (fetcher.getPortMap.isUnbound()) {
        stream << "    <unable to fetch ports>\n";
        return;
    }
    const Component::PortMap* ports = fetcher.getPortMap();
    // A null map is the port's answer when VL_ENABLE_PORT_DISCOVERY is not set.
    if (!ports) {
        stream << "    <no enumerable ports>\n";
        return;
    }
    PortGroup group;
    for (const auto& entry : *ports) {
        const std::string& name = entry.first;
        const std::string protocolId = entry.second->getProtocolId();
        std::string base;
        unsigned index = 0;
        const bool element = splitArrayElement(name, base, index);
        // From here on an open group has the same base as the current name, so an element needs
        // only its protocol compared.
        if (group.open() && !startsWith(name, group.base)) writeGroup(stream, group);
        if (element) {
            if (!group.open()) {
                group.base = base;
                group.protocolId = protocolId;
            }
            if (protocolId == group.protocolId) {
                // Names sort as text, so "irq[10]" comes before "irq[2]"; marking bits puts the
                // indices back in numeric order.
                if (group.indices.size() <= index) group.indices.resize(index + 1);
                group.indices[index] = true;
                continue;
            }
        }
        // Ends the group before a plain name or an element of another protocol, which keeps the
        // lines in name order. If irq[0] and irq[2] share a protocol and irq[1] has another, three
        // lines result, because irq[2] opens a new group.
        writeGroup(stream, group);
        writeLine(stream, name, protocolId);
    }
    // The last group has no following name to close it.
    writeGroup(stream, group);
}

} // namespace vk
