// One event with four NumberU64 fields emitted to one enabled notification stream (into a channel
// that drops every message), beside the same callback request built by hand with the request writer
// and sent the same way.  Goal: the emission within 1.5x of the hand-built request.
#include "bench/tolvi_null_channel.h"
#include "debug/tolvi/services/tolvi_event_stream.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace tolvi::r0main;

using benchsupport::NullChannel;

const std::string kFieldNames[4] = {"PC", "ADDR", "DATA", "COUNT"};
constexpr uint64_t kClientId = 3;
constexpr uint64_t kEsId = 7;

struct Bench {
    Bench() : instance(nullptr, &channel, "bench") {
        instance.registrationSucceeded(2);
        source.name = "SRC";
        for (const std::string& name : kFieldNames)
            source.addField(name, "uint", 8, "");
        stream.reset(new TolviEventStream(&set));
        stream->setProperties(&instance, &source, kClientId, "ec_SRC", kEsId, false);
        stream->enable();
    }
    ~Bench() { stream->disable(); }

    NullChannel channel;
    TolviInstance instance;
    EventSourceInfo source;
    EventStreamSet set;
    std::unique_ptr<EventStream> stream;
};

void BM_EmitEventFourU64Fields(benchmark::State& state) {
    Bench b;
    uint64_t t = 0;
    for (auto _ : state) {
        ++t;
        emitEventBeginAll(b.set, t, 0x8000 + t);
        addFieldAll(b.set, kFieldNames[0], TolviValue::makeU64(0x8000 + t));
        addFieldAll(b.set, kFieldNames[1], TolviValue::makeU64(0x40000000 + t));
        addFieldAll(b.set, kFieldNames[2], TolviValue::makeU64(t * 3));
        addFieldAll(b.set, kFieldNames[3], TolviValue::makeU64(t));
        emitEventEndAll(b.set);
    }
}
BENCHMARK(BM_EmitEventFourU64Fields);

void BM_HandBuiltCallbackRequestBaseline(benchmark::State& state) {
    static constexpr TolviPackedString kTime("time");
    static constexpr TolviPackedString kFields("fields");
    static constexpr TolviPackedString kEsIdName("esId");
    static constexpr TolviPackedString kSInstId("sInstId");
    Bench b;
    const std::string method = "ec_SRC";
    uint64_t t = 0;
    for (auto _ : state) {
        ++t;
        std::unique_ptr<TolviRequest> request(new TolviRequest(method, kClientId));
        request->expectResponse = false;
        TolviU64JsonWriter params = request->params();
        params.addMemberU64(kTime, t);
        TolviU64JsonWriter fields = params.addMemberObject(kFields);
        fields.addMemberValue(kFieldNames[0], TolviValue::makeU64(0x8000 + t));
        fields.addMemberValue(kFieldNames[1], TolviValue::makeU64(0x40000000 + t));
        fields.addMemberValue(kFieldNames[2], TolviValue::makeU64(t * 3));
        fields.addMemberValue(kFieldNames[3], TolviValue::makeU64(t));
        fields.closeObject();
        params.addMemberU64(kEsIdName, kEsId);
        params.addMemberU64(kSInstId, 2);
        TolviInstance::callFunction(b.instance.callState(), *request, false);
    }
}
BENCHMARK(BM_HandBuiltCallbackRequestBaseline);

} // namespace
