/*
 * Runs one component's tracer: it decides when the tracer listens to its event sources and turns
 * what the parts recorded into lines on the output. Periodic records reach onPeriodic, which
 * compares an instruction count with the trace's window and activates or deactivates the tracer,
 * its counters, its callbacks and its children. At a batch, writeBatch walks the parts in emit
 * order through emitParts, and clearParts empties them afterwards. Both walks share a plan that is
 * rebuilt when the set of parts has changed, and the line prefix is kept from batch to batch and
 * only restamped.
 */
#include "plugins/itrace/bervix_per_component.h"

#include "plugins/builtin/trace_digits.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace {

using PerComponent = BervixTrace::PerComponent;

// The order in which the parts of one instruction write their lines; the core registers go where
// planRegisters, which the variants override, puts them.
constexpr PerComponent::PartKind kEmitOrder[] = {
    PerComponent::kInstructionPart, PerComponent::kGenericEventPart, PerComponent::kEventPart,
    PerComponent::kFlowPart,        PerComponent::kMemoryAccessPart, PerComponent::kTagAccessPart,
    PerComponent::kBusAccessPart,   PerComponent::kCoreRegistersPart, PerComponent::kFpRegistersPart,
    PerComponent::kCp15Part,
};

// Holds the same ten kinds as kEmitOrder. A kind listed only there would be emitted but not
// cleared, and its old lines would come again with the next batch.
constexpr PerComponent::PartKind kClearOrder[] = {
    PerComponent::kInstructionPart, PerComponent::kEventPart,       PerComponent::kFlowPart,
    PerComponent::kMemoryAccessPart, PerComponent::kTagAccessPart,  PerComponent::kBusAccessPart,
    PerComponent::kCoreRegistersPart, PerComponent::kFpRegistersPart, PerComponent::kCp15Part,
    PerComponent::kGenericEventPart,
};

// Without a class or source the result is an empty text, not null, because the callers append it
// to a std::string.
const char* sourceName(const YOL::v1::EventClass* eventClass) {
    const YOL::v1::TraceSource* source = eventClass ? eventClass->getEventSource() : nullptr;
    return source ? source->getName() : "";
}

} // namespace

BervixTrace::PerComponent::PerComponent(BervixTrace* trace, YOL::v1::ComponentTraceInterface* componentTrace,
                                        std::string shortName, bervix::OutputHandle output)
    : trace_(trace), componentTrace_(componentTrace), shortName_(std::move(shortName)),
      quantumSize_(uint64_t(trace->quantumSize())), output_(std::move(output)),
      pendingText_(bervix::pendingText(output_)), windowCount_(&trace->instructionCounter) {
    // A component without instructions of its own is windowed by the trace's counter (below a core,
    // by its core's count).
    if (trace->flag(bervix::kInstructionCountIsPerTarget) && counterSource()) windowCount_ = &ownInstructionCount_;
    batch_.init(500);
    prefix_.init(64);
}

BervixTrace::PerComponent::~PerComponent() {
    batch_.release();
    prefix_.release();
}

// For timestamp 1234, unit "clk" and name "cpu0 " the size is 4 + 1 + 3 + 1 + 5 = 14: the unit
// starts at 5, its blank is at 8 and the name starts at 9. The timestamp, its low 8 digits and the
// digit count are kept because restampLinePrefixAnew works from them.
void BervixTrace::PerComponent::formatLinePrefix(uint64_t timestamp, const char* unit, const std::string& name) {
    // What Part::appendPrefix writes: the timestamp, a blank, the unit, a blank and the name.
    const size_t length = std::strlen(unit);
    const unsigned digits = trace_digits::countDecimal(timestamp);
    const size_t size = digits + 1 + length + 1 + name.size();
    prefix_.used = 0;
    char* out = prefix_.makeRoom(size);
    trace_digits::writeDecimal(out, timestamp, digits);
    out[digits] = ' ';
    std::memcpy(out + digits + 1, unit, length);
    out[digits + 1 + length] = ' ';
    std::memcpy(out + digits + 2 + length, name.data(), name.size());
    prefix_.used = size;
    prefixTimestamp_ = timestamp;
    prefixLow_ = uint32_t(timestamp % 100000000);
    prefixDigits_ = digits;
    if (name != prefixName_) prefixName_ = name;
    // With a unit too long to keep the prefix is formatted anew for every line.
    prefixKept_ = length < sizeof prefixUnit_;
    // The terminator is copied too: writeBatch compares units up to and including it.
    if (prefixKept_) std::memcpy(prefixUnit_, unit, length + 1);
}

void BervixTrace::PerComponent::restampLinePrefixAnew(uint64_t timestamp) {
    // From one batch to the next mostly only the last 8 digits change, mostly by the same step:
    // the step's digits are added to them.
    constexpr uint64_t kLow = kPrefixLow;
    // From kLow on the text has at least 9 digits, so the last 8 are there to be changed in place.
    // The sum must also stay below kLow, or a carry would reach the digits in front: 1299999990
    // plus 20 gives a low part of 100000010 and takes the slower way below.
    if (prefixTimestamp_ >= kLow && timestamp > prefixTimestamp_) {
        const uint64_t step = timestamp - prefixTimestamp_;
        if (step < kLow && prefixLow_ + step < kLow) {
            // A new step: kept, then added as restampLinePrefix adds the last one.
            prefixStep_ = step;
            prefixStepDigits_ = trace_digits::unpackDecimal8(uint32_t(step));
            restampLinePrefix(timestamp);
            return;
        }
    }
    prefixLow_ = uint32_t(timestamp % kLow);
    // Also serves a timestamp that went back: from 1250000000 to 1240000000 the leading 12 stays,
    // and only the 8 digits from offset 2 on are written.
    if (prefixTimestamp_ >= kLow && timestamp / kLow == prefixTimestamp_ / kLow) {
        trace_digits::writeDecimal8(prefix_.data + prefixDigits_ - 8, prefixLow_);
        prefixTimestamp_ = timestamp;
        return;
    }
    const unsigned digits = trace_digits::countDecimal(timestamp);
    if (digits != prefixDigits_) {
        // The unit and the name behind the digits move.
        if (digits > prefixDigits_) prefix_.makeRoom(digits - prefixDigits_);
        // From 99 to 100 the text behind the digits moves from offset 2 to 3. The ranges overlap,
        // hence memmove, and room for a longer number has to be made before the move.
        const size_t tail = prefix_.used - prefixDigits_;
        std::memmove(prefix_.data + digits, prefix_.data + prefixDigits_, tail);
        prefix_.used = digits + tail;
        prefixDigits_ = digits;
    }
    trace_digits::writeDecimal(prefix_.data, timestamp, digits);
    prefixTimestamp_ = timestamp;
}

// Registration and removal both look the source up here, so they act on the same one. Null means
// there is nothing to count, which the callers don't treat as an error.
YOL::v1::TraceSource* BervixTrace::PerComponent::counterSource() const {
    if (!componentTrace_) return nullptr;
    return componentTrace_->getTraceSource(trace_->flag(bervix::kUseInstEndForInstCounter) ? "INST_END" : "INST");
}

bool BervixTrace::PerComponent::registerInstructionCounter() {
    YOL::v1::TraceSource* source = counterSource();
    if (!source) return true;
    if (source->addEventCountPointer(&trace_->instructionCounter) != YOL::v1::TRACE_STATUS_OK)
        return bervix::reportError("Unable to register counter for INST trace source.");
    // Counting resumes from the count of the last periodic record, not from whatever the counter
    // held when it was last registered.
    trace_->instructionCounter = lastInstructionCount_;
    // Only a tracer windowed by its own count needs the second counter; one that points at the
    // trace's or its core's count is done here.
    if (windowCount_ != &ownInstructionCount_) return true;
    if (source->addEventCountPointer(&ownInstructionCount_) != YOL::v1::TRACE_STATUS_OK) {
        // Takes the first registration back, so that a failure here leaves no counter registered
        // and activate needs no leftover entry for it.
        source->removeEventCountPointer(&trace_->instructionCounter);
        return bervix::reportError("Unable to register counter for INST trace source.");
    }
    ownInstructionCount_ = lastInstructionCount_;
    return true;
}

// Both removals are tried even if the first fails, as &= does not short-circuit.
bool BervixTrace::PerComponent::unregisterInstructionCounters(YOL::v1::TraceSource& source) {
    bool ok = source.removeEventCountPointer(&trace_->instructionCounter) == YOL::v1::TRACE_STATUS_OK;
    if (windowCount_ == &ownInstructionCount_)
        ok &= source.removeEventCountPointer(&ownInstructionCount_) == YOL::v1::TRACE_STATUS_OK;
    return ok;
}

// The tracer counts as active only when its counters and its subscriptions are all registered. A
// child that fails to activate does not change the result.
bool BervixTrace::PerComponent::activate() {
    if (active_) return true;
    if (!registerInstructionCounter()) return false;
    for (size_t n = 0; n < subscriptions_.size(); ++n) {
        const Subscription& subscription = subscriptions_[n];
        if (subscription.eventClass->registerCallback(subscription.callback, subscription.userData) ==
            YOL::v1::TRACE_STATUS_OK)
            continue;
        // What this attempt registered stays registered while the tracer is inactive; detach
        // removes it.
        if (YOL::v1::TraceSource* source = counterSource()) leftoverCounters_.push_back(source);
        // If the third subscription is refused, n is 2 and the first two are noted. A later
        // attempt that is refused adds its own entries, so detach undoes each attempt.
        leftovers_.insert(leftovers_.end(), subscriptions_.begin(), subscriptions_.begin() + long(n));
        return bervix::reportError(std::string("Registration of trace ") + sourceName(subscription.eventClass) +
                                   " callback failed.");
    }
    active_ = true;
    for (PerComponent* child : children_)
        child->activate();
    if (endianness_) {
        YOL::v1::StateQuery query{endiannessCallback_, this};
        endianness_->queryEventSource(YOL::v1::kStateQuery, &query);
    }
    return true;
}

// A failed removal is reported and the rest still goes on; the tracer is inactive afterwards in
// either case, and the result tells whether everything came off.
bool BervixTrace::PerComponent::deactivate() {
    if (!active_) return true;
    bool ok = true;
    if (YOL::v1::TraceSource* source = counterSource())
        if (!unregisterInstructionCounters(*source))
            ok = bervix::reportError("Unable to unregister counter for INST trace source.");
    for (PerComponent* child : children_)
        child->deactivate();
    for (const Subscription& subscription : subscriptions_)
        if (subscription.eventClass->unregisterCallback(subscription.callback, subscription.userData) !=
            YOL::v1::TRACE_STATUS_OK)
            ok = bervix::reportError(std::string("De-registration of trace ") + sourceName(subscription.eventClass) +
                                     " callback failed.");
    active_ = false;
    return ok;
}

// Deactivation comes first, as it removes the registrations of a successful activation; the
// leftovers are those of refused ones. The permanent subscriptions are untouched by deactivate and
// end only here. The lists are emptied, so a second call finds nothing to remove.
void BervixTrace::PerComponent::detach() {
    deactivate();
    for (YOL::v1::TraceSource* source : leftoverCounters_)
        unregisterInstructionCounters(*source);
    for (const Subscription& leftover : leftovers_)
        leftover.eventClass->unregisterCallback(leftover.callback, leftover.userData);
    leftoverCounters_.clear();
    leftovers_.clear();
    for (const Subscription& subscription : permanent_)
        if (subscription.eventClass->unregisterCallback(subscription.callback, subscription.userData) !=
            YOL::v1::TRACE_STATUS_OK)
            bervix::reportError(std::string("De-registration of trace ") + sourceName(subscription.eventClass) +
                                " callback failed.");
    permanent_.clear();
}

bool BervixTrace::PerComponent::enable() {
    // The count the last record would have brought, had the source not left it out.
    if (enabled_) refreshInstructionCount();
    enabled_ = true;
    // While disabled, onPeriodic may have put the next record off to UINT64_MAX; 0 asks for one
    // again. The activation below doesn't look at the window: that next record deactivates the
    // tracer if the count lies outside.
    needPeriodicFrom(0);
    return activate();
}

bool BervixTrace::PerComponent::disable() {
    enabled_ = false;
    return deactivate();
}

void BervixTrace::PerComponent::addChild(PerComponent* child) {
    children_.push_back(child);
    // The child's count pointer must be set before it is activated: registerInstructionCounter
    // looks at the pointer to decide whether the child's own counter is registered.
    child->parent_ = this;
    // A component below a core is windowed by its core's count.
    child->windowCount_ = windowCount_;
    if (active_) child->activate();
}

void BervixTrace::PerComponent::onPeriodic(uint64_t count) {
    if (!enabled_) {
        needPeriodicFrom(UINT64_MAX); // until enabled again
        return;
    }
    // Not reached while disabled, so the count kept is that of the last record seen when enabled.
    lastInstructionCount_ = count;
    const uint64_t start = trace_->startInstructionCount();
    const uint64_t end = trace_->endInstructionCount();
    const uint64_t before = trace_->largestInstructionCount;
    const bool shared = !trace_->flag(bervix::kInstructionCountIsPerTarget);
    uint64_t measured = count;
    if (shared) {
        // The window follows the largest count seen, so a core that lags behind the others cannot
        // move it back.
        trace_->largestInstructionCount = std::max(trace_->largestInstructionCount, count);
        measured = trace_->largestInstructionCount;
    }
    // With start 1000, end 5000 and a quantum of 100, the tracer is inside from 900 to 4999. The
    // quantum is added to the count, not taken from start, which would wrap below zero for a small
    // start. An end not above start means the window has no end.
    const bool reached = measured + quantumSize_ >= start;
    const bool inside = start < end ? reached && measured < end : reached;
    if (inside && !active_)
        activate();
    else if (!inside && active_)
        deactivate();
    // Nothing changes before the measured count reaches the window's next edge: the next record
    // needed is the first there (the next one while the tracer is not what the window asks, as
    // after a refused activation).
    needPeriodicFrom(inside == active_ ? nextWindowEdge(measured) : 0);
    // A shared count past an edge moves the window of every tracer: each needs its next record.
    if (shared && nextWindowEdge(before) <= measured)
        for (const auto& tracer : trace_->tracers())
            if (tracer.get() != this) tracer->needPeriodicFrom(0);
}

// Must agree with the window test in onPeriodic, or a change would be slept through. With start
// 1000, end 5000 and a quantum of 100, a count of 0 gives 900, 900 gives 5000, and 5000 gives
// UINT64_MAX: no edge is left.
uint64_t BervixTrace::PerComponent::nextWindowEdge(uint64_t measured) const {
    const uint64_t start = trace_->startInstructionCount();
    const uint64_t end = trace_->endInstructionCount();
    uint64_t edge = UINT64_MAX;
    // Reached from `start` less a quantum on; before `end` when the window has one.
    if (start > quantumSize_ && measured < start - quantumSize_) edge = start - quantumSize_;
    if (start < end && measured < end) edge = std::min(edge, end);
    return edge;
}

void BervixTrace::PerComponent::needPeriodicFrom(uint64_t count) {
    if (periodicClass_) periodicClass_->queryEventSource(YOL::v1::kFiringFromQuery, &count);
}

BervixTrace::PerComponent::FieldAt BervixTrace::PerComponent::locate(const YOL::v1::EventClass* eventClass,
                                                                    const char* name) {
    // A field the class lacks keeps the default entry; readers recognise it by offset 0.
    FieldAt at;
    const int32_t index = eventClass ? eventClass->getFieldIndex(name) : -1;
    if (index < 0) return at;
    at.type = eventClass->getField(index);
    at.offset = eventClass->getFieldOffset(index);
    at.typeSize = at.type ? at.type->getSize() : 0;
    // A value is read into at most 8 bytes: a 16-byte field gets size 8, while typeSize keeps the
    // 16.
    at.size = uint16_t(std::min<uint32_t>(at.typeSize, 8));
    return at;
}

// Has to run before onCoreInfo, which skips fields whose offset is still 0.
void BervixTrace::PerComponent::resolveCoreInfoFields(const YOL::v1::EventClass* coreInfo) {
    archProfileAt_ = locate(coreInfo, "ARCH_PROFILE");
    memArchAt_ = locate(coreInfo, "MEM_ARCH");
    quantumSizeAt_ = locate(coreInfo, "QUANTUM_SIZE");
    coreFeaturesAt_ = locate(coreInfo, "DETAILED_CORE_FEATURES");
}

void BervixTrace::PerComponent::onCoreInfo(const YOL::v1::EventClass*, const uint8_t* record) {
    if (archProfileAt_.offset) {
        // The profile is found by its name, not its value, and its place in the list becomes
        // archProfile_; the order must therefore match kProfileM and kProfileA64. An unknown or
        // missing name leaves the profile as it was.
        const char* name = archProfileAt_.type->lookupEnumValue(uint32_t(read(record, archProfileAt_)));
        static const char* const kProfiles[] = {"AR", "M", "A64"};
        for (uint32_t profile = 0; name && profile < 3; ++profile)
            if (std::strcmp(name, kProfiles[profile]) == 0) archProfile_ = profile;
    } else if (componentTrace_) {
        const char* type = componentTrace_->getComponentName();
        if (type && std::strncmp(type, kMProfileTypePrefix, std::strlen(kMProfileTypePrefix)) == 0)
            archProfile_ = kProfileM;
    }
    if (memArchAt_.offset) {
        const uint64_t memArch = read(record, memArchAt_);
        // An unsupported value is reported and then handled as 0, since the register tables exist
        // for 0 and 1 only.
        memArch_ = memArch == 1 ? 1 : 0;
        if (memArch > 1)
            std::fprintf(stderr, "Error: Memory architecture 0x%x not supported (for cp15)\n", unsigned(memArch));
    }
    if (quantumSizeAt_.offset) quantumSize_ = read(record, quantumSizeAt_);
    if (coreFeaturesAt_.offset) {
        coreFeatures_ = uint32_t(read(record, coreFeaturesAt_));
        const YOL::v1::EventFieldType* features = coreFeaturesAt_.type;
        // The label's value is taken as a mask whose bits must all be set: features 0x6 with value
        // 0x4 give true, 0x2 gives false. Without the label hasRme_ keeps its value.
        for (uint32_t n = 0; n < features->getNumEnumElements(); ++n) {
            const YOL::v1::EnumElement element = features->getEnumElement(n);
            if (element.label && std::strcmp(element.label, "HAS_RME") == 0)
                hasRme_ = (coreFeatures_ & element.value) == element.value;
        }
    }
}

// Outside A64 with 8-byte addresses the upper half is dropped: 0x100008000 is written as 0x8000.
void BervixTrace::PerComponent::writeAddress(TraceTextBuffer& batch, uint64_t value) {
    if (archProfile_ == kProfileA64 && pcWidth == 8)
        batch.appendBareHex64(value);
    else
        batch.appendBareHex32(uint32_t(value));
}

void BervixTrace::PerComponent::planEmit(std::vector<Part*>& order) {
    for (PartKind kind : kEmitOrder) {
        if (kind == kCoreRegistersPart)
            planRegisters(order);
        else if (parts_[kind])
            order.push_back(parts_[kind].get());
    }
}

void BervixTrace::PerComponent::planRegisters(std::vector<Part*>& order) {
    if (parts_[kCoreRegistersPart]) order.push_back(parts_[kCoreRegistersPart].get());
}

void BervixTrace::PerComponent::planClear(std::vector<Part*>& order) {
    for (PartKind kind : kClearOrder)
        if (parts_[kind]) order.push_back(parts_[kind].get());
}

void BervixTrace::PerComponent::planWalks() {
    // The parts of the last plan that are still there are in this one too (a part leaves only when
    // it is replaced, and destroyed).
    emitPlan_.clear();
    planEmit(emitPlan_);
    clearPlan_.clear();
    planClear(clearPlan_);
    planVersion_ = partsVersion_;
    emitMask_ = clearMask_ = 0;
    // A walk's mask has one bit for each place in the plan, so a plan of more than 64 falls back
    // to testing each part's idle_.
    walksByMask_ = emitPlan_.size() <= 64 && clearPlan_.size() <= 64;
    // The bits of the last plan must go first: below they are gathered with |=, so that a part
    // standing twice in a plan gets a bit for each place.
    for (Part* part : emitPlan_)
        part->emitBit_ = part->clearBit_ = 0, part->walker_ = nullptr;
    for (Part* part : clearPlan_)
        part->emitBit_ = part->clearBit_ = 0, part->walker_ = nullptr;
    if (!walksByMask_) return;
    for (size_t n = 0; n < emitPlan_.size(); ++n) {
        emitPlan_[n]->emitBit_ |= uint64_t(1) << n;
        emitPlan_[n]->walker_ = this;
    }
    for (size_t n = 0; n < clearPlan_.size(); ++n) {
        clearPlan_[n]->clearBit_ |= uint64_t(1) << n;
        clearPlan_[n]->walker_ = this;
    }
    // With three parts of which the second is idle, the bits are 1, 2 and 4 and the mask is 5.
    for (Part* part : emitPlan_)
        if (!part->idle_) emitMask_ |= part->emitBit_;
    for (Part* part : clearPlan_)
        if (!part->idle_) clearMask_ |= part->clearBit_;
}

void BervixTrace::PerComponent::emitParts(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) {
    if (planVersion_ != partsVersion_) planWalks();
    if (!walksByMask_) {
        for (Part* part : emitPlan_)
            if (!part->idle_) part->emit(batch, timestamp, unit);
        return;
    }
    // The lowest set bit is the earliest place in the plan, and mask & (mask - 1) removes it: 5
    // visits places 0 and 2, which keeps the order of the lines.
    for (uint64_t mask = emitMask_; mask; mask &= mask - 1)
        emitPlan_[size_t(__builtin_ctzll(mask))]->emit(batch, timestamp, unit);
}

void BervixTrace::PerComponent::clearParts() {
    // After every batch.
    if (planVersion_ != partsVersion_) planWalks();
    if (!walksByMask_) {
        for (Part* part : clearPlan_)
            if (!part->idle_) part->clear();
        return;
    }
    // Walks a copy of the mask, as a part's clear may make it idle while the walk is under way.
    for (uint64_t mask = clearMask_; mask; mask &= mask - 1)
        clearPlan_[size_t(__builtin_ctzll(mask))]->clear();
}

void BervixTrace::PerComponent::writeBatch(uint64_t timestamp, const char* unit) {
    // A unit is a few letters: compared here without a call.
    const char* kept = prefixUnit_;
    const char* given = unit;
    // Stops at the first difference or at the end of the given unit. "clk" against a kept "clks"
    // ends on a terminator and an "s", so the two differ.
    while (*given && *given == *kept)
        ++given, ++kept;
    // Set only while the parts emit: the pointer is the caller's and is not kept beyond this
    // batch.
    batchUnit_ = prefixKept_ && *given == *kept ? unit : nullptr;
    if (bervix::PendingText* pending = pendingText_) {
        emitParts(pending->text, timestamp, unit);
        batchUnit_ = nullptr;
        // Batches gather in the pending text and are written once it has grown past what it holds.
        if (pending->text.used > pending->holds && !bervix::writePending(*pending, output_.get()))
            trace_->outputFailed(output_, errno);
        return;
    }
    batch_.used = 0;
    emitParts(batch_, timestamp, unit);
    batchUnit_ = nullptr;
    // Without an output (a reopen that failed) the lines are dropped.
    if (!output_ || !batch_.used) return;
    std::FILE* stream = output_.get();
    const size_t n = size_t(batch_.used);
    // The standard streams are also used by the rest of the program, so they are written with the
    // locking fwrite; the other streams skip the lock.
    const bool shared = stream == stdout || stream == stderr;
    if ((shared ? std::fwrite(batch_.data, 1, n, stream) : fwrite_unlocked(batch_.data, 1, n, stream)) != n)
        trace_->outputFailed(output_, errno);
}

void BervixTrace::PerComponent::printImmediately() {
    const uint64_t timestamp = trace_->batchTimestamp();
    std::FILE* stream = output_.get();
    // The trace's lines and the program's own output on the same terminal stay in order.
    if (stream == stdout || stream == stderr) {
        std::fflush(stdout);
        std::fflush(stderr);
    }
    // The lines are written only after the program's earlier output has been flushed, and are then
    // flushed themselves.
    flush(timestamp, trace_->timestampUnit());
    if (stream && !bervix::flushOutput(output_)) trace_->outputFailed(output_, errno);
}
