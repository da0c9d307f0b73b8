#include "platform/top/child_filters.h"

#include "debug/rebo/parameter_records.h"

#include <cstring>
#include <iterator>
#include <limits>
#include <string>

namespace Validation_Pexacore_NMS {

using namespace ruravi;

namespace {

constexpr int64_t kFullMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kFullMax = std::numeric_limits<int64_t>::max();
// A 64-bit address range 0..0xFFFFFFFFFFFFFFFF: below its minimum as signed, so never clamped.
constexpr int64_t kAllOnes = -1;
constexpr uint32_t kPerCoreStride = 7;
constexpr unsigned kCores = 8;

const ChildFilterRow kTrickboxEntries[] = {
    {"coreconfig0", 0x90000060u, REBO_PARAM_INT, false, kFullMin, kFullMax, 0, "0x0", "", 0},
    {"coreconfig1", 0x90000061u, REBO_PARAM_INT, false, kFullMin, kFullMax, 0, "0x0", "", 0},
    {"coreconfig2", 0x90000062u, REBO_PARAM_INT, false, kFullMin, kFullMax, 0, "0x0", "", 0},
    {"coreconfig3", 0x90000063u, REBO_PARAM_INT, false, kFullMin, kFullMax, 0, "0x0", "", 0},
    {"coreconfig4", 0x90000064u, REBO_PARAM_INT, false, kFullMin, kFullMax, 0, "0x0", "", 0},
    {"coreconfig5", 0x90000065u, REBO_PARAM_INT, false, kFullMin, kFullMax, 0, "0x0", "", 0},
    {"coreconfig6", 0x90000066u, REBO_PARAM_INT, false, kFullMin, kFullMax, 0, "0x0", "", 0},
    {"coreconfig7", 0x90000067u, REBO_PARAM_INT, false, kFullMin, kFullMax, 0, "0x0", "", 0},
    {"has_rme", 0x90000057u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
    {"has_scratchpad", 0x90000068u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
    {"num_cores", 0x50000069u, REBO_PARAM_INT, false, kFullMin, kFullMax, 4, "4", "", 0},
    {"num_thread_per_core", 0x5000006Au, REBO_PARAM_INT, false, kFullMin, kFullMax, 1, "1", "", 0},
    {"output_attributes_parameter_of_core", 0x5000006Bu, REBO_PARAM_STRING, false, kFullMin, kFullMax, 0,
     "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, ExtendedID[38]=MPAM_NS", "", 0},
    {"separate_rme_world", 0x50000003u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
    {"separate_sec_mem", 0x50000002u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
    {"trickbox_arch", 0x9000006Cu, REBO_PARAM_INT, false, kFullMin, kFullMax, 7, "7", "", 0},
    {"trickbox_base", 0x50000001u, REBO_PARAM_INT, false, kFullMin, kFullMax, 318767104, "0x13000000", "", 0},
};
const ChildFilterRow kCpuEntries[] = {
    {"BROADCASTCACHEMAINT", 0x9000006Du, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 1, "true", "", 0},
    {"BROADCASTINNER", 0x9000006Eu, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 1, "true", "", 0},
    {"BROADCASTOUTER", 0x9000006Fu, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 1, "true", "", 0},
    {"CLUSTER_ID", 0x90000070u, REBO_PARAM_INT, false, 0, 0xffff, 0, "0x0", "", 0},
    {"DBGROMADDR", 0x50000071u, REBO_PARAM_INT, false, 0, 0xffffffffffff, 570425344, "0x22000000", "", 0},
    {"DBGROMADDRV", 0x10000072u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 1, "true", "", 0},
    {"GICDISABLE", 0x90000073u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 1, "true", "", 0},
    {"IS_VALIDATION", 0x90000074u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
    {"NUM_CORES", 0x50000075u, REBO_PARAM_INT, false, 0, 0x8, 1, "1", "", 0},
    {"VAL_allow_unaligned_SO_Dev", 0x50000018u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "",
     0},
    {"VAL_clean_icache_dcache_on_reset", 0x90000008u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false",
     "", 0},
    {"VAL_disable_WFE_trap_delay", 0x5000005Du, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "",
     0},
    {"VAL_disable_epd", 0x90000076u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
    {"VAL_force_slow_memory", 0x50000014u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
    {"VAL_ignore_rvbar_in_aarch32", 0x50000077u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "",
     0},
    {"VAL_no_trap_CMO_to_PoC", 0x50000078u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
    {"VAL_report_normal_nsh_wb_cacheable_access_as_error", 0x9000000Au, REBO_PARAM_BOOL, false, kFullMin,
     kFullMax, 0, "false", "", 0},
    {"VAL_report_unaligned_SO_Device_as_error", 0x5000005Fu, REBO_PARAM_INT, false, kFullMin, kFullMax, 0,
     "0", "", 0},
    {"VAL_stop_sim_after_debug_step", 0x50000016u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "",
     0},
    {"VAL_treat_cmo_as_NOP", 0x90000079u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
    {"VAL_treat_e2h_rao", 0x5000007Au, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
    {"VAL_treat_nv1_raz", 0x5000007Bu, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
    {"VAL_treat_tcr_d128_rao", 0x5000007Cu, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
    {"VAL_treat_tcr_pie_rao", 0x5000007Du, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
    {"VAL_treat_tsc_res0", 0x5000007Eu, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 1, "true", "", 0},
    {"VAL_wfe_wfi_undef_in_debug_state", 0x5000005Eu, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false",
     "", 0},
    {"CFGEND", 0x5000007Fu, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", kPerCoreStride},
    {"CONFIG64", 0x50000080u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 1, "true", "", kPerCoreStride},
    {"CP15SDISABLE", 0x50000081u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", kPerCoreStride},
    {"CP15SDISABLE2", 0x50000082u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "",
     kPerCoreStride},
    {"TEINIT", 0x50000083u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", kPerCoreStride},
    {"VINITHI", 0x50000084u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", kPerCoreStride},
    {"semihosting-enable", 0x10000085u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "",
     kPerCoreStride},
    {"dcache-state_modelled", 0x100000B7u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 1, "1", "", 0},
    {"enable_tlb_contig_check", 0x100000B8u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 1, "1", "", 0},
    {"gicv3.gicv2-only", 0x50000011u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
    {"has-gicv4.1", 0x50000013u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
    {"icache-state_modelled", 0x100000B9u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 1, "1", "", 0},
    {"internal_vgic", 0x900000BAu, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 1, "true", "", 0},
    {"num_thread_per_core", 0x5000006Au, REBO_PARAM_INT, false, kFullMin, kFullMax, 1, "1", "", 0},
    {"rme_support_level", 0x90000056u, REBO_PARAM_INT, false, 0, 0x2, 0, "0", "", 0},
    {"trap_dc_cmo_to_pou_if_nop", 0x900000BBu, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 1, "true", "", 0},
    {"trap_ic_cmo_to_pou_if_nop", 0x900000BCu, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 1, "true", "", 0},
    {"use_thread_prefix_for_mt_core", 0x500000BDu, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 1, "true", "",
     0},
    {"warn_unpredictable_in_v7", 0x100000BEu, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
};
const ChildFilterRow kAtomicOpEntries[] = {
    {"enable", 0x500000BFu, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
};
const ChildFilterRow kRamEntries[] = {
    {"fill_pattern_1", 0x500000C0u, REBO_PARAM_INT, false, kFullMin, kFullMax, 3755990991, "0xdfdfdfcf", "",
     0},
    {"fill_pattern_2", 0x500000C1u, REBO_PARAM_INT, false, kFullMin, kFullMax, 3487555551, "0xcfdfdfdf", "",
     0},
    {"size", 0x900000C2u, REBO_PARAM_INT, false, kFullMin, kFullMax, 4294967296, "0x100000000", "", 0},
};
const ChildFilterRow kMetadataEntries[] = {
    {"is_enabled", 0x100000C3u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 1, "true",
     "If false, disables the MetaData controller functionality, and makes the component invisible to passing "
     "transactions.",
     0},
};
const ChildFilterRow kDividerEntries[] = {
    {"mul", 0x900000C4u, REBO_PARAM_INT, false, kFullMin, kFullMax, 1, "1", "", 0},
};
const ChildFilterRow kL2ccEntries[] = {
    {"REGFILEBASE", 0x500000C5u, REBO_PARAM_INT, false, kFullMin, kFullMax, 520101888, "0x1f002000", "", 0},
};
const ChildFilterRow kSwitchEntries[] = {
    {"normal", 0x900000C6u, REBO_PARAM_INT, true, kFullMin, kFullMax, 2, "2", "", 0},
    {"secure", 0x900000C7u, REBO_PARAM_INT, true, kFullMin, kFullMax, 1, "1", "", 0},
};
const ChildFilterRow kDapEntries[] = {
    {"ap0_has_debug_rom", 0x900000C8u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
    {"ap0_rom_base_address", 0x500000C9u, REBO_PARAM_INT, false, 0, kAllOnes, 0, "0x0", "", 0},
};
const ChildFilterRow kGicDistributorEntries[] = {
    {"CPU-affinities", 0x900000CAu, REBO_PARAM_STRING, false, kFullMin, kFullMax, 0, "", "", 0},
    {"GICD_ITARGETSR-RAZWI", 0x900000CBu, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
    {"enabled", 0x500000CCu, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 1, "true", "", 0},
    {"gicv2-only", 0x50000011u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
    {"has-gicv4.1", 0x50000013u, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false", "", 0},
    {"non-ARE-core-count", 0x500000CDu, REBO_PARAM_INT, false, 1, 0x8, 8, "8", "", 0},
};
const ChildFilterRow kGlobalCounterEntries[] = {
    {"non_arch_start_at_default", 0x100000CEu, REBO_PARAM_BOOL, false, kFullMin, kFullMax, 0, "false",
     "Firmware is expected to enable the timer at boot time. However, turning this parameter on is a "
     "model-specific way of enabling the counter module out of reset.",
     0},
};

template <size_t N> constexpr ChildFilterTable tableOf(const ChildFilterRow (&rows)[N]) {
    return ChildFilterTable{rows, N};
}
const ChildFilterTable kTrickbox = tableOf(kTrickboxEntries);
const ChildFilterTable kCpu = tableOf(kCpuEntries);
const ChildFilterTable kAtomicOp = tableOf(kAtomicOpEntries);
const ChildFilterTable kRam = tableOf(kRamEntries);
const ChildFilterTable kMetadata = tableOf(kMetadataEntries);
const ChildFilterTable kDivider = tableOf(kDividerEntries);
const ChildFilterTable kL2cc = tableOf(kL2ccEntries);
const ChildFilterTable kSwitch = tableOf(kSwitchEntries);
const ChildFilterTable kDap = tableOf(kDapEntries);
const ChildFilterTable kGicDistributor = tableOf(kGicDistributorEntries);
const ChildFilterTable kGlobalCounter = tableOf(kGlobalCounterEntries);

void storeEntry(ParameterFilter::OverrideMap& entries, const ChildFilterRow& row, const std::string& key,
                uint32_t id) {
    REBOParameterInfo_t record;
    if (row.dataType == REBO_PARAM_BOOL)
        makeBoolParameterInfo(record, id, key.c_str(), row.description, row.runTime ? 1 : 0, row.minValue,
                              row.maxValue, row.defaultValue, row.defaultText);
    else
        makeIntParameterInfo(record, id, key.c_str(), row.description, row.runTime ? 1 : 0, row.minValue,
                             row.maxValue, row.defaultValue, row.defaultText);
    record.dataType = row.dataType;
    entries[key] = record;
}

template <class Filter> ParameterFilter* makeFilter() {
    return new Filter();
}

} // namespace

PlatformChildFilter::PlatformChildFilter(const ChildFilterTable& table) {
    // Built aside and stored at once, so a failed allocation leaves the filter empty.
    OverrideMap entries;
    for (size_t i = 0; i < table.rowCount; ++i) {
        const ChildFilterRow& row = table.rows[i];
        if (!row.coreStride) {
            storeEntry(entries, row, row.key, row.id);
            continue;
        }
        for (unsigned core = 0; core < kCores; ++core)
            storeEntry(entries, row, "cpu" + std::to_string(core) + "." + row.key,
                       row.id + row.coreStride * core);
    }
    for (const auto& entry : entries)
        addOverride(entry.first, entry.second);
}

#define VL_DEFINE_CHILD_FILTER(Class, table)                                                                 \
    Class::Class() : PlatformChildFilter(table) {}
VL_DEFINE_CHILD_FILTER(ParameterFilter_trickbox_of_TrickBox_Pexa_to_Validation_Pexacore, kTrickbox)
VL_DEFINE_CHILD_FILTER(ParameterFilter_cpu_of_Pexacore_to_Validation_Pexacore, kCpu)
VL_DEFINE_CHILD_FILTER(ParameterFilter_atomic_op_filter_of_AtomicOpBusFilter_to_Validation_Pexacore,
                       kAtomicOp)
VL_DEFINE_CHILD_FILTER(ParameterFilter_sdram0_of_RAMDeviceInit_to_Validation_Pexacore, kRam)
VL_DEFINE_CHILD_FILTER(ParameterFilter_sdram1_of_RAMDeviceInit_to_Validation_Pexacore, kRam)
VL_DEFINE_CHILD_FILTER(ParameterFilter_sdram2_of_RAMDeviceInit_to_Validation_Pexacore, kRam)
VL_DEFINE_CHILD_FILTER(ParameterFilter_sdram3_of_RAMDeviceInit_to_Validation_Pexacore, kRam)
VL_DEFINE_CHILD_FILTER(ParameterFilter_sdram0_metadata_of_PVMetaDataController_to_Validation_Pexacore,
                       kMetadata)
VL_DEFINE_CHILD_FILTER(ParameterFilter_sdram1_metadata_of_PVMetaDataController_to_Validation_Pexacore,
                       kMetadata)
VL_DEFINE_CHILD_FILTER(ParameterFilter_sdram2_metadata_of_PVMetaDataController_to_Validation_Pexacore,
                       kMetadata)
VL_DEFINE_CHILD_FILTER(ParameterFilter_sdram3_metadata_of_PVMetaDataController_to_Validation_Pexacore,
                       kMetadata)
VL_DEFINE_CHILD_FILTER(ParameterFilter_divider_of_ClockDivider_to_Validation_Pexacore, kDivider)
VL_DEFINE_CHILD_FILTER(ParameterFilter_l2cc_of_LC420_L2CC_to_Validation_Pexacore, kL2cc)
VL_DEFINE_CHILD_FILTER(ParameterFilter_trickbox_switch_of_SKSwitch_to_Validation_Pexacore, kSwitch)
VL_DEFINE_CHILD_FILTER(ParameterFilter_filter_switch_of_SKSwitch_to_Validation_Pexacore, kSwitch)
VL_DEFINE_CHILD_FILTER(ParameterFilter_dap_of_DebugAccessPort_to_Validation_Pexacore, kDap)
VL_DEFINE_CHILD_FILTER(ParameterFilter_gic_distributor_of_GIC_IRI_Filter_to_Validation_Pexacore,
                       kGicDistributor)
VL_DEFINE_CHILD_FILTER(ParameterFilter_globalcounter_of_MemoryMappedCounterModule_to_Validation_Pexacore,
                       kGlobalCounter)
#undef VL_DEFINE_CHILD_FILTER

const ChildFilterSpec kChildFilters[] = {
    {"trickbox", &kTrickbox, &makeFilter<ParameterFilter_trickbox_of_TrickBox_Pexa_to_Validation_Pexacore>},
    {"cpu", &kCpu, &makeFilter<ParameterFilter_cpu_of_Pexacore_to_Validation_Pexacore>},
    {"atomic_op_filter", &kAtomicOp,
     &makeFilter<ParameterFilter_atomic_op_filter_of_AtomicOpBusFilter_to_Validation_Pexacore>},
    {"sdram0", &kRam, &makeFilter<ParameterFilter_sdram0_of_RAMDeviceInit_to_Validation_Pexacore>},
    {"sdram1", &kRam, &makeFilter<ParameterFilter_sdram1_of_RAMDeviceInit_to_Validation_Pexacore>},
    {"sdram2", &kRam, &makeFilter<ParameterFilter_sdram2_of_RAMDeviceInit_to_Validation_Pexacore>},
    {"sdram3", &kRam, &makeFilter<ParameterFilter_sdram3_of_RAMDeviceInit_to_Validation_Pexacore>},
    {"sdram0_metadata", &kMetadata,
     &makeFilter<ParameterFilter_sdram0_metadata_of_PVMetaDataController_to_Validation_Pexacore>},
    {"sdram1_metadata", &kMetadata,
     &makeFilter<ParameterFilter_sdram1_metadata_of_PVMetaDataController_to_Validation_Pexacore>},
    {"sdram2_metadata", &kMetadata,
     &makeFilter<ParameterFilter_sdram2_metadata_of_PVMetaDataController_to_Validation_Pexacore>},
    {"sdram3_metadata", &kMetadata,
     &makeFilter<ParameterFilter_sdram3_metadata_of_PVMetaDataController_to_Validation_Pexacore>},
    {"divider", &kDivider, &makeFilter<ParameterFilter_divider_of_ClockDivider_to_Validation_Pexacore>},
    {"l2cc", &kL2cc, &makeFilter<ParameterFilter_l2cc_of_LC420_L2CC_to_Validation_Pexacore>},
    {"trickbox_switch", &kSwitch,
     &makeFilter<ParameterFilter_trickbox_switch_of_SKSwitch_to_Validation_Pexacore>},
    {"filter_switch", &kSwitch,
     &makeFilter<ParameterFilter_filter_switch_of_SKSwitch_to_Validation_Pexacore>},
    {"dap", &kDap, &makeFilter<ParameterFilter_dap_of_DebugAccessPort_to_Validation_Pexacore>},
    {"gic_distributor", &kGicDistributor,
     &makeFilter<ParameterFilter_gic_distributor_of_GIC_IRI_Filter_to_Validation_Pexacore>},
    {"globalcounter", &kGlobalCounter,
     &makeFilter<ParameterFilter_globalcounter_of_MemoryMappedCounterModule_to_Validation_Pexacore>},
};
const size_t kChildFilterCount = std::size(kChildFilters);

const ChildFilterSpec* findChildFilter(const char* child) {
    for (const ChildFilterSpec& spec : kChildFilters)
        if (child && std::strcmp(spec.child, child) == 0) return &spec;
    return nullptr;
}

} // namespace Validation_Pexacore_NMS
