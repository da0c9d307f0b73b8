// The test device's register block answers from a dense table of offsets; the offsets it leaves to its
// building blocks go through an interval tree.  Reads of a table register (the mailbox) beside the
// baseline of a register the tree answers (the abort controller's single address), and the check the
// bus filter asks for every access of a watched page.
#include "components/trickbox/trickbox_component.h"
#include "components/trickbox/trickbox_factory.h"
#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/fake_simulation_context.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct Device {
    Device() {
        vk::ComponentFactory* factory = makeTrickBox_PexaFactory();
        device.reset(dynamic_cast<Validation_Pexacore_NMS::Component__TrickBox_Pexa*>(
            factory->instantiate("top:trickbox", &context, vk::Params())));
        factory->release();
        control.connect(device->findPort("$control"));
        control.configure(vk::Params());
        control.init();
    }
    ~Device() { control.disconnectAll(); }
    vltest::FakeScheduler scheduler;
    vltest::FakeSimulationContext context{&scheduler};
    std::unique_ptr<Validation_Pexacore_NMS::Component__TrickBox_Pexa> device;
    vk::VKControlProtocol control;
};

void BM_RegisterRead(benchmark::State& state) {
    Device d;
    pv::AccessBeatIterator access;
    uint8_t data[4] = {};
    access.log2BeatSize = 2;
    access.beatCount = 1;
    access.data = data;
    pv::TransactionAttributes attributes;
    const pv::ReadTransaction tx(state.range(0) ? 0x064 : 0x068, &access, &attributes);
    for (auto _ : state)
        benchmark::DoNotOptimize(d.device->registers().read(tx));
}
// 0: a table register; 1: the baseline, a register of the interval tree.
BENCHMARK(BM_RegisterRead)->Arg(0)->Arg(1);

void BM_CheckRead(benchmark::State& state) {
    Device d;
    pv::AccessBeatIterator access;
    uint8_t data[8] = {};
    access.log2BeatSize = 3;
    access.beatCount = 1;
    access.data = data;
    pv::TransactionAttributes attributes;
    attributes.masterId = 1;
    attributes.flags = pv::TransactionAttributes::kNonSecure;
    const pv::ReadTransaction tx(0x80000000, &access, &attributes);
    for (auto _ : state)
        benchmark::DoNotOptimize(d.device->registers().checkRead(tx));
}
BENCHMARK(BM_CheckRead);

} // namespace
