/*
 * Builds the list of the test device's external ports once and serves it as a plain array. Fixed
 * rows, name lists that share one protocol and width, and names composed from patterns are
 * appended in declaration order, so the sequence of the steps is part of the result. Rows hold
 * bare character pointers, which is why the composed names need storage that lives as long as the
 * table.
 */
#include "components/trickbox/trickbox_ports.h"

#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

namespace Validation_Pexacore_NMS {

namespace {

// Short forms for the direction column; the direction is seen from the device, so M marks the
// signals it drives, such as the core configuration ports.
constexpr auto M = TrickboxPortDirection::Master;
constexpr auto S = TrickboxPortDirection::Slave;
constexpr auto P = TrickboxPortDirection::Peer;

// The per-core configuration and authentication inputs of the cores, driven by the device.
const char* const kCoreConfigPorts[] = {
    "vinithi",       "initram",     "cfgconfig64", "bigendinit", "ubitinit", "cp15sdisable",
    "cp15sdisable2", "cfgsdisable", "cfgnmfi",     "cfgte",      "cfgend0",  "spiden",
    "rlpiden",       "rtpiden",     "niden",       "spniden",    "hiden",    "hniden"};

// Each path yields two ports, so an entry added here grows the table by two rows and
// kTrickboxPortCount has to follow.
const char* const kTrickboxPortsObserverPaths[] = {"external", "external_pop", "external_popa",
                                                   "external_poe", "innercache"};

const char* const kInterruptStatusInputs[] = {"pmuirq_in",   "timerirq_in", "pmbirq_in",
                                              "trbirq_in",   "ctiirq_in",   "commirq_in",
                                              "faultirq_in", "errorirq_in", "criticalirq_in"};

// Runs once, from the static initialiser in trickboxPorts. The parts add up to 18 fixed rows, 18
// core configuration rows, 20 middle rows, 10 observer rows, 6 filter rows, 9 interrupt inputs and
// 2 final rows, which makes 83.
std::vector<TrickboxPortRow> buildPorts() {
    // Names made from patterns live as long as the table (a deque keeps their addresses).
    static std::deque<std::string> madeNames;
    std::vector<TrickboxPortRow> rows = {
        {"clock", "ClockSignal", S, 1},
        {"pvbus", "PVBus", S, 1},
        {"irq_out", "Signal", M, 8},
        {"fiq_out", "Signal", M, 8},
        {"irq_nmi_out", "Signal", M, 8},
        {"fiq_nmi_out", "Signal", M, 8},
        {"serror_out", "Signal", M, 8},
        {"irqs", "Signal", M, 32},
        {"gicv3_stimulus", "GICv3TrickboxStimulus", M, 1},
        {"wake_request", "Signal", S, 256},
        {"sysporeset_out", "Signal", M, 1},
        {"vicenable", "Signal", M, 1},
        {"reset_out", "Signal", M, 8},
        {"error_recovery_reset_out", "Signal", M, 8},
        {"coreporeset_out", "Signal", M, 8},
        {"presetdbg_out", "Signal", M, 8},
        {"trace_unit_reset_out", "Signal", M, 8},
        {"external_trace_reset_out", "Signal", M, 8},
    };
    for (const char* name : kCoreConfigPorts)
        rows.push_back({name, "Signal", M, 8});
    // A separate array because these rows must follow the core configuration ports to keep the
    // declaration order.
    const TrickboxPortRow middle[] = {
        {"hresetn_debug_core", "Signal", M, 1},
        {"PADDRDBG31", "Signal", M, 1},
        {"scu_reset", "Signal", M, 1},
        {"standbywfi", "Signal", S, 8},
        {"standbywfe", "Signal", S, 8},
        {"dbgnopwrdwn", "Signal", S, 8},
        {"dbgpwrupreq", "Signal", S, 8},
        {"dbgrstreq", "Signal", S, 8},
        {"dbgpwrdwnreq", "Signal", M, 8},
        {"cpupwrupreq", "Signal", M, 8},
        {"dbgpwrdwnack", "Signal", S, 8},
        {"cpu_ticks", "InstructionCount", S, 8},
        {"event", "Signal", P, 1},
        {"cache_validation_control", "Value", M, 1},
        {"rme_mem_ctl", "PASSwitchControl", M, 1},
        {"dbgen", "Signal", M, 1},
        {"dbgoslockinit", "Signal", M, 1},
        {"dbgrestart", "Signal", M, 1},
        {"dbgrq", "Signal", M, 1},
        {"dbgswenable", "Signal", M, 1},
    };
    rows.insert(rows.end(), std::begin(middle), std::end(middle));
    // The path external_pop gives ext_obs_external_pop_pvbus_m followed by
    // ext_obs_external_pop_master_control. The pointer is taken from the stored string after
    // push_back, not from the temporary, which is gone by then.
    for (const char* path : kTrickboxPortsObserverPaths) {
        madeNames.push_back(std::string("ext_obs_") + path + "_pvbus_m");
        rows.push_back({madeNames.back().c_str(), "PVBus", M, 1});
        madeNames.push_back(std::string("ext_obs_") + path + "_master_control");
        rows.push_back({madeNames.back().c_str(), "PVTransactionMaster", M, 1});
    }
    const TrickboxPortRow filters[] = {
        {"filter", "TrickBoxBusFilterProtocol", S, 1},
        {"gic_trans_filter", "GicTransMpamFilterProtocol", S, 1},
        {"wdreset", "Signal", S, 1},
        {"commrx", "Signal", S, 1},
        {"commtx", "Signal", S, 1},
        {"dbgack", "Signal", S, 1},
    };
    rows.insert(rows.end(), std::begin(filters), std::end(filters));
    for (const char* name : kInterruptStatusInputs)
        rows.push_back({name, "Signal", S, 8});
    rows.push_back({"clrexmonreq", "Signal", M, 1});
    rows.push_back({"clrexmonack", "Signal", S, 1});
    return rows;
}

} // namespace

// The returned array is shared and stays in place until the program ends, so callers may keep
// pointers to its rows.
const TrickboxPortRow* trickboxPorts(size_t& count) {
    static const std::vector<TrickboxPortRow> rows = buildPorts();
    count = rows.size();
    return rows.data();
}

// Matches the exact, case-sensitive port name without an element index: "irqs" is found, "irqs[3]"
// is not.
const TrickboxPortRow* findTrickboxPort(const char* name) {
    size_t count = 0;
    const TrickboxPortRow* rows = trickboxPorts(count);
    // Testing name in the loop condition keeps a null pointer away from strcmp and lets it end in
    // the null result.
    for (size_t i = 0; name && i < count; ++i)
        if (std::strcmp(rows[i].name, name) == 0) return &rows[i];
    return nullptr;
}

} // namespace Validation_Pexacore_NMS
