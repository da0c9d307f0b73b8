// The test engine's protection check runs on every access the test device examines: its cost with
// six enabled regions (the access in none, and in the last one, passing its attribute checks) beside
// the baseline of no region, and the trickbox bus filter's route decision for a page outside the
// register window beside one inside it.
#include "components/peripherals/trickbox_bus_filter.h"
#include "components/trickbox/gte_api.h"
#include "components/trickbox/trickbox_logger.h"

#include <benchmark/benchmark.h>

namespace {

TrickboxLogger& quietLogger() {
    static TrickboxLogger logger(0, 0, nullptr);
    return logger;
}

void programRegions(GTE_API& gte, int count) {
    gte.setLogger(&quietLogger());
    gte.setRegionSizeFieldMask(0xfe);
    // Secure-only regions with shareability and memory-type checks, 4 KiB each, 64 KiB apart.
    const uint32_t word = 0x2 | ProtectionRegion::kShMemAttrEnable | 1u << ProtectionRegion::kShShift |
                          5u << ProtectionRegion::kMemAttrShift;
    for (int i = 0; i < count; ++i)
        gte.val_set_ppu_region(i, 0x100000 + 0x10000 * uint64_t(i), 0x17, word);
}

void BM_CheckProtection(benchmark::State& state) {
    GTE_API gte;
    programRegions(gte, static_cast<int>(state.range(0)));
    pv::TransactionAttributes attributes;
    attributes.flags = 0x33; // secure, inner and outer 3
    const uint64_t address = state.range(1) ? 0x150010 : 0x20000;
    for (auto _ : state)
        benchmark::DoNotOptimize(gte.checkProtection(address, attributes, true));
}
// Baseline (no region), six regions missed, six regions with the last one checked.
BENCHMARK(BM_CheckProtection)->Args({0, 0})->Args({6, 0})->Args({6, 1});

struct NobodyWatches : Validation_Pexacore_NMS::TrickBoxFilterChecks {
    bool checkGetDeviceAccess(pv::Transaction) override { return false; }
    bool checkRead(pv::ReadTransaction) override { return false; }
    bool checkWrite(pv::WriteTransaction) override { return false; }
    pv::Tx_Result lastAbort(pv::Transaction) override { return pv::OK; }
};

void BM_FilterRoute(benchmark::State& state) {
    NobodyWatches device;
    Validation_Pexacore_NMS::TrickBoxBusFilterLogic logic(device);
    logic.settings.registerBase = 0x13000000;
    logic.settings.log2RegisterSize = 16;
    pv::TransactionAttributes attributes;
    const uint64_t address = state.range(0) ? 0x13000040 : 0x80000000;
    for (auto _ : state)
        benchmark::DoNotOptimize(logic.route(address, attributes, true));
}
// Baseline: a page inside the register window (no question to the device); then one outside it.
BENCHMARK(BM_FilterRoute)->Arg(1)->Arg(0);

} // namespace
