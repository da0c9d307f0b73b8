/*
 * Keeps ordered lists of bindings in reference-counted blocks that copied lists and running
 * snapshots share. Reads go straight to the block, or to one shared empty vector when there is
 * none. Additions and removals go through writable(), which first gives the list a block of its
 * own, so other holders of the old block see no change. The last release frees a block.
 */
#include "framework/connect/behaviour.h"

#include <algorithm>
#include <ostream>

namespace vk {

void printCallId(std::ostream& out, const CallId& id) {
    out << id.connector << ":";
    if (id.sequence == CallId::kForwardedMark)
        out << "SPECIAL";
    else
        out << id.sequence;
}

// Connectors are used on the simulation thread only, so the count is a plain integer.
struct BehaviourList::Block {
    // A new block already counts its creator, so only further holders call retain.
    uint32_t references = 1;
    Bindings callIds;
    Bindings normals;
};

namespace {
const BehaviourList::Bindings kNoBindings;

bool removeFirst(BehaviourList::Bindings& bindings, const BehaviourBinding& binding) {
    auto found = std::find(bindings.begin(), bindings.end(), binding);
    if (found == bindings.end())
        return false;
    bindings.erase(found);
    return true;
}
} // namespace

void BehaviourList::retain(Block* block) { ++block->references; }

void BehaviourList::release(Block* block) {
    if (--block->references == 0)
        delete block;
}

BehaviourList::~BehaviourList() {
    if (block_)
        release(block_);
}

BehaviourList::BehaviourList(const BehaviourList& other) : block_(other.block_) {
    if (block_)
        retain(block_);
}

BehaviourList& BehaviourList::operator=(const BehaviourList& other) {
    // Retained before the release below: on self-assignment with a count of 1, releasing first
    // would delete the block that is about to be kept.
    if (other.block_)
        retain(other.block_);
    if (block_)
        release(block_);
    block_ = other.block_;
    return *this;
}

BehaviourList::Block& BehaviourList::writable() {
    if (!block_) {
        block_ = new Block;
    } else if (block_->references > 1) {
        // Someone walks the current bindings: leave them to it and change a copy.
        Block* copy = new Block{1, block_->callIds, block_->normals};
        // The count was above 1, so this never deletes. With one snapshot out it drops from 2 to
        // 1, and the copy starts at 1.
        release(block_);
        block_ = copy;
    }
    return *block_;
}

size_t BehaviourList::callIdCount() const { return block_ ? block_->callIds.size() : 0; }
size_t BehaviourList::normalCount() const { return block_ ? block_->normals.size() : 0; }
const BehaviourList::Bindings& BehaviourList::callIds() const {
    return block_ ? block_->callIds : kNoBindings;
}
const BehaviourList::Bindings& BehaviourList::normals() const {
    return block_ ? block_->normals : kNoBindings;
}

const BehaviourList::Bindings& BehaviourList::Snapshot::callIds() const {
    return block_ ? block_->callIds : kNoBindings;
}
const BehaviourList::Bindings& BehaviourList::Snapshot::normals() const {
    return block_ ? block_->normals : kNoBindings;
}

void BehaviourList::clear() {
    if (!block_)
        return;
    // A shared block is given up, not emptied, and the next addition makes a new one. An unshared
    // block stays, with the capacity of its vectors.
    if (block_->references > 1) {
        release(block_);
        block_ = nullptr;
        return;
    }
    block_->callIds.clear();
    block_->normals.clear();
}

void BehaviourList::append(const BehaviourList& other) {
    // An empty source must not make this list allocate a block.
    if (other.empty())
        return;
    // Copy first: `other` may be this list.
    Bindings callIds = other.callIds();
    Bindings normals = other.normals();
    Block& block = writable();
    block.callIds.insert(block.callIds.end(), callIds.begin(), callIds.end());
    block.normals.insert(block.normals.end(), normals.begin(), normals.end());
}

void BehaviourList::appendNormal(const BehaviourBinding& binding) { writable().normals.push_back(binding); }
void BehaviourList::appendCallId(const BehaviourBinding& binding) { writable().callIds.push_back(binding); }

bool BehaviourList::removeNormal(const BehaviourBinding& binding) {
    // Searched through the read-only view first, so a miss neither allocates nor copies.
    // writable() may then switch blocks, which is why removeFirst searches again instead of using
    // this iterator.
    if (std::find(normals().begin(), normals().end(), binding) == normals().end())
        return false;
    return removeFirst(writable().normals, binding);
}

bool BehaviourList::removeCallId(const BehaviourBinding& binding) {
    if (std::find(callIds().begin(), callIds().end(), binding) == callIds().end())
        return false;
    return removeFirst(writable().callIds, binding);
}

BehaviourAdapter::~BehaviourAdapter() = default;

} // namespace vk
