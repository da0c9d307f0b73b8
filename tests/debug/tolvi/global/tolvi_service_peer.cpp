// A second process for the service-connection tests: a program with its own global instance and its
// own debug server, which serves one instance, "component.remote.echo", to the process that
// connects to it.  That instance joins the connecting process's registry through the connection,
// as out-of-process instances do, and then calls across.  It prints what it sees, one line each:
//   port N                        the server's port
//   registered ID                 its id in the other process
//   byname CODE RESULT            instanceRegistry_getInstanceInfoByName of "client.test" there
//   add CODE RESULT               local_add {a:2,b:3} on "client.test" there
//   stop CODE                     tcpServer_stop there (a peer may not)
//   getState received             a perInstanceExecution_getState from there, left unanswered
// Ends when its standard input closes.
#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/transport/tolvi_rpc_adapter_tcp.h"
#include "debug/tolvi/transport/tolvi_tcp_server.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

using namespace tolvi::r0main;
using tolvi::impl::TolviRpcAdapterTcp;

namespace {

// The server's side of the connections: channels and queues are the global instance's; what arrives
// for the served instance (requests to its id there, answers to it) goes to that instance.
class ServiceSide : public TolviConnectionInterface, public TolviInterface {
public:
    explicit ServiceSide(TolviGlobalInstance& gi) : gi(gi) {}
    uint32_t processAsyncMessages(bool wait) override { return gi.processAsyncMessages(wait); }
    TolviInterface* getTolviInterface() override { return this; }
    uint64_t registerChannel(TolviInterface* receiver) override { return gi.registerChannel(receiver); }
    uint64_t registerTransportChannel(TolviInterface* receiver) override {
        adapter.store(static_cast<TolviRpcAdapterTcp*>(receiver));
        return gi.registerTransportChannel(receiver);
    }
    void unregisterChannel(uint64_t id) override {
        adapter.store(nullptr);
        gi.unregisterChannel(id);
    }
    uint32_t tolviHandleMessage(const uint64_t* message) override {
        TolviInstance* s = served.load();
        const uint64_t target = message[2];
        if (s && (target == remoteId.load() || ((message[0] >> 56) == 0xE2 && target == 0)))
            return s->decoder().tolviHandleMessage(message);
        return gi.tolviHandleMessage(message);
    }

    TolviGlobalInstance& gi;
    std::atomic<TolviRpcAdapterTcp*> adapter{nullptr};
    std::atomic<TolviInstance*> served{nullptr};
    std::atomic<uint64_t> remoteId{~uint64_t(0)};
};

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string callText(TolviInstance& self, TolviRequest& request) {
    TolviInstance::callFunction(self.callState(), request, false);
    const uint64_t* r = request.responseWords();
    std::string text = std::to_string(request.errorCode);
    if (request.errorCode == 0 && r) text += " " + u64JsonToJsonString(request.result.cur, Json);
    return text;
}

class Served {
public:
    Served(ServiceSide& side, TolviRpcAdapterTcp* adapter)
        : instance(&side, adapter, "component.remote.echo") {
        const char* info = R"({"description":"x","args":{},"retval":{"type":"Value"}})";
        instance.decoder().registerFunction(this, "perInstanceExecution_getState", &Served::getState, info,
                                            "Served");
    }
    void getState(TolviReceivedRequest&) { say("getState received"); }
    TolviInstance instance;
};

} // namespace

int main(int argc, char** argv) {
    const unsigned long low = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 7300;
    TolviGlobalInstance gi;
    ServiceSide side(gi);
    tolvi::impl::TolviTcpServer server(&side);
    const int port =
        server.startServer("tcpserver,port=" + std::to_string(low) + ",endport=" + std::to_string(low + 40));
    say("port " + std::to_string(port));

    // The connecting process, once its handshake is done.
    TolviRpcAdapterTcp* adapter = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        adapter = side.adapter.load();
        if (adapter && adapter->state == TolviRpcAdapterTcp::Connected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!adapter) return 2;
    Served served(side, adapter);
    side.served.store(&served.instance);
    served.instance.beginRegistration();
    TolviRequest reg(std::string("instanceRegistry_registerInstance"), 0);
    reg.params().addMemberString(TolviPackedString("instName"), "component.remote.echo");
    if (!TolviInstance::callFunction(served.instance.callState(), reg, false)) {
        say("registration failed " + std::to_string(reg.errorCode));
        return 3;
    }
    TolviU64JsonObjectReader info = reg.result.openObject();
    const uint64_t id = info.getMemberU64(TolviPackedString("instId"));
    side.remoteId.store(id);
    served.instance.registrationSucceeded(id);
    say("registered " + std::to_string(id));

    TolviRequest byName(std::string("instanceRegistry_getInstanceInfoByName"), 0);
    byName.params().addMemberString(TolviPackedString("instName"), "client.test");
    const std::string found = callText(served.instance, byName);
    say("byname " + found);
    uint64_t local = 0;
    if (byName.errorCode == 0) local = byName.result.openObject().getMemberU64(TolviPackedString("instId"));
    TolviRequest add(std::string("local_add"), local);
    add.params().addMemberU64(TolviPackedString("a"), 2);
    add.params().addMemberU64(TolviPackedString("b"), 3);
    say("add " + callText(served.instance, add));
    TolviRequest stop(std::string("tcpServer_stop"), 0);
    say("stop " + callText(served.instance, stop));

    std::string line;
    while (std::getline(std::cin, line)) {
    }
    side.served.store(nullptr);
    server.stopServer();
    return 0;
}
