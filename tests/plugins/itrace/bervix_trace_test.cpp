// The instruction trace's plug-in frame: its factory and records, its faces, the parameter rules
// and the shared output.

#include "plugins/itrace/bervix_trace.h"

#include "plugins/itrace/bervix_per_component.h"

#include "framework/component/rebo_types.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace bervix_trace_test {

namespace {

using ruravi::REBOParameterInfo_t;
using ruravi::REBOParameterValue_t;

// Asks the entry object anew on each call. That works because the entry is one static object, so
// every test reaches the same factory and nothing has to be freed here.
YOL::v1::PluginFactory* factory() {
    return static_cast<YOL::v1::PluginFactory*>(BervixTrace_GetCAInterface()->ObtainInterface("PluginFactory0", 1,
                                                                                                nullptr));
}

// Fills both the number and the text, since one record type serves numeric and string parameters.
// The record starts zeroed and the copy stops one byte short of the field, so the text stays
// terminated: the 1030 characters used further down arrive as 1023.
REBOParameterValue_t value(uint32_t id, int64_t number, const std::string& text = "") {
    REBOParameterValue_t record{};
    record.parameterID = id;
    record.intValue = number;
    std::strncpy(record.stringValue, text.c_str(), sizeof record.stringValue - 1);
    return record;
}

// A trace is ended through Release, not delete. Tests call reset() on the pointer to choose the
// moment when the trace gives up its output, which is what flushes and closes a file before it is
// read back.
struct TraceDeleter {
    void operator()(BervixTrace* trace) const { trace->Release(); }
};
using TracePtr = std::unique_ptr<BervixTrace, TraceDeleter>;

// An instance made by the factory, as the host makes it.
TracePtr instantiate(std::vector<REBOParameterValue_t> values = {}) {
    // An empty list is passed as count 0 with a null array, so instantiate() also covers a host
    // that has no values to give.
    ruravi::CAInterface* made =
        factory()->Instantiate("TRACE.bervix", uint32_t(values.size()), values.empty() ? nullptr : values.data());
    // The factory hands out a general interface, so the instance face is looked up by name first.
    // The downcast to the concrete class then goes through PluginInstance, which lets the compiler
    // adjust the address; it holds because this factory makes BervixTrace objects.
    auto* instance = static_cast<YOL::v1::PluginInstance*>(made->ObtainInterface("PluginInstance0", 1, nullptr));
    return TracePtr(static_cast<BervixTrace*>(instance));
}

// Reads one parameter back through the public face. The record starts at -1, a value no test
// expects, so a read that left it untouched would show. EXPECT is used because the ASSERT macros
// cannot appear in a function that returns a value.
int64_t current(BervixTrace& trace, uint32_t id) {
    REBOParameterValue_t record = value(id, -1);
    uint32_t done = 0;
    EXPECT_EQ(ruravi::REBO_STATUS_OK, trace.GetParameterValues(1, &done, &record));
    return record.intValue;
}

// Returns the status unchecked so that tests can expect refusals as well. The order of the list
// matters: values are applied front to back, and a refused one ends the walk.
ruravi::REBOReturn_t write(BervixTrace& trace, std::vector<REBOParameterValue_t> values) {
    return trace.SetParameterValues(uint32_t(values.size()), values.data(), nullptr);
}

TEST(BervixFactory, IsOneStaticObjectWithItsInterfaces) {
    ruravi::CAInterface* entry = BervixTrace_GetCAInterface();
    EXPECT_EQ(entry, BervixTrace_GetCAInterface());
    // Starts at 7 so that the 1 expected below must have been written by the lookup.
    uint32_t revision = 7;
    EXPECT_NE(nullptr, entry->ObtainInterface("PluginFactory0", 1, &revision));
    EXPECT_EQ(1u, revision);
    // A revision above the one the factory offers is refused, while revision 1 was granted just
    // before.
    EXPECT_EQ(nullptr, entry->ObtainInterface("PluginFactory0", 2, nullptr));
    EXPECT_NE(nullptr, entry->ObtainInterface("ruravi.CAInterfaceRegistry", 0, nullptr));
    EXPECT_EQ(nullptr, entry->ObtainInterface("", 0, nullptr));
    // The factory object does not answer for the instance face; that one is reached through the
    // object Instantiate returns.
    EXPECT_EQ(nullptr, entry->ObtainInterface("PluginInstance0", 0, nullptr));
    EXPECT_STREQ("TRACE", factory()->GetType());
}

TEST(BervixFactory, PublishesTheFrameRecordsInOrder) {
    BervixTracePluginFactory frame; // the layers above add their records behind these
    ASSERT_EQ(25u, frame.GetNumberOfParameters());
    EXPECT_EQ(ruravi::REBO_STATUS_IllegalArgument, frame.GetParameterInfos(nullptr));
    // GetParameterInfos takes no length, so the caller must provide room for as many records as
    // GetNumberOfParameters reports. The ASSERT on 25 above therefore has to come first.
    std::vector<REBOParameterInfo_t> infos(25);
    ASSERT_EQ(ruravi::REBO_STATUS_OK, frame.GetParameterInfos(infos.data()));
    const char* names[] = {"trace-file", "trace-file-per-comp", "trace-inst-stem", "trace_instructions",
                           "trace_core_registers", "trace_vfp", "trace_mask_s_regs", "trace_cp15",
                           "trace_loads_stores", "trace_tag_loads_stores", "trace_bus_accesses", "trace_events",
                           "trace_branches", "trace_generic_events", "start-instruction-count",
                           "end-instruction-count", "quantum-size", "loadstore-display-width", "updated-registers",
                           "quiet", "unbuffered", "trace_aarch64_vfp_full_width",
                           "instruction-count-is-per-target", "use_instr_cnt_as_timestamp",
                           "use_inst_end_for_inst_counter"};
    // Flags defaulting to true: 3, 4, 5, 7, 8, 9, 11, 22.
    const uint32_t trueFlags = (1u << 3) | (1u << 4) | (1u << 5) | (1u << 7) | (1u << 8) | (1u << 9) | (1u << 11) |
                               (1u << 22);
    // A record's id equals its position. Reading infos from a start index relies on this: index 20
    // yields id 20.
    for (uint32_t i = 0; i < 25; ++i) {
        const REBOParameterInfo_t& info = infos[i];
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(i, info.id);
        EXPECT_STREQ(names[i], info.name);
        EXPECT_STREQ("", info.defaultString);
        // Only trace-file is published as a run-time parameter. The flag does not gate
        // SetParameterValues, though: the run-time tests below change other parameters, such as 14
        // and 16, and they take effect.
        EXPECT_EQ(i == 0 ? 1u : 0u, info.isRunTime);
        if (info.dataType == ruravi::REBO_PARAM_BOOL) {
            EXPECT_EQ(0, info.minValue);
            EXPECT_EQ(1, info.maxValue);
            // Bit i of the mask is the expected default of flag i. For example, bit 7 is set, so
            // trace_cp15 defaults to 1, and bit 6 is clear, so trace_mask_s_regs defaults to 0.
            EXPECT_EQ((trueFlags >> i) & 1, uint32_t(info.defaultValue));
        }
    }
    EXPECT_EQ(ruravi::REBO_PARAM_STRING, infos[0].dataType);
    EXPECT_EQ(1, infos[0].defaultValue);
    EXPECT_EQ(0, infos[2].defaultValue);
    EXPECT_STREQ("Trace output file (default is empty string. Empty string means stdout unless YOL_BERVIX_LOG is "
                 "set. STDOUT means stdout. STDERR means stderr. Setting this parameter at runtime causes the current "
                 "trace file to be flushed and closed and a new one to be opened. Writing at runtime, STDOUT, "
                 "STDERR and YOL_BERVIX_LOG are not supported when trace-file-per-comp=1.",
                 infos[0].description);
    EXPECT_STREQ("Trace events as they arrive, and flush each fwrite. Prints 'IT' even when should be 'IS'.",
                 infos[20].description);
    // These bounds are the ones run-time writes are held to: for the quantum, 0x7fffffff is
    // accepted while 0 and 0x80000000 are refused.
    EXPECT_EQ(0x7fffffffffffffffLL, infos[15].maxValue);
    EXPECT_EQ(1, infos[16].minValue);
    EXPECT_EQ(0x7fffffff, infos[16].maxValue);
    EXPECT_EQ(10000, infos[16].defaultValue);
    EXPECT_EQ(4, infos[17].defaultValue);
    EXPECT_EQ(64, infos[17].maxValue);
}

TEST(BervixFaces, AnswerFromTheInstanceRegistry) {
    TracePtr trace = instantiate();
    EXPECT_STREQ("TRACE.bervix", trace->GetName());
    uint32_t revision = 9;
    // The expected pointer is made with a cast because a base class of an object with several
    // bases can sit at a different address from the object itself. The lookup must return the
    // address of that base.
    EXPECT_EQ(static_cast<YOL::v0::ParameterInterface*>(trace.get()),
              trace->ObtainInterface("ParameterInterface0", 0, &revision));
    EXPECT_EQ(0u, revision);
    EXPECT_EQ(static_cast<ToggleInterface::ToggleYOLInterface*>(trace.get()),
              trace->ObtainInterface("ToggleYOLInterface", 0, nullptr));
    EXPECT_NE(nullptr, trace->ObtainInterface("ruravi.CAInterfaceRegistry", 0, nullptr));
    EXPECT_EQ(nullptr, trace->ObtainInterface("PluginInstance0", 2, nullptr));
    // Capturing has to start before the call, as the refusal both returns a status and prints a
    // line.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ruravi::REBO_STATUS_IllegalArgument, trace->RegisterSimulation(nullptr));
    EXPECT_EQ("Error: Trace plugin received CAInterface NULL pointer.\n", testing::internal::GetCapturedStderr());
}

TEST(BervixParameterFace, CopiesInfosFromTheStartIndex) {
    TracePtr trace = instantiate();
    std::vector<REBOParameterInfo_t> infos(10);
    uint32_t copied = 99;
    EXPECT_EQ(ruravi::REBO_STATUS_IllegalArgument, trace->GetParameterInfos(0, 1, nullptr, infos.data()));
    EXPECT_EQ(ruravi::REBO_STATUS_IllegalArgument, trace->GetParameterInfos(0, 1, &copied, nullptr));
    // Asks for up to 10 records from index 20. With 25 in all, 25 - 20 = 5 are copied, and
    // infos[4] is the last one, id 24.
    ASSERT_EQ(ruravi::REBO_STATUS_OK, trace->GetParameterInfos(20, 10, &copied, infos.data()));
    EXPECT_EQ(5u, copied);
    EXPECT_EQ(20u, infos[0].id);
    EXPECT_STREQ("use_inst_end_for_inst_counter", infos[4].name);
    // A start index equal to the number of records is not an error: the call succeeds and copies
    // nothing.
    EXPECT_EQ(ruravi::REBO_STATUS_OK, trace->GetParameterInfos(25, 10, &copied, infos.data()));
    EXPECT_EQ(0u, copied);

    REBOParameterInfo_t info;
    EXPECT_EQ(ruravi::REBO_STATUS_OK, trace->GetParameterInfo("quantum-size", &info));
    EXPECT_EQ(16u, info.id);
    // Names must match in full; a mere prefix of quantum-size is not found.
    EXPECT_EQ(ruravi::REBO_STATUS_ArgNotSupported, trace->GetParameterInfo("quantum", &info));
    EXPECT_EQ(ruravi::REBO_STATUS_ArgNotSupported, trace->GetParameterInfo("trace_mmu", &info));
    EXPECT_EQ(ruravi::REBO_STATUS_IllegalArgument, trace->GetParameterInfo("quiet", nullptr));
}

TEST(BervixParameterFace, ReadsCurrentValues) {
    // per-comp: the trace file is only a name here.
    const std::string longName(1030, 'n');
    REBOParameterValue_t stem = value(2, 0);
    std::memset(stem.stringValue, 's', sizeof stem.stringValue); // no terminator inside the field
    // The unknown id 101 does not stop construction. The stem has no terminator, so its copy must
    // be bounded by the field size; it reads back as 1023 characters.
    TracePtr trace = instantiate({value(1, 1), value(0, 0, longName), stem, value(3, 0), value(14, 77),
                                  value(17, 16), value(101, 0)});
    // The numbers put in beforehand all differ from the expected results. For the two strings, 42
    // and 43 must survive, since a string read leaves intValue alone; for the others, the old
    // number must be replaced. The ids are also out of order, so answers go by id and not by
    // position.
    std::vector<REBOParameterValue_t> values = {value(0, 42), value(2, 43), value(1, 0), value(3, 1), value(14, 0),
                                                value(16, 0), value(17, 0), value(22, 0)};
    uint32_t done = 0;
    ASSERT_EQ(ruravi::REBO_STATUS_OK, trace->GetParameterValues(uint32_t(values.size()), &done, values.data()));
    EXPECT_EQ(values.size(), done);
    EXPECT_EQ(std::string(1023, 'n'), values[0].stringValue);
    EXPECT_EQ(42, values[0].intValue);
    EXPECT_EQ(std::string(1023, 's'), values[1].stringValue);
    EXPECT_EQ(43, values[1].intValue);
    EXPECT_EQ(1, values[2].intValue);
    EXPECT_EQ(0, values[3].intValue);
    EXPECT_EQ(77, values[4].intValue);
    EXPECT_EQ(10000, values[5].intValue);
    EXPECT_EQ(16, values[6].intValue);
    EXPECT_EQ(1, values[7].intValue);

    // Unlike construction and run-time writes, a read does not skip an unknown id. It stops at
    // 101, and the count of 1 tells the caller that just the first record was filled.
    std::vector<REBOParameterValue_t> beyond = {value(3, 0), value(101, 0), value(4, 0)};
    EXPECT_EQ(ruravi::REBO_STATUS_IllegalArgument, trace->GetParameterValues(3, &done, beyond.data()));
    EXPECT_EQ(1u, done);
    EXPECT_EQ(ruravi::REBO_STATUS_IllegalArgument, trace->GetParameterValues(3, nullptr, beyond.data()));
    EXPECT_EQ(ruravi::REBO_STATUS_IllegalArgument, trace->GetParameterValues(1, &done, nullptr));
}

TEST(BervixParameters, ConstructionKeepsDefaultsForZeroAndTheDefaultQuantum) {
    TracePtr defaults = instantiate();
    EXPECT_EQ(4, current(*defaults, 17));
    EXPECT_EQ(1, current(*defaults, 22));
    // At construction some values count as not given: 0 after 500 leaves 500, -3 leaves the
    // default 0, and 10000, the default quantum, does not replace the earlier 20. None of them is
    // reported as an error.
    TracePtr trace = instantiate({value(14, 500), value(14, 0), value(15, -3), value(16, 20), value(16, 10000),
                                  value(24, 1)});
    EXPECT_EQ(500, current(*trace, 14));
    EXPECT_EQ(0, current(*trace, 15));
    EXPECT_EQ(20, current(*trace, 16));
    // Counting at INST_END needs the count as timestamp.
    EXPECT_EQ(0, current(*trace, 24));
    // Parameter 24 comes before 23 here and still holds, so the dependency cannot be settled at
    // the moment 24 is met in the list. The 5 given for a flag reads back as 1.
    TracePtr counted = instantiate({value(24, 1), value(23, 5)});
    EXPECT_EQ(1, current(*counted, 24));
    EXPECT_EQ(1, current(*counted, 23));
}

TEST(BervixParameters, RunTimeWritesApplyEveryValueInRange) {
    // Starts from values other than the defaults, so that writing 0 and 10000 below has a visible
    // effect. At run time these are ordinary values and are applied, in contrast to construction.
    TracePtr trace = instantiate({value(14, 500), value(15, 900), value(16, 20)});
    // The unknown id 101 is passed over without an error, and 7 for a flag is stored as 1. The
    // display width keeps the low 32 bits: 0x100000008 becomes 8.
    EXPECT_EQ(ruravi::REBO_STATUS_OK, write(*trace, {value(14, 0), value(15, 0), value(16, 10000), value(101, 5),
                                                     value(6, 7), value(17, 0x100000008)}));
    EXPECT_EQ(0, current(*trace, 14));
    EXPECT_EQ(0, current(*trace, 15));
    EXPECT_EQ(10000, current(*trace, 16));
    EXPECT_EQ(1, current(*trace, 6));
    EXPECT_EQ(8, current(*trace, 17));
    EXPECT_EQ(ruravi::REBO_STATUS_OK, write(*trace, {value(14, 0x7fffffffffffffff), value(16, 0x7fffffff)}));
    EXPECT_EQ(0x7fffffffffffffff, current(*trace, 14));

    // Out of range: the walk ends there; what came before stays applied.
    EXPECT_EQ(ruravi::REBO_STATUS_IllegalArgument, write(*trace, {value(16, 30), value(16, 0), value(16, 40)}));
    EXPECT_EQ(30, current(*trace, 16));
    // A negative count is refused with a status here, whereas construction passed over -3
    // silently.
    EXPECT_EQ(ruravi::REBO_STATUS_IllegalArgument, write(*trace, {value(15, -1)}));
    EXPECT_EQ(ruravi::REBO_STATUS_IllegalArgument, write(*trace, {value(16, 0x80000000)}));
    EXPECT_EQ(ruravi::REBO_STATUS_IllegalArgument, trace->SetParameterValues(1, nullptr, nullptr));
}

TEST(BervixParameters, RunTimeTraceFileIsRefusedWithPerCoreFiles) {
    vltest::TempDir dir;
    TracePtr trace = instantiate({value(1, 1), value(0, 0, dir.file("t.log"))});
    // With trace-file-per-comp set, the trace file value serves as a name for the per-core files,
    // so no shared output is opened.
    EXPECT_FALSE(trace->output());
    // The refusal ends the walk like a range error: parameter 3 before it is already 0, parameter
    // 4 after it keeps its default of 1, and the old file name stays.
    EXPECT_EQ(ruravi::REBO_STATUS_ArgNotSupported,
              write(*trace, {value(3, 0), value(0, 0, dir.file("u.log")), value(4, 0)}));
    EXPECT_EQ(0, current(*trace, 3));
    EXPECT_EQ(1, current(*trace, 4));
    EXPECT_EQ(dir.file("t.log"), trace->traceFile());
    EXPECT_TRUE(vltest::readFile(dir.file("u.log")).empty());
}

// The shared output for each trace-file value, with and without YOL_BERVIX_LOG.
TEST(BervixSharedOutput, FollowsTheTraceFileAndTheEnvironment) {
    vltest::TempDir dir;
    // The old contents are there to prove that opening starts the file afresh; appending would
    // leave them in front of the new line.
    const std::string logged = dir.write("env.log", "old contents\n");
    const struct {
        const char* traceFile;
        bool variable;
        std::FILE* stream; // null: a file
        const char* file;
    } cases[] = {
        {"", false, stdout, nullptr},     {"", true, nullptr, "env.log"},     {"STDERR", true, stderr, nullptr},
        {"STDOUT", true, stdout, nullptr}, {"named.log", true, nullptr, "named.log"},
    };
    // The rows with the variable set show that it gives way to STDERR, STDOUT and a named file.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.traceFile) + (c.variable ? " with" : " without"));
        // The variable must be in place before the instance is made, since the output is chosen
        // during construction.
        vltest::ScopedEnv log("YOL_BERVIX_LOG", c.variable ? logged.c_str() : nullptr);
        // The dot tells file names from the stream keywords: named.log is placed in the temporary
        // directory, while STDOUT and STDERR are passed as they stand.
        const std::string traceFile = std::strchr(c.traceFile, '.') ? dir.file(c.traceFile) : c.traceFile;
        TracePtr trace = instantiate({value(0, 0, traceFile)});
        ASSERT_TRUE(trace->output());
        if (c.stream) {
            EXPECT_EQ(c.stream, trace->output().get());
            continue;
        }
        std::fputs("a line\n", trace->output().get());
        // The trace must go before the file is read. It is the last holder of the stream, and the
        // line may still sit in the stream's buffer until the close.
        trace.reset();
        EXPECT_EQ("a line\n", vltest::readFile(dir.file(c.file)));
    }
    // Standard streams named or chosen stay open after their last holder.
    EXPECT_NE(EOF, std::fputs("", stdout));
    EXPECT_NE(EOF, std::fputs("", stderr));
}

TEST(BervixSharedOutput, AnEnvironmentFileThatCannotBeOpenedLeavesNoOutput) {
    vltest::TempDir dir;
    // The parent directories do not exist, so the open fails and gives the system message expected
    // below.
    const std::string missing = dir.file("no/such/env.log");
    vltest::ScopedEnv log("YOL_BERVIX_LOG", missing.c_str());
    testing::internal::CaptureStderr();
    // Construction still succeeds; the failure shows in the printed line and in the empty output
    // handle.
    TracePtr trace = instantiate();
    EXPECT_EQ("Error: Failed to open trace-file '" + missing + "' (from YOL_BERVIX_LOG): No such file or directory\n",
              testing::internal::GetCapturedStderr());
    EXPECT_FALSE(trace->output());
}

TEST(BervixSharedOutput, ARunTimeWriteReopensForTheTraceAndItsTracers) {
    vltest::TempDir dir;
    TracePtr trace = instantiate({value(0, 0, dir.file("first.log"))});
    // The tracer is handed to the trace and the test keeps a plain pointer, which it neither frees
    // nor uses after the trace is gone. It starts with the same output handle as the trace.
    BervixTrace::PerComponent* tracer = trace->addTracer(trace->createPerComponent(nullptr, "cpu0", trace->output()));
    EXPECT_EQ(trace->output(), tracer->output());
    std::fputs("first\n", tracer->output().get());

    // The write has to replace the handle in the tracer as well as in the trace. A tracer left
    // with the old one would keep first.log open and go on writing there.
    ASSERT_EQ(ruravi::REBO_STATUS_OK, write(*trace, {value(0, 0, dir.file("second.log"))}));
    // The first file is flushed and closed once neither holds it.
    EXPECT_EQ("first\n", vltest::readFile(dir.file("first.log")));
    EXPECT_EQ(trace->output(), tracer->output());
    std::fputs("second\n", tracer->output().get());

    // A file that cannot be opened: the error line, 1, and the old output goes on.
    const std::string missing = dir.file("no/such/dir/t.log");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ruravi::REBO_STATUS_GeneralError, write(*trace, {value(0, 0, missing)}));
    EXPECT_EQ("Error: Failed to open trace-file '" + missing + "': No such file or directory\n", testing::internal::GetCapturedStderr());
    ASSERT_TRUE(tracer->output());
    EXPECT_EQ(trace->output(), tracer->output());
    // The stored name changes only with a successful open, so it still matches the file being
    // written.
    EXPECT_EQ(dir.file("second.log"), trace->traceFile());
    std::fputs("still second\n", tracer->output().get());

    // The same name again starts the file afresh, without the old stream writing into it later.
    ASSERT_EQ(ruravi::REBO_STATUS_OK, write(*trace, {value(0, 0, dir.file("first.log"))}));
    std::fputs("again\n", tracer->output().get());
    // Reopens the file that is currently in use. The buffered "again" must leave the old stream
    // before the new open empties the file. Flushed later, it could land first and be overwritten
    // by the shorter "last", leaving a stray newline at the end.
    ASSERT_EQ(ruravi::REBO_STATUS_OK, write(*trace, {value(0, 0, dir.file("first.log"))}));
    std::fputs("last\n", tracer->output().get());
    // The trace still holds this file, so no close will flush it; the explicit flush makes the
    // text readable.
    bervix::flushOutput(tracer->output());
    EXPECT_EQ("last\n", vltest::readFile(dir.file("first.log")));

    ASSERT_EQ(ruravi::REBO_STATUS_OK, write(*trace, {value(0, 0, "STDOUT")}));
    EXPECT_EQ(stdout, tracer->output().get());
    // Both lines are there, including the one written after the failed open. This file was let go
    // when first.log was opened again, so it needs no flush.
    EXPECT_EQ("second\nstill second\n", vltest::readFile(dir.file("second.log")));
}

// Outside a simulation the first failure goes to standard error, once, whichever stream and path
// found it: the close at the end, a stream that a run-time write lets go, a write of a tracer.
TEST(BervixSharedOutput, AFailedWriteIsReportedOnce) {
    vltest::TempDir dir;
    const std::string full = "Error: Failed to write trace-file '/dev/full': No space left on device\n";
    {
        // On Linux /dev/full can be opened, but writes to it fail with ENOSPC. The short line
        // stays in the stream's buffer, so the failure appears when the buffer is flushed at the
        // close, after capturing has begun.
        TracePtr trace = instantiate({value(0, 0, "/dev/full")});
        ASSERT_TRUE(trace->output());
        std::fputs("a line\n", trace->output().get());
        testing::internal::CaptureStderr();
        trace.reset();
        EXPECT_EQ(full, testing::internal::GetCapturedStderr());
    }
    {
        // A new instance reports again, so "once" is counted per trace and not per process.
        TracePtr trace = instantiate({value(0, 0, "/dev/full")});
        BervixTrace::PerComponent* tracer =
            trace->addTracer(trace->createPerComponent(nullptr, "cpu0", trace->output()));
        std::fputs("a line\n", tracer->output().get());
        testing::internal::CaptureStderr();
        // Letting go of /dev/full raises the first failure, yet the write returns OK because the
        // new file did open.
        ASSERT_EQ(ruravi::REBO_STATUS_OK, write(*trace, {value(0, 0, dir.file("next.log"))}));
        // Reports a second failure by hand, this time for the new stream. It must add no line: the
        // captured text has to equal a single message.
        trace->outputFailed(tracer->output().get(), ENOSPC);
        std::fputs("next\n", tracer->output().get());
        trace.reset();
        EXPECT_EQ(full, testing::internal::GetCapturedStderr());
        // A reported failure does not stop the trace; the file opened afterwards still receives
        // its text.
        EXPECT_EQ("next\n", vltest::readFile(dir.file("next.log")));
    }
}

TEST(BervixToggle, SwitchesEveryTracer) {
    TracePtr trace = instantiate();
    BervixTrace::PerComponent* first = trace->addTracer(trace->createPerComponent(nullptr, "cpu0", trace->output()));
    BervixTrace::PerComponent* second = trace->addTracer(trace->createPerComponent(nullptr, "cpu1", trace->output()));
    // The switch goes to the trace alone and must reach both tracers added to it. Disabling comes
    // first, so that the later enable is a real change.
    trace->disable();
    EXPECT_FALSE(first->enabled());
    EXPECT_FALSE(second->enabled());
    trace->enable();
    EXPECT_TRUE(first->enabled());
    EXPECT_TRUE(second->enabled());
    // The frame itself makes no tracer for this component type; callers must expect null and have
    // nothing to add.
    EXPECT_EQ(nullptr, trace->createPerComponentForType(nullptr, "cpu0", "l1", trace->output(), "Cache"));
}

TEST(BervixTracePerCoreFiles, UseTheTraceFileValue) {
    vltest::TempDir dir;
    TracePtr trace = instantiate({value(1, 1), value(0, 0, dir.file("run.txt"))});
    testing::internal::CaptureStdout();
    // The component name goes in before the extension, so run.txt and cpu1 give run_cpu1.txt. The
    // chosen path is announced on standard output, which is why that stream is captured. The
    // caller receives its own handle, separate from the shared output.
    bervix::OutputHandle output = trace->openPerCoreFile("cpu1", 2);
    EXPECT_EQ("Writing to file '" + dir.file("run_cpu1.txt") + "'.\n", testing::internal::GetCapturedStdout());
    EXPECT_TRUE(output);
}

} // namespace

} // namespace bervix_trace_test
