// The requests on the simulation as a whole: shut-down, selection through the broker, the target
// list, release, and the simulation factories, whose handles are ids of the factory table.
#include "debug/rebo_remote/rebo_conn_server.h"
#include "debug/rebo_remote/rebo_server.h"
#include "tests/debug/rebo_remote/rebo_remote_test_support.h"
#include "tests/debug/rebo_remote/rebo_server_test_support.h"
#include "tests/support/fake_debug_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace rebo_server_simulation_test {

using namespace ruravi;
using rebotest::CapturingChannel;
using rebotest::words;
using rebotest::Bytes;
using rebotest::operator+;

// Records the host notices of selections and releases.
struct NoticeHost : REBOHostInterface {
    std::vector<std::string> notices;
    void simulationSelected() override { notices.push_back("selected"); }
    void simulationReleased(bool shutdown) override { notices.push_back(shutdown ? "released 1" : "released 0"); }
    void forwardRequest(IRequestServer* server, const REBOMessage& request) override { server->handleRequest(request); }
    void getTargetInfo(const PortMapEntry&, REBOTargetInfo_t*) override {}
};


REBOSimulationInfo_t simulationInfo(uint32_t id) {
    REBOSimulationInfo_t info{};
    info.id = id;
    return info;
}

// The broker's server with two simulations (ids 3 and 4) and a factory.
struct Rig {
    vltest::FakeREBOSimulation first, second, made;
    vltest::FakeSimulationFactory factory;
    vltest::FakeREBOBroker broker;
    NoticeHost host;
    rebotest::FakeRegistry registry;
    REBOCallReceiver replies;
    REBOServer server{&replies, nullptr};
    CapturingChannel channel;

    Rig() {
        broker.simulations = {{simulationInfo(0), &first}, {simulationInfo(1), &second}};
        factory.simulation = &made;
        broker.factories = {&factory};
        registry.host = &host;
        server.setBroker(&broker);
        server.setRegistry(&registry);
    }
    // Every frame the request brought about (none for a request without a reply).
    std::vector<Bytes> ask(const Bytes& request, uint32_t version = 0x20000) {
        channel.version = int(version);
        const size_t before = channel.sentCount();
        server.handleRequest(REBOMessage{uint32_t(request.size()), request.data(), &channel});
        std::vector<Bytes> out;
        for (size_t i = before; i < channel.sentCount(); ++i)
            out.push_back(channel.sentAt(i));
        return out;
    }
    void announce(uint32_t version) {
        const std::string command =
            "ZUPI_VERSION " + std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF);
        Bytes text(command.begin(), command.end());
        text.push_back(0);
        ask(words({0, 6, uint32_t(text.size())}) + text + words({0}));
    }
};

// Native longs of the marshaller's version.
struct Enc {
    REBOMarshaller m;
    Bytes bytes = Bytes(1 << 20);
    REBOWriter w{bytes.data(), bytes.size()};
    explicit Enc(uint32_t version) { m.setVersion(version); }
    Enc& u32(std::initializer_list<uint32_t> vs) {
        for (uint32_t v : vs)
            m.encodeU32(w, v);
        return *this;
    }
    Enc& word(uint64_t v) { return m.encodeWord(w, v), *this; }
    Enc& raw(const Bytes& b) { return m.encodeBytes(w, b.data(), int64_t(b.size())), *this; }
    Enc& value(uint32_t id, int64_t intValue, const char* text) {
        REBOParameterValue_t v{};
        v.parameterID = id;
        v.intValue = intValue;
        std::strcpy(v.stringValue, text);
        return m.encodeParameterValue(w, v), *this;
    }
    Bytes done() const { return Bytes(bytes.begin(), bytes.begin() + long(w.position())); }
};

uint64_t handleOf(const void* p) {
    return uint64_t(uintptr_t(p));
}

TEST(REBOServerSimulation, SelectionTakesTheBrokersFirstSimulationAndAnswersOneWord) {
    Rig rig;
    const std::vector<Bytes> replies =
        rig.ask(Enc(0x20000).u32({0, 163, 5}).word(0x11).word(0x22).raw({1, 0, 1}).done());
    ASSERT_EQ(replies.size(), 1u);
    // At 2.0 the handle is the low half of the simulation's address.
    EXPECT_EQ(replies[0], words({0, 163, uint32_t(handleOf(&rig.first))}));
    ASSERT_EQ(rig.broker.selections.size(), 1u);
    const vltest::FakeREBOBroker::Selection& s = rig.broker.selections[0];
    // The first simulation's id, not the request's 5.
    EXPECT_EQ(s.id, 0u);
    EXPECT_EQ(s.errorCallback, static_cast<REBOErrorCallback*>(&rig.server));
    EXPECT_EQ(s.simulationCallback, static_cast<REBOSimulationCallback*>(&rig.server));
    EXPECT_EQ(s.enable, std::string("\1\1\1", 3));
    EXPECT_EQ(rig.server.simulation(), &rig.first);
    EXPECT_TRUE(rig.server.simulationSelected());
    EXPECT_EQ(rig.host.notices, std::vector<std::string>{"selected"});
    ASSERT_EQ(rig.server.errorCallbacks().size(), 1u);
    ASSERT_EQ(rig.server.simulationCallbacks().size(), 1u);
    EXPECT_EQ(rig.server.errorCallbacks()[0]->clientHandle(), 0x11u);
    EXPECT_EQ(rig.server.simulationCallbacks()[0]->clientHandle(), 0x22u);
    EXPECT_EQ(rig.server.simulationCallbacks()[0]->enable, (std::array<uint8_t, 3>{1, 0, 1}));
    // From 2.1 on the handle is the whole address.
    rig.announce(0x70000);
    EXPECT_EQ(rig.ask(Enc(0x70000).u32({0, 163, 0}).word(1).word(2).raw({1, 1, 1}).done(), 0x70000),
              std::vector<Bytes>{Enc(0x70000).u32({0, 163}).word(handleOf(&rig.first)).done()});
}

TEST(REBOServerSimulation, ABrokerWithoutSimulationsAnswersHandleZeroWithoutANotice) {
    Rig rig;
    rig.broker.simulations.clear();
    EXPECT_EQ(rig.ask(Enc(0x20000).u32({0, 163, 0}).word(1).word(2).raw({1, 1, 1}).done()),
              std::vector<Bytes>{words({0, 163, 0})});
    EXPECT_EQ(rig.server.simulation(), nullptr);
    EXPECT_TRUE(rig.host.notices.empty());
    // A short selection, or one on a server without a broker, gets handle 0 and registers nothing.
    EXPECT_EQ(rig.ask(words({0, 163, 0, 1})), std::vector<Bytes>{words({0, 163, 0})});
    REBOCallReceiver replies;
    REBOServer targetServer(&replies, nullptr);
    CapturingChannel channel;
    const Bytes request = Enc(0x20000).u32({0, 163, 0}).word(1).word(2).raw({1, 1, 1}).done();
    targetServer.handleRequest(REBOMessage{uint32_t(request.size()), request.data(), &channel});
    EXPECT_EQ(channel.sentAt(0), words({0, 163, 0}));
    EXPECT_TRUE(targetServer.errorCallbacks().empty());
    EXPECT_EQ(rig.server.errorCallbacks().size(), 1u);
}

TEST(REBOServerSimulation, TargetInfosBeforeASelectionAnswerStatusOneAndAfterItTheList) {
    Rig rig;
    EXPECT_EQ(rig.ask(Enc(0x20000).u32({0, 164}).word(0).u32({0, 4}).done()),
              std::vector<Bytes>{words({0, 164, 1, 0})});
    rig.first.addTarget("cpu0", nullptr);
    rig.first.addTarget("cpu1", nullptr);
    rig.ask(Enc(0x20000).u32({0, 163, 0}).word(1).word(2).raw({1, 1, 1}).done());
    const std::vector<Bytes> replies = rig.ask(Enc(0x20000).u32({0, 164}).word(0).u32({1, 4}).done());
    ASSERT_EQ(replies.size(), 1u);
    Enc expected(0x20000);
    expected.u32({0, 164, 0, 1});
    expected.m.encodeTargetInfo(expected.w, rig.first.targets[1].first);
    EXPECT_EQ(replies[0], expected.done());
    // A short request: status 3 and no records, in the same order.
    EXPECT_EQ(rig.ask(words({0, 164, 0, 1})), std::vector<Bytes>{words({0, 164, 3, 0})});
}

// Every call on the simulation is answered, in its own name, however early its request ends, at
// every version, by a server with a broker.
TEST(REBOServerSimulation, EveryCallIsAnsweredHoweverShortItsRequest) {
    Rig rig;
    rebotest::expectEveryShortRequestAnswered(
        REBOServer::kFirstSimulationCall,
        [&](const Bytes& request, uint32_t version) { return rig.ask(request, version); });
}

TEST(REBOServerSimulation, ShutdownAndReleaseSendNothing) {
    Rig rig;
    // Before a selection only the host hears of the shut-down.
    EXPECT_TRUE(rig.ask(words({0, 161, 1})).empty());
    rig.ask(Enc(0x20000).u32({0, 163, 0}).word(1).word(2).raw({1, 1, 1}).done());
    EXPECT_TRUE(rig.ask(words({0, 161, 0})).empty());
    EXPECT_EQ(rig.first.releases, std::vector<bool>{false});
    EXPECT_EQ(rig.host.notices, (std::vector<std::string>{"released 1", "selected", "released 0"}));
    CapturingChannel other;
    const uint8_t notices[3] = {1, 1, 1};
    rig.server.addErrorCallback(&other, 9);
    rig.server.addSimulationCallback(&other, 9, notices);
    EXPECT_TRUE(rig.ask(Enc(0x20000).u32({0, 165}).word(0).raw({1}).done()).empty());
    ASSERT_EQ(rig.server.errorCallbacks().size(), 1u);
    EXPECT_EQ(rig.server.errorCallbacks()[0]->channel(), &other);
    EXPECT_EQ(rig.server.simulationCallbacks().size(), 1u);
    EXPECT_EQ(rig.first.releases.size(), 1u);
    // Short ones get no answer either.
    EXPECT_TRUE(rig.ask(words({0, 161})).empty());
    EXPECT_TRUE(rig.ask(words({0, 165})).empty());
    // After the simulation was killed it is not called again.
    rig.server.simKilled();
    EXPECT_TRUE(rig.ask(words({0, 161, 1})).empty());
    EXPECT_EQ(rig.first.releases.size(), 1u);
    EXPECT_EQ(rig.ask(Enc(0x20000).u32({0, 164}).word(0).u32({0, 4}).done()),
              std::vector<Bytes>{words({0, 164, 1, 0})});
}

// A selection is given back once: by REBOSimulation_Release (with its shut-down flag), by
// REBO_SHUTDOWN or by the channel's close, whichever comes first; the last one given back takes the
// server's notices off the simulation.
TEST(REBOServerSimulation, SelectionsAreGivenBackByReleaseShutdownOrTheChannelsClose) {
    Rig rig;
    const Bytes select = Enc(0x20000).u32({0, 163, 0}).word(1).word(2).raw({1, 1, 1}).done();
    CapturingChannel leaving, staying;
    // Two selections on one channel, one on another.
    const auto askOn = [&](CapturingChannel& on, const Bytes& request) {
        rig.server.handleRequest(REBOMessage{uint32_t(request.size()), request.data(), &on});
    };
    askOn(leaving, select);
    askOn(leaving, select);
    askOn(staying, select);
    EXPECT_EQ(rig.server.selections(), (std::map<IChannel*, int>{{&leaving, 2}, {&staying, 1}}));
    // The close gives back both of its channel's selections.
    rig.server.connectionClosed(&leaving);
    EXPECT_EQ(rig.first.releases, (std::vector<bool>{false, false}));
    EXPECT_TRUE(rig.first.removed.empty());
    EXPECT_TRUE(rig.server.simulationSelected());
    // Release with its flag: the last selection; the notices are taken off first.
    askOn(staying, Enc(0x20000).u32({0, 165}).word(0).raw({1}).done());
    EXPECT_EQ(rig.first.releases, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(rig.first.removed, std::vector<REBOSimulationCallback*>{&rig.server});
    EXPECT_FALSE(rig.server.simulationSelected());
    EXPECT_TRUE(rig.server.selections().empty());
    // Nothing is given back twice.
    rig.server.connectionClosed(&staying);
    EXPECT_EQ(rig.first.releases.size(), 3u);
}

// Only the simulation's end (or the last selection given back) clears the selection: dropping the
// clients or detaching leaves it, so that the server still takes its notices off the simulation.
TEST(REBOServerSimulation, TheSelectionOutlivesDetachingAndDroppingTheClients) {
    Rig rig;
    rig.ask(Enc(0x20000).u32({0, 163, 0}).word(1).word(2).raw({1, 1, 1}).done());
    rig.server.detachFromTarget();
    rig.server.killInterface();
    EXPECT_TRUE(rig.server.simulationSelected());
    rig.server.simKilled();
    EXPECT_FALSE(rig.server.simulationSelected());
}

// A killed simulation is not made again by a later instantiation: the reply carries handle 0.
TEST(REBOServerSimulation, NothingIsInstantiatedAfterTheSimulationWasKilled) {
    Rig rig;
    const uint64_t id = reboFactoryId(&rig.factory);
    const Bytes request = words({0, 171, uint32_t(id), 0x31, 0x32}) + Bytes{1, 1, 1};
    EXPECT_EQ(rig.ask(request), std::vector<Bytes>{words({0, 171, uint32_t(handleOf(&rig.made))})});
    rig.server.simKilled();
    EXPECT_EQ(rig.ask(request), std::vector<Bytes>{words({0, 171, 0})});
    EXPECT_EQ(rig.factory.instantiations.size(), 1u);
    EXPECT_TRUE(rig.server.simulationKilled());
}

TEST(REBOServerSimulation, ConnectAndSimulationListAreUnknownCalls) {
    Rig rig;
    EXPECT_EQ(rig.ask(words({0, 160})), std::vector<Bytes>{words({0, 160, 2})});
    EXPECT_EQ(rig.ask(words({0, 162, 0, 1})), std::vector<Bytes>{words({0, 162, 2})});
}

TEST(REBOServerSimulation, InstantiatingTwiceMakesOneSimulationAndKeepsBothRegistrations) {
    Rig rig;
    rig.announce(0x70000);
    const uint64_t id = reboFactoryId(&rig.factory);
    const Bytes request = Enc(0x70000).u32({0, 171}).word(id).value(4, 7, "seven").value(0xFFFFFFFF, 0, "")
                              .word(0x31).word(0x32).raw({1, 1, 0}).done();
    const Bytes expected = Enc(0x70000).u32({0, 171}).word(handleOf(&rig.made)).done();
    EXPECT_EQ(rig.ask(request, 0x70000), std::vector<Bytes>{expected});
    EXPECT_EQ(rig.ask(request, 0x70000), std::vector<Bytes>{expected});
    ASSERT_EQ(rig.factory.instantiations.size(), 1u);
    const vltest::FakeSimulationFactory::Instantiation& made = rig.factory.instantiations[0];
    ASSERT_EQ(made.values.size(), 1u);
    EXPECT_EQ(made.values[0].parameterID, 4u);
    EXPECT_EQ(made.values[0].intValue, 7);
    EXPECT_STREQ(made.values[0].stringValue, "seven");
    EXPECT_EQ(made.errorCallback, static_cast<REBOErrorCallback*>(&rig.server));
    EXPECT_EQ(made.enable, std::string("\1\1\1", 3));
    EXPECT_EQ(rig.server.errorCallbacks().size(), 2u);
    EXPECT_EQ(rig.server.simulationCallbacks().size(), 2u);
    EXPECT_EQ(rig.server.simulationCallbacks()[1]->enable, (std::array<uint8_t, 3>{1, 1, 0}));
}

TEST(REBOServerSimulation, InstantiatingBeforeSixZeroPassesOnlyTheTerminator) {
    Rig rig;
    const uint64_t id = reboFactoryId(&rig.factory);
    // No values: the error handle follows the factory's directly.
    EXPECT_EQ(rig.ask(words({0, 171, uint32_t(id), 0x31, 0x32}) + Bytes{1, 1, 1}),
              std::vector<Bytes>{words({0, 171, uint32_t(handleOf(&rig.made))})});
    ASSERT_EQ(rig.factory.instantiations.size(), 1u);
    EXPECT_TRUE(rig.factory.instantiations[0].values.empty());
    EXPECT_EQ(rig.server.errorCallbacks().at(0)->clientHandle(), 0x31u);
}

TEST(REBOServerSimulation, FactoryHandlesAreLookedUpNeverCalledAsAddresses) {
    Rig rig;
    rig.announce(0x70000);
    const uint64_t known = reboFactoryId(&rig.factory);
    for (uint64_t handle : {uint64_t(0), handleOf(&rig.factory), known + 1000}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(rig.ask(Enc(0x70000).u32({0, 170}).word(handle).u32({0, 4}).done(), 0x70000),
                  std::vector<Bytes>{words({0, 170, 1, 0})});
        EXPECT_EQ(rig.ask(Enc(0x70000).u32({0, 171}).word(handle).value(0xFFFFFFFF, 0, "").word(1).word(2)
                              .raw({1, 1, 1}).done(),
                          0x70000),
                  std::vector<Bytes>{Enc(0x70000).u32({0, 171}).word(0).done()});
    }
    EXPECT_TRUE(rig.factory.instantiations.empty());
    EXPECT_EQ(rig.server.simulation(), nullptr);
    // The table's id reaches the factory.
    REBOParameterInfo_t parameter;
    parameter.id = 12;
    std::strcpy(parameter.name, "speed");
    rig.factory.parameters = {parameter, parameter};
    const std::vector<Bytes> replies = rig.ask(Enc(0x70000).u32({0, 170}).word(known).u32({1, 5}).done(), 0x70000);
    Enc expected(0x70000);
    expected.u32({0, 170, 0, 1});
    expected.m.encodeParameterInfo(expected.w, parameter);
    EXPECT_EQ(replies, std::vector<Bytes>{expected.done()});
}

TEST(REBOServerSimulation, ParameterValuesAreReadOnlyFromThePayloadAndUpToTheCap) {
    Rig rig;
    rig.announce(0x70000);
    const uint64_t id = reboFactoryId(&rig.factory);
    const Bytes handleZero = Enc(0x70000).u32({0, 171}).word(0).done();
    // The payload ends inside the values: no terminator.
    Enc cut(0x70000);
    cut.u32({0, 171}).word(id).value(1, 1, "a").value(2, 2, "b");
    EXPECT_EQ(rig.ask(cut.done(), 0x70000), std::vector<Bytes>{handleZero});
    // More values than one request may hand over.
    Enc many(0x70000);
    many.u32({0, 171}).word(id);
    const size_t cap = (size_t(16 << 20) - 256) / sizeof(REBOParameterValue_t);
    for (size_t i = 0; i <= cap; ++i)
        many.value(uint32_t(i), 0, "");
    many.value(0xFFFFFFFF, 0, "").word(1).word(2).raw({1, 1, 1});
    EXPECT_EQ(rig.ask(many.done(), 0x70000), std::vector<Bytes>{handleZero});
    EXPECT_TRUE(rig.factory.instantiations.empty());
    EXPECT_TRUE(rig.server.errorCallbacks().empty());
}

// A select made on another thread (selections are handed to the simulation thread) while the last
// release takes the server's notices off the simulation is not lost: its registration with the
// simulation comes after that removal, and the server keeps its selection.
TEST(REBOServerSimulation, ASelectDuringTheLastReleaseKeepsItsRegistration) {
    struct Racing : vltest::FakeREBOSimulation {
        std::function<void()> during;
        // The registrations the broker had made when the server's notices were taken off.
        std::vector<size_t> registeredAtRemoval;
        vltest::FakeREBOBroker* broker = nullptr;
        void RemoveCallbackObject(REBOSimulationCallback* c) override {
            if (during) {
                std::function<void()> d = std::move(during);
                during = nullptr;
                d();
            }
            registeredAtRemoval.push_back(broker->selections.size());
            vltest::FakeREBOSimulation::RemoveCallbackObject(c);
        }
    };
    Rig rig;
    Racing racing;
    racing.broker = &rig.broker;
    rig.broker.simulations[0].second = &racing;
    const Bytes select = Enc(0x20000).u32({0, 163, 0}).word(1).word(2).raw({1, 1, 1}).done();
    CapturingChannel leaving, coming;
    const auto askOn = [&](CapturingChannel& on) {
        rig.server.handleRequest(REBOMessage{uint32_t(select.size()), select.data(), &on});
    };
    askOn(leaving);
    std::atomic<bool> selected{false};
    std::thread other;
    racing.during = [&] {
        other = std::thread([&] {
            askOn(coming);
            selected = true;
        });
        // Long enough for the select to finish unless it waits for this release.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!selected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    rig.server.connectionClosed(&leaving);
    other.join();
    ASSERT_EQ(rig.broker.selections.size(), 2u);
    ASSERT_EQ(racing.registeredAtRemoval, std::vector<size_t>{1});
    EXPECT_TRUE(rig.server.simulationSelected());
    EXPECT_EQ(rig.server.selections(), (std::map<IChannel*, int>{{&coming, 1}}));
    // Its release reaches the simulation.
    rig.server.connectionClosed(&coming);
    EXPECT_EQ(racing.releases.size(), 2u);
}

} // namespace rebo_server_simulation_test
