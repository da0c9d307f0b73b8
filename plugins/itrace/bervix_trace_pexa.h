#pragma once
// The instruction trace of the CPU-model family: ten switches of its own, a core tracer that adds
// the family's debug, profiling and trace-unit lines in a fixed place of each instruction, the
// physical addresses of fetched instructions, and an end of step that asks each core for its
// instruction state first.

#include "plugins/itrace/bervix_per_component.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class BervixTracePexa : public BervixTrace {
public:
    class PerComponentPexa;
    class PerComponentTLB;
    class PerComponentWalkCache;
    class PerComponentCache;
    class PerComponentPVCache;
    class PerComponentPVBusLogger;
    class PerComponentAtomicOpBusFilter;

    // The ids of this layer's switches.
    enum Option : uint32_t {
        kTraceMmu = 101,
        kTraceCache = 102,
        kTraceDap = 103,
        kTraceLoadsStoreMemtype = 104,
        kTraceMemory = 105,
        kTraceSpe = 106,
        kTraceAtomic = 107,
        kTraceBte = 108,
        kTraceEte = 109,
        kTraceGpt = 110,
    };

    // The tracer kinds of components that are not cores.
    enum class ComponentKind { None, Tlb, WalkCache, PiptCache, PvCache, BusLogger, AtomicFilter };

    // The frame's construction, then this layer's switches (a later record of an id wins); sets the
    // variant marker, so that run-control lines are written.
    BervixTracePexa(const char* instanceName, uint32_t numValues, const ruravi::REBOParameterValue_t* values);

    bool option(Option id) const { return options_[id - kTraceMmu]; }

    // Which tracer a component of `type` below a core gets, by exact type text and the switches;
    // `childSuffix` decides for bus loggers on the debug access port.
    ComponentKind componentKind(const std::string& type, const std::string& childSuffix) const;

    PerComponent* createPerComponent(YOL::v1::ComponentTraceInterface* componentTrace, const std::string& shortName,
                                     const bervix::OutputHandle& output) override;
    bool setupPerComponent(PerComponent* tracer) override;
    // The TLB and walk-cache tracers.
    PerComponent* createPerComponentForType(YOL::v1::ComponentTraceInterface* componentTrace,
                                            const std::string& coreShortName, const std::string& componentShortName,
                                            const bervix::OutputHandle& output, const std::string& type) override;
    bool setupPerComponentForType(PerComponent* tracer, const std::string& type, bool extraCopy) override;
    // A TLB takes its core's HAS_RME.
    void configureComponentType(PerComponent* tracer, const std::string& type) override;
    // With core registers traced, every core tracer's INST class is asked for the current state
    // before the frame's end of step.
    uint64_t endQuantum() override;

private:
    std::array<bool, kTraceGpt - kTraceMmu + 1> options_{};
};

class BervixTracePexa::PerComponentPexa : public BervixTrace::PerComponent {
public:
    using PerComponent::PerComponent;
    // The program counter as the frame writes it; final, so that the form with the physical
    // addresses writes it without a virtual call on every instruction.
    void writeInstructionAddress(TraceTextBuffer& batch, uint64_t value) final {
        PerComponent::writeInstructionAddress(batch, value);
    }

    // The program counter, then ":" and the physical address (and "_NS"), and "," and the second
    // one where they tell something.
    void writeInstructionAddress(TraceTextBuffer& batch, uint64_t pc, uint64_t paddr, bool nsdesc, char security,
                                 uint64_t paddr2, bool nsdesc2) override;
    // With a translation part: the address with its physical address and security marker (and the
    // memory types when the trace asks for them).
    void writeDataAddress(TraceTextBuffer& batch, uint64_t value, uint64_t size) override;
    void planEmit(std::vector<Part*>& order) override;
    void planClear(std::vector<Part*>& order) override;

    // The translation set-ups: each makes the translation (or GPT) part when needed and subscribes
    // it; a missing source is a warning and counts as made.
    virtual bool traceTableWalkReads();
    virtual bool traceTableWalkWrites();
    virtual bool traceD128TableWalkReads();
    virtual bool traceD128TableWalkWrites();
    // MMU_TRANS, then FLUSHALLMAPPINGS_END.
    virtual bool traceTranslations();
    virtual bool traceCacheMaintenance();
    virtual bool traceGptLookups();

    // The family's set-up operations: each makes its part when needed and subscribes it; true when
    // made (a missing source of the first three is a warning and counts as made; the last four
    // answer false for a missing source, silently).
    virtual bool traceCp15Writes64();
    virtual bool traceDebugEvents();
    virtual bool tracePmuOverflows();
    virtual bool traceSpeRecorded();
    virtual bool traceSpeDiscarded();
    virtual bool traceBteRejects();
    virtual bool traceEtePackets();
    // SYSREG_UPDATE32, then SYSREG_UPDATE64 and SYSREG_UPDATE128 where the core has them.
    virtual bool traceSysregUpdates();
    // The core's memory reads and writes outside itself, each part answering for its source.
    virtual bool traceMemoryReads();
    virtual bool traceMemoryWrites();

    bool mProfile() const { return mProfile_; }
    void setMProfile(bool mProfile) { mProfile_ = mProfile; }

private:
    // Subscribes a row whose source the core may lack; false, silently, when it does.
    bool subscribePresent(int row);
    // writeInstructionAddress's physical addresses, where they tell something (seldom).
    __attribute__((noinline)) void writePhysicalAddresses(TraceTextBuffer& batch, uint64_t paddr, bool nsdesc,
                                                          uint64_t paddr2, bool nsdesc2);

    // The translation part's instruction-side walks, a step of their own in the emit plan.
    class InstructionSideWalks : public Part {
    public:
        Part* mmu = nullptr;
        void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override;
        void clear() override {} // the translation part clears both sides
    };

    bool mProfile_ = false;
    InstructionSideWalks instructionSideWalks_;
};

// The tracer of a component below a core; its lines carry the core's name in the prefix and the
// component's own short name in their text.
class BervixTracePexaComponent : public BervixTrace::PerComponent {
public:
    BervixTracePexaComponent(BervixTrace* trace, YOL::v1::ComponentTraceInterface* componentTrace,
                             const std::string& coreShortName, std::string componentShortName,
                             const bervix::OutputHandle& output)
        : PerComponent(trace, componentTrace, coreShortName, output), componentName_(std::move(componentShortName)) {}
    const std::string& componentName() const { return componentName_; }
    void emitParts(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override;
    void clearParts() override;

protected:
    // Runs every row; true when all were made.
    bool subscribeAll(std::initializer_list<int> rows);

private:
    std::string componentName_;
};

class BervixTracePexa::PerComponentTLB : public BervixTracePexaComponent {
public:
    using BervixTracePexaComponent::BervixTracePexaComponent;
    virtual bool traceTlbFills();
    virtual bool traceTlbEvictions();
    void setHasRme(bool hasRme);
};

class BervixTracePexa::PerComponentWalkCache : public BervixTracePexaComponent {
public:
    using BervixTracePexaComponent::BervixTracePexaComponent;
    virtual bool traceWalkCacheFills();
    virtual bool traceWalkCacheEvictions();
};

class BervixTracePexa::PerComponentCache : public BervixTracePexaComponent {
public:
    using BervixTracePexaComponent::BervixTracePexaComponent;
    virtual bool traceLineFills();
    virtual bool traceLineEvictions();
    virtual bool traceLineCleans();
    virtual bool traceLineInvalidations();
};

class BervixTracePexa::PerComponentPVCache : public BervixTracePexaComponent {
public:
    using BervixTracePexaComponent::BervixTracePexaComponent;
    // The four entry sources; true when all four were made.
    virtual bool tracePVCacheEntries();
    // ATOMIC_SLAVE_ACCESS and entry_after_far_atomic, both always tried.
    virtual bool traceCacheAtomics();
    void setHasRme(bool hasRme);
};

class BervixTracePexa::PerComponentPVBusLogger : public BervixTracePexaComponent {
public:
    using BervixTracePexaComponent::BervixTracePexaComponent;
    // READ_ACCESS and WRITE_ACCESS; on the debug access port also the access starts, which end
    // the trace's step.
    virtual bool traceBusAccesses();
};

class BervixTracePexa::PerComponentAtomicOpBusFilter : public BervixTracePexaComponent {
public:
    using BervixTracePexaComponent::BervixTracePexaComponent;
    virtual bool traceFilterAtomics();
};

// The factory of the family's trace: the frame's parameters, then the ten of this layer.
class BervixTracePexaPluginFactory : public BervixTracePluginFactory {
public:
    ruravi::CAInterface* Instantiate(const char* instanceName, uint32_t numValues,
                                     const ruravi::REBOParameterValue_t* values) override;

protected:
    void appendParameterInfos(std::vector<ruravi::REBOParameterInfo_t>& infos) override;
};
