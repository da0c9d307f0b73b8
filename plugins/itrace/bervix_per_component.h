#pragma once
// The tracer of one traced component: switched on by registering its subscriptions with the
// component's trace sources and off by removing them, by hand, with its parent or by the trace
// window of instruction counts; it collects one instruction's lines in its parts and writes them as
// one batch.

#include "plugins/builtin/trace_text_buffer.h"
#include "plugins/itrace/bervix_trace.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class BervixTrace::PerComponent {
public:
    // Architecture profiles.
    enum : uint32_t { kProfileAR = 0, kProfileM = 1, kProfileA64 = 2 };
    // The component type texts of the M-profile cores begin with this.
    static constexpr const char* kMProfileTypePrefix = "VELORA_CM_CP";

    // The kinds of line parts of one instruction.
    enum PartKind {
        kInstructionPart,
        kCoreRegistersPart,
        kFpRegistersPart,
        kCp15Part,
        kMemoryAccessPart,
        kTagAccessPart,
        kBusAccessPart,
        kEventPart,
        kFlowPart,
        kSystemCallPart,
        kGenericEventPart,
        // The CPU-model family's slots, filled by its set-up operations.
        kTranslationPart,
        kGptPart,
        kCp15_64Part,
        kSystemUpdatePart,
        kDebugEventPart,
        kPmuOverflowPart,
        kSpeRecordedPart,
        kSpeDiscardedPart,
        kBtePart,
        kEtePart,
        kMemoryReadPart,
        kMemoryWritePart,
        // The one part of a TLB or walk-cache tracer.
        kComponentPart,
        // The atomic-update parts of a PV cache or atomic filter tracer.
        kFarAtomicPart,
        kSlaveAtomicPart,
        kPartKinds
    };

    // One kind of lines of the current instruction.
    class Part {
    public:
        virtual ~Part() = default;
        virtual void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) = 0;
        virtual void clear() = 0;
        // Said by a part that knows it holds nothing since its last clear (and by it again once it
        // records): the walks of a flush pass it over.  A part that never says so is always walked.
        void setIdle(bool idle) {
            idle_ = idle;
            if (walker_) walker_->markWalks(emitBit_, clearBit_, !idle);
        }
        bool idle() const { return idle_; }

    private:
        friend class PerComponent;
        bool idle_ = false;
        // The tracer whose walks list the part, and its bits in them (none: 0).
        PerComponent* walker_ = nullptr;
        uint64_t emitBit_ = 0, clearBit_ = 0;
    };

    struct Subscription {
        YOL::v1::EventClass* eventClass;
        YOL::v1::EventCallback callback;
        void* userData;
    };

    // Where a field sits in the records of one event class; offset 0 means absent.
    struct FieldAt {
        uint64_t offset = 0;
        uint16_t size = 0;
        const YOL::v1::EventFieldType* type = nullptr;
        uint32_t typeSize = 0; // the type's own size (0: variable, or no type)
    };

    PerComponent(BervixTrace* trace, YOL::v1::ComponentTraceInterface* componentTrace, std::string shortName,
                 bervix::OutputHandle output);
    // Removes no subscription: the trace detaches every tracer before it destroys them.
    virtual ~PerComponent();
    PerComponent(const PerComponent&) = delete;
    PerComponent& operator=(const PerComponent&) = delete;

    // One field a subscription asks for. `updatedName` replaces `name` when the trace shows
    // updated register values.
    struct FieldDescriptor {
        const char* name;
        bool optional;
        const char* updatedName;
    };

    // The subscriptions to the core's sources, each true on success; they create the parts they
    // fill and collect the callbacks that activation registers.
    virtual bool subscribeCoreInfo();
    virtual bool subscribeInstructions();
    virtual bool subscribeInstructionTime();
    virtual bool subscribeInstructionStart();
    virtual bool subscribeInstructionEnd();
    virtual bool subscribeConditionFail();
    virtual bool subscribeCoreRegisters();
    virtual bool subscribeCpsr();
    virtual bool subscribeSpsr();
    virtual bool subscribeVfpSingle();
    virtual bool subscribeVfpDouble();
    virtual bool subscribeVfpQuad();
    virtual bool subscribeVfpSystem();
    virtual bool subscribeCp15Writes();
    virtual bool subscribeCp14Writes();
    virtual bool subscribeMemoryMappedDebugWrites();
    virtual bool subscribeStores();
    virtual bool subscribeLoads();
    virtual bool subscribeTagStores();
    virtual bool subscribeTagLoads();
    virtual bool subscribeEndianness();
    virtual bool subscribeExceptions();
    virtual bool subscribeExceptionEnd();
    virtual bool subscribeModeChanges();
    virtual bool subscribeDirectBranches();
    virtual bool subscribeIndirectBranches();
    virtual bool subscribeExceptionReturns();
    virtual bool subscribePeriodic();
    virtual bool subscribeSync();
    virtual bool subscribeSyscalls();
    virtual bool subscribeGenericEvents();

    // The table of subscriptions and their callbacks, kept with their function.
    struct Rows;

    // Asks the subscribed CORE_INFO source for its current values (the core-information handler
    // takes them); false when there is no such class or the source reports failure.
    bool queryCoreInfo();

    // Makes the event class of `source` with the fields asked for; true with a null class when a
    // missing source is tolerated (silently for the optional sources, else with a warning when
    // `missingIsWarning`).
    bool subscribe(const char* source, const FieldDescriptor* fields, size_t count, bool missingIsWarning,
                   YOL::v1::EventClass** made);
    // subscribe with a warning for a missing source; the callback joins the activation list.
    bool subscribeWithCallback(const char* source, const FieldDescriptor* fields, size_t count,
                               YOL::v1::EventCallback callback, YOL::v1::EventClass** made);

    // Every callback that records into the parts ends here: the tracer has lines for the next
    // flush, or writes them at once when the trace is unbuffered.
    void printNow() {
        pending_ = true;
        trace_->noteTracerPending();
        if (trace_->flag(bervix::kUnbuffered)) printImmediately();
    }
    // Whether something was recorded since the last flush; a flush of a tracer without it would
    // write nothing, and is left out.
    bool pending() const { return pending_; }
    // Recorded without a line of its own yet (a translation): the next flush still clears it.
    void notePending() {
        pending_ = true;
        trace_->noteTracerPending();
    }
    // Writes the batch with `timestamp` and clears the parts; what a part keeps over the end of a
    // step waits for the next flush.
    void flush(uint64_t timestamp, const char* unit) {
        writeBatch(timestamp, unit);
        clearParts();
        pending_ = trace_->endOfStep();
        if (pending_) trace_->noteTracerPending();
    }
    // Writes and clears this tracer's lines, flushing the output (and the standard streams first
    // when it is one of them).
    void printImmediately();
    // Runs a variant's field formatter; in unbuffered mode the tracer's lines follow at once.
    template <typename Formatter, typename... Args>
    auto runFormatter(Formatter formatter, Args&&... args) {
        auto result = formatter(std::forward<Args>(args)...);
        printNow();
        return result;
    }

    // Where LOCAL_TIME sits in INST records: whether INST was subscribed, and the field (absent when
    // the core has none).
    bool localTimeSubscribed() const { return localTimeSubscribed_; }
    bool hasLocalTime() const { return localTimeAt_.offset != 0; }
    const FieldAt& localTimeField() const { return localTimeAt_; }

    // Adds the trace's instruction counter to the core's INST source (INST_END when the trace counts
    // there), and the tracer's own when the window counts per target; true also when the core has
    // no such source.
    virtual bool registerInstructionCounter();
    // Bus accesses are not traced by these tracers: nothing to subscribe.
    virtual bool subscribeBusAccessesFirst() { return true; }
    virtual bool subscribeBusAccessesSecond() { return true; }
    // Lower-case hexadecimal: 8 digits when the value fits in 32 bits, else 16.
    virtual void writeInstructionAddress(TraceTextBuffer& batch, uint64_t value) {
        if (value >> 32)
            batch.appendBareHex64(value);
        else
            batch.appendBareHex32(uint32_t(value));
    }
    // The instruction line's address with its physical addresses (security letter 'n', 's' or 0);
    // this form shows the program counter alone.
    virtual void writeInstructionAddress(TraceTextBuffer& batch, uint64_t pc, uint64_t paddr, bool nsdesc,
                                         char security, uint64_t paddr2, bool nsdesc2) {
        (void)paddr, (void)nsdesc, (void)security, (void)paddr2, (void)nsdesc2;
        writeInstructionAddress(batch, pc);
    }
    // 16 digits for an A64 core with a 64-bit program counter, else the low 32 bits as 8.
    virtual void writeAddress(TraceTextBuffer& batch, uint64_t value);
    // The address of a data access of `size` bytes; this form is writeAddress.
    virtual void writeDataAddress(TraceTextBuffer& batch, uint64_t value, uint64_t size) {
        (void)size;
        writeAddress(batch, value);
    }
    // The prefix of a line (timestamp, unit and the name of the line's component and a blank, or
    // none): the lines of a batch share it, so it is formatted once and copied for each.
    void appendLinePrefix(TraceTextBuffer& batch, uint64_t timestamp, const char* unit, const std::string& name) {
        batch.appendBlocks(linePrefix(timestamp, unit, name));
    }
    // The prefix itself, valid until the next call.
    const TraceTextBuffer& linePrefix(uint64_t timestamp, const char* unit, const std::string& name) {
        // Within a batch its unit was compared when the batch began.
        if (!prefixKept_ || (unit != batchUnit_ && std::strcmp(unit, prefixUnit_) != 0) ||
            name.size() != prefixName_.size() ||
            (!name.empty() && std::memcmp(name.data(), prefixName_.data(), name.size()) != 0))
            formatLinePrefix(timestamp, unit, name);
        else if (timestamp != prefixTimestamp_)
            restampLinePrefix(timestamp);
        return prefix_;
    }
    // The parts' lines in their order, and their clearing: the walks over the parts there are,
    // planned once for each set of parts.
    virtual void emitParts(TraceTextBuffer& batch, uint64_t timestamp, const char* unit);
    virtual void clearParts();
    // The plans of those walks: each layer lists its parts (a variant's kept outside the table of
    // kinds too) where its lines go, the register lines where planRegisters puts them.
    virtual void planEmit(std::vector<Part*>& order);
    virtual void planRegisters(std::vector<Part*>& order);
    virtual void planClear(std::vector<Part*>& order);

    // Whether the tracer's callbacks only follow the steps of its core (the flushes at their ends,
    // their local time, the window): it writes no line of its own.
    bool followsStepsOnly() const;
    // Whether the tracer's only lines are atomic updates (of a filter or cache), and it has some:
    // stamped as they come (stampsAtOnce), they need no steps either.
    bool writesAtomicsOnly() const;
    // Leaves the steps of its core: their flushes and local time have nothing to act on when no
    // tracer writes lines and no line carries a time.  The core then runs untraced, and counts its
    // instructions into the trace's counter in bulk.
    void dropSteps();

    // Registers every subscription (and the counter); false, reported, at the first refusal, which
    // leaves the tracer inactive.
    bool activate();
    // Removes them all; false when any removal was refused (each is reported); ends inactive.
    bool deactivate();
    // Leaves the core for good: deactivates and also removes the callbacks registered at set-up (the
    // window and local-time ones), so that no source event reaches the tracer once it is gone.
    void detach();
    bool enable();
    bool disable();
    // Hangs a child below this tracer; it is activated at once when this one is active.
    void addChild(PerComponent* child);
    // A PERIODIC record's instruction count: switches the tracer by the trace window, and tells the
    // source from which count on the tracer next needs it.
    void onPeriodic(uint64_t instructionCount);
    // Tells the PERIODIC source that the tracer needs no record below `count` (0: the next one).
    void needPeriodicFrom(uint64_t count);
    // The count of the core's last slice, from the PERIODIC source (which may have left it out).
    void refreshInstructionCount();
    // A CORE_INFO record: profile, memory architecture, quantum size and core features.
    void onCoreInfo(const YOL::v1::EventClass* eventClass, const uint8_t* record);
    // Lets the parts append their lines to the output's pending text (the batch buffer for an
    // output without one, written with one write), which goes to the stream when enough waits.
    void writeBatch(uint64_t timestamp, const char* unit);

    // The subscriptions activation registers, in order.
    void addSubscription(YOL::v1::EventClass* eventClass, YOL::v1::EventCallback callback, void* userData) {
        subscriptions_.push_back({eventClass, callback, userData});
    }
    const std::vector<Subscription>& subscriptions() const { return subscriptions_; }
    // A callback registered at set-up, outside activation; detach removes it.
    void addPermanentSubscription(YOL::v1::EventClass* eventClass, YOL::v1::EventCallback callback, void* userData) {
        permanent_.push_back({eventClass, callback, userData});
    }
    const std::vector<Subscription>& permanentSubscriptions() const { return permanent_; }
    // The CORE_ENDIAN class, asked for the current value at each activation.
    void setEndianness(YOL::v1::EventClass* eventClass, YOL::v1::EventCallback callback) {
        endianness_ = eventClass;
        endiannessCallback_ = callback;
    }
    // Takes over the part of a kind.
    void setPart(PartKind kind, std::unique_ptr<Part> part) {
        parts_[kind] = std::move(part);
        partsChanged();
    }
    // A part kept outside the table was made or replaced.
    void partsChanged() { ++partsVersion_; }
    // Changes whenever a part is set: a tracer's walks over its parts are planned again then.
    uint32_t partsVersion() const { return partsVersion_; }
    Part* part(PartKind kind) const { return parts_[kind].get(); }
    static FieldAt locate(const YOL::v1::EventClass* eventClass, const char* name);
    // Little-endian, at the field's size (at most 8); on every event, so the common sizes are
    // fixed-size loads.
    __attribute__((always_inline)) static uint64_t read(const uint8_t* record, const FieldAt& field) {
        const uint8_t* at = record + field.offset;
        switch (field.size) {
        case 1: return *at;
        case 2: { uint16_t v; std::memcpy(&v, at, 2); return v; }
        case 4: { uint32_t v; std::memcpy(&v, at, 4); return v; }
        case 8: { uint64_t v; std::memcpy(&v, at, 8); return v; }
        default: {
            uint64_t v = 0;
            std::memcpy(&v, at, field.size);
            return v;
        }
        }
    }
    // Resolves the CORE_INFO fields once, from the class the tracer subscribes.
    void resolveCoreInfoFields(const YOL::v1::EventClass* coreInfo);

    BervixTrace* trace() const { return trace_; }
    YOL::v1::ComponentTraceInterface* componentTrace() const { return componentTrace_; }
    const std::string& shortName() const { return shortName_; }
    const bervix::OutputHandle& output() const { return output_; }
    void setOutput(const bervix::OutputHandle& output) {
        output_ = output;
        pendingText_ = bervix::pendingText(output_);
    }
    bool enabled() const { return enabled_; }
    bool active() const { return active_; }
    PerComponent* parent() const { return parent_; }
    const std::vector<PerComponent*>& children() const { return children_; }
    uint32_t archProfile() const { return archProfile_; }
    uint32_t memArch() const { return memArch_; }
    uint64_t quantumSize() const { return quantumSize_; }
    uint32_t coreFeatures() const { return coreFeatures_; }
    bool hasRme() const { return hasRme_; }
    uint32_t pcWidth = 0; // 4 or 8, set by the instruction handler
    uint32_t lastCpsr = 0; // the last CPSR value, set by the register part
    uint64_t lastInstructionCount() const { return lastInstructionCount_; }
    // Whether the instruction of the tracer's core that runs now lies inside the trace window: its
    // core's own count when the window counts per target, else the trace's counter of all cores.
    bool insideWindowNow() const { return trace_->insideWindow(*windowCount_); }
    // The count the window reads for this tracer's lines.
    uint64_t windowCount() const { return *windowCount_; }
    TraceTextBuffer& batch() { return batch_; }
    // The class of the INST subscription; null before it or when the core has no INST source.
    YOL::v1::EventClass* instructionClass() const { return instClass_; }

protected:
    // Runs one row of the subscription table (Rows' ids).
    bool subscribeRow(int row);

private:

    // The first count from `measured` on at which the trace window's verdict changes; UINT64_MAX
    // when none does.
    uint64_t nextWindowEdge(uint64_t measured) const;
    // The source the instruction counter goes to; null when the core has none.
    YOL::v1::TraceSource* counterSource() const;
    // Removes what registerInstructionCounter added to `source`; false when the source refused.
    bool unregisterInstructionCounters(YOL::v1::TraceSource& source);
    void formatLinePrefix(uint64_t timestamp, const char* unit, const std::string& name);
    // The kept prefix with another timestamp: only its digits are written anew.  The common case,
    // a step as the last one that leaves the first digits alone, is here, without a call.
    void restampLinePrefix(uint64_t timestamp) {
        const uint64_t step = timestamp - prefixTimestamp_;
        if (step == prefixStep_ && prefixTimestamp_ >= kPrefixLow && prefixLow_ + step < kPrefixLow) {
            trace_digits::addToDecimal8(prefix_.data + prefixDigits_ - 8, prefixStepDigits_);
            prefixLow_ += uint32_t(step);
            prefixTimestamp_ = timestamp;
        } else {
            restampLinePrefixAnew(timestamp);
        }
    }
    void restampLinePrefixAnew(uint64_t timestamp);
    // The timestamp's last 8 digits are kept apart.
    static constexpr uint64_t kPrefixLow = 100000000;

    BervixTrace* trace_;
    YOL::v1::ComponentTraceInterface* componentTrace_;
    std::string shortName_;
    uint32_t archProfile_ = kProfileAR;
    uint32_t memArch_ = 0;
    uint64_t quantumSize_;
    uint32_t coreFeatures_ = 0;
    bool hasRme_ = false;
    bervix::OutputHandle output_;
    bervix::PendingText* pendingText_; // the output's, while the tracer holds it
    uint64_t lastInstructionCount_ = 0;
    // The core's own instructions while the tracer is active, counted when the window is per target.
    uint64_t ownInstructionCount_ = 0;
    // ownInstructionCount_, the trace's counter, or a child's core tracer's count.
    const uint64_t* windowCount_;
    std::vector<Subscription> subscriptions_;
    std::vector<Subscription> permanent_;
    // What failed activations left registered.
    std::vector<Subscription> leftovers_;
    std::vector<YOL::v1::TraceSource*> leftoverCounters_;
    bool active_ = false;
    bool enabled_ = true;
    PerComponent* parent_ = nullptr;
    std::vector<PerComponent*> children_; // owned by the trace
    FieldAt archProfileAt_, memArchAt_, quantumSizeAt_, coreFeaturesAt_;
    FieldAt periodicCountAt_, isetAt_, localTimeAt_;
    YOL::v1::EventClass* periodicClass_ = nullptr;
    bool localTimeSubscribed_ = false;
    YOL::v1::EventClass* instClass_ = nullptr;
    YOL::v1::EventClass* coreInfo_ = nullptr;
    YOL::v1::EventClass* endianness_ = nullptr;
    YOL::v1::EventCallback endiannessCallback_ = nullptr;
    std::array<std::unique_ptr<Part>, kPartKinds> parts_;
    uint32_t partsVersion_ = 1;
    // The walks of emitParts and clearParts, as planned for partsVersion_ (0: not yet).
    void planWalks();
    // A part of the walks became busy or idle: its bits in the walks' masks follow.
    void markWalks(uint64_t emitBit, uint64_t clearBit, bool busy) {
        if (busy) {
            emitMask_ |= emitBit;
            clearMask_ |= clearBit;
        } else {
            emitMask_ &= ~emitBit;
            clearMask_ &= ~clearBit;
        }
    }
    std::vector<Part*> emitPlan_;
    std::vector<Part*> clearPlan_;
    uint32_t planVersion_ = 0;
    // The parts of each walk that are not idle, a bit for each by its place; with more parts than
    // bits every part is walked and asked.
    uint64_t emitMask_ = 0, clearMask_ = 0;
    bool walksByMask_ = false;
    TraceTextBuffer batch_;
    bool pending_ = false;
    // The line prefix last formatted, and what it was formatted from.
    TraceTextBuffer prefix_;
    uint64_t prefixTimestamp_ = 0;
    unsigned prefixDigits_ = 0; // of the timestamp, at the prefix's start
    uint32_t prefixLow_ = 0; // the timestamp's last 8 digits' value
    // The last step between two timestamps, and its digits for trace_digits::addToDecimal8.
    uint64_t prefixStep_ = 0;
    uint64_t prefixStepDigits_ = 0;
    std::string prefixName_;
    char prefixUnit_[16] = {};
    bool prefixKept_ = false;
    // The unit of the batch being written when it equals prefixUnit_, else null.
    const char* batchUnit_ = nullptr;
};
