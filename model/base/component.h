#pragma once
// The base of the framework's hand-written library components: published ports, owned children
// reached through the control protocol, debug interfaces under instance-path names, messages with
// a severity (sent up the component tree, or printed when nobody listens) and one log stream per
// severity.

#include "framework/component/component_base.h"
#include "framework/component/control_protocol.h"
#include "framework/util/output_streams.h"

#include <cstdint>
#include <iosfwd>
#include <list>
#include <map>
#include "framework/component/published_ports.h"

#include <memory>
#include <string>

namespace vk {

class SimulationContext;

class Component : public NodeImplWithBase<ComponentBase> {
public:
    using PortMap = PublishedPorts;
    using Children = std::list<ComponentBase*>;

    // A log stream: each flush delivers what was written since the last one as one message.
    class stream_t : public fsostream {
    public:
        stream_t(Component* owner, int32_t severity);
        ~stream_t() override;

        const std::string& lastMessage() const { return lastMessage_; }
        int32_t severity() const { return severity_; }

        using std::ostream::write;

    protected:
        void write(const char* text) override;

    private:
        Component* owner_;
        std::string lastMessage_;
        int32_t severity_;
    };

    struct internal_t {
        // Name of the port-map behaviour on "$extra_control_port".
        static const char* const kPortMapBehaviour;

        // Offers the component's port map to vk::dbgPrintPortsOn.
        class slave_port_t : public Port {
        public:
            slave_port_t();
            ~slave_port_t() override;

            SlaveConnector<const PortMap*()> getPortMap;
        };
    };

    // name: the parent's path, ":" and the own name, or a bare name.
    Component(const std::string& name, SimulationContext* context);
    // Deletes the children first.
    ~Component() override;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    std::string typeName() const override;
    // The instance path.
    std::string getHierarchicalName() const override;

    Port* findPort(const std::string& name) override;
    Port* findPort(const std::string& name, int index) override;
    Port* lookupPort(const std::string& name) override;
    Port* lookupPort(const std::string& name, int index) override;

    // Adds the registered interfaces under prefix + key (existing keys of `map` stay), then hands
    // prefix + name + "." to the children.  Components that publish debug interfaces bind it on
    // their "$control" port.
    virtual void populateREBOMap(CAInterfaceMap& map, const std::string& prefix);

    // Publishes `port` under `name` with this component as its parent; a taken name is reported and
    // keeps its first port.  True unless `port` is null.
    bool publishPeerPort(const std::string& name, Port* port);
    bool publishPeerPortIndexed(const std::string& name, Port* port, unsigned index);
    // Removes the first entry (in name order) holding `port`.
    bool unpublishPort(Port* port);
    Port* unpublishPeerPort(const std::string& name);
    void unpublishPeerPortArray(const std::string& name, unsigned count);

    // Takes ownership, becomes the parent and connects the internal control port to the child's
    // "$control".
    void addChild(ComponentBase* child);
    // Forgets every occurrence and disconnects the child's "$control"; the child is not deleted.
    void removeChild(ComponentBase* child);

    // Under getName() + "." + name (getName() alone for an empty name); the first registration of a
    // key stays.  Not owned.
    void registerInterface(const std::string& name, ruravi::CAInterface* iface);
    ruravi::CAInterface* unregisterInterface(const std::string& name);

    // Sends the message up the component tree, or prints it when nobody listens (a fatal message
    // then aborts).
    void message(const std::string& text, int32_t severity);
    void messagePrintf(int32_t severity, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // The component's path, ":" and name: the name of a sub-object that lives under the component.
    static std::string makeChildInstanceName(const Component* component, const std::string& name);

    SimulationContext* getSimulationContext() const { return context; }
    const PortMap& ports() const { return ports_; }
    const CAInterfaceMap& interfaces() const { return interfaces_; }
    const Children& children() const { return children_; }
    stream_t& logStream(int32_t severity) const;

private:
    struct ExtraControlPort;
    std::unique_ptr<stream_t> streams_[5]; // severities -2 .. 2

protected:
    std::string path;
    SimulationContext* context;

private:
    Children children_;

protected:
    VKControlProtocol controlPort;     // published as "$control"
    VKControlProtocol controlProtocol; // connected to the children's "$control"

    std::ostream& fatalStream;
    std::ostream& errorStream;
    std::ostream& warningStream;
    std::ostream& infoStream;
    std::ostream& debugStream;

private:
    std::string interfaceKey(const std::string& name) const;

    PortMap ports_;
    CAInterfaceMap interfaces_;
    std::unique_ptr<ExtraControlPort> extraControlPort_;
};

// Writes "Ports:-" and one line per published port of `component` (arrays of one protocol folded
// into one line), as far as the component lets its ports be enumerated: VL_ENABLE_PORT_DISCOVERY
// must be set in the environment.
void dbgPrintPortsOn(ComponentBase* component, std::ostream& stream);

} // namespace vk
