// The simulation-time service on the engine's instance, reached directly and through the global
// instance (proxy functions and the proxy event source), with stand-in delegates.

#include "debug/tolvi/services/tolvi_instance_breakpoint.h"
#include "debug/tolvi/services/tolvi_instance_semihosting.h"
#include "debug/tolvi/services/tolvi_instance_simulation.h"
#include "debug/tolvi/services/tolvi_instance_simulation_time.h"
#include "debug/tolvi/tolvi_function_infos.h"
#include "debug/tolvi/tolvi_json_parser.h"
#include "debug/tolvi/tolvi_u64json_reader.h"
#include "tests/debug/tolvi/global/global_test_support.h"
#include "tests/debug/tolvi/global/served_global_instance.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>

namespace gitest {
namespace {

// The engine's instance as the engine sets it up, with delegates that report what they were asked.
struct TimeEngine {
    explicit TimeEngine(TolviGlobalInstance& gi)
        : instance(&gi, "framework.SimulationEngine", kTolviThrowOnFailedRegistration), events(&instance),
          time(&instance, nullptr) {
        time.setEventHandler(&events);
        time.registerEventOnGlobalInstance();
    }
    void installDelegates() {
        // Time starts and stops at once, as the engine reports it.
        time.setRunDelegate(this, [](void* o) {
            TimeEngine& e = *static_cast<TimeEngine*>(o);
            ++e.runs;
            e.running = true;
            e.time.notifySimulationTimeEvent(0);
            return E_ok;
        });
        time.setStopDelegate(this, [](void* o) {
            TimeEngine& e = *static_cast<TimeEngine*>(o);
            ++e.stops;
            e.running = false;
            e.time.notifySimulationTimeEvent(0);
            return E_ok;
        });
        time.setGetTimeDelegate(this, [](void* o, uint64_t& ticks, uint64_t& tickHz, bool& running) {
            TimeEngine& e = *static_cast<TimeEngine*>(o);
            ++e.gets;
            if (e.writeOnlyRunning) {
                running = e.running;
                return E_ok;
            }
            ticks = e.ticks;
            tickHz = 1000000;
            running = e.running;
            return E_ok;
        });
    }

    TolviInstance instance;
    TolviInstanceEvent events;
    TolviInstanceSimulationTime time;
    std::atomic<int> runs{0}, stops{0}, gets{0};
    uint64_t ticks = 5000;
    bool running = false;
    bool writeOnlyRunning = false;
};

class SimulationTime : public ::testing::Test {
protected:
    SimulationTime() {
        gi.setTolviProxyInterface(&proxy);
        engine.reset(new TimeEngine(gi));
        driver.reset(new TolviInstance(&gi, "client.driver", kTolviThrowOnFailedRegistration));
        clientId =
            gi.registerInstanceAndGenerateEvent(clientName, gi.registerChannel(&client), false, &client);
    }
    ~SimulationTime() override {
        driver.reset();
        engine.reset();
        gi.setTolviProxyInterface(nullptr);
    }

    uint64_t sourceId(uint64_t instId) {
        const TolviMessageView found =
            call(*driver, "event_getEventSource", instId, [](TolviU64JsonWriter& p) {
                p.addMemberString(TolviPackedString("name"), "TOLVI_SIMULATION_TIME_EVENT");
            });
        EXPECT_EQ(0, found.errorCode) << found.params;
        const size_t at = found.params.find("\"evSrcId\":");
        return std::stoull(found.params.substr(at + 10));
    }
    // A stream of the client on instId's source; its esId.
    uint64_t subscribe(uint64_t instId) {
        const uint64_t evSrcId = sourceId(instId);
        const TolviMessageView made = call(*driver, "eventStream_create", instId, [&](TolviU64JsonWriter& p) {
            p.addMemberU64(TolviPackedString("evSrcId"), evSrcId);
            p.addMemberU64(TolviPackedString("ecInstId"), clientId);
            p.addMemberString(TolviPackedString("ecFunc"), "ec_time");
        });
        EXPECT_EQ(0, made.errorCode) << made.params;
        return std::stoull(made.params);
    }
    std::vector<TolviMessageView> events() const {
        std::vector<TolviMessageView> out;
        for (const TolviMessageView& m : client.snapshot())
            if (m.method == "ec_time") out.push_back(m);
        return out;
    }

    RecordingProxy proxy;
    RecordingChannel client;
    TolviGlobalInstance gi;
    std::unique_ptr<TimeEngine> engine;
    std::unique_ptr<TolviInstance> driver;
    std::string clientName = "client.listener";
    uint64_t clientId = 0;
};

TEST_F(SimulationTime, DefaultDelegatesAnswerNotImplemented) {
    ASSERT_EQ(1u, engine->instance.getInstanceId());
    const struct {
        const char* method;
        const char* message;
    } rows[] = {
        {"simulationTime_run", "Failed to run simulation time"},
        {"simulationTime_stop", "Failed to stop simulation time"},
        {"simulationTime_get", "Failed to get simulation time"},
    };
    for (uint64_t instId : {1, 0})
        for (const auto& row : rows) {
            const TolviMessageView answer = call(*driver, row.method, instId);
            EXPECT_EQ(int32_t(E_not_implemented), answer.errorCode) << row.method << " on " << instId;
            EXPECT_EQ(row.message, answer.params) << row.method << " on " << instId;
        }
}

TEST_F(SimulationTime, CallsOnInstanceZeroReachTheDelegates) {
    engine->installDelegates();
    EXPECT_EQ("null", call(*driver, "simulationTime_stop", 0).params);
    EXPECT_EQ("null", call(*driver, "simulationTime_run", 0).params);
    EXPECT_EQ("{\"ticks\":5000,\"tickHz\":1000000,\"running\":true}",
              call(*driver, "simulationTime_get", 0).params);
    EXPECT_EQ(1, engine->runs);
    EXPECT_EQ(1, engine->stops);
    // What the delegate does not write keeps its preset.
    engine->writeOnlyRunning = true;
    EXPECT_EQ("{\"ticks\":18446744073709551615,\"tickHz\":18446744073709551615,\"running\":true}",
              call(*driver, "simulationTime_get", 1).params);
    // The three functions and the event source are offered on instance 0.
    for (const char* name : {"simulationTime_run", "simulationTime_stop", "simulationTime_get"})
        EXPECT_EQ(1u, gi.ownInstance().decoder().proxyFunctionNames.at(name)) << name;
}

TEST_F(SimulationTime, EventsThroughTheGlobalInstance) {
    engine->installDelegates();
    const uint64_t esId = subscribe(0);
    ASSERT_NE(nullptr, engine->events.stream(esId));
    ASSERT_EQ(1u, engine->time.enabledStreams()->size());
    const std::string head = "{\"instId\":" + std::to_string(clientId) + ",\"time\":5000,\"fields\":";
    const std::string tail = ",\"esId\":" + std::to_string(esId) + ",\"sInstId\":0}";
    const struct {
        bool running;
        int32_t reason;
        const char* fields;
    } rows[] = {
        {false, 2, "{\"TICKS\":5000,\"TICK_HZ\":1000000,\"RUNNING\":false,\"REASON\":2}"},
        {false, 0, "{\"TICKS\":5000,\"TICK_HZ\":1000000,\"RUNNING\":false}"},
        {true, 2, "{\"TICKS\":5000,\"TICK_HZ\":1000000,\"RUNNING\":true}"},
        {true, 0, "{\"TICKS\":5000,\"TICK_HZ\":1000000,\"RUNNING\":true}"},
    };
    for (const auto& row : rows) {
        engine->running = row.running;
        const size_t before = events().size();
        engine->time.notifySimulationTimeEvent(row.reason);
        const std::vector<TolviMessageView> got = events();
        ASSERT_EQ(before + 1, got.size());
        EXPECT_EQ(head + row.fields + tail, got.back().params) << row.running << " " << row.reason;
    }

    // Destroyed through instance 0, the engine's stream goes.
    EXPECT_EQ("null", call(*driver, "eventStream_destroy", 0, [&](TolviU64JsonWriter& p) {
                          p.addMemberU64(TolviPackedString("esId"), esId);
                      }).params);
    EXPECT_EQ(nullptr, engine->events.stream(esId));
    EXPECT_EQ(nullptr, gi.eventService().stream(esId));
    EXPECT_TRUE(engine->time.enabledStreams()->empty());
}

// REASON is no value that trace ranges filter: ranges on it let every event through.
TEST_F(SimulationTime, TheReasonDoesNotFeedTheTraceRanges) {
    engine->installDelegates();
    const uint64_t esId = subscribe(0);
    EventStream* stream = engine->events.stream(esId);
    ASSERT_NE(nullptr, stream);
    ASSERT_EQ(E_ok, stream->setTraceRanges("REASON", {0, 0, ~uint64_t(0)}));
    const size_t before = events().size();
    engine->time.notifySimulationTimeEvent(2);
    const std::vector<TolviMessageView> got = events();
    ASSERT_EQ(before + 1, got.size());
    EXPECT_NE(std::string::npos, got.back().params.find("\"REASON\":2")) << got.back().params;
}

// Every function that the global instance and the services publish has its FunctionInfo text in
// the program's one table, and publishes exactly that text.  Event callbacks and host-pointer
// functions describe what they were registered for: their texts are made, not listed.
TEST_F(SimulationTime, EveryPublishedFunctionInfoComesFromTheOneTable) {
    TolviInstanceSimulation simulation(&engine->instance, &gi);
    simulation.setInstantiated();
    TolviInstanceBreakpoint breakpoints(&engine->instance);
    TolviInstanceSemihosting semihosting(&engine->instance, &engine->events);
    semihosting.enableCallExtension();
    size_t checked = 0;
    for (TolviInstance* instance : {&gi.ownInstance(), &engine->instance})
        for (const auto& entry : instance->decoder().functionMap) {
            SCOPED_TRACE(entry.first);
            // Proxies publish what their target registered, checked there.
            if (entry.first.rfind("ec_", 0) == 0 || entry.first.rfind("instance_getCppInterface", 0) == 0 ||
                instance->decoder().proxyFunctionNames.count(entry.first))
                continue;
            const char* text = findFunctionInfoText(entry.first.c_str());
            ASSERT_NE(nullptr, text);
            TolviU64Buffer words;
            parseJsonIntoU64Json(text, &words);
            TolviValue published;
            TolviU64JsonReader(words.begin, words.end).readValue(published);
            EXPECT_EQ(published.toJsonString(0), entry.second->functionInfo.toJsonString(0));
            ++checked;
        }
    EXPECT_GT(checked, 40u);
}

TEST_F(SimulationTime, WithoutEnabledStreamsTheTimeIsNotAsked) {
    engine->installDelegates();
    engine->time.notifySimulationTimeEvent(0);
    EXPECT_EQ(0, engine->gets);
    const uint64_t esId = subscribe(1);
    EXPECT_EQ("null", call(*driver, "eventStream_disable", 1, [&](TolviU64JsonWriter& p) {
                          p.addMemberU64(TolviPackedString("esId"), esId);
                      }).params);
    engine->time.notifySimulationTimeEvent(1);
    EXPECT_EQ(0, engine->gets);
    EXPECT_TRUE(events().empty());
}

TEST_F(SimulationTime, TheEventSource) {
    const std::string reasons = "[{\"value\":0,\"symbol\":\"UNKNOWN\"},{\"value\":1,\"symbol\":\"STOP\"},"
                                "{\"value\":2,\"symbol\":\"BREAKPOINT\"},{\"value\":3,\"symbol\":"
                                "\"EVENT_COUNTER_OVERFLOW\"}]";
    const TolviMessageView own = call(*driver, "event_getEventSource", 1, [](TolviU64JsonWriter& p) {
        p.addMemberString(TolviPackedString("name"), "TOLVI_SIMULATION_TIME_EVENT");
    });
    const std::string fields =
        "[{\"name\":\"TICKS\",\"type\":\"uint\",\"size\":8,\"description\":\"Current simulation time in "
        "ticks. One "
        "tick is 1/TICK_HZ seconds "
        "long.\"},{\"name\":\"TICK_HZ\",\"type\":\"uint\",\"size\":8,\"description\":"
        "\"Time resolution of the TICKS value in Hz.\"},{\"name\":\"RUNNING\",\"type\":\"bool\",\"size\":1,"
        "\"description\":\"True if the simulation is now running, else False "
        "(stopped).\"},{\"name\":\"REASON\","
        "\"type\":\"uint\",\"size\":8,\"description\":\"Reason why simulation time stopped. Optional: Only "
        "present when stopped (RUNNING=False).\",\"enums\":" +
        reasons +
        "},{\"name\":\"INST_ID\",\"type\":\"uint\",\"size\":8,\"description\":\"The instance id which "
        "originally caused the simulation time event. Optional.\"}]";
    EXPECT_EQ(
        "{\"name\":\"TOLVI_SIMULATION_TIME_EVENT\",\"fields\":" + fields +
            ",\"evSrcId\":0,\"description\":\"This event is emitted whenever the simulation time starts "
            "or stops progressing.\"}",
        own.params);
    // On instance 0 the proxy source shows its name only.
    EXPECT_TRUE(gi.eventService().source(sourceId(0)).isProxy);
}

TEST_F(SimulationTime, SetUpMisuse) {
    const struct {
        std::function<void()> step;
        const char* message;
    } rows[] = {
        {[&] { engine->time.setEventHandler(&engine->events); },
         "SimulationTime event handler is already set"},
        {[&] { engine->time.attachTo(&engine->instance); },
         "SimulationTime add-on already attached to TolviInstance"},
        {[] { TolviInstanceSimulationTime().notifySimulationTimeEvent(0); },
         "Event handler not set on SimulationTime add-on"},
        {[] { TolviInstanceSimulationTime().registerEventOnGlobalInstance(); },
         "SimulationTime object is not attached to an Tolvi instance. Call attachTo function before calling "
         "this function."},
        {[&] {
             TolviInstance other(&gi, "component.other", kTolviThrowOnFailedRegistration);
             TolviInstanceSimulationTime(&other, nullptr).registerEventOnGlobalInstance();
         },
         "SimulationTime event handler is not set. Call setEventHandler function before calling this "
         "function"},
    };
    for (const auto& row : rows) {
        try {
            row.step();
            ADD_FAILURE() << "no exception: " << row.message;
        } catch (const TolviInternalError& e) {
            EXPECT_EQ(row.message, e.getMessage());
        }
    }
    // The first source stays, the only one of its name.
    EXPECT_EQ(1u, engine->events.sourceCount());
    EXPECT_TRUE(engine->events.source(0).valid);
}

TEST_F(SimulationTime, APythonClientOnAPlainSocket) {
    engine->installDelegates();
    Served served(gi);
    ASSERT_GT(served.port, 0);
    const std::string out =
        runCommand(vltest::python() + " " + vltest::sourceDir() + "/tests/debug/tolvi/global/tolvi_json_client.py time " +
                   std::to_string(served.port) + " 2>&1");
    // The stream's id is the one the proxy handed out; the events name instance 0 as their source.
    const size_t at = out.find("stream ");
    ASSERT_NE(std::string::npos, at) << out;
    const std::string id = out.substr(at + 7, out.find('\n', at) - at - 7);
    // The client has gone: its streams go in both instances.
    EXPECT_TRUE(vltest::waitUntil([&] { return engine->events.stream(std::stoull(id)) == nullptr; }));
    const std::string expected = "registered 4\n"
                                 "get {\"ticks\":5000,\"tickHz\":1000000,\"running\":false}\n"
                                 "stream " +
                                 id +
                                 "\n"
                                 "event " +
                                 id +
                                 " 0 {\"TICKS\":5000,\"TICK_HZ\":1000000,\"RUNNING\":true}\n"
                                 "event " +
                                 id + " 0 {\"TICKS\":5000,\"TICK_HZ\":1000000,\"RUNNING\":false}\n";
    EXPECT_EQ(expected, out);
    EXPECT_EQ(1, engine->runs.load());
    EXPECT_EQ(1, engine->stops.load());
}

// The answer goes to the instance that the request id names: curl registers first, on the same
// connection, and calls as that instance (the next free id, 4).
TEST_F(SimulationTime, CurlPostsTheGetCall) {
    engine->installDelegates();
    engine->running = true;
    Served served(gi);
    ASSERT_GT(served.port, 0);
    const std::string url = " http://127.0.0.1:" + std::to_string(served.port) + "/";
    const std::string registration =
        R"({"jsonrpc":"2.0","id":1,"method":"instanceRegistry_registerInstance","params":{"instId":0,)"
        R"("instName":"client.curl"}})";
    const std::string get =
        R"({"jsonrpc":"2.0","id":17179869191,"method":"simulationTime_get","params":{"instId":0}})";
    const std::string out = runCommand("curl -s -m 20 -X POST --data '" + registration + "'" + url +
                                       " --next -s -m 20 -X POST --data '" + get + "'" + url);
    EXPECT_EQ(R"({"jsonrpc":"2.0","id":1,"result":{"instId":4,"instName":"client.curl"}})"
              R"({"jsonrpc":"2.0","id":17179869191,"result":{"ticks":5000,"tickHz":1000000,"running":true}})",
              out);
}

} // namespace
} // namespace gitest
