// The step service on an instance behind a real global instance, with a stand-in engine as instance
// 1 and a core model whose instructions run only while simulation time runs: a synchronous step is
// answered on a later turn, when the core has used up its steps and stopped time, with the events its
// buffer recorded meanwhile.

#include "debug/tolvi/services/tolvi_instance_step.h"
#include "tests/debug/tolvi/global/global_test_support.h"

#include <gtest/gtest.h>

#include <map>

namespace gitest {
namespace {

constexpr uint64_t kNone = ~uint64_t(0);

// A core: an instruction on each tick while time runs, each one an INSN event with its PC; when
// the remaining steps run out it stops simulation time.
struct Core {
    static TolviErrorCode setRemaining(void* object, uint64_t steps, const std::string& unit) {
        Core& c = *static_cast<Core*>(object);
        c.calls.push_back("set " + std::to_string(steps) + " " + unit);
        if (c.code != E_ok) return c.code;
        c.remaining[unit] = steps;
        return E_ok;
    }
    static TolviErrorCode getRemaining(void* object, uint64_t& steps, const std::string& unit) {
        Core& c = *static_cast<Core*>(object);
        c.calls.push_back("remaining " + unit);
        steps = c.remaining[unit];
        return c.code;
    }
    static TolviErrorCode getCounter(void* object, uint64_t& count, const std::string& unit) {
        Core& c = *static_cast<Core*>(object);
        c.calls.push_back("counter " + unit);
        count = c.counter[unit];
        return c.code;
    }
    static TolviErrorCode makeStream(void* object, EventStream*& stream, const EventSourceInfo&,
                                     const std::vector<std::string>&) {
        stream = new TolviEventStream(&static_cast<Core*>(object)->streams);
        return E_ok;
    }

    void tick() {
        if (!engine->running) return;
        const uint64_t pc = counter["instruction"]++;
        ++counter["cycle"];
        emitEventBeginAll(streams, engine->ticks);
        addFieldAll(streams, "PC", TolviValue::makeU64(pc));
        emitEventEndAll(streams);
        uint64_t& left = remaining["instruction"];
        if (left != 0 && --left == 0) engine->emit(false);
    }

    explicit Core(FakeEngine& e) : engine(&e) { counter["instruction"] = 0x100; }

    FakeEngine* engine;
    std::map<std::string, uint64_t> remaining;
    std::map<std::string, uint64_t> counter;
    std::vector<std::string> calls;
    TolviErrorCode code = E_ok;
    // Before the event service, which disables its streams when it goes.
    EventStreamSet streams;
};

// Answers every simulationTime_run with an error.
struct RefusingRun {
    explicit RefusingRun(FakeEngine& e) : engine(&e) {}
    void handle(TolviReceivedRequest& request) {
        ++calls;
        request.setErrorResponse(E_simulation_running, "Run refused by the engine", std::string());
        if (const uint64_t* response = request.getResponse())
            engine->instance.callState().router->tolviHandleMessage(response);
    }
    FakeEngine* engine;
    int calls = 0;
};

class StepService : public ::testing::Test {
protected:
    StepService()
        : engine(gi), core(engine), subject(&gi, "component.core", kTolviThrowOnFailedRegistration),
          events(&subject), step(&subject) {
        gi.setTolviProxyInterface(&proxy);
        subject.setEventHandler(&events);
        EventSourceEntry& insn = events.addEventSource("INSN");
        insn.description = "An executed instruction.";
        insn.addField("PC", "uint", 64, "Address of the instruction.");
        insn.createStream = CreateEventStreamDelegate{&core, &Core::makeStream};
        engine.onRun = [this] { engine.emit(true); };
        clientId =
            gi.registerInstanceAndGenerateEvent(clientName, gi.registerChannel(&client), false, &client);
    }
    ~StepService() override { gi.setTolviProxyInterface(nullptr); }

    void install() {
        step.setRemainingStepSetDelegate(&core, &Core::setRemaining);
        step.setRemainingStepGetDelegate(&core, &Core::getRemaining);
        step.setStepCounterGetDelegate(&core, &Core::getCounter);
    }

    // A call from the client; the answer when one came at once, else an empty view (kind 0).
    TolviMessageView send(const std::string& method,
                          const std::function<void(TolviU64JsonWriter&)>& args = {},
                          bool notification = false) {
        TolviRequest request(method, subject.getInstanceId());
        if (args) {
            TolviU64JsonWriter params = request.params();
            args(params);
        }
        const uint64_t id = clientId << 32 | ++counter;
        if (notification)
            request.expectResponse = false;
        else
            request.setRequestId(id);
        request.finish();
        gi.tolviHandleMessage(request.message.begin);
        lastId = notification ? 0 : id;
        const std::vector<TolviMessageView> a = answers(lastId);
        return a.empty() ? TolviMessageView() : a.back();
    }
    // The client's answers to one request id.
    std::vector<TolviMessageView> answers(uint64_t id) const {
        std::vector<TolviMessageView> out;
        for (const TolviMessageView& m : client.snapshot())
            if (m.kind == 0xE2 && m.requestId == id) out.push_back(m);
        return out;
    }
    size_t runsSent() const {
        size_t n = 0;
        for (const std::string& m : proxy.methodsTo(1))
            n += m == "simulationTime_run";
        return n;
    }
    // Ticks the core until the request is answered; false after a bound.
    bool tickUntilAnswered(uint64_t id, int bound = 100) {
        for (int i = 0; i < bound; ++i) {
            if (!answers(id).empty()) return true;
            core.tick();
        }
        return !answers(id).empty();
    }
    // A buffer of the subject that records its INSN events; its id.
    uint64_t createBuffer() {
        TolviRequest create("eventBuffer_create", subject.getInstanceId());
        // The caller is the global instance, which takes no batches: the subject would.
        create.params().addMemberU64(TolviPackedString("ebcInstId"), subject.getInstanceId());
        TolviU64JsonWriter list = create.params().addMemberArray(TolviPackedString("eventStreamInfos"));
        TolviU64JsonWriter info = TolviU64JsonWriter::openObject(*list.buf);
        info.addMemberU64(TolviPackedString("sInstId"), subject.getInstanceId());
        info.addMemberString(TolviPackedString("evSrcName"), "INSN");
        info.closeObject();
        list.incrementCount();
        list.closeArray();
        EXPECT_TRUE(TolviInstance::callFunction(gi.ownInstance().callState(), create, false))
            << create.errorMessage;
        TolviU64JsonObjectReader result = create.result.openObject();
        return result.getMemberU64(TolviPackedString("evBufId"));
    }

    RecordingProxy proxy;
    RecordingChannel client;
    TolviGlobalInstance gi;
    FakeEngine engine;
    Core core;
    TolviInstance subject;
    TolviInstanceEvent events;
    TolviInstanceStep step;
    std::string clientName = "client.debugger";
    uint64_t clientId = 0;
    uint64_t counter = 0;
    uint64_t lastId = 0;
};

std::function<void(TolviU64JsonWriter&)> steps(uint64_t n) {
    return [n](TolviU64JsonWriter& p) { p.addMemberU64(TolviPackedString("steps"), n); };
}
std::function<void(TolviU64JsonWriter&)> unit(const std::string& u) {
    return [u](TolviU64JsonWriter& p) { p.addMemberString(TolviPackedString("unit"), u); };
}

TEST_F(StepService, SetupPassesStepsAndUnit) {
    install();
    EXPECT_EQ("component.core", step.logger().name);
    const struct {
        std::function<void(TolviU64JsonWriter&)> args;
        const char* call;
    } cases[] = {
        {nullptr, "set 1 instruction"},
        {steps(0), "set 0 instruction"},
        {[](TolviU64JsonWriter& p) {
             p.addMemberU64(TolviPackedString("steps"), kNone);
             p.addMemberString(TolviPackedString("unit"), "cycle");
         },
         "set 18446744073709551615 cycle"},
    };
    for (const auto& c : cases) {
        core.calls.clear();
        const TolviMessageView v = send("step_setup", c.args);
        EXPECT_EQ(0, v.errorCode);
        EXPECT_EQ("null", v.params);
        EXPECT_EQ(std::vector<std::string>{c.call}, core.calls);
    }
    core.code = E_internal_error;
    const TolviMessageView v = send("step_setup", steps(2));
    EXPECT_EQ(int32_t(E_internal_error), v.errorCode);
    EXPECT_EQ("Failed to set the remaining step count", v.params);
}

TEST_F(StepService, UnitsAreCheckedBeforeAnyDelegate) {
    install();
    for (const char* method :
         {"step_setup", "step_getRemainingSteps", "step_getStepCounterValue", "step_syncStep"})
        for (const char* u : {"Cycle", "instructions", "", "cycles"}) {
            const TolviMessageView v = send(method, unit(u));
            EXPECT_EQ(int32_t(E_unit_not_supported), v.errorCode) << method << " " << u;
            EXPECT_EQ("The unit must be one of \"instruction\" or \"cycle\"", v.params);
        }
    // A numeric unit is a type mismatch that names the argument.
    for (const char* method : {"step_setup", "step_syncStep"}) {
        TolviRequest request(method, subject.getInstanceId());
        request.params().addMemberU64(TolviPackedString("unit"), 1);
        EXPECT_FALSE(TolviInstance::callFunction(gi.ownInstance().callState(), request, false));
        EXPECT_EQ(int32_t(E_argument_type_mismatch), request.errorCode);
        EXPECT_EQ("{\"name\":\"unit\"}",
                  vltest::tolviJsonText(request.errorData.cur,
                                        uint64_t(request.errorData.end - request.errorData.cur)));
    }
    EXPECT_TRUE(core.calls.empty());
    EXPECT_EQ(0u, runsSent());
}

TEST_F(StepService, GettersAnswerWhatTheModelWrote) {
    install();
    core.remaining["cycle"] = 7;
    core.counter["cycle"] = kNone;
    TolviMessageView v = send("step_getRemainingSteps", unit("cycle"));
    EXPECT_EQ(0, v.errorCode);
    EXPECT_EQ("7", v.params);
    EXPECT_EQ("0", send("step_getRemainingSteps").params);
    EXPECT_EQ("18446744073709551615", send("step_getStepCounterValue", unit("cycle")).params);
    EXPECT_EQ("256", send("step_getStepCounterValue").params);
    EXPECT_EQ((std::vector<std::string>{"remaining cycle", "remaining instruction", "counter cycle",
                                        "counter instruction"}),
              core.calls);
    core.code = E_unknown_instance_id;
    v = send("step_getRemainingSteps");
    EXPECT_EQ(int32_t(E_unknown_instance_id), v.errorCode);
    EXPECT_EQ("Failed to get the remaining step count", v.params);
    v = send("step_getStepCounterValue");
    EXPECT_EQ(int32_t(E_unknown_instance_id), v.errorCode);
    EXPECT_EQ("Failed to get the step count", v.params);
}

TEST_F(StepService, WithoutDelegatesNothingRuns) {
    const struct {
        const char* method;
        const char* message;
    } cases[] = {
        {"step_setup", "Failed to set the remaining step count"},
        {"step_getRemainingSteps", "Failed to get the remaining step count"},
        {"step_getStepCounterValue", "Failed to get the step count"},
        {"step_syncStep", "Failed to set the remaining step count"},
    };
    for (const auto& c : cases) {
        const TolviMessageView v = send(c.method);
        EXPECT_EQ(int32_t(E_not_implemented), v.errorCode) << c.method;
        EXPECT_EQ(c.message, v.params);
    }
    EXPECT_EQ(0u, runsSent());
    EXPECT_FALSE(subject.hasPendingSyncStep());
    EXPECT_EQ("{}", send("step_syncStepSetup").params);
}

TEST_F(StepService, SetupNamesTheBufferAndKeepsItOnRefusal) {
    const uint64_t evBufId = createBuffer();
    TolviMessageView v = send("step_syncStepSetup", [&](TolviU64JsonWriter& p) {
        p.addMemberU64(TolviPackedString("evBufId"), evBufId);
    });
    EXPECT_EQ(0, v.errorCode);
    EXPECT_EQ("{}", v.params);
    EXPECT_EQ(evBufId, step.getSyncStepEvBufId());
    v = send("step_syncStepSetup",
             [&](TolviU64JsonWriter& p) { p.addMemberU64(TolviPackedString("evBufId"), evBufId + 1); });
    EXPECT_EQ(int32_t(E_unknown_event_buffer_id), v.errorCode);
    EXPECT_EQ("Unknown event buffer id (in step_syncStepSetup())", v.params);
    EXPECT_EQ(evBufId, step.getSyncStepEvBufId());
    EXPECT_EQ("{}", send("step_syncStepSetup").params);
    EXPECT_EQ(kNone, step.getSyncStepEvBufId());
}

TEST_F(StepService, StepsAreAnsweredOneAfterTheOtherWithTheirOwnEvents) {
    install();
    const uint64_t evBufId = createBuffer();
    send("step_syncStepSetup",
         [&](TolviU64JsonWriter& p) { p.addMemberU64(TolviPackedString("evBufId"), evBufId); });

    const struct {
        uint64_t steps;
        std::vector<uint64_t> pcs;
    } rounds[] = {{3, {0x100, 0x101, 0x102}}, {1, {0x103}}, {2, {0x104, 0x105}}};
    std::vector<uint64_t> ids;
    for (const auto& r : rounds) {
        EXPECT_EQ(0u, send("step_syncStep", steps(r.steps)).kind) << "answered before time ran";
        ids.push_back(lastId);
        EXPECT_TRUE(engine.running);
        EXPECT_TRUE(subject.hasPendingSyncStep());
        ASSERT_TRUE(tickUntilAnswered(lastId));
        EXPECT_FALSE(engine.running);
        const std::vector<TolviMessageView> a = answers(lastId);
        ASSERT_EQ(1u, a.size());
        EXPECT_EQ(0, a[0].errorCode);
        std::string pcs;
        for (uint64_t pc : r.pcs)
            pcs += (pcs.empty() ? "" : ",") + std::string("\"PC\":") + std::to_string(pc);
        std::string seen;
        for (size_t at = a[0].params.find("\"PC\":"); at != std::string::npos;
             at = a[0].params.find("\"PC\":", at + 1))
            seen +=
                (seen.empty() ? "" : ",") + a[0].params.substr(at, a[0].params.find_first_of(",}", at) - at);
        EXPECT_EQ(pcs, seen) << a[0].params;
        EXPECT_EQ(0u, a[0].params.find("{\"events\":["));
    }
    EXPECT_EQ(3u, runsSent());
    // Each answered exactly once, in order.
    std::vector<uint64_t> order;
    for (const TolviMessageView& m : client.snapshot())
        for (uint64_t id : ids)
            if (m.kind == 0xE2 && m.requestId == id) order.push_back(id);
    EXPECT_EQ(ids, order);
}

TEST_F(StepService, WithoutBufferTheAnswerHoldsNoEvents) {
    install();
    EXPECT_EQ(0u, send("step_syncStep", steps(2)).kind);
    ASSERT_TRUE(tickUntilAnswered(lastId));
    EXPECT_EQ("{\"events\":[]}", answers(lastId)[0].params);
    EXPECT_EQ(0x102u, core.counter["instruction"]);

    // Zero steps: the core runs freely, only another stop answers.
    EXPECT_EQ(0u, send("step_syncStep", steps(0)).kind);
    for (int i = 0; i < 10; ++i)
        core.tick();
    EXPECT_TRUE(answers(lastId).empty());
    engine.emit(false);
    ASSERT_EQ(1u, answers(lastId).size());
    EXPECT_EQ("{\"events\":[]}", answers(lastId)[0].params);
}

TEST_F(StepService, RefusedStepsChangeNothing) {
    install();
    // While time runs.
    engine.emit(true);
    TolviMessageView v = send("step_syncStep", steps(4));
    EXPECT_EQ(int32_t(E_stepping_blocked), v.errorCode);
    EXPECT_EQ("Cannot synchronously single step when simulation time is running.", v.params);
    EXPECT_TRUE(core.calls.empty());
    EXPECT_FALSE(subject.hasPendingSyncStep());
    engine.emit(false);

    // While another step is pending: the first keeps its record and is answered once.
    EXPECT_EQ(0u, send("step_syncStep", steps(2)).kind);
    const uint64_t first = lastId;
    v = send("step_syncStep", steps(9));
    EXPECT_EQ(int32_t(E_stepping_blocked), v.errorCode);
    EXPECT_EQ("A synchronous step is already pending.", v.params);
    EXPECT_EQ(std::vector<std::string>{"set 2 instruction"}, core.calls);
    ASSERT_TRUE(tickUntilAnswered(first));
    engine.emit(false);
    EXPECT_EQ(1u, answers(first).size());
    EXPECT_EQ(1u, answers(lastId).size());
    EXPECT_EQ(1u, runsSent());
}

TEST_F(StepService, ANotificationIsAnsweredWithRequestIdZero) {
    install();
    EXPECT_EQ(0u, send("step_syncStep", steps(1), true).kind);
    EXPECT_TRUE(subject.hasPendingSyncStep());
    const size_t before = proxy.seen.size();
    core.tick();
    EXPECT_FALSE(subject.hasPendingSyncStep());
    std::vector<TolviMessageView> responses;
    for (size_t i = before; i < proxy.seen.size(); ++i)
        if (proxy.seen[i].kind == 0xE2) responses.push_back(proxy.seen[i]);
    ASSERT_EQ(1u, responses.size());
    EXPECT_EQ(0u, responses[0].requestId);
    EXPECT_EQ("{\"events\":[]}", responses[0].params);
}

TEST_F(StepService, AFailingRunIsAnsweredOnce) {
    install();
    RefusingRun refusing(engine);
    engine.instance.decoder().unregisterFunction("simulationTime_run");
    engine.instance.decoder().registerFunction(&refusing, "simulationTime_run", &RefusingRun::handle,
                                               "{\"description\":\"x\",\"args\":{\"instId\":{\"type\":"
                                               "\"NumberU64\"}},\"retval\":{\"type\":\"Null\"}}",
                                               "RefusingRun");
    const TolviMessageView v = send("step_syncStep", steps(1));
    EXPECT_EQ(int32_t(E_simulation_running), v.errorCode);
    EXPECT_EQ("Run refused by the engine", v.params);
    EXPECT_EQ(1, refusing.calls);
    EXPECT_FALSE(subject.hasPendingSyncStep());
    // A later stop answers nothing more, and the next step is not refused as pending.
    engine.emit(false);
    EXPECT_EQ(1u, answers(lastId).size());
    EXPECT_EQ(int32_t(E_simulation_running), send("step_syncStep", steps(1)).errorCode);
}

TEST_F(StepService, SecondRegistrationIsRefusedByTheDecoder) {
    TolviInstanceStep again;
    try {
        again.attachTo(&subject);
        FAIL() << "registered twice";
    } catch (const TolviInternalError& e) {
        EXPECT_EQ("TolviFunctionDecoder::registerFunction(step_setup): function is already registered",
                  e.getMessage());
    }
}

} // namespace
} // namespace gitest
