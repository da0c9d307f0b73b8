// The test device's external port table: 83 names in declaration order, each with a protocol that
// has a generated port class, its direction and its element count.

#include "components/trickbox/trickbox_ports.h"

#include "protocols/protocol_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using namespace Validation_Pexacore_NMS;

// Checks the device's port table as a whole and then by samples. The first loop collects names,
// checks each protocol against the generated protocol list and adds up elements per protocol. The
// sampled rows then fix position, protocol, direction and element count, and tie findTrickboxPort
// to the same table. The count is asserted first because the later indexing relies on it.
TEST(TrickboxPorts, TableRows) {
    size_t count = 0;
    const TrickboxPortRow* rows = trickboxPorts(count);
    ASSERT_EQ(count, kTrickboxPortCount);
    std::set<std::string> generated;
// The generated list calls this macro once per protocol; the id is ignored and the name becomes a
// string. The set then shows whether a row's protocol has a generated class.
#define VL_NOTE_PROTOCOL(Name, Id) generated.insert(#Name);
    VL_GENERATED_PROTOCOLS(VL_NOTE_PROTOCOL)
#undef VL_NOTE_PROTOCOL
    std::set<std::string> names;
    // Sums elements, not rows, so a port of 256 elements counts 256 times. A missing key starts at
    // 0.
    std::map<std::string, uint32_t> elementsByProtocol;
    for (size_t i = 0; i < count; ++i) {
        names.insert(rows[i].name);
        EXPECT_EQ(generated.count(rows[i].protocol), 1u) << rows[i].name << " " << rows[i].protocol;
        elementsByProtocol[rows[i].protocol] += rows[i].elements;
    }
    // Equal sizes mean that no port name occurs twice.
    EXPECT_EQ(names.size(), count);

    struct Expected {
        size_t position; // 1-based declaration position
        const char* name;
        const char* protocol;
        TrickboxPortDirection direction;
        uint32_t elements;
    };
    const Expected expected[] = {
        {1, "clock", "ClockSignal", TrickboxPortDirection::Slave, 1},
        {2, "pvbus", "PVBus", TrickboxPortDirection::Slave, 1},
        {8, "irqs", "Signal", TrickboxPortDirection::Master, 32},
        {9, "gicv3_stimulus", "GICv3TrickboxStimulus", TrickboxPortDirection::Master, 1},
        {10, "wake_request", "Signal", TrickboxPortDirection::Slave, 256},
        {19, "vinithi", "Signal", TrickboxPortDirection::Master, 8},
        {36, "hniden", "Signal", TrickboxPortDirection::Master, 8},
        {37, "hresetn_debug_core", "Signal", TrickboxPortDirection::Master, 1},
        {48, "cpu_ticks", "InstructionCount", TrickboxPortDirection::Slave, 8},
        {49, "event", "Signal", TrickboxPortDirection::Peer, 1},
        {50, "cache_validation_control", "Value", TrickboxPortDirection::Master, 1},
        {51, "rme_mem_ctl", "PASSwitchControl", TrickboxPortDirection::Master, 1},
        {57, "ext_obs_external_pvbus_m", "PVBus", TrickboxPortDirection::Master, 1},
        {60, "ext_obs_external_pop_master_control", "PVTransactionMaster", TrickboxPortDirection::Master, 1},
        {66, "ext_obs_innercache_master_control", "PVTransactionMaster", TrickboxPortDirection::Master, 1},
        {67, "filter", "TrickBoxBusFilterProtocol", TrickboxPortDirection::Slave, 1},
        {68, "gic_trans_filter", "GicTransMpamFilterProtocol", TrickboxPortDirection::Slave, 1},
        {73, "pmuirq_in", "Signal", TrickboxPortDirection::Slave, 8},
        {81, "criticalirq_in", "Signal", TrickboxPortDirection::Slave, 8},
        {82, "clrexmonreq", "Signal", TrickboxPortDirection::Master, 1},
        {83, "clrexmonack", "Signal", TrickboxPortDirection::Slave, 1},
    };
    for (const Expected& e : expected) {
        // Positions count from 1, so position 83 is rows[82].
        const TrickboxPortRow& row = rows[e.position - 1];
        EXPECT_STREQ(row.name, e.name) << e.position;
        EXPECT_STREQ(row.protocol, e.protocol) << e.name;
        EXPECT_EQ(row.direction, e.direction) << e.name;
        EXPECT_EQ(row.elements, e.elements) << e.name;
        // The lookup must return the address of the table row itself, not of an equal copy.
        EXPECT_EQ(findTrickboxPort(e.name), &row);
    }
    // An element index is not part of a port name, so "irq_out[0]" finds nothing. A null name
    // gives null as well.
    EXPECT_EQ(findTrickboxPort("irq_out[0]"), nullptr);
    EXPECT_EQ(findTrickboxPort(nullptr), nullptr);
    // Per protocol: 5 bus masters and the register window; 5 observer controls.
    EXPECT_EQ(elementsByProtocol["PVBus"], 6u);
    EXPECT_EQ(elementsByProtocol["PVTransactionMaster"], 5u);
    // One port of eight elements, the cpu_ticks row above.
    EXPECT_EQ(elementsByProtocol["InstructionCount"], 8u);
    EXPECT_EQ(elementsByProtocol["Signal"], 673u);
}
