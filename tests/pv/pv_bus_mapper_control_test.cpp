/*
 * Joins two control ports and calls across the connection to check which end serves each
 * behaviour. One helper binds what a controller answers (remap, DVM and snoop calls) and the other
 * binds what a mapper answers (bus-map, reset and identity calls); each side then calls what the
 * other bound and the recorded arguments are compared. In these tests the mapper's port is the one
 * that calls connect, with the controller's port as its argument. The last two tests call
 * behaviours that have no binding behind them, first between two full ports and then against a
 * peer whose list lacks two names.
 */
#include "pv/pv_bus_mapper_control.h"
#include "tests/pv/remap_rig.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using pv::PVBusMapperControl;
using vk::BehaviourBinding;

// Position, name and side are all compared, so adding, moving or flipping a behaviour in the port
// fails here and needs the table below to be changed with it.
TEST(PVBusMapperControl, BehavioursInOrderWithTheirSides) {
    PVBusMapperControl port;
    const std::vector<std::pair<const char*, int32_t>> expected = {
        {"remap", vk::DirectedConnectorBase::Slave},
        {"allBusMapChanging", vk::DirectedConnectorBase::Master},
        {"sendAllBusMapChangingToUpstreamPort", vk::DirectedConnectorBase::Master},
        {"handleUpstreamDVMMessageFromDownstream", vk::DirectedConnectorBase::Slave},
        {"handleDownstreamDVMMessageFromUpstream", vk::DirectedConnectorBase::Slave},
        {"getDVMNodesCanSendTo", vk::DirectedConnectorBase::Master},
        {"sendDVMMessage", vk::DirectedConnectorBase::Master},
        {"getMyArcIdentifier", vk::DirectedConnectorBase::Master},
        {"printDVMNodes", vk::DirectedConnectorBase::Master},
        {"handleSnoopRequest", vk::DirectedConnectorBase::Slave},
        {"injectSnoopRequest", vk::DirectedConnectorBase::Master},
        {"injectSnoopRequestOnUpstreamPort", vk::DirectedConnectorBase::Master},
        {"reset", vk::DirectedConnectorBase::Master},
    };
    // The sizes must agree before the loop, which indexes both lists with the same counter.
    ASSERT_EQ(port.behaviours().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(port.behaviours()[i].name, expected[i].first);
        // Stops the test on a null pointer, because the next check calls kind() through it.
        ASSERT_NE(port.behaviours()[i].connector->asDirectedConnector(), nullptr);
        EXPECT_EQ(port.behaviours()[i].connector->asDirectedConnector()->kind(), expected[i].second)
            << expected[i].first;
    }
    EXPECT_EQ(port.getProtocolId(), "");
}

// The controller's side.
struct Controller {
    PVBusMapperControl port;
    // Returned as the remap decision: 0 selects an output, and the first connection test later
    // switches it to the decode-abort code.
    uint32_t answer = 0;
    std::vector<unsigned> dvmPorts;
    std::vector<std::pair<ACE::SnoopRequest*, bool>> snoops;

    Controller() {
        // The bindings hold this object's address, so a Controller has to stay where it was built.
        // handleDownstreamDVMMessageFromUpstream is left out on purpose: a later test relies on it
        // being unbound.
        port.remap.addBehaviour(BehaviourBinding(this, &Controller::remap));
        port.handleUpstreamDVMMessageFromDownstream.addBehaviour(BehaviourBinding(this, &Controller::dvm));
        port.handleSnoopRequest.addBehaviour(BehaviourBinding(this, &Controller::snoop));
    }
    unsigned remap(pv::RemapRequest& r) {
        r.remappedPageBase = 0x40000000;
        return answer;
    }
    DVM::error_response_t dvm(unsigned p, void*, DVM::Message*) {
        dvmPorts.push_back(p);
        // Differs from the DVM::Ok that an unbound call answers, so a caller that sees Error knows
        // this handler ran.
        return DVM::Error;
    }
    void snoop(ACE::SnoopRequest* r, bool debug) { snoops.emplace_back(r, debug); }
};

// The mapper's side.
struct MapperSide {
    PVBusMapperControl port;
    int allChanging = 0;
    int resets = 0;
    std::vector<unsigned> upstreamPorts;

    MapperSide() {
        port.allBusMapChanging.addBehaviour(BehaviourBinding(this, &MapperSide::changing));
        port.sendAllBusMapChangingToUpstreamPort.addBehaviour(
            BehaviourBinding(this, &MapperSide::changingOn));
        port.reset.addBehaviour(BehaviourBinding(this, &MapperSide::reset));
        port.getMyArcIdentifier.addBehaviour(BehaviourBinding(this, &MapperSide::arc));
    }
    void changing() { ++allChanging; }
    void changingOn(unsigned p) { upstreamPorts.push_back(p); }
    void reset() { ++resets; }
    // Hands out an address the caller can compare, which proves the answer came from this very
    // object.
    void* arc() { return this; }
};

TEST(PVBusMapperControl, EachSideCallsWhatTheOtherBinds) {
    MapperSide mapper;
    Controller controller;
    ASSERT_TRUE(mapper.port.connect(&controller.port)); // the mapper is the source side

    // The mapper asks for decisions through the port.
    pvtest::Rig<pv::AccessRead> rig;
    // Chains the rig's decision hook to the port: the request goes from the rig to the mapper's
    // port, across the connection and into Controller::remap, which sets the page base.
    rig.router.context.decide = [&](pv::RemapRequest& r) { return mapper.port.remap(r); };
    EXPECT_EQ(rig.master.send(0x1234), pv::OK);
    // The offset within the 4 KB page is kept and the base replaced: 0x1234 has offset 0x234, and
    // 0x40000000 + 0x234 gives 0x40000234.
    EXPECT_EQ(rig.slave.addresses, std::vector<uint64_t>({0x40000234}));
    controller.answer = pv::kRemapDecodeAbort;
    // The second send uses the same address, so the existing route has to be dropped for remap to
    // be asked again and the new answer to show.
    rig.master.revoked = true;
    EXPECT_EQ(rig.master.send(0x1234), pv::DECODEABORT);

    EXPECT_EQ(mapper.port.handleUpstreamDVMMessageFromDownstream(3, nullptr, nullptr), DVM::Error);
    EXPECT_EQ(controller.dvmPorts, std::vector<unsigned>({3}));
    ACE::SnoopRequest snoop;
    mapper.port.handleSnoopRequest(&snoop, true);
    ASSERT_EQ(controller.snoops.size(), 1u);
    EXPECT_EQ(controller.snoops[0], std::make_pair(&snoop, true));

    // From here the calls run the other way, from the controller's port into the bindings of
    // MapperSide.
    controller.port.allBusMapChanging();
    controller.port.sendAllBusMapChangingToUpstreamPort(5);
    controller.port.reset();
    EXPECT_EQ(mapper.allChanging, 1);
    EXPECT_EQ(mapper.upstreamPorts, std::vector<unsigned>({5}));
    EXPECT_EQ(mapper.resets, 1);
    EXPECT_EQ(controller.port.getMyArcIdentifier(), &mapper);
}

TEST(PVBusMapperControl, UnboundBehavioursReportAndAnswerZero) {
    MapperSide mapper;
    Controller controller;
    ASSERT_TRUE(mapper.port.connect(&controller.port));
    // The mapper's own port has no remap binding; isUnbound looks across the connection and finds
    // the controller's.
    EXPECT_FALSE(mapper.port.remap.isUnbound());
    EXPECT_TRUE(mapper.port.handleDownstreamDVMMessageFromUpstream.isUnbound());

    std::vector<pv::DVMNodeRecord> up, down;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // A call with nothing behind it still returns, with DVM::Ok or false according to its result
    // type, and writes one report to the error stream.
    EXPECT_EQ(mapper.port.handleDownstreamDVMMessageFromUpstream(0, nullptr, nullptr), DVM::Ok);
    EXPECT_FALSE(controller.port.getDVMNodesCanSendTo(up, down));
    EXPECT_EQ(controller.port.sendDVMMessage(pv::DVMNodeRecord(), nullptr), DVM::Ok);
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    size_t reports = 0;
    // The search resumes one character after the last hit, so each report is counted once; the
    // three unbound calls above must give three.
    for (size_t at = err.find("*** Call to undefined behaviour:"); at != std::string::npos;
         at = err.find("*** Call to undefined behaviour:", at + 1))
        ++reports;
    EXPECT_EQ(reports, 3u);
}

// A controller port of the protocol without the two late behaviours.
struct ShortControllerPort : vk::Port {
    // Sides and signatures repeat those of the full port. The two behaviours left out are
    // sendDVMMessage and injectSnoopRequestOnUpstreamPort.
    vk::SlaveConnector<unsigned int(pv::RemapRequest&)> remap;
    vk::MasterConnector<void()> allBusMapChanging;
    vk::MasterConnector<void(unsigned int)> sendAllBusMapChangingToUpstreamPort;
    vk::SlaveConnector<DVM::error_response_t(unsigned int, void*, DVM::Message*)>
        handleUpstreamDVMMessageFromDownstream;
    vk::SlaveConnector<DVM::error_response_t(unsigned int, void*, DVM::Message*)>
        handleDownstreamDVMMessageFromUpstream;
    vk::MasterConnector<bool(std::vector<pv::DVMNodeRecord>&, std::vector<pv::DVMNodeRecord>&)>
        getDVMNodesCanSendTo;
    vk::MasterConnector<void*()> getMyArcIdentifier;
    vk::MasterConnector<void(std::ostream&, const std::string&)> printDVMNodes;
    vk::SlaveConnector<void(ACE::SnoopRequest*, bool)> handleSnoopRequest;
    vk::MasterConnector<void(ACE::SnoopRequest*, bool)> injectSnoopRequest;
    vk::MasterConnector<void()> reset;

    ShortControllerPort() {
        // Without those two names the later entries move up: reset is eleventh here but thirteenth
        // in the full port.
        addBehaviours({{"remap", &remap},
                       {"allBusMapChanging", &allBusMapChanging},
                       {"sendAllBusMapChangingToUpstreamPort", &sendAllBusMapChangingToUpstreamPort},
                       {"handleUpstreamDVMMessageFromDownstream", &handleUpstreamDVMMessageFromDownstream},
                       {"handleDownstreamDVMMessageFromUpstream", &handleDownstreamDVMMessageFromUpstream},
                       {"getDVMNodesCanSendTo", &getDVMNodesCanSendTo},
                       {"getMyArcIdentifier", &getMyArcIdentifier},
                       {"printDVMNodes", &printDVMNodes},
                       {"handleSnoopRequest", &handleSnoopRequest},
                       {"injectSnoopRequest", &injectSnoopRequest},
                       {"reset", &reset}});
    }
};

TEST(PVBusMapperControl, PeerWithoutTheLateBehavioursStillConnects) {
    MapperSide mapper;
    ShortControllerPort controller;
    ASSERT_TRUE(mapper.port.connect(&controller));
    // Reaching the mapper's reset despite the different position shows that the two lists are not
    // paired by plain index.
    controller.reset();
    EXPECT_EQ(mapper.resets, 1);

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Neither the short peer nor MapperSide provides these two behaviours, so both calls must end
    // in a report and a default answer although the connection itself succeeded.
    EXPECT_EQ(mapper.port.sendDVMMessage(pv::DVMNodeRecord(), nullptr), DVM::Ok);
    mapper.port.injectSnoopRequestOnUpstreamPort(0, nullptr, false);
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("*** Call to undefined behaviour:"), std::string::npos);
}

} // namespace
