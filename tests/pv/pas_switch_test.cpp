/*
 * Sends single writes through a switch built by its factory and tells from the slaves' write
 * counters which output took each one. Routes per security space come from parameters or, while
 * running, from the control port; a JSON port map overrides them by address. Messages land in a
 * fake control end, and errors about a bad port map appear there only at reset, so the tests look
 * both before and after it. The final test checks the run table behind such address maps directly,
 * without a component.
 */
#include "pv/pas_switch.h"

#include "framework/component/component_factory.h"
#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
#include "model/base/component.h"
#include "pv/pv_bus.h"
#include "pv/pv_payloads.h"
#include "tests/pv/bus_test_parts.h"
#include "tests/pv/channel_fakes.h"
#include "tests/support/fake_simulation_context.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pas_switch_test {

namespace {

// Converts a plain number, so that -1 and -2, which name no output, can be passed as well.
pv::PASSwitch_RouteOption route(int32_t value) {
    return pv::PASSwitch_RouteOption(value);
}

using pv::AccessWrite;
using pv::TransactionAttributes;
using pv::pas_switch::PortMap;

// Far end of the switch's control protocol; keeps each message with its severity in order of
// arrival.
struct ControlEnd {
    vk::VKControlProtocol port;
    std::vector<std::pair<std::string, int>> messages;
    ControlEnd() { port.message.addBehaviour(vk::BehaviourBinding(this, &ControlEnd::onMessage)); }
    void onMessage(const std::string& text, int severity) { messages.push_back({text, severity}); }
};

// One master, the switch and a memory slave on each of four outputs. The context is declared
// before the switch so that it outlives the component created with it.
struct Rig {
    vltest::FakeSimulationContext context;
    std::unique_ptr<vk::Component> sw;
    pv::Bus master;
    pvtest::Sender<AccessWrite> writer;
    pvtest::MemorySlave slaves[4];
    ControlEnd control;
    pv::PASSwitchControl routes;

    explicit Rig(const vk::Params& params = vk::Params()) {
        vk::ComponentFactory* f = pv::createPASSwitchFactory();
        sw.reset(static_cast<vk::Component*>(f->instantiate("top.pas_switch", &context, params)));
        f->release();
        writer.port = &master;
        vk::connectPorts(&master, sw->findPort("pvbus_s"));
        // Slave i sits on output i, so an index into slaves can be read as the output number.
        for (int i = 0; i < 4; ++i)
            vk::connectPorts(sw->findPort("pvbus_m", i), &slaves[i].port);
        vk::connectPorts(&control.port, sw->findPort("$control"));
        vk::connectPorts(&routes, sw->findPort("control"));
    }

    // The output that received a write (4: none), and the write's result.
    std::pair<int, pv::Tx_Result> write(uint64_t address, uint32_t space, uint32_t extraFlags = 0,
                                        uint32_t requestClass = 0) {
        // The counters are compared with this snapshot, so earlier writes on the same rig do not
        // disturb the answer.
        int before[4];
        for (int i = 0; i < 4; ++i)
            before[i] = slaves[i].writes;
        TransactionAttributes attrs;
        attrs.setSecurityState(TransactionAttributes::SecurityState(space));
        attrs.flags |= extraFlags;
        attrs.requestClass = requestClass;
        // Each write opens a channel of its own and releases it, so no channel state carries over
        // to the next write.
        pv::Channel<AccessWrite>* c = pv::Channel<AccessWrite>::create(&writer, attrs);
        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        uint8_t beatResult = 0;
        pv::AccessBeatIterator a;
        // One beat of 2^3 = 8 bytes, the size of data.
        a.beatCount = 1;
        a.log2BeatSize = 3;
        a.data = data;
        a.beatResults = &beatResult;
        pv::DownstreamRequest<AccessWrite> r(address, &a, c);
        const pv::Tx_Result result = c->sendRequest(&r, false);
        c->release();
        int port = 4;
        // The scan does not stop at the first change: if two slaves counted the same write, the
        // higher index would be reported.
        for (int i = 0; i < 4; ++i)
            if (slaves[i].writes != before[i]) port = i;
        return {port, result};
    }
};

vk::Params withPortMap(const std::string& json) {
    vk::Params p;
    p["port_map_json"].set(json);
    return p;
}

TEST(PASSwitch, DefaultRoutesGiveEachSpaceAnOutputOfItsOwn) {
    Rig rig;
    for (uint32_t space = 0; space < 4; ++space) {
        const auto got = rig.write(0x1000 * space, space);
        EXPECT_EQ(got.first, int(space)) << "space " << space;
        EXPECT_EQ(got.second, pv::OK);
    }
    // Held-back errors come out at reset, so an empty list would prove little without this call.
    rig.control.port.reset(0);
    EXPECT_TRUE(rig.control.messages.empty());
}

TEST(PASSwitch, RouteParametersAndControlPortChooseTheOutputs) {
    vk::Params p;
    // The values also cover the accepted spellings: decimal, hexadecimal and negative.
    p["secure_port_index"].set("3");
    p["realm_port_index"].set("0x0");
    p["root_port_index"].set("-2");
    Rig rig(p);
    // Absent parameters keep their own defaults; -2 ignores (no output, yet OK).
    const int expected[4] = {3, 1, 4, 0};
    for (uint32_t space = 0; space < 4; ++space)
        EXPECT_EQ(rig.write(0x40, space).first, expected[space]) << "space " << space;

    // These routes replace the ones from the parameters at once, with no reset between. The third
    // argument governs space 2 and the fourth space 3. Neither -1 nor -2 reaches a slave, but -1
    // answers with an error and -2 with OK.
    rig.routes.routeAccessesForRmeWorlds(route(1), route(1), route(-1), route(-2));
    EXPECT_EQ(rig.write(0x40, 0), std::make_pair(1, pv::OK));
    EXPECT_EQ(rig.write(0x40, 1), std::make_pair(1, pv::OK));
    const auto root = rig.write(0x40, 2);
    EXPECT_EQ(root.first, 4);
    EXPECT_NE(root.second, pv::OK);
    EXPECT_EQ(rig.write(0x40, 3), std::make_pair(4, pv::OK)); // ignored: answered without a slave
}

TEST(PASSwitch, ChangedRoutesReplaceCachedDecisions) {
    Rig rig;
    TransactionAttributes attrs;
    // Realm goes to output 3 by default, so both sends below must be counted by slaves[3].
    attrs.setSecurityState(TransactionAttributes::Realm);
    pv::Channel<AccessWrite>* c = pv::Channel<AccessWrite>::create(&rig.writer, attrs);
    // Unlike Rig::write, this keeps using one channel, so the second send travels over a channel
    // that already has its route.
    auto send = [&] {
        uint8_t data[8] = {};
        uint8_t beatResult = 0;
        pv::AccessBeatIterator a;
        a.beatCount = 1;
        a.log2BeatSize = 3;
        a.data = data;
        a.beatResults = &beatResult;
        pv::DownstreamRequest<AccessWrite> r(0x80, &a, c);
        return c->sendRequest(&r, false);
    };
    EXPECT_EQ(send(), pv::OK);
    EXPECT_EQ(send(), pv::OK);
    EXPECT_EQ(rig.slaves[3].writes, 2);
    // The master hears that every route may have changed and drops its channel;
    // the next channel is routed afresh.
    struct BusMapListener {
        pv::Channel<AccessWrite>* channel;
        std::vector<std::pair<uint64_t, uint64_t>> changes;
        void changed(uint64_t base, uint64_t size) {
            changes.push_back({base, size});
            // The revoke runs inside the notification, that is, while routeAccessesForRmeWorlds is
            // still on the stack. The switch has to cope with channels being withdrawn at that
            // point.
            channel->revoke(nullptr);
        }
    } listener{c, {}};
    rig.master.busMapChanged.addBehaviour(vk::BehaviourBinding(&listener, &BusMapListener::changed));
    rig.routes.routeAccessesForRmeWorlds(route(0), route(1), route(2), route(1));
    // One notice covers the whole address space, however many routes the call changes. The size is
    // ~0 because 2^64 does not fit in 64 bits.
    EXPECT_EQ(listener.changes, (std::vector<std::pair<uint64_t, uint64_t>>{{0, ~uint64_t(0)}}));
    // The reference is held until here because the listener revokes the channel through its plain
    // pointer.
    c->release();
    EXPECT_EQ(rig.write(0x80, 3).first, 1);
    // Still 2: the old output saw nothing of the write sent after the change.
    EXPECT_EQ(rig.slaves[3].writes, 2);
}

TEST(PASSwitch, PortMapRegionsOverrideTheSpaceRoutes) {
    // The end of a region is exclusive: 4096 + 8192 = 12288 is the first address back on the space
    // route. The second map writes the same region in hexadecimal with other spacing. In the
    // third, the later region wins where the two overlap, and the earlier one resumes at 8192. In
    // the fourth, size 0 maps nothing, and a region that starts at 2^64 - 4096 and is longer than
    // the space left does not wrap round to address 0.
    struct Case {
        const char* json;
        std::vector<std::pair<uint64_t, int>> checks; // address written as secure -> output
    } cases[] = {
        {R"([{"begin": 4096, "size": 8192, "port": 3}])", {{4095, 0}, {4096, 3}, {12287, 3}, {12288, 0}}},
        {R"([{ "begin": 0x1000, "size": 0x2000, "port": 3 }])",
         {{0xFFF, 0}, {0x1000, 3}, {0x2FFF, 3}, {0x3000, 0}}},
        {R"([{"begin": 0, "size": 16384, "port": 1}, {"begin": 4096, "size": 4096, "port": 2}])",
         {{0, 1}, {4096, 2}, {8191, 2}, {8192, 1}, {16384, 0}}},
        {R"([{"begin": 4096, "size": 0, "port": 1},
             {"begin": 18446744073709547520, "size": 8192, "port": 1}])",
         {{4096, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        Rig rig(withPortMap(c.json));
        // Secure accesses go to output 0 by default and no region here names port 0, so a result
        // of 0 means that no region applied.
        for (const auto& check : c.checks)
            EXPECT_EQ(rig.write(check.first, 0).first, check.second) << c.json << " @" << check.first;
        rig.control.port.reset(0);
        EXPECT_TRUE(rig.control.messages.empty()) << c.json;
    }
}

TEST(PASSwitch, BadPortMapsAreReportedAtTheFirstReset) {
    // Each row breaks one thing: a misaligned begin, a port above 3, a missing key, an unknown
    // key, an object in place of the array, text that stops early, and a second value after the
    // first.
    struct Case {
        const char* json;
        const char* expected; // a line of the first error
    } cases[] = {
        {R"([{"begin": 4097, "size": 4096, "port": 0}])", "value must be aligned to 4096"},
        {R"([{"begin": 4096, "size": 4096, "port": 4}])", "value outside of expected range 0..3"},
        {R"([{"begin": 4096, "size": 4096}])", "region 0: "},
        {R"([{"begin": 4096, "size": 4096, "port": 1, "colour": 2}])", "region 0: "},
        {R"({"begin": 4096, "size": 4096, "port": 1})",
         "regions array: expected type array but actual type is object"},
        {R"([{"begin": 4096,)", "parameter port_map_json: "},
        {R"([] [])", "parameter port_map_json: "},
    };
    for (const Case& c : cases) {
        Rig rig(withPortMap(c.json));
        // Not in use: the route table decides.
        EXPECT_EQ(rig.write(4096, 2).first, 2) << c.json;
        // Neither building the switch nor serving a write reports the bad map; the messages wait
        // for the reset below.
        EXPECT_TRUE(rig.control.messages.empty()) << c.json;
        rig.control.port.reset(0);
        const auto& m = rig.control.messages;
        // At least one detailed error, then a summary for the parameter, then the closing message.
        // The check must stop the test on failure, because m.size() - 2 is used as an index below.
        ASSERT_GE(m.size(), 3u) << c.json;
        EXPECT_EQ(m.front().first.rfind("top.pas_switch: parameter port_map_json: ", 0), 0u)
            << m.front().first;
        EXPECT_NE(m.front().first.find(c.expected), std::string::npos) << m.front().first;
        // Every message but the closing one has severity -1; the closing one has -2.
        for (size_t i = 0; i + 1 < m.size(); ++i)
            EXPECT_EQ(m[i].second, -1);
        EXPECT_EQ(m[m.size() - 2].first,
                  "top.pas_switch: errors were encountered loading the JSON of parameter port_map_json\n");
        EXPECT_EQ(
            m.back(),
            std::make_pair(std::string("top.pas_switch: errors encountered during initialization\n"), -2));
    }
}

TEST(PASSwitch, RequestsNotRoutedByAddressAreAborted) {
    Rig rig;
    // The two writes differ only in requestClass: with 2 the abort is silent, with 0 it also sends
    // a message.
    const auto quiet = rig.write(0x40, 1, TransactionAttributes::kNonAddressRouted, 2);
    EXPECT_EQ(quiet.first, 4);
    EXPECT_NE(quiet.second, pv::OK);
    EXPECT_TRUE(rig.control.messages.empty());

    const auto loud = rig.write(0x40, 1, TransactionAttributes::kNonAddressRouted, 0);
    EXPECT_EQ(loud.first, 4);
    // This message comes with the request itself, without waiting for a reset.
    ASSERT_EQ(rig.control.messages.size(), 1u);
    EXPECT_EQ(rig.control.messages[0].second, -2);
    EXPECT_EQ(rig.control.messages[0].first,
              "top.pas_switch: received a request that is marked as not being routed based on the address\n"
              "field of the transaction.  However, this component routes based on the security world of the\n"
              "transaction which conceptually is part of the address.\n"
              "Typically this indicates a topological error where the bus has been connect to somewhere\n"
              "it shouldn't have.\n");
}

// Runs of the map, as (first address, value) pairs.
std::vector<std::pair<uint64_t, int32_t>> runsOf(const PortMap& m) {
    return {m.runs().begin(), m.runs().end()};
}

TEST(PASSwitchPortMap, AssignKeepsRunsMinimal) {
    constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();
    using Runs = std::vector<std::pair<uint64_t, int32_t>>;
    // Both bounds are inclusive, and a run's value holds until the next entry. Assigning
    // 0x2000..0x2FFF therefore adds an entry at 0x3000 that restores the old value -2.
    // Neighbouring runs never share a value. When last is kTop, last + 1 would wrap to 0, so no
    // closing entry appears. A first above last changes nothing.
    struct Step {
        uint64_t first, last;
        int32_t value;
        Runs expected;
    } steps[] = {
        {0x2000, 0x2FFF, 1, {{0, -2}, {0x2000, 1}, {0x3000, -2}}},
        {0x3000, 0x3FFF, 1, {{0, -2}, {0x2000, 1}, {0x4000, -2}}}, // joins above
        {0x1000, 0x1FFF, 1, {{0, -2}, {0x1000, 1}, {0x4000, -2}}}, // joins below
        {0x2000,
         0x2FFF,
         3,
         {{0, -2}, {0x1000, 1}, {0x2000, 3}, {0x3000, 1}, {0x4000, -2}}},     // splits into three
        {0x2000, 0x2FFF, 1, {{0, -2}, {0x1000, 1}, {0x4000, -2}}},            // merges back
        {0x5000, 0x4000, 2, {{0, -2}, {0x1000, 1}, {0x4000, -2}}},            // empty range
        {0x8000, kTop, 2, {{0, -2}, {0x1000, 1}, {0x4000, -2}, {0x8000, 2}}}, // the last page
        {0x4000, kTop, 2, {{0, -2}, {0x1000, 1}, {0x4000, 2}}},
        {0, 0xFFF, 1, {{0, 1}, {0x4000, 2}}},
        {0, kTop, -2, {{0, -2}}},
    };
    // One map goes through all the steps, so each expected list depends on the steps before it and
    // the order of the rows matters.
    PortMap map;
    for (const Step& s : steps) {
        map.assign(s.first, s.last, s.value);
        EXPECT_EQ(runsOf(map), s.expected) << std::hex << s.first << ".." << s.last;
    }
    EXPECT_EQ(map.lookup(kTop), -2);
}

} // namespace

} // namespace pas_switch_test
