// The line parts of the instruction trace on fake cores: golden lines, one table per part, and the
// condition evaluation of Thimbo lines against the processor's own branches under qemu.

#include "plugins/itrace/bervix_parts.h"

#include "tests/support/a64_user_program.h"
#include "tests/support/fake_core_model.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace bervix;
using Values = std::map<std::string, uint64_t>;
using vltest::FakeTraceComponent;

// Zero-initialises the whole record first, so the members not set here reach the trace as zeros.
ruravi::REBOParameterValue_t value(uint32_t id, int64_t number) {
    ruravi::REBOParameterValue_t record{};
    record.parameterID = id;
    record.intValue = number;
    return record;
}

// A trace, a fake core and its tracer, with the core's profile and memory architecture.
struct Rig {
    // Each name in `without` is "SOURCE.FIELD", for example "INST.NS", and has to match a row
    // exactly; that row is then left out, so a part meets a core lacking the field. `values` is
    // taken by copy because the constructor appends to it.
    explicit Rig(std::vector<ruravi::REBOParameterValue_t> values = {}, const std::string& name = "",
                 uint32_t profile = 0, uint32_t memArch = 0, const std::vector<std::string>& without = {}) {
        // Appended before the count and the pointer are taken in the next statement, so this
        // parameter is part of what the trace receives.
        values.push_back(value(kTraceFilePerComp, 1));
        trace.reset(new BervixTrace("TRACE.bervix", uint32_t(values.size()), values.data()));
        std::vector<vltest::FakeFieldRow> rows;
        for (const vltest::FakeFieldRow& row : vltest::coreSourceRows())
            if (std::find(without.begin(), without.end(), std::string(row.source) + "." + row.field) == without.end())
                rows.push_back(row);
        // The core has to exist before the tracer is made from it further down, and its rows are
        // settled here, so a field cannot be left out later.
        core.reset(new FakeTraceComponent("cpu", "VELORA_CA_CORE", rows));
        // The enumerations of these fields are copied from the shared core, which is what lets a
        // part print mode 0x13 as svc. A field that was left out is skipped, since this core has
        // no such field to copy into.
        for (const char* at : {"INST.MODE", "SPSR.MODE", "MODE_CHANGE.MODE", "CORE_REGS.PHYS_ID", "EXCEPTION.VECTOR",
                               "CORE_INFO.ARCH_PROFILE"}) {
            const std::string text(at);
            // Splits at the first dot: "CORE_INFO.ARCH_PROFILE" gives the source "CORE_INFO" and
            // the field "ARCH_PROFILE".
            const std::string source = text.substr(0, text.find('.')), field = text.substr(text.find('.') + 1);
            if (std::find(without.begin(), without.end(), text) == without.end())
                core->field(source, field).enums = enums().field(source, field).enums;
        }
        tracer = trace->addTracer(trace->createPerComponent(&core->trace, name, nullptr));
        // The fields are resolved before the record that is read through them. That record is a
        // temporary, alive until the end of the call, so onCoreInfo has to take what it needs from
        // it before returning.
        tracer->resolveCoreInfoFields(&core->eventClass("CORE_INFO"));
        tracer->onCoreInfo(nullptr, core->record("CORE_INFO", {{"ARCH_PROFILE", profile}, {"MEM_ARCH", memArch}}).data());
    }
    // One core shared by all rigs, built on first use and kept until the program ends. Its
    // enumerations are read and not changed, so no test influences another through it.
    static FakeTraceComponent& enums() {
        static std::unique_ptr<FakeTraceComponent> core = vltest::makeFakeCore();
        return *core;
    }
    const YOL::v1::EventClass* of(const char* source) { return &core->eventClass(source); }
    std::vector<uint8_t> record(const char* source, const Values& values) { return core->record(source, values); }
    // The part's lines at timestamp 52.
    std::string lines(PerComponent::Part& part) {
        // Emits into a fresh buffer, copies the text out and releases the buffer. The part is not
        // cleared, so a second call can give the same lines again; a test that wants an empty part
        // calls clear() itself.
        TraceTextBuffer batch;
        batch.init(0);
        part.emit(batch, 52, "clk");
        // The buffer's data may be null when the part wrote nothing, and a std::string must not be
        // built from a null pointer, hence the fallback.
        std::string text(batch.data ? batch.data : "", size_t(batch.used));
        batch.release();
        return text;
    }
    // The trace goes first: it leaves its core's sources when destroyed.
    std::unique_ptr<FakeTraceComponent> core;
    // Members are destroyed in reverse order of declaration, so standing after `core` is what
    // makes the trace go first. Swapping the two would leave the trace with a destroyed core.
    std::unique_ptr<BervixTrace> trace;
    PerComponent* tracer = nullptr;
};

// ---- instruction lines

struct InstCase {
    const char* what;
    Values fields;
    std::vector<std::string> without;
    const char* name;
    bool conditionFails;
    const char* line;
};

TEST(BervixInstLine, GoldenLines) {
    // The instruction that the rows vary: mode 0x13 is printed as svc, and NS 0 adds _s. The
    // disassembly is put into the record separately, which is why every row shows the same MOV
    // whatever its opcode is.
    const Values arm = {{"PC", 0x8000}, {"OPCODE", 0xe3a00001}, {"ISET", 0}, {"INST_COUNT", 52}, {"SIZE", 4},
                        {"MODE", 0x13}, {"NS", 0}};
    // Copies the base and then overwrites or adds: MODE replaces the base's value, while
    // SECURITY_STATE is a key that the base does not have.
    auto with = [&](Values changes) {
        Values v = arm;
        for (const auto& c : changes)
            v[c.first] = c.second;
        return v;
    };
    // The rows pin the widths and fallbacks. A mode without a name is shown as two hex digits, so
    // 5 gives mode_05; a 2-byte Thimbo opcode takes 4 digits; set 2 hides the opcode behind a
    // question mark, while an unknown set keeps the opcode and has the question mark as its
    // letter; a PC above 32 bits widens to 16 digits.
    const InstCase cases[] = {
        {"one core", arm, {}, "", false, "52 clk IT (52) 00008000 e3a00001 A svc_s : MOV r0,#1\n"},
        {"two cores", arm, {}, "cpu0", false, "52 clk cpu0 IT (52) 00008000 e3a00001 A svc_s : MOV r0,#1\n"},
        {"no mode field", arm, {"INST.MODE"}, "", false, "52 clk IT (52) 00008000 e3a00001 A : MOV r0,#1\n"},
        {"unnamed mode", with({{"MODE", 0x1f}}), {}, "", false, "52 clk IT (52) 00008000 e3a00001 A mode_1f_s : MOV r0,#1\n"},
        {"small mode", with({{"MODE", 5}, {"NS", 1}}), {}, "", false,
         "52 clk IT (52) 00008000 e3a00001 A mode_05_n : MOV r0,#1\n"},
        {"no NS", arm, {"INST.NS"}, "", false, "52 clk IT (52) 00008000 e3a00001 A svc : MOV r0,#1\n"},
        {"realm", with({{"NS", 1}, {"SECURITY_STATE", 2}}), {}, "", false,
         "52 clk IT (52) 00008000 e3a00001 A svc_rt : MOV r0,#1\n"},
        {"root", with({{"SECURITY_STATE", 3}}), {}, "", false, "52 clk IT (52) 00008000 e3a00001 A svc_rl : MOV r0,#1\n"},
        {"thimbo 2 bytes", with({{"ISET", 1}, {"SIZE", 2}, {"OPCODE", 0x4770}}), {}, "", false,
         "52 clk IT (52) 00008000 4770 T svc_s : MOV r0,#1\n"},
        {"thimbo 4 bytes", with({{"ISET", 1}, {"SIZE", 4}, {"OPCODE", 0xf000f800}}), {}, "", false,
         "52 clk IT (52) 00008000 f000f800 T svc_s : MOV r0,#1\n"},
        {"J", with({{"ISET", 2}}), {}, "", false, "52 clk IT (52) 00008000 ? J svc_s : MOV r0,#1\n"},
        {"unknown set", with({{"ISET", 7}}), {}, "", false, "52 clk IT (52) 00008000 e3a00001 ? svc_s : MOV r0,#1\n"},
        {"condition failed", arm, {}, "", true, "52 clk IS (52) 00008000 e3a00001 A svc_s : MOV r0,#1\n"},
        {"wide PC", with({{"PC", 0x100000000}}), {}, "", false,
         "52 clk IT (52) 0000000100000000 e3a00001 A svc_s : MOV r0,#1\n"},
    };
    for (const InstCase& c : cases) {
        // A new rig for each row, because the missing fields and the core's name are settled when
        // it is built.
        Rig rig({}, c.name, 0, 0, c.without);
        InstPart part(rig.tracer, rig.of("INST"));
        Values fields = c.fields;
        // A value must not be given for a field the core lacks, so "INST.MODE" also takes MODE out
        // of the record's values.
        for (const std::string& gone : c.without)
            fields.erase(gone.substr(gone.find('.') + 1));
        std::vector<uint8_t> record = rig.record("INST", fields);
        rig.core->putText(record, "INST", "DISASS", "MOV r0,#1");
        part.record(record.data());
        // Called after record(), as the failure applies to the instruction already held; it turns
        // IT into IS.
        if (c.conditionFails) part.conditionFailed();
        EXPECT_EQ(rig.lines(part), c.line) << c.what;
        part.clear();
        EXPECT_EQ(rig.lines(part), "") << c.what;
    }
}

// The failed condition must go with clear(): if it stayed, the second recording of the same
// instruction would print IS. The expected line also shows that fields not given read as zero, and
// that without disassembly the line still ends in a colon and a space.
TEST(BervixInstLine, AClearedPartExecutesTheNextInstruction) {
    Rig rig;
    InstPart part(rig.tracer, rig.of("INST"));
    const auto record = rig.record("INST", {{"PC", 4}, {"INST_COUNT", 1}});
    part.record(record.data());
    part.conditionFailed();
    part.clear();
    part.record(record.data());
    EXPECT_EQ(rig.lines(part), "52 clk IT (1) 00000004 00000000 A mode_00_s : \n");
}

// The line prefix is kept from line to line: timestamps of more and fewer digits, and a change of
// unit, each give the prefix formatted whole.  A step only adds to the last 8 digits until it would
// carry out of them, onto a multiple of 10^8: as the step of the last line or as a new one.
TEST(BervixInstLine, EachLineHasItsOwnTimestampAndUnit) {
    // The steps are chosen around the last 8 digits. From 499990000 the repeated step of 10000
    // takes 99990000 to 100000000, which carries into the digit before; from 599999000 a new step
    // of 1000 does the same after one of 4000. The pairs of equal timestamps and units test a
    // prefix used again as it stands.
    const struct {
        uint64_t timestamp;
        const char* unit;
    } lines[] = {{52, "clk"}, {52, "clk"}, {9, "clk"}, {10, "clk"}, {123456789012, "clk"}, {7, "clk"},
                 {7, "ps"},   {1000, "ps"}, {1000, "clk"}, {0, "a-unit-too-long-to-keep"}, {11, "a-unit-too-long-to-keep"},
                 {499980000, "ps"}, {499990000, "ps"}, {500000000, "ps"}, {500010000, "ps"},
                 {599995000, "ps"}, {599999000, "ps"}, {600000000, "ps"}, {600004000, "ps"}};
    for (const char* name : {"", "cpu0"}) {
        // Rig and part live through all the timestamps of one name. Building them anew for each
        // line would leave no earlier prefix to reuse, and the test would prove nothing.
        Rig rig({}, name);
        InstPart part(rig.tracer, rig.of("INST"));
        // Recorded once and emitted for each row, which works because emit() leaves the
        // instruction in the part.
        part.record(rig.record("INST", {{"PC", 4}, {"INST_COUNT", 1}}).data());
        for (const auto& line : lines) {
            TraceTextBuffer batch;
            batch.init(0);
            part.emit(batch, line.timestamp, line.unit);
            const std::string text(batch.data ? batch.data : "", size_t(batch.used));
            batch.release();
            // Compares just the start of the line, up to the instruction count, for example "52
            // clk cpu0 IT (1) "; the rest does not depend on the timestamp.
            const std::string expected =
                std::to_string(line.timestamp) + " " + line.unit + " " + (*name ? std::string(name) + " " : "") + "IT (1) ";
            EXPECT_EQ(text.substr(0, expected.size()), expected) << name;
        }
    }
}

// Unbuffered, a Thimbo line's result comes from the last CPSR flags: a 16-bit conditional branch
// outside an IT block, a 32-bit one, and any instruction inside an IT block.
TEST(BervixInstLine, UnbufferedThimboLinesDecideTheirResultFromTheFlags) {
    // Z is bit 30 of the CPSR, 0x40000000. The IT state lies partly in bits 15..10: 0x400 sets one
    // of its low bits, which means inside a block, and bits 15..12 hold the condition, so 14 << 12
    // stands for AL. A 16-bit branch has its condition in bits 11..8: 0xd000 is condition 0 and
    // 0xd100 condition 1. In 0xf0408000 bit 22 is set, which again gives condition 1.
    struct Case {
        uint32_t cpsr, opcode, size;
        char result;
    } cases[] = {
        {0x00000000, 0xd000, 2, 'S'},             // beq, Z clear
        {0x40000000, 0xd000, 2, 'T'},             // beq, Z set
        {0x00000000, 0xd100, 2, 'T'},             // bne
        {0x00000000, 0xf0008000, 4, 'S'},         // beq.w (cond 0 in bits 25..22)
        {0x00000000, 0xf0408000, 4, 'T'},         // bne.w
        {0x00000400 | (0u << 12), 0x4770, 2, 'S'}, // inside IT EQ, Z clear
        {0x40000400 | (0u << 12), 0x4770, 2, 'T'}, // inside IT EQ, Z set
        {0x00000000, 0x4770, 2, 'T'},             // unconditional outside IT
        {0x00000400 | (14u << 12), 0x4770, 2, 'T'}, // AL never fails
    };
    for (const Case& c : cases) {
        Rig rig({value(kUnbuffered, 1)});
        InstPart part(rig.tracer, rig.of("INST"));
        // Stands in for a CPSR event: RegPart::recordCpsr stores the value in this same member. It
        // is set before record() and emit(), so the part finds it whichever of the two decides the
        // result.
        rig.tracer->lastCpsr = c.cpsr;
        const auto record = rig.record("INST", {{"ISET", 1}, {"SIZE", c.size}, {"OPCODE", c.opcode}});
        part.record(record.data());
        const std::string line = rig.lines(part);
        // "52 clk I" is 8 characters long, so the character at index 8 is the T or S. This holds
        // while the rig has no core name, which would stand before the I.
        EXPECT_EQ(line.substr(std::string("52 clk I").size(), 1), std::string(1, c.result))
            << std::hex << c.cpsr << " " << c.opcode;
    }
    // Buffered, the letter is the CCFAIL event's alone.
    Rig rig;
    InstPart part(rig.tracer, rig.of("INST"));
    // The same branch that gives S in the first row above. Here conditionFailed() is not called,
    // so the letter stays T.
    const auto record = rig.record("INST", {{"ISET", 1}, {"SIZE", 2}, {"OPCODE", 0xd000}});
    part.record(record.data());
    EXPECT_EQ(rig.lines(part).substr(8, 1), "T");
}

// Condition codes 0 to 13 over all flag combinations, against b.cond run under qemu-aarch64.
TEST(BervixConditions, AgreeWithTheProcessor) {
    // Without the cross compiler or qemu there is nothing to compare with, so the test is skipped
    // and not failed.
    if (!vltest::a64Tools().available()) GTEST_SKIP() << "missing cross tools: " << vltest::a64Tools().missing;
    vltest::TempDir dir;
    const std::string elf = dir.file("conditions");
    const auto build =
        vltest::compileA64({vltest::sourceDir() + "/tests/plugins/itrace/programs/conditions.c"}, elf);
    // ASSERT and not EXPECT, because running a program that was not built would only hide the
    // compiler's output behind a second failure.
    ASSERT_EQ(build.status, 0) << build.output;
    const vltest::QemuResult run = vltest::runQemu(elf, dir);
    ASSERT_EQ(run.status, 0) << run.diagnostics;
    std::istringstream lines(run.output);
    std::string line;
    // The line number is the flag combination: the first line holds the results for flags 0 and
    // the last those for flags 15. The loop relies on the program printing them in that order, one
    // character per condition.
    uint32_t flags = 0;
    for (; std::getline(lines, line); ++flags) {
        // Checked before the line is indexed up to 13; a failed ASSERT leaves the test, so a short
        // line is not read past its end.
        ASSERT_EQ(line.size(), 14u);
        for (uint32_t condition = 0; condition < 14; ++condition)
            EXPECT_EQ(conditionPasses(condition, flags), line[condition] == '1')
                << "condition " << condition << " flags " << flags;
    }
    // Without this count, a program that printed too little or nothing would pass, as the loop
    // would just run fewer times.
    EXPECT_EQ(flags, 16u);
    // Codes 14 and 15 pass whatever the flags are. The program's lines have no column for them, so
    // they are checked here with all flags clear.
    EXPECT_TRUE(conditionPasses(14, 0) && conditionPasses(15, 0));
}

// ---- event, flow, message and run-control lines

TEST(BervixEventLines, ModeChangesAndExceptions) {
    // A mode change on its own prints address 0, but with an exception in the same batch it takes
    // the exception's PC, 0x8008, and comes first. An unnamed mode is not padded here: 5 gives
    // mode_5, where an instruction line has mode_05. Vector 0x1c gives number 8, which fits 0x1c /
    // 4 + 1.
    Rig rig;
    EventPart events(rig.tracer, rig.of("MODE_CHANGE"), rig.of("EXCEPTION"));
    events.recordModeChange(rig.record("MODE_CHANGE", {{"MODE", 0x13}}).data());
    EXPECT_EQ(rig.lines(events), "52 clk E 00000000 svc 00000019 CoreEvent_ModeChange\n");
    events.clear();
    events.recordModeChange(rig.record("MODE_CHANGE", {{"MODE", 0x1f}}).data());
    EXPECT_EQ(rig.lines(events), "52 clk E 00000000 mode_1f 00000019 CoreEvent_ModeChange\n");
    events.clear();
    events.recordModeChange(rig.record("MODE_CHANGE", {{"MODE", 5}}).data());
    events.recordException(rig.record("EXCEPTION", {{"PC", 0x8008}, {"VECTOR", 0x1c}}).data());
    EXPECT_EQ(rig.lines(events), "52 clk E 00008008 mode_5 00000019 CoreEvent_ModeChange\n"
                                 "52 clk E 00008008  IntInvoke 08\n");
    events.clear();
    EXPECT_EQ(rig.lines(events), "");
}

TEST(BervixEventLines, UnnamedModesOfTwoCoresEachKeepTheirOwn) {
    // Both modes are recorded before either is emitted. If the made-up names shared one buffer,
    // the second recording would overwrite the first and cpu0 would print mode_1b.
    Rig first({}, "cpu0"), second({}, "cpu1");
    EventPart a(first.tracer, first.of("MODE_CHANGE"), nullptr);
    EventPart b(second.tracer, second.of("MODE_CHANGE"), nullptr);
    a.recordModeChange(first.record("MODE_CHANGE", {{"MODE", 0x1a}}).data());
    b.recordModeChange(second.record("MODE_CHANGE", {{"MODE", 0x1b}}).data());
    EXPECT_EQ(first.lines(a), "52 clk cpu0 E 00000000 mode_1a 00000019 CoreEvent_ModeChange\n");
    EXPECT_EQ(second.lines(b), "52 clk cpu1 E 00000000 mode_1b 00000019 CoreEvent_ModeChange\n");
}

TEST(BervixEventLines, ASystemCallGivesItsImmediateBeforeTheNumber) {
    Rig rig;
    // The tracer takes ownership of the part, and the raw pointer for recording is fetched back
    // from it. The cast is valid because a SyscallPart was put into this slot just before.
    rig.tracer->setPart(PerComponent::kSystemCallPart,
                        std::unique_ptr<PerComponent::Part>(new SyscallPart(rig.tracer, rig.of("SYSCALL"))));
    auto* syscall = static_cast<SyscallPart*>(rig.tracer->part(PerComponent::kSystemCallPart));
    syscall->record(rig.record("SYSCALL", {{"IMM", 0x12}}).data());
    EventPart events(rig.tracer, rig.of("MODE_CHANGE"), rig.of("EXCEPTION"));
    // The immediate 0x12 fills the first 8 digits and the number the last 8. Vector 8 gives 3, as
    // 8 / 4 + 1, and the PC 0x100000008 is cut to its low 32 bits.
    events.recordException(rig.record("EXCEPTION", {{"PC", 0x100000008}, {"VECTOR", 8}}).data());
    EXPECT_EQ(rig.lines(events), "52 clk E 00000008 0000001200000003 CoreEvent_SupervisorCall\n");

    // An A64 core numbers by the vector itself and shows a 64-bit address after an A64 instruction.
    Rig a64({}, "", PerComponent::kProfileA64);
    // Set by hand because no instruction is recorded in this rig; 8 bytes make the address 16
    // digits long. This tracer was given no system call part, so the number stands without an
    // immediate.
    a64.tracer->pcWidth = 8;
    EventPart wide(a64.tracer, a64.of("MODE_CHANGE"), a64.of("EXCEPTION"));
    wide.recordException(a64.record("EXCEPTION", {{"PC", 0x100000008}, {"VECTOR", 8}}).data());
    EXPECT_EQ(a64.lines(wide), "52 clk E 0000000100000008 00000008 CoreEvent_SupervisorCall\n");
}

TEST(BervixFlowLines, TheLastFlowOfABatch) {
    Rig rig;
    FlowPart flow(rig.tracer, rig.of("BRA_DIR"), rig.of("BRA_INDIR"), rig.of("EXCEPTION_RETURN"));
    // This indirect flow is replaced by the direct one that follows, whatever their kinds: just
    // the flow with count 120 is printed.
    flow.record(FlowPart::kIndirect,
                rig.record("BRA_INDIR", {{"PC", 0x8000}, {"TARGET_PC", 0x9000}, {"INST_COUNT", 119}}).data());
    flow.record(FlowPart::kDirect,
                rig.record("BRA_DIR", {{"PC", 0x8010}, {"TARGET_PC", 0x8400}, {"INST_COUNT", 120}}).data());
    EXPECT_EQ(rig.lines(flow), "52 clk FD (120) 00008010 00008400 A\n");
    flow.clear();
    EXPECT_EQ(rig.lines(flow), "");
    // The PC 0x100000000 is cut to 32 bits and prints as zeros. The final letter follows the
    // target's instruction set, so TARGET_ISET 1 gives T.
    flow.record(FlowPart::kReturn, rig.record("EXCEPTION_RETURN",
                                              {{"PC", 0x100000000}, {"TARGET_PC", 0x4000}, {"TARGET_ISET", 1},
                                               {"INST_COUNT", 7}})
                                       .data());
    EXPECT_EQ(rig.lines(flow), "52 clk FR (7) 00000000 00004000 T\n");
}

TEST(BervixFlowLines, AReturnWithoutTargetGoesToItsOwnAddress) {
    // With both target fields missing from the core, the line falls back on the instruction's own
    // values: PC 0x20 appears twice, and ISET 1 gives the T. The branch sources are null, which
    // the part accepts as long as those kinds are not recorded.
    Rig rig({}, "", 0, 0, {"EXCEPTION_RETURN.TARGET_PC", "EXCEPTION_RETURN.TARGET_ISET"});
    FlowPart flow(rig.tracer, nullptr, nullptr, rig.of("EXCEPTION_RETURN"));
    flow.record(FlowPart::kReturn,
                rig.record("EXCEPTION_RETURN", {{"PC", 0x20}, {"ISET", 1}, {"INST_COUNT", 3}}).data());
    EXPECT_EQ(rig.lines(flow), "52 clk FR (3) 00000020 00000020 T\n");
}

// The newline inside the message is neither escaped nor cut, so this one event takes up two lines
// of the trace.
TEST(BervixGenericEventLines, TheMessageUnchanged) {
    Rig rig;
    GenericEventPart part(rig.tracer, rig.of("EVENT"));
    auto record = rig.record("EVENT", {});
    rig.core->putText(record, "EVENT", "MESSAGE", "two\nlines");
    part.record(record.data());
    EXPECT_EQ(rig.lines(part), "52 clk EV two\nlines\n");
    part.clear();
    EXPECT_EQ(rig.lines(part), "");
}

// The printed time is one less than the one passed in: 100 gives 99, and 1 gives 0. State 0 prints
// the stop and 2 the breakpoint, while state 1 appends nothing, so the third call leaves no line.
TEST(BervixRunControlLines, StoppedAndBreakpoint) {
    TraceTextBuffer out;
    out.init(0);
    appendRunControlLine(out, 100, "cpu0", 0);
    appendRunControlLine(out, 1, "REBO", 2);
    appendRunControlLine(out, 5, "REBO", 1);
    EXPECT_EQ(std::string(out.data, size_t(out.used)), "99 clk cpu0 E simulation_stopped\n"
                                                        "0 clk REBO E simulation_breakpoint_hit\n");
    out.release();
}

// ---- memory and tag lines

std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(i + 1);
    return bytes;
}

// `width` is the display width in bytes, 0 meaning one line per element. The data is kept apart
// from `fields` because it is a run of bytes and not a number.
struct AccessCase {
    const char* what;
    int64_t width;
    bool store, bigEndian;
    Values fields;
    std::vector<uint8_t> data;
    const char* lines;
};

TEST(BervixMemoryLines, GoldenLines) {
    // An access is split into lines of the display width, each with its own address: 16 bytes at
    // width 4 give 9000, 9004, 9008 and 900c. A smaller access keeps its size, so 2 bytes at width
    // 8 print as MR2. With BE8, bytes 1 to 8 of an element print as 08070605 and then 04030201. If
    // 6 bytes come for an 8-byte access, the second line has an address but no value, not a
    // partial one. Of PADDR_TAG 0x3a just the low digit, a, is shown.
    const AccessCase cases[] = {
        {"load", 8, false, false, {{"VADDR", 0x8000}, {"RESPONSE", 1}, {"SIZE", 2}, {"ELEMENT_SIZE", 2}},
         {0x34, 0x12}, "52 clk MR2 00008000 1234\n"},
        {"exclusive store", 8, true, false,
         {{"VADDR", 0x9000}, {"RESPONSE", 1}, {"LOCK", 1}, {"SIZE", 8}, {"ELEMENT_SIZE", 8}},
         {1, 0, 0, 0, 0, 0, 0, 0}, "52 clk MW8X 00009000 00000000_00000001\n"},
        {"four words", 4, true, false, {{"VADDR", 0x9000}, {"RESPONSE", 1}, {"SIZE", 16}, {"ELEMENT_SIZE", 16}},
         counting(16),
         "52 clk MW4 00009000 04030201\n52 clk MW4 00009004 08070605\n"
         "52 clk MW4 00009008 0c0b0a09\n52 clk MW4 0000900c 100f0e0d\n"},
        {"lock 25", 4, true, false,
         {{"VADDR", 0x9000}, {"RESPONSE", 1}, {"LOCK", 25}, {"SIZE", 4}, {"ELEMENT_SIZE", 4}}, counting(4),
         "52 clk MW4? 00009000 04030201\n"},
        {"swap", 4, true, false,
         {{"VADDR", 0x9000}, {"RESPONSE", 1}, {"LOCK", 11}, {"SIZE", 4}, {"ELEMENT_SIZE", 4}}, counting(4),
         "52 clk MW4_SWP 00009000 04030201\n"},
        {"release", 4, false, false,
         {{"VADDR", 0x9000}, {"RESPONSE", 2}, {"LOCK", 2}, {"SIZE", 4}, {"ELEMENT_SIZE", 4}}, counting(4),
         "52 clk MR4L 00009000 04030201 (FAILED)\n"},
        {"unprivileged", 4, false, false,
         {{"VADDR", 0x9000}, {"RESPONSE", 0}, {"TRANS", 1}, {"SIZE", 4}, {"ELEMENT_SIZE", 4}}, counting(4),
         "52 clk MR4T 00009000 04030201 (ABORTED)\n"},
        {"whole elements", 0, true, false, {{"VADDR", 0x9000}, {"RESPONSE", 3}, {"SIZE", 32}, {"ELEMENT_SIZE", 8}},
         counting(32),
         "52 clk MW8 00009000 08070605_04030201 (UNSUPPORTED)\n52 clk MW8 00009008 100f0e0d_0c0b0a09 (UNSUPPORTED)\n"
         "52 clk MW8 00009010 18171615_14131211 (UNSUPPORTED)\n52 clk MW8 00009018 201f1e1d_1c1b1a19 (UNSUPPORTED)\n"},
        {"BE8 mirrors within the element", 4, true, true,
         {{"VADDR", 0x9000}, {"RESPONSE", 1}, {"SIZE", 16}, {"ELEMENT_SIZE", 8}}, counting(16),
         "52 clk MW4 00009000 08070605\n52 clk MW4 00009004 04030201\n"
         "52 clk MW4 00009008 100f0e0d\n52 clk MW4 0000900c 0c0b0a09\n"},
        {"data shorter than the access", 4, true, false,
         {{"VADDR", 0x9000}, {"RESPONSE", 1}, {"SIZE", 8}, {"ELEMENT_SIZE", 8}}, counting(6),
         "52 clk MW4 00009000 04030201\n52 clk MW4 00009004\n"},
        {"no data", 4, true, false, {{"VADDR", 0x9000}, {"RESPONSE", 1}, {"SIZE", 4}, {"ELEMENT_SIZE", 4}}, {},
         "52 clk MW4 00009000\n"},
        {"no element size", 4, true, false, {{"VADDR", 0x9000}, {"RESPONSE", 1}, {"SIZE", 8}, {"ELEMENT_SIZE", 0}},
         counting(8), "52 clk MW4 00009000 04030201\n52 clk MW4 00009004 08070605\n"},
        {"tag checked", 8, false, false,
         {{"VADDR", 0x8000}, {"RESPONSE", 1}, {"SIZE", 2}, {"ELEMENT_SIZE", 2}, {"TAG_CHECKED2", 1},
          {"PADDR_TAG", 0x3a}},
         {0x34, 0x12}, "52 clk MT 00008000 a\n52 clk MR2 00008000 1234\n"},
    };
    for (const AccessCase& c : cases) {
        Rig rig({value(kLoadstoreDisplayWidth, c.width)});
        CMemPart part(rig.tracer);
        const char* source = c.store ? "CORE_STORES" : "CORE_LOADS";
        // The source is bound before a record of it is read; each row binds and uses just the one
        // it needs.
        c.store ? part.bindStores(rig.of(source)) : part.bindLoads(rig.of(source));
        part.bindEndianness(rig.of("CORE_ENDIAN"));
        // Recorded ahead of the access, so that the byte order is already in force when the data
        // is taken. Rows without BE8 record it too, as false.
        part.recordEndianness(rig.record("CORE_ENDIAN", {{"BE8", c.bigEndian}}).data());
        auto record = rig.record(source, c.fields);
        rig.core->putBytes(record, source, "DATA", c.data);
        c.store ? part.recordStore(record.data()) : part.recordLoad(record.data());
        EXPECT_EQ(rig.lines(part), c.lines) << c.what;
        part.clear();
        EXPECT_EQ(rig.lines(part), "") << c.what;
        EXPECT_EQ(part.bigEndianData(), c.bigEndian) << c.what; // the flag outlives a clear
    }
}

TEST(BervixMemoryLines, CacheZeroingAndTagSetting) {
    // No display width is given, and the 8 zeroed bytes come out as two 4-byte lines. Zeroing
    // carries no data, so the part supplies the zeros itself, after a single tag line for the
    // whole access. Setting tags prints a line per 16-byte granule: 32 bytes from 0xb000 give b000
    // and b010.
    Rig rig;
    CMemPart part(rig.tracer);
    part.bindCacheZero(rig.of("DATA_CACHE_ZERO"));
    part.bindTagSet(rig.of("DATA_CACHE_SET_ALLOC_TAGS"));
    part.recordCacheZero(
        rig.record("DATA_CACHE_ZERO", {{"VADDR", 0xa000}, {"RESPONSE", 2}, {"SIZE", 8}, {"TAG_CHECKED", 1},
                                       {"PADDR_TAG", 7}})
            .data());
    part.recordTagSet(
        rig.record("DATA_CACHE_SET_ALLOC_TAGS", {{"VADDR", 0xb000}, {"RESPONSE", 0}, {"SIZE", 32}, {"TAG", 5}})
            .data());
    EXPECT_EQ(rig.lines(part), "52 clk MT 0000a000 7\n"
                               "52 clk MW4 0000a000 00000000 (FAILED)\n52 clk MW4 0000a004 00000000 (FAILED)\n"
                               "52 clk TW1 0000b000 0x05 (ABORTED)\n52 clk TW1 0000b010 0x05 (ABORTED)\n");
    // Width 0 keeps the 8 bytes together in one MW8 line. Response 3 adds no suffix to a zeroing
    // line, though loads and stores show it as (UNSUPPORTED).
    Rig wide({value(kLoadstoreDisplayWidth, 0)});
    CMemPart whole(wide.tracer);
    whole.bindCacheZero(wide.of("DATA_CACHE_ZERO"));
    whole.recordCacheZero(wide.record("DATA_CACHE_ZERO", {{"VADDR", 0xa000}, {"RESPONSE", 3}, {"SIZE", 8}}).data());
    EXPECT_EQ(wide.lines(whole), "52 clk MW8 0000a000 00000000_00000000\n");
}

TEST(BervixTagLines, GranulesFromTheLastDown) {
    // One digit per granule, the highest granule on the left, with an underscore counted in eights
    // from the right: 9 granules give 8_76543210. With no granules the address and the space after
    // it still appear.
    struct Case {
        bool store;
        uint64_t granules, response;
        const char* line;
    } cases[] = {
        {true, 16, 1, "52 clk TW16 0000c000 fedcba98_76543210\n"},
        {false, 9, 1, "52 clk TR9 0000c000 8_76543210\n"},
        {false, 8, 0, "52 clk TR8 0000c000 76543210 (ABORTED)\n"},
        {true, 0, 1, "52 clk TW0 0000c000 \n"},
    };
    for (const Case& c : cases) {
        Rig rig;
        TMemPart part(rig.tracer);
        const char* source = c.store ? "MEMTAG_STORES" : "MEMTAG_LOADS";
        c.store ? part.bindStores(rig.of(source)) : part.bindLoads(rig.of(source));
        auto record = rig.record(source, {{"VADDR", 0xc000}, {"RESPONSE", c.response}, {"NUM_GRANULES", c.granules}});
        std::vector<uint8_t> tags = counting(size_t(c.granules));
        // Turns the bytes 1, 2, 3 into 0xf0, 0xf1, 0xf2, so granule i has tag i below a high half
        // that must not be printed. With at most 16 granules the index fits in those 4 bits.
        for (uint8_t& tag : tags)
            tag = uint8_t(0xf0 | (tag - 1)); // only the low 4 bits count
        rig.core->putBytes(record, source, "TAGS", tags);
        c.store ? part.recordStore(record.data()) : part.recordLoad(record.data());
        EXPECT_EQ(rig.lines(part), c.line) << c.granules;
    }
}

// ---- register lines

TEST(BervixRegisterLines, NamesWritesAndStatusRegisters) {
    Rig rig;
    RegPart part(rig.tracer, rig.of("CORE_REGS"), rig.of("CPSR"), rig.of("SPSR"));
    const std::vector<std::string>& names = part.registerNames();
    // ASSERT, because the checks below index up to 17. The names follow the core's own numbering,
    // where 15 is r13_svc and not the program counter.
    ASSERT_EQ(names.size(), 18u);
    EXPECT_EQ(names[5], "r5");
    EXPECT_EQ(names[12], "r12");
    EXPECT_EQ(names[13], "r13");
    EXPECT_EQ(names[14], "r14");
    EXPECT_EQ(names[15], "r13_svc");
    EXPECT_EQ(names[16], "r14_svc");
    EXPECT_EQ(names[17], "r13_mon");
    // Register 5 is written three times but gets one line, with its last value, 3.
    for (const auto& write : std::vector<std::pair<uint64_t, uint64_t>>{{5, 1}, {15, 0x7000}, {5, 2}, {5, 3}})
        part.recordRegister(rig.record("CORE_REGS", {{"PHYS_ID", write.first}, {"VALUE", write.second}}).data());
    part.recordCpsr(rig.record("CPSR", {{"VALUE", 0x600001d3}}).data());
    part.recordSpsr(rig.record("SPSR", {{"VALUE", 0x10}, {"MODE", 0x13}}).data());
    EXPECT_EQ(rig.lines(part), "52 clk R r5 00000003\n52 clk R r13_svc 00007000\n"
                               "52 clk R cpsr 600001d3\n52 clk R spsr_svc 00000010\n");
    // recordCpsr also leaves the value in the tracer, where the unbuffered Thimbo lines look for
    // the flags.
    EXPECT_EQ(rig.tracer->lastCpsr, 0x600001d3u);
    part.clear();
    EXPECT_EQ(rig.lines(part), "");
    // A mode without a name is given as plain hex digits: spsr_1a, without the mode_ of the other
    // lines.
    part.recordSpsr(rig.record("SPSR", {{"VALUE", 0x1a}, {"MODE", 0x1a}}).data());
    EXPECT_EQ(rig.lines(part), "52 clk R spsr_1a 0000001a\n");
}

TEST(BervixRegisterLines, ErrorsRecordNothing) {
    // The core has 18 register names, 0 to 17, so 18 is the first number out of range. A bad
    // number is reported on stderr and leaves the part empty, so no line with a made-up name gets
    // into the trace.
    Rig rig;
    RegPart regs(rig.tracer, rig.of("CORE_REGS"), nullptr, nullptr);
    FpPart fp(rig.tracer, nullptr, nullptr, nullptr, rig.of("VFP_SYS_REGS"));
    // Started after the parts are built, so the comparison covers what the two record calls print
    // and nothing earlier.
    testing::internal::CaptureStderr();
    regs.recordRegister(rig.record("CORE_REGS", {{"PHYS_ID", 18}, {"VALUE", 1}}).data());
    fp.recordSystem(rig.record("VFP_SYS_REGS", {{"ID", 3}, {"VALUE", 1}}).data());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Register index out of range 18\nUnknown VFP system register with ID 3\n");
    EXPECT_EQ(rig.lines(regs), "");
    EXPECT_EQ(rig.lines(fp), "");
}

TEST(BervixFpLines, GoldenLines) {
    // With masking, hex digits outside MASK print as dashes: 0xffff leaves ----5678 of 0x12345678.
    // With full width, a register whose ALIASING is 0 prints under its q name with zeros up to 32
    // digits, while an aliased one keeps its own name and size.
    struct Case {
        const char* what;
        bool fullWidth, masked;
        FpPart::Kind kind;
        Values fields;
        const char* line;
    } cases[] = {
        {"single", false, false, FpPart::kSingle, {{"ID", 3}, {"VALUE", 0x3f800000}, {"ALIASING", 1}, {"MASK", ~0u}},
         "52 clk R s3 3f800000\n"},
        {"double", false, false, FpPart::kDouble, {{"ID", 2}, {"VALUE", 0x3ff0000000000000}, {"ALIASING", 1}},
         "52 clk R d2 3ff0000000000000\n"},
        {"quad", false, false, FpPart::kQuad, {{"ID", 1}}, "52 clk R q1 100f0e0d0c0b0a090807060504030201\n"},
        {"masked low half", false, true, FpPart::kSingle,
         {{"ID", 3}, {"VALUE", 0x12345678}, {"ALIASING", 1}, {"MASK", 0xffff}}, "52 clk R s3 ----5678\n"},
        {"masked high half", false, true, FpPart::kSingle,
         {{"ID", 3}, {"VALUE", 0x12345678}, {"ALIASING", 1}, {"MASK", 0xffff0000}}, "52 clk R s3 1234----\n"},
        {"full width", true, false, FpPart::kSingle,
         {{"ID", 4}, {"VALUE", 0x12345678}, {"ALIASING", 0}, {"MASK", ~0u}},
         "52 clk R q4 000000000000000000000000" "12345678\n"},
        {"full width, aliased", true, false, FpPart::kDouble, {{"ID", 4}, {"VALUE", 0x12345678}, {"ALIASING", 1}},
         "52 clk R d4 0000000012345678\n"},
    };
    // Indexed by the kind, so the order here has to match the enumerators: single, double, quad.
    const char* const sources[] = {"VFP_S_REGS", "VFP_D_REGS", "VFP_Q_REGS"};
    for (const Case& c : cases) {
        Rig rig({value(kTraceAarch64VfpFullWidth, c.fullWidth), value(kTraceMaskSRegs, c.masked)});
        FpPart part(rig.tracer, rig.of("VFP_S_REGS"), rig.of("VFP_D_REGS"), rig.of("VFP_Q_REGS"),
                    rig.of("VFP_SYS_REGS"));
        auto record = rig.record(sources[c.kind], c.fields);
        // A quad value is 16 bytes and does not fit the 64-bit numbers of Values, so it is written
        // as bytes; the line shows the last byte, 0x10, first.
        if (c.kind == FpPart::kQuad) rig.core->putBytes(record, "VFP_Q_REGS", "VALUE", counting(16));
        part.record(c.kind, record.data());
        EXPECT_EQ(rig.lines(part), c.line) << c.what;
    }
    Rig rig;
    FpPart part(rig.tracer, nullptr, nullptr, nullptr, rig.of("VFP_SYS_REGS"));
    // ID 8 is recorded before ID 1, yet fpscr is printed first: the lines follow the IDs and not
    // the order of the writes.
    part.recordSystem(rig.record("VFP_SYS_REGS", {{"ID", 8}, {"VALUE", 0x40000000}}).data());
    part.recordSystem(rig.record("VFP_SYS_REGS", {{"ID", 1}, {"VALUE", 0x03000000}}).data());
    EXPECT_EQ(rig.lines(part), "52 clk R fpscr 03000000\n52 clk R fpexc 40000000\n");
}

TEST(BervixSystemRegisterLines, GoldenLines) {
    // The name is sought in the table of the memory architecture, then in the core's REG_NAME, and
    // last built from the encoding as CRn_opc1_CRm_opc2, so 1, 0, 0, 5 gives c1_0_c0_5. Banked
    // registers add _ns or _s, with _s when the core has no NS field. Without CRm there is no key
    // to look up, and a placeholder text is printed.
    struct Case {
        const char* what;
        uint32_t memArch;
        std::vector<std::string> without;
        Values fields;
        const char* regName;
        const char* line;
    } cases[] = {
        {"banked, non-secure", 0, {}, {{"CRn", 1}, {"CRm", 0}, {"opc2", 0}, {"NS", 1}, {"VALUE", 0xc50078}}, "",
         "52 clk R sctlr_ns 00c50078\n"},
        {"banked, secure", 0, {}, {{"CRn", 1}, {"VALUE", 0xc50078}}, "", "52 clk R sctlr_s 00c50078\n"},
        {"banked, no NS", 0, {"CP15_WRITE.NS"}, {{"CRn", 1}, {"VALUE", 1}}, "", "52 clk R sctlr_s 00000001\n"},
        {"not banked", 0, {}, {{"CRn", 1}, {"opc2", 2}, {"NS", 1}, {"VALUE", 0xf00000}}, "", "52 clk R cpacr 00f00000\n"},
        {"encoded", 0, {}, {{"CRn", 1}, {"opc2", 5}, {"VALUE", 7}}, "", "52 clk R c1_0_c0_5 00000007\n"},
        {"the core's name", 0, {}, {{"CRn", 1}, {"opc2", 5}, {"VALUE", 7}}, "IMPDEF", "52 clk R IMPDEF 00000007\n"},
        {"the table first", 0, {}, {{"CRn", 1}, {"opc2", 2}, {"VALUE", 7}}, "CPACR", "52 clk R cpacr 00000007\n"},
        {"no keys", 0, {"CP15_WRITE.CRm"}, {{"VALUE", 7}}, "", "52 clk R <unknown CP15 system register> 00000007\n"},
        {"protection unit", 1, {}, {{"CRn", 6}, {"CRm", 1}, {"VALUE", 0x20000000}}, "", "52 clk R drbar 20000000\n"},
        {"mair banked", 1, {}, {{"CRn", 10}, {"CRm", 2}, {"NS", 1}, {"VALUE", 1}}, "", "52 clk R mair0_ns 00000001\n"},
        {"not in the second table", 1, {}, {{"CRn", 2}, {"VALUE", 1}}, "", "52 clk R c2_0_c0_0 00000001\n"},
    };
    for (const Case& c : cases) {
        Rig rig({}, "", 0, c.memArch, c.without);
        // The last argument, false here, makes the line show VALUE; the next test passes true and
        // gets UPDATED_VALUE.
        Cp15Part part(rig.tracer, rig.of("CP15_WRITE"), nullptr, nullptr, false);
        auto record = rig.record("CP15_WRITE", c.fields);
        rig.core->putText(record, "CP15_WRITE", "REG_NAME", c.regName);
        part.recordCp15(record.data());
        EXPECT_EQ(rig.lines(part), c.line) << c.what;
    }
    // Pins the number of rows in both tables, so adding or dropping a register means changing the
    // count here too.
    size_t count = 0;
    Cp15Part::table(0, &count);
    EXPECT_EQ(count, 81u);
    Cp15Part::table(1, &count);
    EXPECT_EQ(count, 53u);
}

TEST(BervixSystemRegisterLines, DebugRegistersAndUpdatedValues) {
    Rig rig;
    Cp15Part part(rig.tracer, rig.of("CP15_WRITE"), rig.of("CP14_WRITE"), rig.of("MEMMAP_DEBUG_WRITE"), true);
    // UPDATED_VALUE is what this part prints, and it is not given here, so the line shows zeros
    // although VALUE is 1.
    auto cp14 = rig.record("CP14_WRITE", {{"CRn", 0}, {"opc1", 0}, {"CRm", 2}, {"opc2", 4}, {"VALUE", 1}});
    part.recordCp14(cp14.data());
    // The same record is changed and recorded again, and both lines appear, the first still with
    // the encoded name. A name is therefore settled when the write is recorded and does not depend
    // on the record afterwards.
    rig.core->putText(cp14, "CP14_WRITE", "REG_NAME", "DBGDSCRext");
    part.recordCp14(cp14.data());
    // Debug writes are named by address, with EXT choosing between the two prefixes, and have no
    // value on their line even though VALUE is 9.
    part.recordDebug(rig.record("MEMMAP_DEBUG_WRITE", {{"ADDR", 0x80030088}, {"EXT", 1}, {"VALUE", 9}}).data());
    part.recordDebug(rig.record("MEMMAP_DEBUG_WRITE", {{"ADDR", 0x10}, {"EXT", 0}}).data());
    part.recordCp15(rig.record("CP15_WRITE", {{"CRn", 1}, {"VALUE", 1}, {"UPDATED_VALUE", 2}}).data());
    EXPECT_EQ(rig.lines(part), "52 clk R p14c0_0_c2_4 00000000\n52 clk R DBGDSCRext 00000000\n"
                               "52 clk R ext_debug_0x80030088\n52 clk R memmap_debug_0x10\n"
                               "52 clk R sctlr_s 00000002\n");
    part.clear();
    EXPECT_EQ(rig.lines(part), "");
}

} // namespace
