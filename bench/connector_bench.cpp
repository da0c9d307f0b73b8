// Port calls through typed connectors beside a plain virtual call.

#include "framework/connect/typed_connector.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct Behaviour {
    virtual ~Behaviour() = default;
    virtual int apply(int value) = 0;
};

// The same body is reached by the virtual call and by the connectors.
struct Counter final : Behaviour {
    __attribute__((noinline)) int apply(int value) override {
        total += value;
        return total;
    }
    int total = 0;
};

void BM_VirtualCall(benchmark::State& state) {
    auto counter = std::make_unique<Counter>();
    Behaviour* target = counter.get();
    benchmark::DoNotOptimize(target);
    int value = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(target->apply(value));
    }
}
BENCHMARK(BM_VirtualCall);

// A master port's connector linked to a slave port's connector, which the slave implements.
void BM_ResolvedMasterToSlaveCall(benchmark::State& state) {
    Counter counter;
    vk::SlaveConnector<int(int)> masterSide, slaveSide;
    masterSide.connectTo(slaveSide);
    slaveSide.addBehaviour(vk::BehaviourBinding(&counter, &Counter::apply));
    masterSide(0); // resolves
    vk::SlaveConnector<int(int)>* connector = &masterSide;
    benchmark::DoNotOptimize(connector);
    int value = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize((*connector)(value));
    }
}
BENCHMARK(BM_ResolvedMasterToSlaveCall);

void BM_BroadcastToFourMembers(benchmark::State& state) {
    Counter counters[4];
    vk::SlaveConnector<int(int)> masterSide, slaveSide;
    masterSide.connectTo(slaveSide);
    for (Counter& counter : counters)
        slaveSide.addBehaviour(vk::BehaviourBinding(&counter, &Counter::apply));
    masterSide(0);
    vk::SlaveConnector<int(int)>* connector = &masterSide;
    benchmark::DoNotOptimize(connector);
    int value = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize((*connector)(value));
    }
}
BENCHMARK(BM_BroadcastToFourMembers);

} // namespace
