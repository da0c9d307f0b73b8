#pragma once
// The target-server rigs of the remote REBO tests: a server bound to the scripted target that
// answers onto capturing channels, request and reply encoders at a protocol version, and the rows
// of the call tables (request, the fake's call, its out-values and status, the expected reply).

#include "debug/rebo_remote/rebo_server.h"
#include "tests/debug/rebo_remote/rebo_remote_test_support.h"
#include "tests/support/fake_rebo_target.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace rebotest {

// A bypass request (call type 6) carrying the command with its NUL.
inline Bytes bypassRequest(const std::string& command, uint32_t maxResponse) {
    Bytes text(command.begin(), command.end());
    text.push_back(0);
    return words({0, 6, uint32_t(text.size())}) + text + words({maxResponse});
}

// A server bound to a scripted target, answering through the call receiver onto capturing channels.
struct Rig {
    ruravi::REBOCallReceiver replies;
    vltest::ScriptedREBOTarget target;
    ruravi::REBOServer server{&replies, nullptr};
    CapturingChannel channel;
    unsigned handedOver = 0;

    explicit Rig(bool bind = true) {
        server.setExecutor([this](uint64_t, std::function<void(bool)> work) {
            ++handedOver;
            work(true);
        });
        if (bind) server.setTarget(&target, nullptr);
    }
    // The single reply to the request.
    Bytes ask(const Bytes& request, CapturingChannel& on) {
        const size_t before = on.sentCount();
        server.handleRequest(ruravi::REBOMessage{uint32_t(request.size()), request.data(), &on});
        EXPECT_EQ(on.sentCount(), before + 1);
        return on.sentCount() > before ? on.sentAt(before) : Bytes{};
    }
    Bytes ask(const Bytes& request) { return ask(request, channel); }
};

// Fields encoded at one protocol version: requests, and the replies expected of the server.
struct Enc {
    ruravi::REBOMarshaller m;
    Bytes bytes = Bytes(1 << 16);
    ruravi::REBOWriter w{bytes.data(), bytes.size()};
    explicit Enc(uint32_t version) { m.setVersion(version); }
    Enc& u8(uint8_t v) { return m.encodeU8(w, v), *this; }
    Enc& u16(uint16_t v) { return m.encodeU16(w, v), *this; }
    Enc& u32(std::initializer_list<uint32_t> vs) {
        for (uint32_t v : vs)
            m.encodeU32(w, v);
        return *this;
    }
    Enc& u64(uint64_t v) { return m.encodeU64(w, v), *this; }
    Enc& word(uint64_t v) { return m.encodeWord(w, v), *this; }
    Enc& text(const char* t) { return m.encodeString(w, t), *this; }
    Enc& raw(const Bytes& b) { return m.encodeBytes(w, b.data(), int64_t(b.size())), *this; }
    // The memory calls' side-effect flag: one byte from 6.0 on, a word before.
    Enc& side(uint8_t v) { return m.version() >= 0x60000 ? u8(v) : u32({v}); }
    template <class F> Enc& with(F&& encode) { return encode(m, w), *this; }
    Bytes done() const { return Bytes(bytes.begin(), bytes.begin() + long(w.position())); }
};

// The target's host interface, recorded in the target's script.
struct ScriptedHost : ruravi::REBOWrapperHostInterface {
    vltest::CallScript* script = nullptr;
    CapturingChannel* channel = nullptr;
    void setServer(ruravi::REBOServer*) override {}
    ruravi::REBO* getREBO() override { return nullptr; }
    ruravi::REBOReturn_t addReference(uint16_t* v) override {
        return script->record("addReference", {*v}, {v});
    }
    ruravi::REBOReturn_t releaseReference(uint16_t* v) override {
        return script->record("releaseReference", {*v}, {v});
    }
    // Records how many replies the channel had by then.
    void referencesReleased() override { script->record("referencesReleased", {channel->sentCount()}); }
    void protocolVersionChanged(uint32_t v) override { script->record("protocolVersionChanged", {v}); }
    ruravi::REBOReturn_t setApplication(const char* fileName) override {
        return script->record("setApplication", {}, {const_cast<char*>(fileName)});
    }
    void printText(const char*) override {}
    void appliInput(uint32_t, uint32_t, uint32_t* actualCount, char*) override {
        if (actualCount) *actualCount = 0;
    }
};

// A rig whose target has a host interface and a profiling interface, at a protocol version.
struct HostRig {
    ScriptedHost host;
    Rig rig{false};
    explicit HostRig(uint32_t version, bool profiling = true) {
        host.script = &rig.target.script;
        host.channel = &rig.channel;
        rig.target.offersProfiling = profiling;
        rig.server.setTarget(&rig.target, &host);
        const std::string text = std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF);
        EXPECT_EQ(rig.ask(bypassRequest("ZUPI_VERSION " + text, 0)), words({0, 6, 0}));
    }
};

// Makes the channel's callback object, one that accepts application input.
inline ruravi::REBOServerCallback* acceptInput(Rig& rig, CapturingChannel& client) {
    client.version = 0x70001;
    ruravi::REBOCallbackEnables enable{};
    enable[ruravi::REBO_CB_AppliInput] = 1;
    return rig.server.getClientCallback(&client, enable);
}

// The target's request for application input, forwarded by the server on a thread of its own.
struct PendingInput {
    std::atomic<bool> returned{false};
    uint32_t actual = 77;
    char buffer[8] = {};
    std::future<void> forwarding;
    explicit PendingInput(ruravi::REBOServer& server) {
        forwarding = std::async(std::launch::async, [this, &server] {
            server.appliInput(0, sizeof buffer, &actual, buffer);
            returned = true;
        });
    }
    ~PendingInput() {
        if (forwarding.valid()) forwarding.wait();
    }
};

template <class T> T& outAt(const std::vector<void*>& outs, size_t i) {
    return *static_cast<T*>(outs[i]);
}

using Fill = std::function<void(const std::vector<void*>&)>;
using Encode = std::function<void(Enc&)>;

struct CallCase {
    uint32_t id;
    Encode request;              // the arguments after the header
    const char* call;            // the operation expected on the target (null: none)
    std::vector<uint64_t> args;  // its first recorded arguments
    Fill fill;                   // the target's out-values
    ruravi::REBOReturn_t status; // scripted for the call
    Encode reply;                // what follows the call type
};

// The server bound to the scripted target behind the connection server on a loopback port.
struct TcpRig {
    ruravi::REBOMarshaller marshaller;
    ruravi::REBOCallSender sender{20000, &marshaller};
    ruravi::REBOCallReceiver receiver;
    ruravi::REBOConnectionCB connectionCB{&sender, &receiver, &marshaller, true};
    vltest::ScriptedREBOTarget target;
    ruravi::REBOServer server{&receiver, &sender};
    ruravi::ConnServer* front = ruravi::ConnServer::getInstance();

    TcpRig() { server.setTarget(&target, nullptr); }
    ~TcpRig() {
        front->stop();
        ruravi::ConnServer::destroyInstance();
    }
    bool start() {
        front->registerTarget("cpu0", &server);
        return startOnSomePort(*front, &connectionCB);
    }
};

// Every call of the server's table from `first` on but those without a reply (REBO_SHUTDOWN and
// REBOSimulation_Release), its request cut after each of 0 to 15 argument bytes of zeros and of
// 0xFF, at versions 2.0, 6.0, 7.0 and 7.1: ask(request, version) gives the frames sent back, which
// must be one reply in the call's name.
template <class Ask> void expectEveryShortRequestAnswered(uint32_t first, Ask&& ask) {
    const auto& table = ruravi::REBOServer::dispatchTable();
    for (const uint32_t version : {0x20000u, 0x60000u, 0x70000u, 0x70001u}) {
        for (uint32_t id = first; id < table.size(); ++id) {
            if (!table[id].handler || id == 161 || id == 165) continue;
            for (const uint8_t fill : {0x00, 0xFF}) {
                for (size_t cut = 0; cut < 16; ++cut) {
                    SCOPED_TRACE(testing::Message()
                                 << "version " << std::hex << version << std::dec << ", call " << id << ", "
                                 << cut << " bytes of " << int(fill));
                    const std::vector<Bytes> replies = ask(words({0, id}) + Bytes(cut, fill), version);
                    ASSERT_EQ(replies.size(), 1u);
                    ASSERT_GE(replies[0].size(), 8u);
                    ASSERT_EQ(Bytes(replies[0].begin(), replies[0].begin() + 8), words({0, id}));
                }
            }
        }
    }
}

} // namespace rebotest
