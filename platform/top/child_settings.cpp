#include "platform/top/child_settings.h"

#include "debug/rebo/parameter_filter.h"
#include "platform/top/platform_parameters.h"
#include "platform/top/platform_values.h"

#include <cstring>
#include <iterator>
#include <stdexcept>

namespace Validation_Pexacore_NMS {

namespace {

using K = SettingKind;
using S = SettingSource;

// One row.  Rows with the same non-zero block number follow each other and are written once per
// core, core by core; "%u" in their key and kept name stands for the core number.
struct Row {
    const char* key;
    SettingKind kind;
    SettingSource source;
    const char* kept;
    int64_t constant;
    unsigned block;
};

const Row kChildSettingsTrickbox[] = {
    {"trickbox_arch", K::U64, S::Constant, nullptr, 8, 0},
    {"num_cores", K::U32, S::Kept, "cpu.NUM_CORES", 0, 0},
    {"coreconfig%u", K::I32, S::CoreWord, nullptr, 0, 1},
    {"trickbox_base", K::U64, S::Kept, "trickbox_base", 0, 0},
    {"separate_sec_mem", K::Bool, S::Kept, "trickbox.separate_sec_mem", 0, 0},
    {"num_thread_per_core", K::I32, S::Kept, "cpu.num_thread_per_core", 0, 0},
    {"has_scratchpad", K::Bool, S::Constant, nullptr, 1, 0},
    {"output_attributes_parameter_of_core", K::Text, S::Kept, "cpu.output_attributes", 0, 0},
    {"has_rme", K::Bool, S::HasRme, nullptr, 0, 0},
    {"separate_rme_world", K::Bool, S::Kept, "trickbox.separate_rme_world", 0, 0},
};

const Row kChildSettingsCpu[] = {
    {"CLUSTER_ID", K::U64, S::Constant, nullptr, 0, 0},
    {"NUM_CORES", K::U32, S::Kept, "cpu.NUM_CORES", 0, 0},
    {"IS_VALIDATION", K::Bool, S::Constant, nullptr, 1, 0},
    {"dcache-state_modelled", K::Bool, S::DefaultOnly, nullptr, 0, 0},
    {"icache-state_modelled", K::Bool, S::DefaultOnly, nullptr, 0, 0},
    {"enable_tlb_contig_check", K::Bool, S::DefaultOnly, nullptr, 0, 0},
    {"DBGROMADDR", K::U64, S::Kept, "dbg_rom_addr", 0, 0},
    {"DBGROMADDRV", K::Bool, S::DefaultOnly, nullptr, 0, 0},
    {"BROADCASTINNER", K::Bool, S::Constant, nullptr, 0, 0},
    {"BROADCASTOUTER", K::Bool, S::Constant, nullptr, 0, 0},
    {"BROADCASTCACHEMAINT", K::Bool, S::Constant, nullptr, 0, 0},
    {"cpu%u.semihosting-enable", K::Bool, S::DefaultOnly, nullptr, 0, 1},
    {"warn_unpredictable_in_v7", K::Bool, S::DefaultOnly, nullptr, 0, 0},
    {"VAL_treat_cmo_as_NOP", K::Bool, S::Kept, "VALIDATION_treat_cmo_as_NOP", 0, 0},
    {"VAL_clean_icache_dcache_on_reset", K::Bool, S::Kept, "VAL_clean_icache_dcache_on_reset", 0, 0},
    {"VAL_disable_epd", K::Bool, S::Kept, "VALIDATION_disable_epd", 0, 0},
    {"VAL_stop_sim_after_debug_step", K::Bool, S::Kept, "VAL_stop_sim_after_debug_step", 0, 0},
    {"GICDISABLE", K::Bool, S::NotKept, "enable-gicv3", 0, 0},
    {"internal_vgic", K::Bool, S::InternalVgic, nullptr, 0, 0},
    {"has-gicv4.1", K::Bool, S::Kept, "has-gicv4.1", 0, 0},
    {"gicv3.gicv2-only", K::Bool, S::Kept, "gicv2-only", 0, 0},
    {"VAL_force_slow_memory", K::Bool, S::Kept, "VAL_force_slow_memory", 0, 0},
    {"cpu%u.CONFIG64", K::Bool, S::Kept, "cpu.cpu%u.CONFIG64", 0, 2},
    {"cpu%u.CFGEND", K::Bool, S::Kept, "cpu.cpu%u.CFGEND", 0, 2},
    {"cpu%u.CP15SDISABLE", K::Bool, S::Kept, "cpu.cpu%u.CP15SDISABLE", 0, 2},
    {"cpu%u.CP15SDISABLE2", K::Bool, S::Kept, "cpu.cpu%u.CP15SDISABLE2", 0, 2},
    {"cpu%u.TEINIT", K::Bool, S::Kept, "cpu.cpu%u.TEINIT", 0, 2},
    {"cpu%u.VINITHI", K::Bool, S::Kept, "cpu.cpu%u.VINITHI", 0, 2},
    {"VAL_ignore_rvbar_in_aarch32", K::Bool, S::Kept, "cpu.VAL_ignore_rvbar_in_aarch32", 0, 0},
    {"VAL_treat_tcr_pie_rao", K::Bool, S::Kept, "cpu.VAL_treat_tcr_pie_rao", 0, 0},
    {"VAL_treat_tcr_d128_rao", K::Bool, S::Kept, "cpu.VAL_treat_tcr_d128_rao", 0, 0},
    {"VAL_treat_e2h_rao", K::Bool, S::Kept, "cpu.VAL_treat_e2h_rao", 0, 0},
    {"VAL_treat_nv1_raz", K::Bool, S::Kept, "cpu.VAL_treat_nv1_raz", 0, 0},
    {"VAL_disable_WFE_trap_delay", K::Bool, S::Kept, "VAL_disable_WFE_trap_delay", 0, 0},
    {"VAL_wfe_wfi_undef_in_debug_state", K::Bool, S::Kept, "VAL_wfe_wfi_undef_in_debug_state", 0, 0},
    {"VAL_treat_tsc_res0", K::Bool, S::Kept, "cpu.VAL_treat_tsc_res0", 0, 0},
    {"trap_dc_cmo_to_pou_if_nop", K::Bool, S::NotKept, "cpu.VAL_no_trap_CMO_to_PoU", 0, 0},
    {"trap_ic_cmo_to_pou_if_nop", K::Bool, S::NotKept, "cpu.VAL_no_trap_CMO_to_PoU", 0, 0},
    {"VAL_no_trap_CMO_to_PoC", K::Bool, S::Kept, "cpu.VAL_no_trap_CMO_to_PoC", 0, 0},
    {"num_thread_per_core", K::I32, S::Kept, "cpu.num_thread_per_core", 0, 0},
    {"use_thread_prefix_for_mt_core", K::Bool, S::Kept, "cpu.use_thread_prefix_for_mt_core", 0, 0},
    {"VAL_report_normal_nsh_wb_cacheable_access_as_error", K::Bool, S::Kept,
     "VAL_report_normal_nsh_wb_cacheable_access_as_error", 0, 0},
    {"rme_support_level", K::I32, S::RmeSupportLevel, nullptr, 0, 0},
    {"VAL_report_unaligned_SO_Device_as_error", K::I32, S::Kept, "VAL_report_unaligned_SO_Device_as_error", 0,
     0},
    {"VAL_allow_unaligned_SO_Dev", K::Bool, S::Kept, "VAL_allow_unaligned_SO_Dev", 0, 0},
};

const Row kAtomicOpFilter[] = {{"enable", K::Bool, S::Kept, "enable_atomic_op_filter", 0, 0}};

const Row kSdram[] = {
    {"size", K::U64, S::Constant, nullptr, int64_t(1) << 52, 0},
    {"fill_pattern_1", K::U32, S::Kept, "ram_fill_pattern_1", 0, 0},
    {"fill_pattern_2", K::U32, S::Kept, "ram_fill_pattern_2", 0, 0},
};

const Row kChildSettingsMetadata[] = {{"is_enabled", K::Bool, S::DefaultOnly, nullptr, 0, 0}};

const Row kChildSettingsDivider[] = {{"mul", K::U64, S::Constant, nullptr, 100000000, 0}};

const Row kChildSettingsL2cc[] = {{"REGFILEBASE", K::U64, S::Kept, "l2cc_base", 0, 0}};

const Row kChildSettingsSwitch[] = {
    {"secure", K::I32, S::SwitchRoute, nullptr, 0, 0},
    {"normal", K::I32, S::SwitchRoute, nullptr, 0, 0},
};

const Row kChildSettingsDap[] = {
    {"ap0_rom_base_address", K::U64, S::Kept, "cpu.dbg_rom_dap_addr", 0, 0},
    {"ap0_has_debug_rom", K::Bool, S::Constant, nullptr, 1, 0},
};

const Row kChildSettingsGicDistributor[] = {
    {"enabled", K::Bool, S::Kept, "enable-gicv3", 0, 0},
    {"gicv2-only", K::Bool, S::Kept, "gicv2-only", 0, 0},
    {"GICD_ITARGETSR-RAZWI", K::Bool, S::SingleCore, nullptr, 0, 0},
    {"CPU-affinities", K::Text, S::Affinities, nullptr, 0, 0},
    {"has-gicv4.1", K::Bool, S::Kept, "has-gicv4.1", 0, 0},
    {"non-ARE-core-count", K::U32, S::Kept, "cpu.NUM_CORES", 0, 0},
};

const Row kChildSettingsGlobalCounter[] = {
    {"non_arch_start_at_default", K::Bool, S::DefaultOnly, nullptr, 0, 0}};

struct Table {
    const char* child;
    const Row* rows;
    size_t count;
};
#define VL_TABLE(child, rows)                                                                                \
    { child, rows, std::size(rows) }
const Table kTables[] = {
    VL_TABLE("trickbox", kChildSettingsTrickbox),
    VL_TABLE("cpu", kChildSettingsCpu),
    VL_TABLE("atomic_op_filter", kAtomicOpFilter),
    VL_TABLE("sdram0", kSdram),
    VL_TABLE("sdram1", kSdram),
    VL_TABLE("sdram2", kSdram),
    VL_TABLE("sdram3", kSdram),
    VL_TABLE("sdram0_metadata", kChildSettingsMetadata),
    VL_TABLE("sdram1_metadata", kChildSettingsMetadata),
    VL_TABLE("sdram2_metadata", kChildSettingsMetadata),
    VL_TABLE("sdram3_metadata", kChildSettingsMetadata),
    VL_TABLE("divider", kChildSettingsDivider),
    VL_TABLE("l2cc", kChildSettingsL2cc),
    VL_TABLE("trickbox_switch", kChildSettingsSwitch),
    VL_TABLE("filter_switch", kChildSettingsSwitch),
    VL_TABLE("dap", kChildSettingsDap),
    VL_TABLE("gic_distributor", kChildSettingsGicDistributor),
    VL_TABLE("globalcounter", kChildSettingsGlobalCounter),
};
#undef VL_TABLE

std::string forCore(const char* pattern, unsigned core) {
    std::string text = pattern ? pattern : "";
    const size_t at = text.find("%u");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(core));
    return text;
}

ChildSetting expand(const Row& row, int core) {
    return {core < 0 ? row.key : forCore(row.key, unsigned(core)),
            row.kind,
            row.source,
            core < 0 ? std::string(row.kept ? row.kept : "") : forCore(row.kept, unsigned(core)),
            row.constant,
            core};
}

std::string asText(SettingKind kind, int64_t value) {
    switch (kind) {
    case K::U64:
        return std::to_string(uint64_t(value));
    case K::U32:
        return std::to_string(uint32_t(value));
    case K::I32:
        return std::to_string(int32_t(value));
    case K::Bool:
        return value ? "1" : "0";
    case K::Text:
        break;
    }
    return std::to_string(value);
}

} // namespace

std::vector<ChildSetting> childSettings(const std::string& child) {
    std::vector<ChildSetting> out;
    for (const Table& table : kTables) {
        if (child != table.child) continue;
        for (size_t i = 0; i < table.count;) {
            const unsigned block = table.rows[i].block;
            if (block == 0) {
                out.push_back(expand(table.rows[i++], -1));
                continue;
            }
            size_t end = i;
            while (end < table.count && table.rows[end].block == block)
                ++end;
            for (unsigned core = 0; core < kPlatformMaxCores; ++core)
                for (size_t r = i; r < end; ++r)
                    out.push_back(expand(table.rows[r], int(core)));
            i = end;
        }
    }
    return out;
}

uint32_t coreWord(const PlatformValues& values, unsigned core) {
    struct Bit {
        const char* name;
        uint32_t bits;
    };
    static const Bit kBits[] = {
        {"VINITHI", 1u << 0}, {"CONFIG64", (1u << 1) | (1u << 14)},
        {"CFGEND", 1u << 15}, {"CP15SDISABLE", 1u << 20},
        {"TEINIT", 1u << 22}, {"CP15SDISABLE2", 1u << 25},
    };
    uint32_t word = 0;
    for (const Bit& bit : kBits)
        if (values.flag("cpu.cpu" + std::to_string(core) + "." + bit.name)) word |= bit.bits;
    return word;
}

std::string settingValue(const ChildSetting& setting, const PlatformValues& values) {
    const bool hasRme = values.flag("cpu.has_rme");
    switch (setting.source) {
    case S::Constant:
        return asText(setting.kind, setting.constant);
    case S::Kept:
        if (setting.kind == K::Bool) return asText(K::Bool, values.flag(setting.kept));
        if (setting.kind == K::Text) return values.text(setting.kept);
        return asText(setting.kind, values.integer(setting.kept));
    case S::NotKept:
        return asText(K::Bool, !values.flag(setting.kept));
    case S::CoreWord:
        return asText(setting.kind, coreWord(values, unsigned(setting.core)));
    case S::HasRme:
        return asText(K::Bool, hasRme || values.integer("cpu.rme_support_level") == 2);
    case S::RmeSupportLevel:
        return asText(setting.kind, hasRme ? 2 : values.integer("cpu.rme_support_level"));
    case S::InternalVgic:
        return asText(K::Bool, !values.flag("enable-gicv3") && values.flag("enable-internal-vgic"));
    case S::SwitchRoute:
        return asText(setting.kind, values.flag("disable_trickbox") ? 1 : 2);
    case S::SingleCore:
        return asText(K::Bool, values.integer("cpu.NUM_CORES") == 1);
    case S::Affinities:
        return firstListEntries(values.text("gicv3.CPU-affinities"), values.integer("cpu.NUM_CORES"));
    case S::DefaultOnly:
        break;
    }
    throw std::logic_error("Validation_Pexacore: the setting '" + setting.key + "' has no value of its own");
}

void applyChildSettings(const std::string& child, const PlatformValues& values, ParameterFilter* filter,
                        vk::Params& parameters) {
    for (const ChildSetting& setting : childSettings(child)) {
        vk::ParamRef reference = parameters[setting.key];
        if (setting.source != S::DefaultOnly) {
            reference.set(settingValue(setting, values));
            continue;
        }
        // Whatever the user gave, even the empty text, stays.
        if (!reference.exists() && filter) filter->applyOverriddenValue(reference, setting.key);
    }
}

} // namespace Validation_Pexacore_NMS
