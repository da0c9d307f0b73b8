/*
 * Checks how calls made on one bus port reach the behaviours bound to its connected peer. Each
 * routing test binds member functions of local objects to ports, connects the ports and then works
 * from the opposite end: reads and writes are bound on the slave and called on the master, while
 * map changes and snoops run the other way. The last test puts two joined ports in the middle and
 * checks that a bit mask decides which behaviours get through. The first test fixes the published
 * names, which the last one uses for lookup.
 */
#include "pv/pv_bus.h"

#include "pv/dvm_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps the order in which the bus lists its behaviours, so the comparisons below fail on a
// reordering as well as on a missing or extra name.
std::vector<std::string> names(const pv::Bus& bus) {
    std::vector<std::string> v;
    for (const auto& b : bus.behaviours())
        v.push_back(b.name);
    return v;
}

TEST(Bus, PublishedBehaviours) {
    pv::Bus full;
    EXPECT_EQ(full.getProtocolId(), std::string("KOR::pv.PVBus"));
    EXPECT_EQ(names(full), (std::vector<std::string>{
                               "read", "write", "debugRead", "debugWrite", "busMapChanged",
                               "discoverDownstreamChildDVMNodes", "discoverUpstreamParentDVMNodes",
                               "aceSnoopRequest", "debugACESnoopRequest", "doReadAccess", "doWriteAccess"}));
    // Passing true drops exactly the two DVM discovery behaviours; the other nine keep their
    // relative order.
    pv::Bus withoutDVM(true);
    EXPECT_EQ(names(withoutDVM),
              (std::vector<std::string>{"read", "write", "debugRead", "debugWrite", "busMapChanged",
                                        "aceSnoopRequest", "debugACESnoopRequest", "doReadAccess",
                                        "doWriteAccess"}));
}

TEST(Bus, AccessesGoDownAndNoticesComeUp) {
    pv::Bus master, slave;
    struct Downstream {
        uint64_t lastAddress = 0;
        pv::Tx_Result read(pv::ReadTransaction tx) {
            lastAddress = tx.address;
            return pv::OK;
        }
    } downstream;
    struct Upstream {
        uint64_t base = 0, size = 0;
        void busMapChanged(uint64_t b, uint64_t s) {
            base = b;
            size = s;
        }
    } upstream;
    // The binding sits on the port that serves the call, and the call is made on the opposite
    // port. The slave therefore gets the read handler and the master gets the notice handler.
    slave.read.addBehaviour(vk::BehaviourBinding(&downstream, &Downstream::read));
    master.busMapChanged.addBehaviour(vk::BehaviourBinding(&upstream, &Upstream::busMapChanged));
    vk::connectPorts(&master, &slave);
    pv::AccessBeatIterator access;
    pv::TransactionAttributes attrs;
    // The transaction is given pointers to the beat record and the attributes, so both locals have
    // to outlive the call.
    EXPECT_EQ(master.read(pv::ReadTransaction(0x1234, &access, &attrs)), pv::OK);
    EXPECT_EQ(downstream.lastAddress, 0x1234u);
    slave.busMapChanged(0x1000, 0x2000);
    EXPECT_EQ(upstream.base, 0x1000u);
    EXPECT_EQ(upstream.size, 0x2000u);
    // Nothing was added to doReadAccess on the slave, so the master's side stays unbound even
    // though the ports are connected and read works.
    EXPECT_TRUE(master.doReadAccess.isUnbound());
}

TEST(Bus, DVMDiscoveryThroughAPortBoundToAnArc) {
    // The slave side's node registers with the master side's visitor through its arc -1.
    DVMNodeSimpleImpl masterNode("master"), slaveNode("slave");
    pv::Bus masterPort, slavePort;
    slavePort.discoverDownstreamChildDVMNodes.addBehaviour(
        vk::BehaviourBinding(slaveNode.getArc(-1), &DVMArc::acceptDownstreamVisitor));
    masterPort.discoverUpstreamParentDVMNodes.addBehaviour(
        vk::BehaviourBinding(masterNode.getArc(-1), &DVMArc::acceptUpstreamVisitor));
    vk::connectPorts(&masterPort, &slavePort);
    // The node hands its visitor to the lambda, which sends it out through the port. The arc bound
    // on the far side accepts it, and that acceptance is what fills the node's list of neighbours.
    masterNode.discoverDownstream(
        1, 0, [&](DVM::DownstreamVisitor* v) { masterPort.discoverDownstreamChildDVMNodes(v); });
    slaveNode.discoverUpstream(1, 0,
                               [&](DVM::UpstreamVisitor* v) { slavePort.discoverUpstreamParentDVMNodes(v); });
    // The size is asserted rather than expected because the following lines index element 0.
    ASSERT_EQ(masterNode.downstream.size(), 1u);
    EXPECT_EQ(masterNode.downstream[0].node, &slaveNode);
    // The recorded index is the one given to getArc when the slave's arc was bound.
    EXPECT_EQ(masterNode.downstream[0].arcPortIndex, -1);
    ASSERT_EQ(slaveNode.upstream.size(), 1u);
    EXPECT_EQ(slaveNode.upstream[0].node, &masterNode);
}

} // namespace

namespace {

// Implements the behaviours of one side of a bus connection.
struct EveryBehaviour {
    pv::Tx_Result readTx(pv::ReadTransaction) { return pv::OK; }
    pv::Tx_Result writeTx(pv::WriteTransaction) { return pv::OK; }
    void busMapChanged(uint64_t, uint64_t) {}
    void downstreamVisitor(DVM::DownstreamVisitor*) {}
    void upstreamVisitor(DVM::UpstreamVisitor*) {}
    void snoop(ACE::SnoopRequest*) {}
    pv::Tx_Result readRequest(pv::DownstreamRequest<pv::AccessRead>*) { return pv::OK; }
    pv::Tx_Result writeRequest(pv::DownstreamRequest<pv::AccessWrite>*) { return pv::OK; }

    // The behaviours a slave implements, or those a master implements.
    void bindSide(pv::Bus& b, bool slaveSide) {
        using vk::BehaviourBinding;
        // The two branches are disjoint and together cover all eleven behaviours. A behaviour
        // missing here would look unbound under every mask and fail its row below.
        if (slaveSide) {
            b.read.addBehaviour(BehaviourBinding(this, &EveryBehaviour::readTx));
            b.write.addBehaviour(BehaviourBinding(this, &EveryBehaviour::writeTx));
            b.debugRead.addBehaviour(BehaviourBinding(this, &EveryBehaviour::readTx));
            b.debugWrite.addBehaviour(BehaviourBinding(this, &EveryBehaviour::writeTx));
            b.discoverDownstreamChildDVMNodes.addBehaviour(
                BehaviourBinding(this, &EveryBehaviour::downstreamVisitor));
            b.doReadAccess.addBehaviour(BehaviourBinding(this, &EveryBehaviour::readRequest));
            b.doWriteAccess.addBehaviour(BehaviourBinding(this, &EveryBehaviour::writeRequest));
        } else {
            b.busMapChanged.addBehaviour(BehaviourBinding(this, &EveryBehaviour::busMapChanged));
            b.discoverUpstreamParentDVMNodes.addBehaviour(
                BehaviourBinding(this, &EveryBehaviour::upstreamVisitor));
            b.aceSnoopRequest.addBehaviour(BehaviourBinding(this, &EveryBehaviour::snoop));
            b.debugACESnoopRequest.addBehaviour(BehaviourBinding(this, &EveryBehaviour::snoop));
        }
    }
};

// master -> [from ~ to] -> slave: the pair passes exactly the behaviours of the mask.
TEST(Bus, ConnectThroughPassesTheMaskedBehaviours) {
    struct Row {
        uint32_t bit;
        const char* name;
        bool servedBelow; // implemented on the slave side, called from the master side
    };
    const Row rows[] = {
        {0x1, "read", true},
        {0x2, "write", true},
        {0x4, "debugRead", true},
        {0x8, "debugWrite", true},
        {0x80, "busMapChanged", false},
        {0x100, "discoverDownstreamChildDVMNodes", true},
        {0x200, "discoverUpstreamParentDVMNodes", false},
        {0x400, "aceSnoopRequest", false},
        {0x800, "debugACESnoopRequest", false},
        {0x1000, "doReadAccess", true},
        {0x2000, "doWriteAccess", true},
    };
    // The union of the bits in rows: 0xF for the first four and 0x3F80 for the other seven. A new
    // row needs its bit added here too.
    const uint32_t all = 0x3F8F;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each behaviour is tried alone and then with everything but itself. For read the masks
        // are 0x1, which must pass it, and 0x3F8E, which must block it while the rest are let
        // through.
        for (const uint32_t mask : {row.bit, all & ~row.bit}) {
            // Declared before the ports, so these are destroyed after them and the bound object
            // pointers stay valid for the ports' whole life.
            EveryBehaviour above, below;
            pv::Bus master, from, to, slave;
            above.bindSide(master, false);
            below.bindSide(slave, true);
            vk::connectPorts(&master, &from);
            vk::connectPorts(&to, &slave);
            from.connectThrough(to, mask);
            // Boundness is looked at from the end opposite the implementation, so the answer has
            // to travel across the middle pair.
            pv::Bus& caller = row.servedBelow ? master : slave;
            EXPECT_EQ(caller.behaviour(row.name)->isUnbound(), mask != row.bit);
        }
    }
}

} // namespace
