/*
 * Builds the list of parameters the platform publishes about itself and looks records up by name
 * or by id. Two tables are the source: kOwnRows, in id order, and kPerCore, which
 * makePlatformParameters expands in place of the one nameless row. An id is the base plus the
 * position at which its record was appended, so table order is the numbering. The list is made
 * once, on first use, and both lookups hand out pointers into it. The access rules in
 * platform_debug.cpp give their ids as numbers and must follow a change of order.
 */
#include "platform/top/platform_parameters.h"

#include "debug/rebo/parameter_records.h"
#include "framework/util/string_conversions.h"

#include <cstring>
#include <limits>
#include <string>

namespace Validation_Pexacore_NMS {

using namespace ruravi;

namespace {

// Both bounds are inclusive and signed. They are published with the parameter and, for ids with
// the Clamp rule, also limit what a debug write keeps.
struct Range {
    int64_t minValue;
    int64_t maxValue;
};
// Stands for no limit; bools and strings carry it too, since the record helpers take bounds in any
// case.
constexpr Range kFull{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};

// One own parameter.  The default value follows from the text: a bool's "true" is 1, an integer's
// the number the text spells (0 when it spells none), a string's 0.  A row without a name stands
// for the per-core block below, eight cores of kPerCore each.
struct OwnRow {
    // Null in one row, which makePlatformParameters replaces with the per-core block.
    const char* name;
    uint32_t dataType;
    // True keeps the parameter writable after set-up, as refuseWhenTooLate lets it through.
    // VALIDATION_disable_epd is the one row that has it.
    bool runTime;
    Range range;
    // Goes into the record as text and also through defaultValueOf, so both forms of the default
    // come from one place.
    const char* defaultText;
    const char* description;
};

// The position of a row fixes its id, so inserting, removing or moving a row renumbers those after
// it and puts kRules out of step. The first 25 rows take offsets 0 to 0x18, the nameless row takes
// 48 ids from 0x19 to 0x48, and cpu.VAL_ignore_rvbar_in_aarch32 follows at 0x49. Eight rows
// further on, cpu.num_thread_per_core is then at 0x51, where kRules expects it. A new row also
// needs kPlatformParameterCount raised, since that sizes the rule table.
const OwnRow kOwnRows[] = {
    {"disable_trickbox", REBO_PARAM_BOOL, false, kFull, "false", "Disable trickbox"},
    {"trickbox_base", REBO_PARAM_INT, false, kFull, "0x13000000",
     "Base address for the trickbox. This must be 4KB aligned for the trickbox to operate correctly."},
    {"trickbox.separate_sec_mem", REBO_PARAM_BOOL, false, kFull, "false", "Separate secure memory"},
    {"trickbox.separate_rme_world", REBO_PARAM_BOOL, false, kFull, "false",
     "Enables separate pas memory for rme worlds (root/realm/secure/non-secure). If not enabled and "
     "'trickbox.separate_sec_mem=1' ignores root/realm regions"},
    {"l2cc_base", REBO_PARAM_INT, false, kFull, "0x13200000", "Base address for the l2cc"},
    {"ram_fill_pattern_1", REBO_PARAM_INT, false, kFull, "0xdfdfdfcf", "RAM Fill Pattern 1"},
    {"ram_fill_pattern_2", REBO_PARAM_INT, false, kFull, "0xcfdfdfdf", "RAM Fill Pattern 2"},
    {"VALIDATION_treat_cmo_as_NOP", REBO_PARAM_BOOL, false, kFull, "false", "For testing coherent systems"},
    {"VAL_clean_icache_dcache_on_reset", REBO_PARAM_BOOL, false, kFull, "false",
     "Clean icache and dcache on reset"},
    {"counter_addr", REBO_PARAM_INT, false, kFull, "0",
     "Address for memory-mapped system counter block.  0 means the counter is not mapped, otherwise the "
     "address must be 4KB aligned."},
    {"VAL_report_normal_nsh_wb_cacheable_access_as_error", REBO_PARAM_BOOL, false, kFull, "false",
     "Issue warning on a TLB fill containing Normal, Non-shareable and WB cacheable attributes"},
    {"dbg_rom_addr",
     REBO_PARAM_INT,
     false,
     {0, 0xFFFFFFFFFFFF},
     "0x0022000000",
     "Debug ROM mmap base address"},
    {"cpu.dbg_rom_dap_addr", REBO_PARAM_INT, false, {0, 0xFFFFFFFFFFFF}, "0x0", "Debug ROM dap base address"},
    {"dbg_bus_mmap_size",
     REBO_PARAM_INT,
     false,
     {0, 0xFFFFFFFFFFFF},
     "1",
     "Size of the debug bus's mapping in main memory.  Values less than 4KB are reserved and have special "
     "meaning: 1, the size of the mapping is automatically determined.  Values of 4KB and larger are used "
     "as-is."},
    {"cpu.NUM_CORES", REBO_PARAM_INT, false, {1, 8}, "4", ""},
    {"enable-internal-vgic", REBO_PARAM_BOOL, false, kFull, "true",
     "Use CPU cluster internal GIC to handle interrupts"},
    {"enable-gicv3", REBO_PARAM_BOOL, false, kFull, "true", "Use GICv3 in the system"},
    {"gicv2-only", REBO_PARAM_BOOL, false, kFull, "false", "When using GICv3 system, pretend to be a GICv2"},
    {"gicv3.CPU-affinities", REBO_PARAM_STRING, false, kFull,
     "0.0.0.0, 0.0.0.1, 0.0.0.2, 0.0.0.3, 0.0.0.4, 0.0.0.5, 0.0.0.6, 0.0.0.7",
     "GICv3 affinity addresses for each CPU."},
    {"has-gicv4.1", REBO_PARAM_BOOL, false, kFull, "false", "Use GICv4.1 in the system"},
    {"VAL_force_slow_memory", REBO_PARAM_BOOL, false, kFull, "false",
     "Force all memory accesses into the slow path"},
    {"VALIDATION_disable_epd", REBO_PARAM_BOOL, true, kFull, "false",
     "For the purposes of test generation ONLY, force TCR_ELx.EPDx to behave as 0"},
    {"VAL_stop_sim_after_debug_step", REBO_PARAM_BOOL, false, kFull, "false",
     "Whether simulation should be stopped after stepping in debug mode"},
    {"VCPUMNTIRQ-PPI-ID",
     REBO_PARAM_INT,
     false,
     {16, 31},
     "25",
     "PPI ID to connect the VCPUMNTIRQ to on the redistributor, PPI IDs are between 16 and 31, values 22, "
     "23, 24, 26, 27, 29, 30 may cause unpredictable behaviours as they are already used"},
    {"VAL_allow_unaligned_SO_Dev", REBO_PARAM_BOOL, false, kFull, "false",
     "Allow the SO/dev accesses to be unaligned"},
    {nullptr, REBO_PARAM_BOOL, false, kFull, "", ""}, // the per-core block
    {"cpu.VAL_ignore_rvbar_in_aarch32", REBO_PARAM_BOOL, false, kFull, "false",
     "Ignore RVBAR while determining reset vector in AArch32"},
    {"cpu.VAL_treat_tcr_pie_rao", REBO_PARAM_BOOL, false, kFull, "false",
     "Implement TCR2_ELx.PIE/TCR_EL3.PIE/VTCR_EL2.PIE as a RES1 bit"},
    {"cpu.VAL_treat_tcr_d128_rao", REBO_PARAM_BOOL, false, kFull, "false",
     "Force TCR2_ELx.D128/TCR_EL3.D128/VTCR_EL2.D128 to be RES1"},
    {"cpu.VAL_treat_e2h_rao", REBO_PARAM_BOOL, false, kFull, "false", "Implement HCR_EL2.E2H as a RES1 bit"},
    {"cpu.VAL_treat_tsc_res0", REBO_PARAM_BOOL, false, kFull, "true", "Implement HCR_EL2.TSC as a RES0 bit"},
    {"cpu.VAL_treat_nv1_raz", REBO_PARAM_BOOL, false, kFull, "false", "Implement HCR_EL2.NV1 as a RES0 bit"},
    {"cpu.VAL_no_trap_CMO_to_PoU", REBO_PARAM_BOOL, false, kFull, "false",
     "Implements no trapping of CMO to Point of Unification"},
    {"cpu.VAL_no_trap_CMO_to_PoC", REBO_PARAM_BOOL, false, kFull, "false",
     "Implements no trapping of CMO to Point of Coherency"},
    {"cpu.num_thread_per_core", REBO_PARAM_INT, false, kFull, "1", "Number of threads implemented per core"},
    {"cpu.use_thread_prefix_for_mt_core", REBO_PARAM_BOOL, false, kFull, "true",
     "Use thread prefix for multi-thread core"},
    {"cpu.output_attributes", REBO_PARAM_STRING, false, kFull,
     "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, ExtendedID[38]=MPAM_NS",
     "It encodes the transform the core applies to encode various attributes on the bus. The trickbox then "
     "has to know the transform in order to decode the attributes."},
    {"cpu.debug_components_mmap_address", REBO_PARAM_STRING, false, kFull, "",
     "Debug components ROM, ED, CTI, PMU and TRACE base address for each core on system bus. The \"rom\" "
     "field in the \"cores\" array are only allowed when 'debug_rom_is_flat' is false. JSON schema for the "
     "parameter value is: {\"format\":\"all_addrs_are_absolute_wrt_systembus\",\"cores\": "
     "[{\"rom\":0x0,\"ed\":0x0,\"cti\":0x0,\"pmu\":0x0,\"etm\":0x0},{\"rom\":0x0,\"ed\":0x0,\"cti\":0x0,"
     "\"pmu\":0x0,\"etm\":0x0},{\"rom\":0x0,\"ed\":0x0,\"cti\":0x0,\"pmu\":0x0,\"etm\":0x0},{\"rom\":0x0,"
     "\"ed\":0x0,\"cti\":0x0,\"pmu\":0x0,\"etm\":0x0}]}"},
    {"cpu.debug_components_dap_address", REBO_PARAM_STRING, false, kFull, "",
     "Debug components ROM, ED, CTI, PMU and TRACE base address for each core on debug bus. The \"rom\" "
     "field in the \"cores\" array are only allowed when 'debug_rom_is_flat' is false. JSON schema for the "
     "parameter value is: {\"format\":\"all_addrs_are_absolute_wrt_debugbus\",\"cores\": "
     "[{\"rom\":0x0,\"ed\":0x0,\"cti\":0x0,\"pmu\":0x0,\"etm\":0x0},{\"rom\":0x0,\"ed\":0x0,\"cti\":0x0,"
     "\"pmu\":0x0,\"etm\":0x0},{\"rom\":0x0,\"ed\":0x0,\"cti\":0x0,\"pmu\":0x0,\"etm\":0x0},{\"rom\":0x0,"
     "\"ed\":0x0,\"cti\":0x0,\"pmu\":0x0,\"etm\":0x0}]}"},
    {"cpu.rme_support_level",
     REBO_PARAM_INT,
     false,
     {0, 2},
     "0",
     "0 -> Realm management extension not implemented,  1 -> LEGACY_SK_EN mode i.e. RME register fields are "
     "stateful but only supports secure/non-secure states, 2 -> Realm management extension fully "
     "implemented"},
    {"cpu.has_rme", REBO_PARAM_BOOL, false, kFull, "false", ""},
    {"cpu.has_thimbo2ee",
     REBO_PARAM_INT,
     false,
     {0, 0},
     "false",
     "Dummy parameter - thimbo2ee is not available"},
    {"cpu.report_unimp_pmu_events_in_pmceid", REBO_PARAM_BOOL, false, kFull, "false",
     "report unimplemented pmu events in pmceid(true), otherwise(false)"},
    {"cpu.do_not_connect_irqs_to_gic", REBO_PARAM_BOOL, false, kFull, "false",
     "Do not connect PMU, COMM, PMB, and TRB irqs to GIC"},
    {"cpu.amu_mmap_address", REBO_PARAM_STRING, false, kFull, "",
     "AMU base address for each core on system bus. 0 means the AMU is not mapped, otherwise the address "
     "must be 4KB aligned. JSON schema for the parameter value is: "
     "{\"format\":\"all_addrs_are_absolute_wrt_systembus\",\"cores\": "
     "[{\"amu\":0x0},{\"amu\":0x0},{\"amu\":0x0},{\"amu\":0x0}]}"},
    {"enable_atomic_op_filter", REBO_PARAM_BOOL, false, kFull, "false",
     "Whether atomic operations are converted to read-modify-write by bus"},
    {"VAL_disable_WFE_trap_delay", REBO_PARAM_BOOL, false, kFull, "false",
     "Disable WFE trap delay. Take trap instantly as if *TWEDEL is programmed to zero"},
    {"VAL_wfe_wfi_undef_in_debug_state", REBO_PARAM_BOOL, false, kFull, "false",
     "If true, WFE and WFI will be treated as UNDEF instead of NOP in Debug State"},
    {"VAL_report_unaligned_SO_Device_as_error", REBO_PARAM_INT, false, kFull, "0",
     "Report unaligned access to Strongly ordered or Device memory type as error/fatal. 0 - "
     "Warning(default), 1 - Error and 2 - Fatal."},
};

// The six per-core bools published as "cpu.cpu<N>.<suffix>".
struct PerCoreRow {
    // The part after the last dot: core 0 and the first entry give cpu.cpu0.CONFIG64.
    const char* suffix;
    const char* defaultText;
    const char* description;
};
// Order counts here as well: entry k of core n has the offset 0x19 + 6 * n + k, both counted from
// 0. For cpu.cpu1.CFGEND that is 25 + 6 + 1 = 32, or 0x20. A seventh entry would add eight ids and
// shift the rows after the block.
const PerCoreRow kPerCore[] = {
    {"CONFIG64", "true", ""},
    {"CFGEND", "false", "Big-endian mode for accessing configuration registers out of reset"},
    {"CP15SDISABLE", "false", ""},
    {"CP15SDISABLE2", "false", ""},
    {"TEINIT", "false", ""},
    {"VINITHI", "false", ""},
};

int64_t defaultValueOf(uint32_t dataType, const char* text) {
    // The match is exact, so "True" or "1" would give 0 for a bool.
    if (dataType == REBO_PARAM_BOOL) return std::strcmp(text, "true") == 0 ? 1 : 0;
    if (dataType != REBO_PARAM_INT) return 0;
    const char* end = nullptr;
    const int64_t value = vk::parseInteger(text, &end);
    // The parse has to use up the whole text and at least one character. "0x0022000000" gives
    // 0x22000000, while cpu.has_thimbo2ee, an integer whose text is "false", spells no number and
    // gives 0.
    return end && *end == '\0' && end != text ? value : 0;
}

void appendRecord(std::vector<REBOParameterInfo_t>& out, const char* name, uint32_t dataType, bool runTime,
                  Range range, const char* defaultText, const char* description) {
    REBOParameterInfo_t record;
    // The current length of the list is the index of the new record, so the id has to be worked
    // out before push_back, and the list must start out empty.
    const uint32_t id = kPlatformParameterBaseId + static_cast<uint32_t>(out.size());
    const int64_t value = defaultValueOf(dataType, defaultText);
    // Strings take the integer branch too, with the value 0 and their default kept as text.
    if (dataType == REBO_PARAM_BOOL)
        makeBoolParameterInfo(record, id, name, description, runTime ? 1 : 0, range.minValue, range.maxValue,
                              value, defaultText);
    else
        makeIntParameterInfo(record, id, name, description, runTime ? 1 : 0, range.minValue, range.maxValue,
                             value, defaultText);
    // Puts the row's own type in place, which matters for strings, as the integer helper filled in
    // their record.
    record.dataType = dataType;
    out.push_back(record);
}

} // namespace

std::vector<REBOParameterInfo_t> makePlatformParameters() {
    std::vector<REBOParameterInfo_t> out;
    out.reserve(kPlatformParameterCount);
    for (const OwnRow& row : kOwnRows) {
        if (row.name) {
            appendRecord(out, row.name, row.dataType, row.runTime, row.range, row.defaultText,
                         row.description);
            continue;
        }
        // With cores on the outside and entries on the inside, the parameters of one core have
        // neighbouring ids. The block has a fixed size, whatever cpu.NUM_CORES says, so later ids
        // do not depend on the configuration.
        for (unsigned core = 0; core < kPlatformMaxCores; ++core)
            for (const PerCoreRow& item : kPerCore) {
                const std::string name = "cpu.cpu" + std::to_string(core) + "." + item.suffix;
                // Type, run-time flag and range are given here because the rows of kPerCore carry
                // none of them.
                appendRecord(out, name.c_str(), REBO_PARAM_BOOL, false, kFull, item.defaultText,
                             item.description);
            }
    }
    return out;
}

const std::vector<REBOParameterInfo_t>& platformParameters() {
    // Made on the first call and not changed afterwards, so pointers returned by the two lookups
    // stay valid until the program ends.
    static const std::vector<REBOParameterInfo_t> records = makePlatformParameters();
    return records;
}

const REBOParameterInfo_t* findPlatformParameter(const std::string& name) {
    // A linear search with an exact, case-sensitive comparison; a name that is not one of the
    // platform's own ends in null.
    for (const REBOParameterInfo_t& record : platformParameters())
        if (name == record.name) return &record;
    return nullptr;
}

const REBOParameterInfo_t* findPlatformParameter(uint32_t id) {
    // For an id below the base this unsigned subtraction wraps around; the lower-bound test in the
    // return rejects such an id whatever the index.
    const uint32_t index = id - kPlatformParameterBaseId;
    const auto& records = platformParameters();
    // Needs no search because the ids have no gaps. With 96 records, index 95 is the last one
    // accepted and 96 gives null.
    return id >= kPlatformParameterBaseId && index < records.size() ? &records[index] : nullptr;
}

} // namespace Validation_Pexacore_NMS
