/*
 * Builds the device around its register file: it creates and publishes the ports listed in the
 * port table, wires the child components and binds the register file's methods to the bus, timer
 * and filter ports. Construction order matters, because wiring looks ports up by name and binding
 * needs the finished register file. Afterwards the lifecycle calls are handed to the register
 * file, while a checkpoint object is published on the debug object at init and withdrawn at
 * termination. Parameter access is forwarded to the parameter object. The class in namespace MT
 * makes its own set of ports from the same table and wraps an inner component with them.
 */
#include "components/trickbox/trickbox_component.h"

#include "components/trickbox/trickbox_factory.h"
#include "components/trickbox/trickbox_ports.h"
#include "protocols/generated_port_factory.h"

#include <stdexcept>

namespace Validation_Pexacore_NMS {

namespace {

// One internal connection: a port of a child, or of the component itself when the child is null
// (published ports by name, internal ones by their internal name).
struct Link {
    const char* fromChild;
    const char* fromPort;
    const char* toChild;
    const char* toPort;
};

// The fixed connections, in the order they are made; the observer paths follow.
const Link kLinks[] = {
    {nullptr, "pvbus", "regs_slave", "pvbus_s"},
    {"regs_slave", "device", nullptr, "device"},
    {nullptr, "clock", "wdog_clocktimer", "clk_in"},
    {nullptr, "clock", "event_clocktimer", "clk_in"},
    {nullptr, "clock", "dbgreq_clocktimer", "clk_in"},
    {nullptr, "clock", "clockdivider", "clk_in"},
    {"clockdivider", "clk_out", "random_irq_clocktimer", "clk_in"},
    {nullptr, "timer_control[0]", "wdog_clocktimer", "timer_control"},
    {nullptr, "timer_control[1]", "event_clocktimer", "timer_control"},
    {nullptr, "timer_control[2]", "dbgreq_clocktimer", "timer_control"},
    {nullptr, "timer_control[3]", "random_irq_clocktimer", "timer_control"},
    {"wdog_clocktimer", "timer_callback", nullptr, "timer_callback[0]"},
    {"event_clocktimer", "timer_callback", nullptr, "timer_callback[1]"},
    {"dbgreq_clocktimer", "timer_callback", nullptr, "timer_callback[2]"},
    {"random_irq_clocktimer", "timer_callback", nullptr, "timer_callback[3]"},
};

// The observer paths; each names its bus master, decoder and the component's two ports of the path.
const char* const kObserverPaths[] = {"external", "external_pop", "external_popa", "external_poe",
                                      "innercache"};

// The 56-bit range an observer path carries.
constexpr uint64_t kObserverTop = 0x00FFFFFFFFFFFFFFull;

// Forms names such as "timer_control[2]". kLinks spells the same names out by hand, so the format
// must stay the same for the lookups to succeed.
std::string elementName(const char* name, uint32_t index) {
    return std::string(name) + "[" + std::to_string(index) + "]";
}

// The published ports' objects, made from the port table in its order.
std::vector<std::unique_ptr<vk::Port>> makeTablePorts() {
    // Makes one object per array element, row after row. createPorts and the MT constructor walk
    // the result with a running index and rely on exactly this order.
    std::vector<std::unique_ptr<vk::Port>> out;
    size_t count = 0;
    const TrickboxPortRow* rows = trickboxPorts(count);
    for (size_t i = 0; i < count; ++i)
        for (uint32_t e = 0; e < rows[i].elements; ++e) {
            std::unique_ptr<vk::Port> port = makeGeneratedPort(rows[i].protocol);
            // A table row whose protocol has no port class stops the construction here, with the
            // port named, instead of leaving a null entry to be published.
            if (!port)
                throw std::logic_error(std::string("TrickBox_Pexa: no port class for the protocol ") +
                                       rows[i].protocol + " of port " + rows[i].name);
            out.push_back(std::move(port));
        }
    return out;
}

} // namespace

// The internal ports are entered by name first, because connectInternals finds them through
// ownPort. The published ports must exist by then too, and the register file must exist before its
// methods can be bound.
Component__TrickBox_Pexa::Component__TrickBox_Pexa(const char* instanceName, vk::SimulationContext* context,
                                                   const vk::Params& parameters)
    : GeneratedComponent(instanceName, context, parameters, trickBoxPexaDescription()) {
    for (unsigned i = 0; i < kTimers; ++i) {
        internal_[elementName("timer_control", i)] = &timerControl_[i];
        internal_[elementName("timer_callback", i)] = &timerCallback_[i];
    }
    internal_["device"] = &device_;
    internal_["tmp_addressmap_control"] = &addressMapControl_;
    createPorts();
    connectInternals();
    // this-> is needed because the constructor argument has the same name as the member. The
    // values are read before the register file is created, so they are in place when it is
    // constructed.
    parameters_.readConstructionValues(this->parameters);
    registers_ = std::make_unique<Trickbox::RegisterFile>(*this);
    bindBehaviours();
}

// Connects incoming calls to the register file. The bindings hold a plain pointer to it, so
// registers_ must not be replaced without binding again.
void Component__TrickBox_Pexa::bindBehaviours() {
    using RF = Trickbox::RegisterFile;
    RF* r = registers_.get();
    device_.read.addBehaviour(vk::BehaviourBinding(r, &RF::deviceRead));
    device_.write.addBehaviour(vk::BehaviourBinding(r, &RF::deviceWrite));
    // Debug accesses run the same handlers as ordinary ones, so a change to deviceRead or
    // deviceWrite affects debuggers as well.
    device_.debugRead.addBehaviour(vk::BehaviourBinding(r, &RF::deviceRead));
    device_.debugWrite.addBehaviour(vk::BehaviourBinding(r, &RF::deviceWrite));
    // These enumerators index the array that kLinks connects as timer_callback[0] to [3], in the
    // order watchdog, event, dbgreq, random. If the two orders differ, a timer calls the wrong
    // handler.
    timerCallback_[RF::WatchdogTimer].signal.addBehaviour(vk::BehaviourBinding(r, &RF::watchdogExpired));
    timerCallback_[RF::EventTimer].signal.addBehaviour(vk::BehaviourBinding(r, &RF::eventExpired));
    timerCallback_[RF::DbgreqTimer].signal.addBehaviour(vk::BehaviourBinding(r, &RF::dbgreqExpired));
    timerCallback_[RF::RandomTimer].signal.addBehaviour(vk::BehaviourBinding(r, &RF::randomEventExpired));
    // The cast gives null when the lookup finds nothing or a port of another class; the filter
    // handlers are then left unbound without an error.
    if (auto* filter = dynamic_cast<TrickBoxBusFilterProtocol_D7*>(ports().lookup("filter"))) {
        filter->checkRead.addBehaviour(vk::BehaviourBinding(r, &RF::filterCheckRead));
        filter->checkWrite.addBehaviour(vk::BehaviourBinding(r, &RF::filterCheckWrite));
        filter->checkRead_DataPostTransaction.addBehaviour(vk::BehaviourBinding(r, &RF::filterReadPost));
        filter->checkWrite_DataPreTransaction.addBehaviour(vk::BehaviourBinding(r, &RF::filterWritePre));
        filter->checkGetDeviceAccess.addBehaviour(vk::BehaviourBinding(r, &RF::filterDeviceAccess));
        filter->watchedBytes.addBehaviour(vk::BehaviourBinding(r, &RF::filterWatchedBytes));
        filter->lastAbort.addBehaviour(vk::BehaviourBinding(r, &RF::filterLastAbort));
        filter->getASDv2_64BYTE_ATOMIC_CTRL.addBehaviour(vk::BehaviourBinding(r, &RF::filterAtomicControl));
    }
    if (auto* gic = dynamic_cast<GicTransMpamFilterProtocol_D7*>(ports().lookup("gic_trans_filter"))) {
        gic->violatesMPAM.addBehaviour(vk::BehaviourBinding(r, &RF::violatesMPAM));
        gic->mayKeepRoute.addBehaviour(vk::BehaviourBinding(r, &RF::mayKeepMPAMRoute));
        // Lets the test engine withdraw the routes that the filter has kept when protection is
        // armed, so that traffic is checked again. The callback holds a plain pointer to the port
        // and must not run after the port is gone.
        gteApi_.setProtectionArming([gic] { gic->revokeKeptRoutes(); });
    }
}

// The register file is set up before the checkpoint that refers to it becomes visible on the debug
// object.
void Component__TrickBox_Pexa::onInit() {
    registers_->setUp();
    publishCheckpoint(true);
}

// Withdraws this component's own checkpoint object and, when publish is true, registers a new one.
// Without a debug object nothing happens. A checkpoint interface registered by someone else is
// left alone, and none is added beside it.
void Component__TrickBox_Pexa::publishCheckpoint(bool publish) {
    vk::REBOBase* debug = debugObject();
    if (!debug) return;
    ruravi::CAInterfaceRegistry& registry = debug->interfaceRegistry();
    ruravi::CAInterface* current = registry.ObtainInterface(cp::CheckpointInterface::kInterfaceName, 0, nullptr);
    // The comparison needs the old checkpoint_ pointer, so it has to be made before the reset
    // below.
    const bool foreign = current && current != checkpoint_.get(); // someone else's object is published
    if (current && !foreign) registry.UnregisterInterface(cp::CheckpointInterface::kInterfaceName);
    // Destroyed only after its name has left the registry, which would otherwise keep a pointer to
    // a deleted object.
    checkpoint_.reset();
    if (!publish || foreign) return;
    checkpoint_ = std::make_unique<Trickbox::TrickboxCheckpoint>(*registers_, debug);
    registry.RegisterInterface(cp::CheckpointInterface::kInterfaceName, cp::CheckpointInterface::kInterfaceRevision,
                               checkpoint_.get());
}

void Component__TrickBox_Pexa::onInterconnect() {
    registers_->interconnect();
}

void Component__TrickBox_Pexa::onReset(int level) {
    registers_->reset(level);
}

void Component__TrickBox_Pexa::onTerminate() {
    // The checkpoint goes first because it refers to the register file that is terminated next.
    publishCheckpoint(false);
    registers_->terminate();
}

Component__TrickBox_Pexa::~Component__TrickBox_Pexa() {
    // The published names go before the objects they name.
    size_t count = 0;
    const TrickboxPortRow* rows = trickboxPorts(count);
    for (size_t i = 0; i < count; ++i) {
        // Mirrors createPorts: a row with one element was published under its plain name, a longer
        // one as an array, and each must be withdrawn the same way.
        if (rows[i].elements == 1)
            unpublishPeerPort(rows[i].name);
        else
            unpublishPeerPortArray(rows[i].name, rows[i].elements);
    }
}

// ports_ owns the objects, and publishing hands out plain pointers to them. A row with one element
// is published without an index, longer rows element by element.
void Component__TrickBox_Pexa::createPorts() {
    ports_ = makeTablePorts();
    size_t count = 0;
    const TrickboxPortRow* rows = trickboxPorts(count);
    // Runs across all rows, not within one: rows of 1, 4 and 1 elements use the entries 0, 1 to 4,
    // and 5.
    size_t next = 0;
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].elements == 1) {
            publishPeerPort(rows[i].name, ports_[next++].get());
            continue;
        }
        for (uint32_t e = 0; e < rows[i].elements; ++e)
            publishPeerPortIndexed(rows[i].name, ports_[next++].get(), e);
    }
}

// Returns null for an unknown name, which ownPort takes as the sign to search the published ports.
vk::Port* Component__TrickBox_Pexa::internalPort(const std::string& name) const {
    auto found = internal_.find(name);
    return found == internal_.end() ? nullptr : found->second;
}

// Internal names win over published ones, so an internal port hides a published port of the same
// name. A name found in neither place is a wiring mistake and throws.
vk::Port* Component__TrickBox_Pexa::ownPort(const std::string& name) const {
    if (vk::Port* port = internalPort(name)) return port;
    vk::Port* port = ports().lookup(name);
    if (!port) throw std::logic_error(getHierarchicalName() + ": no port " + name);
    return port;
}

// Finds the child by its name in the component's description and uses the same index for child(),
// so both must list the children in the same order.
vk::Port* Component__TrickBox_Pexa::childPort(const std::string& childName, const std::string& port) const {
    const ComponentDescription& own = description();
    for (size_t i = 0; i < own.childCount; ++i)
        if (childName == own.children[i].name) {
            // A child that was not created and a child without this port both end in the same
            // exception.
            vk::Port* found = child(i) ? child(i)->lookupPort(port) : nullptr;
            if (!found)
                throw std::logic_error(getHierarchicalName() + ": the child " + childName + " has no port " +
                                       port);
            return found;
        }
    throw std::logic_error(getHierarchicalName() + ": no child " + childName);
}

// Turns a refused connection into an exception, so construction doesn't continue with a half-wired
// device. The text serves the message only.
void Component__TrickBox_Pexa::link(vk::Port* from, vk::Port* to, const std::string& what) {
    if (!from->connect(to))
        throw std::runtime_error(getHierarchicalName() + ": the connection " + what + " was refused");
}

void Component__TrickBox_Pexa::connectInternals() {
    for (const Link& entry : kLinks) {
        // A null child name selects a port of the component itself, on either side of the
        // connection.
        vk::Port* from =
            entry.fromChild ? childPort(entry.fromChild, entry.fromPort) : ownPort(entry.fromPort);
        vk::Port* to = entry.toChild ? childPort(entry.toChild, entry.toPort) : ownPort(entry.toPort);
        link(from, to, std::string(entry.fromPort) + " -> " + entry.toPort);
    }
    // Named and given its parent before the observer paths, each of which uses this one control
    // port in turn.
    addressMapControl_.setName("tmp_addressmap_control");
    addressMapControl_.setParent(this);
    for (const char* path : kObserverPaths)
        wireObserverPath(path);
}

// Wires one path from its bus master through its decoder to the observer bus port. Everything is
// found by name: "external" needs the children ext_obs_external_busmaster and
// ext_obs_external_decoder, and the own ports ext_obs_external_master_control and
// ext_obs_external_pvbus_m. A new entry in kObserverPaths needs all four.
void Component__TrickBox_Pexa::wireObserverPath(const std::string& path) {
    const std::string prefix = "ext_obs_" + path;
    vk::Port* master = childPort(prefix + "_busmaster", "pvbus_m");
    vk::Port* decoderIn = childPort(prefix + "_decoder", "pvbus_s");
    vk::Port* decoderRange = childPort(prefix + "_decoder", "pvbus_m_range");
    link(master, decoderIn, prefix + " bus master -> decoder");
    link(ownPort(prefix + "_master_control"), childPort(prefix + "_busmaster", "control"),
         prefix + " master control");
    // Attached only for the time of the mapping, so that mapRange below acts on this path's
    // decoder.
    link(&addressMapControl_, decoderRange, prefix + " address map");
    // Maps the whole range onto itself, so addresses pass the decoder unchanged. The port returned
    // stands for that range and is joined to the observer bus port.
    vk::Port* mapped = addressMapControl_.mapRange(0, kObserverTop, 0, kObserverTop);
    if (!mapped)
        throw std::runtime_error(getHierarchicalName() + ": the decoder of " + prefix + " mapped nothing");
    link(mapped, ownPort(prefix + "_pvbus_m"), prefix + " decoder -> observer bus port");
    // Frees the shared control port for the next path; if it stayed connected, the next mapping
    // would reach this decoder as well.
    addressMapControl_.disconnect(decoderRange);
}

// Adds the child's debug interfaces under prefixed names: the prefix "a." turns "b" into "a.b". An
// entry that already has the resulting name is overwritten.
void Component__TrickBox_Pexa::mergeChildDebugMap(const std::string& prefix,
                                                  const vk::CAInterfaceMap& childMap) {
    for (const auto& entry : childMap)
        debugInterfaceMap[prefix + entry.first] = entry.second;
}

uint32_t Component__TrickBox_Pexa::parameter_read_func(uint32_t id, uint64_t* value) {
    return parameters_.parameter_read_func(id, value);
}

uint32_t Component__TrickBox_Pexa::parameter_write_func(uint32_t id, const uint64_t* value) {
    return parameters_.parameter_write_func(id, value);
}

uint32_t Component__TrickBox_Pexa::parameter_read_string_func(uint32_t id, std::string* value) {
    // The parameter object takes the string by reference, so a null pointer has to be answered
    // here, with status 3, before it is dereferenced.
    if (!value) return 3;
    return parameters_.parameter_read_string_func(id, *value);
}

uint32_t Component__TrickBox_Pexa::parameter_write_string_func(uint32_t id, const std::string& value) {
    return parameters_.parameter_write_string_func(id, value);
}

namespace MT {

// Describes every table row to createInner as a wrapped port: name, direction, element pointers
// and size. The port objects belong to this wrapper and are made before the inner component.
Component__TrickBox_Pexa::Component__TrickBox_Pexa(vk::ComponentFactory* factory,
                                                   const vk::MTDomainConfig& config,
                                                   const std::string& domainName,
                                                   const std::string& instanceName,
                                                   vk::SimulationContext* context, const vk::Params& params)
    : ports_(makeTablePorts()) {
    size_t count = 0;
    const TrickboxPortRow* rows = trickboxPorts(count);
    // The wrapper drives the inner component's slave ports; the inner one drives the others.
    std::vector<std::vector<vk::Port*>> elements(count);
    // The entries point into the local vectors in elements, so these pointers are valid only until
    // the constructor returns.
    std::vector<WrappedPort> wrapped;
    size_t next = 0;
    for (size_t i = 0; i < count; ++i) {
        for (uint32_t e = 0; e < rows[i].elements; ++e)
            elements[i].push_back(ports_[next++].get());
        // Slave ports are marked 1, all other directions 0.
        const int direction = rows[i].direction == TrickboxPortDirection::Slave ? 1 : 0;
        // data() is taken only after the row is filled, since a later push_back could move the
        // array. A size of 0 marks a single port, so a row of one element passes 0 and a row of
        // four passes 4.
        wrapped.push_back({rows[i].name, direction, elements[i].data(),
                           rows[i].elements == 1 ? 0 : static_cast<int>(rows[i].elements)});
    }
    createInner(factory, config, domainName, instanceName, context, params, wrapped);
}

} // namespace MT

} // namespace Validation_Pexacore_NMS
