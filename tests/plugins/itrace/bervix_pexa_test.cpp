// The CPU-model family's trace on fake cores: its factory and switches, which tracer a component
// type gets, the family's subscriptions per switch and profile, the physical addresses of
// instructions, the end of step, and the debug, profiling and trace-unit lines.

#include "plugins/itrace/bervix_run_control.h"
#include "plugins/itrace/bervix_trace_pexa.h"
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

namespace bervix_pexa_test {

using namespace bervix_pexa_support;
using Kind = BervixTracePexa::ComponentKind;
using BervixPexa = PexaTrace;

// In the field-row tables, numbers give their size in bytes in the fourth column and 0 in the
// fifth; text and byte blocks give 0 in the fourth and a length in the fifth.
constexpr uint32_t U = YOL::v1::FIELD_TYPE_UNSIGNED;
constexpr uint32_t E = YOL::v1::FIELD_TYPE_ENUM;
constexpr uint32_t S = YOL::v1::FIELD_TYPE_STRING;

// The family's core sources beside the frame's.
const std::vector<vltest::FakeFieldRow> kFamilyRows = {
    {"CP15_WRITE64", "CRm", U, 1, 0},
    {"CP15_WRITE64", "opc", U, 1, 0},
    {"CP15_WRITE64", "NS", U, 1, 0},
    {"CP15_WRITE64", "VALUE", U, 8, 0},
    {"CP15_WRITE64", "UPDATED_VALUE", U, 8, 0},
    {"CP15_WRITE64", "REG_NAME", S, 0, 80},
    {"DEBUG_EVENT", "EVENT", E, 1, 0},
    {"DEBUG_EVENT", "VALUE", U, 4, 0},
    {"PMU_COUNTER_OVERFLOW", "INDEX", U, 4, 0},
    {"PMU_COUNTER_OVERFLOW", "EVENT_ID", U, 4, 0},
    {"SBP_SAMPLE_RECORDED", "BUFFER_ADDRESS", U, 8, 0},
    {"SBP_SAMPLE_RECORDED", "SIZE", U, 4, 0},
    {"SBP_SAMPLE_RECORDED", "DATA", U, 0, 64},
    {"SBP_SAMPLE_DISCARDED", "BUFFER_POINTER", U, 8, 0},
    {"SBP_SAMPLE_DISCARDED", "SIZE", U, 4, 0},
    {"SBP_SAMPLE_DISCARDED", "DATA", U, 0, 64},
    {"ArchMsg.Why.why_branch_target_exception", "PC", U, 8, 0},
    {"ArchMsg.Why.why_branch_target_exception", "OPCODE", U, 4, 0},
    {"ArchMsg.Why.why_branch_target_exception", "BTYPE", U, 1, 0},
    {"ETE_PACKETS", "TYPE", E, 1, 0},
    {"ETE_PACKETS", "PACKET", S, 0, 80},
    {"SYSREG_UPDATE32", "REG", E, 4, 0},
    {"SYSREG_UPDATE32", "VALUE", U, 4, 0},
};

// familySources() filters a tracer's subscriptions by this list. SYSREG_UPDATE32 has rows above
// but is not listed, so a subscription to it would not show up in the compared names.
const char* const kFamilySources[] = {"CP15_WRITE64",        "DEBUG_EVENT",
                                      "PMU_COUNTER_OVERFLOW", "SBP_SAMPLE_RECORDED",
                                      "SBP_SAMPLE_DISCARDED", "ArchMsg.Why.why_branch_target_exception",
                                      "ETE_PACKETS"};

// A core of the family; `withoutLocation` leaves CRm and opc out of CP15_WRITE64.
std::unique_ptr<vltest::FakeTraceComponent> familyCore(uint64_t profile, uint64_t memArch,
                                                       bool withoutLocation = false) {
    std::vector<vltest::FakeFieldRow> rows = withMmuRows(vltest::coreSourceRows());
    // A row is left out when three things hold together: withoutLocation is set, the source is
    // CP15_WRITE64 and the field is CRm or opc. VALUE and REG_NAME stay, so the source can still
    // be subscribed but has to name its register without a location.
    for (const vltest::FakeFieldRow& row : kFamilyRows)
        if (!withoutLocation || std::string(row.source) != "CP15_WRITE64" ||
            (std::strcmp(row.field, "CRm") != 0 && std::strcmp(row.field, "opc") != 0))
            rows.push_back(row);
    if (profile == PerComponent::kProfileM) rows.push_back({"XPSR", "VALUE", U, 4, 0});
    auto core = std::make_unique<vltest::FakeTraceComponent>("cpu0", "VELORA_CA_CORE", rows);
    core->field("CORE_INFO", "ARCH_PROFILE").enums = {{0, "AR"}, {1, "M"}, {2, "A64"}};
    // EVENT is one byte wide, so a record cannot hold 0x102. Enum values are cut to the same 8
    // bits: 0x102 & 0xff is 2, and a record with EVENT 2 prints Watchpoint.
    core->field("DEBUG_EVENT", "EVENT").enums = {{1, "Breakpoint"}, {0x102, "Watchpoint"}};
    core->field("ETE_PACKETS", "TYPE").enums = {{3, "I_ATOM"}};
    // Set-up takes the profile from this answer, so it has to be in place before a tracer is set
    // up for the core.
    setCoreInfo(*core, {{"ARCH_PROFILE", profile}, {"MEM_ARCH", memArch}});
    return core;
}

// Names come out in subscription order, and a source subscribed twice would appear twice, so
// comparing the result with a list checks order and duplicates as well as presence.
std::vector<std::string> familySources(const PerComponent& tracer) {
    std::vector<std::string> names;
    for (const PerComponent::Subscription& s : tracer.subscriptions()) {
        const std::string name = s.eventClass->getEventSource()->getName();
        for (const char* family : kFamilySources)
            if (name == family) names.push_back(name);
    }
    return names;
}

// The frame publishes 25 records at indexes 0 to 24 and the family appends 10 at 25 to 34, with
// ids 101 to 110.
TEST(BervixPexaFactory, PublishesTheFrameParametersThenTheFamilys) {
    BervixTracePexaPluginFactory family; // the 64-bit layer adds its records behind these
    YOL::v1::PluginFactory* factory = &family;
    // GetParameterInfos() takes a bare pointer and no length, so the count has to be right before
    // a buffer of 35 is handed over; a mismatch ends the test here.
    ASSERT_EQ(35u, factory->GetNumberOfParameters());
    EXPECT_EQ(ruravi::REBO_STATUS_IllegalArgument, factory->GetParameterInfos(nullptr));
    std::vector<ruravi::REBOParameterInfo_t> infos(35);
    ASSERT_EQ(ruravi::REBO_STATUS_OK, factory->GetParameterInfos(infos.data()));
    EXPECT_STREQ("use_inst_end_for_inst_counter", infos[24].name);
    const char* const names[] = {"trace_mmu",    "trace_cache",  "trace_dap", "trace_loads_store_memtype",
                                 "trace_memory", "trace_spe",    "trace_atomic", "trace_bte",
                                 "trace_ete",    "trace_gpt"};
    for (uint32_t n = 0; n < 10; ++n) {
        EXPECT_EQ(101 + n, infos[25 + n].id);
        EXPECT_STREQ(names[n], infos[25 + n].name);
        // Off by default are trace_loads_store_memtype (n 3) and trace_memory (n 4); the other
        // eight are on. The condition groups as (n == 3 || n == 4) ? 0 : 1.
        EXPECT_EQ(n == 3 || n == 4 ? 0 : 1, infos[25 + n].defaultValue) << names[n];
    }
}

TEST_F(BervixPexa, SwitchesTakeTheirLastValueAndTheVariantMarkerIsSet) {
    // kTraceGpt comes twice, 0 and then 1, and ends up on because the later record wins. The 7 for
    // kTraceMemory shows that a value other than 1 can also mean on.
    make({{Pexa::kTraceSpe, 0}, {Pexa::kTraceMemory, 7}, {Pexa::kTraceGpt, 0}, {Pexa::kTraceGpt, 1}});
    EXPECT_TRUE(trace_->variantMarker());
    EXPECT_FALSE(trace_->option(Pexa::kTraceSpe));
    EXPECT_TRUE(trace_->option(Pexa::kTraceMemory));
    EXPECT_TRUE(trace_->option(Pexa::kTraceGpt));
    // Neither this switch nor the next was passed, so they show their defaults, on and off.
    EXPECT_TRUE(trace_->option(Pexa::kTraceMmu));
    EXPECT_FALSE(trace_->option(Pexa::kTraceLoadsStoreMemtype));
    // With the marker the debug target's stop is a line of its own.
    auto& core = keep(familyCore(0, 0));
    // Adding the tracer is enough here: it is neither set up nor activated, and the stop line is
    // written all the same.
    trace_->addTracer(trace_->createPerComponent(&core.trace, "", trace_->output()));
    BervixREBOCallback callback(trace_.get());
    // The stop is stamped one below the counter, so 10 gives the 9 at the start of the line.
    trace_->instructionCounter = 10;
    callback.modeChange(BervixREBOCallback::kStop, 0);
    EXPECT_EQ("9 clk REBO E simulation_stopped\n", log());
}

// The type text has to match in case and length: lower-case tlb, or TLB with a trailing space,
// gets no tracer even with the switch on.
TEST_F(BervixPexa, ComponentTypesAreMatchedExactlyUnderTheirSwitches) {
    // A PVBusLogger is also judged by its suffix, which must be DAP itself or end in .DAP with
    // something before it: sys.DAP passes, while xDAP, DAP.port and a bare .DAP do not.
    // kTraceBusAccesses lifts the suffix test and works without kTraceDap, so DAP2 then becomes a
    // BusLogger.
    const struct {
        std::vector<std::pair<uint32_t, int64_t>> settings;
        const char* type;
        const char* suffix;
        Kind kind;
    } cases[] = {
        {{}, "TLB", "tlb", Kind::Tlb},
        {{}, "WALKCACHE", "wc", Kind::WalkCache},
        {{{Pexa::kTraceMmu, 0}}, "TLB", "tlb", Kind::None},
        {{{Pexa::kTraceMmu, 0}}, "WALKCACHE", "wc", Kind::None},
        {{}, "PIPTCache", "l2", Kind::PiptCache},
        {{}, "PVCache", "l1d", Kind::PvCache},
        {{{Pexa::kTraceCache, 0}}, "PIPTCache", "l2", Kind::None},
        {{{Pexa::kTraceCache, 0}}, "PVCache", "l1d", Kind::None},
        {{}, "PVBusLogger", "DAP", Kind::BusLogger},
        {{}, "PVBusLogger", "sys.DAP", Kind::BusLogger},
        {{}, "PVBusLogger", "xDAP", Kind::None},
        {{}, "PVBusLogger", "DAP2", Kind::None},
        {{}, "PVBusLogger", "DAP.port", Kind::None},
        {{}, "PVBusLogger", ".DAP", Kind::None},
        {{{Pexa::kTraceDap, 0}}, "PVBusLogger", "DAP", Kind::None},
        {{{bervix::kTraceBusAccesses, 1}, {Pexa::kTraceDap, 0}}, "PVBusLogger", "DAP2", Kind::BusLogger},
        {{}, "AtomicOpBusFilter", "atomic", Kind::AtomicFilter},
        {{}, "LLRAMAtomicOpFilter", "atomic", Kind::AtomicFilter},
        {{{Pexa::kTraceAtomic, 0}}, "AtomicOpBusFilter", "atomic", Kind::None},
        {{}, "tlb", "tlb", Kind::None},
        {{}, "TLB ", "tlb", Kind::None},
        {{}, "", "x", Kind::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + "/" + c.suffix);
        // Switches are given to the constructor, so each case needs a trace of its own. No core is
        // needed, because the kind follows from the two strings and the switches.
        make(c.settings);
        EXPECT_EQ(int(c.kind), int(trace_->componentKind(c.type, c.suffix)));
    }
}

// kTraceEvents governs DEBUG_EVENT and PMU_COUNTER_OVERFLOW, and kTraceCp15 governs CP15_WRITE64;
// make() turns both off unless a case sets them. The SPE, BTE and ETE switches are on by default
// and have to be turned off by hand.
TEST_F(BervixPexa, SetUpSubscribesTheFamilysSourcesPerSwitchAndProfile) {
    const std::vector<std::string> all = {"CP15_WRITE64", "DEBUG_EVENT", "PMU_COUNTER_OVERFLOW",
                                          "SBP_SAMPLE_RECORDED", "SBP_SAMPLE_DISCARDED",
                                          "ArchMsg.Why.why_branch_target_exception", "ETE_PACKETS"};
    const std::vector<std::pair<uint32_t, int64_t>> on = {{bervix::kTraceCp15, 1}, {bervix::kTraceEvents, 1}};
    // A missing DEBUG_EVENT or PMU_COUNTER_OVERFLOW gives a warning and set-up goes on, while
    // missing SPE, BTE and ETE sources are passed over in silence. An M-profile core gets neither
    // CP15_WRITE64 nor PMU_COUNTER_OVERFLOW although the switches are on and the sources exist,
    // and no warning is printed.
    const struct {
        const char* name;
        uint64_t profile;
        std::vector<std::pair<uint32_t, int64_t>> settings;
        std::vector<std::string> dropped;
        std::vector<std::string> listed;
        const char* message;
    } cases[] = {
        {"all", PerComponent::kProfileAR, on, {}, all, ""},
        {"switches off", PerComponent::kProfileAR, {{Pexa::kTraceSpe, 0}, {Pexa::kTraceBte, 0}, {Pexa::kTraceEte, 0}},
         {}, {}, ""},
        {"M profile", PerComponent::kProfileM, on, {}, {"DEBUG_EVENT", "SBP_SAMPLE_RECORDED", "SBP_SAMPLE_DISCARDED",
                                                         "ArchMsg.Why.why_branch_target_exception", "ETE_PACKETS"},
         ""},
        {"no SPE, BTE or ETE", PerComponent::kProfileAR, on,
         {"SBP_SAMPLE_RECORDED", "SBP_SAMPLE_DISCARDED", "ArchMsg.Why.why_branch_target_exception", "ETE_PACKETS"},
         {"CP15_WRITE64", "DEBUG_EVENT", "PMU_COUNTER_OVERFLOW"}, ""},
        {"no debug events", PerComponent::kProfileAR, {{bervix::kTraceEvents, 1}, {Pexa::kTraceSpe, 0}},
         {"DEBUG_EVENT"}, {"PMU_COUNTER_OVERFLOW", "ArchMsg.Why.why_branch_target_exception", "ETE_PACKETS"},
         "Warning: Could not find DEBUG_EVENT source\n"},
        {"no PMU", PerComponent::kProfileAR, {{bervix::kTraceEvents, 1}, {Pexa::kTraceBte, 0}, {Pexa::kTraceEte, 0},
                                               {Pexa::kTraceSpe, 0}},
         {"PMU_COUNTER_OVERFLOW"}, {"DEBUG_EVENT"}, "Warning: Could not find PMU_COUNTER_OVERFLOW source\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& core = keep(familyCore(c.profile, 0));
        for (const std::string& source : c.dropped)
            core.drop(source);
        // The capture ends before the ASSERT below: returning with it still open would make the
        // next CaptureStderr() abort.
        testing::internal::CaptureStderr();
        Pexa::PerComponentPexa* tracer = traced(core, c.settings);
        const std::string message = testing::internal::GetCapturedStderr();
        ASSERT_NE(nullptr, tracer);
        EXPECT_EQ(c.profile == PerComponent::kProfileM, tracer->mProfile());
        EXPECT_EQ(c.listed, familySources(*tracer));
        // Events fired at the dropped sources' neighbours leave nothing else behind.
        EXPECT_EQ(c.message, message);
    }
}

TEST_F(BervixPexa, AMissingMandatoryFieldStopsTheSetUpOnlyWhereRequired) {
    // CP15_WRITE64 is required; a BTE source without BTYPE is reported but ignored.
    for (const bool cp15 : {true, false}) {
        std::vector<vltest::FakeFieldRow> rows = withMmuRows(vltest::coreSourceRows());
        // Each pass drops one row, REG_NAME of CP15_WRITE64 or BTYPE of the branch target source.
        // Field and source are compared together, and a row stays as soon as one of them differs.
        for (const vltest::FakeFieldRow& row : kFamilyRows)
            if (std::strcmp(row.field, cp15 ? "REG_NAME" : "BTYPE") != 0 ||
                std::string(row.source) != (cp15 ? "CP15_WRITE64" : "ArchMsg.Why.why_branch_target_exception"))
                rows.push_back(row);
        auto& core = keep(std::make_unique<vltest::FakeTraceComponent>("cpu0", "VELORA_CA_CORE", rows));
        setCoreInfo(core, {{"ARCH_PROFILE", 0}});
        testing::internal::CaptureStderr();
        // CP15_WRITE64 is subscribed under kTraceCp15, which make() turns off, so the first pass
        // needs the switch. The branch target source is on by default and needs no setting.
        Pexa::PerComponentPexa* tracer = traced(core, {{bervix::kTraceCp15, 1}});
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(cp15, tracer == nullptr);
        EXPECT_EQ(cp15 ? "Error: No field REG_NAME found in CP15_WRITE64 trace source\n"
                       : "Error: No field BTYPE found in ArchMsg.Why.why_branch_target_exception trace source\n",
                  message);
    }
}

// The four combinations show that the query follows kTraceCoreRegisters alone; kTraceInstructions
// does not change the number of queries.
TEST_F(BervixPexa, EndOfStepAsksEachCoreForItsInstructionStateOnlyWithCoreRegisters) {
    for (const bool registers : {false, true})
        for (const bool instructions : {false, true}) {
            SCOPED_TRACE(std::to_string(registers) + std::to_string(instructions));
            auto& core = keep(familyCore(0, 0));
            ASSERT_NE(nullptr,
                      traced(core, {{bervix::kTraceCoreRegisters, registers}, {bervix::kTraceInstructions, instructions}}));
            // The tracer has to have asked for an INST class in all four combinations, even with
            // both switches off, because back() needs at least one mask.
            vltest::FakeTraceSource& inst = core.source("INST");
            auto* made = static_cast<vltest::FakeEventClass*>(inst.eventClass(inst.requestedMasks.back()));
            const uint64_t before = trace_->instructionCounter;
            EXPECT_EQ(before + 1, trace_->endQuantum());
            EXPECT_EQ(registers ? 1u : 0u, made->stateQueries);
        }
}

// The physical part is left out when it adds nothing: paddr equals pc, nsdesc agrees with the
// security letter if there is one, and the second address and its flag equal the first. With both
// addresses 0x8000, letter n and nsdesc false, the letter disagrees and the address is shown.
TEST_F(BervixPexa, InstructionAddressesShowTheirPhysicalAddressesWhereTheyTellSomething) {
    // The second address follows a comma when it or its flag differs from the first: 0x8000 with
    // NS and then without gives 000000008000_NS,000000008000. On M profile the second is ignored.
    // A pc takes 8 digits up to 32 bits and 16 above; a physical address takes 12 digits up to 48
    // bits and 16 above.
    const struct {
        uint64_t pc, paddr;
        bool nsdesc;
        char security;
        uint64_t paddr2;
        bool nsdesc2, mProfile;
        const char* text;
    } cases[] = {
        {0x8000, 0x9000, true, 'n', 0x9000, true, false, "00008000:000000009000_NS"},
        {0x8000, 0x8000, true, 'n', 0x8000, true, false, "00008000"},
        {0x8000, 0x8000, false, 's', 0x8000, false, false, "00008000"},
        {0x8000, 0x8000, false, 'n', 0x8000, false, false, "00008000:000000008000"},         // letter disagrees
        {0x8000, 0x8000, true, 'n', 0x8000, false, false, "00008000:000000008000_NS,000000008000"},
        {0x8000, 0x8000, false, 0, 0xa000, false, false, "00008000:000000008000,00000000a000"},
        {0x8000, 0x8000, false, 0, 0xa000, false, true, "00008000"},                         // M profile
        {0x8000, 0x9000, false, 0, 0xa000, false, true, "00008000:000000009000"},
        {0x100000000, 0x1000000000000, false, 0, 0x1000000000000, false, false,
         "0000000100000000:0001000000000000"},
    };
    auto& core = keep(familyCore(0, 0));
    Pexa::PerComponentPexa* tracer = traced(core, {});
    ASSERT_NE(nullptr, tracer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Set by hand over what CORE_INFO said, so that one tracer serves the M-profile rows too.
        tracer->setMProfile(c.mProfile);
        TraceTextBuffer& out = tracer->batch();
        // The buffer is the tracer's own batch and is shared by the cases, so it is emptied first;
        // used then gives the length of this case's text.
        out.used = 0;
        tracer->writeInstructionAddress(out, c.pc, c.paddr, c.nsdesc, c.security, c.paddr2, c.nsdesc2);
        EXPECT_EQ(c.text, std::string(out.data, size_t(out.used)));
    }
}

// With REG_NAME empty or not given, CRm and opc name a CP15 register: 2 and 6 give vttbr, 2 and 0
// give ttbr0 with _ns or _s by the NS flag, and 9 and 1, which have no name, give c9_1. With
// REG_NAME filled, 9 and 1 take its first 63 characters. A source without CRm and opc has REG_NAME
// or the unknown text.
TEST_F(BervixPexa, FamilyEventsGiveTheirLines) {
    // Bytes 0 to 15 make the printed order readable: DATA is written from its highest byte down,
    // with an underscore between groups of eight.
    std::vector<uint8_t> sixteen(16);
    for (uint8_t n = 0; n < 16; ++n)
        sixteen[n] = n;
    // BTYPE values 2 and 0x10 both print as 10, and 0x11 prints as 11. SIZE is printed as given
    // even when DATA holds fewer bytes. Sample and branch addresses grow from 12 to 16 digits once
    // they pass 48 bits, as 0x1000000000000 does.
    const struct {
        const char* name;
        // With 1 the pair 2 and 6 is no longer vttbr but falls back to c2_6, so the names depend
        // on the MEM_ARCH answer of CORE_INFO.
        uint64_t memArch;
        bool withoutLocation;
        const char* source;
        Values values;
        Texts bytes;
        std::string line;
    } cases[] = {
        {"vttbr", 0, false, "CP15_WRITE64", {{"CRm", 2}, {"opc", 6}, {"VALUE", 0x100000002}}, {{"REG_NAME", text("")}},
         "R vttbr 00000001:00000002"},
        {"ttbr0 ns", 0, false, "CP15_WRITE64", {{"CRm", 2}, {"opc", 0}, {"NS", 1}, {"VALUE", 5}}, {},
         "R ttbr0_ns 00000000:00000005"},
        {"ttbr0 s", 0, false, "CP15_WRITE64", {{"CRm", 2}, {"opc", 0}, {"NS", 0}, {"VALUE", 5}}, {},
         "R ttbr0_s 00000000:00000005"},
        {"c-form", 0, false, "CP15_WRITE64", {{"CRm", 9}, {"opc", 1}, {"VALUE", 0xffffffff00000001}},
         {{"REG_NAME", text("")}}, "R c9_1 ffffffff:00000001"},
        {"REG_NAME", 0, false, "CP15_WRITE64", {{"CRm", 9}, {"opc", 1}, {"VALUE", 3}},
         {{"REG_NAME", text(std::string(70, 'N'))}}, "R " + std::string(63, 'N') + " 00000000:00000003"},
        {"memory architecture 1", 1, false, "CP15_WRITE64", {{"CRm", 2}, {"opc", 6}, {"VALUE", 7}},
         {{"REG_NAME", text("")}}, "R c2_6 00000000:00000007"},
        {"unknown", 0, true, "CP15_WRITE64", {{"VALUE", 7}}, {{"REG_NAME", text("")}},
         "R <unknown CP15 system register> 00000000:00000007"},
        {"unknown named", 0, true, "CP15_WRITE64", {{"VALUE", 7}}, {{"REG_NAME", text("PAR")}},
         "R PAR 00000000:00000007"},
        {"debug event", 0, false, "DEBUG_EVENT", {{"EVENT", 5}, {"VALUE", 0x2a}}, {}, "E DebugEvent_#5 0000002a"},
        // 0x102 is cut to 8 bits: it names event 2.
        {"named debug event", 0, false, "DEBUG_EVENT", {{"EVENT", 2}, {"VALUE", 1}}, {},
         "E DebugEvent_Watchpoint 00000001"},
        {"PMU", 0, false, "PMU_COUNTER_OVERFLOW", {{"INDEX", 3}, {"EVENT_ID", 17}}, {}, "E PMUOverflow_COUNTER3_EVENT17"},
        {"SPE", 0, false, "SBP_SAMPLE_RECORDED", {{"BUFFER_ADDRESS", 0x1000}, {"SIZE", 16}}, {{"DATA", sixteen}},
         "SPE 16 000000001000 0f0e0d0c0b0a0908_0706050403020100"},
        {"SPE discarded", 0, false, "SBP_SAMPLE_DISCARDED", {{"BUFFER_POINTER", 0x1000000000000}, {"SIZE", 2}},
         {{"DATA", {0xab, 0xcd}}}, "SPE_DISCARDED 2 0001000000000000 cdab"},
        {"SPE empty", 0, false, "SBP_SAMPLE_RECORDED", {{"BUFFER_ADDRESS", 0x20}, {"SIZE", 0}}, {{"DATA", {1}}},
         "SPE 0 000000000020 "},
        // A SIZE beyond DATA shows what DATA holds.
        {"SPE short", 0, false, "SBP_SAMPLE_RECORDED", {{"BUFFER_ADDRESS", 0x1000}, {"SIZE", 16}},
         {{"DATA", {0, 1, 2, 3}}}, "SPE 16 000000001000 03020100"},
        {"BTE 12", 0, false, "ArchMsg.Why.why_branch_target_exception",
         {{"PC", 0x8000}, {"OPCODE", 0xd503245f}, {"BTYPE", 0x11}}, {}, "BTE 000000008000 d503245f 11"},
        {"BTE 16", 0, false, "ArchMsg.Why.why_branch_target_exception",
         {{"PC", 0xffff000000008000}, {"OPCODE", 1}, {"BTYPE", 0x10}}, {}, "BTE ffff000000008000 00000001 10"},
        {"BTE 2", 0, false, "ArchMsg.Why.why_branch_target_exception", {{"PC", 0}, {"OPCODE", 1}, {"BTYPE", 2}}, {},
         "BTE 000000000000 00000001 10"},
        {"ETE", 0, false, "ETE_PACKETS", {{"TYPE", 3}}, {{"PACKET", text("05 f8")}}, "ETE  05 f8 # I_ATOM"},
        {"ETE unknown", 0, false, "ETE_PACKETS", {{"TYPE", 9}}, {{"PACKET", text("01")}}, "ETE  01 # "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& core = keep(familyCore(0, c.memArch, c.withoutLocation));
        // Unbuffered output lets the line reach the file as the event fires, without a flushAll().
        ASSERT_NE(nullptr, traced(core, {{bervix::kTraceCp15, 1}, {bervix::kTraceEvents, 1}, {bervix::kUnbuffered, 1}}));
        // Set after traced(), since make() replaces the trace and its counter with it.
        trace_->instructionCounter = 3;
        fire(core, c.source, c.values, c.bytes);
        EXPECT_EQ("3 clk " + c.line + "\n", log());
    }
}

// Events are written in a fixed order of kinds, not in order of arrival: of the seven fired after
// the instruction, ETE_PACKETS comes first and is written last, while DEBUG_EVENT comes fifth and
// is written first.
TEST_F(BervixPexa, AnInstructionsLinesFollowTheFamilysOrderAndAreWrittenOnce) {
    auto& core = keep(familyCore(0, 0));
    ASSERT_NE(nullptr, traced(core, {{bervix::kTraceInstructions, 1}, {bervix::kTraceCp15, 1}, {bervix::kTraceEvents, 1}}));
    trace_->instructionCounter = 4;
    // An instruction writes out the one before it: its own lines come with the next flush.
    fire(core, "INST",
         {{"PC", 0x8000}, {"OPCODE", 0xe3a00001}, {"ISET", 0}, {"INST_COUNT", 4}, {"PADDR", 0x8000}, {"PADDR2", 0x8000}},
         {{"DISASS", text("MOV r0,#1")}});
    fire(core, "ETE_PACKETS", {{"TYPE", 3}}, {{"PACKET", text("p")}});
    fire(core, "CP15_WRITE64", {{"CRm", 2}, {"opc", 4}, {"VALUE", 1}}, {{"REG_NAME", text("")}});
    fire(core, "SBP_SAMPLE_RECORDED", {{"BUFFER_ADDRESS", 0}, {"SIZE", 1}}, {{"DATA", {7}}});
    fire(core, "PMU_COUNTER_OVERFLOW", {{"INDEX", 1}, {"EVENT_ID", 2}});
    fire(core, "DEBUG_EVENT", {{"EVENT", 1}, {"VALUE", 0}});
    fire(core, "ArchMsg.Why.why_branch_target_exception", {{"PC", 4}, {"OPCODE", 0}, {"BTYPE", 1}});
    // An empty sample still gives a line: size 0, the address and nothing after the last space.
    fire(core, "SBP_SAMPLE_DISCARDED", {{"BUFFER_POINTER", 0}, {"SIZE", 0}}, {{"DATA", std::vector<uint8_t>{}}});
    trace_->flushAll();
    trace_->flushAll(); // cleared: nothing twice
    const std::string lines = log();
    // The instruction's entry is just the beginning of its line; the other seven end in a line
    // break and so match to the end of theirs.
    const char* const order[] = {"4 clk IT (4) 00008000 e3a00001 A ",
                                 "4 clk E DebugEvent_Breakpoint 00000000\n",
                                 "4 clk E PMUOverflow_COUNTER1_EVENT2\n",
                                 "4 clk R httbr 00000000:00000001\n",
                                 "4 clk SPE 1 000000000000 07\n",
                                 "4 clk SPE_DISCARDED 0 000000000000 \n",
                                 "4 clk BTE 000000000004 00000000 01\n",
                                 "4 clk ETE  p # I_ATOM\n"};
    size_t at = 0;
    for (const char* line : order) {
        // Searching from the previous hit makes the order count, since a line standing before that
        // point is not found. The second search, one character past the hit, catches a repeat
        // further on.
        const size_t found = lines.find(line, at);
        ASSERT_NE(std::string::npos, found) << line << "\n" << lines;
        EXPECT_EQ(std::string::npos, lines.find(line, found + 1)) << line;
        at = found;
    }
}

TEST_F(BervixPexa, EventsOutsideTheWindowAreNotRecorded) {
    auto& core = keep(familyCore(0, 0));
    // The window opens at instruction 100 and the event fires at 3. Moving the counter to 100
    // before flushAll() rules out that the line was merely held back at the flush: an empty file
    // means the event was not recorded. kTraceBte is on by default, so no switch keeps the line
    // out.
    ASSERT_NE(nullptr, traced(core, {{bervix::kStartInstructionCount, 100}, {bervix::kUnbuffered, 1}}));
    trace_->instructionCounter = 3;
    fire(core, "ArchMsg.Why.why_branch_target_exception", {{"PC", 4}, {"OPCODE", 0}, {"BTYPE", 1}});
    trace_->instructionCounter = 100;
    trace_->flushAll();
    EXPECT_EQ("", log());
}

} // namespace bervix_pexa_test
