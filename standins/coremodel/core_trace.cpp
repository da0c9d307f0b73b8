#include "standins/coremodel/core_trace.h"

#include "framework/trace/component_trace.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korctmodel {

namespace {

using YOL::v1::FIELD_TYPE_BOOL;
using YOL::v1::FIELD_TYPE_ENUM;
using YOL::v1::FIELD_TYPE_STRING;
using YOL::v1::FIELD_TYPE_UNSIGNED;

constexpr uint16_t kDisassemblySize = 64;
constexpr uint16_t kMaxAccessData = 256;
constexpr unsigned kStackPointerId = 31;
constexpr uint8_t kResponseOk = 1;
constexpr uint8_t kLockNone = 0, kLockExclusive = 1;
constexpr uint8_t kDataSide = 1;
constexpr uint8_t kDeviceMemory = 0, kNormalMemory = 1; // MEMTYPE values
constexpr uint32_t kModeBits = 0xf;                      // PSTATE.M of an AArch64 state: EL and SPSel

uint8_t modeOfPstate(uint32_t pstate) {
    return uint8_t(pstate & kModeBits);
}

void addModeNames(vk::EventSourceBase& source, int32_t field) {
    source.addFieldEnumValue(field, 0, "EL0t");
    source.addFieldEnumValue(field, 4, "EL1t");
    source.addFieldEnumValue(field, 5, "EL1h");
}

// Two lower-case hexadecimal digits of each byte value, the first in the lower byte.
constexpr std::array<uint16_t, 256> kHexPairs = [] {
    std::array<uint16_t, 256> pairs{};
    constexpr char kDigits[] = "0123456789abcdef";
    for (unsigned n = 0; n < 256; ++n)
        pairs[n] = uint16_t(uint8_t(kDigits[n >> 4]) | uint8_t(kDigits[n & 15]) << 8);
    return pairs;
}();

// ".inst 0x" and the opcode's 8 lower-case digits: on every traced instruction, so without the
// C library's formatted output, and two digits at a time, from a table.
void disassemble(char* text, uint32_t opcode) {
    static const char kPrefix[] = ".inst 0x";
    std::memcpy(text, kPrefix, sizeof kPrefix - 1);
    const uint64_t digits =
        uint64_t(kHexPairs[opcode >> 24]) | uint64_t(kHexPairs[(opcode >> 16) & 0xff]) << 16 |
        uint64_t(kHexPairs[(opcode >> 8) & 0xff]) << 32 | uint64_t(kHexPairs[opcode & 0xff]) << 48;
    std::memcpy(text + sizeof kPrefix - 1, &digits, sizeof digits);
    text[sizeof kPrefix - 1 + 8] = 0;
}

void addIsetNames(vk::EventSourceBase& source, int32_t field) {
    source.addFieldEnumValue(field, 0, "A32");
    source.addFieldEnumValue(field, 1, "T32");
    source.addFieldEnumValue(field, CoreTrace::kIsetA64, "A64");
}

// The entries of the vector table, by their offset from VBAR_EL1.
void addVectorNames(vk::EventSourceBase& source, int32_t field) {
    static const char* const kOrigins[] = {"CUR_SP0", "CUR_SPX", "LOWER_A64", "LOWER_A32"};
    static const char* const kKinds[] = {"SYNC", "IRQ", "FIQ", "SERROR"};
    static const std::vector<std::string> names = [] {
        std::vector<std::string> made;
        for (const char* origin : kOrigins)
            for (const char* kind : kKinds)
                made.push_back(std::string(kind) + "_" + origin);
        return made;
    }();
    for (size_t n = 0; n < names.size(); ++n)
        source.addFieldEnumValue(field, uint32_t(n * 0x80), names[n].c_str());
}

// REGNUM of "SYSREG_WRITE64": op0, CRn, CRm, op2 and op1 from the top down.
uint32_t registerNumber(const a64::Core::SystemRegister& r) {
    return uint32_t(r.op0) << 14 | uint32_t(r.crn) << 10 | uint32_t(r.crm) << 6 | uint32_t(r.op2) << 3 | r.op1;
}

// Exclusive loads and stores: the load/store exclusive group without its ordered-only forms.
bool exclusiveAccess(uint32_t opcode) {
    return (opcode & 0x3f800000u) == 0x08000000u;
}

// The element of an access of `size` bytes: a pair's register (4 bytes for W, 8 for X; the pair is
// one access), else the access itself.
unsigned elementSize(uint32_t opcode, unsigned size) {
    unsigned element = size;
    if ((opcode & 0x3c000000u) == 0x28000000u) // LDP, STP, LDNP, STNP, LDPSW
        element = (opcode >> 31) ? 8 : 4;
    else if ((opcode & 0x3f200000u) == 0x08200000u) // LDXP, STXP and their acquire and release forms
        element = (opcode >> 30) & 1 ? 8 : 4;
    return element < size ? element : size;
}

// The enumerations keep the names' addresses: names that live as long as the process.
const std::vector<std::string>& generalRegisterNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> made;
        for (unsigned n = 0; n < kStackPointerId; ++n)
            made.push_back("X" + std::to_string(n));
        made.push_back("SP");
        return made;
    }();
    return names;
}

const std::vector<std::string>& systemRegisterNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> made;
        for (const a64::Core::SystemRegister& r : a64::Core::kSystemRegisters) {
            std::string name = r.name;
            for (char& c : name)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            made.push_back(name);
        }
        return made;
    }();
    return names;
}

// SPSR_EL1 has a source of its own, "SPSR".
const size_t kSpsrIndex = [] {
    for (size_t n = 0; n < a64::Core::kSystemRegisterCount; ++n)
        if (std::strcmp(a64::Core::kSystemRegisters[n].name, "spsr_el1") == 0) return n;
    return a64::Core::kSystemRegisterCount;
}();

// The cache maintenance instructions (SYS with CRn 7) the interpreter accepts and runs as no-ops.
enum : uint8_t { kInstructionCache = 0 };
enum : uint8_t { kCacheInvalidate, kCacheClean, kCacheCleanInvalidate };
enum : uint8_t { kCacheToPoC, kCacheToPoU, kCacheBySetWay, kCacheAll, kCacheAllInnerShareable };
struct CacheMaintenance {
    uint8_t op1, crm, op2, side, function, scope;
};
constexpr CacheMaintenance kCacheMaintenance[] = {
    {0, 1, 0, kInstructionCache, kCacheInvalidate, kCacheAllInnerShareable}, // IC IALLUIS
    {0, 5, 0, kInstructionCache, kCacheInvalidate, kCacheAll},               // IC IALLU
    {3, 5, 1, kInstructionCache, kCacheInvalidate, kCacheToPoU},             // IC IVAU
    {0, 6, 1, kDataSide, kCacheInvalidate, kCacheToPoC},                    // DC IVAC
    {0, 6, 2, kDataSide, kCacheInvalidate, kCacheBySetWay},                 // DC ISW
    {0, 10, 2, kDataSide, kCacheClean, kCacheBySetWay},                     // DC CSW
    {0, 14, 2, kDataSide, kCacheCleanInvalidate, kCacheBySetWay},           // DC CISW
    {3, 10, 1, kDataSide, kCacheClean, kCacheToPoC},                        // DC CVAC
    {3, 11, 1, kDataSide, kCacheClean, kCacheToPoU},                        // DC CVAU
    {3, 14, 1, kDataSide, kCacheCleanInvalidate, kCacheToPoC},              // DC CIVAC
};

const CacheMaintenance* cacheMaintenanceOf(uint32_t opcode) {
    if ((opcode & 0xfff8f000u) != 0xd5087000u) return nullptr; // SYS #op1, C7, Cm, #op2
    for (const CacheMaintenance& m : kCacheMaintenance)
        if (((opcode >> 16) & 7) == m.op1 && ((opcode >> 8) & 15) == m.crm && ((opcode >> 5) & 7) == m.op2) return &m;
    return nullptr;
}

enum class Branch { None, Direct, Conditional, Indirect };

// What kind of branch an opcode is (exception returns are reported as such, not here).
Branch branchOf(uint32_t opcode) {
    if ((opcode & 0x7c000000u) == 0x14000000u) return Branch::Direct;      // B, BL
    if ((opcode & 0xff000010u) == 0x54000000u) return Branch::Conditional; // B.cond
    if ((opcode & 0x7e000000u) == 0x34000000u) return Branch::Conditional; // CBZ, CBNZ
    if ((opcode & 0x7e000000u) == 0x36000000u) return Branch::Conditional; // TBZ, TBNZ
    if ((opcode & 0xff9ffc1fu) == 0xd61f0000u) return Branch::Indirect;    // BR, BLR, RET
    return Branch::None;
}

// Whether a conditional branch (B.cond, CB(N)Z, TB(N)Z) was taken.  It writes no register or flag,
// so the state after it tells; the next PC does not when the target is the next instruction.
bool conditionalTaken(const a64::Core& core, uint32_t opcode) {
    const bool negated = (opcode >> 24) & 1; // CBNZ, TBNZ
    const uint64_t value = core.x(opcode & 31);
    if ((opcode & 0x7e000000u) == 0x34000000u) // CBZ, CBNZ: 32 or 64 bits of Rt
        return ((opcode >> 31 ? value : uint32_t(value)) != 0) == negated;
    if ((opcode & 0x7e000000u) == 0x36000000u) // TBZ, TBNZ: bit b5:b40 of Rt
        return ((value >> (((opcode >> 26) & 32) | ((opcode >> 19) & 31))) & 1) == negated;
    const uint32_t flags = core.nzcv() >> 28;
    const bool n = flags & 8, z = flags & 4, c = flags & 2, v = flags & 1;
    const unsigned cond = opcode & 15;
    const bool holds[] = {z, c, n, v, c && !z, n == v, !z && n == v, true};
    return holds[cond >> 1] != ((cond & 1) && cond != 15);
}


// Sources the instruction trace looks for on every A64 core that these cores never have (AArch32
// coprocessors, translation table walks, memory-mapped debug, debug events, PMU overflows):
// declared with the fields the trace subscribes to, as such a core lays them out, and never
// fired, so that a traced run says nothing of them.
struct AbsentField {
    const char* name;
    uint32_t type;
    uint16_t size, maxSize;
};
constexpr AbsentField absentField(const char* name, uint16_t size, uint32_t type = FIELD_TYPE_UNSIGNED) {
    return {name, type, size, 0};
}
constexpr AbsentField absentFlag(const char* name) {
    return absentField(name, 1, FIELD_TYPE_BOOL);
}
constexpr AbsentField kRegisterName = {"REG_NAME", FIELD_TYPE_STRING, 0, 64};
// Up to the first field without a name.
struct AbsentFields {
    AbsentField field[10];
};
// A table walk's: the side, the descriptor's kind (not of a 128-bit one), the stage and level, the
// descriptor's address and data, whether the walk aborted (a read), the output address, the regime.
constexpr AbsentFields walkFields(bool d128, bool read) {
    AbsentFields out{};
    int n = 0;
    out.field[n++] = absentField("SIDE", 1);
    if (!d128) out.field[n++] = absentField("DESC_KIND", 1);
    out.field[n++] = absentField("STAGE", 1);
    out.field[n++] = absentField("LEVEL", 1);
    out.field[n++] = absentField("PADDR", 8);
    if (d128) {
        out.field[n++] = absentField("DATA_HIGH", 8);
        out.field[n++] = absentField("DATA_LOW", 8);
    } else {
        out.field[n++] = absentField("DATA", 8);
    }
    if (read) out.field[n++] = absentFlag("ABORTED");
    out.field[n++] = absentField("OUTADDR", 8);
    out.field[n++] = absentField("REGIME_EL", 1);
    return out;
}
constexpr AbsentFields kWalkRead = walkFields(false, true), kWalkWrite = walkFields(false, false),
                       kD128WalkRead = walkFields(true, true), kD128WalkWrite = walkFields(true, false);
struct AbsentSource {
    const char* name;
    const char* description;
    AbsentFields fields;
};
const AbsentSource kAbsentSources[] = {
    {"CORE_REGS", "32-bit general registers an instruction changed (the core has none)",
     {absentField("PHYS_ID", 4, FIELD_TYPE_ENUM), absentField("VALUE", 4)}},
    {"CP15_WRITE", "AArch32 CP15 register writes (the core has none)",
     {absentField("CRn", 1), absentField("opc1", 1), absentField("CRm", 1), absentField("opc2", 1), absentField("NS", 1), absentField("VALUE", 4),
      absentField("UPDATED_VALUE", 4), absentFlag("UNDEF"), kRegisterName}},
    {"CP14_WRITE", "AArch32 CP14 register writes (the core has none)",
     {absentField("CRn", 1), absentField("opc1", 1), absentField("CRm", 1), absentField("opc2", 1), absentField("NS", 1), absentField("VALUE", 4),
      absentField("UPDATED_VALUE", 4), absentFlag("UNDEF"), kRegisterName}},
    {"CP15_WRITE64", "AArch32 64-bit CP15 register writes (the core has none)",
     {absentField("CRm", 1), absentField("opc", 1), absentField("NS", 1), absentField("VALUE", 8), absentField("UPDATED_VALUE", 8),
      kRegisterName}},
    {"MEMMAP_DEBUG_WRITE", "Memory-mapped debug register writes (the core has none)",
     {absentField("ADDR", 8), absentFlag("EXT"), absentField("VALUE", 4), absentFlag("UNDEF"), kRegisterName}},
    {"MMU_TTB_READ", "Translation table reads (the core has no MMU)", kWalkRead},
    {"MMU_TTB_WRITE", "Translation table writes (the core has no MMU)", kWalkWrite},
    {"MMU_D128_TTB_READ", "128-bit translation table reads (the core has no MMU)", kD128WalkRead},
    {"MMU_D128_TTB_WRITE", "128-bit translation table writes (the core has no MMU)", kD128WalkWrite},
    {"FLUSHALLMAPPINGS_END", "All translations were flushed (the core has no MMU)", {}},
    {"SYSREG_UPDATE32", "32-bit system register updates (the core reports its writes as SYSREG_WRITE64)",
     {absentField("REG", 4), absentField("VALUE", 4)}},
    {"DEBUG_EVENT", "Debug events (the core has none)", {absentField("EVENT", 4), absentField("VALUE", 8)}},
    {"PMU_COUNTER_OVERFLOW", "PMU counter overflows (the core has no PMU)",
     {absentField("INDEX", 4), absentField("EVENT_ID", 4)}},
};

} // namespace

// Answers a state query with one record of `values` (field n takes values[n]): false when answered.
static bool answerState(YOL::v1::EventClass* eventClass, void* argument, const std::vector<uint64_t>& values) {
    auto* request = static_cast<YOL::v1::StateQuery*>(argument);
    if (!request || !request->callback || !eventClass) return true;
    std::vector<uint8_t> record(eventClass->getRecordSize());
    const uint16_t id = eventClass->getId();
    std::memcpy(record.data(), &id, sizeof id);
    for (uint32_t n = 0; n < eventClass->getNumFields(); ++n) {
        const YOL::v1::EventFieldType* field = eventClass->getField(int32_t(n));
        const uint64_t offset = eventClass->getFieldOffset(int32_t(n));
        const int32_t index = field->getIndex();
        if (index < 0 || size_t(index) >= values.size() || field->getSize() > sizeof(uint64_t) ||
            offset + field->getSize() > record.size())
            continue;
        std::memcpy(record.data() + offset, &values[size_t(index)], field->getSize()); // little-endian
    }
    request->callback(request->userData, eventClass, record.data());
    return false;
}

// A source that keeps no events of its own but answers state queries with one record of the
// core's current values (field n takes values()[n]).
class CoreTrace::StateSource : public vk::EventSourceBase {
public:
    StateSource(const char* name, const char* description, std::function<std::vector<uint64_t>()> values)
        : vk::EventSourceBase(name, description), values_(std::move(values)) {}

    bool onEventClassQuery(YOL::v1::EventClass* eventClass, uint32_t query, void* argument) override {
        if (query != YOL::v1::kStateQuery) return true;
        return answerState(eventClass, argument, values_());
    }

private:
    std::function<std::vector<uint64_t>()> values_;
};

// "PERIODIC": the instruction count after each slice.  Its listeners may say from which count on
// they next need it (kFiringFromQuery); while every callback said so, the counts below are left
// out, and the core may run ahead up to that count.  A state query answers the count of the last
// slice, fired or not.
class CoreTrace::PeriodicSource : public vk::EventSource<uint64_t> {
public:
    PeriodicSource() : vk::EventSource<uint64_t>("PERIODIC", "The instruction count, once per quantum") {}

    YOL::v1::EventClass* createEventClass(uint32_t mask) override {
        YOL::v1::EventClass* made = vk::EventSource<uint64_t>::createEventClass(mask);
        if (made && std::none_of(waits_.begin(), waits_.end(), [made](const Wait& w) { return w.eventClass == made; }))
            waits_.push_back(Wait{static_cast<vk::VKEventClass*>(made)});
        return made;
    }

    bool onEventClassQuery(YOL::v1::EventClass* eventClass, uint32_t query, void* argument) override {
        if (query == YOL::v1::kStateQuery) return answerState(eventClass, argument, {last_});
        if (query != YOL::v1::kFiringFromQuery || !argument) return true;
        const uint64_t from = *static_cast<const uint64_t*>(argument);
        for (Wait& w : waits_) {
            if (w.eventClass != eventClass) continue;
            // Within an event every callback of the class answers (the lowest count holds); outside
            // one a count can only come nearer.
            w.from = firing_ && w.answers == 0 ? from : std::min(w.from, from);
            if (firing_) ++w.answers;
        }
        if (!firing_) settle();
        return false;
    }

    // A callback came or went: every listener has the next event.
    void onCallbacksChanged(bool, bool) override {
        for (Wait& w : waits_)
            w.from = 0;
        from_ = 0;
    }

    // Whether the count of a slice's end is to be fired.
    bool due(uint64_t count) const { return needsFiring() && reached(count); }
    // Quanta of `quantum` instructions from `count` of which only the last may end where the source
    // is due.
    uint64_t quantaBeforeDue(uint64_t count, uint64_t quantum) const {
        if (!needsFiring()) return UINT64_MAX;
        if (reached(count) || quantum == 0) return 1;
        return (from_ - count - 1) / quantum + 1;
    }
    // The end of a slice at `count`: fired when due.
    void slice(uint64_t count) {
        if (!needsFiring()) return;
        last_ = count;
        if (!due(count)) return;
        for (Wait& w : waits_)
            w.answers = 0;
        firing_ = true;
        fire(count);
        firing_ = false;
        lastFired_ = count;
        // A callback that did not answer needs every event.
        for (Wait& w : waits_)
            if (w.answers < w.eventClass->getNumLiveCallbacks()) w.from = 0;
        settle();
    }

private:
    // Whether a slice's end at `count` fires whatever the listeners asked: the count came (or went
    // back below the last firing), or a bypass or counter needs every firing.
    bool reached(uint64_t count) const {
        return count >= from_ || count < lastFired_ || getBypassState() != BypassOff || counted();
    }

    struct Wait {
        vk::VKEventClass* eventClass;
        uint64_t from = 0;
        size_t answers = 0;
    };
    void settle() {
        from_ = UINT64_MAX;
        for (const Wait& w : waits_)
            if (w.eventClass->getNumLiveCallbacks()) from_ = std::min(from_, w.from);
    }

    std::vector<Wait> waits_;
    uint64_t from_ = 0;      // the lowest count any callback waits for
    uint64_t lastFired_ = 0; // a count below it (the core was reset) is fired
    uint64_t last_ = 0;
    bool firing_ = false;
};

CoreTrace::CoreTrace(vk::ComponentTrace& owner, a64::Core& core, uint64_t quantumSize,
                     std::function<uint64_t()> localTime)
    : core_(core), localTime_(std::move(localTime)),
      coreInfo_(std::make_unique<StateSource>("CORE_INFO", "Information about the core",
                                              [quantumSize] {
                                                  // A64, VMSA, the quantum, no RME
                                                  return std::vector<uint64_t>{2, 0, quantumSize, 0};
                                              })),
      // The interpreter reads and writes data little-endian whatever SCTLR_EL1 says.
      endian_(std::make_unique<StateSource>("CORE_ENDIAN", "Data endianness",
                                            [] { return std::vector<uint64_t>{0}; })),
      inst_("INST", "Executed instructions"), instStart_("INST_START", "An instruction begins"),
      instEnd_("INST_END", "An instruction has ended"),
      ccfail_("CCFAIL", "An instruction failed its condition"),
      periodic_(std::make_unique<PeriodicSource>()),
      syscall_("SYSCALL", "A supervisor, hypervisor or secure monitor call"),
      sync_("SYNC", "The core's local time was folded into the simulation time"),
      exception_("EXCEPTION", "An exception or interrupt is taken"),
      exceptionEnd_("EXCEPTION_END", "The entry into an exception is complete"),
      exceptionReturn_("EXCEPTION_RETURN", "An exception return"),
      modeChange_("MODE_CHANGE", "The processor mode changed"),
      directBranch_("BRA_DIR", "A taken direct branch"), indirectBranch_("BRA_INDIR", "A taken indirect branch"),
      loads_("CORE_LOADS", "Data loads"), stores_("CORE_STORES", "Data stores"),
      translation_("MMU_TRANS", "The translation of a data access"),
      maintenance_("CACHE_MAINTENANCE_OP", "A cache maintenance instruction (the core has no caches)"),
      registers64_("CORE_REGS64", "General registers an instruction changed"),
      cpsr_("CPSR", "PSTATE after an instruction that changed it"),
      spsr_("SPSR", "A changed saved program status register"),
      systemWrites_("SYSREG_WRITE64", "System registers an instruction changed"),
      systemWrites128_("SYSREG_WRITE128", "128-bit system registers an instruction changed (the core has none)") {
    const int32_t profile = coreInfo_->addField("ARCH_PROFILE", "Architecture profile", FIELD_TYPE_ENUM, 4, 0);
    coreInfo_->addFieldEnumValue(profile, 0, "AR");
    coreInfo_->addFieldEnumValue(profile, 1, "M");
    coreInfo_->addFieldEnumValue(profile, 2, "A64");
    const int32_t memory = coreInfo_->addField("MEM_ARCH", "Memory architecture", FIELD_TYPE_ENUM, 4, 0);
    coreInfo_->addFieldEnumValue(memory, 0, "VMSA");
    coreInfo_->addFieldEnumValue(memory, 1, "PMSA");
    coreInfo_->addField("QUANTUM_SIZE", "Instructions per quantum", FIELD_TYPE_UNSIGNED, 8, 0);
    const int32_t features = coreInfo_->addField("DETAILED_CORE_FEATURES", "Core features", FIELD_TYPE_ENUM, 8, 0);
    coreInfo_->addFieldEnumValue(features, 1, "HAS_RME");
    endian_->addField("BE8", "Data accesses are big-endian", FIELD_TYPE_BOOL, 1, 0);

    inst_.addField("PC", "Program counter", FIELD_TYPE_UNSIGNED, 8, 0);
    inst_.addField("OPCODE", "Instruction encoding", FIELD_TYPE_UNSIGNED, 4, 0);
    addModeNames(inst_, inst_.addField("MODE", "Processor mode", FIELD_TYPE_ENUM, 1, 0));
    addIsetNames(inst_, inst_.addField("ISET", "Instruction set", FIELD_TYPE_ENUM, 1, 0));
    inst_.addField("NS", "Non-secure", FIELD_TYPE_BOOL, 1, 0);
    const int32_t security = inst_.addField("SECURITY_STATE", "Security state", FIELD_TYPE_ENUM, 1, 0);
    inst_.addFieldEnumValue(security, 0, "Secure");
    inst_.addFieldEnumValue(security, 1, "NonSecure");
    inst_.addFieldEnumValue(security, 2, "Root");
    inst_.addFieldEnumValue(security, 3, "Realm");
    inst_.addField("ITSTATE", "IT block state (0 in A64)", FIELD_TYPE_UNSIGNED, 1, 0);
    inst_.addField("INST_COUNT", "Instructions retired before this one", FIELD_TYPE_UNSIGNED, 8, 0);
    inst_.addField("LOCAL_TIME", "Time of the instruction within the quantum in scheduler ticks",
                   FIELD_TYPE_UNSIGNED, 8, 0);
    inst_.addField("DISASS", "Disassembly", FIELD_TYPE_STRING, 0, kDisassemblySize);
    inst_.addField("SIZE", "Instruction size in bytes", FIELD_TYPE_UNSIGNED, 1, 0);
    inst_.addField("PADDR", "Physical address", FIELD_TYPE_UNSIGNED, 8, 0);
    inst_.addField("NSDESC", "Physical address space is non-secure", FIELD_TYPE_BOOL, 1, 0);
    inst_.addField("PADDR2", "Physical address of a second part", FIELD_TYPE_UNSIGNED, 8, 0);
    inst_.addField("NSDESC2", "Second part non-secure", FIELD_TYPE_BOOL, 1, 0);
    for (vk::EventSource<uint64_t>* source : {&instStart_, &instEnd_, &ccfail_})
        source->addField("PC", "Program counter", FIELD_TYPE_UNSIGNED, 8, 0);
    periodic_->addField("INST_COUNT", "Instructions retired", FIELD_TYPE_UNSIGNED, 8, 0);
    syscall_.addField("IMM", "The call's immediate", FIELD_TYPE_UNSIGNED, 4, 0);
    syscall_.addField("PC", "Address of the call", FIELD_TYPE_UNSIGNED, 8, 0);
    sync_.addField("TIME", "Simulation time in scheduler ticks", FIELD_TYPE_UNSIGNED, 8, 0);

    exception_.addField("PC", "Preferred return address (ELR_EL1)", FIELD_TYPE_UNSIGNED, 8, 0);
    addVectorNames(exception_, exception_.addField("VECTOR", "Vector table entry taken (offset from VBAR_EL1)",
                                                   FIELD_TYPE_ENUM, 2, 0));
    exception_.addField("SYNDROME", "ESR_EL1 of a synchronous exception, 0 for an interrupt",
                        FIELD_TYPE_UNSIGNED, 4, 0);
    exceptionEnd_.addField("PC", "Address of the handler", FIELD_TYPE_UNSIGNED, 8, 0);
    exceptionReturn_.addField("PC", "Address of the exception return", FIELD_TYPE_UNSIGNED, 8, 0);
    addIsetNames(exceptionReturn_, exceptionReturn_.addField("ISET", "Instruction set", FIELD_TYPE_ENUM, 1, 0));
    exceptionReturn_.addField("TARGET_PC", "Where execution continues", FIELD_TYPE_UNSIGNED, 8, 0);
    addIsetNames(exceptionReturn_,
                 exceptionReturn_.addField("TARGET_ISET", "Instruction set returned to", FIELD_TYPE_ENUM, 1, 0));
    exceptionReturn_.addField("INST_COUNT", "Instructions retired before the return", FIELD_TYPE_UNSIGNED, 8, 0);
    addModeNames(modeChange_, modeChange_.addField("MODE", "The new processor mode", FIELD_TYPE_ENUM, 1, 0));
    for (BranchSource* source : {&directBranch_, &indirectBranch_}) {
        source->addField("PC", "Address of the branch", FIELD_TYPE_UNSIGNED, 8, 0);
        source->addField("TARGET_PC", "Branch target", FIELD_TYPE_UNSIGNED, 8, 0);
        addIsetNames(*source, source->addField("TARGET_ISET", "Instruction set of the target", FIELD_TYPE_ENUM, 1, 0));
        source->addField("INST_COUNT", "Instructions retired before the branch", FIELD_TYPE_UNSIGNED, 8, 0);
    }
    for (AccessSource* source : {&loads_, &stores_}) {
        source->addField("VADDR", "Virtual address", FIELD_TYPE_UNSIGNED, 8, 0);
        const int32_t response = source->addField("RESPONSE", "Bus response", FIELD_TYPE_ENUM, 1, 0);
        source->addFieldEnumValue(response, 0, "ABORTED");
        source->addFieldEnumValue(response, kResponseOk, "OK");
        source->addFieldEnumValue(response, 2, "FAILED");
        const int32_t lock = source->addField("LOCK", "Access kind", FIELD_TYPE_ENUM, 1, 0);
        source->addFieldEnumValue(lock, kLockNone, "NORMAL");
        source->addFieldEnumValue(lock, kLockExclusive, "EXCLUSIVE");
        source->addField("TRANS", "Unprivileged access of privileged code", FIELD_TYPE_BOOL, 1, 0);
        source->addField("SIZE", "Access size in bytes", FIELD_TYPE_UNSIGNED, 2, 0);
        source->addField("ELEMENT_SIZE", "Element size in bytes", FIELD_TYPE_UNSIGNED, 2, 0);
        source->addField("DATA", "The bytes in memory order", FIELD_TYPE_UNSIGNED, 0, kMaxAccessData);
    }
    {
        struct Field {
            const char* name;
            uint16_t size;
        };
        static const Field kTranslationFields[] = {
            {"SIDE", 1},          {"PAGESIZE", 1},        {"VADDR", 8},         {"PADDR", 8},
            {"ASID", 2},          {"VMID", 2},            {"Hyp", 1},           {"nG", 1},
            {"NSDESC", 1},        {"MEMTYPE", 1},         {"OUTERCACHE_TYPE", 1}, {"OUTERCACHE_RA", 1},
            {"OUTERCACHE_WA", 1}, {"INNERCACHE_TYPE", 1}, {"INNERCACHE_RA", 1}, {"INNERCACHE_WA", 1},
            {"SH", 1}};
        for (const Field& field : kTranslationFields) {
            const bool named = !std::strcmp(field.name, "MEMTYPE") || !std::strcmp(field.name, "SIDE");
            translation_.addField(field.name, "Translation of a data access (the MMU is off: flat)",
                                  named ? FIELD_TYPE_ENUM : FIELD_TYPE_UNSIGNED, field.size, 0);
        }
        translation_.addFieldEnumValue(0, 0, "INSTRUCTION");
        translation_.addFieldEnumValue(0, kDataSide, "DATA");
        translation_.addFieldEnumValue(9, kDeviceMemory, "Device-nGnRnE");
        translation_.addFieldEnumValue(9, kNormalMemory, "Normal");
    }
    {
        const int32_t side = maintenance_.addField("SIDE", "Cache", FIELD_TYPE_ENUM, 1, 0);
        maintenance_.addFieldEnumValue(side, kInstructionCache, "INSTRUCTION");
        maintenance_.addFieldEnumValue(side, kDataSide, "DATA");
        const int32_t function = maintenance_.addField("FUNCTION", "Operation", FIELD_TYPE_ENUM, 1, 0);
        maintenance_.addFieldEnumValue(function, kCacheInvalidate, "INVALIDATE");
        maintenance_.addFieldEnumValue(function, kCacheClean, "CLEAN");
        maintenance_.addFieldEnumValue(function, kCacheCleanInvalidate, "CLEAN_INVALIDATE");
        const int32_t scope = maintenance_.addField("SCOPE", "What the operation covers", FIELD_TYPE_ENUM, 1, 0);
        maintenance_.addFieldEnumValue(scope, kCacheToPoC, "VA_POC");
        maintenance_.addFieldEnumValue(scope, kCacheToPoU, "VA_POU");
        maintenance_.addFieldEnumValue(scope, kCacheBySetWay, "SET_WAY");
        maintenance_.addFieldEnumValue(scope, kCacheAll, "ALL");
        maintenance_.addFieldEnumValue(scope, kCacheAllInnerShareable, "ALL_IS");
        maintenance_.addField("DATA", "The operand register (an address or a set/way)", FIELD_TYPE_UNSIGNED, 8, 0);
    }
    const int32_t id = registers64_.addField("ID", "Register", FIELD_TYPE_ENUM, 1, 0);
    for (unsigned n = 0; n <= kStackPointerId; ++n)
        registers64_.addFieldEnumValue(id, n, generalRegisterNames()[n].c_str());
    registers64_.addField("VALUE", "The new value", FIELD_TYPE_UNSIGNED, 8, 0);
    cpsr_.addField("VALUE", "PSTATE in the form of SPSR_EL1", FIELD_TYPE_UNSIGNED, 4, 0);
    spsr_.addField("VALUE", "The new value", FIELD_TYPE_UNSIGNED, 4, 0);
    addModeNames(spsr_, spsr_.addField("MODE", "The mode whose SPSR changed", FIELD_TYPE_ENUM, 1, 0));
    const int32_t regnum = systemWrites_.addField("REGNUM", "Register (op0, CRn, CRm, op2, op1)", FIELD_TYPE_ENUM, 4, 0);
    for (size_t n = 0; n < a64::Core::kSystemRegisterCount; ++n)
        if (n != kSpsrIndex)
            systemWrites_.addFieldEnumValue(regnum, registerNumber(a64::Core::kSystemRegisters[n]),
                                            systemRegisterNames()[n].c_str());
    systemWrites_.addField("VALUE", "The value written", FIELD_TYPE_UNSIGNED, 8, 0);
    systemWrites_.addField("UPDATED_VALUE", "The register's value after the write", FIELD_TYPE_UNSIGNED, 8, 0);
    systemWrites128_.addField("REGNUM", "Register (op0, CRn, CRm, op2, op1)", FIELD_TYPE_ENUM, 4, 0);
    systemWrites128_.addField("VALUE", "The value written", FIELD_TYPE_UNSIGNED, 16, 0);
    systemWrites128_.addField("UPDATED_VALUE", "The register's value after the write", FIELD_TYPE_UNSIGNED, 16, 0);

    instructionSources_ = {&inst_,        &instStart_,      &instEnd_,       &ccfail_,       &syscall_,
                           &exception_,   &exceptionEnd_,   &exceptionReturn_, &modeChange_, &directBranch_,
                           &indirectBranch_, &loads_,       &stores_,        &translation_,  &maintenance_,
                           &registers64_,
                           &cpsr_,        &spsr_,           &systemWrites_};
    // Whether the bypass (the environment's choice) wants every event is settled now: an undecided
    // source would otherwise keep the core in its slow, traced mode.
    std::vector<vk::EventSourceBase*> all = instructionSources_;
    all.insert(all.end(), {periodic_.get(), &sync_});
    for (vk::EventSourceBase* source : all) {
        source->checkTraceBypass();
        bypassed_ = bypassed_ || source->getBypassState() != vk::EventSourceBase::BypassOff;
    }
    // One flag for the slice's question, however many sources ask the core to run traced; "INST"
    // and "INST_END" only when more than count pointers listen (instructionLevel).
    for (vk::EventSourceBase* source : instructionSources_)
        if (source != &inst_ && source != &instEnd_)
            instructionLevel_.addInputAndUpdate(&source->getActivationMonitor(), true);
    for (vk::EventSourceBase* source : std::initializer_list<vk::EventSourceBase*>{
             &modeChange_, &registers64_, &cpsr_, &spsr_, &systemWrites_})
        registersFollowed_.addInputAndUpdate(&source->getActivationMonitor(), true);

    owner.addTraceSource(coreInfo_.get());
    for (vk::EventSourceBase* source : std::initializer_list<vk::EventSourceBase*>{
             &inst_, &instStart_, &instEnd_, &ccfail_, periodic_.get(), &syscall_, endian_.get(), &sync_, &exception_,
             &exceptionEnd_, &exceptionReturn_, &modeChange_, &directBranch_, &indirectBranch_, &loads_, &stores_,
             &translation_, &maintenance_, &registers64_, &cpsr_, &spsr_, &systemWrites_, &systemWrites128_})
        owner.addTraceSource(source);
    for (const AbsentSource& absent : kAbsentSources) {
        absent_.push_back(std::make_unique<vk::EventSourceBase>(absent.name, absent.description));
        for (const AbsentField* field = absent.fields.field; field->name; ++field)
            absent_.back()->addField(field->name, field->name, field->type, field->size, field->maxSize);
        owner.addTraceSource(absent_.back().get());
    }
}

CoreTrace::~CoreTrace() {
    instructionLevel_.removeAllInputs();
    registersFollowed_.removeAllInputs();
}

bool CoreTrace::anyBypassed() const {
    for (const vk::EventSourceBase* source : instructionSources_)
        if (source->needsFiring()) return true;
    return false;
}

void CoreTrace::periodic() {
    periodic_->slice(core_.instructionCount());
}

void CoreTrace::followCounts() {
    const bool inst = inst_.needsFiring() && inst_.countPointersOnly();
    const bool instEnd = instEnd_.needsFiring() && instEnd_.countPointersOnly();
    // Counted one by one until now.
    if (inst && !bulkInst_) instCounted_ = core_.instructionCount();
    if (instEnd && !bulkInstEnd_) instEndCounted_ = core_.instructionCount();
    bulkInst_ = inst;
    bulkInstEnd_ = instEnd;
}

void CoreTrace::countInBulk(bool inInstruction) {
    const uint64_t now = core_.instructionCount();
    if (bulkInst_) {
        // "INST" counts an instruction as it begins: the one in progress, or the one that stopped
        // the core.
        const uint64_t to = now + (inInstruction || core_.stoppedInInstruction() ? 1 : 0);
        if (to > instCounted_) {
            inst_.countFirings(to - instCounted_);
            instCounted_ = to;
        }
    }
    if (bulkInstEnd_ && now > instEndCounted_) {
        instEnd_.countFirings(now - instEndCounted_);
        instEndCounted_ = now;
    }
}

void CoreTrace::countsRebased() {
    instCounted_ = instEndCounted_ = core_.instructionCount();
}

bool CoreTrace::periodicListened() const {
    return periodic_->needsFiring();
}

uint64_t CoreTrace::quantaBeforePeriodic(uint64_t quantum) const {
    return periodic_->quantaBeforeDue(core_.instructionCount(), quantum);
}

uint8_t CoreTrace::mode() const {
    return modeOfPstate(core_.modeBits());
}

void CoreTrace::capture(Registers& registers) const {
    for (unsigned n = 0; n < kStackPointerId; ++n)
        registers.x[n] = core_.x(n);
    registers.x[kStackPointerId] = core_.sp();
    registers.pstate = core_.pstate();
    registers.systemWrites = core_.systemRegisterWrites();
    for (size_t n = 0; n < a64::Core::kSystemRegisterCount; ++n)
        registers.system[n] = core_.systemRegister(n);
}

void CoreTrace::reportRegisters() {
    if (!registersFollowed()) {
        primed_ = false;
        return;
    }
    if (!primed_) {
        capture(last_);
        primed_ = true;
        return;
    }
    // On every instruction: each register is compared where the core keeps it, with plain 64-bit
    // loads (the core has just stored them one by one: wider loads would wait for those stores),
    // and only a changed one is reported and kept, in register order.  Mostly one register or none
    // changed: the differences are gathered without a branch first, in four groups of eight, and
    // only a group with a difference is walked.
    const auto value = [this](unsigned n) { return n < kStackPointerId ? core_.x(n) : core_.sp(); };
    constexpr unsigned kGroup = 8;
    bool anyChanged;
    bool groupChanged[(kStackPointerId + 1) / kGroup];
#if defined(__SSE2__)
    // Two registers a compare, each still read on its own into one half (written out: the compiler
    // would join the two reads into one wide read).
    __m128i changed[(kStackPointerId + 1) / kGroup];
    const auto slot = [this](unsigned n) -> const uint64_t& {
        return core_.registerSlot(n < kStackPointerId ? n : a64::Core::kSp);
    };
#pragma GCC unroll 4
    for (unsigned group = 0; group < (kStackPointerId + 1) / kGroup; ++group) {
        __m128i differences = _mm_setzero_si128();
#pragma GCC unroll 4
        for (unsigned n = group * kGroup; n < (group + 1) * kGroup; n += 2) {
            __m128i now;
            asm("movq %1, %0\n\tmovhps %2, %0" : "=x"(now) : "m"(slot(n)), "m"(slot(n + 1)));
            differences = _mm_or_si128(
                differences,
                _mm_xor_si128(now, _mm_load_si128(reinterpret_cast<const __m128i*>(&last_.x[n]))));
        }
        changed[group] = differences;
    }
    const __m128i all =
        _mm_or_si128(_mm_or_si128(changed[0], changed[1]), _mm_or_si128(changed[2], changed[3]));
    const auto nonZero = [](__m128i v) {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0xFFFF;
    };
    anyChanged = nonZero(all);
    if (anyChanged)
        for (unsigned group = 0; group < (kStackPointerId + 1) / kGroup; ++group)
            groupChanged[group] = nonZero(changed[group]);
#else
    uint64_t changed[(kStackPointerId + 1) / kGroup] = {};
#pragma GCC unroll 32
    for (unsigned n = 0; n <= kStackPointerId; ++n)
        changed[n / kGroup] |= value(n) ^ last_.x[n];
    anyChanged = changed[0] | changed[1] | changed[2] | changed[3];
    for (unsigned group = 0; group < (kStackPointerId + 1) / kGroup; ++group)
        groupChanged[group] = changed[group] != 0;
#endif
    if (anyChanged) {
#pragma GCC unroll 4
        for (unsigned group = 0; group < (kStackPointerId + 1) / kGroup; ++group) {
            if (!groupChanged[group]) continue;
            for (unsigned n = group * kGroup; n < (group + 1) * kGroup; ++n) {
                const uint64_t now = value(n);
                if (now == last_.x[n]) continue;
                last_.x[n] = now;
                registers64_.fire(uint8_t(n), now);
            }
        }
    }
    const uint32_t pstate = core_.pstate();
    if (pstate != last_.pstate) {
        const uint32_t before = last_.pstate;
        last_.pstate = pstate;
        cpsr_.fire(pstate);
        if (modeOfPstate(pstate) != modeOfPstate(before)) modeChange_.fire(modeOfPstate(pstate));
    }
    // The system registers only after a write that may have changed one.
    if (core_.systemRegisterWrites() == last_.systemWrites) return;
    last_.systemWrites = core_.systemRegisterWrites();
    uint64_t systemChanged = 0;
#pragma GCC unroll 32
    for (size_t n = 0; n < a64::Core::kSystemRegisterCount; ++n)
        systemChanged |= core_.systemRegister(n) ^ last_.system[n];
    if (!systemChanged) return;
    for (size_t n = 0; n < a64::Core::kSystemRegisterCount; ++n) {
        const uint64_t value = core_.systemRegister(n);
        if (value == last_.system[n]) continue;
        last_.system[n] = value;
        if (n == kSpsrIndex)
            spsr_.fire(uint32_t(value), uint8_t(5)); // SPSR_EL1, the SPSR of EL1h
        else
            systemWrites_.fire(registerNumber(a64::Core::kSystemRegisters[n]), value, value);
    }
}

void CoreTrace::instructionStart(uint64_t pc, uint32_t opcode) {
    instPc_ = pc;
    instOpcode_ = opcode;
    // The count before this instruction: nothing of it is counted yet.
    instCount_ = core_.instructionCount();
    if (!primed_ && registersFollowed()) reportRegisters();
    instStart_.fire(pc);
    if (inst_.needsFiring()) {
        char text[kDisassemblySize];
        disassemble(text, opcode);
        static_assert(sizeof ".inst 0x" - 1 + 8 == kDisassemblyLength &&
                      kDisassemblyLength < kDisassemblySize);
        // The core runs in the secure state out of reset and its accesses are secure.
        inst_.fireHere(pc, opcode, mode(), kIsetA64, false, uint8_t(0), uint8_t(0), instCount_,
                       localTime_ ? localTime_() : 0, vk::text_of_length<kDisassemblyLength>(text),
                       uint8_t(4), pc, false, pc, false);
    }
}

void CoreTrace::instructionEnd(uint64_t pc, uint32_t opcode, uint64_t nextPc) {
    const Branch branch = branchOf(opcode);
    if (branch == Branch::Indirect)
        indirectBranch_.fire(pc, nextPc, kIsetA64, instCount_);
    else if (branch == Branch::Direct || (branch == Branch::Conditional && conditionalTaken(core_, opcode)))
        directBranch_.fire(pc, nextPc, kIsetA64, instCount_);
    const CacheMaintenance* m = maintenance_.needsFiring() ? cacheMaintenanceOf(opcode) : nullptr;
    if (m) maintenance_.fire(m->side, m->function, m->scope, (opcode & 31) == 31 ? 0 : core_.x(opcode & 31));
    reportRegisters();
    instEnd_.fire(pc);
}

void CoreTrace::memoryAccess(uint64_t address, unsigned size, bool write, const void* data) {
    // The MMU is off: a flat translation of device memory, as data accesses are then.
    translation_.fire(kDataSide, uint8_t(0), address, address, uint16_t(0), uint16_t(0), uint8_t(0), uint8_t(0),
                      uint8_t(0), kDeviceMemory, uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(0),
                      uint8_t(0), uint8_t(0));
    const uint8_t lock = exclusiveAccess(instOpcode_) ? kLockExclusive : kLockNone;
    const vk::size_and_pointer<kMaxAccessData> bytes(size > kMaxAccessData ? kMaxAccessData : size, data);
    (write ? stores_ : loads_)
        .fire(address, kResponseOk, lock, false, uint16_t(size), uint16_t(elementSize(instOpcode_, size)), bytes);
}

void CoreTrace::exception(uint64_t pc, uint64_t vector, uint32_t syndrome) {
    uint64_t base = 0;
    core_.readSystemRegister(a64::Core::sysReg(3, 0, 12, 0, 0), base); // VBAR_EL1: the core is at EL1 now
    exception_.fire(pc, uint16_t(vector - base), syndrome);
    reportRegisters();
    exceptionEnd_.fire(vector);
}

void CoreTrace::exceptionReturn(uint64_t pc, uint64_t target) {
    exceptionReturn_.fire(pc, kIsetA64, target, kIsetA64, instCount_);
}

void CoreTrace::systemCall(uint64_t pc, uint32_t immediate) {
    syscall_.fire(immediate, pc);
}

} // namespace korctmodel
