/*
 * Holds the platform's connections as constant tables and carries them out on the live components.
 * Each wire names its two ends by text and belongs to a numbered routine; connectChildren runs the
 * routines in ascending order, and connectRoutine picks out its wires in table order. connectWire
 * then expands a wire into single port pairs, one decoder mapping, or a span of one core's timer
 * steps. Names become ports at the moment of connecting, through resolve and childNamed, so the
 * children must exist before any routine runs. An observer, if set, is told of the pairs and of
 * each finished routine.
 */
#include "platform/top/platform_wiring.h"

#include "platform/top/platform_top.h"

#include <iterator>
#include <limits>
#include <stdexcept>

namespace Validation_Pexacore_NMS {

namespace {

// Short form for the tables: an index of R is replaced by the current run number when the end is
// resolved.
constexpr int R = kRunIndex;

// An end on a child, found by instance name. Without an index the port is looked up by name alone,
// which is a different lookup from index 0.
constexpr WireEnd at(const char* child, const char* port, int index = kNoIndex) {
    return {child, port, index, 0};
}
constexpr WireEnd top(const char* port, int index = kNoIndex, int runOffset = 0) {
    return {nullptr, port, index, runOffset};
}
// A single connection; its run range is 0 to 0. An R or '#' in such a wire takes its value from
// whoever walks the table: the per-core tables are given a core number, while in kWires it would
// connect run 0 alone. Use run() there for a whole range.
constexpr Wire link(unsigned routine, WireEnd from, WireEnd to) {
    return {uint8_t(routine), WireKind::Link, from, to, 0, 0, nullptr, 0, false, 0, 0};
}
// One connection for each run from first to last, both included. The range has an effect only if
// one of the ends carries R or a '#'; otherwise connectWire makes a single connection and ignores
// it. Bounds are stored in 16 bits, so last must not exceed 65535.
constexpr Wire run(unsigned routine, WireEnd from, WireEnd to, unsigned first, unsigned last) {
    return {
        uint8_t(routine), WireKind::Link, from, to, uint16_t(first), uint16_t(last), nullptr, 0, false, 0, 0};
}
// A window in a decoder's address map that leads to the given end. The span is the window's size
// less one, so 0xfff covers 4 KiB. A null base starts the window at address 0, otherwise base
// names an integer parameter. With atZero the target sees addresses counted from the window's
// start instead of the full ones.
constexpr Wire mapping(unsigned routine, const char* decoder, const char* base, uint64_t span, bool atZero,
                       WireEnd to) {
    return {uint8_t(routine),
            WireKind::MapRange,
            at(decoder, "pvbus_m_range"),
            to,
            0,
            0,
            base,
            span,
            atZero,
            0,
            0};
}
// A part of one core's pass through kCoreTimerSteps. Steps count from 1 and both bounds are
// included; the core number travels in the run-range fields, of which connectWire reads the first.
constexpr Wire steps(unsigned routine, unsigned core, unsigned first, unsigned last) {
    return {uint8_t(routine), WireKind::CoreSteps, {}, {}, uint16_t(core), uint16_t(core), nullptr, 0, false,
            uint8_t(first),   uint8_t(last)};
}

// The span of a window from 0 to the last 52-bit address, 2^52 - 1.
constexpr uint64_t k52Bits = 0xfffffffffffffull;

// Each core's seven timer outputs into its or-gate, and the or-gate into the test device.
const Wire kCoreTimerSteps[] = {
    link(0, at("cpu", "CNTPNSIRQ", R), at("core_timer_OrGate_cpu_#", "input", 0)),
    link(0, at("cpu", "CNTPSIRQ", R), at("core_timer_OrGate_cpu_#", "input", 1)),
    link(0, at("cpu", "CNTVIRQ", R), at("core_timer_OrGate_cpu_#", "input", 2)),
    link(0, at("cpu", "CNTHPIRQ", R), at("core_timer_OrGate_cpu_#", "input", 3)),
    link(0, at("cpu", "CNTHVIRQ", R), at("core_timer_OrGate_cpu_#", "input", 4)),
    link(0, at("cpu", "CNTHPSIRQ", R), at("core_timer_OrGate_cpu_#", "input", 5)),
    link(0, at("cpu", "CNTHVSIRQ", R), at("core_timer_OrGate_cpu_#", "input", 6)),
    link(0, at("core_timer_OrGate_cpu_#", "output"), at("trickbox", "timerirq_in", R)),
};

// At init, for each core (the run index): the test device's control signals to the cluster.
const Wire kCoreControlSignals[] = {
    link(0, at("trickbox", "spiden", R), at("cpu", "spiden", R)),
    link(0, at("trickbox", "spniden", R), at("cpu", "spniden", R)),
    link(0, at("trickbox", "niden", R), at("cpu", "niden", R)),
    link(0, at("trickbox", "rlpiden", R), at("cpu", "rlpiden", R)),
    link(0, at("trickbox", "rtpiden", R), at("cpu", "rtpiden", R)),
    link(0, at("trickbox", "dbgpwrdwnreq", R), at("cpu", "dbgpwrdwnreq", R)),
    link(0, at("trickbox", "cpupwrupreq", R), at("cpu", "valcpupwrupreq", R)),
    link(0, at("trickbox", "vinithi", R), at("cpu", "vinithi", R)),
    link(0, at("trickbox", "cfgte", R), at("cpu", "teinit", R)),
    link(0, at("trickbox", "cfgend0", R), at("cpu", "cfgend", R)),
    link(0, at("trickbox", "cfgconfig64", R), at("cpu", "config64", R)),
    link(0, at("trickbox", "cp15sdisable", R), at("cpu", "cp15sdisable", R)),
    link(0, at("trickbox", "cp15sdisable2", R), at("cpu", "cp15sdisable2", R)),
};

// At init, for each core (the run index): its private interrupt outputs to its distributor PPIs,
// and its PMU interrupt also to a shared line (60 + core).
const Wire kCoreInterrupts[] = {
    link(0, at("cpu", "trbirq", R), at("gic_distributor", "ppi_in_#", 15)),
    link(0, at("cpu", "ctidbgirq", R), at("gic_distributor", "ppi_in_#", 8)),
    link(0, at("cpu", "pmuirq", R), at("gic_distributor", "ppi_in_#", 7)),
    link(0, at("cpu", "commirq", R), at("gic_distributor", "ppi_in_#", 6)),
    link(0, at("cpu", "pmbirq", R), at("gic_distributor", "ppi_in_#", 5)),
    link(0, at("cpu", "pmuirq", R), top("irqs_fanout", R, 60)),
};

// The entries are sorted by routine, and within a routine their order is the order of connection,
// so moving a line changes when its ports are bound. Many runs are split where one routine ends
// and the next begins: fiq_nmi has cores 0 to 2 in routine 2 and 3 to 7 in routine 3. When a split
// moves, both parts must change together, or a core is left out or connected twice. The timer
// steps follow the same pattern: core 0 has steps 1 to 2 in routine 32 and 3 to 8 in routine 33.
const Wire kWires[] = {
    // The bus path from the cluster to the decoder, and the bus filter's link to the test device.
    link(1, at("busfilter", "pvbus_m"), at("l2cc", "pvbus_s")),
    link(1, at("l2cc", "pvbus_m"), at("exclusive_monitor", "pvbus_s")),
    link(1, at("exclusive_monitor", "pvbus_m"), at("gic_distributor", "pvbus_s")),
    link(1, at("exclusive_monitor", "excl_cleared"), top("excl_cleared_in")),
    link(1, at("busfilter", "trickbox_filter"), at("trickbox", "filter")),
    link(1, at("cpu", "pvbus_m0"), at("atomic_op_filter", "pvbus_s")),
    link(1, at("atomic_op_filter", "pvbus_m"), at("filter_switch", "pvbus_input")),
    link(1, at("filter_switch", "pvbus_port_a"), at("gic_distributor", "pvbus_s")),
    link(1, at("filter_switch", "pvbus_port_b"), at("busfilter", "pvbus_s")),
    link(1, at("gic_distributor", "pvbus_m"), at("gic_trans_mpam_filter", "pvbus_s")),
    link(1, at("gic_distributor", "pvbus_filtermiss_m"), at("gic_trans_mpam_filter", "pvbus_s")),
    // The last bus link, the clock tree and the per-core signals of the test device and the cluster.
    link(2, at("gic_trans_mpam_filter", "pvbus_m"), at("busdecoder", "pvbus_s")),
    link(2, at("gic_trans_mpam_filter", "trickbox_filter"), at("trickbox", "gic_trans_filter")),
    link(2, at("masterclock", "clk_out"), at("divider", "clk_in")),
    link(2, at("divider", "clk_out"), at("cpu", "clk_in")),
    link(2, at("divider", "clk_out"), at("trickbox", "clock")),
    link(2, at("divider", "clk_out"), at("globalcounter", "clk_in")),
    link(2, at("trickbox", "gicv3_stimulus"), at("gic_breakout", "trickbox")),
    run(2, at("trickbox", "fiq_nmi_out", R), at("cpu", "fiq_nmi", R), 0, 2),
    run(3, at("trickbox", "fiq_nmi_out", R), at("cpu", "fiq_nmi", R), 3, 7),
    run(3, at("trickbox", "irq_nmi_out", R), at("cpu", "irq_nmi", R), 0, 4),
    run(4, at("trickbox", "irq_nmi_out", R), at("cpu", "irq_nmi", R), 5, 7),
    run(4, at("trickbox", "fiq_out", R), at("cpu", "fiq", R), 0, 6),
    run(5, at("trickbox", "fiq_out", R), at("cpu", "fiq", R), 7, 7),
    run(5, at("trickbox", "irq_out", R), at("cpu", "irq", R), 0, 7),
    run(5, at("trickbox", "serror_out", R), at("cpu", "sei", R), 0, 0),
    run(6, at("trickbox", "serror_out", R), at("cpu", "sei", R), 1, 7),
    run(6, at("trickbox", "reset_out", R), at("cpu", "reset", R), 0, 2),
    run(7, at("trickbox", "reset_out", R), at("cpu", "reset", R), 3, 7),
    run(7, at("trickbox", "error_recovery_reset_out", R), at("cpu", "reset", R), 0, 4),
    run(8, at("trickbox", "error_recovery_reset_out", R), at("cpu", "reset", R), 5, 7),
    run(8, at("trickbox", "coreporeset_out", R), at("cpu", "cpuporeset", R), 0, 6),
    run(9, at("trickbox", "coreporeset_out", R), at("cpu", "cpuporeset", R), 7, 7),
    run(9, at("trickbox", "presetdbg_out", R), at("cpu", "presetdbg", R), 0, 7),
    run(9, at("trickbox", "trace_unit_reset_out", R), at("cpu", "trace_unit_reset", R), 0, 0),
    run(10, at("trickbox", "trace_unit_reset_out", R), at("cpu", "trace_unit_reset", R), 1, 7),
    run(10, at("trickbox", "external_trace_reset_out", R), at("cpu", "external_trace_reset", R), 0, 2),
    run(11, at("trickbox", "external_trace_reset_out", R), at("cpu", "external_trace_reset", R), 3, 7),
    run(11, at("cpu", "ticks", R), at("trickbox", "cpu_ticks", R), 0, 4),
    run(12, at("cpu", "ticks", R), at("trickbox", "cpu_ticks", R), 5, 7),
    run(12, at("cpu", "pmuirq", R), at("trickbox", "pmuirq_in", R), 0, 6),
    run(13, at("cpu", "pmuirq", R), at("trickbox", "pmuirq_in", R), 7, 7),
    run(13, at("cpu", "pmbirq", R), at("trickbox", "pmbirq_in", R), 0, 7),
    run(13, at("cpu", "trbirq", R), at("trickbox", "trbirq_in", R), 0, 0),
    run(14, at("cpu", "trbirq", R), at("trickbox", "trbirq_in", R), 1, 7),
    run(14, at("cpu", "commirq", R), at("trickbox", "commirq_in", R), 0, 2),
    run(15, at("cpu", "commirq", R), at("trickbox", "commirq_in", R), 3, 7),
    run(15, at("cpu", "ctidbgirq", R), at("trickbox", "ctiirq_in", R), 0, 4),
    run(16, at("cpu", "ctidbgirq", R), at("trickbox", "ctiirq_in", R), 5, 7),
    run(16, at("cpu", "standbywfi", R), at("trickbox", "standbywfi", R), 0, 6),
    run(17, at("cpu", "standbywfi", R), at("trickbox", "standbywfi", R), 7, 7),
    run(17, at("cpu", "standbywfe", R), at("trickbox", "standbywfe", R), 0, 7),
    run(17, at("cpu", "FAULTIRQ", R), at("trickbox", "faultirq_in", R), 0, 0),
    run(18, at("cpu", "FAULTIRQ", R), at("trickbox", "faultirq_in", R), 1, 7),
    run(18, at("cpu", "ERRORIRQ", R), at("trickbox", "errorirq_in", R), 0, 2),
    run(19, at("cpu", "ERRORIRQ", R), at("trickbox", "errorirq_in", R), 3, 7),
    run(19, at("cpu", "CRITICALIRQ", R), at("trickbox", "criticalirq_in", R), 0, 4),
    run(20, at("cpu", "CRITICALIRQ", R), at("trickbox", "criticalirq_in", R), 5, 7),
    // The interrupt-controller breakout, the distributor's wake requests and the shared lines.
    run(20, at("gic_breakout", "sei", R), at("cpu", "sei", R), 0, 6),
    run(21, at("gic_breakout", "sei", R), at("cpu", "sei", R), 7, 7),
    run(21, at("gic_breakout", "rei", R), at("cpu", "rei", R), 0, 7),
    run(21, at("gic_breakout", "ppi_0", R), at("gic_distributor", "ppi_in_0", R), 0, 15),
    run(22, at("gic_breakout", "ppi_1", R), at("gic_distributor", "ppi_in_1", R), 0, 15),
    run(22, at("gic_breakout", "ppi_2", R), at("gic_distributor", "ppi_in_2", R), 0, 15),
    run(22, at("gic_breakout", "ppi_3", R), at("gic_distributor", "ppi_in_3", R), 0, 15),
    run(22, at("gic_breakout", "ppi_4", R), at("gic_distributor", "ppi_in_4", R), 0, 15),
    run(22, at("gic_breakout", "ppi_5", R), at("gic_distributor", "ppi_in_5", R), 0, 15),
    run(22, at("gic_breakout", "ppi_6", R), at("gic_distributor", "ppi_in_6", R), 0, 15),
    run(22, at("gic_breakout", "ppi_7", R), at("gic_distributor", "ppi_in_7", R), 0, 15),
    run(22, at("gic_breakout", "extended_ppi_0", R), at("gic_distributor", "extended_ppi_in_0", R), 0, 63),
    run(22, at("gic_breakout", "extended_ppi_1", R), at("gic_distributor", "extended_ppi_in_1", R), 0, 63),
    run(22, at("gic_breakout", "extended_ppi_2", R), at("gic_distributor", "extended_ppi_in_2", R), 0, 63),
    run(23, at("gic_breakout", "extended_ppi_3", R), at("gic_distributor", "extended_ppi_in_3", R), 0, 63),
    run(23, at("gic_breakout", "extended_ppi_4", R), at("gic_distributor", "extended_ppi_in_4", R), 0, 63),
    run(23, at("gic_breakout", "extended_ppi_5", R), at("gic_distributor", "extended_ppi_in_5", R), 0, 63),
    run(23, at("gic_breakout", "extended_ppi_6", R), at("gic_distributor", "extended_ppi_in_6", R), 0, 63),
    run(23, at("gic_breakout", "extended_ppi_7", R), at("gic_distributor", "extended_ppi_in_7", R), 0, 63),
    run(23, at("gic_distributor", "wake_request", R), at("trickbox", "wake_request", R), 0, 255),
    run(23, at("trickbox", "irqs", R), top("irqs_fanout", R), 0, 31),
    run(23, top("irqs_fanout", R), at("cpu", "irqs", R), 0, 223),
    run(23, top("irqs_fanout", R), at("gic_distributor", "spi_in", R), 0, 223),
    run(23, at("gic_breakout", "spi", R), at("gic_distributor", "spi_in", R), 0, 987),
    // Extended interrupts, the system address map and the counter frame.
    run(24, at("gic_breakout", "extended_spi", R), at("gic_distributor", "extended_spi_in", R), 0, 1023),
    link(24, at("trickbox", "cache_validation_control"), at("cpu", "cache_validation_control")),
    run(24, at("trickbox", "dbgen"), at("cpu", "dbgen", R), 0, 7),
    mapping(24, "busdecoder", nullptr, k52Bits, false, at("mpe", "pvbus_s")),
    link(24, at("mpe", "pvbus_m"), at("pas_switch", "pvbus_s")),
    mapping(24, "busdecoder", "trickbox_base", 0xffff, false, at("trickbox_switch", "pvbus_input")),
    link(24, at("trickbox_switch", "pvbus_port_a"), at("mpe", "pvbus_s")),
    link(24, at("trickbox_switch", "pvbus_port_b"), at("trickbox", "pvbus")),
    mapping(24, "busdecoder", "counter_addr", 0xfff, true, at("counter_switch", "pvbus_s")),
    link(24, top("counter_switch_control"), at("counter_switch", "control")),
    link(25, at("counter_switch", "pvbus_m", 0), at("mpe", "pvbus_s")),
    link(25, at("counter_switch", "pvbus_m", 1), at("globalcounter", "pvbus_control_s")),
    link(25, at("counter_switch", "pvbus_m", 2), at("counter_busslave", "pvbus_s")),
    link(25, at("counter_busslave", "device"), top("counter_device")),
    // Redistributors, then the cores' timers into their PPIs.
    run(25, at("gic_distributor", "redistributor_m", R), at("cpu", "gicv3_redistributor_s", R), 0, 5),
    run(26, at("gic_distributor", "redistributor_m", R), at("cpu", "gicv3_redistributor_s", R), 6, 7),
    run(26, at("cpu", "CNTPNSIRQ", R), at("gic_distributor", "ppi_in_#", 14), 0, 7),
    run(27, at("cpu", "CNTPSIRQ", R), at("gic_distributor", "ppi_in_#", 13), 0, 7),
    run(27, at("cpu", "CNTHVIRQ", R), at("gic_distributor", "ppi_in_#", 12), 0, 1),
    run(28, at("cpu", "CNTHVIRQ", R), at("gic_distributor", "ppi_in_#", 12), 2, 7),
    run(28, at("cpu", "CNTVIRQ", R), at("gic_distributor", "ppi_in_#", 11), 0, 3),
    run(29, at("cpu", "CNTVIRQ", R), at("gic_distributor", "ppi_in_#", 11), 4, 7),
    run(29, at("cpu", "CNTHPIRQ", R), at("gic_distributor", "ppi_in_#", 10), 0, 5),
    run(30, at("cpu", "CNTHPIRQ", R), at("gic_distributor", "ppi_in_#", 10), 6, 7),
    run(30, at("cpu", "CNTHPSIRQ", R), at("gic_distributor", "ppi_in_#", 4), 0, 7),
    run(31, at("cpu", "CNTHVSIRQ", R), at("gic_distributor", "ppi_in_#", 3), 0, 7),
    // The maintenance-interrupt relay and its PPI outputs.
    run(31, at("cpu", "vcpumntirq", R), top("vcpumntirq_in", R), 0, 7),
    run(31, top("ppi_out[0]", R), at("gic_distributor", "ppi_in_0", R), 0, 15),
    run(32, top("ppi_out[1]", R), at("gic_distributor", "ppi_in_1", R), 0, 15),
    run(32, top("ppi_out[2]", R), at("gic_distributor", "ppi_in_2", R), 0, 15),
    run(32, top("ppi_out[3]", R), at("gic_distributor", "ppi_in_3", R), 0, 15),
    run(32, top("ppi_out[4]", R), at("gic_distributor", "ppi_in_4", R), 0, 15),
    run(32, top("ppi_out[5]", R), at("gic_distributor", "ppi_in_5", R), 0, 15),
    run(32, top("ppi_out[6]", R), at("gic_distributor", "ppi_in_6", R), 0, 15),
    run(32, top("ppi_out[7]", R), at("gic_distributor", "ppi_in_7", R), 0, 15),
    run(32, at("trickbox", "cfgsdisable", R), at("cpu", "cfgsdisable"), 0, 7),
    // The timer or-gates into the test device.
    steps(32, 0, 1, 2),
    steps(33, 0, 3, 8),
    steps(33, 1, 1, 4),
    steps(34, 1, 5, 8),
    steps(34, 2, 1, 6),
    steps(35, 2, 7, 8),
    steps(35, 3, 1, 8),
    steps(36, 4, 1, 8),
    steps(36, 5, 1, 2),
    steps(37, 5, 3, 8),
    steps(37, 6, 1, 4),
    steps(38, 6, 5, 8),
    steps(38, 7, 1, 6),
    steps(39, 7, 7, 8),
    // The exclusive-monitor handshake and the test device's observer buses.
    link(39, at("trickbox", "clrexmonreq"), at("cpu", "clrexmonreq")),
    link(39, at("cpu", "clrexmonack"), at("trickbox", "clrexmonack")),
    link(39, at("trickbox", "ext_obs_external_pvbus_m"), at("l2cc", "pvbus_s")),
    link(39, at("trickbox", "ext_obs_external_pop_pvbus_m"), at("l2cc", "pvbus_s")),
    link(39, at("trickbox", "ext_obs_innercache_pvbus_m"),
         at("ext_obs_external_pvbus_m_pvbus1_to_2_bridge", "pvbus_s")),
    link(39, at("ext_obs_external_pvbus_m_pvbus1_to_2_bridge", "pvbus_m"), at("cpu", "virtio_s")),
    link(39, at("trickbox", "ext_obs_external_popa_pvbus_m"), at("l2cc", "pvbus_s")),
    link(39, at("trickbox", "ext_obs_external_poe_pvbus_m"), at("l2cc", "pvbus_s")),
    // The memory banks behind the physical-address-space switch, and the image loader.
    link(40, at("pas_switch", "pvbus_m", 0), at("sdram0_metadata", "pvbus_s")),
    link(40, at("pas_switch", "pvbus_m", 1), at("sdram1_metadata", "pvbus_s")),
    link(40, at("pas_switch", "pvbus_m", 2), at("sdram2_metadata", "pvbus_s")),
    link(40, at("pas_switch", "pvbus_m", 3), at("sdram3_metadata", "pvbus_s")),
    link(40, at("sdram0_metadata", "pvbus_m"), at("sdram0", "pvbus")),
    link(40, at("sdram1_metadata", "pvbus_m"), at("sdram1", "pvbus")),
    link(40, at("sdram2_metadata", "pvbus_m"), at("sdram2", "pvbus")),
    link(40, at("sdram3_metadata", "pvbus_m"), at("sdram3", "pvbus")),
    link(40, at("trickbox", "rme_mem_ctl"), at("pas_switch", "control")),
    link(40, at("elfloader", "pvbus_m"), at("mpe", "pvbus_s")),
    // Cross-trigger, the debug access port, the counter value and the cores' event input.
    run(41, at("cpu", "cti", R), at("v8ect", "cti", R), 0, 7),
    link(41, at("divider", "clk_out"), at("dap", "clock")),
    link(41, at("dap", "ap_pvbus_m", 0), at("dap_busdecoder", "pvbus_s")),
    mapping(42, "dap_busdecoder", nullptr, k52Bits, false, at("cpu", "dev_debug_s")),
    link(42, at("dap", "ap_pvbus_m", 1), at("dapmemlogger", "pvbus_s")),
    link(42, at("dapmemlogger", "pvbus_m"), at("filter_switch", "pvbus_input")),
    link(42, at("globalcounter", "cntvalueb"), at("cpu", "cntvalueb")),
    link(42, top("event_out"), at("cpu", "event")),
};

// Tells whether an end changes from run to run. A '#' in a name counts as much as a run index:
// "ppi_in_#" with the fixed index 14 is the same input on a different port for each core.
bool usesRun(const WireEnd& end) {
    if (end.index == kRunIndex) return true;
    // The child is null for the platform's own ends, which the loop condition skips.
    for (const char* text : {end.child, end.port})
        for (const char* c = text; c && *c; ++c)
            if (*c == '#') return true;
    return false;
}

// The name with each '#' replaced by the run index.
std::string expandPlatformWiring(const char* name, int run) {
    std::string out;
    for (const char* c = name; *c; ++c) {
        // The number is written in decimal without padding, so "ppi_in_#" becomes "ppi_in_3" for
        // run 3 and would become "ppi_in_12" for run 12. A name without '#' comes back unchanged.
        // The name itself must not be null.
        if (*c == '#')
            out += std::to_string(run);
        else
            out += *c;
    }
    return out;
}

} // namespace

// The table is static, so the pointer stays valid and the caller must not free it. The count comes
// from the array itself and follows any entry added or removed.
const Wire* platformWires(size_t& count) {
    count = std::size(kWires);
    return kWires;
}

// Entry i is step i + 1 in the CoreSteps wires. Inserting or removing an entry therefore shifts
// the meaning of the steps() ranges in kWires, which must be changed with it.
const Wire* coreTimerSteps(size_t& count) {
    count = std::size(kCoreTimerSteps);
    return kCoreTimerSteps;
}

// These entries carry routine 0, which connectChildren does not run. They take effect only when a
// caller walks them and supplies the core as the run number.
const Wire* coreControlSignalSteps(size_t& count) {
    count = std::size(kCoreControlSignals);
    return kCoreControlSignals;
}

// The run number is the core here as well. For core 2, pmuirq goes to input 7 of "ppi_in_2" and
// also to irqs_fanout 62, so both the private and the shared line see the same output.
const Wire* coreInterruptSteps(size_t& count) {
    count = std::size(kCoreInterrupts);
    return kCoreInterrupts;
}

// ---- carrying the list out ----

void Component__Validation_Pexacore::connectChildren() {
    // Numbering starts at 1 because 0 marks the per-core tables. A wire in kWires whose routine
    // lies above kWiringRoutines would be left out without an error, so a new routine number needs
    // that constant raised too.
    for (unsigned routine = 1; routine <= kWiringRoutines; ++routine)
        connectRoutine(routine);
}

// Scans the whole table for each routine, so a wire is found wherever it stands. Nothing records
// that a routine has run: calling it twice would make its connections twice.
void Component__Validation_Pexacore::connectRoutine(unsigned routine) {
    size_t count = 0;
    const Wire* wires = platformWires(count);
    for (size_t i = 0; i < count; ++i)
        if (wires[i].routine == routine) connectWire(wires[i], routine);
    // Sent after the routine's last wire, and also for a routine that has no wires.
    if (observer_) observer_->routineDone(routine);
}

void Component__Validation_Pexacore::connectWire(const Wire& wire, unsigned routine) {
    switch (wire.kind) {
    case WireKind::Link:
        // One varying end is enough to repeat the link. In the wire from CNTHVIRQ to "ppi_in_#"
        // with range 0 to 1, run 0 joins output 0 to "ppi_in_0" and run 1 joins output 1 to
        // "ppi_in_1", both at input 12. The end that does not vary is connected again on each
        // pass, as with the single dbgen output that feeds eight cores.
        if (usesRun(wire.from) || usesRun(wire.to)) {
            for (int i = wire.first; i <= wire.last; ++i)
                connectEnds(routine, wire.from, wire.to, i);
        } else {
            connectEnds(routine, wire.from, wire.to, 0);
        }
        break;
    case WireKind::MapRange:
        mapDecoderRange(routine, wire);
        break;
    case WireKind::CoreSteps: {
        size_t count = 0;
        const Wire* stepTable = coreTimerSteps(count);
        // Steps count from 1 and the table from 0, hence the step - 1. With steps(33, 0, 3, 8)
        // entries 2 to 7 are connected for core 0: five timer outputs into its or-gate, then the
        // or-gate's output into timerirq_in 0. The test against count keeps a too large last step
        // inside the table. The observer is given the wire's routine, not the 0 held in the step
        // entries.
        for (unsigned step = wire.stepFirst; step <= wire.stepLast && step <= count; ++step)
            connectEnds(routine, stepTable[step - 1].from, stepTable[step - 1].to, wire.first);
        break;
    }
    }
}

void Component__Validation_Pexacore::connectEnds(unsigned routine, const WireEnd& from, const WireEnd& to,
                                                 int run) {
    // Both ends are looked up afresh for every link, FROM first; a missing port is reported by the
    // child's lookup and answered with the null port, which binds nothing.
    vk::Port* source = resolve(from, run);
    vk::Port* target = resolve(to, run);
    // Told before the connection is made, so an observer sees the pair even if connect does not
    // return normally.
    if (observer_) observer_->connecting(routine, source, target);
    source->connect(target, nullptr);
}

// Maps one window by borrowing the decoder's control interface for a moment: the platform's
// control port is connected to the decoder, mapRange yields a port that stands for the window,
// that port is connected to the target, and the control port is let go again. For a base of 0x2000
// and a span of 0xfff the window is 0x2000 to 0x2fff; the target sees 0x2000 to 0x2fff, or 0 to
// 0xfff with targetAtZero.
void Component__Validation_Pexacore::mapDecoderRange(unsigned routine, const Wire& wire) {
    uint64_t first = 0;
    // Integers are kept signed, so an address with the top bit set is held as a negative number;
    // the cast gives back the same bits. Without a base parameter the window starts at 0.
    if (wire.baseParameter) first = static_cast<uint64_t>(kept_.integer(wire.baseParameter));
    // A window that would run past the top of the address space ends there instead of wrapping
    // round to an empty range.
    const uint64_t last = first > std::numeric_limits<uint64_t>::max() - wire.span
                              ? std::numeric_limits<uint64_t>::max()
                              : first + wire.span;
    const uint64_t outFirst = wire.targetAtZero ? 0 : first;
    // Taken from the shortened last, so the input and output ranges have equal length even at the
    // top of the address space. A base of 0xfffffffffffff800 with a span of 0xfff ends at the
    // highest address, and outLast becomes 0x7ff.
    const uint64_t outLast = wire.targetAtZero ? last - first : last;

    // The control port is a member shared by all mappings; it gets its name and parent at the
    // first one, and later calls find the name set and skip this.
    if (tmp_addressmap_control.getName() != "tmp_addressmap_control") {
        tmp_addressmap_control.setName("tmp_addressmap_control");
        tmp_addressmap_control.setParent(this);
    }
    // The decoder's name is used as written, without replacing a '#', so a mapping cannot vary by
    // run.
    vk::ComponentBase* decoder = childNamed(wire.from.child);
    vk::Port* control = decoder->findPort(wire.from.port);
    if (observer_) observer_->connecting(routine, &tmp_addressmap_control, control);
    // Must come before mapRange is tested or called, since the decoder at the other end is what
    // provides it.
    tmp_addressmap_control.connect(control, nullptr);
    // Unbound when the decoder has no such port: nothing is mapped then.
    vk::Port* range = tmp_addressmap_control.mapRange.isUnbound()
                          ? nullptr
                          : tmp_addressmap_control.mapRange(first, last, outFirst, outLast);
    // The mapping happens once, so a run index or '#' in the target would stand for 0.
    vk::Port* target = resolve(wire.to, 0);
    if (range) {
        if (observer_) observer_->connecting(routine, range, target);
        range->connect(target, nullptr);
    }
    // Frees the shared control port for the next mapping, which may go to another decoder, as from
    // busdecoder to dap_busdecoder. The window's own connection was made through the range port
    // and not through this one. Naming vk::Port calls that class's disconnect directly, whatever a
    // derived class declares under the same name.
    tmp_addressmap_control.vk::Port::disconnect(decoder->findPort(wire.from.port));
}

vk::Port* Component__Validation_Pexacore::resolve(const WireEnd& end, int run) {
    // The offset applies to run indices alone; a fixed index or kNoIndex passes through as it is.
    const int index = end.index == kRunIndex ? run + end.runOffset : end.index;
    if (!end.child) {
        // The platform's own ports must exist: a null result throws here, whereas a port missing
        // on a child is left to the child's lookup. The message shows the name as the table has
        // it, before '#' is replaced.
        vk::Port* port = internalPort(expandPlatformWiring(end.port, run), index);
        if (!port) throw std::logic_error("Validation_Pexacore: no internal port " + std::string(end.port));
        return port;
    }
    vk::ComponentBase* child = childNamed(expandPlatformWiring(end.child, run));
    const std::string name = expandPlatformWiring(end.port, run);
    // Without an index the one-argument lookup is used, so kNoIndex itself is not handed to the
    // child as a port number.
    return index == kNoIndex ? child->findPort(name) : child->findPort(name, index);
}

// Finds a child by its instance name, with any '#' already replaced. The position in the
// description is used as the position of the live child, so both must be in the same order. The
// first match wins, which makes a second child of the same name unreachable here.
vk::ComponentBase* Component__Validation_Pexacore::childNamed(const std::string& name) {
    for (size_t i = 0; i < description().childCount; ++i)
        if (name == description().children[i].name) return child(i);
    // A misspelt child name in a table comes to light here, when its wire is connected, and ends
    // the wiring with the earlier connections already made.
    throw std::logic_error("Validation_Pexacore: no child " + name);
}

} // namespace Validation_Pexacore_NMS
