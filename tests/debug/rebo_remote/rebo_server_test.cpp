// The target server: its interfaces, the request frame (unknown calls, the envelope, short requests,
// calls without a target), the per-channel lists and their clean-up, the disassembler collector,
// and the frame over real TCP from the Python client.
#include "debug/rebo_remote/conn_server.h"
#include "debug/rebo_remote/rebo_server.h"
#include "tests/debug/rebo_remote/rebo_remote_test_support.h"
#include "tests/support/fake_rebo_target.h"

#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>

namespace rebo_server_test {

namespace {

using namespace ruravi;
using rebotest::CapturingChannel;
using Bytes = std::vector<uint8_t>;

Bytes words(std::initializer_list<uint32_t> values) {
    Bytes b;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A bypass request (call type 6) carrying the command with its NUL.
Bytes bypassRequest(const std::string& command, uint32_t maxResponse) {
    Bytes text(command.begin(), command.end());
    text.push_back(0);
    return words({0, 6, uint32_t(text.size())}) + text + words({maxResponse});
}

// A server bound to a scripted target, answering through the call receiver onto capturing channels.
struct Rig {
    REBOCallReceiver replies;
    vltest::ScriptedREBOTarget target;
    REBOServer server{&replies, nullptr};
    CapturingChannel channel;
    unsigned handedOver = 0;

    explicit Rig(bool bind = true) {
        server.setExecutor([this](const std::function<void()>& work) {
            ++handedOver;
            work();
        });
        if (bind) server.bindTarget(&target, nullptr);
    }
    // The single reply to the request.
    Bytes ask(const Bytes& request, CapturingChannel& on) {
        const size_t before = on.sentCount();
        server.handleRequest(REBOMessage{uint32_t(request.size()), request.data(), &on});
        EXPECT_EQ(on.sentCount(), before + 1);
        return on.sentCount() > before ? on.sentAt(before) : Bytes{};
    }
    Bytes ask(const Bytes& request) { return ask(request, channel); }
};

TEST(REBOServer, ObtainInterfaceAnswersExactlyItsSixNamesAtRevisionZero) {
    Rig rig(false);
    REBOServer& s = rig.server;
    const std::pair<const char*, CAInterface*> rows[] = {
        {"ruravi.REBOCallbackObj2", static_cast<REBOCallbackObj*>(&s)},
        {"ruravi.REBOProfilingCallbacks2", static_cast<REBOProfilingCallbacks*>(&s)},
        {"ruravi.REBOErrorCallback2", static_cast<REBOErrorCallback*>(&s)},
        {"ruravi.REBOSimulationCallback2", static_cast<REBOSimulationCallback*>(&s)},
        {"ruravi.CAInterface", nullptr},
        {"ruravi.CAInterfaceRegistry", nullptr},
    };
    for (const auto& row : rows) {
        uint32_t revision = 99;
        CAInterface* found = s.ObtainInterface(row.first, 0, &revision);
        ASSERT_NE(found, nullptr) << row.first;
        EXPECT_EQ(revision, 0u) << row.first;
        if (row.second) {
            EXPECT_EQ(found, row.second) << row.first;
        }
        EXPECT_EQ(s.ObtainInterface(row.first, 1, nullptr), nullptr) << row.first;
    }
    for (const char* other : {"ruravi.REBO2", "ruravi.REBOProfiling2", "ruravi.REBOServer", ""})
        EXPECT_EQ(s.ObtainInterface(other, 0, nullptr), nullptr) << other;
}

TEST(REBOServer, BindingRegistersForEveryCallbackTakesProfilingAndDetachUndoes) {
    Rig rig(false);
    rig.target.offersProfiling = true;
    uint8_t enables[REBO_CB_Count] = {};
    rig.target.script.fills["REBOXfaceAddCallback"] = [&](const std::vector<void*>& outs) {
        std::memcpy(enables, outs[0], sizeof enables);
    };
    rig.server.bindTarget(&rig.target, nullptr);
    ASSERT_EQ(rig.target.script.count("REBOXfaceAddCallback"), 1u);
    EXPECT_EQ(rig.target.script.calls[0].args[0], uint64_t(uintptr_t(static_cast<REBOCallbackObj*>(&rig.server))));
    for (uint8_t e : enables)
        EXPECT_EQ(e, 1);
    EXPECT_TRUE(rig.server.targetCallbackRegistered());
    EXPECT_EQ(rig.server.profiling(), &rig.target.profiling);
    EXPECT_GE(rig.handedOver, 1u);
    rig.server.detach();
    rig.server.detach();
    EXPECT_EQ(rig.target.script.count("REBOXfaceRemoveCallback"), 1u);
    EXPECT_FALSE(rig.server.targetCallbackRegistered());
}

TEST(REBOServer, CallTypesWithoutAHandlerGetStatusTwoPlainOrEnveloped) {
    Rig rig;
    CapturingChannel newer;
    newer.version = 0x70001;
    for (uint32_t type : {38u, 97u, 101u, 150u, 160u, 169u, 172u, 0xFFFFFFFFu}) {
        EXPECT_EQ(rig.ask(words({0, type})), words({0, type, 2})) << type;
        EXPECT_EQ(rig.ask(words({3, 77, 0, type}), newer), words({3, 77, 0, type, 2})) << type;
        EXPECT_EQ(rig.ask(words({0, type}), newer), words({0, type, 2})) << type;
    }
    // At 7.0 the first word 3 is the kind word, and the call type follows it.
    CapturingChannel seven;
    seven.version = 0x70000;
    EXPECT_EQ(rig.ask(words({3, 160, 0, 0}), seven), words({0, 160, 2}));
    EXPECT_TRUE(rig.target.script.calls.size() == 1); // only the binding's registration
}

TEST(REBOServer, HandledCallsReachTheTargetThroughTheExecutorAndEchoTheEnvelope) {
    Rig rig;
    const unsigned before = rig.handedOver;
    rig.target.script.statuses["REBOExecSetMode"] = REBO_STATUS_TargetBusy;
    EXPECT_EQ(rig.ask(words({0, 13, 1})), words({0, 13, 8}));
    rig.target.script.fills["REBOExecGetMode"] = [](const std::vector<void*>& outs) {
        *static_cast<uint32_t*>(outs[0]) = 2;
    };
    CapturingChannel newer;
    newer.version = 0x70001;
    EXPECT_EQ(rig.ask(words({3, 9, 0, 14}), newer), words({3, 9, 0, 14, 2, 0}));
    ASSERT_EQ(rig.target.script.calls.size(), 3u);
    EXPECT_EQ(rig.target.script.calls[1].name, "REBOExecSetMode");
    EXPECT_EQ(rig.target.script.calls[1].args, std::vector<uint64_t>{1});
    EXPECT_EQ(rig.handedOver - before, 2u);
}

TEST(REBOServer, ARequestShorterThanItsArgumentsGetsStatusThreeAndTheChannelGoesOn) {
    Rig rig;
    struct Row {
        Bytes request;
        uint32_t type;
    };
    const Row rows[] = {
        {words({0, 13}), 13},                          // no mode
        {words({0, 20, 1}), 20},                       // one of two words
        {words({0, 13}) + Bytes{1, 0}, 13},            // half a word
        {words({0, 4}) + Bytes(13, 1), 4},             // 13 of the 14 enables of 2.0
        {words({0, 6, 20}) + Bytes{'a', 'b'}, 6},      // command cut short
        {words({0, 6, 100001}) + Bytes(16, 'x'), 6},   // longer than the command buffer
        {words({0, 6, 2}) + Bytes{'x', 0}, 6},         // no response length
    };
    for (const Row& row : rows)
        EXPECT_EQ(rig.ask(row.request), words({0, row.type, 3})) << hex(row.request);
    EXPECT_EQ(rig.target.script.count("REBOExecSetMode"), 0u);
    EXPECT_EQ(rig.target.script.count("REBOXfaceBypass"), 0u);
    EXPECT_EQ(rig.ask(words({0, 13, 0})), words({0, 13, 0}));
    // Without even a call type there is nothing to answer.
    const Bytes kindOnly = words({0});
    rig.server.handleRequest(REBOMessage{4, kindOnly.data(), &rig.channel});
    EXPECT_EQ(rig.channel.sentCount(), 8u);
}

TEST(REBOServer, TargetCallsOnTheBrokersServerGetStatusFour) {
    REBOCallReceiver replies;
    REBOServer server(&replies, nullptr);
    server.bindBroker(nullptr);
    CapturingChannel channel;
    const std::pair<Bytes, Bytes> rows[] = {
        {words({0, 13, 1}), words({0, 13, 4})},
        {words({0, 17}), words({0, 17, 4})},
        {words({0, 4}) + Bytes(16, 1), words({0, 4, 4})},
        {bypassRequest("cmd", 4), words({0, 6, 0, 4})},
    };
    for (const auto& row : rows) {
        server.handleRequest(REBOMessage{uint32_t(row.first.size()), row.first.data(), &channel});
        ASSERT_EQ(channel.sentCount(), 1u);
        EXPECT_EQ(channel.sentAt(0), row.second);
        channel.sent.clear();
    }
    // The version command is the server's own.
    const Bytes version = bypassRequest("ZUPI_VERSION 7.0", 0);
    server.handleRequest(REBOMessage{uint32_t(version.size()), version.data(), &channel});
    EXPECT_EQ(channel.sentAt(0), words({0, 6, 0}));
    EXPECT_EQ(server.protocolVersion(), 0x70000u);
}

TEST(REBOServer, ClosingAChannelRemovesItsEntriesFromAllListsAndKeepsTheOthersInOrder) {
    Rig rig;
    CapturingChannel a, b, c;
    REBOCallbackEnables enable{};
    const uint8_t sim[3] = {1, 0, 1};
    REBOServerCallback* ca = rig.server.getOrCreateCallback(&a, enable);
    REBOServerCallback* cb = rig.server.getOrCreateCallback(&b, enable);
    REBOServerCallback* cc = rig.server.getOrCreateCallback(&c, enable);
    EXPECT_EQ(rig.server.getOrCreateCallback(&b, enable), cb);
    REBOServerErrorCallback* eb1 = rig.server.addErrorCallback(&b, 1);
    REBOServerErrorCallback* ea = rig.server.addErrorCallback(&a, 2);
    REBOServerErrorCallback* eb2 = rig.server.addErrorCallback(&b, 3);
    REBOServerErrorCallback* ec = rig.server.addErrorCallback(&c, 4);
    REBOServerSimulationCallback* sa = rig.server.addSimulationCallback(&a, 5, sim);
    rig.server.addSimulationCallback(&b, 6, sim);
    REBOServerSimulationCallback* sc = rig.server.addSimulationCallback(&c, 7, sim);
    (void)eb1;
    (void)eb2;
    // A name given before the channel has an object waits for it, and goes with the channel.
    EXPECT_EQ(rig.ask(bypassRequest("AcceptsAppliInput:probe", 0), a), words({0, 6, 0}));
    CapturingChannel d;
    EXPECT_EQ(rig.ask(bypassRequest("AcceptsAppliInput", 0), d), words({0, 6, 0}));
    ASSERT_EQ(rig.server.pendingApplicationInput().count(&d), 1u);
    EXPECT_EQ(rig.server.pendingApplicationInput().at(&d), "Debugger");
    EXPECT_EQ(ca->applicationInputName, "probe");

    rig.server.connectionClosed(&b);
    rig.server.connectionClosed(&d);
    EXPECT_EQ(rig.server.callbacks(), (std::vector<REBOServerCallback*>{ca, cc}));
    EXPECT_EQ(rig.server.errorCallbacks(), (std::vector<REBOServerErrorCallback*>{ea, ec}));
    EXPECT_EQ(rig.server.simulationCallbacks(), (std::vector<REBOServerSimulationCallback*>{sa, sc}));
    EXPECT_TRUE(rig.server.pendingApplicationInput().empty());
    // A channel without entries changes nothing; the objects left are freed with the server.
    rig.server.connectionClosed(&b);
    EXPECT_EQ(rig.server.callbacks().size(), 2u);
}

TEST(REBOServer, AddCallbackKeepsTheChannelsObjectAppliesAPendingNameAndReportsTheRegistration) {
    Rig rig(false);
    rig.target.script.statuses["REBOXfaceAddCallback"] = REBO_STATUS_GeneralError;
    rig.server.bindTarget(&rig.target, nullptr);
    CapturingChannel newer;
    newer.version = 0x70001;
    EXPECT_EQ(rig.ask(bypassRequest("AcceptsAppliInput:probe", 2), newer), (words({0, 6}) + Bytes{0, 0} + words({0})));
    Bytes enables(16, 0);
    enables[REBO_CB_ModeChange] = 1;
    // The server's own registration failed: status 4, but the object is kept.
    EXPECT_EQ(rig.ask(words({0, 4}) + enables, newer), words({0, 4, 4}));
    ASSERT_EQ(rig.server.callbacks().size(), 1u);
    REBOServerCallback* object = rig.server.callbacks()[0];
    EXPECT_TRUE(object->enabled(REBO_CB_ModeChange));
    EXPECT_TRUE(object->enabled(REBO_CB_AppliInput));
    EXPECT_EQ(object->applicationInputName, "probe");
    EXPECT_TRUE(rig.server.pendingApplicationInput().empty());
    // A second registration keeps the object and its flags.
    EXPECT_EQ(rig.ask(words({0, 4}) + Bytes(16, 0), newer), words({0, 4, 4}));
    EXPECT_EQ(rig.server.callbacks(), std::vector<REBOServerCallback*>{object});
    EXPECT_TRUE(object->enabled(REBO_CB_ModeChange));
    EXPECT_EQ(rig.ask(words({0, 5}), newer), words({0, 5, 0}));
    EXPECT_TRUE(rig.server.callbacks().empty());
    // Below 7.0.1 a new object never accepts application input.
    EXPECT_EQ(rig.ask(words({0, 4}) + Bytes(16, 1)), words({0, 4, 4}));
    EXPECT_FALSE(rig.server.callbacks().at(0)->enabled(REBO_CB_AppliInput));
}

TEST(REBOServer, TheVersionCommandSetsServerChannelAndWordWidth) {
    Rig rig;
    const std::pair<const char*, uint32_t> rows[] = {
        {"2.0", 0x20000}, {"6.1", 0x60001}, {"7", 0x70000}, {"7.1", 0x70001}};
    for (const auto& row : rows) {
        EXPECT_EQ(rig.ask(bypassRequest(std::string("ZUPI_VERSION ") + row.first, 9)), words({0, 6, 0}));
        EXPECT_EQ(rig.server.protocolVersion(), row.second);
        EXPECT_EQ(rig.server.marshaller().version(), row.second);
        EXPECT_EQ(uint32_t(rig.channel.version), row.second);
    }
    EXPECT_EQ(rig.target.script.count("REBOXfaceBypass"), 0u);
    // Any other command is the target's, with its response bytes.
    rig.target.script.fills["REBOXfaceBypass"] = [](const std::vector<void*>& outs) {
        std::memcpy(outs[1], "ok", 2);
    };
    EXPECT_EQ(rig.ask(bypassRequest("xAcceptsAppliInput", 3)), (words({0, 6}) + Bytes{'o', 'k', 0} + words({0})));
    EXPECT_EQ(rig.target.script.count("REBOXfaceBypass"), 1u);
}

TEST(REBOServer, ApplicationInputWaitsForTheClientsInputOrItsDeparture) {
    Rig rig;
    CapturingChannel client;
    client.version = 0x70001;
    REBOCallbackEnables enable{};
    enable[REBO_CB_AppliInput] = 1;
    rig.server.getOrCreateCallback(&client, enable);
    for (bool departs : {false, true}) {
        std::atomic<bool> returned{false};
        uint32_t actual = 77;
        char buffer[8] = {};
        auto forwarding = std::async(std::launch::async, [&] {
            rig.server.appliInput(0, sizeof buffer, &actual, buffer);
            returned = true;
        });
        // It waits until the client's input arrives or the client goes.
        EXPECT_FALSE(vltest::waitUntil([&] { return returned.load(); }, std::chrono::milliseconds(50)));
        if (departs) rig.server.connectionClosed(&client);
        // A notice given before the forwarding began to wait would be cleared by it: repeat it.
        EXPECT_TRUE(vltest::waitUntil([&] {
            if (!departs) rig.server.notifyConsoleInput();
            return returned.load();
        }));
        forwarding.get();
        EXPECT_EQ(actual, 0u);
    }
}

TEST(REBOServerDisassemblerCB, KeepsTheLastSourceReferenceAndEveryLineInOrder) {
    REBOServerDisassemblerCB sources;
    sources.ReceiveSourceReference(REBOAddr_t{1, 0x10}, "a.c", 3);
    sources.ReceiveSourceReference(REBOAddr_t{2, 0x20}, "b.c", 4);
    EXPECT_EQ(sources.receivedCount, 2);
    EXPECT_EQ(sources.sourceAddress.space, 2u);
    EXPECT_EQ(sources.sourceAddress.addr, 0x20u);
    EXPECT_EQ(sources.sourceFile, "b.c");
    EXPECT_EQ(sources.sourceLine, 4u);

    vltest::FakeDisassembler disassembler;
    disassembler.results = 3;
    REBOServerDisassemblerCB lines;
    REBOAddr_t start{0, 0x100}, next{};
    EXPECT_EQ(disassembler.GetDisassembly(&lines, &start, &next, 0, 10), REBO_DISASSEMBLER_STATUS_OK);
    EXPECT_EQ(lines.receivedCount, 3);
    ASSERT_EQ(lines.addresses.size(), 3u);
    EXPECT_EQ(lines.addresses[2].addr, 0x108u);
    EXPECT_EQ(lines.opcodes, std::vector<std::string>(3, "d503201f"));
    EXPECT_EQ(lines.disassembly, (std::vector<std::string>{"nop ; 0", "nop ; 1", "nop ; 2"}));
    EXPECT_EQ(lines.ObtainInterface("ruravi.CAInterface", 0, nullptr), nullptr);

    REBOServerDisassemblerCB modes;
    disassembler.GetModeNames(&modes);
    EXPECT_EQ(modes.modeIds, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(modes.modeNames.back(), "mode2");
}

TEST(REBOServer, DispatchTableHasOneEntryPerCallTypeAndOnlyServedIdsHaveHandlers) {
    const auto& table = REBOServer::dispatchTable();
    ASSERT_EQ(table.size(), 172u);
    for (uint32_t id = 0; id < table.size(); ++id)
        EXPECT_TRUE(!table[id].handler || isServedREBOCall(id)) << id;
}

// ---- Over real TCP from the Python client ---------------------------------------------------------

struct TcpRig {
    REBOMarshaller marshaller;
    REBOCallSender sender{20000, &marshaller};
    REBOCallReceiver receiver;
    REBOConnectionCB connectionCB{&sender, &receiver, &marshaller, true};
    vltest::ScriptedREBOTarget target;
    REBOServer server{&receiver, &sender};
    ConnServer* front = ConnServer::getInstance();

    TcpRig() { server.bindTarget(&target, nullptr); }
    ~TcpRig() {
        front->stop();
        ConnServer::destroyInstance();
    }
    bool start() {
        front->registerTarget("cpu0", &server);
        for (int attempt = 0; attempt < 50 && !front->running(); ++attempt) {
            const int p = vltest::freshLoopbackPort();
            front->initialize("localhost", p, p, &connectionCB);
            front->start();
        }
        if (!front->running()) return false;
        front->enableConnections();
        return true;
    }
};

TEST(REBOServerOverTcp, UnknownCallsAndTheEnvelopeAsAClientSeesThem) {
    rebotest::LevelGuard level(0);
    TcpRig rig;
    ASSERT_TRUE(rig.start());
    auto py = rebotest::pythonClient();
    ASSERT_EQ(py->ask("open " + std::to_string(rig.front->getPort())).rfind("open ", 0), 0u);
    ASSERT_EQ(py->ask("connect cpu0"), "sent");
    ASSERT_EQ(py->ask("recv"), "frame 0700000000000000");
    const uint32_t types[] = {38, 101, 150, 160, 169, 172, 0xFFFFFFFF};
    for (uint32_t type : types) {
        ASSERT_EQ(py->ask("call " + std::to_string(type)), "sent");
        EXPECT_EQ(py->ask("recv"), "frame " + hex(words({0, type, 2}))) << type;
    }
    ASSERT_EQ(py->ask("raw " + hex(bypassRequest("ZUPI_VERSION 7.1", 0))), "sent");
    EXPECT_EQ(py->ask("recv"), "frame " + hex(words({0, 6, 0})));
    for (uint32_t type : types) {
        ASSERT_EQ(py->ask("raw " + hex(words({3, type ^ 0x55, 0, type}))), "sent");
        EXPECT_EQ(py->ask("recv"), "frame " + hex(words({3, type ^ 0x55, 0, type, 2}))) << type;
        ASSERT_EQ(py->ask("call " + std::to_string(type)), "sent");
        EXPECT_EQ(py->ask("recv"), "frame " + hex(words({0, type, 2}))) << type;
    }
    EXPECT_EQ(py->ask("close"), "closed");
}

} // namespace

} // namespace rebo_server_test
