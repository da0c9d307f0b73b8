#pragma once
// The instruction prefetch plug-in ("InstPrefetch"): it hands the cores a factory of
// InstPrefetchPluginInterface; each core's InstPrefetchHandler follows the fetch stream and asks the
// core's instruction-fetch target for the lines from the stream's next address up to a depth ahead
// when they are not present.

#include "plugins/builtin/generic_plugin.h"

#include <cstdint>

// The core's instruction-fetch target.
class InstPrefetchTarget {
public:
    virtual ~InstPrefetchTarget() = default;
    // Two operations of the core's that the prefetcher does not use.
    virtual void reservedSlot0() {}
    virtual void reservedSlot1() {}
    virtual bool isPresent(uint64_t address, int32_t cacheId) = 0;
    virtual void prefetch(uint64_t address, int32_t cacheId) = 0;
};

class InstPrefetchHandlerInterface {
public:
    virtual void release() = 0;
    // One instruction fetch: its address and instruction set, the branch target and its instruction
    // set, whether the branch was taken; the last two arguments are the core's and not used.
    virtual bool fetch(uint64_t address, uint32_t isa, uint64_t target, uint32_t targetIsa, bool taken,
                       uint8_t byte, uint32_t value) = 0;
    virtual ~InstPrefetchHandlerInterface() = default;
};

class InstPrefetchPluginInterface {
public:
    static constexpr const char* kInterfaceName = "InstPrefetchPluginInterface";

    virtual ~InstPrefetchPluginInterface() = default;
    // A new handler; the core owns it.
    virtual InstPrefetchHandlerInterface* createHandler(InstPrefetchTarget* target, uint32_t depth,
                                                        int32_t cacheId, int32_t lineSize) = 0;
};

class InstPrefetchHandler : public virtual InstPrefetchHandlerInterface {
public:
    InstPrefetchHandler(InstPrefetchTarget* target, uint32_t depth, int32_t cacheId, int32_t lineSize)
        : target_(target), depth_(depth), cacheId_(cacheId), lineSize_(lineSize) {}

    void release() override { delete this; }
    bool fetch(uint64_t address, uint32_t isa, uint64_t target, uint32_t targetIsa, bool taken, uint8_t byte,
               uint32_t value) override;

    // The instruction size of an instruction set, and an address aligned to it.
    static uint32_t instructionSize(uint32_t isa);
    static uint64_t align(uint64_t address, uint32_t isa);

private:
    // Prefetches the line at `start`, then the missing ones up to depth lines further; the first
    // address after them.
    uint64_t run(uint64_t start);
    bool present(uint64_t address) { return target_->isPresent(address, cacheId_); }

    uint64_t lastFetch_ = 0;
    uint32_t lastIsa_ = 0;
    uint64_t next_ = 0;
    bool taken_ = false;
    InstPrefetchTarget* target_;
    uint32_t depth_;
    int32_t cacheId_;
    int32_t lineSize_;
};

class InstPrefetchPlugin : public InstPrefetchPluginInterface {
public:
    InstPrefetchHandlerInterface* createHandler(InstPrefetchTarget* target, uint32_t depth, int32_t cacheId,
                                                int32_t lineSize) override;
};

class InstPrefetchFactoryPlugin : public vk::FactoryPlugin<InstPrefetchPluginInterface> {
public:
    static constexpr const char* kType = "InstPrefetch";
    static void buildParameterTable(std::vector<ruravi::REBOParameterInfo_t>&) {}

    InstPrefetchFactoryPlugin(const char* instanceName, uint32_t, const ruravi::REBOParameterValue_t*)
        : vk::FactoryPlugin<InstPrefetchPluginInterface>(instanceName) {}
    InstPrefetchPluginInterface* create() override { return new InstPrefetchPlugin(); }
};

extern "C" ruravi::CAInterface* InstPrefetch_GetCAInterface();
