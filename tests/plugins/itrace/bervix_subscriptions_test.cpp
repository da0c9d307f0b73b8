// The core tracers on fake cores: which sources the trace's switches subscribe and in which order,
// missing sources, the M profile, the lines a scripted run gives batch by batch, unbuffered
// printing, timestamps from core-local time, and the run-control lines of the debug target.

#include "plugins/itrace/bervix_parts.h"
#include "plugins/itrace/bervix_run_control.h"

#include "tests/support/fake_core_model.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bervix_subscriptions_test {

using PerComponent = BervixTrace::PerComponent;
using Values = std::map<std::string, uint64_t>;

// The braces zero the whole record first, so the string part of a numeric parameter is empty and
// not left over from the stack.
ruravi::REBOParameterValue_t number(uint32_t id, int64_t value) {
    ruravi::REBOParameterValue_t record{};
    record.parameterID = id;
    record.intValue = value;
    return record;
}

// At most one byte less than the buffer is copied. As the record starts zeroed, the last byte
// stays 0 and the string is terminated even when the value is too long, in which case it is cut.
ruravi::REBOParameterValue_t text(uint32_t id, const std::string& value) {
    ruravi::REBOParameterValue_t record{};
    record.parameterID = id;
    std::strncpy(record.stringValue, value.c_str(), sizeof record.stringValue - 1);
    return record;
}

// The eleven switches, all off; a test turns on what it needs (later values win).
std::vector<ruravi::REBOParameterValue_t> switchesOff() {
    std::vector<ruravi::REBOParameterValue_t> values;
    // Relies on the switch ids being consecutive, with both ends included. A switch numbered
    // outside this range would keep its default and could add sources to the lists the tests
    // expect.
    for (uint32_t id = bervix::kTraceInstructions; id <= bervix::kTraceGenericEvents; ++id)
        values.push_back(number(id, 0));
    // Timestamps count instructions unless a test asks for the cores' local time.
    values.push_back(number(bervix::kUseInstrCntAsTimestamp, 1));
    return values;
}

// Opens up what the tests need of the trace: its constructors and the variant marker. The marker
// matters for the run-control lines, as a trace without it writes none at a stop.
class Trace : public BervixTrace {
public:
    using BervixTrace::BervixTrace;
    void mark() { setVariantMarker(true); }
};

// The class a tracer made for a source (the last one asked for).
vltest::FakeEventClass& subscribed(vltest::FakeTraceComponent& core, const std::string& source) {
    // The source must have been asked for at least once, because back() on an empty list is
    // undefined. Call this after setupPerComponent, with a switch on that subscribes the source.
    vltest::FakeTraceSource& made = core.source(source);
    return *made.eventClass(made.requestedMasks.back());
}

// Fires a record of the tracer's class of the source; texts go into variable-size fields. Fields
// the class lacks are left out.
void fire(vltest::FakeTraceComponent& core, const std::string& source, const Values& values,
          const std::map<std::string, std::string>& texts = {}) {
    vltest::FakeEventClass& made = subscribed(core, source);
    std::vector<uint8_t> record = made.record();
    for (const auto& value : values)
        if (made.getFieldIndex(value.first.c_str()) >= 0) made.putValue(record, value.first, value.second);
    for (const auto& t : texts) {
        if (made.getFieldIndex(t.first.c_str()) < 0) continue;
        // The terminating 0 is part of the field, so the text reads as a C string. Raw data must
        // therefore not go through `texts`: four data bytes would arrive as five.
        std::vector<uint8_t> bytes(t.second.begin(), t.second.end());
        bytes.push_back(0);
        made.put(record, t.first, bytes);
    }
    made.fire(record);
}

// What CORE_INFO answers with: the profile and memory architecture.
void setCoreInfo(vltest::FakeTraceComponent& core, uint64_t profile) {
    // Has to run before setupPerComponent, which dumps the state of CORE_INFO and fails when there
    // is none.
    auto* info = static_cast<vltest::FakeEventClass*>(core.source("CORE_INFO").createEventClass(0xf));
    // The state first becomes a full blank record and only then gets its field, since putValue
    // writes into bytes that must already exist.
    info->state = info->record();
    info->putValue(info->state, "ARCH_PROFILE", profile);
}

// Names come in the order of the tracer's own list. Sources registered outside that list do not
// show up: PERIODIC, or INST when it only serves the local time, have to be checked through their
// callback counts.
std::vector<std::string> listedSources(const PerComponent& tracer) {
    std::vector<std::string> names;
    for (const PerComponent::Subscription& s : tracer.subscriptions())
        names.push_back(s.eventClass->getEventSource()->getName());
    return names;
}

// Holds one trace at a time together with the cores it listened to. make() replaces the trace,
// traced() also sets the tracer up and activates it, and log() gives the text written so far. A
// test that loops over cases calls make() again for each, while the cores of earlier cases stay
// alive in cores_.
class BervixSubscriptions : public testing::Test {
protected:
    // A trace writing to t.log, and a tracer of the core with the given switches.
    PerComponent* make(std::vector<ruravi::REBOParameterValue_t> values, vltest::FakeTraceComponent& core,
                       const std::string& name = "") {
        values.push_back(text(bervix::kTraceFile, dir_.file("t.log")));
        // The new trace is constructed before reset() destroys the old one, so for a moment both
        // exist. The old one still finds its core alive, because keep() never drops a core.
        trace_.reset(new Trace("TRACE.bervix", uint32_t(values.size()), values.data()));
        return add(core, name);
    }
    // A tracer set up with the switches off but `settings`, and activated when asked; null when
    // the set-up failed.
    PerComponent* traced(vltest::FakeTraceComponent& core, std::vector<std::pair<uint32_t, int64_t>> settings,
                         bool activate = true) {
        std::vector<ruravi::REBOParameterValue_t> values = switchesOff();
        // Appended after the switches that are off, so that these win.
        for (const auto& setting : settings)
            values.push_back(number(setting.first, setting.second));
        PerComponent* tracer = make(values, core);
        // Activation is tried only after a successful set-up. Tests that look at nothing but the
        // subscriptions pass false for `activate`.
        if (!trace_->setupPerComponent(tracer) || (activate && !tracer->activate())) return nullptr;
        return tracer;
    }
    PerComponent* add(vltest::FakeTraceComponent& core, const std::string& name) {
        return trace_->addTracer(trace_->createPerComponent(&core.trace, name, trace_->output()));
    }
    std::string log() {
        // Without the flush, lines already printed could still sit in the output's buffer and be
        // missing from the file. A test that wants to know what reached the disk unaided reads the
        // file directly instead.
        bervix::flushOutput(trace_->output());
        return vltest::readFile(dir_.file("t.log"));
    }
    // Kept until the trace is gone: the trace leaves its cores' sources when destroyed.
    vltest::FakeTraceComponent* keep(std::unique_ptr<vltest::FakeTraceComponent> core) {
        // The vector owns the core through a pointer, so the address handed out stays valid when
        // later cores make the vector grow.
        cores_.push_back(std::move(core));
        return cores_.back().get();
    }
    vltest::TempDir dir_;
    std::vector<std::unique_ptr<vltest::FakeTraceComponent>> cores_;
    // Declared last and so destroyed first: while the trace goes, its cores and the directory of
    // its log still exist. Moving it above cores_ would let it leave sources that are already
    // gone.
    std::unique_ptr<Trace> trace_;
};

// Each list starts with INST_START and INST_END, and SYNC comes last unless "<sync>" gives it an
// earlier place. kTraceGenericEvents thus expects INST_START, INST_END, SYNC, EVENT. The last row
// names the events switch before the instructions switch and still expects INST first: the order
// is the trace's own, not that of the parameters.
TEST_F(BervixSubscriptions, EachSwitchSubscribesItsSourcesInOrder) {
    const std::vector<std::string> start = {"INST_START", "INST_END"};
    const struct {
        std::vector<uint32_t> on;
        std::vector<std::string> listed; // between the instruction start and end and SYNC
    } cases[] = {
        {{}, {}},
        {{bervix::kTraceInstructions}, {"INST", "CCFAIL"}},
        {{bervix::kTraceCoreRegisters}, {"CORE_REGS", "CPSR", "SPSR"}},
        {{bervix::kTraceVfp}, {"VFP_S_REGS", "VFP_D_REGS", "VFP_Q_REGS", "VFP_SYS_REGS"}},
        {{bervix::kTraceCp15}, {"CP15_WRITE", "CP14_WRITE", "MEMMAP_DEBUG_WRITE"}},
        {{bervix::kTraceLoadsStores},
         {"CORE_LOADS", "DATA_CACHE_ZERO", "DATA_CACHE_SET_ALLOC_TAGS", "CORE_STORES", "CORE_ENDIAN"}},
        {{bervix::kTraceTagLoadsStores}, {"MEMTAG_LOADS", "MEMTAG_STORES"}},
        {{bervix::kTraceBusAccesses}, {}},
        {{bervix::kTraceEvents}, {"EXCEPTION", "EXCEPTION_END", "MODE_CHANGE", "SYSCALL"}},
        {{bervix::kTraceBranches}, {"BRA_DIR", "BRA_INDIR", "EXCEPTION_RETURN"}},
        {{bervix::kTraceGenericEvents}, {"<sync>", "EVENT"}},
        {{bervix::kTraceEvents, bervix::kTraceInstructions},
         {"INST", "CCFAIL", "EXCEPTION", "EXCEPTION_END", "MODE_CHANGE", "SYSCALL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.on));
        auto core = keep(vltest::makeFakeCore());
        setCoreInfo(*core, 0);
        std::vector<ruravi::REBOParameterValue_t> values = switchesOff();
        for (uint32_t id : c.on)
            values.push_back(number(id, 1));
        PerComponent* tracer = make(values, *core);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(trace_->setupPerComponent(tracer));
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
        std::vector<std::string> expected = start;
        bool synced = false;
        for (const std::string& name : c.listed)
            if (name == "<sync>") {
                expected.push_back("SYNC");
                synced = true;
            } else {
                expected.push_back(name);
            }
        // Rows without the marker get SYNC at the end, so every row expects it exactly once.
        if (!synced) expected.push_back("SYNC");
        EXPECT_EQ(expected, listedSources(*tracer));
        // PERIODIC, and INST for the local time when instructions are off, are registered at once.
        EXPECT_EQ(1u, subscribed(*core, "PERIODIC").callbacks());
        const bool instructions =
            std::find(c.on.begin(), c.on.end(), uint32_t(bervix::kTraceInstructions)) != c.on.end();
        // With instructions on, INST is one of the listed subscriptions and has no callback yet,
        // as nothing here activates the tracer.
        EXPECT_EQ(instructions ? 0u : 1u, subscribed(*core, "INST").callbacks());
        EXPECT_FALSE(tracer->active());
    }
}

// The wording of a message does not decide the result. Without SYSCALL an error is printed and the
// set-up still succeeds, with less detail in exception lines; without INST_START or PERIODIC it
// fails. A missing VFP_S_REGS is not mentioned at all.
TEST_F(BervixSubscriptions, MissingSourcesAreAnErrorAWarningOrNothing) {
    const struct {
        const char* dropped;
        uint32_t on;
        bool result;
        const char* message;
    } cases[] = {
        {"INST_START", bervix::kTraceInstructions, false, "Error: Could not find INST_START source\n"},
        {"VFP_S_REGS", bervix::kTraceVfp, true, ""},
        {"CORE_REGS", bervix::kTraceCoreRegisters, true, "Warning: Could not find CORE_REGS source\n"},
        {"SYSCALL", bervix::kTraceEvents, true,
         "Error: Could not find SYSCALL source\n"
         "SYSCALL trace not available. Exception value field will be incomplete.\n"},
        {"PERIODIC", bervix::kTraceInstructions, false, "Error: Could not find PERIODIC source\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dropped);
        auto core = keep(vltest::makeFakeCore());
        setCoreInfo(*core, 0);
        // The source has to go before the set-up, which is when the tracer looks for it.
        core->drop(c.dropped);
        std::vector<ruravi::REBOParameterValue_t> values = switchesOff();
        values.push_back(number(c.on, 1));
        PerComponent* tracer = make(values, *core);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.result, trace_->setupPerComponent(tracer));
        EXPECT_EQ(c.message, testing::internal::GetCapturedStderr());
    }
}

TEST_F(BervixSubscriptions, ACoreInfoSourceThatAnswersNothingFailsTheSetUp) {
    auto core = keep(vltest::makeFakeCore());
    // No setCoreInfo here, so CORE_INFO exists but has no state to dump. That is a failure of its
    // own, with another message than a source that cannot be found.
    PerComponent* tracer = make(switchesOff(), *core);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(trace_->setupPerComponent(tracer));
    EXPECT_EQ("Error: Dumping state of CORE_INFO failed.\n", testing::internal::GetCapturedStderr());
}

TEST_F(BervixSubscriptions, AnMProfileCoreSubscribesXpsrAndNoSystemRegisters) {
    std::vector<vltest::FakeFieldRow> rows = vltest::coreSourceRows();
    rows.push_back({"XPSR", "VALUE", YOL::v1::FIELD_TYPE_UNSIGNED, 4, 0});
    auto& core = *keep(std::make_unique<vltest::FakeTraceComponent>("cpu0", "VELORA_CM_CP55", rows));
    // Gives the profile numbers their names on this core: the 1 set next stands for "M".
    core.field("CORE_INFO", "ARCH_PROFILE").enums = {{0, "AR"}, {1, "M"}, {2, "A64"}};
    setCoreInfo(core, 1);
    PerComponent* tracer = traced(core, {{bervix::kTraceCoreRegisters, 1}, {bervix::kTraceCp15, 1}}, false);
    ASSERT_NE(nullptr, tracer);
    EXPECT_EQ(PerComponent::kProfileM, tracer->archProfile());
    // Compared with the other profile, XPSR takes the place of CPSR and SPSR after CORE_REGS, and
    // the CP15 switch, though on, adds none of its three sources.
    EXPECT_EQ((std::vector<std::string>{"INST_START", "INST_END", "CORE_REGS", "XPSR", "SYNC"}),
              listedSources(*tracer));
}

TEST_F(BervixSubscriptions, UpdatedRegistersShowTheUpdatedValue) {
    for (const bool updated : {false, true}) {
        auto core = keep(vltest::makeFakeCore());
        setCoreInfo(*core, 0);
        PerComponent* tracer =
            traced(*core, {{bervix::kTraceCp15, 1}, {bervix::kUpdatedRegisters, updated}, {bervix::kUnbuffered, 1}});
        ASSERT_NE(nullptr, tracer);
        // The counter is the timestamp here, hence "3 clk" on each line.
        trace_->instructionCounter = 3;
        // A key without a name in the table: the line shows the register's own name.
        fire(*core, "CP15_WRITE", {{"CRn", 15}, {"opc1", 7}, {"VALUE", 0x11}, {"UPDATED_VALUE", 0x22}},
             {{"REG_NAME", "SCTLR"}});
        fire(*core, "CP14_WRITE", {{"VALUE", 0x33}, {"UPDATED_VALUE", 0x44}}, {{"REG_NAME", "DBGDSCR"}});
        fire(*core, "CP14_WRITE", {{"VALUE", 0x55}, {"UNDEF", 1}}, {{"REG_NAME", "DBGX"}}); // not traced
        // UPDATED_VALUE replaces VALUE for both sources: SCTLR shows 22 instead of 11 and DBGDSCR
        // 44 instead of 33. The third write, marked UNDEF, leaves no line in either mode.
        EXPECT_EQ(updated ? "3 clk R SCTLR 00000022\n3 clk R DBGDSCR 00000044\n"
                          : "3 clk R SCTLR 00000011\n3 clk R DBGDSCR 00000033\n",
                  log());
        tracer->deactivate();
    }
}

// One step of a scripted run: set the instruction counter, then fire a record.
struct Step {
    uint64_t count;
    const char* source;
    Values values;
    std::map<std::string, std::string> texts;
};

// Gives the line "IT (0) 00008000 e3a00001 A svc_s": INST_COUNT is the number in brackets, then
// come PC and OPCODE, ISET 0 shows as A, and MODE 0x13 with NS 0 as svc_s. The text after the
// colon is not in here; it comes from DISASS.
const Values kInst = {{"PC", 0x8000}, {"OPCODE", 0xe3a00001}, {"ISET", 0}, {"MODE", 0x13}, {"NS", 0},
                      {"INST_COUNT", 0}};

void run(vltest::FakeTraceComponent& core, BervixTrace& trace, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        // Set before the record is fired, because the handlers read the counter during the call,
        // for the window as well as for the timestamp.
        trace.instructionCounter = step.count;
        fire(core, step.source, step.values, step.texts);
    }
}

// In the first case INST and CORE_REGS at count 5 stay pending until INST_START, which writes both
// lines together. The instruction at 6 is written by its INST_END. SYSCALL and EXCEPTION then
// write nothing by themselves: EXCEPTION_END brings one line, in which the immediate 0x12 of
// SYSCALL forms the upper half of the value 0000001200000003.
TEST_F(BervixSubscriptions, ScriptedRunsGiveTheirBatches) {
    const std::map<std::string, std::string> mov = {{"DISASS", "MOV r0,#1"}};
    // In the second case the window starts at 5. The message at count 1 is kept, while the
    // instruction at 1 is lost for good. The instruction at 10 writes "early", stamped 10 and not
    // 1, and is itself written when the next event comes. The text "late" is still pending when
    // the case ends, so no log holds it.
    const struct {
        const char* name;
        bool unbuffered;
        std::vector<Step> steps;
        // The log after each step.
        std::vector<std::string> logs;
    } cases[] = {
        {"an instruction's lines end at the next instruction event",
         false,
         {{5, "INST", kInst, mov},
          {5, "CORE_REGS", {{"PHYS_ID", 0}, {"VALUE", 7}}, {}},
          {5, "INST_START", {}, {}},
          {6, "INST", kInst, mov},
          {6, "INST_END", {}, {}},
          {6, "SYSCALL", {{"IMM", 0x12}}, {}},
          {6, "EXCEPTION", {{"PC", 0x8004}, {"VECTOR", 8}}, {}},
          {6, "EXCEPTION_END", {}, {}}},
         {"", "", "5 clk IT (0) 00008000 e3a00001 A svc_s : MOV r0,#1\n5 clk R r0 00000007\n",
          "", "6 clk IT (0) 00008000 e3a00001 A svc_s : MOV r0,#1\n", "", "",
          "6 clk E 00008004 0000001200000003 CoreEvent_SupervisorCall\n"}},
        {"a message outside the window comes with the next batch",
         false,
         {{1, "EVENT", {}, {{"MESSAGE", "early"}}},
          {1, "INST", kInst, mov},
          {10, "INST", kInst, mov},
          {10, "EVENT", {}, {{"MESSAGE", "late"}}}},
         {"", "", "10 clk EV early\n", "10 clk IT (0) 00008000 e3a00001 A svc_s : MOV r0,#1\n"}},
        {"unbuffered writes each event at once",
         true,
         {{10, "INST", kInst, mov}, {10, "CORE_REGS", {{"PHYS_ID", 1}, {"VALUE", 9}}, {}}},
         {"10 clk IT (0) 00008000 e3a00001 A svc_s : MOV r0,#1\n", "10 clk R r1 00000009\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto core = keep(vltest::makeFakeCore());
        setCoreInfo(*core, 0);
        PerComponent* tracer = traced(*core, {{bervix::kTraceInstructions, 1},
                                              {bervix::kTraceCoreRegisters, 1},
                                              {bervix::kTraceEvents, 1},
                                              {bervix::kTraceGenericEvents, 1},
                                              {bervix::kStartInstructionCount, 5},
                                              // The window reads the trace's counter, which the
                                              // script sets.
                                              {bervix::kInstructionCountIsPerTarget, 0},
                                              {bervix::kUnbuffered, c.unbuffered}});
        ASSERT_NE(nullptr, tracer);
        std::string written;
        for (size_t n = 0; n < c.steps.size(); ++n) {
            // One step at a time, so that the log can be compared after each and a line that comes
            // too early or too late is tied to its step.
            run(*core, *trace_, {c.steps[n]});
            // An entry of `logs` is what its step adds; `written` is the whole file up to here.
            written += c.logs[n];
            // Unbuffered output is on disk without anyone flushing it.
            if (c.unbuffered) {
                // Has to come before log(), whose flush would hide output that had not reached the
                // file.
                EXPECT_EQ(written, vltest::readFile(dir_.file("t.log"))) << n;
            }
            EXPECT_EQ(written, log()) << n;
        }
        tracer->deactivate();
    }
}

// The stamp is the scheduler's time plus the LOCAL_TIME of the last instruction: 1000 for a, 1000
// + 30 for b, 5000 for c and 5000 + 12 for d. The first row gives the same times with no
// instruction lines, so INST is heard for its time even when instructions are off. In the last row
// the counter, 7 throughout, replaces all of this.
TEST_F(BervixSubscriptions, TimestampsFollowTheCoresLocalTime) {
    const struct {
        bool instructions;
        bool countAsTimestamp;
        const char* expected;
    } cases[] = {
        {false, false, "1000 ps EV a\n1030 ps EV b\n5000 ps EV c\n5012 ps EV d\n"},
        {true, false,
         "1000 ps EV a\n1030 ps IT (0) 00008000 e3a00001 A svc_s : MOV r0,#1\n1030 ps EV b\n5000 ps EV c\n"
         "5012 ps IT (0) 00008000 e3a00001 A svc_s : MOV r0,#1\n5012 ps EV d\n"},
        {false, true, "7 clk EV a\n7 clk EV b\n7 clk EV c\n7 clk EV d\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.instructions) + std::to_string(c.countAsTimestamp));
        auto core = keep(vltest::makeFakeCore());
        setCoreInfo(*core, 0);
        std::vector<ruravi::REBOParameterValue_t> values = switchesOff();
        values.push_back(number(bervix::kTraceGenericEvents, 1));
        values.push_back(number(bervix::kTraceInstructions, c.instructions));
        values.push_back(number(bervix::kUseInstrCntAsTimestamp, c.countAsTimestamp));
        values.push_back(number(bervix::kUnbuffered, 1));
        // traced() is no use here, as it sets up and activates in one go and leaves no room for
        // handing over the scheduler and fixing the timestamp unit in between.
        PerComponent* tracer = make(values, *core);
        vltest::FakeScheduler scheduler;
        scheduler.advance(1000);
        trace_->setScheduler(&scheduler);
        ASSERT_TRUE(trace_->setupPerComponent(tracer));
        trace_->fixTimestampUnit();
        ASSERT_TRUE(tracer->activate());
        trace_->instructionCounter = 7;
        const std::map<std::string, std::string> mov = {{"DISASS", "MOV r0,#1"}};
        Values inst = kInst;
        fire(*core, "EVENT", {}, {{"MESSAGE", "a"}});
        inst["LOCAL_TIME"] = 30;
        fire(*core, "INST", inst, mov);
        fire(*core, "EVENT", {}, {{"MESSAGE", "b"}});
        // After the SYNC and the advance to 5000, the 30 of the last instruction no longer counts:
        // c reads 5000, not 5030, until the next INST brings its 12.
        fire(*core, "SYNC", {});
        scheduler.advance(4000);
        fire(*core, "EVENT", {}, {{"MESSAGE", "c"}});
        inst["LOCAL_TIME"] = 12;
        fire(*core, "INST", inst, mov);
        fire(*core, "EVENT", {}, {{"MESSAGE", "d"}});
        EXPECT_EQ(c.expected, log());
        tracer->deactivate();
    }
}

TEST_F(BervixSubscriptions, StoreSourcesAreReadAtTheirOwnOffsets) {
    // NV2 stores laid out unlike CORE_STORES: DATA first, the address last.
    std::vector<vltest::FakeFieldRow> rows = vltest::coreSourceRows();
    using U = vltest::FakeFieldRow;
    const uint32_t u = YOL::v1::FIELD_TYPE_UNSIGNED, e = YOL::v1::FIELD_TYPE_ENUM, b = YOL::v1::FIELD_TYPE_BOOL;
    for (const U& row : std::vector<U>{{"NV2_CORE_STORES", "DATA", u, 0, 256},
                                       {"NV2_CORE_STORES", "PADDR_TAG", u, 1, 0},
                                       {"NV2_CORE_STORES", "ELEMENT_SIZE", u, 2, 0},
                                       {"NV2_CORE_STORES", "SIZE", u, 2, 0},
                                       {"NV2_CORE_STORES", "TRANS", b, 1, 0},
                                       {"NV2_CORE_STORES", "LOCK", e, 1, 0},
                                       {"NV2_CORE_STORES", "RESPONSE", e, 1, 0},
                                       {"NV2_CORE_STORES", "VADDR", u, 8, 0}})
        rows.push_back(row);
    auto& core = *keep(std::make_unique<vltest::FakeTraceComponent>("cpu0", "VELORA_CA_CORE", rows));
    setCoreInfo(core, 0);
    PerComponent* tracer = traced(core, {{bervix::kTraceLoadsStores, 1}, {bervix::kUnbuffered, 1}});
    ASSERT_NE(nullptr, tracer);
    trace_->instructionCounter = 2;
    // Lowest byte first: as one element of four bytes this prints as 12345678.
    const std::vector<uint8_t> data = {0x78, 0x56, 0x34, 0x12};
    for (const char* source : {"CORE_STORES", "NV2_CORE_STORES"}) {
        // The record is filled by hand because fire() would append a 0 to DATA. Fields are set by
        // name, so the same code fits both layouts, and a reader that used the offsets of
        // CORE_STORES for the NV2 record would print something else.
        vltest::FakeEventClass& made = subscribed(core, source);
        std::vector<uint8_t> record = made.record();
        made.putValue(record, "VADDR", 0x1000);
        made.putValue(record, "RESPONSE", 1);
        made.putValue(record, "SIZE", 4);
        made.putValue(record, "ELEMENT_SIZE", 4);
        made.put(record, "DATA", data);
        made.fire(record);
    }
    const std::string line = "2 clk MW4 00001000 12345678\n";
    // One identical line per source. SIZE gives the 4 of MW4 and VADDR the address.
    EXPECT_EQ(line + line, log());
    tracer->deactivate();
}

// A line carries the counter less one: a stop at 10 prints 9. After running again, a stop at 10 or
// 11 adds no line, while one at 13 prints 12. Mode 2 is reported as a breakpoint, and a trace
// without the marker stays silent. With a file per component each core's file gets the line under
// the core's own name instead of REBO.
TEST_F(BervixSubscriptions, RunControlFollowsStopRunAndBreakpoint) {
    const struct {
        bool marker;
        bool perCore;
        std::vector<std::pair<uint32_t, uint64_t>> changes; // mode, instruction counter
        std::vector<std::string> expected;                  // per output
    } cases[] = {
        {true, false, {{0, 10}, {1, 10}, {0, 10}}, {"9 clk REBO E simulation_stopped\n"}},
        {true, false, {{0, 10}, {1, 10}, {0, 11}}, {"9 clk REBO E simulation_stopped\n"}},
        {true, false, {{2, 10}, {1, 10}, {0, 13}, {7, 20}},
         {"9 clk REBO E simulation_breakpoint_hit\n12 clk REBO E simulation_stopped\n"}},
        {false, false, {{0, 10}, {1, 10}, {0, 20}}, {""}},
        {true, true, {{0, 10}, {1, 10}, {0, 10}},
         {"9 clk cpu0 E simulation_stopped\n", "9 clk cpu1 E simulation_stopped\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.marker) + std::to_string(c.perCore) + " " + std::to_string(c.changes.size()));
        auto first = keep(vltest::makeFakeCore("cpu0")), second = keep(vltest::makeFakeCore("cpu1"));
        // No set-up and no activation: the run-control lines need only a tracer with an output.
        PerComponent* a = make({}, *first, c.perCore ? "cpu0" : "");
        if (c.marker) trace_->mark();
        std::vector<std::string> files = {dir_.file("t.log")};
        if (c.perCore) {
            PerComponent* b = add(*second, "cpu1");
            files = {dir_.file("cpu0.log"), dir_.file("cpu1.log")};
            a->setOutput(bervix::makeOutputHandle(std::fopen(files[0].c_str(), "w")));
            b->setOutput(bervix::makeOutputHandle(std::fopen(files[1].c_str(), "w")));
            // The per-core choice is read from the trace; set it as registration would.
            ruravi::REBOParameterValue_t perComp = number(bervix::kTraceFilePerComp, 1);
            trace_->SetParameterValues(1, &perComp, nullptr);
        }
        // One callback serves the whole sequence, since it remembers the last mode between
        // changes.
        BervixREBOCallback callback(trace_.get());
        for (const auto& change : c.changes) {
            trace_->instructionCounter = change.second;
            callback.modeChange(change.first, 0);
        }
        // Mode 7 is not taken over. The third case ends with {0, 13}, {7, 20}, so the mode
        // remembered is the 0 before it.
        EXPECT_EQ(c.changes.back().first == 7 ? c.changes[c.changes.size() - 2].first : c.changes.back().first,
                  callback.lastMode());
        // The files are read directly below, so the lines must leave the outputs' buffers first.
        for (const auto& tracer : trace_->tracers())
            bervix::flushOutput(tracer->output());
        for (size_t n = 0; n < files.size(); ++n)
            EXPECT_EQ(c.expected[n], vltest::readFile(files[n])) << n;
        for (const auto& tracer : trace_->tracers())
            tracer->setOutput(nullptr);
    }
}

TEST_F(BervixSubscriptions, TheFormatterWrapperPrintsAtOnceOnlyWhenUnbuffered) {
    for (const bool unbuffered : {false, true}) {
        auto core = keep(vltest::makeFakeCore());
        setCoreInfo(*core, 0);
        PerComponent* tracer = traced(*core, {{bervix::kTraceGenericEvents, 1}, {bervix::kUnbuffered, unbuffered}});
        ASSERT_NE(nullptr, tracer);
        trace_->instructionCounter = 8;
        vltest::FakeEventClass& event = subscribed(*core, "EVENT");
        // Built here and passed to runFormatter directly; fire() would go through the registered
        // callback instead.
        std::vector<uint8_t> record = event.record();
        event.put(record, "MESSAGE", {'f', 0});
        // The cast holds only for this index, under which the tracer keeps its generic event part.
        auto* part = static_cast<bervix::GenericEventPart*>(tracer->part(PerComponent::kGenericEventPart));
        // The lambda records the event and then yields 42, which shows that the wrapper hands the
        // formatter's result back unchanged.
        const int result = tracer->runFormatter([&](const uint8_t* r) { return part->record(r), 42; }, record.data());
        EXPECT_EQ(42, result);
        // Read without log(), as a flush would blur what the wrapper itself wrote. In the buffered
        // case the line is still pending and the file is empty.
        EXPECT_EQ(unbuffered ? "8 clk EV f\n" : "", vltest::readFile(dir_.file("t.log"))) << unbuffered;
        tracer->deactivate();
    }
}

TEST_F(BervixSubscriptions, AStopFlushesWhatTheOutputHolds) {
    auto core = keep(vltest::makeFakeCore());
    setCoreInfo(*core, 0);
    PerComponent* tracer = traced(*core, {{bervix::kTraceGenericEvents, 1}});
    ASSERT_NE(nullptr, tracer);
    trace_->instructionCounter = 4;
    fire(*core, "EVENT", {}, {{"MESSAGE", "m"}});
    // Moves the pending message on to the output; the stop below then has to bring it to disk, as
    // the file is read without a flush. The trace has no marker, so the stop adds no line of its
    // own.
    trace_->flushAll();
    BervixREBOCallback callback(trace_.get());
    callback.modeChange(0, 0);
    EXPECT_EQ("4 clk EV m\n", vltest::readFile(dir_.file("t.log")));
    tracer->deactivate();
}

} // namespace bervix_subscriptions_test
