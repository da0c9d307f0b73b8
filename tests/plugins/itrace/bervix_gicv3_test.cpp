// The interrupt controller's tracer on fake components that publish the core models' source and
// field names: register, pending-update and message lines, the translation service's lines, the
// labels of enumerations and command codes, and how command completions end a step of the trace.

#include "plugins/itrace/bervix_gicv3.h"
#include "plugins/itrace/bervix_trace_v8.h"
#include "tests/plugins/itrace/bervix_pexa_test_support.h"

#include "tests/support/fake_core_model.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/fake_simulation_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace bervix_gicv3_test {

using namespace bervix_pexa_support;
using V8 = BervixTraceV8;
using Gic = BervixTraceV8::PerComponentGICv3;
using Lines = std::vector<std::string>;

// Short forms of the field types for the hand-written rows below: U and S serve the test of
// differing offsets, E the test of labels.
constexpr uint32_t U = YOL::v1::FIELD_TYPE_UNSIGNED;
constexpr uint32_t E = YOL::v1::FIELD_TYPE_ENUM;
constexpr uint32_t S = YOL::v1::FIELD_TYPE_STRING;

// A test takes a fake from gic(), hands it to traced(), fires records at its sources and compares
// lines(). The fake may be changed in between, for instance to give a field its enumeration
// labels.
class BervixGicv3 : public PexaTrace {
protected:
    // Replaces the base fixture's trace, so that trace_ holds a V8 and its tracers for controller
    // types can be cast to Gic.
    Pexa* construct(uint32_t count, const ruravi::REBOParameterValue_t* values) override {
        return new V8("TRACE.bervix", count, values);
    }
    V8& v8() { return *static_cast<V8*>(trace_.get()); }
    // The tracer of a component of `type` named "gic" below core "cpu0", set up as the trace does
    // and activated; `setUp` receives what the set-up answered.
    Gic* traced(vltest::FakeTraceComponent& component, const std::string& type,
                std::vector<std::pair<uint32_t, int64_t>> settings, bool* setUp = nullptr) {
        // Builds the trace anew with these settings, so it has to come before the first use of
        // trace_; a tracer got from an earlier call must not be used after it.
        make(settings);
        PerComponent* made =
            trace_->createPerComponentForType(&component.trace, "cpu0", "gic", trace_->output(), type);
        if (!made) return nullptr;
        trace_->addTracer(made);
        // A failed set-up does not end the helper: the answer goes to the caller and activation
        // still follows, because a tracer that lacks one source is expected to trace the others.
        const bool ok = trace_->setupPerComponentForType(made, type, false);
        if (setUp) *setUp = ok;
        if (!made->activate()) return nullptr;
        // Answers null as well when the trace made a tracer of another class for this type, so
        // callers assert on the result.
        return dynamic_cast<Gic*>(made);
    }
    vltest::FakeTraceComponent& gic(const std::string& type) {
        // The fixture holds on to the fake, so the reference stays good after this returns.
        return keep(vltest::makeFakeInterruptController("gic", type));
    }
    // The lines written so far, each without its "<count> clk " head.
    Lines lines() {
        // Lines may still sit in the buffer, so they are written out before the log is read. The
        // whole log is read each time, so a second call returns the earlier lines again.
        trace_->flushAll();
        Lines found;
        for (const std::string& line : vltest::splitLines(log())) {
            // The separator is five characters long: in "7 clk gic R" it is found at 1 and the
            // kept text starts at 6. A line without it is kept whole, so that it shows up in the
            // comparison.
            const size_t at = line.find(" clk ");
            found.push_back(at == std::string::npos ? line : line.substr(at + 5));
        }
        return found;
    }
};

// A record whose register name is REG_NAME and whose other fields are `values`.
void fireRegister(vltest::FakeTraceComponent& component, const std::string& source, const Values& values,
                  const std::string& name) {
    // The name is a string field and so travels in the second map, apart from the numeric values.
    fire(component, source, values, {{"REG_NAME", text(name)}});
}

TEST_F(BervixGicv3, RegisterLinesShowBankingWordsAndUpdates) {
    auto& distributor = gic("GICv3Redistributor");
    ASSERT_NE(nullptr, traced(distributor, "GICv3Redistributor", {{V8::kTraceGicv3Reads, 1}}));
    // A3 to A0 are printed in that order and in decimal, so these values give rd_0_0_1_12 before
    // the register name.
    const Values banked = {{"VALUE", 1}, {"BANKED", 1}, {"A3", 0}, {"A2", 0}, {"A1", 1}, {"A0", 12}};
    fireRegister(distributor, "GICv3_Redistributor.MemoryMapped_Write", banked, "GICR_CTLR");
    Values unbanked = banked;
    // The A fields stay filled; clearing BANKED alone must take the rd_ prefix off the line.
    unbanked["BANKED"] = 0;
    fireRegister(distributor, "GICv3_Redistributor.MemoryMapped_Write", unbanked, "GICR_CTLR");
    fireRegister(distributor, "GICv3_Distributor.MemoryMapped_Write",
                 {{"VALUE", 0xabcd}, {"BANKED", 1}, {"A3", 255}, {"A2", 10}, {"A1", 0}, {"A0", 7}}, "GICD_X");
    // A 64-bit access is shown as two words with a colon, high word first: 0x100000002 becomes
    // 00000001:00000002. Reads are marked RR, writes R.
    fireRegister(distributor, "GICv3_MemoryMapped_Read64", {{"VALUE", 0x100000002ull}}, "GICR_TYPER");
    // The A fields are not given and arrive as zero, hence rd_0_0_0_0 in the expected line.
    fireRegister(distributor, "GICv3_ITS.MemoryMapped_Write64", {{"VALUE", 0x100000002ull}, {"BANKED", 1}},
                 "GITS_CBASER");
    // An update source prints its 64 bits as one run of 16 digits, without the colon that
    // memory-mapped accesses have.
    fireRegister(distributor, "GICv3_RegUpdated64", {{"VALUE", 0x100000002ull}}, "GICR_PROPBASER");
    fireRegister(distributor, "GICv3_RegUpdated32", {{"VALUE", 0xfe}}, "GICR_WAKER");
    fireRegister(distributor, "GICv3_CPUInterface.virtual.MemoryMapped_Read", {{"VALUE", 0x12345678}},
                 "ICV_PMR");
    const Lines expected = {
        "gic R rd_0_0_1_12.GICR_CTLR 00000001",
        "gic R GICR_CTLR 00000001",
        "gic R rd_255_10_0_7.GICD_X 0000abcd",
        "gic RR GICR_TYPER 00000001:00000002",
        "gic R rd_0_0_0_0.GITS_CBASER 00000001:00000002",
        "gic R GICR_PROPBASER 0000000100000002",
        "gic R GICR_WAKER 000000fe",
        "gic RR ICV_PMR 12345678",
    };
    EXPECT_EQ(expected, lines());
}

TEST_F(BervixGicv3, UpdatedRegistersChangesWritesOnly) {
    auto& distributor = gic("GICv3Distributor");
    ASSERT_NE(nullptr, traced(distributor, "GICv3Distributor",
                              {{V8::kTraceGicv3Reads, 1}, {bervix::kUpdatedRegisters, 1}}));
    // The two values differ so that each line tells which field it was taken from: both writes
    // must show 2, the read and the register update must show 1.
    const Values values = {{"VALUE", 1}, {"UPDATED_VALUE", 2}};
    fireRegister(distributor, "GICv3_Distributor.MemoryMapped_Write", values, "W32");
    fireRegister(distributor, "GICv3_Distributor.MemoryMapped_Write64", values, "W64");
    fireRegister(distributor, "GICv3_Distributor.MemoryMapped_Read", values, "R32");
    fireRegister(distributor, "GICv3_RegUpdated32", values, "U32");
    // LPI pending updates are traced on redistributors only.
    EXPECT_TRUE(distributor.source("GICv3_LPI_PendingUpdate").requestedMasks.empty());
    const Lines expected = {"gic R W32 00000002", "gic R W64 00000000:00000002", "gic RR R32 00000001",
                            "gic R U32 00000001"};
    EXPECT_EQ(expected, lines());
}

TEST_F(BervixGicv3, UnbufferedLinesAreWrittenAtOnce) {
    auto& distributor = gic("GICv3Distributor");
    // With this setting the line has to be in the log straight away, which is why the test reads
    // log() and not lines(), whose flush would hide a line left in the buffer.
    ASSERT_NE(nullptr, traced(distributor, "GICv3Distributor", {{bervix::kUnbuffered, 1}}));
    trace_->instructionCounter = 7;
    fireRegister(distributor, "GICv3_Distributor.MemoryMapped_Write", {{"VALUE", 3}}, "GICD_CTLR");
    EXPECT_EQ("7 clk gic R GICD_CTLR 00000003\n", log());
}

TEST_F(BervixGicv3, EachSourceOfALineKindIsReadAtItsOwnOffsets) {
    // Two write sources with their fields in different orders and widths.
    std::vector<vltest::FakeFieldRow> rows;
    // The name VALUE stands last and four bytes wide in one source, first and eight bytes wide in
    // the other. A tracer that used the offsets of one source for both would print wrong numbers
    // or a wrong name.
    const char* a = "GICv3_Distributor.MemoryMapped_Write";
    const char* b = "GICv3_Redistributor.MemoryMapped_Write";
    for (const char* field : {"BANKED", "A3", "A2", "A1", "A0"})
        rows.push_back({a, field, U, 1, 0});
    rows.push_back({a, "REG_NAME", S, 0, 32});
    rows.push_back({a, "VALUE", U, 4, 0});
    rows.push_back({b, "VALUE", U, 8, 0});
    rows.push_back({b, "REG_NAME", S, 0, 16});
    for (const char* field : {"A0", "A1", "A2", "A3", "BANKED"})
        rows.push_back({b, field, U, 1, 0});
    auto& component = keep(std::make_unique<vltest::FakeTraceComponent>("gic", "GICv3Distributor", rows));
    ASSERT_NE(nullptr, traced(component, "GICv3Distributor", {}));
    // VALUE needs more than 32 bits on purpose: the narrow field can hold just 0x22334455, and
    // from the wide one the line must take the same low word, so the two lines differ in the
    // register name alone.
    const Values values = {
        {"VALUE", 0x1122334455ull}, {"BANKED", 1}, {"A3", 1}, {"A2", 2}, {"A1", 3}, {"A0", 4}};
    fireRegister(component, a, values, "GICD_A");
    fireRegister(component, b, values, "GICR_B");
    const Lines expected = {"gic R rd_1_2_3_4.GICD_A 22334455", "gic R rd_1_2_3_4.GICR_B 22334455"};
    EXPECT_EQ(expected, lines());
}

TEST_F(BervixGicv3, PendingUpdatesOfLpisAndVirtualLpis) {
    auto& redistributor = gic("GICv4Redistributor");
    // No setting is given, so pending updates of a redistributor are traced by default.
    ASSERT_NE(nullptr, traced(redistributor, "GICv4Redistributor", {}));
    fire(redistributor, "GICv3_LPI_PendingUpdate", {{"INTERRUPT_ID", 0x2001}, {"SETnCLEAR", 1}});
    fire(redistributor, "GICv3_LPI_PendingUpdate", {{"INTERRUPT_ID", 0x2001}, {"SETnCLEAR", 0}});
    // Virtual interrupts get a V before SETPEND or CLRPEND and add the table address, padded to 16
    // digits. SETnCLEAR chooses between the two words, 1 for set and 0 for clear.
    fire(redistributor, "GICv3_VLPI_PendingUpdate",
         {{"INTERRUPT_ID", 0x2002}, {"VPTADDR", 0x80010000ull}, {"SETnCLEAR", 1}});
    fire(redistributor, "GICv3_VLPI_PendingUpdate",
         {{"INTERRUPT_ID", 0x2002}, {"VPTADDR", 0x123456789abcdef0ull}, {"SETnCLEAR", 0}});
    const Lines expected = {
        "gic SETPEND 0x00002001",
        "gic CLRPEND 0x00002001",
        "gic VSETPEND 0x00002002 VPT_ADDR 0x0000000080010000",
        "gic VCLRPEND 0x00002002 VPT_ADDR 0x123456789abcdef0",
    };
    EXPECT_EQ(expected, lines());
}

TEST_F(BervixGicv3, MessagesShowLengthCommandAndData) {
    auto& cpuInterface = gic("GICv3CPUInterface");
    // Codes 0x103 and 0x3 share an entry: the later label wins; labels keep their prefixes.
    cpuInterface.field("GICv3_CPUInterface_Comms_Send", "COMMAND").enums = {
        {0x103, "CMD_OLD"}, {0x3, "CMD_ACTIVATE"}, {0xfe, "CMD_RELEASE"}};
    // The order is turned round here, so code 3 must read CMD_LATE: the position in the list
    // decides, not the size of the code. Each source also has labels of its own, as 3 is
    // CMD_ACTIVATE when sent.
    cpuInterface.field("GICv3_CPUInterface_Comms_Receive", "COMMAND").enums = {{0x3, "CMD_SET"},
                                                                               {0x103, "CMD_LATE"}};
    ASSERT_NE(nullptr, traced(cpuInterface, "GICv3CPUInterface", {{V8::kTraceGicv3Comms, 1}}));
    const char* send = "GICv3_CPUInterface_Comms_Send";
    fire(cpuInterface, send, {{"COMMAND", 5}, {"DATA_LENGTH", 2}}, {{"DATA", {0x0a, 0xff}}});
    // An empty message keeps the blank after the command, so the expected line ends in a space.
    fire(cpuInterface, send, {{"COMMAND", 5}, {"DATA_LENGTH", 0}}, {{"DATA", {}}});
    fire(cpuInterface, send, {{"COMMAND", 3}, {"DATA_LENGTH", 1}}, {{"DATA", {0x00}}});
    // The printed length comes from DATA_LENGTH and the bytes from the data itself; 255 with three
    // bytes must give the number 255 and just those three bytes.
    fire(cpuInterface, send, {{"COMMAND", 0xfe}, {"DATA_LENGTH", 255}}, {{"DATA", {1, 2, 3}}});
    fire(cpuInterface, send, {{"COMMAND", 0x2a}, {"DATA_LENGTH", 1}}, {{"DATA", {0x10}}});
    fire(cpuInterface, "GICv3_CPUInterface_Comms_Receive", {{"COMMAND", 3}, {"DATA_LENGTH", 1}},
         {{"DATA", {7}}});
    const Lines expected = {
        "gic SEND 2 UNKNOWN_COMMAND_0x5 0a:ff", "gic SEND 0 UNKNOWN_COMMAND_0x5 ",
        "gic SEND 1 CMD_ACTIVATE 00",           "gic SEND 255 CMD_RELEASE 01:02:03",
        "gic SEND 1 UNKNOWN_COMMAND_0x2a 10",   "gic RECV 1 CMD_LATE 07",
    };
    EXPECT_EQ(expected, lines());
}

TEST_F(BervixGicv3, RedistributorMessagesFollowTheCommsBits) {
    // Bit 1 goes with the CPU interface and bit 2 with the plain redistributor. Bit 4 goes with
    // the internal redistributor and the distributor, and must leave the plain redistributor
    // alone.
    const struct {
        int64_t bits;
        const char* type;
        bool traced;
    } cases[] = {{2, "GICv3Redistributor", true},         {4, "GICv3Redistributor", false},
                 {4, "GICv4RedistributorInternal", true}, {4, "GICv3Distributor", true},
                 {2, "GICv3Distributor", false},          {1, "GICv3CPUInterface", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " bits " + std::to_string(c.bits));
        // A fresh fake for each case, so that subscriptions of an earlier case cannot be taken for
        // this one's.
        auto& component = gic(c.type);
        ASSERT_NE(nullptr, traced(component, c.type, {{V8::kTraceGicv3Comms, c.bits}}));
        const char* source = std::string(c.type) == "GICv3CPUInterface"
                                 ? "GICv3_CPUInterface_Comms_Receive"
                                 : "GICv3_Redistributor_Comms_ReceiveBelow";
        // A source nobody subscribed to has no requested masks, which tells an untraced source
        // from a traced one before anything is fired.
        ASSERT_EQ(c.traced, !component.source(source).requestedMasks.empty());
        if (!c.traced) continue;
        fire(component, source, {{"COMMAND", 1}, {"DATA_LENGTH", 1}}, {{"DATA", {9}}});
        EXPECT_EQ(Lines{"gic RECV 1 UNKNOWN_COMMAND_0x1 09"}, lines());
        trace_.reset(); // the next case writes the file anew
    }
}

TEST(BervixGicv3Labels, EnumerationLabelsLoseTheirSharedBeginning) {
    // The beginning that all labels share is cut off: CMD_MAPD and CMD_SYNC lose CMD_. Where one
    // label is itself the shared part, as ERR_X is, nothing is left of it, hence the two blanks in
    // "Y  Z". A single label shares all of itself and becomes empty. With two labels for value 1
    // the later one, LATER_C, counts.
    const struct {
        std::vector<std::pair<uint32_t, std::string>> labels;
        const char* text; // values 1, 2 and 7
    } cases[] = {
        {{{1, "CMD_MAPD"}, {2, "CMD_SYNC"}}, "MAPD SYNC UNKNOWN_0x7"},
        {{{1, "MAPD"}, {2, "SYNC"}}, "MAPD SYNC UNKNOWN_0x7"},
        {{{2, "ERR_X"}, {1, "ERR_XY"}, {7, "ERR_XZ"}}, "Y  Z"},
        {{{1, "ONLY"}}, " UNKNOWN_0x2 UNKNOWN_0x7"},
        {{{1, "LATER_A"}, {2, "LATER_B"}, {1, "LATER_C"}}, "C B UNKNOWN_0x7"},
        {{}, "UNKNOWN_0x1 UNKNOWN_0x2 UNKNOWN_0x7"},
    };
    for (const auto& c : cases) {
        vltest::FakeTraceComponent component("its", "GICv3InterruptTranslationService",
                                             {{"DONE", "KIND", E, 4, 0}});
        component.field("DONE", "KIND").enums = c.labels;
        bervix::SimpleTraceField<bervix::EnumField> field;
        field.init(&component.source("DONE"), "KIND");
        // The record below is built by hand and holds this one field, so the field starts at its
        // first byte.
        field.offset = 0;
        TraceTextBuffer out;
        out.init(0);
        for (uint32_t value : {1u, 2u, 7u}) {
            uint8_t record[4];
            std::memcpy(record, &value, 4);
            // The blank goes before every value but the first, which is 1, so an empty label still
            // leaves its place visible in the text.
            if (value != 1) out.appendChar(' ');
            field.write(out, record);
        }
        // The text is taken by its length, so the comparison does not depend on a terminating
        // zero.
        EXPECT_EQ(c.text, std::string(out.data, out.used));
        out.release();
    }
}

TEST_F(BervixGicv3, AComponentWithoutSourcesGetsASilentTracer) {
    auto& bare = keep(std::make_unique<vltest::FakeTraceComponent>("gic", "GICv3Distributor",
                                                                   std::vector<vltest::FakeFieldRow>{}));
    // Starts as the opposite of what is expected, so the check below also shows that the set-up
    // was reached.
    bool setUp = false;
    Gic* tracer =
        traced(bare, "GICv3Distributor",
               {{V8::kTraceGicv3Reads, 1}, {V8::kTraceGicv3Comms, 7}, {V8::kTraceGicv3Its, 1}}, &setUp);
    ASSERT_NE(nullptr, tracer);
    EXPECT_TRUE(setUp);
    EXPECT_EQ("gic", tracer->name());
    EXPECT_EQ("GICv3Distributor", tracer->typeName());
    // Each operation must answer true though it finds nothing to subscribe: a source that is
    // absent altogether is no failure, while a source that lacks a field is one, as the next test
    // shows.
    for (bool (Gic::*operation)() :
         {&Gic::traceRegisterWrites, &Gic::traceRegisterReads, &Gic::traceCpuInterfaceComms,
          &Gic::traceRedistributorComms, &Gic::traceLpiPendingUpdates, &Gic::traceItsCommands})
        EXPECT_TRUE((tracer->*operation)());
    EXPECT_TRUE(tracer->subscriptions().empty());
    EXPECT_EQ(Lines{}, lines());
}

TEST_F(BervixGicv3, ASourceLackingAFieldFailsButTheOthersAreSubscribed) {
    std::vector<vltest::FakeFieldRow> rows;
    // A row stays if either its field or its source differs, so just ITT_ADDRESS of the MAPD
    // command is dropped; other sources keep their field of that name.
    for (const vltest::FakeFieldRow& row : vltest::itsSourceRows())
        if (std::strcmp(row.field, "ITT_ADDRESS") != 0 ||
            std::strcmp(row.source, "GICv3_CommandStart_MAPD") != 0)
            rows.push_back(row);
    auto& its =
        keep(std::make_unique<vltest::FakeTraceComponent>("gic", "GICv3InterruptTranslationService", rows));
    bool setUp = true;
    Gic* tracer = traced(its, "GICv3InterruptTranslationService", {{V8::kTraceGicv3Its, 1}}, &setUp);
    ASSERT_NE(nullptr, tracer);
    EXPECT_FALSE(setUp);
    // The table has 44 sources, and the one for MAPD is left out for want of its field.
    EXPECT_EQ(43u, tracer->subscriptions().size());
    fire(its, "GICv3_CommandStart_SYNC", {{"TARGET", 0x10000}});
    EXPECT_EQ(Lines{"gic EXEC SYNC TARGET:0x0000000000010000"}, lines());
}

TEST_F(BervixGicv3, RegistrationHangsTheTracerBelowItsCore) {
    vltest::FakeScheduler scheduler;
    vltest::FakeSimulationContext context{&scheduler};
    vltest::FakeTraceRegistry system;
    ruravi::CAInterfaceRegistry simulation{"simulation", false};
    simulation.RegisterInterface("vk.ComponentRegistry", 0, &context.components());
    simulation.RegisterInterface(YOL::v1::SystemTraceInterface::kInterfaceName, 0, &system);
    auto& core = keep(vltest::makeFakeCore("top.cpu0"));
    setCoreInfo(core, {{"ARCH_PROFILE", 2}});
    // Registration takes the component's name for its type.
    auto& distributor = keep(vltest::makeFakeInterruptController("GICv3Distributor", "GICv3Distributor"));
    const std::string service = "GICv3InterruptTranslationService";
    auto& its = keep(vltest::makeFakeInterruptController(service, service));
    // The last part of each path becomes the name in the trace lines, "gicd" and "its", whatever
    // the component calls itself. The core is listed first, and its tracer is expected first too.
    system.components = {{"top.cpu0", &core.trace}, {"top.gicd", &distributor.trace}, {"top.its", &its.trace}};
    std::vector<std::pair<uint32_t, int64_t>> settings = {{bervix::kQuiet, 1}};
    // Turns off each setting from kTraceMmu to kTraceGpt, both included; the loop relies on these
    // ids following one another.
    for (uint32_t id = Pexa::kTraceMmu; id <= Pexa::kTraceGpt; ++id)
        settings.emplace_back(id, 0);
    make(settings);
    // The trace goes before the simulation it registered with.
    struct Release {
        std::unique_ptr<Pexa>& trace;
        ~Release() { trace.reset(); }
    } release{trace_};
    ASSERT_EQ(ruravi::REBO_STATUS_OK, trace_->RegisterSimulation(&simulation));
    ASSERT_EQ(3u, trace_->tracers().size());
    // Entry 0 is the core's tracer, the parent that both controller tracers must hang below; no
    // core name was passed by hand here.
    for (size_t n = 1; n < 3; ++n) {
        auto* tracer = dynamic_cast<Gic*>(trace_->tracers()[n].get());
        ASSERT_NE(nullptr, tracer);
        EXPECT_EQ(trace_->tracers()[0].get(), tracer->parent());
        EXPECT_TRUE(tracer->active());
    }
    fireRegister(distributor, "GICv3_Distributor.MemoryMapped_Write", {{"VALUE", 1}}, "GICD_CTLR");
    fireRegister(its, "GICv3_ITS.MemoryMapped_Write", {{"VALUE", 2}}, "GITS_CTLR");
    // Without trace_gicv3_its the service has only its register lines.
    EXPECT_TRUE(its.source("GICv3_CommandComplete").requestedMasks.empty());
    EXPECT_EQ((Lines{"gicd R GICD_CTLR 00000001", "its R GITS_CTLR 00000002"}), lines());
}

// Tests call its() first: it makes the service, gives it labels, traces it and sets its_, which is
// null until then and is what they fire at.
class BervixGicv3Its : public BervixGicv3 {
protected:
    // A translation service traced with ITS lines (and `settings`).
    Gic* its(std::vector<std::pair<uint32_t, int64_t>> settings = {}) {
        its_ = &gic("GICv3InterruptTranslationService");
        // The labels share ITS_CMD_, so lines show MAPD and SYNC; any other command type prints as
        // UNKNOWN with its number.
        its_->field("GICv3_CommandComplete", "COMMAND_TYPE").enums = {{2, "ITS_CMD_MAPD"},
                                                                      {5, "ITS_CMD_SYNC"}};
        // Shortened in the same way to NONE and DEVICE_OOR. The code 0x10a needs more than a byte
        // and must still find its label.
        its_->field("GICv3_CommandComplete", "ERROR").enums = {{0, "ITS_ERR_NONE"},
                                                               {0x10a, "ITS_ERR_DEVICE_OOR"}};
        settings.emplace_back(V8::kTraceGicv3Its, 1);
        bool setUp = false;
        Gic* tracer = traced(*its_, "GICv3InterruptTranslationService", settings, &setUp);
        // An ASSERT cannot stand in a function that returns a value, so a failed set-up is
        // recorded here and the caller goes on with the tracer.
        EXPECT_TRUE(setUp);
        return tracer;
    }
    vltest::FakeTraceComponent* its_ = nullptr;
};

TEST_F(BervixGicv3Its, CommandTableAndTranslationLines) {
    ASSERT_NE(nullptr, its());
    fire(*its_, "GICv3_CommandStart_MAPD",
         {{"VALID", 0}, {"DEVICE", 0x10}, {"ITT_ADDRESS", 0x80000}, {"SIZE", 4}});
    // Digits follow the width of the source's own field: DEVICE has four here but eight in the
    // MAPD and MAPI lines.
    fire(*its_, "GICv3_CommandStart_VMAPI",
         {{"DEVICE", 0x12}, {"VCPU", 3}, {"ID", 0x20}, {"PHYSICAL_ID", 0x2020}});
    fire(*its_, "GICv3_CommandStart_MAPI", {{"DEVICE", 0x12}, {"ID", 0x20}, {"COLLECTION", 1}});
    // A processor number and an address are both printed as TARGET with 16 digits, so the two
    // kinds of mapping give lines of one form.
    fire(*its_, "GICv3_MAPCMapMonolithic", {{"COLLECTION_ID", 2}, {"PROC_NUM", 3}});
    fire(*its_, "GICv3_MAPCMap", {{"COLLECTION_ID", 2}, {"ADDRESS", 0x3f0000}});
    fire(*its_, "GICv3_MAPCUnmap", {{"COLLECTION_ID", 0xabc}});
    fire(*its_, "GICv3_ITS_TranslationStart", {{"DEVICE_ID", 0x12}, {"EVENT_ID", 0x20}, {"START", 0}});
    fire(*its_, "GICv3_ITS_TranslationStart", {{"DEVICE_ID", 0x12}, {"EVENT_ID", 0x20}, {"START", 1}});
    fire(*its_, "GICv3_ITS_TranslationStatus", {{"DEVICE_ID", 0x12}, {"EVENT_ID", 0x20}, {"SUCCESS", 1}});
    // A translation without success reads IGNORED, not ERROR; the same word stands for a start
    // whose START is 0.
    fire(*its_, "GICv3_ITS_TranslationStatus", {{"DEVICE_ID", 0x12}, {"EVENT_ID", 0x20}, {"SUCCESS", 0}});
    fire(*its_, "GICv3_CommandDecode",
         {{"OFFSET", 0x40},
          {"DATA_0", 0x8},
          {"DATA_1", 0x1122334455667788ull},
          {"DATA_2", 0},
          {"DATA_3", 1},
          {"VALID", 1}},
         {{"COMMAND_NAME", text("MAPD")}});
    // The four data words are left out and arrive as zero, but are still printed. VALID 0 turns
    // the closing SUCCESS into ERROR.
    fire(*its_, "GICv3_CommandDecode", {{"OFFSET", 0x60}, {"VALID", 0}}, {{"COMMAND_NAME", text("??")}});
    fire(*its_, "GICv3_TableWalk_ITTInvalid", {{"ITT_ADDRESS", 0x80000}, {"ID", 0x21}});
    fire(*its_, "GICv3_TableWalk_DeviceInvalid", {{"DEVICE_ID", 0x99}});
    fire(*its_, "GICv3_TableWalk_CollectionInvalid", {{"ID", 7}});
    // Each number is different, so that two fields swapped in the line would be noticed.
    fire(*its_, "GICv3_MOVI",
         {{"DEVICE_ID", 1},
          {"ITT_ADDRESS", 2},
          {"ID", 3},
          {"PHYSICAL_ID", 4},
          {"OLD_COLLECTION_ID", 5},
          {"NEW_COLLECTION_ID", 6},
          {"MOVE_REQUIRED", 1}});
    const Lines expected = {
        "gic EXEC MAPD VALID:0 DEVICE:0x00000010 ITT_ADDRESS:0x0000000000080000 SIZE:0x04",
        "gic EXEC VMAPI DEVICE:0x0012 VCPU:0x0003 ID:0x00000020 PHYSICAL_ID:0x00002020",
        "gic EXEC MAPI DEVICE:0x00000012 ID:0x00000020 COLLECTION:0x0001",
        "gic TABLE_WR COLLECTION_MAP ID:0x0002 TARGET:0x0000000000000003",
        "gic TABLE_WR COLLECTION_MAP ID:0x0002 TARGET:0x00000000003f0000",
        "gic TABLE_WR COLLECTION_UNMAP ID:0x0abc",
        "gic TRANSLATE DeviceID:0x00000012 EventID:0x00000020 IGNORED",
        "gic TRANSLATE DeviceID:0x00000012 EventID:0x00000020 START",
        "gic TRANSLATE DeviceID:0x00000012 EventID:0x00000020 SUCCESS",
        "gic TRANSLATE DeviceID:0x00000012 EventID:0x00000020 IGNORED",
        "gic DECODE 0x00000040 0000000000000008:1122334455667788:0000000000000000:0000000000000001 MAPD "
        "SUCCESS",
        "gic DECODE 0x00000060 0000000000000000:0000000000000000:0000000000000000:0000000000000000 ?? ERROR",
        "gic TABLE_RD ITT ITT_ADDRESS:0x0000000000080000 ID:0x00000021 FAULT",
        "gic TABLE_RD DEVICE_ID:0x00000099 FAULT",
        "gic TABLE_RD COLLECTION ID:0x0007 FAULT",
        "gic TABLE_WR ITT_REMAP DEVICE_ID:0x00000001 ITT_ADDRESS:0x0000000000000002 ID:0x00000003 "
        "PHYSICAL_ID:0x00000004 OLD_COLLECTION_ID:0x0005 NEW_COLLECTION_ID:0x0006 MOVE_REQUIRED:1",
    };
    EXPECT_EQ(expected, lines());
}

TEST_F(BervixGicv3Its, EverySourceGivesOneLineAndEveryExecLineNamesItsCommand) {
    ASSERT_NE(nullptr, its());
    const std::vector<vltest::FakeFieldRow>& rows = vltest::itsSourceRows();
    std::vector<std::string> sources;
    // Collapses neighbouring rows of one source to one name. This counts right just as long as the
    // table keeps the rows of a source together.
    for (const vltest::FakeFieldRow& row : rows)
        if (sources.empty() || sources.back() != row.source) sources.push_back(row.source);
    ASSERT_EQ(44u, sources.size());
    for (const std::string& source : sources)
        fire(*its_, source, {});
    const Lines written = lines();
    // Must hold before the loop, which pairs the line at n with the source at n; a source with no
    // line or with two would shift all that follow.
    ASSERT_EQ(sources.size(), written.size());
    const std::string start = "GICv3_CommandStart_";
    for (size_t n = 0; n < sources.size(); ++n) {
        if (sources[n].compare(0, start.size(), start) != 0) continue;
        // The line has to begin with this text, and the closing blank keeps a longer command name
        // with the same beginning from passing.
        EXPECT_EQ(0u, written[n].find("gic EXEC " + sources[n].substr(start.size()) + " ")) << written[n];
    }
}

TEST_F(BervixGicv3Its, CompletionLinesNameTheCommandAndTheError) {
    ASSERT_NE(nullptr, its());
    const char* complete = "GICv3_CommandComplete";
    fire(*its_, complete, {{"COMMAND_TYPE", 31}, {"ERROR", 0}, {"SUCCESS", 1}});
    fire(*its_, complete, {{"COMMAND_TYPE", 31}, {"ERROR", 0x10a}, {"SUCCESS", 0}});
    // SUCCESS alone decides the outcome: with 0 the line says ERROR and names the code even when
    // that code is NONE, and with 1 the error is left out.
    fire(*its_, complete, {{"COMMAND_TYPE", 2}, {"ERROR", 0}, {"SUCCESS", 0}});
    fire(*its_, complete, {{"COMMAND_TYPE", 5}, {"ERROR", 3}, {"SUCCESS", 0}});
    const Lines expected = {"gic EXEC_END UNKNOWN_0x1f SUCCESS", "gic EXEC_END UNKNOWN_0x1f ERROR DEVICE_OOR",
                            "gic EXEC_END MAPD ERROR NONE", "gic EXEC_END SYNC ERROR UNKNOWN_0x3"};
    EXPECT_EQ(expected, lines());
}

TEST_F(BervixGicv3Its, CompletionsInsideTheWindowCountAsInstructions) {
    // The window takes in both ends. Of the four completions below, the one at count 0 comes too
    // early, those at 2 and 3 are traced and raise the count, and the one at 4 comes too late.
    ASSERT_NE(nullptr, its({{bervix::kStartInstructionCount, 2}, {bervix::kEndInstructionCount, 3}}));
    const Values done = {{"COMMAND_TYPE", 5}, {"SUCCESS", 1}};
    fire(*its_, "GICv3_CommandComplete", done);
    EXPECT_EQ(0u, trace_->instructionCounter); // dropped: neither a line nor a count
    trace_->instructionCounter = 2;
    fire(*its_, "GICv3_CommandComplete", done);
    EXPECT_EQ(3u, trace_->instructionCounter);
    fire(*its_, "GICv3_CommandComplete", done);
    EXPECT_EQ(4u, trace_->instructionCounter);
    fire(*its_, "GICv3_CommandComplete", done);
    EXPECT_EQ(4u, trace_->instructionCounter);
    EXPECT_EQ((Lines{"gic EXEC_END SYNC SUCCESS", "gic EXEC_END SYNC SUCCESS"}), lines());
}

TEST_F(BervixGicv3Its, WithoutCoresEachCompletionWritesTheBufferedLines) {
    ASSERT_NE(nullptr, its());
    fire(*its_, "GICv3_CommandStart_SYNC", {{"TARGET", 1}});
    fire(*its_, "GICv3_TableWalk_Collection", {{"ID", 1}, {"TARGET", 1}});
    // The log is read without a flush to show that the two lines are still held back.
    EXPECT_EQ("", log());
    // This completion writes all three lines out by itself. They carry count 0, its own line
    // included, so the count rises after that line is formed.
    fire(*its_, "GICv3_CommandComplete", {{"COMMAND_TYPE", 5}, {"SUCCESS", 1}});
    EXPECT_EQ("0 clk gic EXEC SYNC TARGET:0x0000000000000001\n"
              "0 clk gic TABLE_RD COLLECTION ID:0x0000000000000001 TARGET:0x0000000000000001\n"
              "0 clk gic EXEC_END SYNC SUCCESS\n",
              log());
    fire(*its_, "GICv3_CommandStart_INVALL", {{"COLLECTION", 1}});
    fire(*its_, "GICv3_CommandComplete", {{"COMMAND_TYPE", 7}, {"SUCCESS", 1}});
    // The log also holds the first three lines, so the new ones are searched for; the leading line
    // break ties the match to the start of a line. Their count is 1 because of the completion
    // before.
    EXPECT_NE(std::string::npos, log().find("\n1 clk gic EXEC INVALL COLLECTION:0x0001\n"
                                            "1 clk gic EXEC_END UNKNOWN_0x7 SUCCESS\n"));
}

TEST_F(BervixGicv3Its, ItsLinesNeedTheirSwitch) {
    auto& its = gic("GICv3InterruptTranslationService");
    // Goes past the fixture's its(), which would switch the service's lines on. Register reads are
    // not asked for either, so no read source adds to the count below.
    Gic* tracer = traced(its, "GICv3InterruptTranslationService", {});
    ASSERT_NE(nullptr, tracer);
    fire(its, "GICv3_ITS.MemoryMapped_Write", {{"VALUE", 1}}, {{"REG_NAME", text("GITS_CTLR")}});
    EXPECT_EQ(Lines{"gic R GITS_CTLR 00000001"}, lines());
    // Only the seven 32-bit and seven 64-bit write sources and the two update sources.
    EXPECT_EQ(16u, tracer->subscriptions().size());
}

} // namespace bervix_gicv3_test
