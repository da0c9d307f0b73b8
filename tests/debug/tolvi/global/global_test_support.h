#pragma once
// Participants of a real global instance for tests: a proxy that records every routed message, a bare
// channel that records what reaches it, and a stand-in engine instance (instance 1) with simulation
// time and its TOLVI_SIMULATION_TIME_EVENT source.

#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/services/tolvi_event_stream.h"
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_request.h"
#include "tests/support/tolvi_loopback_router.h"

#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace gitest {

using namespace tolvi::r0main;
using vltest::TolviMessageView;
using vltest::viewMessage;

struct LogCapture {
    LogCapture() { TolviLogger::setSink(&text); }
    ~LogCapture() { TolviLogger::setSink(nullptr); }
    std::ostringstream text;
};

// Delivers at once like the default proxy, after noting the target and the word count it was given.
class RecordingProxy : public TolviProxyInterface {
public:
    void tolviHandleMessage(TolviInterface* target, uint64_t instanceId, const uint64_t* message,
                            uint64_t receivedWords) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(viewMessage(message));
            targets.push_back(instanceId);
            wordCounts.push_back(receivedWords);
        }
        target->tolviHandleMessage(message);
    }
    uint32_t processAsyncMessages(bool) override { return E_current_thread_does_not_have_a_message_queue; }

    // The requests and notifications that went to one instance, by method name.
    std::vector<std::string> methodsTo(uint64_t instId) const {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (size_t i = 0; i < seen.size(); ++i)
            if (seen[i].kind != 0xE2 && targets[i] == instId) out.push_back(seen[i].method);
        return out;
    }

    mutable std::mutex mutex;
    std::vector<TolviMessageView> seen;
    std::vector<uint64_t> targets;
    std::vector<uint64_t> wordCounts;
};

// A receiver that keeps every message handed to it.
class RecordingChannel : public TolviInterface {
public:
    uint32_t tolviHandleMessage(const uint64_t* message) override {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(viewMessage(message));
        return 0;
    }
    std::vector<TolviMessageView> snapshot() const {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }
    mutable std::mutex mutex;
    std::vector<TolviMessageView> messages;
};

// Instance 1 as the engine presents it: simulationTime_get/run/stop and the run-state event.
class FakeEngine {
public:
    explicit FakeEngine(TolviGlobalInstance& gi)
        : instance(&gi, "framework.SimulationEngine", kTolviThrowOnFailedRegistration), events(&instance) {
        EventSourceEntry& source = events.addEventSource("TOLVI_SIMULATION_TIME_EVENT");
        source.description = "Simulation time started or stopped.";
        source.addField("RUNNING", "bool", 1, "Whether simulation time runs.");
        source.createStream = CreateEventStreamDelegate{this, &FakeEngine::makeStream};
        const char* info = "{\"description\":\"x\",\"args\":{\"instId\":{\"type\":\"NumberU64\"}},"
                           "\"retval\":{\"type\":\"Value\"}}";
        instance.decoder().registerFunction(this, "simulationTime_get", &FakeEngine::handleGet, info,
                                            "FakeEngine");
        instance.decoder().registerFunction(this, "simulationTime_run", &FakeEngine::handleRun, info,
                                            "FakeEngine");
        instance.decoder().registerFunction(this, "simulationTime_stop", &FakeEngine::handleStop, info,
                                            "FakeEngine");
    }

    // One simulation-time event to every enabled stream; without the field when asked.
    void emit(bool isRunning, bool withField = true) {
        running = isRunning;
        emitEventBeginAll(streams, ticks);
        if (withField) addFieldAll(streams, "RUNNING", TolviValue::makeBool(isRunning));
        emitEventEndAll(streams);
    }

    void handleGet(TolviReceivedRequest& request) {
        if (beforeGetAnswer) beforeGetAnswer();
        TolviU64JsonWriter result = TolviU64JsonWriter::openObject(request.beginResult());
        result.addMemberU64(TolviPackedString("ticks"), ticks);
        result.addMemberU64(TolviPackedString("tickHz"), 1000000000);
        result.addMemberBool(TolviPackedString("running"), running);
        result.closeObject();
        send(request);
    }
    void handleRun(TolviReceivedRequest& request) {
        request.setNullResult();
        send(request);
        if (onRun) onRun();
    }
    void handleStop(TolviReceivedRequest& request) {
        request.setNullResult();
        send(request);
        if (onStop) onStop();
    }

    // Before the event service, which disables its streams when it goes.
    EventStreamSet streams;
    TolviInstance instance;
    TolviInstanceEvent events;
    bool running = false;
    uint64_t ticks = 1234;
    std::function<void()> beforeGetAnswer;
    std::function<void()> onRun;
    std::function<void()> onStop;

private:
    static TolviErrorCode makeStream(void* object, EventStream*& stream, const EventSourceInfo&,
                                     const std::vector<std::string>&) {
        stream = new TolviEventStream(&static_cast<FakeEngine*>(object)->streams);
        return E_ok;
    }
    void send(TolviReceivedRequest& request) {
        if (const uint64_t* response = request.getResponse())
            instance.callState().router->tolviHandleMessage(response);
    }
};

// Calls a function of any instance from a caller instance; the response view (error code, result).
inline TolviMessageView call(TolviInstance& caller, const std::string& method, uint64_t target,
                             const std::function<void(TolviU64JsonWriter&)>& addParams = nullptr) {
    TolviRequest request(method, target);
    if (addParams) {
        TolviU64JsonWriter params = request.params();
        addParams(params);
    }
    TolviInstance::callFunction(caller.callState(), request, false);
    return viewMessage(request.responseWords());
}

// The word the test plug-in (test_plugin.c) replaces by its channel id in a prepared message.
const uint64_t kChannelPlaceholder = 0x0ABCDEF012345678ull;

// The registration the test plug-in sends from its entry point: its instance's name and its channel.
inline TolviU64Buffer pluginRegistration(const std::string& name) {
    TolviRequest request(std::string("instanceRegistry_registerInstance"), 0);
    request.params().addMemberString(TolviPackedString("instName"), name);
    request.params().addMemberU64(TolviPackedString("channelId"), kChannelPlaceholder);
    request.setRequestId(1);
    request.finish();
    TolviU64Buffer out;
    out.appendWords(request.message.begin, request.message.size());
    return out;
}

} // namespace gitest
