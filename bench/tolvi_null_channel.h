#pragma once
// The receiving end of benchmarks that measure the sender: takes every message and drops it.

#include "debug/tolvi/tolvi_proxy.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace benchsupport {

class NullChannel : public tolvi::r0main::TolviInterface {
public:
    uint32_t tolviHandleMessage(const uint64_t* message) override {
        benchmark::DoNotOptimize(message);
        return 0;
    }
};

} // namespace benchsupport
