// An in-process instance_ping round trip through the global instance (the caller's pending set, the
// router, the target's decoder, the answer routed back), beside the same request handed straight to
// the target's decoder with its answer going nowhere.  Goal: the round trip within 2x of the direct
// dispatch.
#include "bench/tolvi_null_channel.h"
#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using namespace tolvi::r0main;

using benchsupport::NullChannel;

void BM_PingDirectDispatch(benchmark::State& state) {
    NullChannel sink;
    TolviInstance target(nullptr, &sink, "component.target");
    target.registrationSucceeded(3);
    uint32_t counter = 0;
    for (auto _ : state) {
        TolviRequest request(TolviPackedString("instance_ping"), 3);
        request.params().addMemberU64(TolviPackedString("payload"), 42);
        request.setRequestId(uint64_t(2) << 32 | ++counter);
        request.finish();
        target.decoder().tolviHandleMessage(request.message.begin);
    }
}
BENCHMARK(BM_PingDirectDispatch);

void BM_PingThroughGlobalInstance(benchmark::State& state) {
    TolviGlobalInstance gi;
    TolviInstance caller(&gi, "client.caller", kTolviThrowOnFailedRegistration);
    TolviInstance target(&gi, "component.target", kTolviThrowOnFailedRegistration);
    for (auto _ : state) {
        TolviRequest request(TolviPackedString("instance_ping"), target.getInstanceId());
        request.params().addMemberU64(TolviPackedString("payload"), 42);
        benchmark::DoNotOptimize(TolviInstance::callFunction(caller.callState(), request, true));
    }
}
BENCHMARK(BM_PingThroughGlobalInstance);

} // namespace
