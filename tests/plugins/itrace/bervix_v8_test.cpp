// The 64-bit trace on fake cores: its factory and switches, the interrupt controller's tracer
// choice, A64 instruction lines, 64-bit core, vector and system register lines, the generic lines
// of named sources, and the trace window.

#include "plugins/itrace/bervix_trace_v8.h"
#include "plugins/itrace/bervix_v8_parts.h"
#include "tests/plugins/itrace/bervix_pexa_test_support.h"

#include "framework/component/rebo_types.h"
#include "tests/support/fake_core_model.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bervix_v8_test {

using namespace bervix_pexa_support;
using V8 = BervixTraceV8;

constexpr uint32_t U = YOL::v1::FIELD_TYPE_UNSIGNED;
constexpr uint32_t E = YOL::v1::FIELD_TYPE_ENUM;

// The 64-bit sources; SYSREG_WRITE128 and SVE_REG_UPDATE lay their fields out unlike their
// siblings, so a part that shared one source's offsets would misread the other's records.
// SVE_REG_UPDATE's 2-byte ID is followed by the value's stored length.
const std::vector<vltest::FakeFieldRow> kV8Rows = {
    {"CORE_REGS64", "ID", E, 1, 0},          {"CORE_REGS64", "VALUE", U, 8, 0},
    {"SYSREG_WRITE64", "REGNUM", E, 4, 0},   {"SYSREG_WRITE64", "VALUE", U, 8, 0},
    {"SYSREG_WRITE64", "UPDATED_VALUE", U, 8, 0},
    {"SYSREG_WRITE128", "VALUE", U, 16, 0},  {"SYSREG_WRITE128", "UPDATED_VALUE", U, 16, 0},
    {"SYSREG_WRITE128", "REGNUM", E, 4, 0},
    {"SVE_REG_WRITE", "ID", E, 4, 0},        {"SVE_REG_WRITE", "VALUE", U, 0, 64},
    {"SVE_REG_UPDATE", "ID", E, 2, 0},       {"SVE_REG_UPDATE", "VALUE", U, 0, 64},
    {"RUVAN_REG_WRITE", "ID", E, 4, 0},      {"RUVAN_REG_WRITE", "VALUE", U, 0, 64},
    {"SME_REG_WRITE", "ID", E, 4, 0},        {"SME_REG_WRITE", "VALUE", U, 0, 64},
    {"SIGNAL", "SIGNAL_NUM", U, 1, 0},       {"SIGNAL", "STATE", U, 1, 0},
    {"INFO_EXCEPTION_REASON", "REASON", U, 4, 0},
    {"MESSAGE", "TEXT", YOL::v1::FIELD_TYPE_STRING, 0, 32},
};

// An A64 core (profile 2) with the 64-bit sources but those in `without`.
std::unique_ptr<vltest::FakeTraceComponent> v8Core(std::vector<std::string> without = {}, uint64_t profile = 2) {
    // The shared core rows come first and the 64-bit rows are appended, so one fake offers both
    // sets. Sources in `without` are dropped by name once the core is built, and a tracer set up
    // later finds them absent.
    std::vector<vltest::FakeFieldRow> rows = vltest::coreSourceRows();
    rows.insert(rows.end(), kV8Rows.begin(), kV8Rows.end());
    auto core = std::make_unique<vltest::FakeTraceComponent>("cpu0", "VELORA_CA_CORE", rows);
    for (const std::string& source : without)
        core->drop(source);
    // The profile argument is a key into this table: 2 gives "A64", and the 0 passed by
    // NoSystemRegisterPartOnACoreThatIsNotA64 gives "AR". The ISET table below numbers its A64
    // entry 4, not 2, so the two fields' values must not be swapped.
    core->field("CORE_INFO", "ARCH_PROFILE").enums = {{0, "AR"}, {1, "M"}, {2, "A64"}};
    core->field("INST", "ISET").enums = {{0, "A32"}, {1, "T32"}, {4, "A64"}};
    setCoreInfo(*core, {{"ARCH_PROFILE", profile}, {"MEM_ARCH", 0}});
    return core;
}

// Puts the 64-bit trace into the shared PexaTrace fixture. A test calls traced() to get an active
// tracer, fires records at the fake core and compares lines(), which flushes the trace and reads
// the log back. A test of the switches alone calls make() and asks v8_ directly.
class BervixV8 : public PexaTrace {
protected:
    // make() casts the base fixture's trace_ to V8 without a check, so this override has to return
    // a V8 object.
    Pexa* construct(uint32_t count, const ruravi::REBOParameterValue_t* values) override {
        return new V8("TRACE.bervix", count, values);
    }
    // A 64-bit trace writing to t.log with the frame's and the family's switches off but `settings`.
    void make(std::vector<std::pair<uint32_t, int64_t>> settings) {
        // An id in this range that the caller also sets is listed twice, the zero first and the
        // caller's value last, so the order of the two steps matters. V8's own switches are not
        // zeroed here: with no settings at all the exception reasons stay on, which
        // GenericSourcesGiveLinesNewestSourceFirst relies on.
        std::vector<std::pair<uint32_t, int64_t>> all;
        for (uint32_t id = BervixTracePexa::kTraceMmu; id <= BervixTracePexa::kTraceGpt; ++id)
            all.emplace_back(id, 0);
        all.insert(all.end(), settings.begin(), settings.end());
        PexaTrace::make(all);
        // v8_ does not own the trace, trace_ does. It is set again on each make(), because a test
        // such as RuvanFeedsTheVectorPartOnlyWithoutSve builds two traces in a row.
        v8_ = static_cast<V8*>(PexaTrace::trace_.get());
    }
    // Makes a new trace, then creates, adds, sets up and activates a tracer for the core, in that
    // order. The result is null when setup or activation fails, or when the tracer is not a
    // PerComponentV8, so tests assert on it before they use it.
    V8::PerComponentV8* traced(vltest::FakeTraceComponent& core, std::vector<std::pair<uint32_t, int64_t>> settings) {
        make(settings);
        PerComponent* tracer = v8_->addTracer(v8_->createPerComponent(&core.trace, "", v8_->output()));
        if (!v8_->setupPerComponent(tracer) || !tracer->activate()) return nullptr;
        return dynamic_cast<V8::PerComponentV8*>(tracer);
    }
    // The lines written so far, without their prefixes ("<count> clk ").
    std::vector<std::string> lines() {
        // The trace may still hold lines, so it is flushed before the log is read. Each call
        // returns the whole log so far, not just what is new since the last call.
        v8_->flushAll();
        std::vector<std::string> found;
        for (const std::string& line : vltest::splitLines(log())) {
            // The 5 is the length of " clk ": a line "1 clk R X3 00" becomes "R X3 00". A line
            // without the marker is kept whole, so an unexpected line fails the comparison instead
            // of vanishing.
            const size_t at = line.find(" clk ");
            found.push_back(at == std::string::npos ? line : line.substr(at + 5));
        }
        return found;
    }
    V8* v8_ = nullptr;
};

using Lines = std::vector<std::string>;

// Checks the published table first and a bare instance second. The five 64-bit parameters have to
// follow trace_gpt, which is at index 34, and so fill indices 35 to 39.
TEST(BervixV8Factory, TheEntryPointPublishesFortyParametersAndMakesTheV8Trace) {
    auto* factory = static_cast<YOL::v1::PluginFactory*>(BervixTrace_GetCAInterface());
    // This has to stop the test on a mismatch: GetParameterInfos gets only a pointer, and the
    // buffer below has room for forty entries.
    ASSERT_EQ(40u, factory->GetNumberOfParameters());
    std::vector<ruravi::REBOParameterInfo_t> infos(40);
    ASSERT_EQ(ruravi::REBO_STATUS_OK, factory->GetParameterInfos(infos.data()));
    EXPECT_STREQ("trace_gpt", infos[34].name);
    const struct {
        uint32_t id;
        const char* name;
        uint32_t type;
        int64_t maximum, defaultValue;
        const char* help;
    } rows[] = {
        {201, "trace_gicv3", ruravi::REBO_PARAM_BOOL, 1, 1, "Trace GICv3 memory mapped accesses"},
        {202, "trace_gicv3_reads", ruravi::REBO_PARAM_BOOL, 1, 0, "Trace GICv3 memory mapped reads"},
        {203, "trace_gicv3_comms", ruravi::REBO_PARAM_INT, 7, 0,
         "Trace GICv3 communications between cores and distributor. Bitfield; 1 = trace CPU; 2 = trace RD0; 4 = "
         "trace internal"},
        {204, "trace_gicv3_its", ruravi::REBO_PARAM_BOOL, 1, 0, "Trace GICv3 ITS command execution"},
        {205, "trace_exception_reasons", ruravi::REBO_PARAM_BOOL, 1, 1,
         "Trace INFO_EXCEPTION_REASONS (M-class only so far)"},
    };
    // Row n is held against infos[35 + n], so the order in the table is checked along with the
    // contents.
    for (size_t n = 0; n < 5; ++n) {
        const ruravi::REBOParameterInfo_t& info = infos[35 + n];
        SCOPED_TRACE(rows[n].name);
        EXPECT_EQ(rows[n].id, info.id);
        EXPECT_STREQ(rows[n].name, info.name);
        EXPECT_EQ(rows[n].type, info.dataType);
        EXPECT_EQ(0, info.minValue);
        EXPECT_EQ(rows[n].maximum, info.maxValue);
        EXPECT_EQ(rows[n].defaultValue, info.defaultValue);
        EXPECT_STREQ(rows[n].help, info.description);
    }
    // Published as 8; an instance made without values still starts with 4.
    EXPECT_STREQ("loadstore-display-width", infos[bervix::kLoadstoreDisplayWidth].name);
    EXPECT_EQ(8, infos[bervix::kLoadstoreDisplayWidth].defaultValue);
    ruravi::CAInterface* made = factory->Instantiate("TRACE.bervix", 0, nullptr);
    // The static casts go down to BervixTrace unchecked. The dynamic_cast in the next statement is
    // the step that proves the factory made a BervixTraceV8.
    auto* instance = static_cast<YOL::v1::PluginInstance*>(made->ObtainInterface("PluginInstance0", 1, nullptr));
    auto* trace = dynamic_cast<BervixTraceV8*>(static_cast<BervixTrace*>(instance));
    ASSERT_NE(nullptr, trace);
    EXPECT_EQ(4u, trace->loadstoreDisplayWidth());
    EXPECT_TRUE(trace->traceGicv3());
    EXPECT_FALSE(trace->traceGicv3Reads());
    EXPECT_FALSE(trace->traceGicv3Its());
    // The exception reasons are on by default, and that one switch brings in both sources. Their
    // order here decides the order of the parts: the last one named becomes the head of the chain.
    EXPECT_EQ("INFO_EXCEPTION_REASON,SIGNAL", trace->genericSources());
    // With the defaults a distributor is followed for register writes alone, since reads and comms
    // are off. A redistributor also gets the LPI pending updates, with no comms switch set.
    EXPECT_EQ(unsigned(V8::kRegisterWrites), trace->gicv3Subscriptions("GICv3Distributor"));
    EXPECT_EQ(unsigned(V8::kRegisterWrites | V8::kLpiPendingUpdates), trace->gicv3Subscriptions("GICv4Redistributor"));
    // This instance comes straight from the factory and not from the fixture, so the test has to
    // release it.
    instance->Release();
}

TEST_F(BervixV8, InterruptControllerSubscriptionsFollowTheSwitchesPerTypeName) {
    // 5 is 1 + 4: the CPU and internal bits are set and the RD0 bit, 2, is clear, as the next
    // three checks read back.
    make({{V8::kTraceGicv3Comms, 5}, {V8::kTraceGicv3Reads, 1}});
    EXPECT_TRUE(v8_->traceGicv3CommsCpu());
    EXPECT_FALSE(v8_->traceGicv3CommsRedistributor());
    EXPECT_TRUE(v8_->traceGicv3CommsInternal());
    // W is what the known type names have in common here: writes from trace_gicv3, left at its
    // default of on, and reads from the switch set above. The plain redistributors get no comms
    // because bit 2 is clear, while their Internal types and the distributor do. The name must
    // match in case as well: "gicv3distributor" gets 0, just like the unrelated "TLB".
    constexpr uint32_t W = V8::kRegisterWrites | V8::kRegisterReads;
    const std::map<std::string, uint32_t> expected = {
        {"GICv3Distributor", W | V8::kRedistributorComms},
        {"GICv3Redistributor", W | V8::kLpiPendingUpdates},
        {"GICv4Redistributor", W | V8::kLpiPendingUpdates},
        {"GICv3RedistributorInternal", W | V8::kRedistributorComms},
        {"GICv4RedistributorInternal", W | V8::kRedistributorComms},
        {"GICv3CPUInterface", W | V8::kCpuInterfaceComms},
        {"GICv3InterruptTranslationService", W},
        {"GICv4InterruptTranslationService", W},
        {"gicv3distributor", 0},
        {"TLB", 0},
    };
    for (const auto& type : expected)
        EXPECT_EQ(type.second, v8_->gicv3Subscriptions(type.first)) << type.first;
}

TEST_F(BervixV8, WithoutTraceGicv3NoInterruptControllerComponentGetsATracer) {
    // The ITS switch is on to show that it cannot bring a component back once trace_gicv3 is off.
    make({{V8::kTraceGicv3, 0}, {V8::kTraceGicv3Its, 1}});
    auto& its = keep(v8Core());
    EXPECT_EQ(0u, v8_->gicv3Subscriptions("GICv3InterruptTranslationService"));
    // The component passed in is an ordinary core fake, so it is the type name in the last
    // argument that marks it as an interrupt controller. A null result means that no tracer is
    // made for it.
    EXPECT_EQ(nullptr, v8_->createPerComponentForType(&its.trace, "cpu0", "its",
                                                         v8_->output(), "GICv3InterruptTranslationService"));
}

TEST_F(BervixV8, AnA64InstructionCarriesTheLetterO) {
    auto& core = keep(v8Core());
    ASSERT_NE(nullptr, traced(core, {{bervix::kTraceInstructions, 1}}));
    // Both cases use the same PC, opcode and text, and the ISET value alone makes the difference:
    // 4 is named "A64" and gives O, 0 is named "A32" and gives A.
    const struct {
        uint64_t iset;
        const char* line;
    } cases[] = {{4, " d503201f O "}, {0, " d503201f A "}};
    uint64_t count = 0;
    for (const auto& c : cases) {
        // INST_COUNT is raised before the record is built, so the records carry 1 and 2, and the
        // check below sees the same number in the brackets.
        fire(core, "INST", {{"PC", 0x1000}, {"OPCODE", 0xd503201f}, {"ISET", c.iset}, {"INST_COUNT", ++count},
                            {"SIZE", 4}},
             {{"DISASS", text("nop")}});
        // lines() returns the earlier lines too, so the newest is taken from the back.
        const std::string line = lines().back();
        // A find result of 0 means that the line starts with this text, for example "IT (1)
        // 00001000".
        EXPECT_EQ(0u, line.find("IT (" + std::to_string(count) + ") 00001000")) << line;
        EXPECT_NE(std::string::npos, line.find(c.line)) << line;
    }
}

TEST_F(BervixV8, CoreRegs64LinesShowTheNameOrTheIdInUpperCase) {
    auto& core = keep(v8Core());
    // ID is a one-byte field, so 0x103 can never arrive in a record, but its low byte is 3. A name
    // table keyed by the low byte alone could show W3 where X3 is due.
    core.field("CORE_REGS64", "ID").enums = {{0x103, "W3"}, {3, "X3"}, {4, "X4"}};
    auto* tracer = traced(core, {{bervix::kTraceCoreRegisters, 1}});
    ASSERT_NE(nullptr, tracer);
    fire(core, "CORE_REGS64", {{"ID", 3}, {"VALUE", 0x0123456789abcdefull}});
    core.field("CORE_REGS64", "ID").enums.clear();
    // Id 5 has no name either before or after the table is cleared, so the line falls back to
    // "regid" and the number. The value keeps its 16 upper-case digits in both forms.
    fire(core, "CORE_REGS64", {{"ID", 5}, {"VALUE", 0x0123456789abcdefull}});
    EXPECT_EQ((Lines{"R X3 0123456789ABCDEF", "R regid5 0123456789ABCDEF"}), lines());
}

TEST_F(BervixV8, VectorLinesGroupTheBytesMostSignificantFirst) {
    auto& core = keep(v8Core());
    auto* tracer = traced(core, {{bervix::kTraceCoreRegisters, 1}});
    ASSERT_NE(nullptr, tracer);
    // The value is stored with its least significant byte first and printed from the other end, so
    // 0 to 7 becomes 07060504_03020100.
    const std::vector<uint8_t> eight = {0, 1, 2, 3, 4, 5, 6, 7};
    fire(core, "SVE_REG_WRITE", {{"ID", 5}}, {{"VALUE", eight}});
    // The groups of four bytes are counted from the most significant end, so the short group comes
    // last: six bytes give 05040302_0100, not 0504_03020100.
    fire(core, "SVE_REG_WRITE", {{"ID", 5}}, {{"VALUE", {0, 1, 2, 3, 4, 5}}});
    // An empty value still gives a line, which ends after the space behind the name.
    fire(core, "SVE_REG_WRITE", {{"ID", 5}}, {{"VALUE", {}}});
    // SVE_REG_UPDATE, at its own offsets: the 32 bits at its 2-byte ID hold 00010005, id 5.
    fire(core, "SVE_REG_UPDATE", {{"ID", 5}}, {{"VALUE", {0x11}}});
    // SME records go to the matrix part, not the vector part, but the line has the same form and
    // keeps its place after the vector lines.
    fire(core, "SME_REG_WRITE", {{"ID", 1}}, {{"VALUE", {0xaa}}});
    EXPECT_EQ((Lines{"R regid5 07060504_03020100", "R regid5 05040302_0100", "R regid5 ", "R regid5 11",
                     "R regid1 aa"}),
              lines());
}

TEST_F(BervixV8, RuvanFeedsTheVectorPartOnlyWithoutSve) {
    // Both SVE sources have to go for this case, since with them present the part takes its
    // records from SVE, as the second half shows.
    auto& ruvanOnly = keep(v8Core({"SVE_REG_WRITE", "SVE_REG_UPDATE"}));
    ASSERT_NE(nullptr, traced(ruvanOnly, {{bervix::kTraceCoreRegisters, 1}}));
    fire(ruvanOnly, "RUVAN_REG_WRITE", {{"ID", 2}}, {{"VALUE", {1, 2}}});
    EXPECT_EQ((Lines{"R regid2 0201"}), lines());

    auto& both = keep(v8Core());
    ASSERT_NE(nullptr, traced(both, {{bervix::kTraceCoreRegisters, 1}}));
    // requestedMasks holds the subscriptions made on a source. An empty list shows that the tracer
    // never asked for RUVAN records, which is stronger than finding no line in the log.
    EXPECT_TRUE(both.source("RUVAN_REG_WRITE").requestedMasks.empty());
    EXPECT_FALSE(both.source("SVE_REG_WRITE").requestedMasks.empty());
}

TEST_F(BervixV8, SystemRegisterLinesReadEachSourceAtItsOwnOffsets) {
    auto& core = keep(v8Core());
    // Register 0x4000 alone gets a name. 0xc0a stays unnamed, so its lines show the number split
    // into parts, the same way for the 64-bit and the 128-bit source.
    core.field("SYSREG_WRITE64", "REGNUM").enums = {{0x4000, "SCTLR_EL1"}};
    auto* tracer = traced(core, {{bervix::kTraceCp15, 1}});
    ASSERT_NE(nullptr, tracer);
    ASSERT_NE(nullptr, tracer->sysregPart());
    // The 64-bit value is printed as two 32-bit halves, upper half first: 0x0000000100000002 gives
    // 00000001:00000002. UPDATED_VALUE is left unset and the line shows VALUE.
    fire(core, "SYSREG_WRITE64", {{"REGNUM", 0xc0a}, {"VALUE", 0x0000000100000002ull}});
    fire(core, "SYSREG_WRITE64", {{"REGNUM", 0x4000}, {"VALUE", 0xabcull}});
    // The halves get different bytes so that a swap would show. Bytes 8 to 15 are the upper half
    // and are printed first, which puts the 2s before the colon. REGNUM comes after both values in
    // this source, not before them.
    std::vector<uint8_t> value(16);
    for (size_t n = 0; n < 16; ++n)
        value[n] = uint8_t(n < 8 ? 0x11 : 0x22); // the lower half first
    fire(core, "SYSREG_WRITE128", {{"REGNUM", 0xc0a}}, {{"VALUE", value}});
    EXPECT_EQ((Lines{"R c3_2_c0_1 00000001:00000002", "R SCTLR_EL1 00000000:00000abc",
                     "R c3_2_c0_1 2222222222222222:1111111111111111"}),
              lines());
}

TEST_F(BervixV8, NoSystemRegisterPartOnACoreThatIsNotA64) {
    // Profile 0 is "AR". The core still has the SYSREG sources and the switch is on, so the
    // profile alone keeps the part from being made.
    auto& core = keep(v8Core({}, 0));
    auto* tracer = traced(core, {{bervix::kTraceCp15, 1}});
    ASSERT_NE(nullptr, tracer);
    EXPECT_EQ(nullptr, tracer->sysregPart());
    EXPECT_TRUE(core.source("SYSREG_WRITE64").requestedMasks.empty());
}

TEST_F(BervixV8, GenericSourcesGiveLinesNewestSourceFirst) {
    auto& core = keep(v8Core());
    auto* tracer = traced(core, {});
    ASSERT_NE(nullptr, tracer);
    ASSERT_NE(nullptr, tracer->genericParts());
    // The records are fired in the opposite order to the lines expected below. The log follows the
    // chain of parts, whose head is SIGNAL, the source named last, and not the order of arrival.
    // The digits follow the field size: one byte gives 0x02, four bytes give 0x00000021.
    fire(core, "INFO_EXCEPTION_REASON", {{"REASON", 0x21}});
    fire(core, "SIGNAL", {{"SIGNAL_NUM", 2}, {"STATE", 1}});
    EXPECT_EQ((Lines{"SIGNAL: SIGNAL_NUM=0x02 STATE=0x01", "INFO_EXCEPTION_REASON: REASON=0x00000021"}), lines());
}

TEST_F(BervixV8, WithoutExceptionReasonsThereAreNoGenericParts) {
    auto& core = keep(v8Core());
    auto* tracer = traced(core, {{V8::kTraceExceptionReasons, 0}});
    ASSERT_NE(nullptr, tracer);
    EXPECT_EQ("", v8_->genericSources());
    EXPECT_EQ(nullptr, tracer->genericParts());
    // SIGNAL goes with the exception reasons although it is a source of its own: the switch
    // governs the whole default list.
    EXPECT_TRUE(core.source("SIGNAL").requestedMasks.empty());
}

TEST_F(BervixV8, GenericListsSplitAtCommasAndSemicolons) {
    auto& core = keep(v8Core());
    // The default list is switched off so that the chain starts out empty and holds just what this
    // test adds.
    auto* tracer = traced(core, {{V8::kTraceExceptionReasons, 0}});
    ASSERT_NE(nullptr, tracer);
    // Walks the parts from the head through next(), so the names come out newest first.
    const auto chain = [tracer] {
        std::vector<std::string> names;
        for (bervix::GenericPart* p = tracer->genericParts(); p; p = p->next())
            names.push_back(p->eventClass()->getEventSource()->getName());
        return names;
    };
    // The unknown name is passed over and the call still succeeds, and the trailing semicolon adds
    // no part.
    EXPECT_TRUE(tracer->traceGenericSources("SIGNAL;NOSUCH,INFO_EXCEPTION_REASON;"));
    EXPECT_EQ((Lines{"INFO_EXCEPTION_REASON", "SIGNAL"}), chain());
    // Named twice: two parts on the one class, two lines per record.
    EXPECT_TRUE(tracer->traceGenericSources("SIGNAL"));
    // The chain is now the new SIGNAL, INFO_EXCEPTION_REASON, the old SIGNAL, so the head is
    // compared with the part two links on.
    EXPECT_EQ(tracer->genericParts()->eventClass(), tracer->genericParts()->next()->next()->eventClass());
    // traced() activated the tracer before these parts existed. It is taken down and activated
    // again so that they are subscribed as well.
    tracer->deactivate();
    ASSERT_TRUE(tracer->activate());
    fire(core, "SIGNAL", {{"SIGNAL_NUM", 9}});
    EXPECT_EQ((Lines{"SIGNAL: SIGNAL_NUM=0x09 STATE=0x00", "SIGNAL: SIGNAL_NUM=0x09 STATE=0x00"}), lines());
}

// A NUL inside a value cuts the line there, and the line still ends: the next one keeps its place.
TEST_F(BervixV8, AGenericLineIsCutAtANulAndStillEnds) {
    auto& core = keep(v8Core());
    auto* tracer = traced(core, {{V8::kTraceExceptionReasons, 0}});
    ASSERT_NE(nullptr, tracer);
    // MESSAGE is named first, so SIGNAL becomes the head of the chain and its line is expected
    // first, although its record is fired second.
    ASSERT_TRUE(tracer->traceGenericSources("MESSAGE,SIGNAL"));
    tracer->deactivate();
    ASSERT_TRUE(tracer->activate());
    // The cut takes the rest of the line with it: c and d are lost and so is the closing quote,
    // which leaves TEXT="ab.
    fire(core, "MESSAGE", {}, {{"TEXT", {'a', 'b', 0, 'c', 'd', 0}}});
    fire(core, "SIGNAL", {{"SIGNAL_NUM", 1}});
    EXPECT_EQ((Lines{"SIGNAL: SIGNAL_NUM=0x01 STATE=0x00", "MESSAGE: TEXT=\"ab"}), lines());
}

TEST_F(BervixV8, NothingIsRecordedOutsideTheWindow) {
    auto& core = keep(v8Core());
    // The window reads the trace's counter, which the test sets.
    auto* tracer = traced(core, {{bervix::kTraceCoreRegisters, 1}, {bervix::kTraceCp15, 1},
                                 {bervix::kStartInstructionCount, 5}, {bervix::kInstructionCountIsPerTarget, 0}});
    ASSERT_NE(nullptr, tracer);
    // 1 is below the start count of 5, so the records that follow fall before the window. They
    // cover both vector-type parts, both system register sources, the 64-bit registers and a
    // generic source.
    v8_->instructionCounter = 1;
    fire(core, "CORE_REGS64", {{"ID", 3}, {"VALUE", 1}});
    fire(core, "SVE_REG_WRITE", {{"ID", 5}}, {{"VALUE", {1}}});
    fire(core, "SME_REG_WRITE", {{"ID", 5}}, {{"VALUE", {1}}});
    fire(core, "SYSREG_WRITE64", {{"REGNUM", 1}, {"VALUE", 1}});
    fire(core, "SYSREG_WRITE128", {{"REGNUM", 1}}, {{"VALUE", std::vector<uint8_t>(16)}});
    fire(core, "SIGNAL", {{"SIGNAL_NUM", 9}});
    // The parts' own counts are read here and not the log, so a line recorded but not yet flushed
    // would be noticed too.
    EXPECT_EQ(0u, tracer->reg64Part()->lines());
    EXPECT_EQ(0u, tracer->vectorRegPart()->lines());
    EXPECT_EQ(0u, tracer->matrixRegPart()->lines());
    EXPECT_EQ(0u, tracer->sysregPart()->lines());
    EXPECT_EQ(0u, tracer->genericParts()->lines());
    // The window includes its first instruction: at a count equal to the start value the record is
    // taken. SIGNAL is the head of the default chain, so genericParts() is the part that counts
    // it.
    v8_->instructionCounter = 5;
    fire(core, "SIGNAL", {{"SIGNAL_NUM", 9}});
    EXPECT_EQ(1u, tracer->genericParts()->lines());
}

} // namespace bervix_v8_test
