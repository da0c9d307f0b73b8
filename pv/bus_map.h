#pragma once
// The bus topology map: every bus component's node, registered in one process-wide map shared by
// all model libraries of the process (found by the map's type name in the process singleton
// registry), and after discovery the links between them.  The map is also a small event channel:
// handlers hear events by kind; discovery, its post-processing and unhandled reports are the map's
// own actions.

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

namespace pv {

class Bus;
class BusNode;

// One discovery step: the node whose port sent the request, the node that answered, and the
// address range reached through it.
struct BusLink {
    BusNode* upstream = nullptr;
    BusNode* downstream = nullptr; // null until answered, or after that node went
    bool snoopCapable = false;
    uint64_t low = 0;
    uint64_t high = ~uint64_t(0);
    uint64_t base = 0;
};

enum BusMapEvent : int32_t {
    DISCOVER = 0,
    DISCOVERY_DONE = 1,
    MAP_READY = 2,
    EXIT_REQUEST = 3,
    ERROR_REPORT = 4,
    WARNING_REPORT = 5,
    RUN_DISCOVERY = 6,
    TRIGGER_DISCOVERY = 7,
};

class BusNode {
public:
    struct LinkRecord {
        BusNode* owner;
        std::vector<BusLink*> downstream; // links whose upstream end is the node
        std::vector<BusLink*> upstream;   // links whose downstream end is the node
        int32_t activeSteps = 0;
        bool loopReported = false;
    };

    // An event handler of the map; registered while it exists.
    class Handler {
    public:
        Handler();
        virtual ~Handler();
        Handler(const Handler&) = delete;
        Handler& operator=(const Handler&) = delete;
        // True accepts an exit request, error or warning (kinds 3 to 5).
        virtual bool onBusMapEvent(int32_t kind, const char* text) = 0;
    };

    BusNode();
    virtual ~BusNode();
    BusNode(const BusNode&) = delete;
    BusNode& operator=(const BusNode&) = delete;

    virtual int getKind() const { return 0; }
    virtual int isMicrocontrollerCore() const { return 2; }
    virtual int isMaster() const { return 0; }
    virtual void print(std::ostream&) const {}

    // Names the node once (not while its discovery step is active); `cut` drops the text from the
    // last '.' on.
    void setName(const std::string& text, bool cut);
    bool isNamed() const { return named_; }
    const std::string& getName() const { return name_; }
    std::string getShortName() const;
    size_t getNumUpstreamLinks() const { return links_->upstream.size(); }
    BusLink* getUpstreamLink(size_t i) const { return links_->upstream[i]; }
    BusNode* getUpstreamNode(size_t i) const { return links_->upstream[i]->upstream; }
    size_t getNumDownstreamLinks() const { return links_->downstream.size(); }
    BusLink* getDownstreamLink(size_t i) const { return links_->downstream[i]; }
    BusNode* getDownstreamNode(size_t i) const { return links_->downstream[i]->downstream; }

    // One discovery step below this node through its component's port; `componentName` names the
    // component in a loop warning (null: none).  The step's link, or null.
    BusLink* discoverDownstream(Bus& port, const char* componentName);

    LinkRecord& linkRecord() { return *links_; }

private:
    LinkRecord* links_;
    std::string name_;
    bool named_ = false;
};

class MasterBusNode : public BusNode {
public:
    int getKind() const override { return 1; }
    int isMaster() const override { return 1; }
};

class CoreBusNode : public BusNode {
public:
    // Short names containing it mark a microcontroller core.
    static constexpr const char* kMicrocontrollerMarker = "microcontroller";
    int getKind() const override { return 2; }
    int isMicrocontrollerCore() const override;
    int isMaster() const override { return 1; }
    // "master_id = " and the id in hexadecimal (the stream stays hexadecimal).
    void print(std::ostream& os) const override;
    uint32_t masterId = 0;
};

class DecoderBusNode : public BusNode {
public:
    int getKind() const override { return 3; }
    void print(std::ostream& os) const override;
    uint32_t ports = 0;
};

class MapperBusNode : public BusNode {
public:
    int getKind() const override { return 4; }
};

class SlaveBusNode : public BusNode {
public:
    int getKind() const override { return 5; }
    // "size = 0x..." and the range of each upstream link.
    void print(std::ostream& os) const override;
    uint64_t size = 0;
};

class CacheBusNode : public BusNode {
public:
    int getKind() const override { return 6; }
    int isMaster() const override { return 1; }
    void print(std::ostream& os) const override;
    bool enabled = false;
    uint32_t sets = 0, ways = 0, lineBytes = 0;
};

class BridgeBusNode : public BusNode {
public:
    int getKind() const override { return 7; }
    void print(std::ostream& os) const override;
    std::string source, target;
};

class BusMapSingleton {
public:
    // The process's map (created empty by the first user that does not find it; never destroyed).
    static BusMapSingleton& instance();

    size_t getNodeCount() const { return nodes.size(); }
    BusNode* getNode(size_t i) const { return nodes[i]; }

    // True while a discovery step waits: the node answers it (a second answer is reported as
    // illegal fan-out).  The caller then answers the request with OK and serves nothing.
    bool recordDiscoveredNode(BusNode* node);

    void broadcast(int32_t kind, const char* text);
    void denyEvent(int32_t kind) { deniedKinds.insert(kind); }
    // Prune nodes without links, then merge same-named cache and bridge nodes.
    void postProcess();

    std::vector<BusNode*> nodes;
    std::vector<BusLink*> links;
    std::vector<BusNode*> placeholders;
    std::vector<BusLink*> discoveryStack;
    bool awaitingAnswer = false;
    std::vector<BusNode::Handler*> handlers;
    bool discoveryStarted = false;
    std::set<int32_t> deniedKinds;

private:
    friend class BusNode;
    bool beginStep(BusNode* node, bool downstreamBound, bool snoopCapable, const char* componentName);
    BusLink* endStep(BusNode* node);
    void attach(BusLink* link);
    void callHandlers(int32_t kind, const char* text);
    void runDiscovery();
    void mergeKind(int kind);
};

// The discovery trigger of a bus master's reset: under the process-wide "17BusDiscoveryMutex",
// broadcasts TRIGGER_DISCOVERY (discovery itself runs once per process).
void triggerBusDiscovery();

} // namespace pv
