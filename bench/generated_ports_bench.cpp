// A bus read through a connected generated port, called on the port and through its protocol
// interface, against a plain virtual call to the same implementation as the baseline.

#include "protocols/generated_ports.h"

#include <benchmark/benchmark.h>

namespace {

struct Device {
    virtual ~Device() = default;
    __attribute__((noinline)) virtual pv::Tx_Result read(pv::ReadTransaction tx) {
        reads += tx.address & 1;
        return pv::Tx_Result(0);
    }
    uint64_t reads = 0;
};

struct Wired {
    Validation_Pexacore_NMS::PVBus_D7 master, slave;
    Device device;
    Wired() {
        slave.read.addBehaviour(vk::BehaviourBinding(&device, &Device::read));
        master.connect(&slave);
    }
};

void BM_VirtualCallBaseline(benchmark::State& state) {
    Device device;
    Device* target = &device;
    benchmark::DoNotOptimize(target);
    pv::ReadTransaction tx;
    for (auto _ : state)
        benchmark::DoNotOptimize(target->read(tx));
}
BENCHMARK(BM_VirtualCallBaseline);

void BM_ReadThroughGeneratedPort(benchmark::State& state) {
    Wired wired;
    pv::ReadTransaction tx;
    for (auto _ : state)
        benchmark::DoNotOptimize(wired.master.read(tx));
}
BENCHMARK(BM_ReadThroughGeneratedPort);

void BM_ReadThroughProtocolInterface(benchmark::State& state) {
    Wired wired;
    protocol_PVBus* bus = &wired.master.protocol();
    benchmark::DoNotOptimize(bus);
    pv::ReadTransaction tx;
    for (auto _ : state)
        benchmark::DoNotOptimize(bus->read(tx));
}
BENCHMARK(BM_ReadThroughProtocolInterface);

struct Breakout {
    __attribute__((noinline)) unsigned getPPI(unsigned target) { return target + 1; }
};

// A behaviour with a register-sized argument, for comparison with the by-value transaction handle.
void BM_SmallCallThroughGeneratedPort(benchmark::State& state) {
    Validation_Pexacore_NMS::GICv3TrickboxStimulus_D7 device, breakoutPort;
    Breakout breakout;
    breakoutPort.getPPI.addBehaviour(vk::BehaviourBinding(&breakout, &Breakout::getPPI));
    device.connect(&breakoutPort);
    unsigned target = 3;
    for (auto _ : state)
        benchmark::DoNotOptimize(device.getPPI(target));
}
BENCHMARK(BM_SmallCallThroughGeneratedPort);

} // namespace
