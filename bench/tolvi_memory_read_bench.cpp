// memory_read of 1 MiB (byteWidth 8) through the memory service's handler, from the request words
// to the response handed to a channel that drops it, beside a memcpy of 1 MiB into a response
// buffer.  Goal: the handler within 3x of the memcpy.
#include "bench/tolvi_null_channel.h"
#include "debug/tolvi/services/tolvi_instance_memory.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using namespace tolvi::r0main;

constexpr uint64_t kBytes = 1 << 20;

using benchsupport::NullChannel;

// A RAM space of 64-bit words.
TolviErrorCode readRam(void* object, const MemorySpaceInfo&, uint64_t address, uint64_t, uint64_t count,
                       const TolviValueMap&, MemoryReadResult& result) {
    const std::vector<uint64_t>& ram = *static_cast<const std::vector<uint64_t>*>(object);
    const uint64_t* first = ram.data() + address / 8;
    result.data.assign(first, first + count);
    return E_ok;
}

void BM_MemoryReadOneMiB(benchmark::State& state) {
    std::vector<uint64_t> ram(kBytes / 8, 0x0123456789ABCDEFull);
    NullChannel channel;
    TolviInstance instance(nullptr, &channel, "bench");
    instance.registrationSucceeded(2);
    instance.decoder().setOutgoingInterface(&channel);
    TolviInstanceMemory memory(&instance);
    MemorySpaceInfo& space = memory.addMemorySpace("ram");
    space.maxAddr = kBytes - 1;
    space.readDelegate = {&ram, &readRam};

    TolviRequest request("memory_read", 2);
    TolviU64JsonWriter params = request.params();
    params.addMemberU64("spaceId", 0);
    params.addMemberU64("address", 0);
    params.addMemberU64("byteWidth", 8);
    params.addMemberU64("count", kBytes / 8);
    request.setRequestId(0x300000001ull);
    request.finish();
    for (auto _ : state)
        instance.decoder().tolviHandleMessage(request.message.begin, request.message.size());
    state.SetBytesProcessed(int64_t(state.iterations() * kBytes));
}
BENCHMARK(BM_MemoryReadOneMiB);

void BM_MemcpyOneMiBIntoResponse(benchmark::State& state) {
    std::vector<uint64_t> ram(kBytes / 8, 0x0123456789ABCDEFull);
    TolviU64Buffer response;
    for (auto _ : state) {
        response.clear();
        std::memcpy(response.appendWords(ram.size()), ram.data(), kBytes);
        benchmark::DoNotOptimize(response.begin);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kBytes));
}
BENCHMARK(BM_MemcpyOneMiBIntoResponse);

} // namespace
