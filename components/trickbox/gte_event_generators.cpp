// The test engine's event generators, asserted events and critical sections.

#include "components/trickbox/gte_api.h"
#include "components/trickbox/trickbox_random.h"

#include "pv/pv_transaction.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Fills the address place so that triggers stay in strict pairs, which the loops stepping by two
// rely on. Whether an address counts is decided by the trigger's kind, never by comparing with
// this value.
constexpr uint32_t kNoAddress = 0xffffffffu;

// The top four bits hold the kind, for trigger words and event words alike: 0x30000004 is of kind
// 3.
uint32_t kindOf(uint32_t word) {
    return word >> 28;
}

// These kinds take the next word as their address. Only kind 3 is later compared with accesses.
bool hasAddress(uint32_t trigger) {
    return kindOf(trigger) == 3 || kindOf(trigger) == 4;
}

// bits must stay below 32, since a wider shift is undefined.
uint32_t field(uint32_t word, unsigned low, unsigned bits) {
    return (word >> low) & ((1u << bits) - 1u);
}

// The watched window of an address trigger: 2^k bytes from its address.
uint64_t windowMask(uint32_t trigger) {
    // k is the low four bits: 0 gives mask 0, a single byte, and the largest, 15, gives 0x7fff, a
    // 32 KiB window.
    return (uint64_t(1) << field(trigger, 0, 4)) - 1;
}

} // namespace

bool GTE_API::heldBack(uint32_t event) const {
    return criticalSection_ && std::find(criticalSectionEvents_.begin(), criticalSectionEvents_.end(),
                                         event) != criticalSectionEvents_.end();
}

// A held-back event is dropped, not kept for later: ending the critical section only clears its
// flag. Callers use the result to decide whether a generator has fired.
bool GTE_API::queueEvent(uint32_t event) {
    if (heldBack(event)) return false;
    pendingEvents_.push_back(event);
    return true;
}

uint32_t GTE_API::val_eventgen_setup(int32_t handle, uint32_t event, const std::vector<uint32_t>& words) {
    // Pairs of trigger word and address; triggers without an address get the placeholder.  An
    // address trigger whose address is missing is dropped.
    std::vector<uint32_t> triggers;
    // An address is consumed along with its trigger so that it is not read as a trigger itself.
    // For example {0x10000000, 0x30000004, 0x8000} becomes {0x10000000, 0xffffffff, 0x30000004,
    // 0x8000}.
    for (size_t i = 0; i < words.size(); ++i) {
        const uint32_t trigger = words[i];
        if (!hasAddress(trigger)) {
            triggers.push_back(trigger);
            triggers.push_back(kNoAddress);
            continue;
        }
        if (i + 1 >= words.size()) break;
        triggers.push_back(trigger);
        triggers.push_back(words[++i]);
    }
    // There is room for one window only, so with several address triggers the last one wins. It
    // waits until takeWindowRevoke() collects it.
    if (kindOf(event) == 5)
        for (size_t i = 0; i < triggers.size(); i += 2) {
            if (!hasAddress(triggers[i])) continue;
            windowRevoke_ = 1;
            uint64_t start = 0, end = 0;
            eventAddressWindow(triggers[i + 1], windowMask(triggers[i]), field(triggers[i], 0, 4), start,
                               end);
            setLastTriggerWindow(start, end);
        }
    auto found = eventGenerators_.find(handle);
    if (found != eventGenerators_.end()) {
        // As a disable whose deassertions are dropped (the pending list is emptied below).
        found->second.armed = 0;
        found->second.events = {event};
        found->second.triggers = std::move(triggers);
    } else {
        EventGenerator generator;
        generator.events = {event};
        generator.triggers = std::move(triggers);
        eventGenerators_.emplace(handle, std::move(generator));
    }
    // This also discards events queued by earlier commands, so they must be collected before the
    // next set-up.
    pendingEvents_.clear();
    return 0;
}

// Kind 1 triggers fire here at once, and kind 5 triggers hand the event to the random-event timer.
// Address triggers need only the armed flag, which matchAccessTriggers() tests. An unknown handle
// is ignored silently.
void GTE_API::val_eventgen_prime(int32_t handle) {
    auto found = eventGenerators_.find(handle);
    if (found == eventGenerators_.end()) return;
    EventGenerator& generator = found->second;
    generator.armed = 1;
    for (uint32_t event : generator.events)
        for (size_t i = 0; i + 1 < generator.triggers.size(); i += 2) {
            const uint32_t trigger = generator.triggers[i];
            if (kindOf(trigger) == 1) {
                if (queueEvent(event)) generator.fired = 1;
            } else if (kindOf(trigger) == 5 && !heldBack(event)) {
                // The map is keyed by event word, so priming the same event again replaces its
                // chance class and handle instead of adding a second draw. Trigger 0x52000000
                // gives class 2, one in 4. The critical section is consulted here;
                // drawDeferredEvent() does not look again.
                deferredEvents_[event] = DeferredEvent{uint8_t(field(trigger, 24, 4)), handle};
            }
        }
}

// Queues the event words but leaves the generator armed, so it can fire again, unlike
// val_eventgen_disable().
void GTE_API::val_eventgen_clear(int32_t handle) {
    auto found = eventGenerators_.find(handle);
    if (found == eventGenerators_.end()) {
        report("Test used an invalid handle to val_eventgen_clear");
        return;
    }
    // Deassertions are never held back.
    for (uint32_t event : found->second.events)
        pendingEvents_.push_back(event);
}

void GTE_API::val_eventgen_disable(int32_t handle) {
    auto found = eventGenerators_.find(handle);
    if (found == eventGenerators_.end()) {
        report("val_eventgen_disable called for a handle that doesn't exist");
        return;
    }
    found->second.armed = 0;
    for (uint32_t event : found->second.events)
        pendingEvents_.push_back(event);
}

void GTE_API::val_eventgen_delete(int32_t handle) {
    eventGenerators_.erase(handle);
}

uint32_t GTE_API::val_eventgen_query(int32_t) {
    return 0;
}

// The result is left in two places, the pending list and the core mask. The mask is set even when
// every event was held back. A mask of 0 means all cores and all ones means the current core.
uint32_t GTE_API::val_assert(const std::vector<uint32_t>& events, uint32_t coreMask) {
    for (uint32_t event : events)
        queueEvent(event);
    if (coreMask == 0) {
        // All the cores there are, and no more.
        const int32_t cores = std::max<int32_t>(0, std::min<int32_t>(numberOfCores_, 32));
        // With 4 cores this gives 0xf. 32 is handled apart because shifting a 32-bit value by 32
        // is undefined.
        assertedCoreMask_ = cores >= 32 ? ~0u : (1u << cores) - 1u;
    } else if (coreMask == 0xffffffffu) {
        // The masking keeps the shift in range, so core 33 would land on bit 1.
        assertedCoreMask_ = 1u << (uint32_t(currentCore_) & 31u);
    } else {
        assertedCoreMask_ = coreMask;
    }
    return 0;
}

uint32_t GTE_API::val_deassert(uint32_t event) {
    queueEvent(event);
    return 0;
}

uint32_t GTE_API::val_define_critical_section_events(const std::vector<uint32_t>& events) {
    criticalSectionEvents_ = events;
    return 0;
}

// Each filter field of the trigger word accepts everything when 0, and all of them must agree
// before the address is compared. Trigger 0x30142004 asks for a read (1) in 32-bit beats (4) that
// is not an instruction fetch (2), within 16 bytes of its address (k = 4).
bool GTE_API::triggerMatches(const uint32_t trigger, uint64_t triggerAddress, bool isRead, uint64_t address,
                             uint32_t beatBits, uint32_t attributeFlags) {
    const uint32_t direction = field(trigger, 20, 4);
    if (direction != 0 && direction != (isRead ? 1u : 2u)) return false;

    const uint32_t size = field(trigger, 16, 4);
    // Codes 2 to 5 stand for 8, 16, 32 and 64 bits. An access without a beat size passes only when
    // the code is 0.
    if (size >= 6) return false;
    // Size 1 stands for a beat of one bit, which no access has.
    if (size != 0 && beatBits != (size == 1 ? 1u : 8u << (size - 2))) return false;

    const uint32_t port = field(trigger, 12, 4);
    const bool instruction = (attributeFlags & pv::TransactionAttributes::kInstruction) != 0;
    if (port != 0 && !((port == 1 && instruction) || (port == 2 && !instruction))) {
        std::printf("The trickbox doesn't have the ability to identify Access Port 0x%u\n", port);
        return false;
    }

    const uint32_t security = field(trigger, 10, 2);
    const bool nonSecure = (attributeFlags & pv::TransactionAttributes::kNonSecure) != 0;
    // 1 wants a non-secure access, 2 a secure one, and 3 matches nothing.
    if (security == 3 || (security == 1 && !nonSecure) || (security == 2 && nonSecure)) return false;

    const uint32_t privilege = field(trigger, 8, 2);
    const bool privileged = (attributeFlags & pv::TransactionAttributes::kPrivileged) != 0;
    if (privilege == 3 || (privilege != 0 && !privileged)) return false;

    // The comparison is virtual, so a subclass can change the address rule but not the filters
    // above.
    return matchEventAddress(triggerAddress, windowMask(trigger), field(trigger, 0, 4), address);
}

void GTE_API::addressTriggerWindows(const EventGenerator& generator,
                                    std::vector<std::pair<uint64_t, uint64_t>>& windows) {
    for (size_t i = 0; i + 1 < generator.triggers.size(); i += 2) {
        const uint32_t trigger = generator.triggers[i];
        if (kindOf(trigger) != 3) continue;
        const uint64_t start = generator.triggers[i + 1];
        windows.emplace_back(start, start + windowMask(trigger)); // a 32-bit start cannot wrap
    }
}

std::vector<std::pair<uint64_t, uint64_t>> GTE_API::addressTriggerWindows(int32_t handle) const {
    std::vector<std::pair<uint64_t, uint64_t>> windows;
    const auto found = eventGenerators_.find(handle);
    if (found != eventGenerators_.end()) addressTriggerWindows(found->second, windows);
    return windows;
}

// Both ends are inclusive on both sides: a window of 0x8000 to 0x800f is touched by an access
// starting at 0x800f, but not by one starting at 0x8010.
bool GTE_API::addressTriggersWatch(uint64_t low, uint64_t high) const {
    std::vector<std::pair<uint64_t, uint64_t>> windows;
    for (const auto& entry : eventGenerators_) {
        windows.clear();
        addressTriggerWindows(entry.second, windows);
        for (const auto& window : windows)
            if (low <= window.second && high >= window.first) return true;
    }
    return false;
}

// After the call the list holds this access's events only. An event is queued once per matching
// trigger, so two overlapping windows of one generator queue it twice. Firing does not disarm, so
// the next matching access fires again.
void GTE_API::matchAccessTriggers(bool isRead, uint64_t address, uint32_t beatBits, uint32_t attributeFlags) {
    pendingEvents_.clear();
    for (auto& entry : eventGenerators_) {
        EventGenerator& generator = entry.second;
        for (uint32_t event : generator.events)
            for (size_t i = 0; i + 1 < generator.triggers.size(); i += 2) {
                const uint32_t trigger = generator.triggers[i];
                if (kindOf(trigger) != 3) continue;
                if (!triggerMatches(trigger, generator.triggers[i + 1], isRead, address, beatBits,
                                    attributeFlags))
                    continue;
                if (generator.armed && queueEvent(event)) generator.fired = 1;
            }
    }
}

void GTE_API::matchAccessTriggers(bool isRead, uint64_t address, const pv::AccessBeatIterator* access,
                                  const pv::TransactionAttributes* attributes) {
    const int32_t log2 = access ? access->log2BeatSize : -1;
    // A log2 of 2 gives 32 bits. 28 is the largest that fits in 32 bits; anything beyond, or
    // negative, counts as no beat size.
    const uint32_t beatBits = log2 >= 0 && log2 < 29 ? 8u << log2 : 0u;
    matchAccessTriggers(isRead, address, beatBits, attributes ? attributes->flags : 0u);
}

// Lower event words get the first chance, and entries after the one that fires use up no random
// number. Those that miss stay for the next call, and event is left untouched when the result is
// false.
bool GTE_API::drawDeferredEvent(uint32_t& event) {
    for (auto it = deferredEvents_.begin(); it != deferredEvents_.end(); ++it) {
        const int number = int(Trickbox::randomDraw());
        bool fires = false;
        switch (it->second.probability) {
        case 0:
        case 3:
            fires = number % 2 == 0;
            break;
        case 1:
            fires = number % 8 == 0;
            break;
        case 2:
            fires = number % 4 == 0;
            break;
        // Such an entry still costs a draw and stays in the map until its event is primed again
        // with another class.
        default:
            break;
        }
        if (!fires) continue;
        // The key has to be copied before the erase, which invalidates the iterator.
        event = it->first;
        deferredEvents_.erase(it);
        return true;
    }
    return false;
}

// Clearing the flag makes the window go out once per set-up. start and end are left untouched when
// there is nothing to take.
bool GTE_API::takeWindowRevoke(uint64_t& start, uint64_t& end) {
    if (!windowRevoke_) return false;
    windowRevoke_ = 0;
    start = lastTriggerStart_;
    end = lastTriggerEnd_;
    return true;
}
