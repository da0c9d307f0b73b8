#pragma once
// Peer connectors: one behaviour of a symmetric protocol.  Links have no direction; a call on any
// connector reaches the bindings of every connector linked to it, directly or through others.  The
// connectors of one linked set share a `PeerGroup`, created when the first of them needs its list and
// freed as soon as anything about any member changes.

#include "framework/connect/connector_base.h"

#include <cstddef>
#include <list>
#include <memory>
#include <vector>

namespace vk {

class PeerGroup;

class PeerConnectorBase : public virtual ConnectorBase {
public:
    PeerConnectorBase();
    // Only frees the links: the typed connector disconnects while it is still whole.
    ~PeerConnectorBase() override;

    InvokeBase& invokeBase() { return invoke_; }
    PeerGroup* group() const { return group_; }
    const std::list<PeerConnectorBase*>& peers() const { return peers_; }

    // Any binding change dissolves the group, or resets this connector's dispatch without one.
    void invalidate();

    void onAddNormalBehaviour(const BehaviourBinding&) override { invalidate(); }
    void onRemoveNormalBehaviour(const BehaviourBinding&) override { invalidate(); }
    void onAddCallIdBehaviour(const BehaviourBinding&) override { invalidate(); }
    void onRemoveCallIdBehaviour(const BehaviourBinding&) override { invalidate(); }
    // The group's list; the group is formed first when there is none.
    BehaviourList* getBehaviourList() override;
    bool hasBehaviours() const override;

    bool connectTo(Connectable& other) override;
    bool connectToLabelled(Connectable& other, const EdgeLabelPtr& label) override;
    bool isCompatibleWith(const Connectable& other) const override;
    bool disconnectFrom(Connectable& other) override;
    void disconnectAll() override;
    void dbgPrint() override;

    PeerConnectorBase* asPeerConnector() override { return this; }
    const PeerConnectorBase* asPeerConnector() const override { return this; }

private:
    friend class PeerGroup;

    std::list<PeerConnectorBase*> peers_; // not owned; a pair linked twice appears twice
    PeerGroup* group_ = nullptr;
    InvokeBase invoke_;
};

// The shared state of one linked set of peers: its members, depth first from the connector that
// formed it, and the union of their own bindings.
class PeerGroup {
public:
    // Forms the group of `first`'s linked set and fills its list.
    static PeerGroup* create(PeerConnectorBase& first);
    // Every member forgets the group and resolves again at its next call; the group is freed.
    static void dissolve(PeerGroup* group);
    static void appendLocalBindings(const PeerConnectorBase& member, BehaviourList& list);

    const std::vector<PeerConnectorBase*>& members() const { return members_; }
    BehaviourList& behaviours() { return behaviours_; }
    const BehaviourList& behaviours() const { return behaviours_; }

private:
    friend class PeerConnectorBase;
    PeerGroup() = default;
    void addMember(PeerConnectorBase& member);

    std::vector<PeerConnectorBase*> members_;
    BehaviourList behaviours_;
    bool valid_ = false;
};

namespace impl {

// An arena for one short walk: 2048-byte blocks, larger requests in blocks of their own, nothing
// released before the last user lets go.  Memory is handed out zero-filled.
class MonotonicAllocatorBackEnd {
public:
    static constexpr size_t kBlockSize = 2048;

    MonotonicAllocatorBackEnd();
    ~MonotonicAllocatorBackEnd();
    MonotonicAllocatorBackEnd(const MonotonicAllocatorBackEnd&) = delete;
    MonotonicAllocatorBackEnd& operator=(const MonotonicAllocatorBackEnd&) = delete;

    void* allocate(size_t bytes, size_t alignment);
    size_t blockCount() const { return blocks_.size(); }

private:
    std::vector<char*> blocks_;
    char* current_;
    size_t used_ = 0;
};

// Standard allocator over a shared arena.
template <class T>
class MonotonicAllocator {
public:
    using value_type = T;

    explicit MonotonicAllocator(std::shared_ptr<MonotonicAllocatorBackEnd> arena)
        : arena_(std::move(arena)) {}
    template <class U>
    MonotonicAllocator(const MonotonicAllocator<U>& other) : arena_(other.arena()) {}

    T* allocate(size_t n) { return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T*, size_t) {}

    const std::shared_ptr<MonotonicAllocatorBackEnd>& arena() const { return arena_; }
    template <class U>
    bool operator==(const MonotonicAllocator<U>& other) const { return arena_ == other.arena(); }
    template <class U>
    bool operator!=(const MonotonicAllocator<U>& other) const { return arena_ != other.arena(); }

private:
    std::shared_ptr<MonotonicAllocatorBackEnd> arena_;
};

} // namespace impl
} // namespace vk
