// The simulation service and the simulation phase events on the engine's instance, reached directly
// and through the global instance, with stand-in delegates.

#include "debug/tolvi/services/tolvi_instance_simulation.h"
#include "tests/debug/tolvi/global/global_test_support.h"
#include "tests/debug/tolvi/global/served_global_instance.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace gitest {
namespace {

struct SimEngine {
    explicit SimEngine(TolviGlobalInstance& gi)
        : instance(&gi, "framework.SimulationEngine", kTolviThrowOnFailedRegistration), events(&instance),
          sim(&instance, &gi) {
        sim.setEventHandler(&events);
        sim.registerPhaseEventsOnGlobalInstance();
    }
    TolviInstance instance;
    TolviInstanceEvent events;
    TolviInstanceSimulation sim;
};

// What the delegates were given.
struct Delegates {
    std::vector<ResourceInfo> parameters;
    int infoCalls = 0;
    std::vector<std::string> setCalls;
    std::map<std::string, TolviErrorCode> refusals;
    std::vector<uint64_t> resetFlags;
    TolviErrorCode resetCode = E_ok;
    TolviErrorCode instantiateCode = E_ok;
    int shutdowns = 0;

    void install(TolviInstanceSimulation& sim) {
        sim.setGetInstantiationParameterInfoDelegate(this, [](void* o, std::vector<ResourceInfo>* list) {
            Delegates& d = *static_cast<Delegates*>(o);
            ++d.infoCalls;
            list->insert(list->end(), d.parameters.begin(), d.parameters.end());
            return E_not_implemented; // not reported
        });
        sim.setSetInstantiationParameterValueDelegate(
            this, [](void* o, const InstantiationParameterValue* v) {
                Delegates& d = *static_cast<Delegates*>(o);
                d.setCalls.push_back(v->name + "=" + TolviValue::typeToString(v->value.type));
                auto it = d.refusals.find(v->name);
                return it == d.refusals.end() ? E_ok : it->second;
            });
        sim.setResetDelegate(this, [](void* o, const ResetOptions* options) {
            Delegates& d = *static_cast<Delegates*>(o);
            d.resetFlags.push_back(options->flags);
            return d.resetCode;
        });
        sim.setRequestShutdownDelegate(this, [](void* o) {
            ++static_cast<Delegates*>(o)->shutdowns;
            return E_ok;
        });
        sim.setInstantiateDelegate(this, [](void* o, InstantiationResult* result) {
            result->errors.push_back({"warning", "W1", "Odd value", "a.b"});
            result->errors.push_back({"info", "I2", "Noted", ""});
            return static_cast<Delegates*>(o)->instantiateCode;
        });
    }
};

class SimulationService : public ::testing::Test {
protected:
    SimulationService() {
        gi.setTolviProxyInterface(&proxy);
        engine.reset(new SimEngine(gi));
        driver.reset(new TolviInstance(&gi, "client.driver", kTolviThrowOnFailedRegistration));
        clientId =
            gi.registerInstanceAndGenerateEvent(clientName, gi.registerChannel(&client), false, &client);
    }
    ~SimulationService() override {
        driver.reset();
        engine.reset();
        gi.setTolviProxyInterface(nullptr);
    }

    // A request of the client channel, sent without waiting; the answer reaches the channel.
    void sendFromClient(const std::string& method, uint64_t target, uint64_t counter) {
        TolviRequest request(method, target);
        request.setRequestId((clientId << 32) | counter);
        request.finish();
        gi.tolviHandleMessage(request.message.begin);
    }
    std::vector<TolviMessageView> answers() const {
        std::vector<TolviMessageView> out;
        for (const TolviMessageView& m : client.snapshot())
            if (m.kind == 0xE2) out.push_back(m);
        return out;
    }
    // The error data of a call's answer as JSON text.
    std::string errorDataOf(const std::string& method,
                            const std::function<void(TolviU64JsonWriter&)>& params) {
        TolviRequest request(method, 1);
        TolviU64JsonWriter p = request.params();
        params(p);
        TolviInstance::callFunction(driver->callState(), request, false);
        return vltest::tolviJsonText(request.errorData.cur, request.errorData.remaining());
    }

    RecordingProxy proxy;
    RecordingChannel client;
    TolviGlobalInstance gi;
    std::unique_ptr<SimEngine> engine;
    std::unique_ptr<TolviInstance> driver;
    std::string clientName = "client.listener";
    uint64_t clientId = 0;
};

TEST_F(SimulationService, WaitsAreAnsweredOnceInArrivalOrderWhenTheFirstResetEnds) {
    sendFromClient("simulation_waitForInstantiation", 1, 1);
    sendFromClient("simulation_waitForInstantiation", 0, 2);
    sendFromClient("simulation_waitForInstantiation", 1, 3);
    EXPECT_EQ(3u, engine->sim.pendingInstantiationWaits());
    for (int32_t phase = 0; phase < TOLVI_SIM_PHASE_INITIAL_RESET_LEAVE; ++phase)
        engine->sim.notifySimulationPhase(0, phase);
    EXPECT_TRUE(answers().empty());

    // No stream is enabled: the waits are answered all the same.
    engine->sim.notifySimulationPhase(100, TOLVI_SIM_PHASE_INITIAL_RESET_LEAVE);
    std::vector<TolviMessageView> got = answers();
    ASSERT_EQ(3u, got.size());
    for (uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ((clientId << 32) | (i + 1), got[i].requestId);
        EXPECT_EQ(0, got[i].errorCode);
        EXPECT_EQ("null", got[i].params);
    }
    engine->sim.notifySimulationPhase(200, TOLVI_SIM_PHASE_INITIAL_RESET_LEAVE);
    EXPECT_EQ(3u, answers().size());
    EXPECT_TRUE(engine->sim.isInstantiated());

    // Afterwards a wait is answered at once.
    sendFromClient("simulation_waitForInstantiation", 0, 4);
    got = answers();
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ((clientId << 32) | 4, got[3].requestId);
}

TEST_F(SimulationService, NoWaitIsLostWhileInstantiationCompletesOnAnotherThread) {
    constexpr uint64_t kWaits = 300;
    std::atomic<uint64_t> sent{0};
    std::thread waiter([&] {
        for (uint64_t i = 1; i <= kWaits; ++i) {
            sendFromClient("simulation_waitForInstantiation", 1, i);
            ++sent;
        }
    });
    ASSERT_TRUE(vltest::waitUntil([&] { return sent.load() >= kWaits / 3; }));
    engine->sim.notifySimulationPhase(0, TOLVI_SIM_PHASE_INITIAL_RESET_LEAVE);
    waiter.join();
    const std::vector<TolviMessageView> got = answers();
    ASSERT_EQ(kWaits, got.size());
    std::vector<bool> seen(kWaits + 1, false);
    for (const TolviMessageView& m : got) {
        const uint64_t i = m.requestId & 0xFFFFFFFF;
        ASSERT_TRUE(i >= 1 && i <= kWaits && !seen[i]) << i;
        seen[i] = true;
    }
}

TEST_F(SimulationService, InstantiationSwapsTheFunctionSet) {
    Delegates d;
    d.install(engine->sim);
    const TolviMessageView early = call(*driver, "simulation_reset", 1);
    EXPECT_EQ(int32_t(E_function_not_supported_by_instance), early.errorCode);

    // Through instance 0: the answer arrives, and the functions it removes include the one that runs.
    const TolviMessageView made = call(*driver, "simulation_instantiate", 0);
    EXPECT_EQ(
        "{\"success\":true,\"errors\":[{\"code\":\"W1\",\"message\":\"Odd value\",\"parameterName\":"
        "\"a.b\",\"severity\":\"warning\"},{\"code\":\"I2\",\"message\":\"Noted\",\"severity\":\"info\"}]}",
        made.params);
    const std::map<std::string, uint64_t>& proxies = gi.ownInstance().decoder().proxyFunctionNames;
    for (const char* gone : {"simulation_getInstantiationParameterInfo",
                             "simulation_setInstantiationParameterValues", "simulation_instantiate"}) {
        for (uint64_t instId : {1, 0})
            EXPECT_EQ(int32_t(E_function_not_supported_by_instance), call(*driver, gone, instId).errorCode)
                << gone << " on " << instId;
        EXPECT_EQ(0u, proxies.count(gone)) << gone;
    }
    for (const char* kept :
         {"simulation_requestShutdown", "simulation_waitForInstantiation", "simulation_reset"})
        EXPECT_EQ(1u, proxies.at(kept)) << kept;

    for (uint64_t instId : {1, 0})
        EXPECT_EQ("null", call(*driver, "simulation_reset", instId).params);
    EXPECT_EQ("null", call(*driver, "simulation_reset", 0, [](TolviU64JsonWriter& p) {
                          p.addMemberBool(TolviPackedString("allowPartialReset"), true);
                      }).params);
    EXPECT_EQ((std::vector<uint64_t>{0, 0, 1}), d.resetFlags);
    d.resetCode = E_simulation_running;
    const TolviMessageView refused = call(*driver, "simulation_reset", 0);
    EXPECT_EQ(int32_t(E_simulation_running), refused.errorCode);
    EXPECT_EQ("Failed to reset simulation.", refused.params);
    EXPECT_EQ(int32_t(E_argument_type_mismatch),
              call(*driver, "simulation_reset", 1, [](TolviU64JsonWriter& p) {
                  p.addMemberString(TolviPackedString("allowPartialReset"), "yes");
              }).errorCode);

    // It happens once.
    EXPECT_THROW(engine->sim.setInstantiated(), TolviInternalError);
}

TEST_F(SimulationService, AFailedInstantiationKeepsTheFunctionSet) {
    // The default delegate: no success, no errors.
    EXPECT_EQ("{\"success\":false,\"errors\":[]}", call(*driver, "simulation_instantiate", 1).params);
    Delegates d;
    d.install(engine->sim);
    d.instantiateCode = E_not_implemented;
    const TolviMessageView failed = call(*driver, "simulation_instantiate", 0);
    EXPECT_EQ(0, failed.errorCode);
    EXPECT_EQ(0u, failed.params.find("{\"success\":false,\"errors\":[{\"code\":\"W1\""));
    EXPECT_EQ(int32_t(E_function_not_supported_by_instance), call(*driver, "simulation_reset", 1).errorCode);
    EXPECT_EQ("null",
              call(*driver, "simulation_setInstantiationParameterValues", 0, [](TolviU64JsonWriter& p) {
                  p.addMemberArray(TolviPackedString("data")).closeArray();
              }).params);
}

TEST_F(SimulationService, ParameterInfoByPrefix) {
    Delegates d;
    for (const char* name : {"a.b", "a.b.c", "a.bc", "x"}) {
        ResourceInfo info;
        info.rscId = d.parameters.size();
        info.name = name;
        info.type = "int";
        info.bitWidth = 32;
        d.parameters.push_back(info);
    }
    d.install(engine->sim);
    const auto names = [&](const char* prefix) {
        const TolviMessageView answer =
            call(*driver, "simulation_getInstantiationParameterInfo", 0, [&](TolviU64JsonWriter& p) {
                if (prefix) p.addMemberString(TolviPackedString("prefix"), prefix);
            });
        std::string out;
        for (size_t at = answer.params.find("\"name\":\""); at != std::string::npos;
             at = answer.params.find("\"name\":\"", at + 1)) {
            const size_t begin = at + 8;
            out += answer.params.substr(begin, answer.params.find('"', begin) - begin) + " ";
        }
        return out;
    };
    EXPECT_EQ("a.b a.b.c ", names("a.b"));
    EXPECT_EQ("a.b a.b.c a.bc x ", names(""));
    EXPECT_EQ("a.b a.b.c a.bc x ", names(nullptr));
    EXPECT_EQ("", names("zz"));
    EXPECT_EQ("[]", call(*driver, "simulation_getInstantiationParameterInfo", 1, [](TolviU64JsonWriter& p) {
                        p.addMemberString(TolviPackedString("prefix"), "zz");
                    }).params);
    // Without caching the list is fetched afresh each time and not kept.
    EXPECT_EQ(5, d.infoCalls);
    EXPECT_EQ(0u, engine->sim.cachedParameterInfoCount());
    EXPECT_EQ(int32_t(E_argument_type_mismatch),
              call(*driver, "simulation_getInstantiationParameterInfo", 1, [](TolviU64JsonWriter& p) {
                  p.addMemberU64(TolviPackedString("prefix"), 3);
              }).errorCode);

    // With caching: fetched once, emptied at instantiation.
    engine->sim.cacheInstantiationParameterInfo();
    d.infoCalls = 0;
    EXPECT_EQ("a.b a.b.c ", names("a.b"));
    EXPECT_EQ("x ", names("x"));
    EXPECT_EQ(1, d.infoCalls);
    EXPECT_EQ(4u, engine->sim.cachedParameterInfoCount());
    engine->sim.setInstantiated();
    EXPECT_EQ(0u, engine->sim.cachedParameterInfoCount());
    EXPECT_EQ(1, d.infoCalls);
}

// An element of the data array as the client writes it.
struct Element {
    const char* name; // null: no name
    bool hasValue;
};

TEST_F(SimulationService, SettingParameterValues) {
    Delegates d;
    d.install(engine->sim);
    const auto setValues = [&](const std::vector<Element>& elements) {
        d.setCalls.clear();
        return call(*driver, "simulation_setInstantiationParameterValues", 1, [&](TolviU64JsonWriter& p) {
            TolviU64JsonWriter data = p.addMemberArray(TolviPackedString("data"));
            for (const Element& e : elements) {
                data.incrementCount();
                TolviU64JsonWriter o = TolviU64JsonWriter::openObject(*p.buf);
                if (e.name) o.addMemberString(TolviPackedString("name"), e.name);
                if (e.hasValue) o.addMemberU64(TolviPackedString("value"), 1);
                o.closeObject();
            }
            data.closeArray();
        });
    };
    EXPECT_EQ("null", setValues({{"a", true}, {"b", true}}).params);
    EXPECT_EQ((std::vector<std::string>{"a=NumberU64", "b=NumberU64"}), d.setCalls);

    // Every element still reaches the delegate; the first refusal is the answer, naming its parameter.
    d.refusals = {{"typo", E_unknown_resource_name}, {"c", E_type_mismatch}};
    const TolviMessageView refused = setValues({{"a", true}, {"typo", true}, {"c", true}, {"d", true}});
    EXPECT_EQ(int32_t(E_unknown_resource_name), refused.errorCode);
    EXPECT_EQ("Failed to set instantiation parameter", refused.params);
    EXPECT_EQ(4u, d.setCalls.size());
    EXPECT_EQ("{\"name\":\"typo\"}",
              errorDataOf("simulation_setInstantiationParameterValues", [](TolviU64JsonWriter& p) {
                  TolviU64JsonWriter data = p.addMemberArray(TolviPackedString("data"));
                  data.incrementCount();
                  TolviU64JsonWriter o = TolviU64JsonWriter::openObject(*p.buf);
                  o.addMemberString(TolviPackedString("name"), "typo");
                  o.addMemberBool(TolviPackedString("value"), true);
                  o.closeObject();
                  data.closeArray();
              }));
    d.refusals.clear();

    // A third element without a value: the first two have been passed on.
    const TolviMessageView third = setValues({{"a", true}, {"b", true}, {"c", false}});
    EXPECT_EQ(int32_t(E_unknown_member), third.errorCode);
    EXPECT_EQ(2u, d.setCalls.size());
    EXPECT_EQ(int32_t(E_unknown_member), setValues({{nullptr, true}}).errorCode);
    EXPECT_TRUE(setValues({}).errorCode == 0 && d.setCalls.empty());

    const struct {
        std::function<void(TolviU64JsonWriter&)> params;
        int32_t code;
    } rows[] = {
        {[](TolviU64JsonWriter&) {}, E_missing_mandatory_argument},
        {[](TolviU64JsonWriter& p) { p.addMemberU64(TolviPackedString("data"), 1); },
         E_argument_type_mismatch},
        {[](TolviU64JsonWriter& p) {
             TolviU64JsonWriter data = p.addMemberArray(TolviPackedString("data"));
             data.addElementU64(3);
             data.closeArray();
         },
         E_type_mismatch},
        {[](TolviU64JsonWriter& p) {
             TolviU64JsonWriter data = p.addMemberArray(TolviPackedString("data"));
             data.incrementCount();
             TolviU64JsonWriter o = TolviU64JsonWriter::openObject(*p.buf);
             o.addMemberU64(TolviPackedString("name"), 3);
             o.addMemberU64(TolviPackedString("value"), 1);
             o.closeObject();
             data.closeArray();
         },
         E_argument_type_mismatch},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.code,
                  call(*driver, "simulation_setInstantiationParameterValues", 1, row.params).errorCode)
            << row.code;
}

TEST_F(SimulationService, RequestShutdown) {
    const TolviMessageView refused = call(*driver, "simulation_requestShutdown", 0);
    EXPECT_EQ(int32_t(E_not_implemented), refused.errorCode);
    EXPECT_EQ("Failed to request shutdown.", refused.params);
    Delegates d;
    d.install(engine->sim);
    EXPECT_EQ("null", call(*driver, "simulation_requestShutdown", 0).params);
    EXPECT_EQ(1, d.shutdowns);
}

TEST_F(SimulationService, ThePhaseSources) {
    const TolviMessageView own = call(*driver, "event_getEventSources", 1);
    std::string expected = "[";
    for (int32_t phase = 0; phase < TOLVI_SIM_PHASE_NUM; ++phase) {
        std::string description;
        for (char c : simulationPhaseDescription(phase))
            description += c == '"' ? std::string("\\\"") : std::string(1, c);
        expected += std::string(phase ? "," : "") + "{\"name\":\"" + simulationPhaseName(phase) +
                    "\",\"fields\":[],\"evSrcId\":" + std::to_string(phase) + ",\"description\":\"" +
                    description + "\"}";
    }
    EXPECT_EQ(expected + "]", own.params);
    // On instance 0 every phase is a proxy source.
    for (int32_t phase = 0; phase < TOLVI_SIM_PHASE_NUM; ++phase) {
        const TolviMessageView found = call(*driver, "event_getEventSource", 0, [&](TolviU64JsonWriter& p) {
            p.addMemberString(TolviPackedString("name"), simulationPhaseName(phase));
        });
        EXPECT_EQ(0, found.errorCode) << phase;
    }

    // The texts as published, slips included.
    const struct {
        int32_t phase;
        const char* name;
        const char* description;
    } rows[] = {
        {9, "TOLVI_SIM_PHASE_INITIAL_RESET_ENTER", "Called just before TOLVI_SIM_INITIAL_PHASE_RESET."},
        {10, "TOLVI_SIM_PHASE_INITIAL_RESET",
         "Called as part of the the very first reset() phase of components. This is just called once after "
         "init()."},
        {19, "TOLVI_SIM_PHASE_TERMINATE_LEAVE",
         "Called just after TOLVI_SIM_PHASE_LEAVE. As components may already have freed their resources it "
         "is not "
         "safe to access other components from this callback."},
        {20, "TOLVI_SIM_PHASE_NUM", "This is the total number of simulation phases."},
        {21, "Invalid simulation phase", "Invalid simulation phase"},
        {-1, "Invalid simulation phase", "Invalid simulation phase"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.name, simulationPhaseName(row.phase)) << row.phase;
        EXPECT_EQ(row.description, simulationPhaseDescription(row.phase)) << row.phase;
    }
    EXPECT_EQ(
        0u, simulationPhaseDescription(0).find("Called just after all plugins have been loaded on simulator "
                                               "start up. This is the first place where plugins can discover "
                                               "the presence of other plugin instances. Not that plugins"));
}

TEST_F(SimulationService, ResetEventsThroughInstanceZero) {
    const TolviMessageView found = call(*driver, "event_getEventSource", 0, [](TolviU64JsonWriter& p) {
        p.addMemberString(TolviPackedString("name"), "TOLVI_SIM_PHASE_RESET");
    });
    const uint64_t evSrcId = std::stoull(found.params.substr(found.params.find("\"evSrcId\":") + 10));
    const TolviMessageView made = call(*driver, "eventStream_create", 0, [&](TolviU64JsonWriter& p) {
        p.addMemberU64(TolviPackedString("evSrcId"), evSrcId);
        p.addMemberU64(TolviPackedString("ecInstId"), clientId);
    });
    ASSERT_EQ(0, made.errorCode) << made.params;
    ASSERT_EQ(1u, engine->sim.phaseStreams(TOLVI_SIM_PHASE_RESET)->size());
    for (uint64_t ticks : {1000, 2500})
        for (int32_t phase :
             {TOLVI_SIM_PHASE_RESET_ENTER, TOLVI_SIM_PHASE_RESET, TOLVI_SIM_PHASE_RESET_LEAVE})
            engine->sim.notifySimulationPhase(ticks, phase);
    std::vector<std::string> events;
    for (const TolviMessageView& m : client.snapshot())
        if (m.method == "ec_TOLVI_SIM_PHASE_RESET") events.push_back(m.params);
    const std::string tail = ",\"fields\":{},\"esId\":" + made.params + ",\"sInstId\":0}";
    const std::string head = "{\"instId\":" + std::to_string(clientId) + ",\"time\":";
    EXPECT_EQ((std::vector<std::string>{head + "1000" + tail, head + "2500" + tail}), events);
}

TEST_F(SimulationService, SetUpMisuse) {
    const auto message = [](const std::function<void()>& step) {
        try {
            step();
        } catch (const TolviInternalError& e) {
            return e.getMessage();
        }
        return std::string("no exception");
    };
    EXPECT_EQ("Invalid simulation phase",
              message([&] { engine->sim.notifySimulationPhase(0, TOLVI_SIM_PHASE_NUM); }));
    EXPECT_EQ("Invalid simulation phase", message([&] { engine->sim.notifySimulationPhase(0, -1); }));
    EXPECT_FALSE(engine->sim.isInstantiated());
    EXPECT_EQ("Simulation event handler is already set",
              message([&] { engine->sim.setEventHandler(&engine->events); }));
    EXPECT_EQ(20u, engine->events.sourceCount());
    EXPECT_EQ("TolviInstanceSimulation object already attached to an Tolvi instance.",
              message([&] { engine->sim.attachTo(&engine->instance); }));
    EXPECT_EQ("Cannot attach to a nullptr Tolvi instance",
              message([] { TolviInstanceSimulation().attachTo(nullptr); }));
    EXPECT_EQ(
        "TolviInstanceSimulation object is not attached to an Tolvi instance. Call attachTo function before "
        "calling this function.",
        message([] { TolviInstanceSimulation().registerPhaseEventsOnGlobalInstance(); }));

    TolviInstance other(&gi, "component.other", kTolviThrowOnFailedRegistration);
    TolviInstanceSimulation bare(&other, &gi);
    EXPECT_EQ(&gi, static_cast<TolviGlobalInstance*>(bare.connection()));
    EXPECT_EQ(
        "Simulation event handler is not set. Call setEventHandler function before calling this function",
        message([&] { bare.registerPhaseEventsOnGlobalInstance(); }));
    for (int32_t phase = 0; phase < TOLVI_SIM_PHASE_NUM; ++phase)
        EXPECT_EQ("TolviInstanceSimulation has not been set up to emit events.",
                  message([&] { bare.notifySimulationPhase(0, phase); }))
            << phase;
}

TEST_F(SimulationService, APythonClientWaitsForInstantiation) {
    Served served(gi);
    ASSERT_GT(served.port, 0);
    Reader client(vltest::python() + " " + vltest::sourceDir() +
                  "/tests/debug/tolvi/global/tolvi_json_client.py wait " + std::to_string(served.port) +
                  " 2>&1");
    EXPECT_EQ("registered 4", client.line());
    EXPECT_EQ("waiting", client.line());
    ASSERT_TRUE(vltest::waitUntil([&] { return engine->sim.pendingInstantiationWaits() == 1; }));
    for (int32_t phase = 0; phase <= TOLVI_SIM_PHASE_INITIAL_RESET_LEAVE; ++phase)
        engine->sim.notifySimulationPhase(uint64_t(phase), phase);
    engine->sim.notifySimulationPhase(12, TOLVI_SIM_PHASE_START_OF_SIMULATION);
    // Exactly one answer, and nothing after it.
    EXPECT_EQ("answer 2 null\ndone\n", client.rest());
}

} // namespace
} // namespace gitest
