// Events of a four-field trace source (two 4-byte and two 8-byte unsigned fields) turned into debug
// events by the component adapter's stream and sent to an enabled in-process stream, beside a trace
// callback that only copies the record.  Goal: the stream within 10x of the copying callback per
// event.  A third run sends the events through the global instance to a client instance's callback
// function, for comparison.
#include "bench/tolvi_null_channel.h"
#include "debug/tolvi/builder/tolvi_instance_builder.h"
#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi_adapter/rebo_tolvi_adapter.h"
#include "framework/trace/component_trace.h"
#include "framework/trace/typed_event_source.h"
#include "tests/support/fake_scheduler.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

using namespace tolvi::r0main;

using benchsupport::NullChannel;

// A client whose event callback function only counts.
class Client : public TolviInstance {
public:
    explicit Client(TolviGlobalInstance* gi)
        : TolviInstance(gi, "client.bench", kTolviThrowOnFailedRegistration) {
        decoder().registerFunction(
            this, "ec_BENCH", &Client::onEvent,
            "{description:'Counts.',args:{esId:{type:'NumberU64'},fields:{type:'Object'},"
            "time:{type:'NumberU64'},sInstId:{type:'NumberU64'}},retval:{type:'Null'}}",
            "Client");
    }
    void onEvent(TolviReceivedRequest&) { ++events; }
    uint64_t events = 0;
};

using FourFields = vk::EventSource<uint32_t, uint64_t, uint32_t, uint64_t>;

struct Rig {
    Rig() : source("BENCH", "four fields"), face("Bench", "1") {
        source.addField("PC", "", 0, 4, 0);
        source.addField("ADDR", "", 0, 8, 0);
        source.addField("DATA", "", 0, 4, 0);
        source.addField("COUNT", "", 0, 8, 0);
        face.addTraceSource(&source);
        instance.reset(new TolviInstance(&gi, "component.bench", kTolviThrowOnFailedRegistration));
        adapter.reset(new vk::REBOTolviAdapter(instance.get(), &face, &scheduler, nullptr));
        sink.registrationSucceeded(5);
    }
    ~Rig() {
        if (stream) {
            stream->disable();
            delete stream;
        }
    }
    // A stream of all four fields whose events go to the given instance's channel, enabled.
    void subscribe(TolviInstance* via, uint64_t ecInstId) {
        TolviInstanceEvent* events = instance->getBuilder()->getEventAddOn();
        const EventSourceEntry* entry = nullptr;
        for (uint64_t id = 0; id < events->sourceCount(); ++id)
            if (events->source(id).name == "BENCH") entry = &events->source(id);
        if (!entry) throw std::logic_error("no BENCH source");
        if (vk::REBOTolviAdapter::createEventStream(adapter.get(), stream, *entry,
                                                    {"PC", "ADDR", "DATA", "COUNT"}) != E_ok)
            throw std::logic_error("no stream");
        stream->setProperties(via, entry, ecInstId, "ec_BENCH", 0, false);
        if (stream->enable() != E_ok) throw std::logic_error("not enabled");
    }

    TolviGlobalInstance gi;
    vltest::FakeScheduler scheduler;
    FourFields source;
    vk::ComponentTrace face;
    std::unique_ptr<TolviInstance> instance;
    std::unique_ptr<vk::REBOTolviAdapter> adapter;
    NullChannel channel;
    TolviInstance sink{nullptr, &channel, "sink"};
    EventStream* stream = nullptr;
};

void fireEvents(benchmark::State& state, FourFields& source) {
    uint64_t t = 0;
    for (auto _ : state) {
        ++t;
        source.fire(uint32_t(0x8000 + t), 0x40000000 + t, uint32_t(t * 3), t);
    }
}

void BM_AdapterStreamFourFields(benchmark::State& state) {
    Rig rig;
    rig.subscribe(&rig.sink, 4);
    fireEvents(state, rig.source);
}
BENCHMARK(BM_AdapterStreamFourFields);

void BM_AdapterStreamFourFieldsToClientInstance(benchmark::State& state) {
    Rig rig;
    Client client(&rig.gi);
    rig.subscribe(rig.instance.get(), client.getInstanceId());
    fireEvents(state, rig.source);
    if (client.events == 0) state.SkipWithError("no event reached the client");
}
BENCHMARK(BM_AdapterStreamFourFieldsToClientInstance);

struct Copy {
    uint8_t bytes[64];
    static void callback(void* user, const YOL::v1::EventClass* eventClass, const uint8_t* record) {
        Copy& copy = *static_cast<Copy*>(user);
        std::memcpy(copy.bytes, record, size_t(eventClass->getRecordSize()));
        benchmark::DoNotOptimize(copy.bytes);
    }
};

void BM_CopyingTraceCallbackBaseline(benchmark::State& state) {
    FourFields source("BENCH", "four fields");
    source.addField("PC", "", 0, 4, 0);
    source.addField("ADDR", "", 0, 8, 0);
    source.addField("DATA", "", 0, 4, 0);
    source.addField("COUNT", "", 0, 8, 0);
    Copy copy;
    source.createEventClass(0xF)->registerCallback(&Copy::callback, &copy);
    fireEvents(state, source);
    source.createEventClass(0xF)->unregisterCallback(&Copy::callback, &copy);
}
BENCHMARK(BM_CopyingTraceCallbackBaseline);

} // namespace
