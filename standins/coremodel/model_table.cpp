/*
 * Publishes five component types as constant tables and finds one of them by name. Small constexpr
 * helpers build parameter and port rows, parameter rows are gathered into groups, and a ModelType
 * entry ties a type's groups and ports to the function that builds it. Control enters at
 * findModelType; the entry it returns leads to the groups, the ports and the maker, which takes
 * that same entry together with the resolved parameter values. The tables live as long as the
 * program, so the pointers between them, and the one handed out, stay valid.
 */
#include "standins/coremodel/model_table.h"

#include "framework/component/parameter_info.h"
#include "standins/coremodel/cluster.h"
#include "standins/coremodel/debug_components.h"
#include "standins/coremodel/gic_breakout.h"
#include "standins/coremodel/gic_distributor.h"

#include <cstring>
#include <iterator>
#include <limits>

namespace korctmodel {

namespace {

using ruravi::REBO_PARAM_BOOL;
using ruravi::REBO_PARAM_INT;
using ruravi::REBO_PARAM_STRING;

// Ties together the upper limit of NUM_CORES, the copies of the per-core parameter group and the
// length of the per-core port rows. Those copies and rows stay at 8 whatever NUM_CORES is set to.
// The value also initialises PortSpec::copies, a uint8_t, inside braces, so anything above 255
// would be rejected there as a narrowing conversion.
constexpr uint32_t kMaxCores = 8;

// The default is stored as 0 or 1 in the integer field. The members left out of the braces take
// their defaults, and the null `unmodelled` among them marks every value as modelled.
constexpr ParameterSpec boolean(const char* name, bool value, const char* description) {
    return {name, REBO_PARAM_BOOL, 0, 1, value ? 1 : 0, "", false, description};
}

// The range is stored exactly as given. A maximum below the minimum is therefore not a mistake in
// a row but the way to switch the range check off.
constexpr ParameterSpec integer(const char* name, int64_t minValue, int64_t maxValue, int64_t value,
                                const char* description) {
    return {name, REBO_PARAM_INT, minValue, maxValue, value, "", false, description};
}

// An integer the platform publishes with the whole 64-bit range, of which the model carries out
// only modelledMin to modelledMax.
constexpr ParameterSpec partlyModelled(const char* name, int64_t modelledMin, int64_t modelledMax,
                                       int64_t value, const char* unmodelled, const char* description) {
    // Both limits are given in full rather than as 0..-1, so the published range really is the
    // whole signed 64-bit range. The narrower range goes into the last members, and `unmodelled`
    // must not be null, or the row would count as fully modelled. For num_thread_per_core, 2 lies
    // inside the published range but outside 1..1, so it is accepted with the warning "this model
    // runs one thread per core".
    return {name,
            REBO_PARAM_INT,
            std::numeric_limits<int64_t>::min(),
            std::numeric_limits<int64_t>::max(),
            value,
            "",
            false,
            description,
            modelledMin,
            modelledMax,
            unmodelled};
}

// The numeric range and default are only placeholders here, since a text's default lives in
// defaultText. The row keeps the pointer and not a copy, so pass a string literal or something
// else that lives as long as the table.
constexpr ParameterSpec text(const char* name, const char* value, const char* description) {
    return {name, REBO_PARAM_STRING, 0, 0, 0, value, false, description};
}

// ---- Processor cluster -------------------------------------------------------------------------

const ParameterSpec clusterParameters[] = {
    boolean("BROADCASTCACHEMAINT", true, "Broadcast cache maintenance operations to the system"),
    boolean("BROADCASTINNER", true, "Broadcast inner-shareable operations to the system"),
    boolean("BROADCASTOUTER", true, "Broadcast outer-shareable operations to the system"),
    integer("CLUSTER_ID", 0, 0xFFFF, 0, "Cluster number, reported in the cores' affinity registers"),
    integer("DBGROMADDR", 0, 0xFFFFFFFFFFFF, 0x22000000, "Base address of the debug ROM"),
    boolean("DBGROMADDRV", true, "The debug ROM address is valid"),
    boolean("GICDISABLE", true, "Disable the cores' interrupt-controller CPU interface"),
    boolean("IS_VALIDATION", false, "Model runs on a validation platform"),
    integer("NUM_CORES", 1, kMaxCores, 1, "Number of cores in the cluster"),
    boolean("VAL_allow_unaligned_SO_Dev", false,
            "Allow unaligned accesses to strongly-ordered and device memory"),
    boolean("VAL_clean_icache_dcache_on_reset", false, "Clean the instruction and data caches on reset"),
    boolean("VAL_disable_WFE_trap_delay", false, "Take WFE traps at once"),
    boolean("VAL_disable_epd", false, "Treat TCR_ELx.EPDx as 0"),
    boolean("VAL_force_slow_memory", false, "Send every memory access through the slow path"),
    boolean("VAL_ignore_rvbar_in_aarch32", false, "Ignore RVBAR for the AArch32 reset vector"),
    boolean("VAL_no_trap_CMO_to_PoC", false, "Do not trap cache maintenance to the point of coherency"),
    boolean("VAL_report_normal_nsh_wb_cacheable_access_as_error", false,
            "Report TLB fills of Normal, non-shareable, write-back cacheable memory"),
    partlyModelled("VAL_report_unaligned_SO_Device_as_error", 0, 2, 0,
                   "only 0 (warning), 1 (error) and 2 (fatal) are defined",
                   "Unaligned strongly-ordered or device access: 0 warning, 1 error, 2 fatal"),
    boolean("VAL_stop_sim_after_debug_step", false, "Stop the simulation after a debug step"),
    boolean("VAL_treat_cmo_as_NOP", false, "Treat cache maintenance operations as no-ops"),
    boolean("VAL_treat_e2h_rao", false, "HCR_EL2.E2H reads as one"),
    boolean("VAL_treat_nv1_raz", false, "HCR_EL2.NV1 reads as zero"),
    boolean("VAL_treat_tcr_d128_rao", false, "TCR D128 fields read as one"),
    boolean("VAL_treat_tcr_pie_rao", false, "TCR PIE fields read as one"),
    boolean("VAL_treat_tsc_res0", true, "HCR_EL2.TSC is RES0"),
    boolean("VAL_wfe_wfi_undef_in_debug_state", false, "WFE and WFI are undefined in debug state"),
    boolean("dcache-state_modelled", true, "Model the data cache contents"),
    boolean("enable_tlb_contig_check", true, "Check the contiguous hint of translation table entries"),
    boolean("has-gicv4.1", false, "The CPU interface implements GICv4.1"),
    boolean("icache-state_modelled", true, "Model the instruction cache contents"),
    boolean("internal_vgic", true, "Use the cluster's internal interrupt controller"),
    partlyModelled("num_thread_per_core", 1, 1, 1, "this model runs one thread per core", "Threads per core"),
    integer("rme_support_level", 0, 2, 0, "Realm management: 0 none, 1 secure and non-secure only, 2 full"),
    boolean("trap_dc_cmo_to_pou_if_nop", true, "Trap data cache maintenance to the point of unification"),
    boolean("trap_ic_cmo_to_pou_if_nop", true,
            "Trap instruction cache maintenance to the point of unification"),
    boolean("use_thread_prefix_for_mt_core", true, "Name the threads of a multi-threaded core with a prefix"),
    boolean("warn_unpredictable_in_v7", false, "Warn about UNPREDICTABLE behaviour in AArch32"),
};

// Kept apart from clusterParameters because a group has a single path, and this one is published
// under "gicv3" instead of on the component itself.
const ParameterSpec clusterGicParameters[] = {
    boolean("gicv2-only", false, "The CPU interface behaves as GICv2"),
};

// Published once per core, so the 7 rows become 56 parameters, from cpu0 to cpu7. Except for
// semihosting-enable, each has an input port in clusterPorts with the same name in lower case.
const ParameterSpec coreParameters[] = {
    boolean("CFGEND", false, "Big-endian data accesses at reset"),
    boolean("CONFIG64", true, "Start in 64-bit state"),
    boolean("CP15SDISABLE", false, "Disable writes to secure system-control registers"),
    boolean("CP15SDISABLE2", false, "Disable writes to further secure system-control registers"),
    boolean("TEINIT", false, "Take exceptions in T32 state at reset"),
    boolean("VINITHI", false, "High exception vectors at reset"),
    boolean("semihosting-enable", false, "Enable semihosting calls"),
};

// The component's own group has to stay first, because readers of ModelType::groups rely on that
// position. With copies at 0, 0 and 8, the three entries are published under ten paths: "",
// "gicv3" and "cpu0" to "cpu7".
const GroupSpec clusterGroups[] = {
    {"", 0, "Cluster", "Pexacore", "Processor cluster of up to eight Pexa-A cores", clusterParameters,
     std::size(clusterParameters)},
    {"gicv3", 0, "Peripheral", "GICv3CPUInterface", "Interrupt-controller CPU interface of the cores",
     clusterGicParameters, std::size(clusterGicParameters)},
    {"cpu", kMaxCores, "Core", "Pexa-A", "Pexa-A core", coreParameters, std::size(coreParameters)},
};

// A count of 0 is what makes the port single: it is published under its bare name, without an
// index. An array of one element would be published as name[0] instead.
constexpr PortSpec single(const char* name, Protocol protocol, End end) {
    return {name, 0, 0, protocol, end, 0};
}

// The count must be above 0, since 0 would turn the row into a single port. With no copies, the
// name is published as it stands and only the element index varies.
constexpr PortSpec array(const char* name, uint16_t count, Protocol protocol, End end) {
    return {name, 0, count, protocol, end, 0};
}

// One signal per core, with the core number as the array index. The listener is told the family
// and the index, and reaches the role through the family's spec, so the order of rows in the table
// can change without affecting which input is meant.
constexpr PortSpec coreInput(const char* name, CoreInput role) {
    return {name, 0, kMaxCores, Protocol::Signal, End::To, static_cast<uint8_t>(role)};
}

// Shares the `role` field with coreInput although the values come from another enum. The end of
// the row tells which enum applies: From means CoreOutput, To means CoreInput.
constexpr PortSpec coreOutput(const char* name, CoreOutput role) {
    return {name, 0, kMaxCores, Protocol::Signal, End::From, static_cast<uint8_t>(role)};
}

// Directions are seen from the component that owns the port. The choice has an effect beyond
// naming, because the port bank records and reports signals and values only on rows marked In.
constexpr auto In = End::To;
constexpr auto Out = End::From;

// Names must be unique within the table, because the port bank looks a family up by name and
// returns the first match. Links to other types need the opposite end there: cti is Out here and
// In on the cross-trigger component, while gicv3_redistributor_s is In here and meets the
// distributor's redistributor_m, which is Out.
const PortSpec clusterPorts[] = {
    single("pvbus_m0", Protocol::PVBus, Out),
    single("clk_in", Protocol::ClockSignal, In),
    coreInput("fiq_nmi", CoreInput::FiqNmi),
    coreInput("irq_nmi", CoreInput::IrqNmi),
    coreInput("fiq", CoreInput::Fiq),
    coreInput("irq", CoreInput::Irq),
    coreInput("sei", CoreInput::SError),
    coreInput("rei", CoreInput::RError),
    coreInput("reset", CoreInput::Reset),
    coreInput("cpuporeset", CoreInput::PowerOnReset),
    coreInput("presetdbg", CoreInput::DebugReset),
    coreInput("trace_unit_reset", CoreInput::TraceUnitReset),
    coreInput("external_trace_reset", CoreInput::ExternalTraceReset),
    coreInput("dbgen", CoreInput::DebugEnable),
    coreInput("spiden", CoreInput::SecureDebugEnable),
    coreInput("spniden", CoreInput::SecureNonInvasiveDebugEnable),
    coreInput("niden", CoreInput::NonInvasiveDebugEnable),
    coreInput("rlpiden", CoreInput::RealmDebugEnable),
    coreInput("rtpiden", CoreInput::RootDebugEnable),
    coreInput("dbgpwrdwnreq", CoreInput::DebugPowerDownRequest),
    coreInput("valcpupwrupreq", CoreInput::PowerUpRequest),
    coreInput("vinithi", CoreInput::HighVectors),
    coreInput("teinit", CoreInput::ThumbExceptions),
    coreInput("cfgend", CoreInput::BigEndian),
    coreInput("config64", CoreInput::Aarch64),
    coreInput("cp15sdisable", CoreInput::Cp15SDisable),
    coreInput("cp15sdisable2", CoreInput::Cp15SDisable2),
    array("ticks", kMaxCores, Protocol::InstructionCount, Out),
    coreOutput("pmuirq", CoreOutput::PmuIrq),
    coreOutput("pmbirq", CoreOutput::PmbIrq),
    coreOutput("trbirq", CoreOutput::TrbIrq),
    coreOutput("commirq", CoreOutput::CommIrq),
    coreOutput("ctidbgirq", CoreOutput::CtiDebugIrq),
    coreOutput("standbywfi", CoreOutput::StandbyWfi),
    coreOutput("standbywfe", CoreOutput::StandbyWfe),
    coreOutput("FAULTIRQ", CoreOutput::FaultIrq),
    coreOutput("ERRORIRQ", CoreOutput::ErrorIrq),
    coreOutput("CRITICALIRQ", CoreOutput::CriticalIrq),
    coreOutput("CNTPNSIRQ", CoreOutput::PhysicalTimerIrq),
    coreOutput("CNTPSIRQ", CoreOutput::SecurePhysicalTimerIrq),
    coreOutput("CNTHVIRQ", CoreOutput::HypervisorVirtualTimerIrq),
    coreOutput("CNTVIRQ", CoreOutput::VirtualTimerIrq),
    coreOutput("CNTHPIRQ", CoreOutput::HypervisorPhysicalTimerIrq),
    coreOutput("CNTHPSIRQ", CoreOutput::SecureHypervisorPhysicalTimerIrq),
    coreOutput("CNTHVSIRQ", CoreOutput::SecureHypervisorVirtualTimerIrq),
    coreOutput("vcpumntirq", CoreOutput::MaintenanceIrq),
    array("irqs", 224, Protocol::Signal, In),
    single("cache_validation_control", Protocol::Value, In),
    array("gicv3_redistributor_s", kMaxCores, Protocol::GICv3Redistributor, In),
    single("cfgsdisable", Protocol::Signal, In),
    single("clrexmonreq", Protocol::Signal, In),
    single("clrexmonack", Protocol::Signal, Out),
    single("event", Protocol::Signal, In),
    single("virtio_s", Protocol::PVBus, In),
    single("dev_debug_s", Protocol::PVBus, In),
    single("memorymapped_debug_s", Protocol::PVBus, In),
    single("memorymapped_amu_s", Protocol::PVBus, In),
    array("cti", kMaxCores, Protocol::CrossTrigger, Out),
    single("cntvalueb", Protocol::CounterInterface, In),
};

// ---- Interrupt controller and debug components -------------------------------------------------

const GroupSpec crossTriggerGroups[] = {
    {"", 0, "Peripheral", "v8ECT_Component", "Embedded cross-trigger interface", nullptr, 0},
};

// The receiving end of the cluster's cti array, with the same length so that element n can be
// joined to core n.
const PortSpec crossTriggerPorts[] = {
    array("cti", kMaxCores, Protocol::CrossTrigger, In),
};

// The type has no parameters, but it still needs this entry, since the first group also carries
// the component's kind, target name and description.
const GroupSpec gicBreakoutGroups[] = {
    {"", 0, "Peripheral", "GICv3TrickboxBreakout", "Test breakout of the interrupt controller's signals",
     nullptr, 0},
};

// These four sizes are shared by the breakout's outputs and the distributor's inputs, so that a
// line can be joined to the one with the same index. Changing a size here changes both ends at
// once.
constexpr uint16_t kSpis = 988;
constexpr uint16_t kExtendedSpis = 1024;
// This count and the next are per core. Over eight cores they give 8 x 16 = 128 and 8 x 64 = 512
// ports.
constexpr uint16_t kPpis = 16;
constexpr uint16_t kExtendedPpis = 64;

const PortSpec gicBreakoutPorts[] = {
    single("trickbox", Protocol::GICv3TrickboxStimulus, In),
    array("sei", kMaxCores, Protocol::Signal, Out),
    array("rei", kMaxCores, Protocol::Signal, Out),
    {"ppi_", kMaxCores, kPpis, Protocol::Signal, Out, 0},
    {"extended_ppi_", kMaxCores, kExtendedPpis, Protocol::Signal, Out, 0},
    array("spi", kSpis, Protocol::Signal, Out),
    array("extended_spi", kExtendedSpis, Protocol::Signal, Out),
};

// gicv2-only and has-gicv4.1 also exist on the cluster as separate parameters. Nothing in these
// tables links the two sides, so a platform that wants them to agree has to set both.
const ParameterSpec gicDistributorParameters[] = {
    boolean("enabled", true, "The distributor takes part in interrupt delivery"),
    boolean("gicv2-only", false, "Behave as a GICv2 distributor"),
    boolean("GICD_ITARGETSR-RAZWI", false, "Interrupt target registers read as zero, writes ignored"),
    text("CPU-affinities", "", "Comma-separated affinity of each core, as a.b.c.d"),
    boolean("has-gicv4.1", false, "Implement the GICv4.1 extensions"),
    integer("non-ARE-core-count", 1, kMaxCores, kMaxCores, "Cores reachable without affinity routing"),
};

const GroupSpec gicDistributorGroups[] = {
    {"", 0, "Peripheral", "GIC_IRI_Filter", "Distributor of the interrupt controller",
     gicDistributorParameters, std::size(gicDistributorParameters)},
};

// The spi and ppi inputs mirror the breakout's outputs in copies and count: spi[n] matches
// spi_in[n], and ppi_3[5] matches ppi_in_3[5].
const PortSpec gicDistributorPorts[] = {
    single("pvbus_s", Protocol::PVBus, In),
    single("pvbus_m", Protocol::PVBus, Out),
    single("pvbus_filtermiss_m", Protocol::PVBus, Out),
    array("spi_in", kSpis, Protocol::Signal, In),
    array("extended_spi_in", kExtendedSpis, Protocol::Signal, In),
    {"ppi_in_", kMaxCores, kPpis, Protocol::Signal, In, 0},
    {"extended_ppi_in_", kMaxCores, kExtendedPpis, Protocol::Signal, In, 0},
    array("wake_request", 256, Protocol::Signal, Out),
    array("redistributor_m", kMaxCores, Protocol::GICv3Redistributor, Out),
};

// The base address uses the range 0..-1 to stay unchecked, because an address with its top bit set
// is negative as an int64_t and would fail a check against a minimum of 0. The cluster's
// DBGROMADDR, by contrast, is limited to 48 bits.
const ParameterSpec dapParameters[] = {
    boolean("ap0_has_debug_rom", false, "Access port 0 has a debug ROM"),
    integer("ap0_rom_base_address", 0, -1, 0, "Base address of the debug ROM of access port 0"),
};

const GroupSpec dapGroups[] = {
    {"", 0, "Peripheral", "DebugAccessPort", "Debug access port", dapParameters, std::size(dapParameters)},
};

const PortSpec dapPorts[] = {
    single("clock", Protocol::ClockSignal, In),
    array("ap_pvbus_m", 2, Protocol::PVBus, Out),
};

// Takes the arrays by name so that each pointer and its count come from the same object. std::size
// does not compile for a plain pointer, so a table passed on as a pointer is caught here.
#define KORCTMODEL_TYPE(request, component, groups, ports, maker)                                            \
    { request, component, groups, std::size(groups), ports, std::size(ports), maker }

// An entry here is what makes a type available by name. The request name and the component name
// differ for the cluster, which is asked for as KOR_Pexa-A_MP but calls itself Pexacore; lookups
// use the first. Only the address of each maker is stored, so nothing is built until a caller
// invokes it.
const ModelType modelTypes[] = {
    KORCTMODEL_TYPE("KOR_Pexa-A_MP", "Pexacore", clusterGroups, clusterPorts, &makeCluster),
    KORCTMODEL_TYPE("v8ECT_Component", "v8ECT_Component", crossTriggerGroups, crossTriggerPorts,
                    &makeCrossTrigger),
    KORCTMODEL_TYPE("GICv3TrickboxBreakout", "GICv3TrickboxBreakout", gicBreakoutGroups, gicBreakoutPorts,
                    &makeGicBreakout),
    KORCTMODEL_TYPE("GIC_IRI_Filter", "GIC_IRI_Filter", gicDistributorGroups, gicDistributorPorts,
                    &makeGicDistributor),
    KORCTMODEL_TYPE("DebugAccessPort", "DebugAccessPort", dapGroups, dapPorts, &makeDebugAccessPort),
};

#undef KORCTMODEL_TYPE

} // namespace

// Scans the table in order, so if two entries had the same request name the earlier one would win.
// The caller gets a pointer into the static table and must not free it.
const ModelType* findModelType(const char* requestName) {
    // strcmp has undefined behaviour on a null pointer, so a null name is answered before the
    // loop.
    if (!requestName) return nullptr;
    for (const ModelType& type : modelTypes) {
        // The match is exact and case-sensitive: "KOR_Pexa-A" does not find "KOR_Pexa-A_MP".
        if (std::strcmp(type.requestName, requestName) == 0) return &type;
    }
    // An unknown name and a null name give the same result, so the caller cannot tell them apart.
    return nullptr;
}

} // namespace korctmodel
