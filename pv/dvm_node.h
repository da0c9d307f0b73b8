#pragma once
// The DVM network: nodes beside the address-routed path (bus master and slave endpoints, mappers)
// that learn their upstream (towards the masters) and downstream (towards the slaves) neighbours
// by discovery with visitors, and pass DVM messages along those neighbour lists.  Answers combine
// into the largest, so one error makes the combined answer an error.  Nesting limits on discovery
// and on forwarding detect loops in the network and report them on standard error.

#include "framework/trace/trace_source_declaration.h"
#include "pv/dvm_message.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace vk {
class ComponentTrace;
}

class DVMNode;

namespace DVM {
class UpstreamVisitor;
class DownstreamVisitor;
} // namespace DVM

// A node's arc for one port index; kept at one address for the node's lifetime so that a bus
// port's discovery behaviours can hold it.
struct DVMArc {
    DVMArc(DVMNode* owner, int32_t port) : node(owner), portIndex(port) {}
    int32_t getPortIndex() const { return portIndex; }
    // The port's discovery behaviours: register the arc's node with a visitor that came through it.
    void acceptDownstreamVisitor(DVM::DownstreamVisitor* visitor);
    void acceptUpstreamVisitor(DVM::UpstreamVisitor* visitor);

    DVMNode* node;
    int32_t portIndex;
};

namespace DVM {

class UpstreamVisitor {
public:
    virtual ~UpstreamVisitor() = default;
    // Records the registering node in the neighbour list of the node that sent the visitor.
    virtual void visit(DVMNode* node, int32_t arcId) = 0;
    // The name of the node that sent the visitor.
    virtual const std::string& getName() const = 0;
};

class DownstreamVisitor {
public:
    virtual ~DownstreamVisitor() = default;
    virtual void visit(DVMNode* node, int32_t arcId) = 0;
    virtual const std::string& getName() const = 0;
};

// A loop in the DVM network.  Deliberately not a std::exception: it carries the nodes of the
// frames it passed (each appends its own), not a message.
class potential_infiniteness_exception {
public:
    std::vector<DVMNode*> nodes;
};

// "Potential infinite loop involving nodes:-" and one line per node.
void printPotentialLoop(const potential_infiniteness_exception& e, std::ostream& os);
[[noreturn]] void throwPotentialLoop();

} // namespace DVM

class DVMNode {
public:
    virtual DVMArc* getArc(int32_t portIndex) = 0;
    virtual void registerWithDownstreamVisitor(DVM::DownstreamVisitor* visitor, int32_t arcId) = 0;
    virtual void registerWithUpstreamVisitor(DVM::UpstreamVisitor* visitor, int32_t arcId) = 0;
    virtual const std::string& getName() const = 0;
    virtual void reset() = 0;
    virtual void print(std::ostream& os, const std::string& indent) = 0;
    virtual DVM::error_response_t handleDVMMessageFromDownstream(DVMNode* sender, int32_t arcId,
                                                                 DVM::Message* message) = 0;
    virtual DVM::error_response_t handleDVMMessageFromUpstream(DVMNode* sender, int32_t arcId,
                                                               DVM::Message* message) = 0;
    // What nodes are compared by: a class holding DVMNode as a secondary base answers its DVMNode part.
    virtual DVMNode* getIdentity() { return this; }
    virtual ~DVMNode() = default;
};

// The partial node: name, forwarding mask, trace source and the local handling hook.
class DVMNodeSimple : public DVMNode {
public:
    // The "DVM_Message" source: one text field of at most 1024 bytes.
    class trace_target_dvm_t : public trace_source_t<void(trace_fixed_length_string<1024u>)> {
    public:
        explicit trace_target_dvm_t(bool* activeFlag) : activeFlag_(activeFlag) {}
        ~trace_target_dvm_t() override;
        void describe() override;
        // Describes the source and adds it to the component trace (when given); always keeps the
        // node's activation flag up to date from now on.
        void setUp(vk::ComponentTrace* componentTrace);

    private:
        bool* activeFlag_;
        bool described_ = false;
        bool registered_ = false;
    };

    explicit DVMNodeSimple(const std::string& nodeName);
    ~DVMNodeSimple() override;
    DVMNodeSimple(const DVMNodeSimple&) = delete;
    DVMNodeSimple& operator=(const DVMNodeSimple&) = delete;

    const std::string& getName() const override { return name; }
    virtual void setName(const std::string& newName) { name = newName; }
    // The local handling of a received message; answers ok and does nothing here.
    virtual DVM::error_response_t handleDVMMessage(DVMNode* sender, int32_t arcId, DVM::Message* message);
    virtual std::vector<bool> getReachablePortIds(bool upstream) = 0;
    virtual DVM::error_response_t broadcastDVMMessage(DVM::Message* message, DVMNode* leaveOut) = 0;
    virtual DVM::DownstreamVisitor* beginDownstreamDiscovery(uint32_t portSet, uint32_t portId) = 0;
    virtual DVM::UpstreamVisitor* beginUpstreamDiscovery(uint32_t portSet, uint32_t portId) = 0;
    virtual bool endDownstreamDiscovery() = 0;
    virtual bool endUpstreamDiscovery() = 0;
    virtual DVM::error_response_t
    sendDVMMessageUpstream(DVM::Message* message, const std::vector<bool>& portIds, DVMNode* leaveOut) = 0;
    virtual DVM::error_response_t
    sendDVMMessageDownstream(DVM::Message* message, const std::vector<bool>& portIds, DVMNode* leaveOut) = 0;

    bool isTraceActive() const { return traceActive; }
    trace_target_dvm_t& traceSource() { return trace; }
    // Emits one DVM_Message event with the text (cut to 1023 characters by the field).
    void emitTrace(const std::string& text);

    uint32_t portSetMask = 0xFFFFFFFFu;

protected:
    trace_target_dvm_t trace;
    bool traceActive = false;
    std::string name;
};

// The complete node: neighbour lists filled by discovery, forwarding along them.
class DVMNodeSimpleImpl : public DVMNodeSimple {
public:
    using arc_t = DVMArc;
    enum dir_t : int32_t { UpstreamDir = 0, DownstreamDir = 1 };

    struct record_t {
        DVMNode* node;
        uint32_t portSet;     // OR of the port sets of the discoveries that found it through this arc
        int32_t arcPortIndex; // handed back to the neighbour with every message
        uint32_t portId;      // of the discovery that found it first
    };

    // A neighbour list without direction: records in order of discovery and the discovery
    // context stack.
    class undired_base_stream_t : public std::vector<record_t> {
    public:
        std::vector<std::pair<uint32_t, uint32_t>> contexts; // (port set, port id)
        uint32_t maxContexts = 10;
        std::string defaultParentName = "<unknown-parent-node>";
        DVMNode* parent = nullptr;

        // Adds the node under the top context, or merges the top port set into its record.
        void addRecord(DVMNode* node, int32_t arcId);
        record_t* findRecord(DVMNode* node, int32_t arcId);
        // Pushes a context; raises the loop exception when more than maxContexts are stacked.
        void pushContext(uint32_t portSet, uint32_t portId);
        // Drops the top context; true while contexts remain.
        bool popContext();
        bool contextsEmpty() const { return contexts.empty(); }
        void setParent(DVMNode* node) { parent = node; }
        const std::string& getParentName() const { return parent ? parent->getName() : defaultParentName; }
        std::vector<bool> getPortIdBits() const;
    };

    template <dir_t Dir> class base_stream_t : public undired_base_stream_t {
    public:
        int32_t depth = 0;
        int32_t maxDepth = 128;
        DVMNodeSimpleImpl* owner = nullptr;

        // To every record whose port set meets the mask.
        DVM::error_response_t forward(DVM::Message* message, DVMNode* leaveOut, uint32_t mask);
        // To every record whose port id is set in the bit vector.
        DVM::error_response_t forwardSelected(DVM::Message* message, DVMNode* leaveOut,
                                              const std::vector<bool>& portIds);

    private:
        template <class Select>
        DVM::error_response_t forwardTo(DVM::Message* message, DVMNode* leaveOut, Select select);
    };

    class upstream_t : public DVM::UpstreamVisitor, public base_stream_t<UpstreamDir> {
    public:
        void visit(DVMNode* node, int32_t arcId) override;
        const std::string& getName() const override { return getParentName(); }
    };
    class downstream_t : public DVM::DownstreamVisitor, public base_stream_t<DownstreamDir> {
    public:
        void visit(DVMNode* node, int32_t arcId) override;
        const std::string& getName() const override { return getParentName(); }
    };

    explicit DVMNodeSimpleImpl(const std::string& nodeName);
    ~DVMNodeSimpleImpl() override;

    DVMArc* getArc(int32_t portIndex) override;
    void registerWithDownstreamVisitor(DVM::DownstreamVisitor* visitor, int32_t arcId) override;
    void registerWithUpstreamVisitor(DVM::UpstreamVisitor* visitor, int32_t arcId) override;
    void reset() override;
    void print(std::ostream& os, const std::string& indent) override;
    DVM::error_response_t handleDVMMessageFromDownstream(DVMNode* sender, int32_t arcId,
                                                         DVM::Message* message) override;
    DVM::error_response_t handleDVMMessageFromUpstream(DVMNode* sender, int32_t arcId,
                                                       DVM::Message* message) override;

    std::vector<bool> getReachablePortIds(bool upstreamList) override;
    DVM::error_response_t broadcastDVMMessage(DVM::Message* message, DVMNode* leaveOut) override;
    DVM::DownstreamVisitor* beginDownstreamDiscovery(uint32_t portSet, uint32_t portId) override;
    DVM::UpstreamVisitor* beginUpstreamDiscovery(uint32_t portSet, uint32_t portId) override;
    bool endDownstreamDiscovery() override;
    bool endUpstreamDiscovery() override;
    DVM::error_response_t sendDVMMessageUpstream(DVM::Message* message, const std::vector<bool>& portIds,
                                                 DVMNode* leaveOut) override;
    DVM::error_response_t sendDVMMessageDownstream(DVM::Message* message, const std::vector<bool>& portIds,
                                                   DVMNode* leaveOut) override;

    // A whole discovery under the caller rules: begin, `send` the visitor through the bus port,
    // end; a loop exception is collected into (this node appended) and reported on standard error
    // by the outermost discovery, passed on by the inner ones.
    void discoverDownstream(uint32_t portSet, uint32_t portId,
                            const std::function<void(DVM::DownstreamVisitor*)>& send);
    void discoverUpstream(uint32_t portSet, uint32_t portId,
                          const std::function<void(DVM::UpstreamVisitor*)>& send);

    upstream_t upstream;
    downstream_t downstream;
    std::vector<arc_t*> arcs;

protected:
    void printRecords(std::ostream& os, const std::string& indent, const undired_base_stream_t& list);
};
