#pragma once
// The trace sources of one executing core, on its debug target's component trace: "CORE_INFO"
// (answers a state query), "INST", "INST_START", "INST_END", "CCFAIL", "PERIODIC" and "SYSCALL".
// While a consumer listens to an instruction source the core runs traced (one instruction at a
// time, every step reported); otherwise tracing costs one check per slice.

#include "framework/trace/typed_event_source.h"
#include "standins/coremodel/a64/a64_core.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vk {
class ComponentTrace;
}

namespace korctmodel {

class CoreTrace : public a64::TraceObserver {
public:
    // `localTime`: the core's local time in scheduler ticks, read per instruction.
    CoreTrace(vk::ComponentTrace& owner, a64::Core& core, uint64_t quantumSize,
              std::function<uint64_t()> localTime);
    ~CoreTrace() override;

    // True while a consumer listens to a source that needs the core to run traced.
    bool instructionLevel() const;
    // Someone follows any of the core's events (instruction level or the periodic count).
    bool followed() const;
    // After each slice: "PERIODIC" with the instruction count.
    void periodic();

    void instructionStart(uint64_t pc, uint32_t opcode) override;
    void instructionEnd(uint64_t pc, uint32_t opcode, uint64_t nextPc) override;
    void systemCall(uint64_t pc, uint32_t immediate) override;

    // Values of the ISET field.
    static constexpr uint8_t kIsetA64 = 4;

private:
    class CoreInfoSource;
    using InstSource = vk::EventSource<uint64_t, uint32_t, uint8_t, uint8_t, bool, uint8_t, uint8_t, uint64_t,
                                       uint64_t, const char*, uint8_t, uint64_t, bool, uint64_t, bool>;

    a64::Core& core_;
    std::function<uint64_t()> localTime_;
    std::unique_ptr<CoreInfoSource> coreInfo_;
    InstSource inst_;
    vk::EventSource<uint64_t> instStart_, instEnd_, ccfail_;
    vk::EventSource<uint64_t> periodic_;
    vk::EventSource<uint32_t, uint64_t> syscall_;
};

} // namespace korctmodel
