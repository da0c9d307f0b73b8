#include "pv/bus_map.h"

#include "framework/util/fs_thread.h"
#include "framework/util/singleton_registry.h"
#include "pv/hex_print.h"
#include "pv/pv_bus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <typeinfo>

namespace pv {

namespace {

// typeid(pv::BusMapSingleton).name(): every library with this code finds the same map.
const char* mapName() {
    return typeid(BusMapSingleton).name();
}

BusMapSingleton* cachedMap = nullptr;

// Takes the map (with a reference) at load time and gives the reference back at exit.
struct MapReference {
    MapReference() { BusMapSingleton::instance(); }
    ~MapReference() {
        if (cachedMap) fs::ProcessSingletonRegistry::release(mapName());
    }
} mapReference;

void removeFrom(std::vector<BusLink*>& list, BusLink* link) {
    list.erase(std::remove(list.begin(), list.end(), link), list.end());
}

} // namespace

BusMapSingleton& BusMapSingleton::instance() {
    if (!cachedMap) {
        void* found = fs::ProcessSingletonRegistry::get(mapName(), true);
        if (found) {
            cachedMap = static_cast<BusMapSingleton*>(found);
        } else {
            cachedMap = new BusMapSingleton; // never destroyed: other libraries may hold it
            fs::ProcessSingletonRegistry::set(mapName(), cachedMap);
        }
    }
    return *cachedMap;
}

// ---- Nodes ----

BusNode::BusNode() : links_(new LinkRecord) {
    links_->owner = this;
    BusMapSingleton::instance().nodes.push_back(this);
}

BusNode::~BusNode() {
    BusMapSingleton& map = BusMapSingleton::instance();
    for (BusLink* link : map.links) {
        if (link->downstream == this) {
            removeFrom(links_->upstream, link);
            link->downstream = nullptr;
            if (link->upstream) removeFrom(link->upstream->links_->downstream, link);
        }
        if (link->upstream == this) {
            removeFrom(links_->downstream, link);
            link->upstream = nullptr;
            if (link->downstream) removeFrom(link->downstream->links_->upstream, link);
        }
    }
    map.nodes.erase(std::remove(map.nodes.begin(), map.nodes.end(), this), map.nodes.end());
    delete links_;
}

void BusNode::setName(const std::string& text, bool cut) {
    if (named_ || links_->activeSteps != 0) return;
    name_ = text;
    if (cut) {
        const size_t dot = name_.rfind('.');
        if (dot != std::string::npos) name_.erase(dot);
    }
    named_ = true;
}

std::string BusNode::getShortName() const {
    const size_t dot = name_.rfind('.');
    return dot == std::string::npos ? name_ : name_.substr(dot + 1);
}

BusLink* BusNode::discoverDownstream(Bus& port, const char* componentName) {
    BusMapSingleton& map = BusMapSingleton::instance();
    const bool bound = !port.doReadAccess.isUnbound();
    const bool snoop = !port.aceSnoopRequest.isUnbound();
    if (map.beginStep(this, bound, snoop, componentName)) {
        AccessBeatIterator access;
        access.operation = ACEOperation::Default;
        access.beatCount = 0;
        access.log2BeatSize = -1;
        auto* channel = new Channel<AccessRead>();
        channel->upstream = channel->downstream = AddressRange::full();
        channel->referenceWord = 2;
        DownstreamRequest<AccessRead> request(0, &access, channel);
        port.doReadAccess(&request);
        channel->release();
        channel->release();
    }
    return map.endStep(this);
}

int CoreBusNode::isMicrocontrollerCore() const {
    return getShortName().find(kMicrocontrollerMarker) != std::string::npos ? 1 : 0;
}

void CoreBusNode::print(std::ostream& os) const {
    os << "master_id = " << std::hex << masterId;
}

void DecoderBusNode::print(std::ostream& os) const {
    const std::ios_base::fmtflags flags = os.flags();
    os << "ports = " << std::dec << ports;
    os.flags(flags);
}

void SlaveBusNode::print(std::ostream& os) const {
    os << "size = ";
    printHexWithWidth(os, HexWithWidth{size, 16});
    const size_t n = getNumUpstreamLinks();
    for (size_t i = 0; i < n; ++i) {
        const BusLink* link = getUpstreamLink(i);
        if (n == 1) {
            os << "\nRange = [";
        } else {
            const std::ios_base::fmtflags flags = os.flags();
            os << "\nLink-" << std::dec << i << ": Range = [";
            os.flags(flags);
        }
        printHexWithWidth(os, HexWithWidth{link->low, 16});
        os << ", ";
        printHexWithWidth(os, HexWithWidth{link->high, 16});
        os << ']';
    }
}

void CacheBusNode::print(std::ostream& os) const {
    const std::ios_base::fmtflags flags = os.flags();
    os << std::dec << "SxWxB = " << sets << 'x' << ways << 'x' << lineBytes << ' ' << " ("
       << (enabled ? "ON" : "OFF") << ')';
    os.flags(flags);
}

void BridgeBusNode::print(std::ostream& os) const {
    os << source << " -> " << target;
}

BusNode::Handler::Handler() {
    BusMapSingleton::instance().handlers.push_back(this);
}

BusNode::Handler::~Handler() {
    auto& handlers = BusMapSingleton::instance().handlers;
    auto it = std::find(handlers.begin(), handlers.end(), this);
    if (it != handlers.end()) handlers.erase(it);
}

// ---- Discovery ----

bool BusMapSingleton::beginStep(BusNode* node, bool downstreamBound, bool snoopCapable,
                                const char* componentName) {
    if (node->isNamed()) return false;
    BusNode::LinkRecord& record = node->linkRecord();
    if (record.activeSteps++ != 0) {
        // The walk came back to a node still walking its outputs.
        if (!record.loopReported) {
            record.loopReported = true;
            std::string text = "Bus loop detected";
            if (componentName) text = text + " near component '" + componentName + "'";
            text += "\n";
            broadcast(WARNING_REPORT, text.c_str());
        }
        return false;
    }
    auto* link = new BusLink;
    link->upstream = node;
    link->snoopCapable = snoopCapable;
    links.push_back(link);
    discoveryStack.push_back(link);
    awaitingAnswer = downstreamBound;
    return downstreamBound;
}

BusLink* BusMapSingleton::endStep(BusNode* node) {
    if (node->isNamed()) return nullptr;
    BusNode::LinkRecord& record = node->linkRecord();
    if (--record.activeSteps != 0 || discoveryStack.empty()) return nullptr;
    BusLink* link = discoveryStack.back();
    discoveryStack.pop_back();
    if (awaitingAnswer) { // nobody answered: an unnamed stand-in
        auto* placeholder = new BusNode;
        link->downstream = placeholder;
        placeholders.push_back(placeholder);
    }
    awaitingAnswer = false;
    attach(link);
    return link;
}

bool BusMapSingleton::recordDiscoveredNode(BusNode* node) {
    if (discoveryStack.empty()) return false;
    BusLink* link = discoveryStack.back();
    if (awaitingAnswer) {
        link->downstream = node;
        awaitingAnswer = false;
        return true;
    }
    std::string text = "BusDiscovery: Illegal bus fan out detected";
    if (link->upstream && !link->upstream->getName().empty()) text += " master=" + link->upstream->getName();
    if (link->downstream && !link->downstream->getName().empty())
        text += " slave=" + link->downstream->getName();
    if (node && !node->getName().empty()) text += " node=" + node->getName();
    text += "\n";
    broadcast(WARNING_REPORT, text.c_str());
    return true;
}

void BusMapSingleton::attach(BusLink* link) {
    BusNode* u = link->upstream;
    BusNode* d = link->downstream;
    if (u && d != u) {
        auto& down = u->linkRecord().downstream;
        if (std::none_of(down.begin(), down.end(), [d](BusLink* l) { return l->downstream == d; }))
            down.push_back(link);
    }
    if (d && d != u) {
        auto& up = d->linkRecord().upstream;
        if (std::none_of(up.begin(), up.end(), [u](BusLink* l) { return l->upstream == u; }))
            up.push_back(link);
    }
}

void BusMapSingleton::postProcess() {
    // Prune the nodes that take part in no answered link.
    std::vector<BusNode*> kept;
    for (BusNode* n : nodes) {
        auto& record = n->linkRecord();
        const bool reaches = std::any_of(record.downstream.begin(), record.downstream.end(),
                                         [](BusLink* l) { return l->downstream != nullptr; });
        if (reaches || !record.upstream.empty()) kept.push_back(n);
    }
    nodes.swap(kept);
    mergeKind(6);
    mergeKind(7);
}

// Shows a component split over nodes of one name (a cache's two sides) as one node.
void BusMapSingleton::mergeKind(int kind) {
    std::vector<BusNode*> marked;
    const std::vector<BusNode*> listed = nodes;
    for (BusNode* n : listed) {
        if (n->getKind() != kind) continue;
        for (BusNode* m : listed) {
            if (m == n || m->getName() != n->getName()) continue;
            for (BusLink* link : links) {
                if (link->downstream != m && link->upstream != m) continue;
                if (link->upstream) {
                    removeFrom(link->upstream->linkRecord().downstream, link);
                    removeFrom(link->upstream->linkRecord().upstream, link);
                }
                if (link->downstream) {
                    removeFrom(link->downstream->linkRecord().downstream, link);
                    removeFrom(link->downstream->linkRecord().upstream, link);
                }
                if (link->downstream == m) link->downstream = n;
                if (link->upstream == m) link->upstream = n;
                attach(link);
            }
            marked.push_back(m);
        }
    }
    nodes.erase(std::remove_if(
                    nodes.begin(), nodes.end(),
                    [&](BusNode* n) { return std::find(marked.begin(), marked.end(), n) != marked.end(); }),
                nodes.end());
}

// ---- Events ----

void BusMapSingleton::callHandlers(int32_t kind, const char* text) {
    // By index: a handler may register or leave meanwhile.
    for (size_t i = 0; i < handlers.size(); ++i)
        handlers[i]->onBusMapEvent(kind, text);
}

void BusMapSingleton::broadcast(int32_t kind, const char* text) {
    if (deniedKinds.count(kind)) {
        if (kind != EXIT_REQUEST) return;
        kind = WARNING_REPORT;
        text = "Simulation exit has been requested, but has been denied\n";
        if (deniedKinds.count(kind)) return;
    }
    if (kind == EXIT_REQUEST || kind == ERROR_REPORT || kind == WARNING_REPORT) {
        for (size_t i = 0; i < handlers.size(); ++i)
            if (handlers[i]->onBusMapEvent(kind, text)) return;
    } else {
        callHandlers(kind, text);
    }
    switch (kind) {
    case DISCOVERY_DONE:
        postProcess();
        break;
    case ERROR_REPORT:
        std::fprintf(stderr, "ERROR: %s", text ? text : "");
        break;
    case WARNING_REPORT:
        std::fprintf(stderr, "WARNING: %s", text ? text : "");
        break;
    case RUN_DISCOVERY:
        runDiscovery();
        break;
    case TRIGGER_DISCOVERY:
        if (!discoveryStarted) {
            discoveryStarted = true;
            broadcast(RUN_DISCOVERY, nullptr);
        }
        break;
    default:
        break;
    }
}

void BusMapSingleton::runDiscovery() {
    if (!deniedKinds.count(DISCOVER)) callHandlers(DISCOVER, nullptr);
    if (!deniedKinds.count(DISCOVERY_DONE)) {
        callHandlers(DISCOVERY_DONE, nullptr);
        postProcess();
    }
    broadcast(MAP_READY, nullptr);
}

void triggerBusDiscovery() {
    // One mutex for every library of the process; this library's reference is kept for its life.
    static fs::Mutex* const mutex = fs::getOrCreateNamedMutex("17BusDiscoveryMutex");
    mutex->lock();
    BusMapSingleton::instance().broadcast(TRIGGER_DISCOVERY, nullptr);
    mutex->unlock();
}

} // namespace pv
