// The core tracer's subscriptions: one table of rows (source, fields, part, callback, how a missing
// source is reported, how the callback is registered) run by one function, the event callbacks
// that record into the parts, and the set-up order of the trace's switches.

#include "plugins/itrace/bervix_event_parts.h"
#include "plugins/itrace/bervix_memory_parts.h"
#include "plugins/itrace/bervix_mmu_parts.h"
#include "plugins/itrace/bervix_parts.h"
#include "plugins/itrace/bervix_trace_pexa.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>

using PerComponent = BervixTrace::PerComponent;
using FieldDescriptor = PerComponent::FieldDescriptor;
using YOL::v1::EventClass;

namespace {

// Sources whose absence is not worth a word.
const char* const kOptionalSources[] = {"MEMTAG_LOADS", "MEMTAG_STORES", "EVENT",       "VFP_S_REGS",
                                        "VFP_D_REGS",   "VFP_Q_REGS",    "VFP_SYS_REGS"};

// Names are compared exactly, including case. subscribe() asks this when a source is missing and
// then succeeds without a message, even for a row that treats absence as an error.
bool optionalSource(const char* name) {
    for (const char* optional : kOptionalSources)
        if (std::strcmp(optional, name) == 0) return true;
    return false;
}

// Readable values for the `optional` member of a field descriptor. A missing kReq field fails the
// subscription, while a missing kOpt field is left out of the mask and has to be looked for again
// when a record is read.
constexpr bool kReq = false, kOpt = true;

// The third member of a descriptor is the name asked for instead when kUpdatedRegisters is set;
// nullptr keeps the plain name in both cases. These fields are read by a state query and not from
// events.
constexpr FieldDescriptor kCoreInfoFields[] = {
    {"ARCH_PROFILE", kOpt, nullptr}, {"MEM_ARCH", kReq, nullptr}, {"QUANTUM_SIZE", kOpt, nullptr},
    {"DETAILED_CORE_FEATURES", kOpt, nullptr}};
// The fields of a fully traced instruction. ISET also decides the width of the PC, and LOCAL_TIME
// the time offset. DISASS and both physical addresses are mandatory, so a core whose INST source
// lacks one of them fails the set-up when instructions are traced.
constexpr FieldDescriptor kBervixSubscriptionsInstFields[] = {
    {"PC", kReq, nullptr},      {"OPCODE", kReq, nullptr},     {"MODE", kOpt, nullptr},
    {"ISET", kReq, nullptr},    {"NS", kOpt, nullptr},         {"SECURITY_STATE", kOpt, nullptr},
    {"ITSTATE", kOpt, nullptr}, {"INST_COUNT", kReq, nullptr}, {"LOCAL_TIME", kOpt, nullptr},
    {"DISASS", kReq, nullptr},  {"SIZE", kOpt, nullptr},       {"PADDR", kReq, nullptr},
    {"NSDESC", kReq, nullptr},  {"PADDR2", kReq, nullptr},     {"NSDESC2", kReq, nullptr}};
// The same INST source is asked for this one field when instructions themselves are not traced. As
// the field is optional, a core without it still subscribes, but instructionTime() then refuses
// the callback.
constexpr FieldDescriptor kLocalTimeFields[] = {{"LOCAL_TIME", kOpt, nullptr}};
constexpr FieldDescriptor kCoreRegFields[] = {{"PHYS_ID", kReq, nullptr}, {"VALUE", kReq, nullptr}};
constexpr FieldDescriptor kValueFields[] = {{"VALUE", kReq, nullptr}};
// Unlike the plain VALUE list that CPSR and XPSR share, a saved status needs the mode it belongs
// to.
constexpr FieldDescriptor kSpsrFields[] = {{"VALUE", kReq, nullptr}, {"MODE", kReq, nullptr}};
// Single registers carry a MASK that the double and quad lists below do without.
constexpr FieldDescriptor kVfpSingleFields[] = {
    {"ID", kReq, nullptr}, {"VALUE", kReq, nullptr}, {"ALIASING", kReq, nullptr}, {"MASK", kReq, nullptr}};
constexpr FieldDescriptor kVfpFields[] = {{"ID", kReq, nullptr}, {"VALUE", kReq, nullptr}, {"ALIASING", kReq, nullptr}};
constexpr FieldDescriptor kVfpSystemFields[] = {{"ID", kReq, nullptr}, {"VALUE", kReq, nullptr}};
// With kUpdatedRegisters the UPDATED_VALUE field takes the place of VALUE; the two are never
// requested together. The numbering fields are optional here, but the register's name is not.
constexpr FieldDescriptor kCp15Fields[] = {
    {"CRn", kOpt, nullptr},  {"opc1", kOpt, nullptr},  {"CRm", kOpt, nullptr},
    {"opc2", kOpt, nullptr}, {"NS", kOpt, nullptr},    {"VALUE", kReq, "UPDATED_VALUE"},
    {"UNDEF", kOpt, nullptr}, {"REG_NAME", kReq, nullptr}};
// In contrast to the CP15 list, the numbering fields and UNDEF are mandatory: onCp14 asks of each
// record inside the window whether the access was undefined.
constexpr FieldDescriptor kCp14Fields[] = {
    {"CRn", kReq, nullptr},  {"opc1", kReq, nullptr},  {"CRm", kReq, nullptr},
    {"opc2", kReq, nullptr}, {"NS", kOpt, nullptr},    {"VALUE", kReq, "UPDATED_VALUE"},
    {"UNDEF", kReq, nullptr}, {"REG_NAME", kReq, nullptr}};
// UNDEF is mandatory because onDebug drops undefined writes by it.
constexpr FieldDescriptor kDebugFields[] = {{"ADDR", kReq, nullptr},
                                            {"EXT", kReq, nullptr},
                                            {"VALUE", kReq, nullptr},
                                            {"UNDEF", kReq, nullptr},
                                            {"REG_NAME", kReq, nullptr}};
// One list for the core, NV2 and SVE sources, loads and stores alike, so one recording routine can
// serve them all. The tag fields are optional, and cores without them can still be traced.
constexpr FieldDescriptor kBervixSubscriptionsAccessFields[] = {
    {"VADDR", kReq, nullptr},    {"RESPONSE", kReq, nullptr},    {"LOCK", kReq, nullptr},
    {"TRANS", kReq, nullptr},    {"SIZE", kReq, nullptr},        {"ELEMENT_SIZE", kReq, nullptr},
    {"DATA", kReq, nullptr},     {"TAG_CHECKED", kOpt, nullptr}, {"TAG_CHECKED2", kOpt, nullptr},
    {"PADDR_TAG", kOpt, nullptr}};
// Zeroing a line needs no DATA field, so this list has its own binding and its own recording
// function instead of the access ones.
constexpr FieldDescriptor kCacheZeroFields[] = {{"VADDR", kReq, nullptr},
                                                {"RESPONSE", kReq, nullptr},
                                                {"SIZE", kReq, nullptr},
                                                {"TAG_CHECKED", kOpt, nullptr},
                                                {"PADDR_TAG", kOpt, nullptr}};
constexpr FieldDescriptor kTagSetFields[] = {
    {"VADDR", kReq, nullptr}, {"RESPONSE", kReq, nullptr}, {"SIZE", kReq, nullptr}, {"TAG", kReq, nullptr}};
// Here the extent is given as a number of granules rather than as the SIZE used by the list above.
constexpr FieldDescriptor kTagAccessFields[] = {
    {"VADDR", kReq, nullptr}, {"RESPONSE", kReq, nullptr}, {"NUM_GRANULES", kReq, nullptr}, {"TAGS", kReq, nullptr}};
constexpr FieldDescriptor kEndianFields[] = {{"BE8", kReq, nullptr}};
constexpr FieldDescriptor kExceptionFields[] = {{"PC", kReq, nullptr}, {"VECTOR", kReq, nullptr}};
constexpr FieldDescriptor kModeFields[] = {{"MODE", kReq, nullptr}};
constexpr FieldDescriptor kBranchFields[] = {{"PC", kReq, nullptr},
                                             {"TARGET_PC", kReq, nullptr},
                                             {"TARGET_ISET", kReq, nullptr},
                                             {"INST_COUNT", kReq, nullptr}};
// Exception returns insist only on PC and INST_COUNT. The target and instruction-set fields may be
// missing, unlike those of the branch list above.
constexpr FieldDescriptor kReturnFields[] = {{"PC", kReq, nullptr},
                                             {"ISET", kOpt, nullptr},
                                             {"TARGET_PC", kOpt, nullptr},
                                             {"TARGET_ISET", kOpt, nullptr},
                                             {"INST_COUNT", kReq, nullptr}};
constexpr FieldDescriptor kInstCountFields[] = {{"INST_COUNT", kReq, nullptr}};
constexpr FieldDescriptor kImmFields[] = {{"IMM", kReq, nullptr}};
constexpr FieldDescriptor kMessageFields[] = {{"MESSAGE", kReq, nullptr}};
// A 64-bit write is described by CRm and a single `opc`, without CRn, opc1 or opc2, which is why
// it has its own list and its own part.
constexpr FieldDescriptor kCp15Write64Fields[] = {{"CRm", kOpt, nullptr},
                                                  {"opc", kOpt, nullptr},
                                                  {"NS", kOpt, nullptr},
                                                  {"VALUE", kReq, "UPDATED_VALUE"},
                                                  {"REG_NAME", kReq, nullptr}};
constexpr FieldDescriptor kDebugEventFields[] = {{"EVENT", kReq, nullptr}, {"VALUE", kReq, nullptr}};
constexpr FieldDescriptor kPmuOverflowFields[] = {{"INDEX", kReq, nullptr}, {"EVENT_ID", kReq, nullptr}};
constexpr FieldDescriptor kSpeRecordedFields[] = {
    {"BUFFER_ADDRESS", kReq, nullptr}, {"SIZE", kReq, nullptr}, {"DATA", kReq, nullptr}};
constexpr FieldDescriptor kSpeDiscardedFields[] = {
    {"BUFFER_POINTER", kReq, nullptr}, {"SIZE", kReq, nullptr}, {"DATA", kReq, nullptr}};
constexpr FieldDescriptor kBteFields[] = {{"PC", kReq, nullptr}, {"OPCODE", kReq, nullptr}, {"BTYPE", kReq, nullptr}};
constexpr FieldDescriptor kEteFields[] = {{"TYPE", kReq, nullptr}, {"PACKET", kReq, nullptr}};

// The translation sources. Every field is mandatory but PAS of MMU_TRANS and REGIME_EL of the TLB
// and walk-cache sources.
#define VL_REQ(name) {name, kReq, nullptr}
// Reads carry ABORTED and the write list does not. Both name the side, stage and level, so that a
// line can be placed within its walk.
constexpr FieldDescriptor kTtbReadFields[] = {VL_REQ("SIDE"),  VL_REQ("DESC_KIND"), VL_REQ("STAGE"),
                                              VL_REQ("LEVEL"), VL_REQ("PADDR"),     VL_REQ("DATA"),
                                              VL_REQ("ABORTED"), VL_REQ("OUTADDR"), VL_REQ("REGIME_EL")};
constexpr FieldDescriptor kTtbWriteFields[] = {VL_REQ("SIDE"),  VL_REQ("DESC_KIND"), VL_REQ("STAGE"),
                                               VL_REQ("LEVEL"), VL_REQ("PADDR"),     VL_REQ("DATA"),
                                               VL_REQ("OUTADDR"), VL_REQ("REGIME_EL")};
// The descriptor arrives as two fields, DATA_HIGH and DATA_LOW. There is no DESC_KIND in either of
// the two D128 lists.
constexpr FieldDescriptor kD128ReadFields[] = {VL_REQ("SIDE"),     VL_REQ("STAGE"),   VL_REQ("LEVEL"),
                                               VL_REQ("PADDR"),    VL_REQ("DATA_HIGH"), VL_REQ("DATA_LOW"),
                                               VL_REQ("ABORTED"),  VL_REQ("OUTADDR"), VL_REQ("REGIME_EL")};
constexpr FieldDescriptor kD128WriteFields[] = {VL_REQ("SIDE"),      VL_REQ("STAGE"),    VL_REQ("LEVEL"),
                                                VL_REQ("PADDR"),     VL_REQ("DATA_HIGH"), VL_REQ("DATA_LOW"),
                                                VL_REQ("OUTADDR"),   VL_REQ("REGIME_EL")};
constexpr FieldDescriptor kTransFields[] = {
    VL_REQ("SIDE"),          VL_REQ("PAGESIZE"),        VL_REQ("VADDR"),           VL_REQ("PADDR"),
    VL_REQ("ASID"),          VL_REQ("VMID"),            VL_REQ("Hyp"),             VL_REQ("nG"),
    VL_REQ("NSDESC"),        VL_REQ("MEMTYPE"),         VL_REQ("OUTERCACHE_TYPE"), VL_REQ("OUTERCACHE_RA"),
    VL_REQ("OUTERCACHE_WA"), VL_REQ("INNERCACHE_TYPE"), VL_REQ("INNERCACHE_RA"),   VL_REQ("INNERCACHE_WA"),
    VL_REQ("SH"),            {"PAS", kOpt, nullptr}};
constexpr FieldDescriptor kMaintenanceFields[] = {VL_REQ("SIDE"), VL_REQ("FUNCTION"), VL_REQ("SCOPE"),
                                                  VL_REQ("DATA")};
constexpr FieldDescriptor kGptFields[] = {VL_REQ("SIDE"), VL_REQ("LEVEL"), VL_REQ("PADDR"),    VL_REQ("DESTADDR"),
                                          VL_REQ("DATA"), VL_REQ("GPI"),   VL_REQ("PAGEBITS"), VL_REQ("ABORTED")};
// A missing field here, REGIME_EL excepted, makes the TLB tracer's set-up row fail with an error
// that names the field.
constexpr FieldDescriptor kTlbFillFields[] = {
    VL_REQ("SIDE"),          VL_REQ("PAGESIZE"),        VL_REQ("VBASE"),         VL_REQ("PBASE"),
    VL_REQ("ASID"),          VL_REQ("VMID"),            VL_REQ("NS"),            VL_REQ("Hyp"),
    {"REGIME_EL", kOpt, nullptr}, VL_REQ("nG"),         VL_REQ("NSDesc"),        VL_REQ("MEMTYPE"),
    VL_REQ("OUTERCACHE_TYPE"), VL_REQ("OUTERCACHE_RA"), VL_REQ("OUTERCACHE_WA"), VL_REQ("INNERCACHE_TYPE"),
    VL_REQ("INNERCACHE_RA"), VL_REQ("INNERCACHE_WA"),   VL_REQ("SH"),            VL_REQ("XN"),
    VL_REQ("PXN"),           VL_REQ("X16HINT"),         VL_REQ("XS"),            VL_REQ("PAS"),
    VL_REQ("SECURITY_STATE"), VL_REQ("ASSURED"),        VL_REQ("AMEC")};
// An eviction identifies the entry but leaves out the memory attributes, such as MEMTYPE and the
// cache fields, that the fill list asks for.
constexpr FieldDescriptor kTlbEvictFields[] = {
    VL_REQ("PAGESIZE"), VL_REQ("VBASE"), VL_REQ("PBASE"),          VL_REQ("ASID"),
    VL_REQ("VMID"),     VL_REQ("NS"),    VL_REQ("Hyp"),            {"REGIME_EL", kOpt, nullptr},
    VL_REQ("nG"),       VL_REQ("PAS"),   VL_REQ("SECURITY_STATE"), VL_REQ("AMEC")};
constexpr FieldDescriptor kWalkCacheFillFields[] = {
    VL_REQ("PAGESIZE"), VL_REQ("VBASE"),   VL_REQ("LEVEL"),   VL_REQ("PADDR"),   VL_REQ("ASID"),
    VL_REQ("VMID"),     VL_REQ("NS"),      {"REGIME_EL", kOpt, nullptr},         VL_REQ("Hyp"),
    VL_REQ("NSTable"),  VL_REQ("APTable"), VL_REQ("XNTable"), VL_REQ("PXNTable"), VL_REQ("ASSURED")};
constexpr FieldDescriptor kWalkCacheEvictFields[] = {
    VL_REQ("PAGESIZE"), VL_REQ("VBASE"), VL_REQ("LEVEL"), VL_REQ("PADDR"),           VL_REQ("ASID"),
    VL_REQ("VMID"),     VL_REQ("NS"),    VL_REQ("Hyp"),   {"REGIME_EL", kOpt, nullptr}};
// The memory-system sources of cores, caches, atomic filters and bus loggers.
constexpr FieldDescriptor kCacheLineFields[] = {VL_REQ("PADDR"), VL_REQ("NS"), VL_REQ("SET"), VL_REQ("WAY")};
// Both allocation sources use this list. The two lists after it refer to an entry by ENTRY_INDEX
// alone, without its address.
constexpr FieldDescriptor kPvAllocFields[] = {VL_REQ("NS_ADDR"), VL_REQ("ENTRY_INDEX"), VL_REQ("MEMORY_ATTRIBUTES"),
                                              VL_REQ("PAS")};
constexpr FieldDescriptor kPvIndexFields[] = {VL_REQ("ENTRY_INDEX")};
constexpr FieldDescriptor kPvDirtyFields[] = {VL_REQ("ENTRY_INDEX"), VL_REQ("STATUS")};
constexpr FieldDescriptor kMemoryAccessFields[] = {VL_REQ("CORE"), VL_REQ("SIZE"),  VL_REQ("ADDR"),
                                                   VL_REQ("NSDESC"), VL_REQ("DATA"), VL_REQ("LOCK"),
                                                   VL_REQ("TRANS"), VL_REQ("PRIV"), VL_REQ("RESPONSE")};
// Field names differ between the two atomic sources: this one uses MASTER and LOAD_VALUE, the next
// master_id and prior_data. One part class handles both and is told at construction which source
// it serves.
constexpr FieldDescriptor kSlaveAtomicFields[] = {
    VL_REQ("MASTER"),        VL_REQ("PADDR"),         VL_REQ("NS"),         VL_REQ("OPERATION"), VL_REQ("ACCESS_RESULT"),
    VL_REQ("OPERAND_VALUE"), VL_REQ("COMPARE_VALUE"), VL_REQ("LOAD_VALUE"), VL_REQ("STORE_VALUE")};
constexpr FieldDescriptor kFarAtomicFields[] = {VL_REQ("master_id"),     VL_REQ("trans_begin_address"),
                                                VL_REQ("ns"),            VL_REQ("atomic_operation"),
                                                VL_REQ("incoming_data"), VL_REQ("prior_data"),
                                                VL_REQ("data")};
// Reads and writes share this list. The ACE field of READ_ACCESS is also looked up when the bus
// tracer is set up, to name the operations.
constexpr FieldDescriptor kBusAccessFields[] = {VL_REQ("PADDR"), VL_REQ("ACCESS_SIZE"), VL_REQ("NUMBER_OF_BEATS"),
                                                VL_REQ("MASTER_ID"), VL_REQ("ATTR"), VL_REQ("ACE"),
                                                VL_REQ("RESPONSE"), VL_REQ("USER_FLAGS"), VL_REQ("DATA")};
constexpr FieldDescriptor kSysregFields[] = {VL_REQ("REG"), VL_REQ("VALUE")};
#undef VL_REQ

// The part of a kind, made with `args` when the tracer has none yet.
template <class P, class... Args>
P& partOf(PerComponent& tracer, PerComponent::PartKind kind, Args... args) {
    // The arguments count only at the first call for a kind; later calls return the part as it
    // stands and ignore them. That is why the helpers below pass null classes and bind each class
    // separately afterwards.
    if (!tracer.part(kind)) tracer.setPart(kind, std::make_unique<P>(&tracer, args...));
    // The cast is unchecked, so a kind must be used with the same part class throughout one
    // tracer. This matters most for kComponentPart, which different tracer types fill with
    // different classes.
    return *static_cast<P*>(tracer.part(kind));
}

template <class P>
P& existing(PerComponent& tracer, PerComponent::PartKind kind) {
    // No part is made here. It may be called only from callbacks whose row has an attach function
    // that creates the part, since a kind without a part would give a null reference.
    return *static_cast<P*>(tracer.part(kind));
}

PerComponent& tracerOf(void* userData) {
    // The pointer must have been handed over as a PerComponent*, as `this` is in subscribeRow,
    // because the way back from void* adjusts nothing for a derived class.
    return *static_cast<PerComponent*>(userData);
}

} // namespace

// Being nested gives these static functions access to the tracer's own members, such as coreInfo_
// and periodicClass_, while the trace interface still gets plain function pointers. A row ties
// together what is asked of a source, how its class reaches a part, and which callback runs for
// each event.
struct BervixTrace::PerComponent::Rows {
    // kNone leaves the class without a callback, as CORE_INFO is queried instead. kList puts the
    // pair on the list that is registered while the tracer is active. kAtOnce registers during
    // set-up and keeps the pair on the permanent list.
    enum Registration : uint8_t { kNone, kList, kAtOnce };
    // The order is binding: an id is also the index into kTable. A new id has to be put at the
    // same place in both, or the assertion in subscribeRow fires.
    enum Id {
        kCoreInfo, kInstructions, kInstructionTime, kInstructionStart, kInstructionEnd, kConditionFail,
        kCoreRegisters, kCpsr, kXpsr, kSpsr, kVfpSingle, kVfpDouble, kVfpQuad, kVfpSystem, kCp15, kCp14,
        kMemoryMappedDebug, kStores, kNv2Stores, kNv2Stores128, kSveStores, kLoads, kNv2Loads, kNv2Loads128,
        kSveLoads, kCacheZero, kTagSet, kTagStores, kTagLoads, kEndianness, kExceptions, kExceptionEnd,
        kModeChanges, kDirectBranches, kIndirectBranches, kExceptionReturns, kPeriodic, kSync, kSyscalls,
        kGenericEvents,
        // The CPU-model family's core sources.
        kCp15Write64, kDebugEvents, kPmuOverflows, kSpeRecorded, kSpeDiscarded, kBteRejects, kEtePackets,
        kTtbReads, kTtbWrites, kD128TtbReads, kD128TtbWrites, kTranslations, kFlushAllMappings,
        kCacheMaintenance, kGptLookups,
        // Of the TLB and walk-cache tracers.
        kTlbFills, kTlbEvictions, kWalkCacheFills, kWalkCacheEvictions,
        // The memory-system lines.
        kCacheLineFills, kCacheLineEvictions, kCacheLineCleans, kCacheLineInvalidations, kPvAllocLinefills,
        kPvAllocWrites, kPvEntriesInvalid, kPvEntriesDirty, kSlaveAtomics, kFarAtomics, kMemoryReads, kMemoryWrites,
        kBusReads, kBusWrites, kBusReadStarts, kBusWriteStarts, kSysregUpdates32, kSysregUpdates64, kSysregUpdates128,
        // Stays last, as its value is the number of rows and sizes the table.
        kRows
    };
    struct Row {
        Id id; // the row's place in the table
        const char* source;
        // Points to a constexpr array and may be nullptr when `count` is 0, as for INST_START. The
        // class is then created with an empty mask, and its callback gets events without requested
        // fields.
        const FieldDescriptor* fields;
        size_t count;
        // False turns a missing source into an error that fails the row. Sources listed in
        // kOptionalSources are exempt from both outcomes.
        bool missingIsWarning;
        // Tested in subscribeRow before anything else is done, so an absent source counts as
        // success there and leaves no part behind.
        bool onlyWhenPresent;   // the core may lack it, and nothing is said then
        // Read by runRows alone. Operations that call subscribeRow directly, and those that go
        // through subscribeAll, still see the failure.
        bool failureIgnored;    // the operation's result does not depend on it
        Registration registration;
        YOL::v1::EventCallback callback;
        // Makes the part when needed and binds the class to it; false: nothing to register.
        bool (*attach)(PerComponent& tracer, EventClass* eventClass);
    };
    static const Row kTable[kRows];

    // ---- binding

    static bool none(PerComponent&, EventClass*) { return true; }
    // The false result is not an error: it tells subscribeRow that no callback is to be
    // registered. The class is kept for queryCoreInfo, which asks for the state instead of waiting
    // for an event.
    static bool coreInfo(PerComponent& t, EventClass* c) {
        t.resolveCoreInfoFields(c);
        t.coreInfo_ = c;
        return false;
    }
    // Finding the field makes the whole trace use local time, unless the instruction count was
    // chosen as the timestamp. localTimeSubscribed_ records that the question has been asked, so
    // that subscribeSync can tell "no local time" from "not looked at yet".
    static void noteLocalTime(PerComponent& t, EventClass* c) {
        t.localTimeAt_ = locate(c, "LOCAL_TIME");
        t.localTimeSubscribed_ = true;
        if (t.hasLocalTime() && !t.trace_->flag(bervix::kUseInstrCntAsTimestamp)) t.trace_->localTime = true;
    }
    // The part is set outright and not through partOf, because it needs the class from the start.
    // CCFAIL's row has to come later, as it would otherwise make a part without a class that is
    // then replaced here.
    static bool instructions(PerComponent& t, EventClass* c) {
        t.instClass_ = c;
        t.setPart(kInstructionPart, std::make_unique<bervix::InstPart>(&t, c));
        t.isetAt_ = locate(c, "ISET");
        noteLocalTime(t, c);
        return true;
    }
    // The result decides about the callback: without a LOCAL_TIME field the per-instruction call
    // would have nothing to deliver, so it is not registered and the core is spared the cost.
    static bool instructionTime(PerComponent& t, EventClass* c) {
        t.instClass_ = c;
        noteLocalTime(t, c);
        return t.hasLocalTime();
    }
    // With the usual order the part exists already, and this leaves it alone. The null class
    // applies only if no instruction subscription came before.
    static bool instructionPart(PerComponent& t, EventClass*) {
        partOf<bervix::InstPart>(t, kInstructionPart, static_cast<const EventClass*>(nullptr));
        return true;
    }
    // All three classes start as null, and the rows for registers, CPSR or XPSR, and SPSR each
    // bind their own. The rows may therefore come in any order, and some may be missing.
    static bervix::RegPart& regs(PerComponent& t) {
        return partOf<bervix::RegPart>(t, kCoreRegistersPart, static_cast<const EventClass*>(nullptr),
                                       static_cast<const EventClass*>(nullptr),
                                       static_cast<const EventClass*>(nullptr));
    }
    static bool coreRegisters(PerComponent& t, EventClass* c) { return regs(t).bindRegisters(c), true; }
    static bool cpsr(PerComponent& t, EventClass* c) { return regs(t).bindCpsr(c), true; }
    static bool spsr(PerComponent& t, EventClass* c) { return regs(t).bindSpsr(c), true; }
    static bervix::FpPart& fp(PerComponent& t) {
        const EventClass* none = nullptr;
        return partOf<bervix::FpPart>(t, kFpRegistersPart, none, none, none, none);
    }
    template <bervix::FpPart::Kind K>
    static bool vfp(PerComponent& t, EventClass* c) { return fp(t).bind(K, c), true; }
    static bool vfpSystem(PerComponent& t, EventClass* c) { return fp(t).bindSystem(c), true; }
    // The kUpdatedRegisters choice is fixed when the part is made. It has to agree with the field
    // that subscribe() requested, and both take it from the same flag.
    static bervix::Cp15Part& cp(PerComponent& t) {
        const EventClass* none = nullptr;
        return partOf<bervix::Cp15Part>(t, kCp15Part, none, none, none, t.trace_->flag(bervix::kUpdatedRegisters));
    }
    static bool cp15(PerComponent& t, EventClass* c) { return cp(t).bindCp15(c), true; }
    static bool cp14(PerComponent& t, EventClass* c) { return cp(t).bindCp14(c), true; }
    static bool debug(PerComponent& t, EventClass* c) { return cp(t).bindDebug(c), true; }
    static bervix::CMemPart& memory(PerComponent& t) { return partOf<bervix::CMemPart>(t, kMemoryAccessPart); }
    static bool stores(PerComponent& t, EventClass* c) { return memory(t).bindAccess(c, 'W'), true; }
    static bool loads(PerComponent& t, EventClass* c) { return memory(t).bindAccess(c, 'R'), true; }
    static bool cacheZero(PerComponent& t, EventClass* c) { return memory(t).bindCacheZero(c), true; }
    static bool tagSet(PerComponent& t, EventClass* c) { return memory(t).bindTagSet(c), true; }
    // Besides binding the class to the memory part, this hands class and callback to the tracer
    // itself through setEndianness.
    static bool endianness(PerComponent& t, EventClass* c) {
        memory(t).bindEndianness(c);
        t.setEndianness(c, &Rows::onEndianness);
        return true;
    }
    static bervix::TMemPart& tags(PerComponent& t) { return partOf<bervix::TMemPart>(t, kTagAccessPart); }
    static bool tagStores(PerComponent& t, EventClass* c) { return tags(t).bindStores(c), true; }
    static bool tagLoads(PerComponent& t, EventClass* c) { return tags(t).bindLoads(c), true; }
    static bervix::EventPart& events(PerComponent& t) {
        const EventClass* none = nullptr;
        return partOf<bervix::EventPart>(t, kEventPart, none, none);
    }
    static bool exceptions(PerComponent& t, EventClass* c) { return events(t).bindException(c), true; }
    static bool modeChanges(PerComponent& t, EventClass* c) { return events(t).bindModeChange(c), true; }
    template <bervix::FlowPart::Kind K>
    static bool flow(PerComponent& t, EventClass* c) {
        const EventClass* none = nullptr;
        partOf<bervix::FlowPart>(t, kFlowPart, none, none, none).bind(K, c);
        return true;
    }
    // The class is kept as well as the field's place, because refreshInstructionCount later
    // queries the same source for its state.
    static bool periodic(PerComponent& t, EventClass* c) {
        t.periodicCountAt_ = locate(c, "INST_COUNT");
        t.periodicClass_ = c;
        return true;
    }
    // The class goes in through the constructor, so there is no bind step. This works as a tracer
    // subscribes to this source from a single row; the generic events below do the same.
    static bool syscalls(PerComponent& t, EventClass* c) {
        partOf<bervix::SyscallPart>(t, kSystemCallPart, static_cast<const EventClass*>(c));
        return true;
    }
    static bool genericEvents(PerComponent& t, EventClass* c) {
        partOf<bervix::GenericEventPart>(t, kGenericEventPart, static_cast<const EventClass*>(c));
        return true;
    }

    // The part is made with the core's memory architecture, so CORE_INFO must have been read
    // before this row runs.
    static bool cp15Write64(PerComponent& t, EventClass* c) {
        partOf<bervix::Cp15_64Part>(t, kCp15_64Part, t.memArch()).bind(c, t.trace_->flag(bervix::kUpdatedRegisters));
        return true;
    }
    static bool debugEvents(PerComponent& t, EventClass* c) {
        return partOf<bervix::DebugEventPart>(t, kDebugEventPart).bind(c), true;
    }
    static bool pmuOverflows(PerComponent& t, EventClass* c) {
        return partOf<bervix::PmuOverflowPart>(t, kPmuOverflowPart).bind(c), true;
    }
    // Recorded and discarded samples are kept in two parts of the same class, under two kinds, so
    // both can be traced at the same time without mixing their data.
    template <bool Discarded>
    static bool speSamples(PerComponent& t, EventClass* c) {
        partOf<bervix::SpePart>(t, Discarded ? kSpeDiscardedPart : kSpeRecordedPart, Discarded).bind(c);
        return true;
    }
    static bool bteRejects(PerComponent& t, EventClass* c) { return partOf<bervix::BtePart>(t, kBtePart).bind(c), true; }
    static bool etePackets(PerComponent& t, EventClass* c) { return partOf<bervix::EtePart>(t, kEtePart).bind(c), true; }
    // One part serves table walks, translations and cache maintenance. Granule lookups have a part
    // of their own.
    static bervix::MmuPart& mmu(PerComponent& t) { return partOf<bervix::MmuPart>(t, kTranslationPart); }
    template <bervix::MmuPart::Walk W>
    static bool walks(PerComponent& t, EventClass* c) { return mmu(t).bindWalk(W, c), true; }
    static bool translations(PerComponent& t, EventClass* c) { return mmu(t).bindTranslations(c), true; }
    static bool maintenance(PerComponent& t, EventClass* c) { return mmu(t).bindMaintenance(c), true; }
    static bool gptLookups(PerComponent& t, EventClass* c) { return partOf<bervix::GptPart>(t, kGptPart).bind(c), true; }
    // The downcast is valid only for tracers derived from BervixTracePexaComponent. Rows that end
    // up here belong to the TLB, walk-cache, cache and bus tracers and must not be run on a plain
    // core tracer.
    template <class P>
    static P& componentPart(PerComponent& t) {
        return partOf<P>(t, kComponentPart, static_cast<BervixTracePexaComponent&>(t).componentName());
    }
    static bool tlbFills(PerComponent& t, EventClass* c) {
        return componentPart<bervix::TlbPart>(t).bindFills(c), true;
    }
    static bool tlbEvictions(PerComponent& t, EventClass* c) {
        return componentPart<bervix::TlbPart>(t).bindEvictions(c), true;
    }
    static bool walkCacheFills(PerComponent& t, EventClass* c) {
        return componentPart<bervix::WalkCachePart>(t).bindFills(c), true;
    }
    static bool walkCacheEvictions(PerComponent& t, EventClass* c) {
        return componentPart<bervix::WalkCachePart>(t).bindEvictions(c), true;
    }

    static bervix::CachePart& cache(PerComponent& t) { return componentPart<bervix::CachePart>(t); }
    template <bervix::CachePart::Operation O>
    static bool cacheLines(PerComponent& t, EventClass* c) { return cache(t).bind(O, c), true; }
    template <bervix::PvCachePart::Source S>
    static bool pvEntries(PerComponent& t, EventClass* c) {
        return componentPart<bervix::PvCachePart>(t).bind(S, c), true;
    }
    // The kind separates the slave-access and far-atomic parts, and the flag tells the part which
    // of the two field layouts it reads. Kind and flag have to match, as they do in the two table
    // rows.
    template <PartKind Kind, bool SlaveAccess>
    static bool atomics(PerComponent& t, EventClass* c) {
        return partOf<bervix::AtomicPart>(t, Kind, SlaveAccess).bind(c), true;
    }
    template <PartKind Kind, bool IsWrite>
    static bool memoryAccesses(PerComponent& t, EventClass* c) {
        return partOf<bervix::MemoryAccessPart>(t, Kind, IsWrite).bind(c), true;
    }
    static bervix::BusLoggerPart& busLogger(PerComponent& t) { return componentPart<bervix::BusLoggerPart>(t); }
    template <bool Write>
    static bool busAccesses(PerComponent& t, EventClass* c) { return busLogger(t).bind(Write, c), true; }
    // The three register widths share this part, and each width binds its own class to it.
    static bervix::SystemUpdatePart& updates(PerComponent& t) {
        return partOf<bervix::SystemUpdatePart>(t, kSystemUpdatePart);
    }
    template <bervix::SystemUpdatePart::Width W>
    static bool sysregUpdates(PerComponent& t, EventClass* c) { return updates(t).bind(W, c), true; }

    // ---- callbacks

    // Inside the window: record, then print now.
    template <void (*Record)(PerComponent&, const EventClass*, const uint8_t*)>
    static void windowed(void* user, const EventClass* c, const uint8_t* record) {
        // The window test comes before the recording, so nothing gathered outside can turn up in a
        // later batch. The recording function is a template argument, which gives each row a
        // distinct plain function to register and saves an indirect call.
        PerComponent& t = tracerOf(user);
        if (!t.insideWindowNow()) return;
        Record(t, c, record);
        t.printNow();
    }
    // Inside the window: record only. A translation has no line of its own, and printing would clear
    // it before the accesses it translates, in unbuffered mode.
    template <void (*Record)(PerComponent&, const EventClass*, const uint8_t*)>
    static void recorded(void* user, const EventClass* c, const uint8_t* record) {
        // The sole difference from `windowed` is the last call: notePending marks that something
        // waits, and the line of a later access brings it out.
        PerComponent& t = tracerOf(user);
        if (!t.insideWindowNow()) return;
        Record(t, c, record);
        t.notePending();
    }
    static void onInstruction(void* user, const EventClass*, const uint8_t* record) {
        PerComponent& t = tracerOf(user);
        if (!t.insideWindowNow()) return;
        // What the previous instruction gathered is written out first. The steps below change the
        // PC width and the time offset, and those must not reach the older lines.
        t.trace_->flushAll();
        // An ISET of 4 gives a width of 8; any other value gives 4, as does a record without the
        // field, whose offset is 0.
        t.pcWidth = t.isetAt_.offset && read(record, t.isetAt_) == 4 ? 8 : 4;
        if (t.hasLocalTime()) t.trace_->timeOffset = int64_t(read(record, t.localTimeAt_));
        existing<bervix::InstPart>(t, kInstructionPart).record(record);
        t.printNow();
    }
    static void onInstructionStart(void* user, const EventClass*, const uint8_t*) {
        PerComponent& t = tracerOf(user);
        // The mark is set outside the window too, so that an instruction which starts before the
        // window opens still has its end recognised.
        t.trace_->instructionPairing = true;
        if (t.insideWindowNow()) t.trace_->flushAll();
    }
    static void onInstructionEnd(void* user, const EventClass*, const uint8_t*) {
        PerComponent& t = tracerOf(user);
        // An end without a start seen is ignored. After one start and two ends the second end does
        // nothing, because the first has cleared the mark.
        if (!t.trace_->instructionPairing) return;
        t.trace_->instructionPairing = false;
        if (t.insideWindowNow()) t.trace_->flushAll();
    }
    static void onConditionFail(void* user, const EventClass*, const uint8_t*) {
        PerComponent& t = tracerOf(user);
        // There is no flush before the recording: the failed condition belongs to the instruction
        // already held in the part and only adds to it.
        if (!t.insideWindowNow()) return;
        existing<bervix::InstPart>(t, kInstructionPart).conditionFailed();
        t.printNow();
    }
    // An atomic update, recorded as any line of the window.  While the cores run untraced it comes
    // from the access of the core whose thread runs, within its instruction: it takes that core's
    // time now and is written at once, as the end of the instruction would write it (when the
    // count of INST_END is the timestamp, the instruction is counted by then).
    template <PartKind Kind>
    static void onAtomic(void* user, const EventClass* c, const uint8_t* record) {
        PerComponent& t = tracerOf(user);
        if (!t.insideWindowNow()) return;
        BervixTrace& trace = *t.trace_;
        const bool atOnce = trace.stampsAtOnce();
        // The stamp has to be taken before the record goes into the part, so that the line and its
        // time belong to the same moment.
        if (atOnce) trace.stampNow();
        into<bervix::AtomicPart, Kind>(t, c, record);
        t.printNow();
        // Buffered tracing with the core's steps in place ends here, and a later flush writes the
        // line. In unbuffered mode printNow has dealt with it.
        if (!atOnce || trace.flag(bervix::kUnbuffered)) return;
        // When INST_END does the counting, the running instruction is not yet in the counter. With
        // the counter at 41 the line is written under 42, the value it would have had at the end
        // of the instruction. With local time the batch's own timestamp is used.
        const bool countedAtEnd = !trace.localTime && trace.flag(bervix::kUseInstEndForInstCounter);
        t.flush(countedAtEnd ? trace.instructionCounter + 1 : trace.batchTimestamp(), trace.timestampUnit());
    }
    // Stands in for onInstruction when instructions are not traced: it takes over the time offset
    // and writes nothing. stepCallback counts it among the steps, so it may be dropped when no
    // line depends on it.
    static void onLocalTime(void* user, const EventClass*, const uint8_t* record) {
        PerComponent& t = tracerOf(user);
        if (t.insideWindowNow() && t.hasLocalTime())
            t.trace_->timeOffset = int64_t(read(record, t.localTimeAt_));
    }
    static void onPeriodicRecord(void* user, const EventClass*, const uint8_t* record) {
        PerComponent& t = tracerOf(user);
        t.onPeriodic(t.periodicCountAt_.offset ? read(record, t.periodicCountAt_) : 0);
    }
    // Answers the query of refreshInstructionCount and merely stores the count. The event callback
    // above goes through onPeriodic instead, so a query does not set off what a real periodic
    // event does.
    static void onPeriodicState(void* user, const EventClass*, const uint8_t* record) {
        PerComponent& t = tracerOf(user);
        if (t.periodicCountAt_.offset) t.lastInstructionCount_ = read(record, t.periodicCountAt_);
    }
    static void onCoreInfoRecord(void* user, const EventClass* c, const uint8_t* record) {
        tracerOf(user).onCoreInfo(c, record);
    }
    static void onException(void* user, const EventClass*, const uint8_t* record) {
        PerComponent& t = tracerOf(user);
        if (!t.insideWindowNow()) return;
        // Lines of the interrupted code must leave first; the exception then opens a batch of its
        // own.
        t.trace_->flushAll();
        events(t).recordException(record);
        t.printNow();
    }
    // The batch of the exception is closed here, so lines of the handler's instructions are not
    // joined to it. Outside the window there is nothing to do.
    static void onExceptionEnd(void* user, const EventClass*, const uint8_t*) {
        PerComponent& t = tracerOf(user);
        if (t.insideWindowNow()) t.trace_->flushAll();
    }
    static void onGenericEvent(void* user, const EventClass*, const uint8_t* record) {
        PerComponent& t = tracerOf(user);
        // A message outside the window waits for the next batch inside it.
        if (t.insideWindowNow()) t.trace_->flushAll();
        existing<bervix::GenericEventPart>(t, kGenericEventPart).record(record);
        t.printNow();
    }
    // The window is not tested here, unlike in most of the neighbouring callbacks, so the
    // immediate value is recorded even before the window opens.
    static void onSyscall(void* user, const EventClass*, const uint8_t* record) {
        PerComponent& t = tracerOf(user);
        existing<bervix::SyscallPart>(t, kSystemCallPart).record(record);
        t.printNow();
    }
    // The byte order is taken in at any time, whatever the window. A change made before the window
    // opens still governs the accesses inside it.
    static void onEndianness(void* user, const EventClass*, const uint8_t* record) {
        PerComponent& t = tracerOf(user);
        memory(t).recordEndianness(record);
        t.printNow();
    }
    static void onCp14(void* user, const EventClass*, const uint8_t* record) {
        PerComponent& t = tracerOf(user);
        bervix::Cp15Part& part = existing<bervix::Cp15Part>(t, kCp15Part);
        // The window is tested first, so records outside it are not even looked at. Undefined
        // accesses are dropped, because no register was written.
        if (!t.insideWindowNow() || part.cp14Undefined(record)) return;
        part.recordCp14(record);
        t.printNow();
    }
    static void onDebug(void* user, const EventClass*, const uint8_t* record) {
        PerComponent& t = tracerOf(user);
        bervix::Cp15Part& part = existing<bervix::Cp15Part>(t, kCp15Part);
        if (!t.insideWindowNow() || part.debugUndefined(record)) return;
        part.recordDebug(record);
        t.printNow();
    }
    // A synchronisation just marks the known time as stale, and it does so outside the window as
    // well; whoever needs the time next has to fetch it again.
    static void onSync(void* user, const EventClass*, const uint8_t*) { tracerOf(user).trace_->timeStale = true; }

    static void coreRegister(PerComponent& t, const EventClass*, const uint8_t* r) { regs(t).recordRegister(r); }
    // Serves both CPSR and XPSR, since a core subscribes to just one of them, depending on its
    // profile.
    static void cpsrValue(PerComponent& t, const EventClass*, const uint8_t* r) { regs(t).recordCpsr(r); }
    static void spsrValue(PerComponent& t, const EventClass*, const uint8_t* r) { regs(t).recordSpsr(r); }
    template <bervix::FpPart::Kind K>
    static void vfpValue(PerComponent& t, const EventClass*, const uint8_t* r) { fp(t).record(K, r); }
    static void vfpSystemValue(PerComponent& t, const EventClass*, const uint8_t* r) { fp(t).recordSystem(r); }
    static void cp15Value(PerComponent& t, const EventClass*, const uint8_t* r) {
        existing<bervix::Cp15Part>(t, kCp15Part).recordCp15(r);
    }
    // The event class is passed on because several sources feed this one part, and their field
    // layouts may differ. The part finds the right binding by the class.
    static void access(PerComponent& t, const EventClass* c, const uint8_t* r) { memory(t).recordAccessOf(c, r); }
    static void cacheZeroLine(PerComponent& t, const EventClass*, const uint8_t* r) { memory(t).recordCacheZero(r); }
    static void tagSetLine(PerComponent& t, const EventClass*, const uint8_t* r) { memory(t).recordTagSet(r); }
    static void tagStore(PerComponent& t, const EventClass*, const uint8_t* r) { tags(t).recordStore(r); }
    static void tagLoad(PerComponent& t, const EventClass*, const uint8_t* r) { tags(t).recordLoad(r); }
    static void modeChange(PerComponent& t, const EventClass*, const uint8_t* r) { events(t).recordModeChange(r); }
    template <bervix::FlowPart::Kind K>
    static void branch(PerComponent& t, const EventClass*, const uint8_t* r) {
        existing<bervix::FlowPart>(t, kFlowPart).record(K, r);
    }
    // Records into the part of a kind.
    template <class P, PartKind Kind>
    static void into(PerComponent& t, const EventClass*, const uint8_t* r) { existing<P>(t, Kind).record(r); }
    // Records into the part of a kind through one of its recording operations.
    template <class P, PartKind Kind, void (P::*Record)(const uint8_t*)>
    static void intoBy(PerComponent& t, const EventClass*, const uint8_t* r) { (existing<P>(t, Kind).*Record)(r); }
    template <bervix::MmuPart::Walk W>
    static void walk(PerComponent& t, const EventClass*, const uint8_t* r) {
        existing<bervix::MmuPart>(t, kTranslationPart).recordWalk(W, r);
    }
    // For parts with one recording function and a selector: the selector's value becomes part of
    // the function's type. A row thus passes its operation, source, width or direction without any
    // lookup when the event arrives.
    template <class P, PartKind Kind, typename A, A Arg, void (P::*Record)(A, const uint8_t*)>
    static void intoWith(PerComponent& t, const EventClass*, const uint8_t* r) {
        (existing<P>(t, Kind).*Record)(Arg, r);
    }
    // A debug-access-port access starts: the step ends before it completes.
    static void onAccessStart(void* user, const EventClass*, const uint8_t*) {
        // Pending lines are written and the counter moves on before the access is recorded. The
        // start rows are subscribed only for a bus logger whose last path component is "DAP".
        PerComponent& t = tracerOf(user);
        if (t.insideWindowNow()) t.trace_->endQuantum();
    }
    // FLUSHALLMAPPINGS_END: subscribed, nothing shown.
    static void ignore(void*, const EventClass*, const uint8_t*) {}
};

namespace {
using Rows = BervixTrace::PerComponent::Rows;
using bervix::FlowPart;
using bervix::MmuPart;
using bervix::TlbPart;
using bervix::WalkCachePart;
using bervix::FpPart;
using bervix::CachePart;
using bervix::PvCachePart;
using bervix::BusLoggerPart;
using bervix::SystemUpdatePart;
// These three pairs name the flags of a row in the order of its members: missingIsWarning,
// onlyWhenPresent and failureIgnored. All six are plain bools, so the compiler does not notice a
// pair that was swapped.
constexpr bool kError = false, kWarning = true;
constexpr bool kAlways = false, kIfPresent = true;
constexpr bool kCounts = false, kIgnored = true;
} // namespace

// Expands to two initialisers, the pointer and the element count, and so fills `fields` and
// `count` together. It cannot be used for a row without fields; those spell out nullptr and 0.
#define VL_FIELDS(array) array, std::size(array)

// The rows follow the order of Id exactly. INST appears twice, once for complete instructions and
// once for the local time alone, and setupPerComponent picks one of them. XPSR shares its binding
// and recording with CPSR. CORE_INFO is the only row without a callback, and the rows for local
// time and PERIODIC are the only ones registered at once. The local macros stamp out families of
// rows that differ in the source and a selector.
const Rows::Row Rows::kTable[Rows::kRows] = {
    {kCoreInfo, "CORE_INFO", VL_FIELDS(kCoreInfoFields), kError, kAlways, kCounts, kNone, nullptr, &coreInfo},
    {kInstructions, "INST", VL_FIELDS(kBervixSubscriptionsInstFields), kError, kAlways, kCounts, kList,
     &onInstruction, &instructions},
    {kInstructionTime, "INST", VL_FIELDS(kLocalTimeFields), kError, kAlways, kCounts, kAtOnce, &onLocalTime,
     &instructionTime},
    {kInstructionStart, "INST_START", nullptr, 0, kError, kAlways, kCounts, kList, &onInstructionStart,
     &none},
    {kInstructionEnd, "INST_END", nullptr, 0, kError, kAlways, kCounts, kList, &onInstructionEnd, &none},
    {kConditionFail, "CCFAIL", nullptr, 0, kError, kAlways, kCounts, kList, &onConditionFail,
     &instructionPart},
    {kCoreRegisters, "CORE_REGS", VL_FIELDS(kCoreRegFields), kWarning, kAlways, kCounts, kList,
     &windowed<&coreRegister>, &coreRegisters},
    {kCpsr, "CPSR", VL_FIELDS(kValueFields), kWarning, kAlways, kCounts, kList, &windowed<&cpsrValue>, &cpsr},
    {kXpsr, "XPSR", VL_FIELDS(kValueFields), kWarning, kAlways, kCounts, kList, &windowed<&cpsrValue>, &cpsr},
    {kSpsr, "SPSR", VL_FIELDS(kSpsrFields), kWarning, kAlways, kCounts, kList, &windowed<&spsrValue>, &spsr},
    {kVfpSingle, "VFP_S_REGS", VL_FIELDS(kVfpSingleFields), kWarning, kAlways, kCounts, kList,
     &windowed<&vfpValue<FpPart::kSingle>>, &vfp<FpPart::kSingle>},
    {kVfpDouble, "VFP_D_REGS", VL_FIELDS(kVfpFields), kWarning, kAlways, kCounts, kList,
     &windowed<&vfpValue<FpPart::kDouble>>, &vfp<FpPart::kDouble>},
    {kVfpQuad, "VFP_Q_REGS", VL_FIELDS(kVfpFields), kWarning, kAlways, kCounts, kList,
     &windowed<&vfpValue<FpPart::kQuad>>, &vfp<FpPart::kQuad>},
    {kVfpSystem, "VFP_SYS_REGS", VL_FIELDS(kVfpSystemFields), kWarning, kAlways, kCounts, kList,
     &windowed<&vfpSystemValue>, &vfpSystem},
    {kCp15, "CP15_WRITE", VL_FIELDS(kCp15Fields), kWarning, kAlways, kCounts, kList, &windowed<&cp15Value>,
     &cp15},
    {kCp14, "CP14_WRITE", VL_FIELDS(kCp14Fields), kWarning, kAlways, kCounts, kList, &onCp14, &cp14},
    {kMemoryMappedDebug, "MEMMAP_DEBUG_WRITE", VL_FIELDS(kDebugFields), kWarning, kAlways, kCounts, kList,
     &onDebug, &debug},
    {kStores, "CORE_STORES", VL_FIELDS(kBervixSubscriptionsAccessFields), kWarning, kAlways, kCounts, kList,
     &windowed<&access>, &stores},
    {kNv2Stores, "NV2_CORE_STORES", VL_FIELDS(kBervixSubscriptionsAccessFields), kWarning, kIfPresent,
     kCounts, kList, &windowed<&access>, &stores},
    {kNv2Stores128, "NV2_CORE_128_STORES", VL_FIELDS(kBervixSubscriptionsAccessFields), kWarning, kIfPresent,
     kCounts, kList, &windowed<&access>, &stores},
    {kSveStores, "SVE_STORES", VL_FIELDS(kBervixSubscriptionsAccessFields), kWarning, kIfPresent, kIgnored,
     kList, &windowed<&access>, &stores},
    {kLoads, "CORE_LOADS", VL_FIELDS(kBervixSubscriptionsAccessFields), kWarning, kAlways, kCounts, kList,
     &windowed<&access>, &loads},
    {kNv2Loads, "NV2_CORE_LOADS", VL_FIELDS(kBervixSubscriptionsAccessFields), kWarning, kIfPresent, kCounts,
     kList, &windowed<&access>, &loads},
    {kNv2Loads128, "NV2_CORE_128_LOADS", VL_FIELDS(kBervixSubscriptionsAccessFields), kWarning, kIfPresent,
     kCounts, kList, &windowed<&access>, &loads},
    {kSveLoads, "SVE_LOADS", VL_FIELDS(kBervixSubscriptionsAccessFields), kWarning, kIfPresent, kIgnored,
     kList, &windowed<&access>, &loads},
    {kCacheZero, "DATA_CACHE_ZERO", VL_FIELDS(kCacheZeroFields), kWarning, kIfPresent, kIgnored, kList,
     &windowed<&cacheZeroLine>, &cacheZero},
    {kTagSet, "DATA_CACHE_SET_ALLOC_TAGS", VL_FIELDS(kTagSetFields), kWarning, kIfPresent, kIgnored, kList,
     &windowed<&tagSetLine>, &tagSet},
    {kTagStores, "MEMTAG_STORES", VL_FIELDS(kTagAccessFields), kWarning, kAlways, kIgnored, kList,
     &windowed<&tagStore>, &tagStores},
    {kTagLoads, "MEMTAG_LOADS", VL_FIELDS(kTagAccessFields), kWarning, kAlways, kIgnored, kList,
     &windowed<&tagLoad>, &tagLoads},
    {kEndianness, "CORE_ENDIAN", VL_FIELDS(kEndianFields), kWarning, kAlways, kCounts, kList, &onEndianness,
     &endianness},
    {kExceptions, "EXCEPTION", VL_FIELDS(kExceptionFields), kWarning, kAlways, kCounts, kList, &onException,
     &exceptions},
    {kExceptionEnd, "EXCEPTION_END", nullptr, 0, kWarning, kAlways, kCounts, kList, &onExceptionEnd, &none},
    {kModeChanges, "MODE_CHANGE", VL_FIELDS(kModeFields), kWarning, kAlways, kCounts, kList,
     &windowed<&modeChange>, &modeChanges},
    {kDirectBranches, "BRA_DIR", VL_FIELDS(kBranchFields), kWarning, kAlways, kCounts, kList,
     &windowed<&branch<FlowPart::kDirect>>, &flow<FlowPart::kDirect>},
    {kIndirectBranches, "BRA_INDIR", VL_FIELDS(kBranchFields), kWarning, kAlways, kCounts, kList,
     &windowed<&branch<FlowPart::kIndirect>>, &flow<FlowPart::kIndirect>},
    {kExceptionReturns, "EXCEPTION_RETURN", VL_FIELDS(kReturnFields), kWarning, kAlways, kCounts, kList,
     &windowed<&branch<FlowPart::kReturn>>, &flow<FlowPart::kReturn>},
    {kPeriodic, "PERIODIC", VL_FIELDS(kInstCountFields), kError, kAlways, kCounts, kAtOnce, &onPeriodicRecord,
     &periodic},
    {kSync, "SYNC", nullptr, 0, kWarning, kAlways, kCounts, kList, &onSync, &none},
    {kSyscalls, "SYSCALL", VL_FIELDS(kImmFields), kError, kAlways, kCounts, kList, &onSyscall, &syscalls},
    {kGenericEvents, "EVENT", VL_FIELDS(kMessageFields), kWarning, kAlways, kCounts, kList, &onGenericEvent,
     &genericEvents},
    {kCp15Write64, "CP15_WRITE64", VL_FIELDS(kCp15Write64Fields), kWarning, kAlways, kCounts, kList,
     &windowed<&into<bervix::Cp15_64Part, kCp15_64Part>>, &cp15Write64},
    {kDebugEvents, "DEBUG_EVENT", VL_FIELDS(kDebugEventFields), kWarning, kAlways, kCounts, kList,
     &windowed<&into<bervix::DebugEventPart, kDebugEventPart>>, &debugEvents},
    {kPmuOverflows, "PMU_COUNTER_OVERFLOW", VL_FIELDS(kPmuOverflowFields), kWarning, kAlways, kIgnored, kList,
     &windowed<&into<bervix::PmuOverflowPart, kPmuOverflowPart>>, &pmuOverflows},
    {kSpeRecorded, "SBP_SAMPLE_RECORDED", VL_FIELDS(kSpeRecordedFields), kWarning, kIfPresent, kIgnored, kList,
     &windowed<&into<bervix::SpePart, kSpeRecordedPart>>, &speSamples<false>},
    {kSpeDiscarded, "SBP_SAMPLE_DISCARDED", VL_FIELDS(kSpeDiscardedFields), kWarning, kIfPresent, kIgnored, kList,
     &windowed<&into<bervix::SpePart, kSpeDiscardedPart>>, &speSamples<true>},
    {kBteRejects, "ArchMsg.Why.why_branch_target_exception", VL_FIELDS(kBteFields), kWarning, kIfPresent, kIgnored,
     kList, &windowed<&into<bervix::BtePart, kBtePart>>, &bteRejects},
    {kEtePackets, "ETE_PACKETS", VL_FIELDS(kEteFields), kWarning, kIfPresent, kIgnored, kList,
     &windowed<&into<bervix::EtePart, kEtePart>>, &etePackets},
    {kTtbReads, "MMU_TTB_READ", VL_FIELDS(kTtbReadFields), kWarning, kAlways, kCounts, kList,
     &windowed<&walk<MmuPart::kRead>>, &walks<MmuPart::kRead>},
    {kTtbWrites, "MMU_TTB_WRITE", VL_FIELDS(kTtbWriteFields), kWarning, kAlways, kIgnored, kList,
     &windowed<&walk<MmuPart::kWrite>>, &walks<MmuPart::kWrite>},
    {kD128TtbReads, "MMU_D128_TTB_READ", VL_FIELDS(kD128ReadFields), kWarning, kAlways, kCounts, kList,
     &windowed<&walk<MmuPart::kD128Read>>, &walks<MmuPart::kD128Read>},
    {kD128TtbWrites, "MMU_D128_TTB_WRITE", VL_FIELDS(kD128WriteFields), kWarning, kAlways, kIgnored, kList,
     &windowed<&walk<MmuPart::kD128Write>>, &walks<MmuPart::kD128Write>},
    {kTranslations, "MMU_TRANS", VL_FIELDS(kTransFields), kWarning, kAlways, kCounts, kList,
     &recorded<&intoBy<MmuPart, kTranslationPart, &MmuPart::recordTranslation>>, &translations},
    {kFlushAllMappings, "FLUSHALLMAPPINGS_END", nullptr, 0, kWarning, kAlways, kCounts, kList, &ignore, &none},
    {kCacheMaintenance, "CACHE_MAINTENANCE_OP", VL_FIELDS(kMaintenanceFields), kWarning, kAlways, kCounts, kList,
     &windowed<&intoBy<MmuPart, kTranslationPart, &MmuPart::recordMaintenance>>, &maintenance},
    {kGptLookups, "GPT_LOOKUP", VL_FIELDS(kGptFields), kWarning, kAlways, kIgnored, kList,
     &windowed<&into<bervix::GptPart, kGptPart>>, &gptLookups},
    {kTlbFills, "MMU_TLB_FILL", VL_FIELDS(kTlbFillFields), kWarning, kAlways, kCounts, kList,
     &windowed<&intoBy<TlbPart, kComponentPart, &TlbPart::recordFill>>, &tlbFills},
    {kTlbEvictions, "MMU_TLB_EVICT", VL_FIELDS(kTlbEvictFields), kWarning, kAlways, kCounts, kList,
     &windowed<&intoBy<TlbPart, kComponentPart, &TlbPart::recordEviction>>, &tlbEvictions},
    {kWalkCacheFills, "WALK_CACHE_FILL", VL_FIELDS(kWalkCacheFillFields), kWarning, kAlways, kCounts, kList,
     &windowed<&intoBy<WalkCachePart, kComponentPart, &WalkCachePart::recordFill>>, &walkCacheFills},
    {kWalkCacheEvictions, "WALK_CACHE_EVICT", VL_FIELDS(kWalkCacheEvictFields), kWarning, kAlways, kCounts, kList,
     &windowed<&intoBy<WalkCachePart, kComponentPart, &WalkCachePart::recordEviction>>, &walkCacheEvictions},
#define VL_CACHE(id, source, op)                                                                                     \
    {id, source, VL_FIELDS(kCacheLineFields), kWarning, kAlways, kCounts, kList,                                     \
     &windowed<&intoWith<CachePart, kComponentPart, CachePart::Operation, CachePart::op, &CachePart::record>>,      \
     &cacheLines<CachePart::op>}
    VL_CACHE(kCacheLineFills, "CACHE_LINE_FILL", kFill),
    VL_CACHE(kCacheLineEvictions, "CACHE_LINE_EVICTION", kEviction),
    VL_CACHE(kCacheLineCleans, "CACHE_LINE_CLEAN", kClean),
    VL_CACHE(kCacheLineInvalidations, "CACHE_LINE_INVALIDATE", kInvalidation),
#undef VL_CACHE
#define VL_PV(id, source, fields, which)                                                                              \
    {id, source, VL_FIELDS(fields), kWarning, kAlways, kCounts, kList,                                                \
     &windowed<&intoWith<PvCachePart, kComponentPart, PvCachePart::Source, PvCachePart::which, &PvCachePart::record>>, \
     &pvEntries<PvCachePart::which>}
    VL_PV(kPvAllocLinefills, "ALLOC_LINEFILL", kPvAllocFields, kAllocLinefill),
    VL_PV(kPvAllocWrites, "ALLOC_WRITE", kPvAllocFields, kAllocWrite),
    VL_PV(kPvEntriesInvalid, "ENTRY_BECOMES_INVALID", kPvIndexFields, kInvalid),
    VL_PV(kPvEntriesDirty, "ENTRY_SET_DIRTY", kPvDirtyFields, kDirty),
#undef VL_PV
    // The atomic filter's updates keep to the window too: outside it they would wait for a later
    // flush and be written under its timestamp.
    {kSlaveAtomics, "ATOMIC_SLAVE_ACCESS", VL_FIELDS(kSlaveAtomicFields), kWarning, kAlways, kCounts, kList,
     &onAtomic<kSlaveAtomicPart>, &atomics<kSlaveAtomicPart, true>},
    {kFarAtomics, "entry_after_far_atomic", VL_FIELDS(kFarAtomicFields), kWarning, kAlways, kCounts, kList,
     &onAtomic<kFarAtomicPart>, &atomics<kFarAtomicPart, false>},
    {kMemoryReads, "MEMORY_READ_ACCESS", VL_FIELDS(kMemoryAccessFields), kWarning, kAlways, kCounts, kList,
     &windowed<&into<bervix::MemoryAccessPart, kMemoryReadPart>>, &memoryAccesses<kMemoryReadPart, false>},
    {kMemoryWrites, "MEMORY_WRITE_ACCESS", VL_FIELDS(kMemoryAccessFields), kWarning, kAlways, kCounts, kList,
     &windowed<&into<bervix::MemoryAccessPart, kMemoryWritePart>>, &memoryAccesses<kMemoryWritePart, true>},
    {kBusReads, "READ_ACCESS", VL_FIELDS(kBusAccessFields), kWarning, kAlways, kCounts, kList,
     &windowed<&intoWith<BusLoggerPart, kComponentPart, bool, false, &BusLoggerPart::record>>, &busAccesses<false>},
    {kBusWrites, "WRITE_ACCESS", VL_FIELDS(kBusAccessFields), kWarning, kAlways, kCounts, kList,
     &windowed<&intoWith<BusLoggerPart, kComponentPart, bool, true, &BusLoggerPart::record>>, &busAccesses<true>},
    {kBusReadStarts, "READ_ACCESS_START", nullptr, 0, kWarning, kAlways, kCounts, kList, &onAccessStart, &none},
    {kBusWriteStarts, "WRITE_ACCESS_START", nullptr, 0, kWarning, kAlways, kCounts, kList, &onAccessStart, &none},
#define VL_SYSREG(id, source, presence, width)                                                                        \
    {id, source, VL_FIELDS(kSysregFields), kWarning, presence, kCounts, kList,                                        \
     &windowed<&intoWith<SystemUpdatePart, kSystemUpdatePart, SystemUpdatePart::Width, SystemUpdatePart::width,        \
                         &SystemUpdatePart::record>>,                                                                  \
     &sysregUpdates<SystemUpdatePart::width>}
    VL_SYSREG(kSysregUpdates32, "SYSREG_UPDATE32", kAlways, k32),
    VL_SYSREG(kSysregUpdates64, "SYSREG_UPDATE64", kIfPresent, k64),
    VL_SYSREG(kSysregUpdates128, "SYSREG_UPDATE128", kIfPresent, k128),
#undef VL_SYSREG
};

#undef VL_FIELDS

// Success does not promise a class: when a missing source is tolerated, the result can be true
// with `*made` still null. Callers therefore have to test both, as subscribeRow and
// subscribeWithCallback do.
bool BervixTrace::PerComponent::subscribe(const char* source, const FieldDescriptor* fields, size_t count,
                                          bool missingIsWarning, EventClass** made) {
    *made = nullptr;
    YOL::v1::TraceSource* found = componentTrace_ ? componentTrace_->getTraceSource(source) : nullptr;
    if (!found) {
        // This test stands before the choice between error and warning, so for such a source the
        // caller's wish makes no difference.
        if (optionalSource(source)) return true;
        const std::string text = std::string("Could not find ") + source + " source";
        if (!missingIsWarning) return bervix::reportError(text);
        // Several cores usually lack the same source, so firstMissingSource is asked whether the
        // warning is still due. If not, the result is true at once.
        return trace_->firstMissingSource(source) ? bervix::reportWarning(text) : true;
    }
    const bool updated = trace_->flag(bervix::kUpdatedRegisters);
    // Bits go by the index a field has in its source and not by its place in our list: a field
    // with index 5 sets 1u << 5, which is 0x20. The order of the descriptors is therefore free.
    uint32_t mask = 0;
    for (size_t n = 0; n < count; ++n) {
        // The replacement name is used both for the lookup and in the error below, so with
        // kUpdatedRegisters a message speaks of UPDATED_VALUE and not of VALUE.
        const char* name = updated && fields[n].updatedName ? fields[n].updatedName : fields[n].name;
        if (const YOL::v1::EventFieldType* field = found->getFieldByName(name))
            mask |= 1u << (uint32_t(field->getIndex()) % 32);
        else if (!fields[n].optional)
            return bervix::reportError(std::string("No field ") + name + " found in " + source + " trace source");
    }
    // With no fields listed the mask is 0. The events still arrive, which is all that sources such
    // as INST_START and SYNC are needed for.
    EventClass* eventClass = found->createEventClass(mask);
    if (!eventClass)
        return bervix::reportError(std::string("Unable to register event class for ") + source + " trace source.");
    *made = eventClass;
    return true;
}

// The way in for subscriptions that have no row in the table. A missing source is a warning at
// most, and a null callback creates the class but registers nothing.
bool BervixTrace::PerComponent::subscribeWithCallback(const char* source, const FieldDescriptor* fields,
                                                      size_t count, YOL::v1::EventCallback callback,
                                                      EventClass** made) {
    if (!subscribe(source, fields, count, true, made)) return false;
    if (*made && callback) addSubscription(*made, callback, this);
    return true;
}

bool BervixTrace::PerComponent::subscribeRow(int id) {
    const Rows::Row& row = Rows::kTable[id];
    assert(row.id == id && "the subscription table is indexed by its ids");
    // Absence is checked here, ahead of subscribe(), so that neither a message nor a part results.
    if (row.onlyWhenPresent && (!componentTrace_ || !componentTrace_->getTraceSource(row.source))) return true;
    EventClass* made = nullptr;
    if (!subscribe(row.source, row.fields, row.count, row.missingIsWarning, &made)) return false;
    // Two quiet ways out: the source was missing and that was tolerated, or the attach function
    // kept the class for itself and wants no callback. Attach runs before any registration, so the
    // part exists when the first event comes in.
    if (!made || !row.attach(*this, made)) return true;
    if (row.registration == Rows::kList) {
        // Nothing is registered with the source yet. The pair waits on the list and becomes live
        // when the tracer is active.
        addSubscription(made, row.callback, this);
    } else if (row.registration == Rows::kAtOnce) {
        if (made->registerCallback(row.callback, this) != YOL::v1::TRACE_STATUS_OK)
            return bervix::reportError(std::string("Registration of trace ") + row.source + " callback failed.");
        // Listed only after the registration has succeeded, because dropSteps unregisters whatever
        // it removes from this list without asking whether it was registered.
        addPermanentSubscription(made, row.callback, this);
    }
    return true;
}

namespace {
// Runs rows in order; the result is false when a row whose result counts failed.
bool runRows(PerComponent& tracer, bool (PerComponent::*run)(int), std::initializer_list<int> ids) {
    // A failure does not stop the loop, so each missing source gets its message. For the stores, a
    // failing SVE_STORES row leaves the result true, while a failing CORE_STORES row makes it
    // false although the rows after it still run.
    bool ok = true;
    for (int id : ids) {
        const bool done = (tracer.*run)(id);
        if (!Rows::kTable[id].failureIgnored) ok = ok && done;
    }
    return ok;
}
} // namespace

// clang-format off
bool BervixTrace::PerComponent::subscribeCoreInfo() { return subscribeRow(Rows::kCoreInfo); }
bool BervixTrace::PerComponent::subscribeInstructions() { return subscribeRow(Rows::kInstructions); }
// The alternative to subscribeInstructions: setupPerComponent calls one or the other, as both
// would set the tracer's instruction class.
bool BervixTrace::PerComponent::subscribeInstructionTime() { return subscribeRow(Rows::kInstructionTime); }
bool BervixTrace::PerComponent::subscribeInstructionStart() { return subscribeRow(Rows::kInstructionStart); }
bool BervixTrace::PerComponent::subscribeInstructionEnd() { return subscribeRow(Rows::kInstructionEnd); }
// Comes after subscribeInstructions, whose part it adds to.
bool BervixTrace::PerComponent::subscribeConditionFail() { return subscribeRow(Rows::kConditionFail); }
bool BervixTrace::PerComponent::subscribeCoreRegisters() { return subscribeRow(Rows::kCoreRegisters); }
bool BervixTrace::PerComponent::subscribeVfpSingle() { return subscribeRow(Rows::kVfpSingle); }
bool BervixTrace::PerComponent::subscribeVfpDouble() { return subscribeRow(Rows::kVfpDouble); }
bool BervixTrace::PerComponent::subscribeVfpQuad() { return subscribeRow(Rows::kVfpQuad); }
bool BervixTrace::PerComponent::subscribeVfpSystem() { return subscribeRow(Rows::kVfpSystem); }
bool BervixTrace::PerComponent::subscribeCp15Writes() { return subscribeRow(Rows::kCp15); }
bool BervixTrace::PerComponent::subscribeCp14Writes() { return subscribeRow(Rows::kCp14); }
bool BervixTrace::PerComponent::subscribeMemoryMappedDebugWrites() { return subscribeRow(Rows::kMemoryMappedDebug); }
bool BervixTrace::PerComponent::subscribeEndianness() { return subscribeRow(Rows::kEndianness); }
bool BervixTrace::PerComponent::subscribeExceptions() { return subscribeRow(Rows::kExceptions); }
bool BervixTrace::PerComponent::subscribeExceptionEnd() { return subscribeRow(Rows::kExceptionEnd); }
bool BervixTrace::PerComponent::subscribeModeChanges() { return subscribeRow(Rows::kModeChanges); }
bool BervixTrace::PerComponent::subscribeDirectBranches() { return subscribeRow(Rows::kDirectBranches); }
bool BervixTrace::PerComponent::subscribeIndirectBranches() { return subscribeRow(Rows::kIndirectBranches); }
bool BervixTrace::PerComponent::subscribeExceptionReturns() { return subscribeRow(Rows::kExceptionReturns); }
bool BervixTrace::PerComponent::subscribePeriodic() { return subscribeRow(Rows::kPeriodic); }
// A missing source is an error for this row, but setupPerComponent turns the failure into a remark
// and carries on.
bool BervixTrace::PerComponent::subscribeSyscalls() { return subscribeRow(Rows::kSyscalls); }
bool BervixTrace::PerComponent::subscribeGenericEvents() { return subscribeRow(Rows::kGenericEvents); }
// clang-format on

bool BervixTrace::PerComponent::subscribeCpsr() {
    // The profile is known only after queryCoreInfo has read CORE_INFO, so this must not be called
    // earlier.
    return subscribeRow(archProfile_ == kProfileM ? Rows::kXpsr : Rows::kCpsr);
}

bool BervixTrace::PerComponent::subscribeSpsr() {
    // M-profile cores have no SPSR, so nothing is subscribed for them and the result is still a
    // success.
    return archProfile_ == kProfileM || subscribeRow(Rows::kSpsr);
}

bool BervixTrace::PerComponent::subscribeStores() {
    // The NV2 and SVE rows are skipped without a word on cores that lack these sources. All four
    // rows bind to the one memory part.
    return runRows(*this, &PerComponent::subscribeRow,
                   {Rows::kStores, Rows::kNv2Stores, Rows::kNv2Stores128, Rows::kSveStores});
}

bool BervixTrace::PerComponent::subscribeLoads() {
    // Zeroing a cache line and setting its tags are subscribed along with the loads, not with the
    // stores, so both depend on this operation being called.
    return runRows(*this, &PerComponent::subscribeRow,
                   {Rows::kLoads, Rows::kNv2Loads, Rows::kNv2Loads128, Rows::kSveLoads, Rows::kCacheZero,
                    Rows::kTagSet});
}

bool BervixTrace::PerComponent::subscribeTagStores() {
    // The result is true in any case, because the failure of this row is ignored. Going through
    // runRows instead of subscribeRow is what brings that about; the loads below do the same.
    return runRows(*this, &PerComponent::subscribeRow, {Rows::kTagStores});
}

bool BervixTrace::PerComponent::subscribeTagLoads() {
    return runRows(*this, &PerComponent::subscribeRow, {Rows::kTagLoads});
}

bool BervixTrace::PerComponent::subscribeSync() {
    // A core whose instructions carry no local time never folds it into the scheduler's.
    if (localTimeSubscribed_ && !hasLocalTime()) return true;
    // Also reached when the local time has not been asked for yet, since it cannot be ruled out
    // then.
    return subscribeRow(Rows::kSync);
}

namespace {
// A step callback marks an instruction's progress or time and writes no line of its own.
// onInstruction is left out on purpose: it records a line, so a tracer that has it must keep its
// steps.
bool stepCallback(YOL::v1::EventCallback callback) {
    return callback == &Rows::onInstructionStart || callback == &Rows::onInstructionEnd ||
           callback == &Rows::onLocalTime;
}
} // namespace

// SYNC is tolerated on the first list and PERIODIC on the second, because neither writes a trace
// line. Any other callback, and any part at all, means that there is something to write and the
// steps are needed.
bool BervixTrace::PerComponent::followsStepsOnly() const {
    for (const Subscription& s : subscriptions_)
        if (!stepCallback(s.callback) && s.callback != &Rows::onSync) return false;
    for (const Subscription& s : permanent_)
        if (!stepCallback(s.callback) && s.callback != &Rows::onPeriodicRecord) return false;
    return std::none_of(parts_.begin(), parts_.end(), [](const std::unique_ptr<Part>& part) { return bool(part); });
}

bool BervixTrace::PerComponent::writesAtomicsOnly() const {
    // The instantiations are compared by address. A further atomic kind would have to be added
    // here and in the test of the parts below.
    const auto atomic = [](YOL::v1::EventCallback callback) {
        return callback == &Rows::onAtomic<kSlaveAtomicPart> || callback == &Rows::onAtomic<kFarAtomicPart>;
    };
    bool any = false;
    for (const Subscription& s : subscriptions_) {
        if (stepCallback(s.callback) || s.callback == &Rows::onSync) continue;
        if (!atomic(s.callback)) return false;
        any = true;
    }
    for (const Subscription& s : permanent_)
        if (!stepCallback(s.callback) && s.callback != &Rows::onPeriodicRecord) return false;
    // The callbacks alone do not settle it: a part may exist whose source was missing, and it
    // counts as something other than atomics.
    for (size_t kind = 0; kind < parts_.size(); ++kind)
        if (parts_[kind] && kind != kSlaveAtomicPart && kind != kFarAtomicPart) return false;
    // False for a tracer with steps and nothing else, so an empty tracer is not taken for one with
    // atomics. Registration asks followsStepsOnly first for that reason.
    return any;
}

void BervixTrace::PerComponent::dropSteps() {
    for (std::vector<Subscription>* list : {&subscriptions_, &permanent_}) {
        // Permanent subscriptions are live from set-up on, the others just while the tracer is
        // active. Entries that were never registered are simply removed.
        const bool registered = list == &permanent_ || active_;
        for (auto it = list->begin(); it != list->end();) {
            if (!stepCallback(it->callback)) {
                ++it;
                continue;
            }
            // Callback and user data together identify a registration, so both have to be the
            // values given when it was made.
            if (registered) it->eventClass->unregisterCallback(it->callback, it->userData);
            // erase() hands back the next element, hence no step forward in this branch.
            it = list->erase(it);
        }
    }
}

void BervixTrace::PerComponent::refreshInstructionCount() {
    // Without a PERIODIC subscription there is nothing to ask, and the last known count stays as
    // it is.
    if (!periodicClass_) return;
    // The query object lives on this stack frame, so it serves for the length of the call and must
    // not be kept beyond it.
    YOL::v1::StateQuery query{&Rows::onPeriodicState, this};
    periodicClass_->queryEventSource(YOL::v1::kStateQuery, &query);
}

bool BervixTrace::PerComponent::queryCoreInfo() {
    if (!coreInfo_) return false;
    YOL::v1::StateQuery query{&Rows::onCoreInfoRecord, this};
    // The status is negated: zero means that the query worked and gives true. Without the class
    // from subscribeCoreInfo the result is false.
    return !coreInfo_->queryEventSource(YOL::v1::kStateQuery, &query);
}

// The order carries meaning. CORE_INFO comes first because the profile decides which registers can
// be traced. The instruction subscription follows, since it finds out whether there is a local
// time, and SYNC waits until that is known. The first required operation that fails ends the
// set-up; subscriptions made until then stay with the tracer.
bool BervixTrace::setupPerComponent(PerComponent* tracer) {
    using PC = PerComponent;
    // Stops at the first failure, in contrast to runRows, which tries its rows to the end. A
    // second missing source in the same group is therefore not reported.
    const auto all = [tracer](std::initializer_list<bool (PC::*)()> operations) {
        for (auto operation : operations)
            if (!(tracer->*operation)()) return false;
        return true;
    };
    if (!tracer->subscribeCoreInfo()) return false;
    if (!tracer->queryCoreInfo()) {
        std::fputs("Error: Dumping state of CORE_INFO failed.\n", stderr);
        return false;
    }
    // Both steps are subscribed whatever is to be traced. Registration takes them away again
    // through dropSteps when it turns out that no line needs them.
    if (!all({&PC::subscribeInstructionStart, &PC::subscribeInstructionEnd})) return false;
    // Exactly one of the two INST rows is used: the complete one with its condition failures, or
    // the one that supplies nothing but the local time.
    if (flag(bervix::kTraceInstructions) ? !all({&PC::subscribeInstructions, &PC::subscribeConditionFail})
                                         : !tracer->subscribeInstructionTime())
        return false;
    if (flag(bervix::kTraceCoreRegisters) && !all({&PC::subscribeCoreRegisters, &PC::subscribeCpsr, &PC::subscribeSpsr}))
        return false;
    if (flag(bervix::kTraceVfp) &&
        !all({&PC::subscribeVfpSingle, &PC::subscribeVfpDouble, &PC::subscribeVfpQuad, &PC::subscribeVfpSystem}))
        return false;
    // M-profile cores are passed over, even with the flag set, because they have no CP15 system
    // registers.
    if (flag(bervix::kTraceCp15) && tracer->archProfile() != PC::kProfileM &&
        !all({&PC::subscribeCp15Writes, &PC::subscribeCp14Writes, &PC::subscribeMemoryMappedDebugWrites}))
        return false;
    // The byte order belongs to this group, as the memory part needs it for the data of the
    // accesses.
    if (flag(bervix::kTraceLoadsStores) &&
        !all({&PC::subscribeLoads, &PC::subscribeStores, &PC::subscribeEndianness}))
        return false;
    if (flag(bervix::kTraceTagLoadsStores) && !all({&PC::subscribeTagLoads, &PC::subscribeTagStores})) return false;
    if (flag(bervix::kTraceBusAccesses) && !all({&PC::subscribeBusAccessesFirst, &PC::subscribeBusAccessesSecond}))
        return false;
    if (flag(bervix::kTraceEvents)) {
        if (!all({&PC::subscribeExceptions, &PC::subscribeExceptionEnd, &PC::subscribeModeChanges})) return false;
        // Not fatal, unlike its neighbours: exceptions are still traced, merely without the value
        // that the call's immediate would supply.
        if (!tracer->subscribeSyscalls())
            std::fputs("SYSCALL trace not available. Exception value field will be incomplete.\n", stderr);
    }
    if (flag(bervix::kTraceBranches) &&
        !all({&PC::subscribeDirectBranches, &PC::subscribeIndirectBranches, &PC::subscribeExceptionReturns}))
        return false;
    // Subscribed for any core, whatever the flags, since the instruction counts come from here.
    if (!tracer->subscribePeriodic()) return false;
    // hasLocalTime has its answer from the INST subscription above. Without a local time there is
    // nothing that a synchronisation could make stale.
    if (tracer->hasLocalTime() && !tracer->subscribeSync()) return false;
    return !flag(bervix::kTraceGenericEvents) || tracer->subscribeGenericEvents();
}

// ---- the CPU-model family's set-up operations

bool BervixTracePexa::PerComponentPexa::subscribePresent(int row) {
    // These sources are left out silently when the core lacks them.
    YOL::v1::ComponentTraceInterface* core = componentTrace();
    // An absent source gives false here, whereas subscribeRow by itself would count it as success
    // for a kIfPresent row. The caller can thus tell "not traced" from "traced", but not absence
    // from failure.
    return core && core->getTraceSource(Rows::kTable[row].source) && subscribeRow(row);
}

// clang-format off
bool BervixTracePexa::PerComponentPexa::traceCp15Writes64() { return subscribeRow(Rows::kCp15Write64); }
// Unlike the sample, branch-target and packet sources below, this one and the PMU row go straight
// to subscribeRow, so a missing source is warned about.
bool BervixTracePexa::PerComponentPexa::traceDebugEvents() { return subscribeRow(Rows::kDebugEvents); }
bool BervixTracePexa::PerComponentPexa::tracePmuOverflows() { return subscribeRow(Rows::kPmuOverflows); }
bool BervixTracePexa::PerComponentPexa::traceSpeRecorded() { return subscribePresent(Rows::kSpeRecorded); }
bool BervixTracePexa::PerComponentPexa::traceSpeDiscarded() { return subscribePresent(Rows::kSpeDiscarded); }
bool BervixTracePexa::PerComponentPexa::traceBteRejects() { return subscribePresent(Rows::kBteRejects); }
bool BervixTracePexa::PerComponentPexa::traceEtePackets() { return subscribePresent(Rows::kEtePackets); }
// clang-format on

// clang-format off
bool BervixTracePexa::PerComponentPexa::traceTableWalkReads() { return subscribeRow(Rows::kTtbReads); }
// The write rows are marked as ignorable failures in the table, but called this way the failure
// still reaches the caller.
bool BervixTracePexa::PerComponentPexa::traceTableWalkWrites() { return subscribeRow(Rows::kTtbWrites); }
bool BervixTracePexa::PerComponentPexa::traceD128TableWalkReads() { return subscribeRow(Rows::kD128TtbReads); }
bool BervixTracePexa::PerComponentPexa::traceD128TableWalkWrites() { return subscribeRow(Rows::kD128TtbWrites); }
bool BervixTracePexa::PerComponentPexa::traceCacheMaintenance() { return subscribeRow(Rows::kCacheMaintenance); }
bool BervixTracePexa::PerComponentPexa::traceGptLookups() { return subscribeRow(Rows::kGptLookups); }
// This row casts the tracer to BervixTracePexaComponent for its name, so it is offered by the
// component tracers and not by the core's.
bool BervixTracePexa::PerComponentTLB::traceTlbFills() { return subscribeRow(Rows::kTlbFills); }
bool BervixTracePexa::PerComponentTLB::traceTlbEvictions() { return subscribeRow(Rows::kTlbEvictions); }
bool BervixTracePexa::PerComponentWalkCache::traceWalkCacheFills() { return subscribeRow(Rows::kWalkCacheFills); }
bool BervixTracePexa::PerComponentWalkCache::traceWalkCacheEvictions() { return subscribeRow(Rows::kWalkCacheEvictions); }
// clang-format on

bool BervixTracePexa::PerComponentPexa::traceTranslations() {
    // FLUSHALLMAPPINGS_END is subscribed only after the translations have succeeded. Its callback
    // does nothing; the row just has the source followed.
    return subscribeRow(Rows::kTranslations) && subscribeRow(Rows::kFlushAllMappings);
}

// ---- the memory-system set-up operations

bool BervixTracePexaComponent::subscribeAll(std::initializer_list<int> rows) {
    bool ok = true;
    // The call stands to the left of `&&`, so each row is tried even after a failure. With the
    // operands swapped, the first failure would silence the rest. The failureIgnored mark is not
    // looked at here.
    for (int row : rows)
        ok = subscribeRow(row) && ok;
    return ok;
}

bool BervixTracePexa::PerComponentPexa::traceSysregUpdates() {
    // The part and its register names come first, whatever the sources.
    Rows::updates(*this);
    // Stops at the first failure. A core without the 64-bit or 128-bit source still succeeds,
    // because those two rows are skipped when the source is absent; the 32-bit one is warned
    // about.
    return subscribeRow(Rows::kSysregUpdates32) && subscribeRow(Rows::kSysregUpdates64) &&
           subscribeRow(Rows::kSysregUpdates128);
}

// clang-format off
bool BervixTracePexa::PerComponentPexa::traceMemoryReads() { return subscribeRow(Rows::kMemoryReads); }
bool BervixTracePexa::PerComponentPexa::traceMemoryWrites() { return subscribeRow(Rows::kMemoryWrites); }
// The four line operations of a cache share one part and one field list. Each can be subscribed
// alone, and the part is made by whichever comes first.
bool BervixTracePexa::PerComponentCache::traceLineFills() { return subscribeRow(Rows::kCacheLineFills); }
bool BervixTracePexa::PerComponentCache::traceLineEvictions() { return subscribeRow(Rows::kCacheLineEvictions); }
bool BervixTracePexa::PerComponentCache::traceLineCleans() { return subscribeRow(Rows::kCacheLineCleans); }
bool BervixTracePexa::PerComponentCache::traceLineInvalidations() { return subscribeRow(Rows::kCacheLineInvalidations); }
// Uses the same row as the first one in traceCacheAtomics below, so both kinds of component write
// their slave accesses in the same way.
bool BervixTracePexa::PerComponentAtomicOpBusFilter::traceFilterAtomics() { return subscribeRow(Rows::kSlaveAtomics); }
// clang-format on

bool BervixTracePexa::PerComponentPVCache::tracePVCacheEntries() {
    // Makes the part before any source is looked for, so it exists even when all four sources are
    // missing.
    Rows::componentPart<bervix::PvCachePart>(*this);
    return subscribeAll({Rows::kPvAllocLinefills, Rows::kPvAllocWrites, Rows::kPvEntriesInvalid, Rows::kPvEntriesDirty});
}

bool BervixTracePexa::PerComponentPVCache::traceCacheAtomics() {
    // Both are tried, so that a failure of the first still reports the second's.
    return subscribeAll({Rows::kSlaveAtomics, Rows::kFarAtomics});
}

bool BervixTracePexa::PerComponentPVBusLogger::traceBusAccesses() {
    // The part is needed ahead of the rows because the operation names have to be in place before
    // the first access is recorded.
    bervix::BusLoggerPart& part = Rows::busLogger(*this);
    YOL::v1::TraceSource* reads = componentTrace() ? componentTrace()->getTraceSource("READ_ACCESS") : nullptr;
    // A missing source or field leads to a null argument, so the part is told in any case.
    part.nameOperations(reads ? reads->getFieldByName("ACE") : nullptr);
    const std::string& path = componentName();
    const size_t dot = path.rfind('.');
    // The last path component must be exactly "DAP": for "sys.bus.DAP" the last dot is at 7 and
    // the comparison starts at 8. "sys.DAP2" does not match, and a path without dots is compared
    // as a whole.
    const bool dap = path.compare(dot == std::string::npos ? 0 : dot + 1, std::string::npos, "DAP") == 0;
    const bool ok = subscribeAll({Rows::kBusReads, Rows::kBusWrites});
    // `ok` is tested last, so the start rows of a debug access port are tried even when an access
    // row has failed. Other bus loggers leave them out, and their accesses do not end a step.
    return (!dap || subscribeAll({Rows::kBusReadStarts, Rows::kBusWriteStarts})) && ok;
}
