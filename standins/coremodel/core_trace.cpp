#include "standins/coremodel/core_trace.h"

#include "framework/trace/component_trace.h"

#include <cstring>
#include <initializer_list>
#include <vector>

namespace korctmodel {

namespace {

using YOL::v1::FIELD_TYPE_BOOL;
using YOL::v1::FIELD_TYPE_ENUM;
using YOL::v1::FIELD_TYPE_STRING;
using YOL::v1::FIELD_TYPE_UNSIGNED;

constexpr uint16_t kDisassemblySize = 64;

// PSTATE.M of an AArch64 state: EL and the stack pointer selection.
uint8_t modeOf(const a64::Core& core, uint64_t spsel) {
    return uint8_t((core.currentEl() << 2) | (core.currentEl() > 0 ? spsel : 0));
}

void addModeNames(vk::EventSourceBase& source, int32_t field) {
    source.addFieldEnumValue(field, 0, "EL0t");
    source.addFieldEnumValue(field, 4, "EL1t");
    source.addFieldEnumValue(field, 5, "EL1h");
}

// ".inst 0x" and the opcode's 8 lower-case digits: on every traced instruction, so without the
// C library's formatted output.
void disassemble(char* text, uint32_t opcode) {
    static const char kPrefix[] = ".inst 0x";
    std::memcpy(text, kPrefix, sizeof kPrefix - 1);
    for (int digit = 0; digit < 8; ++digit)
        text[sizeof kPrefix - 1 + digit] = "0123456789abcdef"[(opcode >> (28 - 4 * digit)) & 0xf];
    text[sizeof kPrefix - 1 + 8] = 0;
}

void addIsetNames(vk::EventSourceBase& source, int32_t field) {
    source.addFieldEnumValue(field, 0, "A32");
    source.addFieldEnumValue(field, 1, "T32");
    source.addFieldEnumValue(field, CoreTrace::kIsetA64, "A64");
}

} // namespace

// CORE_INFO keeps no events of its own: it answers state queries with what the core is.
class CoreTrace::CoreInfoSource : public vk::EventSource<uint32_t, uint32_t, uint64_t, uint64_t> {
public:
    CoreInfoSource(uint64_t quantumSize)
        : vk::EventSource<uint32_t, uint32_t, uint64_t, uint64_t>("CORE_INFO", "Information about the core"),
          quantumSize_(quantumSize) {
        const int32_t profile = addField("ARCH_PROFILE", "Architecture profile", FIELD_TYPE_ENUM, 4, 0);
        addFieldEnumValue(profile, 0, "AR");
        addFieldEnumValue(profile, 1, "M");
        addFieldEnumValue(profile, 2, "A64");
        const int32_t memory = addField("MEM_ARCH", "Memory architecture", FIELD_TYPE_ENUM, 4, 0);
        addFieldEnumValue(memory, 0, "VMSA");
        addFieldEnumValue(memory, 1, "PMSA");
        addField("QUANTUM_SIZE", "Instructions per quantum", FIELD_TYPE_UNSIGNED, 8, 0);
        const int32_t features = addField("DETAILED_CORE_FEATURES", "Core features", FIELD_TYPE_ENUM, 8, 0);
        addFieldEnumValue(features, 1, "HAS_RME");
    }

    bool onEventClassQuery(YOL::v1::EventClass* eventClass, uint32_t query, void* argument) override {
        auto* request = static_cast<YOL::v1::StateQuery*>(argument);
        if (query != YOL::v1::kStateQuery || !request || !request->callback || !eventClass) return true;
        const uint64_t values[4] = {2, 0, quantumSize_, 0}; // A64, VMSA, the quantum, no RME
        std::vector<uint8_t> record(eventClass->getRecordSize());
        const uint16_t id = eventClass->getId();
        std::memcpy(record.data(), &id, sizeof id);
        for (uint32_t n = 0; n < eventClass->getNumFields(); ++n) {
            const YOL::v1::EventFieldType* field = eventClass->getField(int32_t(n));
            const uint64_t offset = eventClass->getFieldOffset(int32_t(n));
            const int32_t index = field->getIndex();
            if (index < 0 || index >= 4 || offset + field->getSize() > record.size()) continue;
            std::memcpy(record.data() + offset, &values[index], field->getSize()); // little-endian
        }
        request->callback(request->userData, eventClass, record.data());
        return false;
    }

private:
    uint64_t quantumSize_;
};

CoreTrace::CoreTrace(vk::ComponentTrace& owner, a64::Core& core, uint64_t quantumSize,
                     std::function<uint64_t()> localTime)
    : core_(core), localTime_(std::move(localTime)), coreInfo_(std::make_unique<CoreInfoSource>(quantumSize)),
      inst_("INST", "Executed instructions"), instStart_("INST_START", "An instruction begins"),
      instEnd_("INST_END", "An instruction has ended"),
      ccfail_("CCFAIL", "An instruction failed its condition"),
      periodic_("PERIODIC", "The instruction count, once per quantum"),
      syscall_("SYSCALL", "A supervisor, hypervisor or secure monitor call") {
    inst_.addField("PC", "Program counter", FIELD_TYPE_UNSIGNED, 8, 0);
    inst_.addField("OPCODE", "Instruction encoding", FIELD_TYPE_UNSIGNED, 4, 0);
    addModeNames(inst_, inst_.addField("MODE", "Processor mode", FIELD_TYPE_ENUM, 1, 0));
    addIsetNames(inst_, inst_.addField("ISET", "Instruction set", FIELD_TYPE_ENUM, 1, 0));
    inst_.addField("NS", "Non-secure", FIELD_TYPE_BOOL, 1, 0);
    const int32_t security = inst_.addField("SECURITY_STATE", "Security state", FIELD_TYPE_ENUM, 1, 0);
    inst_.addFieldEnumValue(security, 0, "Secure");
    inst_.addFieldEnumValue(security, 1, "NonSecure");
    inst_.addFieldEnumValue(security, 2, "Root");
    inst_.addFieldEnumValue(security, 3, "Realm");
    inst_.addField("ITSTATE", "IT block state (0 in A64)", FIELD_TYPE_UNSIGNED, 1, 0);
    inst_.addField("INST_COUNT", "Instructions retired before this one", FIELD_TYPE_UNSIGNED, 8, 0);
    inst_.addField("LOCAL_TIME", "Local time of the core in scheduler ticks", FIELD_TYPE_UNSIGNED, 8, 0);
    inst_.addField("DISASS", "Disassembly", FIELD_TYPE_STRING, 0, kDisassemblySize);
    inst_.addField("SIZE", "Instruction size in bytes", FIELD_TYPE_UNSIGNED, 1, 0);
    inst_.addField("PADDR", "Physical address", FIELD_TYPE_UNSIGNED, 8, 0);
    inst_.addField("NSDESC", "Physical address space is non-secure", FIELD_TYPE_BOOL, 1, 0);
    inst_.addField("PADDR2", "Physical address of a second part", FIELD_TYPE_UNSIGNED, 8, 0);
    inst_.addField("NSDESC2", "Second part non-secure", FIELD_TYPE_BOOL, 1, 0);
    for (vk::EventSource<uint64_t>* source : {&instStart_, &instEnd_, &ccfail_})
        source->addField("PC", "Program counter", FIELD_TYPE_UNSIGNED, 8, 0);
    periodic_.addField("INST_COUNT", "Instructions retired", FIELD_TYPE_UNSIGNED, 8, 0);
    syscall_.addField("IMM", "The call's immediate", FIELD_TYPE_UNSIGNED, 4, 0);
    syscall_.addField("PC", "Address of the call", FIELD_TYPE_UNSIGNED, 8, 0);

    // Whether the bypass (the environment's choice) wants every event is settled now: an undecided
    // source would otherwise keep the core in its slow, traced mode.
    for (vk::EventSourceBase* source : std::initializer_list<vk::EventSourceBase*>{
             &inst_, &instStart_, &instEnd_, &ccfail_, &periodic_, &syscall_})
        source->checkTraceBypass();

    owner.addTraceSource(coreInfo_.get());
    owner.addTraceSource(&inst_);
    owner.addTraceSource(&instStart_);
    owner.addTraceSource(&instEnd_);
    owner.addTraceSource(&ccfail_);
    owner.addTraceSource(&periodic_);
    owner.addTraceSource(&syscall_);
}

CoreTrace::~CoreTrace() = default;

bool CoreTrace::instructionLevel() const {
    return inst_.needsFiring() || instStart_.needsFiring() || instEnd_.needsFiring() ||
           ccfail_.needsFiring() || syscall_.needsFiring();
}

bool CoreTrace::followed() const {
    return instructionLevel() || periodic_.needsFiring();
}

void CoreTrace::periodic() {
    periodic_.fire(core_.instructionCount());
}

void CoreTrace::instructionStart(uint64_t pc, uint32_t) {
    instStart_.fire(pc);
}

void CoreTrace::instructionEnd(uint64_t pc, uint32_t opcode, uint64_t) {
    if (inst_.needsFiring()) {
        uint64_t spsel = 0;
        core_.readSystemRegister(a64::Core::sysReg(3, 0, 4, 2, 0), spsel);
        char text[kDisassemblySize];
        disassemble(text, opcode);
        // The count before this instruction: the core has already counted it.
        // The core runs in the secure state out of reset and its accesses are secure.
        inst_.fire(pc, opcode, modeOf(core_, spsel & 1), kIsetA64, false, uint8_t(0), uint8_t(0),
                   core_.instructionCount() - 1, localTime_ ? localTime_() : 0, text, uint8_t(4), pc, false,
                   pc, false);
    }
    instEnd_.fire(pc);
}

void CoreTrace::systemCall(uint64_t pc, uint32_t immediate) {
    syscall_.fire(immediate, pc);
}

} // namespace korctmodel
