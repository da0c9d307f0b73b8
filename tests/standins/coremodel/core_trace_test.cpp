// The trace sources of the executing cores as a trace plug-in sees them: found by name on the
// core's component trace, fields read at the offsets of the event class.  The instructions
// reported are checked against objdump's disassembly of the program that ran.

#include "framework/component/cpi_plugin_interface.h"
#include "framework/trace/component_trace.h"
#include "framework/trace/yol_trace_interface.h"
#include "standins/coremodel/core_debug.h"
#include "standins/coremodel/core_trace.h"
#include "standins/coremodel/executing_core.h"
#include "tests/support/a64_user_program.h"
#include "tests/support/cluster_rig.h"
#include "tests/support/fake_core_model.h"

#include <gtest/gtest.h>

#include <fstream>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The default program is built when the aarch64 cross compiler was there at configure time.
#define SKIP_WITHOUT_DEFAULT_PROGRAM()                                                                       \
    if (!std::ifstream(VL_DEFAULT_PROGRAM))                                                                  \
    GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing"

using vltest::ClusterRig;

// Every record of one event class, fields by name.
struct Listener {
    YOL::v1::EventClass* eventClass = nullptr;
    std::vector<std::map<std::string, uint64_t>> records;
    std::vector<std::string> texts; // string fields, in record order
    size_t kept = 50000;            // records kept field by field; the rest are counted
    size_t count = 0;

    static void onEvent(void* self, const YOL::v1::EventClass* c, const uint8_t* record) {
        auto* listener = static_cast<Listener*>(self);
        if (listener->count++ >= listener->kept) return;
        std::map<std::string, uint64_t> values;
        for (uint32_t n = 0; n < c->getNumFields(); ++n) {
            const YOL::v1::EventFieldType* field = c->getField(int32_t(n));
            const uint8_t* at = record + c->getFieldOffset(int32_t(n));
            if (field->getType() == YOL::v1::FIELD_TYPE_STRING) {
                listener->texts.push_back(reinterpret_cast<const char*>(at));
                continue;
            }
            uint64_t value = 0;
            std::memcpy(&value, at, field->getSize());
            values[field->getName()] = value;
        }
        listener->records.push_back(values);
    }
};

class Subscriptions {
public:
    explicit Subscriptions(YOL::v1::ComponentTraceInterface& trace) : trace_(trace) {}
    ~Subscriptions() {
        for (auto& entry : listeners_)
            entry.second.eventClass->unregisterCallback(&Listener::onEvent, &entry.second);
    }
    // Every field of the source.
    Listener& subscribe(const char* name) {
        YOL::v1::TraceSource* source = trace_.getTraceSource(name);
        EXPECT_NE(source, nullptr) << name;
        Listener& listener = listeners_[name];
        const uint32_t mask = source->getNumFields() >= 32 ? ~0u : (1u << source->getNumFields()) - 1;
        listener.eventClass = source->createEventClass(mask);
        EXPECT_EQ(listener.eventClass->registerCallback(&Listener::onEvent, &listener), 0u);
        return listener;
    }

private:
    YOL::v1::ComponentTraceInterface& trace_;
    std::map<std::string, Listener> listeners_;
};

TEST(CoreTrace, EveryRequiredSourceIsPublished) {
    ClusterRig rig(1);
    vk::ComponentTrace& trace = rig.core(0).debugTarget().trace();
    for (const char* name : {"CORE_INFO", "INST", "INST_START", "INST_END", "CCFAIL", "PERIODIC", "SYSCALL"})
        EXPECT_NE(trace.getTraceSource(name), nullptr) << name;
    // The fields the instruction trace requires, at the widths it reads them.
    const std::map<std::string, uint16_t> instFields = {
        {"PC", 8},     {"OPCODE", 4}, {"ISET", 1},    {"INST_COUNT", 8}, {"DISASS", 0}, {"PADDR", 8},
        {"NSDESC", 1}, {"PADDR2", 8}, {"NSDESC2", 1}, {"MODE", 1},       {"SIZE", 1},   {"LOCAL_TIME", 8}};
    for (const auto& [name, size] : instFields) {
        const YOL::v1::EventFieldType* field = trace.getTraceSource("INST")->getFieldByName(name.c_str());
        ASSERT_NE(field, nullptr) << name;
        EXPECT_EQ(field->getSize(), size) << name;
    }
    EXPECT_NE(trace.getTraceSource("PERIODIC")->getFieldByName("INST_COUNT"), nullptr);
    EXPECT_NE(trace.getTraceSource("SYSCALL")->getFieldByName("IMM"), nullptr);
    EXPECT_NE(trace.getTraceSource("CORE_INFO")->getFieldByName("MEM_ARCH"), nullptr);
}

// The instruction trace's tests run on fake cores; wherever the executing core publishes a source
// and field of theirs, both agree on type and width, so those tests read what a real core sends.
TEST(CoreTrace, SourcesAgreeWithTheFakeCoresOfTheTraceTests) {
    ClusterRig rig(1);
    size_t compared = 0;
    EXPECT_EQ(vltest::disagreements(rig.core(0).debugTarget().trace(), vltest::coreSourceRows(), &compared),
              std::vector<std::string>());
    EXPECT_GE(compared, 20u);
}

TEST(CoreTrace, CoreInfoAnswersAStateQuery) {
    ClusterRig rig(1);
    YOL::v1::TraceSource* source = rig.core(0).debugTarget().trace().getTraceSource("CORE_INFO");
    ASSERT_NE(source, nullptr);
    YOL::v1::EventClass* eventClass = source->createEventClass(0xF);
    Listener listener;
    YOL::v1::StateQuery query{&Listener::onEvent, &listener};
    EXPECT_FALSE(eventClass->queryEventSource(YOL::v1::kStateQuery, &query));
    ASSERT_EQ(listener.records.size(), 1u);
    const uint64_t profile = listener.records[0].at("ARCH_PROFILE");
    const YOL::v1::EventFieldType* field = source->getFieldByName("ARCH_PROFILE");
    std::string name;
    for (uint32_t i = 0; i < field->getNumEnumElements(); ++i)
        if (field->getEnumElement(i).value == profile) name = field->getEnumElement(i).label;
    EXPECT_EQ(name, "A64");
    EXPECT_EQ(listener.records[0].at("MEM_ARCH"), 0u);
    EXPECT_EQ(listener.records[0].at("QUANTUM_SIZE"), korctmodel::ExecutingCore::kDefaultQuantum);
    // Another query kind is not answered.
    EXPECT_TRUE(eventClass->queryEventSource(7, &query));
    EXPECT_EQ(listener.records.size(), 1u);
}

TEST(CoreTrace, InstructionsAreWhatObjdumpShowsAndTheRunIsUnchanged) {
    SKIP_WITHOUT_DEFAULT_PROGRAM();
    if (!vltest::a64Tools().available())
        GTEST_SKIP() << "missing cross tools: " << vltest::a64Tools().missing;
    const std::map<uint64_t, uint32_t> opcodes = vltest::objdumpOpcodes(VL_DEFAULT_PROGRAM);
    ASSERT_FALSE(opcodes.empty());

    ClusterRig untraced(1);
    std::string error;
    ASSERT_TRUE(untraced.loadElf(VL_DEFAULT_PROGRAM, &error)) << error;
    ASSERT_EQ(untraced.run(100000000), ClusterRig::Outcome::Ended);

    ClusterRig rig(1);
    ASSERT_TRUE(rig.loadElf(VL_DEFAULT_PROGRAM, &error)) << error;
    Subscriptions subscriptions(rig.core(0).debugTarget().trace());
    Listener& inst = subscriptions.subscribe("INST");
    Listener& start = subscriptions.subscribe("INST_START");
    Listener& end = subscriptions.subscribe("INST_END");
    Listener& periodic = subscriptions.subscribe("PERIODIC");
    ASSERT_EQ(rig.run(100000000), ClusterRig::Outcome::Ended);
    EXPECT_EQ(rig.console(), untraced.console());
    EXPECT_EQ(rig.core(0).instructionCount(), untraced.core(0).instructionCount());

    // One record per instruction, numbered from 0, each the instruction objdump shows there.
    ASSERT_EQ(inst.count, rig.core(0).instructionCount());
    EXPECT_EQ(start.count, inst.count);
    EXPECT_EQ(end.count, inst.count);
    size_t checked = 0;
    for (size_t i = 0; i < inst.records.size(); ++i) {
        const auto& r = inst.records[i];
        ASSERT_EQ(r.at("INST_COUNT"), i);
        ASSERT_EQ(r.at("ISET"), korctmodel::CoreTrace::kIsetA64);
        ASSERT_EQ(r.at("SIZE"), 4u);
        ASSERT_EQ(r.at("PADDR"), r.at("PC"));
        const auto known = opcodes.find(r.at("PC"));
        ASSERT_NE(known, opcodes.end()) << std::hex << r.at("PC");
        ASSERT_EQ(r.at("OPCODE"), known->second) << std::hex << r.at("PC");
        ++checked;
    }
    EXPECT_EQ(inst.records[0].at("PC"), 0u);   // the reset entry
    EXPECT_EQ(inst.records[0].at("MODE"), 5u); // EL1h
    EXPECT_EQ(
        inst.texts[0], ".inst 0x" + [&] {
            char text[16];
            std::snprintf(text, sizeof text, "%08x", uint32_t(inst.records[0].at("OPCODE")));
            return std::string(text);
        }());
    EXPECT_EQ(checked, inst.kept);
    ASSERT_FALSE(periodic.records.empty());
    EXPECT_EQ(periodic.records.back().at("INST_COUNT"), rig.core(0).instructionCount());
}

TEST(CoreTrace, SystemCallsCarryTheirImmediate) {
    ClusterRig rig(1);
    const uint32_t program[] = {
        0xd2800020, // mov x0, #1
        0xd4000841, // svc #0x42
    };
    const uint32_t loop = 0x14000000; // b .
    rig.writeRam(0x1000, program, sizeof program);
    rig.writeRam(0x200, &loop, 4); // the vector of a synchronous exception at EL1 with SP_EL1
    rig.core(0).a64().setPc(0x1000);
    Subscriptions subscriptions(rig.core(0).debugTarget().trace());
    Listener& syscall = subscriptions.subscribe("SYSCALL");
    rig.core(0).runSlice(10);
    ASSERT_EQ(syscall.records.size(), 1u);
    EXPECT_EQ(syscall.records[0].at("IMM"), 0x42u);
    EXPECT_EQ(syscall.records[0].at("PC"), 0x1004u);
    EXPECT_EQ(rig.core(0).a64().pc(), 0x200u);
}

// What the interpreter reports of a short program: a store and a load with their flat translation,
// the registers each instruction changed, a supervisor call taken to its vector with the registers the
// entry set, the return from it and a taken branch.
TEST(CoreTrace, AccessesRegistersExceptionsAndBranches) {
    ClusterRig rig(1);
    const uint32_t program[] = {
        0xd2840001, // mov x1, #0x2000
        0xd28000a0, // mov x0, #5
        0xf9000020, // str x0, [x1]
        0xf9400022, // ldr x2, [x1]
        0xd4000021, // svc #1
        0x14000000, // b .
    };
    const uint32_t eret = 0xd69f03e0;
    rig.writeRam(0x1000, program, sizeof program);
    rig.writeRam(0x200, &eret, 4); // the vector of a synchronous exception at EL1 with SP_EL1
    rig.core(0).a64().setPc(0x1000);
    Subscriptions subscriptions(rig.core(0).debugTarget().trace());
    Listener& stores = subscriptions.subscribe("CORE_STORES");
    Listener& loads = subscriptions.subscribe("CORE_LOADS");
    Listener& translations = subscriptions.subscribe("MMU_TRANS");
    Listener& registers = subscriptions.subscribe("CORE_REGS64");
    Listener& system = subscriptions.subscribe("SYSREG_WRITE64");
    Listener& spsr = subscriptions.subscribe("SPSR");
    Listener& exception = subscriptions.subscribe("EXCEPTION");
    Listener& exceptionEnd = subscriptions.subscribe("EXCEPTION_END");
    Listener& returns = subscriptions.subscribe("EXCEPTION_RETURN");
    Listener& branches = subscriptions.subscribe("BRA_DIR");
    Listener& indirect = subscriptions.subscribe("BRA_INDIR");
    rig.core(0).runSlice(7);

    ASSERT_EQ(stores.records.size(), 1u);
    EXPECT_EQ(stores.records[0].at("VADDR"), 0x2000u);
    EXPECT_EQ(stores.records[0].at("SIZE"), 8u);
    EXPECT_EQ(stores.records[0].at("RESPONSE"), 1u); // OK
    ASSERT_EQ(loads.records.size(), 1u);
    EXPECT_EQ(loads.records[0].at("VADDR"), 0x2000u);
    ASSERT_EQ(translations.records.size(), 2u);
    EXPECT_EQ(translations.records[1].at("PADDR"), 0x2000u);
    EXPECT_EQ(translations.records[1].at("SIDE"), 1u); // data

    // X1, X0, then X2 from the load (the register lines name them by ID).
    std::vector<std::pair<uint64_t, uint64_t>> written;
    for (const auto& r : registers.records)
        written.emplace_back(r.at("ID"), r.at("VALUE"));
    EXPECT_EQ(written, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 0x2000}, {0, 5}, {2, 5}}));

    ASSERT_EQ(exception.records.size(), 1u);
    EXPECT_EQ(exception.records[0].at("PC"), 0x1014u);   // the preferred return
    EXPECT_EQ(exception.records[0].at("VECTOR"), 0x200u); // synchronous, current EL with SP_EL1
    EXPECT_EQ(exception.records[0].at("SYNDROME"), 0x56000001u);
    ASSERT_EQ(exceptionEnd.records.size(), 1u);
    EXPECT_EQ(exceptionEnd.records[0].at("PC"), 0x200u);
    // The entry wrote ELR_EL1 and ESR_EL1 (and SPSR_EL1, reported as the SPSR of EL1h).
    std::map<uint64_t, uint64_t> sysregs;
    for (const auto& r : system.records)
        sysregs[r.at("REGNUM")] = r.at("VALUE");
    const auto regnum = [](unsigned op0, unsigned op1, unsigned crn, unsigned crm, unsigned op2) {
        return uint64_t(op0 << 14 | crn << 10 | crm << 6 | op2 << 3 | op1);
    };
    EXPECT_EQ(sysregs.at(regnum(3, 0, 4, 0, 1)), 0x1014u);     // ELR_EL1
    EXPECT_EQ(sysregs.at(regnum(3, 0, 5, 2, 0)), 0x56000001u); // ESR_EL1
    ASSERT_FALSE(spsr.records.empty());
    EXPECT_EQ(spsr.records.back().at("MODE"), 5u); // EL1h

    ASSERT_EQ(returns.records.size(), 1u);
    EXPECT_EQ(returns.records[0].at("PC"), 0x200u);
    EXPECT_EQ(returns.records[0].at("TARGET_PC"), 0x1014u);
    EXPECT_EQ(returns.records[0].at("INST_COUNT"), 5u);
    ASSERT_EQ(branches.records.size(), 1u);
    EXPECT_EQ(branches.records[0].at("PC"), 0x1014u);
    EXPECT_EQ(branches.records[0].at("TARGET_PC"), 0x1014u);
    EXPECT_EQ(branches.records[0].at("INST_COUNT"), 6u);
    EXPECT_TRUE(indirect.records.empty());
}

// A change of the stack pointer selection is a change of mode (EL1h to EL1t and back), with PSTATE's
// new value; an instruction that keeps the mode reports none.
TEST(CoreTrace, ModeChangesFollowTheStackPointerSelection) {
    ClusterRig rig(1);
    const uint32_t program[] = {
        0xd50040bf, // msr spsel, #0
        0xd503201f, // nop
        0xd50041bf, // msr spsel, #1
        0x14000000, // b .
    };
    rig.writeRam(0x1000, program, sizeof program);
    rig.core(0).a64().setPc(0x1000);
    Subscriptions subscriptions(rig.core(0).debugTarget().trace());
    Listener& modes = subscriptions.subscribe("MODE_CHANGE");
    Listener& cpsr = subscriptions.subscribe("CPSR");
    rig.core(0).runSlice(4);
    ASSERT_EQ(modes.records.size(), 2u);
    EXPECT_EQ(modes.records[0].at("MODE"), 4u); // EL1t
    EXPECT_EQ(modes.records[1].at("MODE"), 5u); // EL1h
    ASSERT_EQ(cpsr.records.size(), 2u);
    EXPECT_EQ(cpsr.records[0].at("VALUE") & 0xf, 4u);
    EXPECT_EQ(cpsr.records[1].at("VALUE") & 0xf, 5u);
}

// A system register written by an instruction is reported with it; one written from outside
// between instructions (a debugger) with the next instruction; none is reported twice.
TEST(CoreTrace, SystemRegisterWritesAreReportedHoweverMade) {
    ClusterRig rig(1);
    const uint32_t program[] = {
        0xd28000e0, // mov x0, #7
        0xd51bd040, // msr tpidr_el0, x0
        0xd503201f, // nop
        0xd503201f, // nop
        0x14000000, // b .
    };
    rig.writeRam(0x1000, program, sizeof program);
    korctmodel::a64::Core& core = rig.core(0).a64();
    core.setPc(0x1000);
    Subscriptions subscriptions(rig.core(0).debugTarget().trace());
    Listener& system = subscriptions.subscribe("SYSREG_WRITE64");
    Listener& instructions = subscriptions.subscribe("INST");
    const auto regnum = [](unsigned op0, unsigned op1, unsigned crn, unsigned crm, unsigned op2) {
        return uint64_t(op0 << 14 | crn << 10 | crm << 6 | op2 << 3 | op1);
    };
    rig.core(0).runSlice(3);
    ASSERT_EQ(system.records.size(), 1u);
    EXPECT_EQ(system.records[0].at("REGNUM"), regnum(3, 3, 13, 0, 2)); // TPIDR_EL0
    EXPECT_EQ(system.records[0].at("VALUE"), 7u);
    ASSERT_TRUE(core.writeSystemRegister(korctmodel::a64::Core::sysReg(3, 0, 13, 0, 4), 9)); // TPIDR_EL1
    rig.core(0).runSlice(2);
    ASSERT_EQ(instructions.records.size(), 5u);
    ASSERT_EQ(system.records.size(), 2u);
    EXPECT_EQ(system.records[1].at("REGNUM"), regnum(3, 0, 13, 0, 4));
    EXPECT_EQ(system.records[1].at("VALUE"), 9u);
}

// Instruction costs taken and dropped while the core is traced: every instruction is reported
// and costed while costs are taken, whichever came first.
TEST(CoreTrace, CostsComeAndGoWhileTraced) {
    struct TwoCycles : vk::CpiPluginHandlerInterface {
        double ComputeCpi(uint32_t, int32_t) override { return 2; }
    } costs;
    ClusterRig rig(1);
    const uint32_t loop = 0x14000000; // b .
    rig.writeRam(0x1000, &loop, 4);
    korctmodel::ExecutingCore& core = rig.core(0);
    core.a64().setPc(0x1000);
    Subscriptions subscriptions(core.debugTarget().trace());
    Listener& instructions = subscriptions.subscribe("INST");
    core.runSlice(3);
    EXPECT_EQ(core.cycleCount(), 3u); // one cycle each without costs
    core.setCostHandler(&costs);
    core.runSlice(4);
    EXPECT_EQ(core.cycleCount(), 3u + 2 * 4);
    core.setCostHandler(nullptr);
    core.runSlice(5);
    EXPECT_EQ(core.cycleCount(), 3u + 2 * 4 + 5);
    EXPECT_EQ(instructions.count, 3u + 4 + 5);
}

// Cache maintenance by address and of everything, with the operand register's value.
TEST(CoreTrace, CacheMaintenanceInstructionsAreReported) {
    ClusterRig rig(1);
    const uint32_t program[] = {
        0xd2840001, // mov x1, #0x2000
        0xd50b7e21, // dc civac, x1
        0xd508751f, // ic iallu
        0x14000000, // b .
    };
    rig.writeRam(0x1000, program, sizeof program);
    rig.core(0).a64().setPc(0x1000);
    Subscriptions subscriptions(rig.core(0).debugTarget().trace());
    Listener& maintenance = subscriptions.subscribe("CACHE_MAINTENANCE_OP");
    rig.core(0).runSlice(4);
    using Fields = std::map<std::string, uint64_t>;
    EXPECT_EQ(maintenance.records,
              (std::vector<Fields>{{{"SIDE", 1}, {"FUNCTION", 2}, {"SCOPE", 0}, {"DATA", 0x2000}},
                                   {{"SIDE", 0}, {"FUNCTION", 0}, {"SCOPE", 3}, {"DATA", 0}}}));
}

// Nobody listening: the core runs untraced, whichever sources were listened to before.
TEST(CoreTrace, WithoutListenersTheCoreRunsUntraced) {
    ClusterRig rig(1);
    korctmodel::CoreTrace& trace = rig.core(0).trace();
    EXPECT_FALSE(trace.instructionLevel());
    EXPECT_FALSE(trace.periodicListened());
    {
        Subscriptions subscriptions(rig.core(0).debugTarget().trace());
        subscriptions.subscribe("CORE_LOADS");
        EXPECT_TRUE(trace.instructionLevel());
        subscriptions.subscribe("SYNC");
        EXPECT_TRUE(trace.syncFollowed());
        subscriptions.subscribe("PERIODIC");
        EXPECT_TRUE(trace.periodicListened());
    }
    EXPECT_FALSE(trace.instructionLevel());
    EXPECT_FALSE(trace.syncFollowed());
    EXPECT_FALSE(trace.periodicListened());
}

} // namespace
