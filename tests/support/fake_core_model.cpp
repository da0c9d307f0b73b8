/*
 * Builds fake trace components for tests out of tables whose rows give a source, a field, its
 * type, its fixed size and its maximum size. Each table function fills its list on the first call
 * and returns a reference to that same list afterwards. The FakeTraceComponent constructor turns
 * rows into sources and fields, and its other methods find these by name, create an event class at
 * first use and fill records through it. The two factory functions choose the tables for a core
 * and for an interrupt controller, and the core's fields also get names for their enumeration
 * values. In the other direction, disagreements holds a table against the fields that a given
 * trace interface reports.
 */
#include "tests/support/fake_core_model.h"

#include <deque>
#include <sstream>
#include <stdexcept>

namespace vltest {

namespace {

constexpr uint32_t U = YOL::v1::FIELD_TYPE_UNSIGNED;
constexpr uint32_t B = YOL::v1::FIELD_TYPE_BOOL;
constexpr uint32_t E = YOL::v1::FIELD_TYPE_ENUM;
constexpr uint32_t S = YOL::v1::FIELD_TYPE_STRING;

} // namespace

// The trace sources of a fake core. The last two columns exclude each other: a field of fixed
// length has its size in bytes and a maximum of 0, while a field of variable length has size 0 and
// a maximum, as DISASS with 96 or DATA with 256. makeFakeCore looks up several of these pairs by
// name and throws if one is gone, so a renamed or removed row may need a change there too.
const std::vector<FakeFieldRow>& coreSourceRows() {
    static const std::vector<FakeFieldRow> rows = {
        {"CORE_INFO", "ARCH_PROFILE", E, 4, 0},
        {"CORE_INFO", "MEM_ARCH", U, 4, 0},
        {"CORE_INFO", "QUANTUM_SIZE", U, 8, 0},
        {"CORE_INFO", "DETAILED_CORE_FEATURES", E, 8, 0},
        {"INST", "PC", U, 8, 0},
        {"INST", "OPCODE", U, 4, 0},
        {"INST", "MODE", E, 1, 0},
        {"INST", "ISET", E, 1, 0},
        {"INST", "NS", B, 1, 0},
        {"INST", "SECURITY_STATE", U, 1, 0},
        {"INST", "ITSTATE", U, 1, 0},
        {"INST", "INST_COUNT", U, 8, 0},
        {"INST", "LOCAL_TIME", U, 8, 0},
        {"INST", "DISASS", S, 0, 96},
        {"INST", "SIZE", U, 1, 0},
        {"INST", "PADDR", U, 8, 0},
        {"INST", "NSDESC", B, 1, 0},
        {"INST", "PADDR2", U, 8, 0},
        {"INST", "NSDESC2", B, 1, 0},
        {"INST_START", "PC", U, 8, 0},
        {"INST_END", "PC", U, 8, 0},
        {"CCFAIL", "PC", U, 8, 0},
        {"PERIODIC", "INST_COUNT", U, 8, 0},
        {"SYNC", "TIME", U, 8, 0},
        {"SYSCALL", "IMM", U, 4, 0},
        {"CORE_REGS", "PHYS_ID", E, 4, 0},
        {"CORE_REGS", "VALUE", U, 4, 0},
        {"CPSR", "VALUE", U, 4, 0},
        {"SPSR", "VALUE", U, 4, 0},
        {"SPSR", "MODE", E, 1, 0},
        {"VFP_S_REGS", "ID", U, 1, 0},
        {"VFP_S_REGS", "VALUE", U, 4, 0},
        {"VFP_S_REGS", "ALIASING", U, 1, 0},
        {"VFP_S_REGS", "MASK", U, 4, 0},
        {"VFP_D_REGS", "ID", U, 1, 0},
        {"VFP_D_REGS", "VALUE", U, 8, 0},
        {"VFP_D_REGS", "ALIASING", U, 1, 0},
        {"VFP_Q_REGS", "ID", U, 1, 0},
        {"VFP_Q_REGS", "VALUE", U, 16, 0},
        {"VFP_Q_REGS", "ALIASING", U, 1, 0},
        {"VFP_SYS_REGS", "ID", U, 4, 0},
        {"VFP_SYS_REGS", "VALUE", U, 4, 0},
        {"CP15_WRITE", "CRn", U, 1, 0},
        {"CP15_WRITE", "opc1", U, 1, 0},
        {"CP15_WRITE", "CRm", U, 1, 0},
        {"CP15_WRITE", "opc2", U, 1, 0},
        {"CP15_WRITE", "NS", U, 1, 0},
        {"CP15_WRITE", "VALUE", U, 4, 0},
        {"CP15_WRITE", "UPDATED_VALUE", U, 4, 0},
        {"CP15_WRITE", "UNDEF", B, 1, 0},
        {"CP15_WRITE", "REG_NAME", S, 0, 64},
        {"CP14_WRITE", "CRn", U, 1, 0},
        {"CP14_WRITE", "opc1", U, 1, 0},
        {"CP14_WRITE", "CRm", U, 1, 0},
        {"CP14_WRITE", "opc2", U, 1, 0},
        {"CP14_WRITE", "NS", U, 1, 0},
        {"CP14_WRITE", "VALUE", U, 4, 0},
        {"CP14_WRITE", "UPDATED_VALUE", U, 4, 0},
        {"CP14_WRITE", "UNDEF", B, 1, 0},
        {"CP14_WRITE", "REG_NAME", S, 0, 64},
        {"MEMMAP_DEBUG_WRITE", "ADDR", U, 8, 0},
        {"MEMMAP_DEBUG_WRITE", "EXT", B, 1, 0},
        {"MEMMAP_DEBUG_WRITE", "VALUE", U, 4, 0},
        {"MEMMAP_DEBUG_WRITE", "UNDEF", B, 1, 0},
        {"MEMMAP_DEBUG_WRITE", "REG_NAME", S, 0, 64},
        {"CORE_LOADS", "VADDR", U, 8, 0},
        {"CORE_LOADS", "RESPONSE", E, 1, 0},
        {"CORE_LOADS", "LOCK", E, 1, 0},
        {"CORE_LOADS", "TRANS", B, 1, 0},
        {"CORE_LOADS", "SIZE", U, 2, 0},
        {"CORE_LOADS", "ELEMENT_SIZE", U, 2, 0},
        {"CORE_LOADS", "DATA", U, 0, 256},
        {"CORE_LOADS", "TAG_CHECKED", B, 1, 0},
        {"CORE_LOADS", "TAG_CHECKED2", B, 1, 0},
        {"CORE_LOADS", "PADDR_TAG", U, 1, 0},
        {"CORE_STORES", "VADDR", U, 8, 0},
        {"CORE_STORES", "RESPONSE", E, 1, 0},
        {"CORE_STORES", "LOCK", E, 1, 0},
        {"CORE_STORES", "TRANS", B, 1, 0},
        {"CORE_STORES", "SIZE", U, 2, 0},
        {"CORE_STORES", "ELEMENT_SIZE", U, 2, 0},
        {"CORE_STORES", "DATA", U, 0, 256},
        {"CORE_STORES", "TAG_CHECKED", B, 1, 0},
        {"CORE_STORES", "TAG_CHECKED2", B, 1, 0},
        {"CORE_STORES", "PADDR_TAG", U, 1, 0},
        {"DATA_CACHE_ZERO", "VADDR", U, 8, 0},
        {"DATA_CACHE_ZERO", "RESPONSE", E, 1, 0},
        {"DATA_CACHE_ZERO", "SIZE", U, 2, 0},
        {"DATA_CACHE_ZERO", "TAG_CHECKED", B, 1, 0},
        {"DATA_CACHE_ZERO", "PADDR_TAG", U, 1, 0},
        {"DATA_CACHE_SET_ALLOC_TAGS", "VADDR", U, 8, 0},
        {"DATA_CACHE_SET_ALLOC_TAGS", "RESPONSE", E, 1, 0},
        {"DATA_CACHE_SET_ALLOC_TAGS", "SIZE", U, 2, 0},
        {"DATA_CACHE_SET_ALLOC_TAGS", "TAG", U, 1, 0},
        {"MEMTAG_LOADS", "VADDR", U, 8, 0},
        {"MEMTAG_LOADS", "RESPONSE", E, 1, 0},
        {"MEMTAG_LOADS", "NUM_GRANULES", U, 2, 0},
        {"MEMTAG_LOADS", "TAGS", U, 0, 64},
        {"MEMTAG_STORES", "VADDR", U, 8, 0},
        {"MEMTAG_STORES", "RESPONSE", E, 1, 0},
        {"MEMTAG_STORES", "NUM_GRANULES", U, 2, 0},
        {"MEMTAG_STORES", "TAGS", U, 0, 64},
        {"CORE_ENDIAN", "BE8", B, 1, 0},
        {"EXCEPTION", "PC", U, 8, 0},
        {"EXCEPTION", "VECTOR", E, 2, 0},
        {"EXCEPTION_END", "PC", U, 8, 0},
        {"MODE_CHANGE", "MODE", E, 1, 0},
        {"BRA_DIR", "PC", U, 8, 0},
        {"BRA_DIR", "TARGET_PC", U, 8, 0},
        {"BRA_DIR", "TARGET_ISET", E, 1, 0},
        {"BRA_DIR", "INST_COUNT", U, 8, 0},
        {"BRA_INDIR", "PC", U, 8, 0},
        {"BRA_INDIR", "TARGET_PC", U, 8, 0},
        {"BRA_INDIR", "TARGET_ISET", E, 1, 0},
        {"BRA_INDIR", "INST_COUNT", U, 8, 0},
        {"EXCEPTION_RETURN", "PC", U, 8, 0},
        {"EXCEPTION_RETURN", "ISET", E, 1, 0},
        {"EXCEPTION_RETURN", "TARGET_PC", U, 8, 0},
        {"EXCEPTION_RETURN", "TARGET_ISET", E, 1, 0},
        {"EXCEPTION_RETURN", "INST_COUNT", U, 8, 0},
        {"EVENT", "MESSAGE", S, 0, 256},
    };
    return rows;
}

// Makes one row per name in the two lists, 27 for the fill and 12 for the evict source, all of
// them typed unsigned, flags such as NS included.
const std::vector<FakeFieldRow>& tlbSourceRows() {
    // The lambda is called on the spot, so the list can be filled by loops and still be const; as
    // a function-local static it is initialised once, even with several threads calling.
    static const std::vector<FakeFieldRow> rows = [] {
        std::vector<FakeFieldRow> made;
        static const char* const kFill[] = {
            "SIDE", "PAGESIZE", "VBASE", "PBASE", "ASID", "VMID", "NS", "Hyp", "REGIME_EL", "nG", "NSDesc",
            "MEMTYPE", "OUTERCACHE_TYPE", "OUTERCACHE_RA", "OUTERCACHE_WA", "INNERCACHE_TYPE", "INNERCACHE_RA",
            "INNERCACHE_WA", "SH", "XN", "PXN", "X16HINT", "XS", "PAS", "SECURITY_STATE", "ASSURED", "AMEC"};
        static const char* const kEvict[] = {"PAGESIZE", "VBASE", "PBASE", "ASID", "VMID", "NS",
                                             "Hyp",      "REGIME_EL", "nG", "PAS", "SECURITY_STATE", "AMEC"};
        // Addresses and page sizes are 64-bit, the rest one byte.
        auto width = [](const std::string& f) -> uint16_t {
            // ASID and VMID are the exception at two bytes. The match is exact and case-sensitive,
            // and a name not listed here falls through to one byte: VBASE gives 8, VMID gives 2
            // and nG gives 1. A new wide field therefore has to be added to this test as well as
            // to the name list.
            return f == "VBASE" || f == "PBASE" || f == "PAGESIZE" ? 8 : f == "ASID" || f == "VMID" ? 2 : 1;
        };
        for (const char* f : kFill)
            made.push_back({"MMU_TLB_FILL", f, U, width(f), 0});
        for (const char* f : kEvict)
            made.push_back({"MMU_TLB_EVICT", f, U, width(f), 0});
        return made;
    }();
    return rows;
}

// Follows the pattern of tlbSourceRows with 14 fill and 9 evict fields, again all unsigned.
const std::vector<FakeFieldRow>& walkCacheSourceRows() {
    static const std::vector<FakeFieldRow> rows = [] {
        std::vector<FakeFieldRow> made;
        static const char* const kFill[] = {"PAGESIZE", "VBASE", "LEVEL", "PADDR", "ASID", "VMID", "NS",
                                            "REGIME_EL", "Hyp", "NSTable", "APTable", "XNTable", "PXNTable",
                                            "ASSURED"};
        static const char* const kEvict[] = {"PAGESIZE", "VBASE", "LEVEL", "PADDR", "ASID",
                                             "VMID",     "NS",    "Hyp",   "REGIME_EL"};
        // This rule is separate from the one for the TLB rows: here the 8-byte physical address is
        // called PADDR, and PBASE would get one byte. LEVEL and the table attributes take the
        // one-byte default.
        auto width = [](const std::string& f) -> uint16_t {
            return f == "VBASE" || f == "PADDR" || f == "PAGESIZE" ? 8 : f == "ASID" || f == "VMID" ? 2 : 1;
        };
        for (const char* f : kFill)
            made.push_back({"WALK_CACHE_FILL", f, U, width(f), 0});
        for (const char* f : kEvict)
            made.push_back({"WALK_CACHE_EVICT", f, U, width(f), 0});
        return made;
    }();
    return rows;
}

// Appends one row per name and width pair, giving all of them the same type, so a source with
// mixed types needs several calls or rows written out by hand. The source and field pointers go
// into the rows as they are; the callers here pass string literals, which live as long as the
// program.
void addFakeSource(std::vector<FakeFieldRow>& rows, const char* source,
                   std::initializer_list<std::pair<const char*, uint16_t>> fields, uint32_t type) {
    // Width 0 stands for variable length and turns into size 0 with a maximum of 64: PADDR with 8
    // becomes size 8 and maximum 0, OPERAND_VALUE with 0 becomes size 0 and maximum 64.
    for (const auto& field : fields)
        rows.push_back({source, field.first, type, field.second, uint16_t(field.second ? 0 : 64)});
}

// The four line events share one layout, so the list has 1 + 4 * 4 = 17 rows.
const std::vector<FakeFieldRow>& cacheSourceRows() {
    static const std::vector<FakeFieldRow> rows = [] {
        std::vector<FakeFieldRow> made = {{"CACHE_INFO", "CACHE_TYPE", E, 1, 0}};
        for (const char* source :
             {"CACHE_LINE_FILL", "CACHE_LINE_EVICTION", "CACHE_LINE_CLEAN", "CACHE_LINE_INVALIDATE"})
            addFakeSource(made, source, {{"PADDR", 8}, {"NS", 1}, {"SET", 2}, {"WAY", 1}});
        return made;
    }();
    return rows;
}

const std::vector<FakeFieldRow>& atomicSourceRows() {
    static const std::vector<FakeFieldRow> rows = [] {
        const char* source = "ATOMIC_SLAVE_ACCESS";
        // These five rows are written out because their types differ; the four operand values that
        // follow share a type and a variable length, so one addFakeSource call adds them.
        std::vector<FakeFieldRow> made = {{source, "MASTER", U, 4, 0},
                                          {source, "PADDR", U, 8, 0},
                                          {source, "NS", B, 1, 0},
                                          {source, "OPERATION", U, 4, 0},
                                          {source, "ACCESS_RESULT", E, 4, 0}};
        addFakeSource(made, source,
                      {{"OPERAND_VALUE", 0}, {"COMPARE_VALUE", 0}, {"LOAD_VALUE", 0}, {"STORE_VALUE", 0}});
        return made;
    }();
    return rows;
}

// Extends the atomic access rows with the events for cache entries, 27 rows in all.
const std::vector<FakeFieldRow>& pvCacheSourceRows() {
    static const std::vector<FakeFieldRow> rows = [] {
        // This is a copy, so the additions below leave the shared list behind atomicSourceRows as
        // it was. A change to that list shows up here too.
        std::vector<FakeFieldRow> made = atomicSourceRows();
        for (const char* source : {"ALLOC_LINEFILL", "ALLOC_WRITE"})
            addFakeSource(made, source,
                          {{"NS_ADDR", 8}, {"ENTRY_INDEX", 4}, {"MEMORY_ATTRIBUTES", 1}, {"PAS", 1}});
        addFakeSource(made, "ENTRY_BECOMES_INVALID", {{"ENTRY_INDEX", 4}});
        addFakeSource(made, "ENTRY_SET_DIRTY", {{"ENTRY_INDEX", 4}, {"STATUS", 1}});
        // The names of this source are in lower case, unlike the others in the table. Lookups
        // compare exactly, so tests have to spell them the same way.
        addFakeSource(made, "entry_after_far_atomic",
                      {{"master_id", 4}, {"trans_begin_address", 8}, {"ns", 1}, {"atomic_operation", 4},
                       {"incoming_data", 0}, {"prior_data", 0}, {"data", 0}});
        return made;
    }();
    return rows;
}

// Reads and writes have the same nine fields, and the two start sources carry just the address,
// which makes 2 * 9 + 2 = 20 rows.
const std::vector<FakeFieldRow>& busLoggerSourceRows() {
    static const std::vector<FakeFieldRow> rows = [] {
        std::vector<FakeFieldRow> made;
        // The inner vector is a temporary that the range-based loop keeps alive until it ends; its
        // rows are copied into the result one by one.
        for (const char* source : {"READ_ACCESS", "WRITE_ACCESS"})
            for (const FakeFieldRow& row : std::vector<FakeFieldRow>{{source, "PADDR", U, 8, 0},
                                                                     {source, "ACCESS_SIZE", U, 1, 0},
                                                                     {source, "NUMBER_OF_BEATS", U, 2, 0},
                                                                     {source, "MASTER_ID", U, 4, 0},
                                                                     {source, "ATTR", U, 4, 0},
                                                                     {source, "ACE", E, 1, 0},
                                                                     {source, "RESPONSE", E, 1, 0},
                                                                     {source, "USER_FLAGS", U, 4, 0},
                                                                     {source, "DATA", U, 0, 256}})
                made.push_back(row);
        made.push_back({"READ_ACCESS_START", "PADDR", U, 8, 0});
        made.push_back({"WRITE_ACCESS_START", "PADDR", U, 8, 0});
        return made;
    }();
    return rows;
}

// The register access sources follow a naming scheme, so their names are generated; the other
// sources are added by hand. In all the list has 231 rows: 14 write sources with 8 fields, 14 read
// sources with 7, and 21 rows outside the scheme.
const std::vector<FakeFieldRow>& interruptControllerSourceRows() {
    // Two accesses, two widths and seven blocks give 28 names, such as
    // GICv3_ITS.MemoryMapped_Write64. The rows are built from c_str() pointers into these strings,
    // so the list has to be static, complete before the rows are made and unchanged afterwards;
    // growing it later could move the strings.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> made;
        static const char* const kBlocks[] = {"GICv3_Distributor.",         "GICv3_Redistributor.",
                                              "GICv3_CPUInterface.cpu.",    "GICv3_CPUInterface.hyp.",
                                              "GICv3_CPUInterface.virtual.", "GICv3_ITS.", "GICv3_"};
        for (const char* access : {"MemoryMapped_Write", "MemoryMapped_Read"})
            for (const char* width : {"", "64"})
                for (const char* block : kBlocks)
                    made.push_back(std::string(block) + access + width);
        return made;
    }();
    static const std::vector<FakeFieldRow> rows = [] {
        std::vector<FakeFieldRow> made;
        for (const std::string& name : names) {
            // The value width comes from the end of the name: MemoryMapped_Read64 gives 8 bytes
            // and MemoryMapped_Read gives 4. The length test comes first so that size() - 2 cannot
            // wrap for a very short name.
            const uint16_t width = name.size() > 2 && name.compare(name.size() - 2, 2, "64") == 0 ? 8 : 4;
            made.push_back({name.c_str(), "VALUE", U, width, 0});
            // Just the write sources report the value after the update, so a test must not ask a
            // read source for UPDATED_VALUE.
            if (name.find("_Write") != std::string::npos) made.push_back({name.c_str(), "UPDATED_VALUE", U, width, 0});
            made.push_back({name.c_str(), "REG_NAME", S, 0, 64});
            for (const char* field : {"BANKED", "A3", "A2", "A1", "A0"})
                made.push_back({name.c_str(), field, U, 1, 0});
        }
        // These sources do not fit the scheme above, so their widths are spelled out: RegUpdated32
        // has a 4-byte and RegUpdated64 an 8-byte VALUE.
        made.insert(made.end(), {{"GICv3_RegUpdated32", "VALUE", U, 4, 0},
                                 {"GICv3_RegUpdated32", "REG_NAME", S, 0, 64},
                                 {"GICv3_RegUpdated64", "VALUE", U, 8, 0},
                                 {"GICv3_RegUpdated64", "REG_NAME", S, 0, 64},
                                 {"GICv3_LPI_PendingUpdate", "INTERRUPT_ID", U, 4, 0},
                                 {"GICv3_LPI_PendingUpdate", "SETnCLEAR", B, 1, 0},
                                 {"GICv3_VLPI_PendingUpdate", "INTERRUPT_ID", U, 4, 0},
                                 {"GICv3_VLPI_PendingUpdate", "VPTADDR", U, 8, 0},
                                 {"GICv3_VLPI_PendingUpdate", "SETnCLEAR", B, 1, 0}});
        // The payload of these messages has a variable length of up to 64, and DATA_LENGTH is a
        // one-byte field beside it.
        for (const char* source : {"GICv3_CPUInterface_Comms_Send", "GICv3_CPUInterface_Comms_Receive",
                                   "GICv3_Redistributor_Comms_SendBelow", "GICv3_Redistributor_Comms_ReceiveBelow"})
            made.insert(made.end(), {{source, "COMMAND", E, 1, 0}, {source, "DATA_LENGTH", U, 1, 0},
                                     {source, "DATA", U, 0, 64}});
        return made;
    }();
    return rows;
}

// Parses the compact table below into rows on the first call. Source names are literals and can be
// used directly, but the field names are cut out of longer strings and need storage of their own.
const std::vector<FakeFieldRow>& itsSourceRows() {
    // Each source with its fields as NAME:WIDTH, the width in bytes, b a flag, e a 4-byte
    // enumeration and s a text.
    static const char* const kSources[][2] = {
        {"GICv3_CommandStart_MOVI", "DEVICE:4 ID:4 COLLECTION:2"},
        {"GICv3_CommandStart_INT", "DEVICE:4 ID:4"},
        {"GICv3_CommandStart_CLEAR", "DEVICE:4 ID:4"},
        {"GICv3_CommandStart_SYNC", "TARGET:8"},
        {"GICv3_CommandStart_MAPD", "VALID:b DEVICE:4 ITT_ADDRESS:8 SIZE:1"},
        {"GICv3_CommandStart_MAPC", "VALID:b COLLECTION:2 TARGET:8"},
        {"GICv3_CommandStart_MAPI", "DEVICE:4 ID:4 COLLECTION:2"},
        {"GICv3_CommandStart_MAPVI", "DEVICE:4 ID:4 PHYSICAL_ID:4 COLLECTION:2"},
        {"GICv3_CommandStart_INV", "DEVICE:4 ID:4"},
        {"GICv3_CommandStart_INVALL", "COLLECTION:2"},
        {"GICv3_CommandStart_MOVALL", "SOURCE:8 TARGET:8"},
        {"GICv3_CommandStart_DISCARD", "DEVICE:4 ID:4"},
        {"GICv3_CommandStart_VMAPP", "VALID:b VCPU:2 TARGET_ADDRESS:8 VPT_ADDRESS:8 SIZE:1"},
        {"GICv3_CommandStart_VMAPI", "DEVICE:2 VCPU:2 ID:4 PHYSICAL_ID:4"},
        {"GICv3_CommandStart_VMAPVI", "DEVICE:2 VCPU:2 ID:4 VIRTUAL_ID:4 PHYSICAL_ID:4"},
        {"GICv3_CommandStart_VMOVI", "DEVICE:2 VCPU:2 ID:4 PHYSICAL_ID:4"},
        {"GICv3_CommandStart_VMOVP", "VCPU:2 TARGET_ADDRESS:8 SEQUENCE_NUM:2 ITS_LIST:2"},
        {"GICv3_CommandStart_VINVALL", "VCPU:2"},
        {"GICv3_CommandStart_VSYNC", "VCPU:2"},
        {"GICv3_CommandComplete", "COMMAND_TYPE:e ERROR:e SUCCESS:b"},
        {"GICv3_TableWalk_Device", "DEVICE_ID:4 ITT_ADDRESS:8 INTERRUPT_BITS:1"},
        {"GICv3_TableWalk_VCPU", "VCPU:2 TARGET:8 VPT_ADDRESS:8 VINTERRUPT_BITS:1"},
        {"GICv3_TableWalk_ITT", "ITT_ADDRESS:8 ID:4 PHYSICAL_ID:4 COLLECTION_ID:2"},
        {"GICv3_TableWalk_ITT_VLPI", "ITT_ADDRESS:8 ID:4 PHYSICAL_ID:4 VCPU:2"},
        {"GICv3_TableWalk_Collection", "ID:8 TARGET:8"},
        {"ArchMsg.Warning.GICv3_InvalidTargetAddress", "PROCESSOR_NUM:8"},
        {"GICv3_TableWalk_DeviceInvalid", "DEVICE_ID:4"},
        {"GICv3_TableWalk_ITTInvalid", "ITT_ADDRESS:8 ID:4"},
        {"GICv3_TableWalk_CollectionInvalid", "ID:2"},
        {"GICv3_CommandDecode", "OFFSET:4 DATA_0:8 DATA_1:8 DATA_2:8 DATA_3:8 VALID:b COMMAND_NAME:s"},
        {"GICv3_MAPDMap", "DEVICE_ID:4 ITT_ADDRESS:8 INTERRUPT_BITS:1"},
        {"GICv3_VMAPP_Map", "VCPU:2 TARGET_ADDRESS:8 VPT_ADDRESS:8"},
        {"GICv3_VMAPP_Unmap", "VCPU:2"},
        {"GICv3_MAPDUnmap", "DEVICE_ID:4"},
        {"GICv3_MAPCMap", "COLLECTION_ID:2 ADDRESS:8"},
        {"GICv3_MAPCMapMonolithic", "COLLECTION_ID:2 PROC_NUM:4"},
        {"GICv3_MAPCUnmap", "COLLECTION_ID:2"},
        {"GICv3_VMAPI", "DEVICE_ID:4 ITT_ADDRESS:8 ID:4 PHYSICAL_ID:4 VIRTUAL_ID:4 VCPU:2"},
        {"GICv3_VMOVI", "DEVICE_ID:4 ID:4 VIRTUAL_ID:4 PHYSICAL_ID:4 OLD_VCPU:2 NEW_VCPU:2 MOVE_REQUIRED:b"},
        {"GICv3_MAPI", "DEVICE_ID:4 ITT_ADDRESS:8 ID:4 PHYSICAL_ID:4 COLLECTION_ID:2"},
        {"GICv3_DISCARD", "DEVICE_ID:4 ITT_ADDRESS:8 ID:4"},
        {"GICv3_MOVI", "DEVICE_ID:4 ITT_ADDRESS:8 ID:4 PHYSICAL_ID:4 OLD_COLLECTION_ID:2 NEW_COLLECTION_ID:2 "
                       "MOVE_REQUIRED:b"},
        {"GICv3_ITS_TranslationStart", "DEVICE_ID:4 EVENT_ID:4 START:b"},
        {"GICv3_ITS_TranslationStatus", "DEVICE_ID:4 EVENT_ID:4 SUCCESS:b"},
    };
    // Rows get c_str() pointers into these strings while more are still being added. A deque
    // leaves its existing elements in place on push_back, whereas a vector could reallocate and
    // move short strings, leaving earlier pointers dangling. It is declared before the rows
    // because their initialiser fills it.
    static std::deque<std::string> names; // the parsed field names, kept for the rows
    static const std::vector<FakeFieldRow> rows = [] {
        std::vector<FakeFieldRow> made;
        for (const auto& source : kSources) {
            // Extraction splits at white space, so where an entry is made of two adjacent
            // literals, as for GICv3_MOVI, the first must end in a space. Without it the last
            // field of one and the first of the other would run together into a single token.
            std::istringstream fields(source[1]);
            std::string field;
            while (fields >> field) {
                // Every token needs a colon with its width code right behind it. For DEVICE:4 the
                // colon is at index 6, so the name is the first six characters and the code is the
                // character at index 7.
                const size_t colon = field.find(':');
                names.push_back(field.substr(0, colon));
                // Just one character is read, so numeric widths are limited to a single digit: a
                // width written as 16 would be taken as 1. The digit becomes a number by
                // subtracting '0', and a text gets size 0 with a maximum of 64.
                const char width = field[colon + 1];
                if (width == 'b')
                    made.push_back({source[0], names.back().c_str(), B, 1, 0});
                else if (width == 'e')
                    made.push_back({source[0], names.back().c_str(), E, 4, 0});
                else if (width == 's')
                    made.push_back({source[0], names.back().c_str(), S, 0, 64});
                else
                    made.push_back({source[0], names.back().c_str(), U, uint16_t(width - '0'), 0});
            }
        }
        return made;
    }();
    return rows;
}

// Puts the register access, message and ITS sources into one component, so a single fake offers
// both tables.
std::unique_ptr<FakeTraceComponent> makeFakeInterruptController(const std::string& name,
                                                                const std::string& type) {
    // A copy, since the shared table is const and has to stay as it is for other callers.
    std::vector<FakeFieldRow> rows = interruptControllerSourceRows();
    // Both calls return a reference to the same static list, which is what makes begin and end a
    // valid pair.
    rows.insert(rows.end(), itsSourceRows().begin(), itsSourceRows().end());
    return std::unique_ptr<FakeTraceComponent>(new FakeTraceComponent(name, type, rows));
}

// Returns one line for each row whose size or type differs from what the trace interface reports.
// Rows whose source or field is absent there are skipped, and maximum sizes are not compared. An
// empty result therefore means agreement only for the number of rows stored in *compared; with a
// count of 0 nothing was checked. The pointer is written unconditionally and must not be null.
std::vector<std::string> disagreements(YOL::v1::ComponentTraceInterface& trace, const std::vector<FakeFieldRow>& rows,
                                       size_t* compared) {
    std::vector<std::string> found;
    *compared = 0;
    // Folds the enumeration type to 0 and leaves other types as they are, so an enumeration agrees
    // with another enumeration or with a type whose own value is 0.
    const auto kind = [](uint32_t type) { return type == YOL::v1::FIELD_TYPE_ENUM ? 0u : type; };
    for (const FakeFieldRow& row : rows) {
        YOL::v1::TraceSource* source = trace.getTraceSource(row.source);
        const YOL::v1::EventFieldType* field = source ? source->getFieldByName(row.field) : nullptr;
        if (!field) continue;
        ++*compared;
        // The message gives what the interface reported, not what the row expects: an INST.PC
        // found with size 4 is listed as "INST.PC: size 4 type" and the type number.
        if (field->getSize() != row.size || kind(field->getType()) != kind(row.type))
            found.push_back(std::string(row.source) + "." + row.field + ": size " + std::to_string(field->getSize()) +
                            " type " + std::to_string(field->getType()));
    }
    return found;
}

// Builds the sources in the order in which their names first appear. Rows are grouped by name, not
// by position, so the rows of one source may be scattered over the table. The component owns the
// sources through sources_, while trace.sources lists plain pointers to them and fields_ maps each
// field to the object that addField returned.
FakeTraceComponent::FakeTraceComponent(const std::string& name, const std::string& type,
                                       const std::vector<FakeFieldRow>& rows)
    : trace(name, type) {
    for (const FakeFieldRow& row : rows) {
        FakeTraceSource* at = nullptr;
        for (auto& made : sources_)
            if (made->getName() == std::string(row.source)) at = made.get();
        if (!at) {
            // The source is held through an owning pointer, so it stays at its address when the
            // list grows, and the plain pointer given to the trace remains valid.
            sources_.emplace_back(new FakeTraceSource(row.source, row.source));
            at = sources_.back().get();
            trace.sources.push_back(at);
        }
        // The key is the source and the field joined by a dot, as in INST.PC. Some source names
        // contain dots themselves, which does no harm because keys are joined the same way for
        // lookup and are not split again. If a pair occurs twice, the map keeps the later field.
        fields_[std::string(row.source) + "." + row.field] = &at->addField(row.field, row.type, row.size, row.maxSize);
    }
}

// Takes a source out of the list the trace shows, which lets a test act as if the component lacked
// it. The object stays in sources_ and fields_, so source, field and record still work for that
// name. An unknown name is ignored.
void FakeTraceComponent::drop(const std::string& name) {
    for (auto it = trace.sources.begin(); it != trace.sources.end(); ++it)
        if (name == (*it)->getName()) {
            // Erasing invalidates the iterator, so the loop has to be left at once.
            trace.sources.erase(it);
            return;
        }
}

// Searches the owned sources and not the published list, so a dropped source is still found. A
// wrong name throws, which makes a misspelt test fail at the lookup.
FakeTraceSource& FakeTraceComponent::source(const std::string& name) {
    for (auto& made : sources_)
        if (name == made->getName()) return *made;
    throw std::logic_error("no source " + name);
}

// Gives access to the field object itself, so that a test can change its properties, as
// makeFakeCore does with enums. Throws if the table had no such pair.
FakeEventField& FakeTraceComponent::field(const std::string& sourceName, const std::string& name) {
    const auto it = fields_.find(sourceName + "." + name);
    if (it == fields_.end()) throw std::logic_error("no field " + sourceName + "." + name);
    return *it->second;
}

// Returns the source's event class for the mask ~0u and creates it if there is none yet. Using the
// same mask for both steps lets later calls find the class made by the first, so record, putText,
// putBytes and setState work with one object per source.
FakeEventClass& FakeTraceComponent::eventClass(const std::string& name) {
    FakeTraceSource& made = source(name);
    if (FakeEventClass* existing = made.eventClass(~0u)) return *existing;
    // The cast relies on FakeTraceSource creating its event classes as FakeEventClass objects.
    return *static_cast<FakeEventClass*>(made.createEventClass(~0u));
}

// Starts from the event class's own record and overwrites the fields named in values; the others
// keep what that record holds. Values are limited to 64 bits, so the 16-byte VALUE of VFP_Q_REGS
// or a text has to be set afterwards with putBytes or putText.
std::vector<uint8_t> FakeTraceComponent::record(const std::string& name,
                                                const std::map<std::string, uint64_t>& values) {
    FakeEventClass& made = eventClass(name);
    std::vector<uint8_t> bytes = made.record();
    for (const auto& value : values)
        made.putValue(bytes, value.first, value.second);
    return bytes;
}

// Here name is the source and field the field within it. The record has to come from the same
// source, because that source's event class places the bytes.
void FakeTraceComponent::putText(std::vector<uint8_t>& record, const std::string& name, const std::string& field,
                                 const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // The text is stored with a terminating zero, so "svc" takes four bytes.
    bytes.push_back(0);
    eventClass(name).put(record, field, bytes);
}

// Stores the bytes as given, without a terminator, for data fields and for values wider than 64
// bits.
void FakeTraceComponent::putBytes(std::vector<uint8_t>& record, const std::string& name, const std::string& field,
                                  const std::vector<uint8_t>& bytes) {
    eventClass(name).put(record, field, bytes);
}

// Replaces the whole state with a fresh record, so values from an earlier call are not carried
// over unless they are passed again. It is kept in the event class, which eventClass returns again
// on later calls.
void FakeTraceComponent::setState(const std::string& name, const std::map<std::string, uint64_t>& values) {
    eventClass(name).state = record(name, values);
}

// Makes a component from the core table and then names the values of its enumeration fields. Not
// every such field gets names: LOCK in CORE_LOADS and CORE_STORES is left without. Each lookup
// throws if the pair is missing from coreSourceRows, so the two have to be kept in step.
std::unique_ptr<FakeTraceComponent> makeFakeCore(const std::string& name, const std::string& type) {
    std::unique_ptr<FakeTraceComponent> core(new FakeTraceComponent(name, type, coreSourceRows()));
    core->field("CORE_INFO", "ARCH_PROFILE").enums = {{0, "AR"}, {1, "M"}, {2, "A64"}};
    core->field("CORE_INFO", "DETAILED_CORE_FEATURES").enums = {{1, "HAS_RME"}};
    // One list serves the three sources with a MODE field, so a number such as 0x13 reads as svc
    // in each of them.
    const std::vector<std::pair<uint32_t, std::string>> modes = {{0x10, "usr"}, {0x13, "svc"}, {0x16, "mon"}};
    for (const char* source : {"INST", "SPSR", "MODE_CHANGE"})
        core->field(source, "MODE").enums = modes;
    const std::vector<std::pair<uint32_t, std::string>> isets = {{0, "A32"}, {1, "T32"}, {2, "J"}, {3, "X"},
                                                                 {4, "A64"}};
    // make_pair turns the literals into const char* pointers, so all pairs have one type despite
    // their different lengths, which the braced list needs.
    for (const auto& at : {std::make_pair("INST", "ISET"), std::make_pair("BRA_DIR", "TARGET_ISET"),
                           std::make_pair("BRA_INDIR", "TARGET_ISET"),
                           std::make_pair("EXCEPTION_RETURN", "ISET"),
                           std::make_pair("EXCEPTION_RETURN", "TARGET_ISET")})
        core->field(at.first, at.second).enums = isets;
    std::vector<std::pair<uint32_t, std::string>> registers;
    // Numbers 0 to 12 become R0_usr to R12_usr; the names from 13 to 17 follow no pattern and are
    // added by hand, which leaves no gap between 0 and 17.
    for (uint32_t r = 0; r <= 12; ++r)
        registers.emplace_back(r, "R" + std::to_string(r) + "_usr");
    registers.insert(registers.end(), {{13, "SP"}, {14, "LR"}, {15, "SP_svc"}, {16, "LR_svc"}, {17, "R13_mon"}});
    core->field("CORE_REGS", "PHYS_ID").enums = registers;
    // The numbers are byte offsets into the exception vector table, four bytes per entry, and not
    // consecutive indices.
    core->field("EXCEPTION", "VECTOR").enums = {{4, "UndefinedInstruction"}, {8, "SupervisorCall"},
                                               {12, "PrefetchAbort"}, {16, "DataAbort"}};
    // A response of 0 means ABORTED, so a record for a successful access has to set RESPONSE to 1.
    // The list is shared by the six sources of the core table that have this field.
    const std::vector<std::pair<uint32_t, std::string>> responses = {
        {0, "ABORTED"}, {1, "OK"}, {2, "FAILED"}, {3, "UNSUPPORTED"}};
    for (const char* source :
         {"CORE_LOADS", "CORE_STORES", "DATA_CACHE_ZERO", "DATA_CACHE_SET_ALLOC_TAGS", "MEMTAG_LOADS", "MEMTAG_STORES"})
        core->field(source, "RESPONSE").enums = responses;
    return core;
}

} // namespace vltest
