// Instance 0's functions for execution state, the server, plug-ins and service connections, called
// as any instance calls them.
#include "debug/tolvi/transport/tolvi_service_client.h"
#include "debug/tolvi/transport/tolvi_tcp_server.h"
#include "tests/debug/tolvi/global/global_test_support.h"
#include "tests/support/loopback_ports.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gitest {
namespace {

using namespace std::chrono;

// Requests go from a registered client to instance 0 of an in-process registry; the tests compare
// the error code and raw text of the answer, then look at the state behind it. That state is the
// flag of an ExecInstance, gi.tcpServer(), gi.serviceClient(), or the counters inside a test
// plug-in. The fixture gives a test its own registry and caller, while tests that depend on an
// environment variable set it first and build both themselves. Plug-in tests open the library
// themselves as well, so they can leave data for its entry point before plugin_load runs it. Order
// matters within a test: many requests check what the one before left behind.
const char kExecInfo[] = R"({"description":"x","args":{"enable":{"type":"Boolean","optional":true}},)"
                         R"("retval":{"type":"Value"}})";

// An instance with execution control: remembers its state, answers it.
class ExecInstance {
public:
    // The decoder is handed this, so the object has to stay at the address where it was built for
    // as long as requests can reach it.
    ExecInstance(TolviGlobalInstance& gi, const std::string& name)
        : instance(&gi, name, kTolviThrowOnFailedRegistration) {
        // Both functions share kExecInfo, in which enable is optional; the decoder then routes
        // each name to its own member function.
        instance.decoder().registerFunction(this, "perInstanceExecution_setState", &ExecInstance::set,
                                            kExecInfo, "ExecInstance");
        instance.decoder().registerFunction(this, "perInstanceExecution_getState", &ExecInstance::get,
                                            kExecInfo, "ExecInstance");
    }
    uint64_t id() const { return instance.getInstanceInfo().instId; }
    // Counts each call, including one that writes the value already held, so a test can tell that
    // no call arrived from a call that changed nothing visible.
    void set(TolviReceivedRequest& request) {
        request.getArgBool(TolviPackedString("enable"), enabled);
        ++sets;
        request.setNullResult();
        send(request);
    }
    // Writes {"enable":...} straight into the request's result. The object is closed before send,
    // since the response is complete only then.
    void get(TolviReceivedRequest& request) {
        TolviU64JsonWriter result = TolviU64JsonWriter::openObject(request.beginResult());
        result.addMemberBool(TolviPackedString("enable"), enabled);
        result.closeObject();
        send(request);
    }
    // The response takes the same way as a request: through the router of this instance's call
    // state. Without a response nothing is sent.
    void send(TolviReceivedRequest& request) {
        if (const uint64_t* response = request.getResponse())
            instance.callState().router->tolviHandleMessage(response);
    }
    TolviInstance instance;
    // Starts as true, so a flag that turns false proves that a disabling call arrived; a flag that
    // stays true proves nothing by itself.
    bool enabled = true;
    int sets = 0;
};

// The closure copies v but only the pointer of name, so name has to live until the request is
// written. A string literal does.
auto u64(const char* name, uint64_t v) {
    return [=](TolviU64JsonWriter& p) { p.addMemberValue(std::string(name), TolviValue::makeU64(v)); };
}

class GlobalFunctions : public ::testing::Test {
protected:
    // Declared before caller, whose initializer needs its address. Members are destroyed in
    // reverse, so the caller leaves while the registry still exists.
    TolviGlobalInstance gi;
    // Takes id 2 in the fresh registry, because 0 is the registry itself and 1 is kept for the
    // engine. The next instance of a test gets 3.
    TolviInstance caller{&gi, "client.test", kTolviThrowOnFailedRegistration};
};

// instanceSet names the instances that receive the value of enable; the other instances with
// execution control receive the opposite.
TEST_F(GlobalFunctions, SetStateAllEnablesTheSetAndDisablesTheRest) {
    ExecInstance a(gi, "component.a"), b(gi, "component.b");
    TolviMessageView r = call(caller, "perInstanceExecution_setStateAll", 0, [&](TolviU64JsonWriter& p) {
        TolviValue set;
        set.setU64Array({a.id()});
        p.addMemberValue(std::string("instanceSet"), set);
        p.addMemberBool(TolviPackedString("enable"), true);
    });
    EXPECT_EQ(r.errorCode, 0) << r.params;
    EXPECT_TRUE(a.enabled);
    EXPECT_FALSE(b.enabled);
    // The caller holds id 2, so a is 3 and b is 4, and the expected text reads
    // {"enabledSet":[3],"disabledSet":[4]}.
    r = call(caller, "perInstanceExecution_getStateAll", 0);
    ASSERT_EQ(r.errorCode, 0) << r.params;
    // Instances without execution control (0 and the caller) drop out.
    EXPECT_EQ(r.params, "{\"enabledSet\":[" + std::to_string(a.id()) + "],\"disabledSet\":[" +
                            std::to_string(b.id()) + "]}");

    // An empty set with enable true disables everything.
    r = call(caller, "perInstanceExecution_setStateAll", 0, [&](TolviU64JsonWriter& p) {
        TolviValue set;
        set.setU64Array({});
        p.addMemberValue(std::string("instanceSet"), set);
        p.addMemberBool(TolviPackedString("enable"), true);
    });
    EXPECT_EQ(r.errorCode, 0);
    // a was the enabled one. With an empty set it belongs to the rest and gets the opposite of
    // enable, which is false.
    EXPECT_FALSE(a.enabled);
    EXPECT_FALSE(b.enabled);

    // One unknown id: nothing changes.
    const int setsBefore = a.sets + b.sets;
    r = call(caller, "perInstanceExecution_setStateAll", 0, [&](TolviU64JsonWriter& p) {
        TolviValue set;
        // The known id stands first on purpose of the check: a loop that set states while still
        // looking up ids would have called a before it met 777.
        set.setU64Array({a.id(), 777});
        p.addMemberValue(std::string("instanceSet"), set);
        p.addMemberBool(TolviPackedString("enable"), true);
    });
    EXPECT_EQ(r.errorCode, E_unknown_instance_id);
    EXPECT_EQ(r.params, "Found an unknown instance id in instanceSet");
    // The flags cannot show this alone: both are false already, so a call that wrote false again
    // would go unnoticed without the count.
    EXPECT_EQ(a.sets + b.sets, setsBefore);
    EXPECT_FALSE(a.enabled);

    // enable is mandatory for setStateAll, although the function of a single instance describes it
    // as optional in kExecInfo.
    r = call(caller, "perInstanceExecution_setStateAll", 0, [&](TolviU64JsonWriter& p) {
        TolviValue set;
        set.setU64Array({});
        p.addMemberValue(std::string("instanceSet"), set);
    });
    EXPECT_EQ(r.errorCode, E_missing_mandatory_argument);
}

// An instance behind a transport connection that never answers: the calls of the *All functions
// and of getList with properties end after the peer time-out instead of holding the caller.
TEST(GlobalFunctionsBounded, SilentPeerInstanceCostsOnlyTheTimeOut) {
    // Set ahead of the registry and of the first call. The 300 ms are what the bounds of 250 and
    // 4000 ms below are measured against.
    vltest::ScopedEnv peerTimeout("TOLVI_PEER_CALL_TIMEOUT_MS", "300");
    TolviGlobalInstance gi;
    TolviInstance caller(&gi, "client.test", kTolviThrowOnFailedRegistration);
    ExecInstance a(gi, "component.a");
    RecordingChannel silent;
    // The channel comes first because an instance can be registered only on a channel the registry
    // knows.
    const uint64_t channel = gi.registerTransportChannel(&silent);
    std::string name = "client.silent";
    // The name is passed as a variable because the final name is written back into it. With false
    // a name clash would be an error instead of getting a suffix.
    const uint64_t silentId = gi.registerInstanceAndGenerateEvent(name, channel, false, &silent);

    auto start = steady_clock::now();
    TolviMessageView r = call(caller, "perInstanceExecution_getStateAll", 0);
    auto took = duration_cast<milliseconds>(steady_clock::now() - start).count();
    ASSERT_EQ(r.errorCode, 0) << r.params;
    // The silent instance is in neither list: an instance that gives no answer drops out like one
    // without execution control, and the call as a whole succeeds.
    EXPECT_EQ(r.params, "{\"enabledSet\":[" + std::to_string(a.id()) + "],\"disabledSet\":[]}");
    // The lower bound proves that the call really waited for the silent peer, with 50 ms of slack
    // for the clock. The upper one leaves room for a slow machine.
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 4000);

    start = steady_clock::now();
    r = call(caller, "perInstanceExecution_setStateAll", 0, [&](TolviU64JsonWriter& p) {
        TolviValue set;
        // Only the silent instance is in the set, so a belongs to the rest. It must still be
        // disabled although the call to the silent one gets no answer.
        set.setU64Array({silentId});
        p.addMemberValue(std::string("instanceSet"), set);
        p.addMemberBool(TolviPackedString("enable"), true);
    });
    took = duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_EQ(r.errorCode, 0);
    EXPECT_FALSE(a.enabled);
    EXPECT_LT(took, 4000);

    r = call(caller, "instanceRegistry_getList", 0,
             [](TolviU64JsonWriter& p) { p.addMemberBool(TolviPackedString("getProperties"), true); });
    // Unlike the two functions above, getList hands the time-out on to its caller as the error.
    EXPECT_EQ(r.errorCode, E_timeout);
    // The registry is not held while it waits: it answers other callers meanwhile and afterwards.
    r = call(caller, "instanceRegistry_getInstanceInfoByInstId", 0, u64("aInstId", silentId));
    EXPECT_EQ(r.errorCode, 0);
    // The silent instance saw each call.
    size_t requests = 0;
    for (const TolviMessageView& m : silent.snapshot())
        if (m.kind == 0xE0) ++requests;
    // One request each from getStateAll, setStateAll and getList. The lookup by id adds none,
    // since the registry answers it from its own table.
    EXPECT_EQ(requests, 3u);
}

TEST_F(GlobalFunctions, ServerStartsStopsAndStartsAgain) {
    const uint64_t low = uint16_t(vltest::freshLoopbackPort());
    TolviMessageView r = call(caller, "tcpServer_start", 0, [&](TolviU64JsonWriter& p) {
        p.addMemberU64(TolviPackedString("minPort"), low);
        // Offers the 41 ports from low to low + 40, so the start does not depend on low itself
        // still being free. That is why port is compared with >= below.
        p.addMemberU64(TolviPackedString("maxPort"), low + 40);
    });
    ASSERT_EQ(r.errorCode, 0) << r.params;
    // Started with minPort and maxPort, the server answers with the bare number; started with
    // connectionSpec, it answers with an object, as checked further down.
    const uint64_t port = std::stoull(r.params);
    EXPECT_GE(port, low);
    ASSERT_NE(gi.tcpServer(), nullptr);
    r = call(caller, "tcpServer_getPort", 0);
    EXPECT_EQ(r.params, std::to_string(port));
    // Starts as 0 so that a stub which reported success without writing the port would fail the
    // comparison.
    uint16_t viaStub = 0;
    EXPECT_EQ(caller.tcpServerGetPort(viaStub), 0);
    EXPECT_EQ(viaStub, port);

    // The running server was started with the other form of arguments; the refusal does not depend
    // on which form is used.
    r = call(caller, "tcpServer_start", 0, [&](TolviU64JsonWriter& p) {
        p.addMemberString(TolviPackedString("connectionSpec"), "tcpserver");
    });
    EXPECT_EQ(r.errorCode, E_server_already_running);
    EXPECT_EQ(r.params, "Failed to start Tolvi server. Tolvi server is already running");

    r = call(caller, "tcpServer_stop", 0);
    EXPECT_EQ(r.errorCode, 0);
    EXPECT_EQ(gi.tcpServer(), nullptr);
    // Stopping is not repeatable: the second stop is an error, and so is asking for the port of a
    // stopped server.
    r = call(caller, "tcpServer_stop", 0);
    EXPECT_EQ(r.errorCode, E_server_not_running);
    EXPECT_EQ(r.params, "Cannot stop Tolvi server. Tolvi server is not running");
    r = call(caller, "tcpServer_getPort", 0);
    EXPECT_EQ(r.errorCode, E_server_not_running);
    EXPECT_EQ(r.params, "Failed to get server port. Tolvi server is not running");

    const uint64_t again = uint16_t(vltest::freshLoopbackPort());
    r = call(caller, "tcpServer_start", 0, [&](TolviU64JsonWriter& p) {
        // With again = 40000 the specification reads "tcpserver,port=40000,endport=40040", the
        // same width of range as in the first start.
        p.addMemberString(TolviPackedString("connectionSpec"), "tcpserver,port=" + std::to_string(again) +
                                                                   ",endport=" + std::to_string(again + 40));
    });
    ASSERT_EQ(r.errorCode, 0) << r.params;
    // The expected number is read from the server, since it may have taken another port of the
    // range than the first.
    EXPECT_EQ(r.params, "{\"port\":" + std::to_string(gi.tcpServer()->getPort()) + "}");

    // A specification error leaves no server behind.
    call(caller, "tcpServer_stop", 0);
    r = call(caller, "tcpServer_start", 0, [&](TolviU64JsonWriter& p) {
        // 70000 does not fit into the 16 bits of a TCP port, whose largest value is 65535.
        p.addMemberString(TolviPackedString("connectionSpec"), "tcpserver,port=70000");
    });
    EXPECT_EQ(r.errorCode, E_data_size_error);
    EXPECT_EQ(gi.tcpServer(), nullptr);
    r = call(caller, "tcpServer_start", 0);
    EXPECT_EQ(r.errorCode, E_missing_mandatory_argument);
}

// The owner shuts down before it takes apart what its instances call: the server's connections are
// closed by then, and nothing starts a server or a service connection again.
TEST_F(GlobalFunctions, ShutDownClosesTheServerAndStartsNoOther) {
    const uint64_t low = uint16_t(vltest::freshLoopbackPort());
    TolviMessageView r = call(caller, "tcpServer_start", 0, [&](TolviU64JsonWriter& p) {
        p.addMemberU64(TolviPackedString("minPort"), low);
        p.addMemberU64(TolviPackedString("maxPort"), low + 40);
    });
    ASSERT_EQ(r.errorCode, 0) << r.params;
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Uses the port from the answer rather than low, because the server may have settled on a
    // later port of the range.
    a.sin_port = htons(uint16_t(std::stoull(r.params)));
    // Peers the server may or may not have accepted yet, one with a request it has not read whole:
    // each must see an orderly end, never a reset.
    std::vector<int> peers;
    for (int i = 0; i < 4; ++i) {
        const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        peers.push_back(peer);
    }
    // A JSON object that is never closed, so the server keeps waiting for the rest. The send below
    // leaves out the terminating zero.
    const char partial[] = "{\"jsonrpc\":\"2.0\",\"id\":1,";
    ASSERT_EQ(::send(peers[1], partial, sizeof partial - 1, 0), ssize_t(sizeof partial - 1));

    gi.shutDown();
    EXPECT_EQ(gi.tcpServer(), nullptr);
    for (const int peer : peers) {
        char byte;
        // 0 means the other side closed in order. A reset, which closing a TCP socket with unread
        // bytes can cause, would give -1. The read blocks, so a connection left open would hold
        // the test here.
        const ssize_t got = ::recv(peer, &byte, 1, 0);
        EXPECT_EQ(got, 0) << "closed, not left waiting; errno " << errno;
        ::close(peer);
    }

    r = call(caller, "tcpServer_start", 0, [&](TolviU64JsonWriter& p) {
        p.addMemberString(TolviPackedString("connectionSpec"), "tcpserver");
    });
    EXPECT_EQ(r.errorCode, E_internal_error);
    EXPECT_EQ(r.params, "The Tolvi system is shutting down");
    EXPECT_EQ(gi.tcpServer(), nullptr);
    // Nothing need listen on low any more, but a plain failure to connect would give
    // E_connection_refused. E_internal_error shows that the request was turned away before an
    // attempt.
    r = call(caller, "service_connect", 0, [&](TolviU64JsonWriter& p) {
        p.addMemberString(TolviPackedString("hostname"), "127.0.0.1");
        p.addMemberU64(TolviPackedString("port"), low);
    });
    EXPECT_EQ(r.errorCode, E_internal_error);
    gi.shutDown(); // a second call does nothing
}

// The same two arguments start a server in the test above; with the check switched on, their names
// are refused and no server comes up.
TEST(GlobalFunctionsChecked, LegacyPortArgumentsAreRefusedByTheArgumentCheck) {
    vltest::ScopedEnv check("TOLVI_CHECK_UNSUPPORTED_ARGUMENTS", "1");
    TolviGlobalInstance gi;
    TolviInstance caller(&gi, "client.test", kTolviThrowOnFailedRegistration);
    const TolviMessageView r = call(caller, "tcpServer_start", 0, [&](TolviU64JsonWriter& p) {
        p.addMemberU64(TolviPackedString("minPort"), 7100);
        p.addMemberU64(TolviPackedString("maxPort"), 7163);
    });
    EXPECT_EQ(r.errorCode, E_unsupported_argument_name) << r.params;
    EXPECT_EQ(gi.tcpServer(), nullptr);
}

TEST_F(GlobalFunctions, ServiceConnectionErrors) {
    // The inner closure copies host and port, so it stays valid after the temporary string passed
    // as host is gone.
    auto target = [](const std::string& host, uint64_t port) {
        return [=](TolviU64JsonWriter& p) {
            p.addMemberString(TolviPackedString("hostname"), host);
            p.addMemberU64(TolviPackedString("port"), port);
        };
    };
    TolviMessageView r = call(caller, "service_disconnect", 0, target("127.0.0.1", 1));
    EXPECT_EQ(r.errorCode, E_internal_error);
    EXPECT_EQ(r.params, "Cannot disconnect Tolvi Client.Tolvi client not created");

    // 65536 is one above the largest TCP port.
    r = call(caller, "service_connect", 0, target("127.0.0.1", 65536));
    EXPECT_EQ(r.errorCode, E_data_size_error);
    EXPECT_EQ(r.params, "Port is too large");
    // Even the refused connect has created the client object. This is why the next disconnect
    // fails with E_not_connected and no longer with "client not created".
    ASSERT_NE(gi.serviceClient(), nullptr);

    r = call(caller, "service_disconnect", 0, target("127.0.0.1", 1));
    EXPECT_EQ(r.errorCode, E_not_connected);
    EXPECT_EQ(r.params, "Failed to disconnect from TolviService.");

    // Bound but not listening: the connection is refused.
    const int idle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the kernel picks a free one; getsockname then writes the chosen
    // port back into a.
    ASSERT_EQ(::bind(idle, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(idle, reinterpret_cast<sockaddr*>(&a), &len);
    r = call(caller, "service_connect", 0, target("127.0.0.1", ntohs(a.sin_port)));
    EXPECT_EQ(r.errorCode, E_connection_refused);
    EXPECT_EQ(r.params, "Failed to connect to TolviService");

    // Listening but never answering the handshake: the time-out, and nothing stays behind.
    ASSERT_EQ(::listen(idle, 4), 0);
    RecordingChannel probe;
    // Registers and frees a channel to learn which slot is handed out next. If the failed attempt
    // kept its channel, the registration after it would get a different id.
    const uint64_t before = gi.registerChannel(&probe);
    gi.unregisterChannel(before);
    const auto start = steady_clock::now();
    // The kernel completes the TCP connection from the listen backlog although nobody calls
    // accept, so the wait that runs out is the one for the handshake.
    r = call(caller, "service_connect", 0, target("127.0.0.1", ntohs(a.sin_port)));
    EXPECT_EQ(r.errorCode, E_timeout);
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - start).count(), 10000);
    EXPECT_EQ(gi.serviceClient()->connectionCount(), 0u);
    // The attempt's channel was freed: the next channel takes the same slot again.
    EXPECT_EQ(gi.registerChannel(&probe), before);
    ::close(idle);

    r = call(caller, "service_connect", 0,
             [](TolviU64JsonWriter& p) { p.addMemberString(TolviPackedString("hostname"), "127.0.0.1"); });
    EXPECT_EQ(r.errorCode, E_missing_mandatory_argument);
}

// ---- plug-ins ----

struct PluginApi {
    // Opening a library that is already loaded yields the same copy, so this handle and the one of
    // plugin_load share static data: what prepare stores here, the entry point finds there.
    explicit PluginApi(const std::string& path) : handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        // After a failed open the function pointers stay null; the tests assert on them before
        // use.
        if (!handle) return;
        prepare = reinterpret_cast<Prepare>(::dlsym(handle, "testPluginPrepare"));
        table = reinterpret_cast<const TolviCFunctions* (*)()>(::dlsym(handle, "testPluginTable"));
        received = reinterpret_cast<uint64_t (*)()>(::dlsym(handle, "testPluginMessagesReceived"));
        lastMessage = reinterpret_cast<const uint64_t* (*)()>(::dlsym(handle, "testPluginLastMessage"));
        extraResult = reinterpret_cast<int64_t (*)()>(::dlsym(handle, "testPluginExtraResult"));
        setAnswerCode = reinterpret_cast<void (*)(int32_t)>(::dlsym(handle, "testPluginSetAnswerCode"));
    }
    // Gives back one reference only: the library stays mapped while another dlopen of it is in
    // force. The struct must not be copied, since each copy would close the handle.
    ~PluginApi() {
        if (handle) ::dlclose(handle);
    }
    using Prepare = void (*)(const uint64_t*, uint64_t, uint64_t, const uint64_t*, uint64_t);
    void* handle;
    Prepare prepare = nullptr;
    const TolviCFunctions* (*table)() = nullptr;
    uint64_t (*received)() = nullptr;
    const uint64_t* (*lastMessage)() = nullptr;
    int64_t (*extraResult)() = nullptr;
    void (*setAnswerCode)(int32_t) = nullptr;
};

// A copy under a path of its own is a separate library to dlopen, with its own static data. The
// stream is closed on return, so the file is complete before it is loaded.
std::string copyFile(const vltest::TempDir& dir, const std::string& from, const std::string& name) {
    std::ifstream in(from, std::ios::binary);
    const std::string to = dir.file(name);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return to;
}

auto pathArg(const std::string& path) {
    return [=](TolviU64JsonWriter& p) { p.addMemberString(TolviPackedString("path"), path); };
}

TEST_F(GlobalFunctions, PluginRegistersAChannelAndOneInstance) {
    vltest::TempDir dir;
    const std::string path = copyFile(dir, VLTEST_TOLVI_PLUGIN, "plugin.so");
    PluginApi api(path);
    ASSERT_TRUE(api.handle && api.prepare) << ::dlerror();
    const TolviU64Buffer reg = pluginRegistration("client.testPlugin");
    // Has to precede plugin_load, because the entry point runs during the load and sends the
    // registration left for it here.
    api.prepare(reg.begin, reg.size(), kChannelPlaceholder, nullptr, 0);

    TolviMessageView r = call(caller, "plugin_load", 0, pathArg(path));
    ASSERT_EQ(r.errorCode, 0) << r.params;
    // Ids 0, 1 and 2 belong to the registry, the engine and the caller, so the plug-in's instance
    // is 3. Otherwise the 0 makes the next comparison fail.
    const std::string id = std::to_string(gi.instanceNameOf(3) == "client.testPlugin" ? 3 : 0);
    EXPECT_EQ(r.params, "[{\"instId\":" + id + ",\"instName\":\"client.testPlugin\"}]");
    // The registration was answered on the plug-in's channel.
    EXPECT_EQ(api.received(), 1u);
    EXPECT_EQ(api.lastMessage()[0] >> 56, 0xE2u);

    // A request to the plug-in's instance reaches its callback; a callback error reaches the sender.
    api.setAnswerCode(E_function_not_supported_by_instance);
    TolviRequest ping(std::string("anything"), 3);
    EXPECT_THROW(TolviInstance::callFunction(caller.callState(), ping, false), TolviErrorException)
        << "the callback answers nothing, so a non-zero code is the only way out";
    api.setAnswerCode(E_ok);

    r = call(caller, "plugin_load", 0, pathArg(path));
    EXPECT_EQ(r.errorCode, E_plugin_already_loaded);
    EXPECT_EQ(r.params, "Plugin \"" + path + "\" has already been loaded");
    // The two messages are the answer to the registration and the ping. Another run of the entry
    // point would have brought a further answer.
    EXPECT_EQ(api.received(), 2u) << "the entry point does not run again";

    // The C functions' checks, in their order.
    const TolviCFunctions* table = api.table();
    ASSERT_NE(table, nullptr);
    uint64_t channel = 0;
    // Info and context are both null and the error is about the info, so that is checked first.
    // The null context shows up once the info is complete.
    EXPECT_EQ(table->registerChannel(nullptr, nullptr, &channel), E_unsupported_argument_value);
    TolviCChannelInfo info{0, nullptr, nullptr};
    EXPECT_EQ(table->registerChannel(table->context, &info, &channel), E_unsupported_argument_value);
    info.callback = [](void*, const uint64_t*) -> int32_t { return 0; };
    EXPECT_EQ(table->registerChannel(nullptr, &info, &channel), E_invalid_context);
    const uint64_t notAMessage[4] = {0, 1, 2, 3};
    EXPECT_EQ(table->handleMessage(table->context, notAMessage), E_malformatted_request);
    // Here the context is checked before the message: the same malformed words give
    // E_invalid_context when both are wrong.
    EXPECT_EQ(table->handleMessage(nullptr, notAMessage), E_invalid_context);
    EXPECT_EQ(table->unregisterChannel(table->context, 999999), E_index_out_of_range);
    EXPECT_EQ(table->processAsyncMessages(table->context, false),
              E_current_thread_does_not_have_a_message_queue);
    EXPECT_EQ(table->registerChannel(table->context, &info, &channel), E_ok);
    EXPECT_EQ(table->unregisterChannel(table->context, channel), E_ok);
    // A channel id is good for one release; the second attempt is treated like an id that never
    // existed.
    EXPECT_EQ(table->unregisterChannel(table->context, channel), E_index_out_of_range);
}

TEST_F(GlobalFunctions, PluginLoadFailuresLeaveNothingLoaded) {
    vltest::TempDir dir;
    TolviMessageView r = call(caller, "plugin_load", 0, pathArg(dir.file("missing.so")));
    EXPECT_EQ(r.errorCode, E_error_loading_dso);
    EXPECT_EQ(r.params, "Failed to open DSO \"" + dir.file("missing.so") + "\"");

    // No entry point: refused; the same path with a proper plug-in behind it then loads.
    const std::string path = copyFile(dir, VLTEST_TOLVI_PLUGIN_NOENTRY, "p.so");
    r = call(caller, "plugin_load", 0, pathArg(path));
    EXPECT_NE(r.errorCode, 0);
    EXPECT_NE(r.params.find("tolviInitPlugin"), std::string::npos) << r.params;
    ::unlink(path.c_str());
    // The unlink makes this a new file under the old name instead of writing into the one just
    // opened. A path remembered from the failed load would be refused as already loaded.
    copyFile(dir, VLTEST_TOLVI_PLUGIN, "p.so");
    PluginApi api(path);
    ASSERT_TRUE(api.prepare);
    // With no registration words the entry point registers nothing; the load still succeeds and
    // lists no instances.
    api.prepare(nullptr, 0, kChannelPlaceholder, nullptr, 0);
    r = call(caller, "plugin_load", 0, pathArg(path));
    EXPECT_EQ(r.errorCode, 0) << r.params;
    EXPECT_EQ(r.params, "[]") << "a plug-in that registers no instance";
    r = call(caller, "plugin_load", 0);
    EXPECT_EQ(r.errorCode, E_missing_mandatory_argument);
}

// A plug-in whose entry point asks for another load: refused at once instead of waiting for the
// lock its own thread holds.
TEST_F(GlobalFunctions, NestedPluginLoadIsRefused) {
    vltest::TempDir dir;
    // Two copies, so that outer and inner have separate static data and can be prepared
    // independently.
    const std::string outer = copyFile(dir, VLTEST_TOLVI_PLUGIN, "outer.so");
    const std::string inner = copyFile(dir, VLTEST_TOLVI_PLUGIN, "inner.so");
    PluginApi api(outer);
    ASSERT_TRUE(api.prepare);
    const TolviU64Buffer reg = pluginRegistration("client.outer");
    TolviRequest nested(std::string("plugin_load"), 0);
    nested.params().addMemberString(TolviPackedString("path"), inner);
    // The plug-in sends these words itself and callFunction is not involved, so the request id is
    // set and the message finished by hand.
    nested.setRequestId(9);
    nested.finish();
    api.prepare(reg.begin, reg.size(), kChannelPlaceholder, nested.message.begin, nested.message.size());
    TolviMessageView r = call(caller, "plugin_load", 0, pathArg(outer));
    ASSERT_EQ(r.errorCode, 0) << r.params;
    // The refusal concerns the nested request alone; the outer load goes through and its instance
    // is registered.
    EXPECT_NE(r.params.find("client.outer"), std::string::npos);
    EXPECT_EQ(api.extraResult(), E_ok);
    // The inner library was not loaded: loading it now runs its entry point.
    PluginApi innerApi(inner);
    innerApi.prepare(nullptr, 0, kChannelPlaceholder, nullptr, 0);
    // Had the nested request loaded the library after all, this would answer
    // E_plugin_already_loaded.
    r = call(caller, "plugin_load", 0, pathArg(inner));
    EXPECT_EQ(r.errorCode, 0) << r.params;
}

} // namespace
} // namespace gitest
