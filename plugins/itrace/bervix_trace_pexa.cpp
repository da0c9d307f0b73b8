/*
 * Builds the instruction trace of one CPU-model family on top of the frame's trace, with ten extra
 * switches deciding which tracers are made and what they subscribe to. The constructor fills the
 * switches, and the set-up methods read them through option(). A core gets its tracer from
 * createPerComponent and its sources from setupPerComponent; for a component below a core,
 * componentKind picks the tracer class. Tracers collect lines in parts: planEmit and planClear
 * order them for a core, while emitParts and clearParts walk a short fixed list for other
 * components.
 */
#include "plugins/itrace/bervix_trace_pexa.h"

#include "plugins/itrace/bervix_event_parts.h"
#include "plugins/itrace/bervix_memory_parts.h"
#include "plugins/itrace/bervix_mmu_parts.h"
#include "plugins/itrace/bervix_parameters.h"

#include "framework/component/rebo_types.h"

#include <cstring>

using PerComponent = BervixTrace::PerComponent;
using PerComponentPexa = BervixTracePexa::PerComponentPexa;

BervixTracePexa::BervixTracePexa(const char* instanceName, uint32_t numValues,
                                 const ruravi::REBOParameterValue_t* values)
    : BervixTrace(instanceName, numValues, values) {
    // Defaults go in before the records, so a switch without a record keeps its default. The
    // subtraction turns an id into an index: kTraceMemory, 105, lands at 105 - 101 = 4. The array
    // size and the range test below both end at kTraceGpt, so a switch added after it must move
    // both.
    for (const bervix::ParameterRow& row : bervix::parameterRows())
        if (row.layer == bervix::Layer::Pexa) options_[row.id - kTraceMmu] = row.defaultValue != 0;
    // A null `values` ends the loop at once, whatever numValues says. Any non-zero integer turns a
    // switch on.
    for (uint32_t n = 0; values && n < numValues; ++n)
        if (values[n].parameterID >= kTraceMmu && values[n].parameterID <= kTraceGpt)
            options_[values[n].parameterID - kTraceMmu] = values[n].intValue != 0;
    setVariantMarker(true);
}

BervixTracePexa::ComponentKind BervixTracePexa::componentKind(const std::string& type,
                                                              const std::string& childSuffix) const {
    static const struct {
        const char* type;
        ComponentKind kind;
        Option option;
    } kTypes[] = {
        {"TLB", ComponentKind::Tlb, kTraceMmu},
        {"WALKCACHE", ComponentKind::WalkCache, kTraceMmu},
        {"PIPTCache", ComponentKind::PiptCache, kTraceCache},
        {"PVCache", ComponentKind::PvCache, kTraceCache},
        {"PVBusLogger", ComponentKind::BusLogger, kTraceDap},
        {"AtomicOpBusFilter", ComponentKind::AtomicFilter, kTraceAtomic},
        {"LLRAMAtomicOpFilter", ComponentKind::AtomicFilter, kTraceAtomic},
    };
    for (const auto& row : kTypes) {
        if (type != row.type) continue;
        // For every kind but the bus logger the row's switch decides alone. A type that is
        // switched off ends as None here, just like an unknown type at the end.
        if (row.kind != ComponentKind::BusLogger) return option(row.option) ? row.kind : ComponentKind::None;
        // Every bus logger with bus accesses traced; else the one of the debug access port.
        const size_t n = childSuffix.size();
        // The suffix must be DAP itself or end in .DAP with something before it: cpu0.DAP has n =
        // 8 and its last four characters match, while XDAP and a bare .DAP do not. The test n > 4
        // also keeps n - 4 from wrapping round on a short name, where compare would throw.
        const bool dap = childSuffix == "DAP" || (n > 4 && childSuffix.compare(n - 4, 4, ".DAP") == 0);
        // The conditional operator binds last: the whole "bus accesses, or DAP switch and DAP
        // logger" is its condition.
        return flag(bervix::kTraceBusAccesses) || (option(kTraceDap) && dap) ? row.kind : ComponentKind::None;
    }
    return ComponentKind::None;
}

PerComponent* BervixTracePexa::createPerComponent(YOL::v1::ComponentTraceInterface* componentTrace,
                                                  const std::string& shortName, const bervix::OutputHandle& output) {
    return new PerComponentPexa(this, componentTrace, shortName, output);
}

bool BervixTracePexa::setupPerComponent(PerComponent* tracer) {
    auto* core = dynamic_cast<PerComponentPexa*>(tracer);
    if (!core) return BervixTrace::setupPerComponent(tracer);
    // The frame's sources come first. A false from here or from a checked step below ends the
    // set-up, so the sources after it are not subscribed.
    if (!BervixTrace::setupPerComponent(tracer)) return false;
    // Must be set before the steps below, which skip the 64-bit CP15 writes and the PMU overflows
    // on an M-profile core. The address writers read it too, to leave out the second physical
    // address.
    core->setMProfile(tracer->archProfile() == PerComponent::kProfileM);
    if (option(kTraceMmu) && core->memArch() == 0) {
        if (!core->traceTableWalkReads() || !core->traceD128TableWalkReads() || !core->traceTranslations())
            return false;
        // This follows the calls above because they make the translation part; the null test
        // covers a core that ended up without one.
        if (auto* mmu = static_cast<bervix::MmuPart*>(core->part(PerComponent::kTranslationPart)))
            mmu->setHasRme(core->hasRme());
        // The answers for the writes are dropped, unlike those for the reads and translations, so
        // a failure here does not fail the core's set-up.
        core->traceTableWalkWrites();
        core->traceD128TableWalkWrites();
    }
    if (option(kTraceCache) && core->memArch() == 0 && !core->traceCacheMaintenance()) return false;
    if (flag(bervix::kTraceCp15) && !core->mProfile() && !core->traceCp15Writes64()) return false;
    if (flag(bervix::kTraceCp15) && !core->traceSysregUpdates()) return false;
    if (flag(bervix::kTraceEvents)) {
        if (!core->traceDebugEvents()) return false;
        if (!core->mProfile()) core->tracePmuOverflows();
    }
    if (option(kTraceMemory) && (!core->traceMemoryReads() || !core->traceMemoryWrites())) return false;
    // From here on the answers are dropped: the profiling, BTE and ETE calls answer false for a
    // source the core lacks, and such a core must still be traced.
    if (option(kTraceSpe)) {
        core->traceSpeRecorded();
        core->traceSpeDiscarded();
    }
    if (option(kTraceBte)) core->traceBteRejects();
    if (option(kTraceEte)) core->traceEtePackets();
    if (option(kTraceGpt) && core->hasRme()) core->traceGptLookups();
    return true;
}

PerComponent* BervixTracePexa::createPerComponentForType(YOL::v1::ComponentTraceInterface* componentTrace,
                                                         const std::string& coreShortName,
                                                         const std::string& componentShortName,
                                                         const bervix::OutputHandle& output, const std::string& type) {
    // The kind already takes the switches into account, so a TLB with kTraceMmu off arrives as
    // None and is left to the frame, which may answer null.
    switch (componentKind(type, componentShortName)) {
    case ComponentKind::Tlb: return new PerComponentTLB(this, componentTrace, coreShortName, componentShortName, output);
    case ComponentKind::WalkCache:
        return new PerComponentWalkCache(this, componentTrace, coreShortName, componentShortName, output);
    case ComponentKind::PiptCache:
        return new PerComponentCache(this, componentTrace, coreShortName, componentShortName, output);
    case ComponentKind::PvCache:
        return new PerComponentPVCache(this, componentTrace, coreShortName, componentShortName, output);
    case ComponentKind::BusLogger:
        return new PerComponentPVBusLogger(this, componentTrace, coreShortName, componentShortName, output);
    case ComponentKind::AtomicFilter:
        return new PerComponentAtomicOpBusFilter(this, componentTrace, coreShortName, componentShortName, output);
    default: return BervixTrace::createPerComponentForType(componentTrace, coreShortName, componentShortName, output, type);
    }
}

bool BervixTracePexa::setupPerComponentForType(PerComponent* tracer, const std::string& type, bool extraCopy) {
    // The tracer's class, not `type`, selects the sources. In each chain the first failing
    // subscription stops the rest, and a switch that is off counts as success.
    if (auto* tlb = dynamic_cast<PerComponentTLB*>(tracer))
        return !option(kTraceMmu) || (tlb->traceTlbFills() && tlb->traceTlbEvictions());
    if (auto* walkCache = dynamic_cast<PerComponentWalkCache*>(tracer))
        return !option(kTraceMmu) || (walkCache->traceWalkCacheFills() && walkCache->traceWalkCacheEvictions());
    if (auto* cache = dynamic_cast<PerComponentCache*>(tracer))
        return !option(kTraceCache) || (cache->traceLineFills() && cache->traceLineEvictions() &&
                                        cache->traceLineCleans() && cache->traceLineInvalidations());
    if (auto* pvCache = dynamic_cast<PerComponentPVCache*>(tracer)) {
        // An extra copy below a further core carries only the atomic updates.
        if (option(kTraceCache) && !extraCopy && !pvCache->tracePVCacheEntries()) return false;
        return !option(kTraceAtomic) || pvCache->traceCacheAtomics();
    }
    if (auto* logger = dynamic_cast<PerComponentPVBusLogger*>(tracer)) return logger->traceBusAccesses();
    if (auto* filter = dynamic_cast<PerComponentAtomicOpBusFilter*>(tracer)) return filter->traceFilterAtomics();
    return BervixTrace::setupPerComponentForType(tracer, type, extraCopy);
}

void BervixTracePexa::configureComponentType(PerComponent* tracer, const std::string& type) {
    auto* tlb = dynamic_cast<PerComponentTLB*>(tracer);
    // The flag comes from the core's tracer, so the parent must be attached by now. The component
    // part must exist as well: setHasRme does nothing without it, and the flag would be lost.
    if (tlb && tracer->parent()) tlb->setHasRme(tracer->parent()->hasRme());
    auto* pvCache = dynamic_cast<PerComponentPVCache*>(tracer);
    if (pvCache && tracer->parent()) pvCache->setHasRme(tracer->parent()->hasRme());
    BervixTrace::configureComponentType(tracer, type);
}

uint64_t BervixTracePexa::endQuantum() {
    // The query has to come before the frame's end of step, which writes what was collected and
    // then counts; asked afterwards, the state would miss this step's lines. Tracers without an
    // instruction class are skipped.
    if (flag(bervix::kTraceCoreRegisters))
        for (const auto& tracer : tracers())
            if (YOL::v1::EventClass* inst = tracer->instructionClass()) {
                YOL::v1::StateQuery query{nullptr, nullptr}; // the core reports through its sources
                inst->queryEventSource(YOL::v1::kStateQuery, &query);
            }
    return BervixTrace::endQuantum();
}

void PerComponentPexa::writeInstructionAddress(TraceTextBuffer& batch, uint64_t pc, uint64_t paddr, bool nsdesc,
                                               char security, uint64_t paddr2, bool nsdesc2) {
    writeInstructionAddress(batch, pc);
    // A zero `security` switches this check off. Otherwise 'n' must go with nsdesc set, any other
    // letter with nsdesc clear, and both descriptors must agree. For example, 's' with nsdesc true
    // is inconsistent, so the physical address is written even where it equals the program
    // counter.
    const bool inconsistent = security && ((security == 'n') != nsdesc || nsdesc != nsdesc2);
    // The common case of a flat mapping: pc, paddr and paddr2 all 0x8000 with consistent security
    // gives the program counter alone. An M-profile core does not compare paddr2.
    if (!inconsistent && paddr == pc && (mProfile_ || paddr2 == paddr)) return;
    writePhysicalAddresses(batch, paddr, nsdesc, paddr2, nsdesc2);
}

void PerComponentPexa::writePhysicalAddresses(TraceTextBuffer& batch, uint64_t paddr, bool nsdesc, uint64_t paddr2,
                                              bool nsdesc2) {
    // The marker counts as well as the address: with both addresses 0x1000 and only nsdesc2 set,
    // the second is still written, as the same address followed by _NS.
    const bool secondDiffers = paddr2 != paddr || nsdesc2 != nsdesc;
    const auto physical = [&batch](uint64_t address, bool ns) {
        bervix::appendAddress48(batch, address);
        if (ns) batch.appendText("_NS");
    };
    batch.appendChar(':');
    physical(paddr, nsdesc);
    if (!mProfile_ && secondDiffers) {
        batch.appendChar(',');
        physical(paddr2, nsdesc2);
    }
}

namespace {

// The instruction's lines in this order; kPartKinds stands for planRegisters, the translation part
// writes its instruction-side walks first and kDataSideTranslation its other lines.
constexpr int kDataSideTranslation = PerComponent::kPartKinds + 1;
// planEmit does not call the frame's version, so a part whose kind is missing here is not written
// unless planRegisters adds it. The elements are int because two entries are markers, which
// planEmit handles before it casts to PartKind.
constexpr int kPexaEmitOrder[] = {
    PerComponent::kTranslationPart,  PerComponent::kInstructionPart,  PerComponent::kGenericEventPart, PerComponent::kEventPart,
    PerComponent::kDebugEventPart,   PerComponent::kPmuOverflowPart,  PerComponent::kFlowPart,
    kDataSideTranslation,            PerComponent::kMemoryAccessPart, PerComponent::kTagAccessPart,    PerComponent::kMemoryReadPart,
    PerComponent::kMemoryWritePart,  PerComponent::kPartKinds,        PerComponent::kFpRegistersPart,
    PerComponent::kCp15Part,         PerComponent::kCp15_64Part,      PerComponent::kSystemUpdatePart,
    PerComponent::kSpeRecordedPart,  PerComponent::kSpeDiscardedPart, PerComponent::kBtePart,
    PerComponent::kEtePart,          PerComponent::kGptPart,
};

// Only the kinds to be cleared after the frame's own, since planClear calls the frame first. A new
// part that neither list covers would keep its lines and write them again with the next batch.
constexpr PerComponent::PartKind kPexaClearOrder[] = {
    PerComponent::kTranslationPart, PerComponent::kCp15_64Part,      PerComponent::kDebugEventPart,
    PerComponent::kPmuOverflowPart, PerComponent::kSystemUpdatePart, PerComponent::kMemoryReadPart,
    PerComponent::kMemoryWritePart, PerComponent::kSpeRecordedPart,  PerComponent::kSpeDiscardedPart,
    PerComponent::kBtePart,         PerComponent::kEtePart,          PerComponent::kGptPart,
};

} // namespace

// No null test is needed: planEmit adds this step only when there is a translation part.
void PerComponentPexa::InstructionSideWalks::emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) {
    static_cast<bervix::MmuPart*>(mmu)->emitInstructionSide(batch, timestamp, unit);
}

void PerComponentPexa::planEmit(std::vector<Part*>& order) {
    Part* mmu = part(kTranslationPart);
    // Refreshed with every plan, so the step follows the current part. The plan holds the address
    // of this member, and so must not outlive the tracer.
    instructionSideWalks_.mmu = mmu;
    for (int kind : kPexaEmitOrder) {
        if (kind == kPartKinds)
            planRegisters(order);
        else if (kind == kTranslationPart)
            mmu ? order.push_back(&instructionSideWalks_) : void();
        else if (kind == kDataSideTranslation)
            mmu ? order.push_back(mmu) : void();
        else if (Part* p = part(PartKind(kind)))
            order.push_back(p);
    }
}

void PerComponentPexa::writeDataAddress(TraceTextBuffer& batch, uint64_t value, uint64_t size) {
    // The cast of trace() holds because BervixTracePexa::createPerComponent passes itself as the
    // trace of these tracers.
    if (auto* mmu = static_cast<bervix::MmuPart*>(part(kTranslationPart)))
        mmu->annotate(batch, value, size, static_cast<BervixTracePexa*>(trace())->option(kTraceLoadsStoreMemtype));
    else
        PerComponent::writeDataAddress(batch, value, size);
}

// A PV cache writes its entry lines, then its far-atomic and then its slave-side updates.
constexpr PerComponent::PartKind kComponentParts[] = {PerComponent::kComponentPart, PerComponent::kFarAtomicPart,
                                                      PerComponent::kSlaveAtomicPart};

void BervixTracePexaComponent::emitParts(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) {
    for (PartKind kind : kComponentParts)
        if (Part* p = part(kind)) p->emit(batch, timestamp, unit);
}

// Walks the same list as emitParts, so whatever is written there is also emptied; a part kind
// added for a component belongs in that list.
void BervixTracePexaComponent::clearParts() {
    for (PartKind kind : kComponentParts)
        if (Part* p = part(kind)) p->clear();
}

void BervixTracePexa::PerComponentTLB::setHasRme(bool hasRme) {
    // The cast relies on a TLB tracer keeping a TlbPart in this slot; the PV cache's version below
    // expects a PvCachePart in the same slot.
    if (Part* p = part(kComponentPart)) static_cast<bervix::TlbPart*>(p)->setHasRme(hasRme);
}

void BervixTracePexa::PerComponentPVCache::setHasRme(bool hasRme) {
    if (Part* p = part(kComponentPart)) static_cast<bervix::PvCachePart*>(p)->setHasRme(hasRme);
}

void PerComponentPexa::planClear(std::vector<Part*>& order) {
    PerComponent::planClear(order);
    for (PartKind kind : kPexaClearOrder)
        if (Part* p = part(kind)) order.push_back(p);
}

ruravi::CAInterface* BervixTracePexaPluginFactory::Instantiate(const char* instanceName, uint32_t numValues,
                                                               const ruravi::REBOParameterValue_t* values) {
    // The cast fixes the PluginInstance base as the way to CAInterface. The factory keeps no
    // pointer to the new instance.
    return static_cast<YOL::v1::PluginInstance*>(new BervixTracePexa(instanceName, numValues, values));
}

void BervixTracePexaPluginFactory::appendParameterInfos(std::vector<ruravi::REBOParameterInfo_t>& infos) {
    // Called first so that the frame's records stay ahead of this layer's in `infos`.
    BervixTracePluginFactory::appendParameterInfos(infos);
    bervix::appendParameterInfos(bervix::Layer::Pexa, infos);
}
