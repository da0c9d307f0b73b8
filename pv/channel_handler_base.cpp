/*
 * Keeps a list of handlers whose indices stay fixed while they are registered, by threading freed
 * slots into a chain inside the same array. The low bit tells the two kinds of entry apart, and
 * the list is emptied once no live handler remains.
 */
#include "pv/channel_handler_base.h"

namespace pv {

uint64_t ChannelHandlerBase::Observer::registerHandler(ChannelHandlerBase* handler) {
    const uintptr_t entry = reinterpret_cast<uintptr_t>(handler);
    if (freeHead == kNoFreeEntry) {
        const uint64_t index = handlers.size();
        handlers.push_back(entry);
        return index;
    }
    // The shift strips the tag bit: a head of 5 means slot 2, whose content becomes the new head.
    const uint64_t index = freeHead >> 1;
    freeHead = handlers[index];
    handlers[index] = entry;
    --freeCount;
    return index;
}

void ChannelHandlerBase::Observer::unregisterHandler(uint64_t index) {
    const uint64_t size = handlers.size();
    if (index >= size || (handlers[index] & 1)) return; // not a live entry
    if (index == size - 1) {
        // A live last slot is not in the free chain, so it can go without relinking.
        handlers.pop_back();
        if (handlers.size() == freeCount) clearAll();
        return;
    }
    ++freeCount;
    // Reached when the last slot was itself freed earlier.
    if (freeCount == size) {
        clearAll();
        return;
    }
    handlers[index] = uintptr_t(freeHead);
    freeHead = 2 * index + 1;
}

void ChannelHandlerBase::Observer::clearAll() {
    handlers.clear();
    freeHead = kNoFreeEntry;
    freeCount = 0;
}

ChannelHandlerBase::ChannelHandlerBase(Observer* owner, Observer* intermediary)
    : ownerObserver(owner), intermediaryObserver(nullptr) {
    ownerEntry = owner->registerHandler(this);
    if (intermediary) {
        try {
            intermediaryEntry = intermediary->registerHandler(this);
        } catch (...) {
            // A constructor that throws gets no destructor call, so the owner's entry is removed
            // by hand.
            owner->unregisterHandler(ownerEntry);
            throw;
        }
        intermediaryObserver = intermediary;
    }
}

ChannelHandlerBase::~ChannelHandlerBase() {
    leaveIntermediary();
    ownerObserver->unregisterHandler(ownerEntry);
}

} // namespace pv
