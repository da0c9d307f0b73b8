/*
 * Follows one core's fetch stream and asks for missing lines ahead of it. Each fetch first walks
 * from the address predicted last time up to the current one, then predicts the next, a taken
 * branch's target or the following instruction, and starts a run there if it is not present.
 */
#include "plugins/prefetch/inst_prefetch.h"

uint32_t InstPrefetchHandler::instructionSize(uint32_t isa) {
    switch (isa) {
    case 1:
    case 3:
    case 5:
        return 2;
    case 2:
        return 1;
    default: // 0, 4, and the codes the cores do not report
        return 4;
    }
}

uint64_t InstPrefetchHandler::align(uint64_t address, uint32_t isa) {
    // Works because each size is a power of two: 0x1003 with size 4 becomes 0x1000.
    return address & ~uint64_t(instructionSize(isa) - 1);
}

uint64_t InstPrefetchHandler::run(uint64_t start) {
    target_->prefetch(start, cacheId_);
    // Without a positive step there is no walk: only the first line is asked for.
    if (lineSize_ < 1) return start + 1;
    // With a line size of 64 and a depth of 2, a start of 0x1000 asks for 0x1000, then 0x1040 and
    // 0x1080 if missing, and returns 0x10c0.
    const uint64_t limit = start + uint32_t(uint32_t(lineSize_) * depth_);
    uint64_t address = start + uint64_t(lineSize_);
    for (; address <= limit; address += uint64_t(lineSize_))
        if (!present(address)) target_->prefetch(address, cacheId_);
    return address;
}

bool InstPrefetchHandler::fetch(uint64_t address, uint32_t isa, uint64_t target, uint32_t targetIsa,
                                bool taken, uint8_t, uint32_t) {
    target = align(target, targetIsa);
    address = align(address, isa);
    // Before the first fetch next_ is 0, and the walk would start at address 0.
    if ((lastFetch_ != 0 || next_ != 0) && lineSize_ >= 1) {
        for (uint64_t line = next_; line <= address; line += uint64_t(lineSize_))
            if (!present(line)) line = run(line);
    }
    lastFetch_ = address;
    lastIsa_ = isa;
    next_ = target;
    taken_ = taken;
    if (!taken) next_ = address + instructionSize(isa);
    if (!present(next_)) return run(next_) != 0;
    return true;
}

InstPrefetchHandlerInterface* InstPrefetchPlugin::createHandler(InstPrefetchTarget* target, uint32_t depth,
                                                                int32_t cacheId, int32_t lineSize) {
    return new InstPrefetchHandler(target, depth, cacheId, lineSize);
}

namespace {
vk::GenericPluginFactory<InstPrefetchFactoryPlugin> g_factoryInstPrefetch;
} // namespace

extern "C" __attribute__((visibility("default"))) ruravi::CAInterface* InstPrefetch_GetCAInterface() {
    return &g_factoryInstPrefetch;
}
