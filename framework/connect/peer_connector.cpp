#include "framework/connect/peer_connector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <new>
#include <unordered_set>
#include <utility>

namespace vk {

PeerConnectorBase::PeerConnectorBase() : invoke_(this) {}

PeerConnectorBase::~PeerConnectorBase() = default;

void PeerConnectorBase::invalidate() {
    if (group_)
        PeerGroup::dissolve(group_);
    else
        invalidateDispatch();
}

BehaviourList* PeerConnectorBase::getBehaviourList() {
    if (!group_)
        PeerGroup::create(*this);
    PeerGroup& group = *group_;
    if (!group.valid_) {
        group.behaviours_.clear();
        for (PeerConnectorBase* member : group.members_)
            PeerGroup::appendLocalBindings(*member, group.behaviours_);
        group.valid_ = true;
    }
    return &group.behaviours_;
}

namespace {

// The walk of hasBehaviours without allocating, over a linked set of at most kFewLinked
// connectors (the usual case: a port and its few peers).  False when the set is larger.
constexpr size_t kFewLinked = 16;
bool findBindingsAmongFew(const PeerConnectorBase* start, bool& found) {
    const PeerConnectorBase* visited[kFewLinked];
    const PeerConnectorBase* pending[kFewLinked];
    size_t visitedCount = 0, pendingCount = 0;
    visited[visitedCount++] = start;
    pending[pendingCount++] = start;
    while (pendingCount) {
        const PeerConnectorBase* current = pending[--pendingCount];
        for (const PeerConnectorBase* peer : current->peers()) {
            if (std::find(visited, visited + visitedCount, peer) != visited + visitedCount)
                continue;
            if (!peer->localBindings().empty()) {
                found = true;
                return true;
            }
            if (visitedCount == kFewLinked)
                return false;
            visited[visitedCount++] = peer;
            pending[pendingCount++] = peer;
        }
    }
    found = false;
    return true;
}

} // namespace

bool PeerConnectorBase::hasBehaviours() const {
    if (group_)
        return !group_->behaviours_.empty();
    if (!localBindings_.empty())
        return true;
    // Most ports of a large bank are never connected: nothing to walk.
    if (peers_.empty())
        return false;
    bool found = false;
    if (findBindingsAmongFew(this, found))
        return found;
    // Walk the linked set; the visited set lives in an arena freed at the end of the walk.
    using Allocator = impl::MonotonicAllocator<const PeerConnectorBase*>;
    using Visited = std::unordered_set<const PeerConnectorBase*, std::hash<const PeerConnectorBase*>,
                                       std::equal_to<const PeerConnectorBase*>, Allocator>;
    const Allocator arena(std::make_shared<impl::MonotonicAllocatorBackEnd>());
    Visited visited(0, std::hash<const PeerConnectorBase*>(), std::equal_to<const PeerConnectorBase*>(), arena);
    visited.max_load_factor(1.0f);
    visited.reserve(128);
    std::vector<const PeerConnectorBase*, Allocator> pending(1, this, arena);
    visited.insert(this);
    while (!pending.empty()) {
        const PeerConnectorBase* current = pending.back();
        pending.pop_back();
        for (const PeerConnectorBase* peer : current->peers_) {
            if (!visited.insert(peer).second)
                continue;
            if (!peer->localBindings_.empty())
                return true;
            pending.push_back(peer);
        }
    }
    return false;
}

bool PeerConnectorBase::connectTo(Connectable& other) { return connectToLabelled(other, nullptr); }

bool PeerConnectorBase::connectToLabelled(Connectable& other, const EdgeLabelPtr& label) {
    PeerConnectorBase* peer = other.asPeerConnector();
    if (!peer)
        return false;
    const int decision = invoke_.onPeerConnect(label, peer->invoke_, typeEquals(this, peer));
    if (decision == 2)
        return true;
    if (decision == 1 || decision == 3)
        return false;
    invalidate();
    peers_.push_back(peer);
    peer->invalidate();
    peer->peers_.push_back(this);
    return true;
}

bool PeerConnectorBase::disconnectFrom(Connectable& other) {
    PeerConnectorBase* peer = other.asPeerConnector();
    if (!peer)
        return false;
    if (invoke_.onPeerDisconnect(peer->invoke_))
        return true;
    invalidate();
    peers_.remove(peer);
    peer->invalidate();
    peer->peers_.remove(this);
    return true;
}

void PeerConnectorBase::disconnectAll() {
    invalidate();
    std::list<PeerConnectorBase*> former;
    former.swap(peers_);
    for (PeerConnectorBase* peer : former) {
        peer->invalidate();
        peer->peers_.remove(this);
    }
}

bool PeerConnectorBase::isCompatibleWith(const Connectable& other) const {
    const PeerConnectorBase* peer = other.asPeerConnector();
    return peer && typeEquals(this, peer);
}

void PeerConnectorBase::dbgPrint() {
    std::ostream& out = std::cout;
    out << "PeerConnector: " << getHierarchicalName() << "(" << static_cast<const void*>(this)
        << "), connected to " << peers_.size() << " peers" << (peers_.empty() ? "" : ": ") << std::endl;
    for (const PeerConnectorBase* peer : peers_)
        out << "    " << peer->getHierarchicalName() << std::endl;
    if (group_) {
        out << "  Peer Group @" << static_cast<const void*>(group_) << std::endl;
        for (const PeerConnectorBase* member : group_->members_)
            out << "    " << member->getHierarchicalName() << std::endl;
    }
    if (activeList_)
        out << "  Active behaviour list: " << static_cast<const void*>(activeList_) << " ("
            << activeList_->normalCount() << " normal behaviours and " << activeList_->callIdCount()
            << " call id behaviours)" << std::endl;
    else
        out << "  NULL active behaviour list" << std::endl;
    out << "  " << localBindings_.normalCount() << " normal local bindings" << std::endl;
    out << "  " << localBindings_.callIdCount() << " call id local bindings" << std::endl;
    out << "  " << defaultBindings().normalCount() << " default bindings" << std::endl;
}

PeerGroup* PeerGroup::create(PeerConnectorBase& first) {
    auto* group = new PeerGroup;
    group->addMember(first);
    // Depth first from `first`, each peer list in order.
    std::vector<std::pair<PeerConnectorBase*, std::list<PeerConnectorBase*>::iterator>> path;
    path.emplace_back(&first, first.peers_.begin());
    while (!path.empty()) {
        auto& [connector, next] = path.back();
        if (next == connector->peers_.end()) {
            path.pop_back();
            continue;
        }
        PeerConnectorBase* peer = *next++;
        if (peer->group_ == group)
            continue;
        group->addMember(*peer);
        path.emplace_back(peer, peer->peers_.begin());
    }
    return group;
}

void PeerGroup::addMember(PeerConnectorBase& member) {
    members_.push_back(&member);
    member.group_ = this;
}

void PeerGroup::dissolve(PeerGroup* group) {
    std::vector<PeerConnectorBase*> members;
    members.swap(group->members_);
    for (PeerConnectorBase* member : members) {
        member->group_ = nullptr;
        member->invalidateDispatch();
    }
    delete group;
}

void PeerGroup::appendLocalBindings(const PeerConnectorBase& member, BehaviourList& list) {
    list.append(member.localBindings());
}

namespace impl {

MonotonicAllocatorBackEnd::MonotonicAllocatorBackEnd() {
    current_ = static_cast<char*>(std::calloc(1, kBlockSize));
    if (!current_)
        throw std::bad_alloc();
    blocks_.push_back(current_);
}

MonotonicAllocatorBackEnd::~MonotonicAllocatorBackEnd() {
    for (char* block : blocks_)
        std::free(block);
}

void* MonotonicAllocatorBackEnd::allocate(size_t bytes, size_t alignment) {
    if (bytes >= kBlockSize) {
        blocks_.reserve(blocks_.size() + 1);
        auto* block = static_cast<char*>(std::calloc(1, bytes));
        if (!block)
            throw std::bad_alloc();
        blocks_.push_back(block);
        return block;
    }
    size_t start = (used_ + alignment - 1) & ~(alignment - 1);
    if (start + bytes > kBlockSize) {
        blocks_.reserve(blocks_.size() + 1);
        auto* block = static_cast<char*>(std::calloc(1, kBlockSize));
        if (!block)
            throw std::bad_alloc();
        blocks_.push_back(block);
        current_ = block;
        start = 0;
    }
    used_ = start + bytes;
    return current_ + start;
}

} // namespace impl
} // namespace vk
