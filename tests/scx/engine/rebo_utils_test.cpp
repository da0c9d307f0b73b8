// The debug-interface utilities the engine uses for --break and --start, and the engine's callback
// object on every target.  Reports are captured at debug verbosity.  Some cases create the engine (a
// process singleton); ctest runs each case in its own process.

#include "scx/engine/rebo_callback_obj.h"
#include "scx/engine/rebo_utils.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/scx/test_platform/fake_target.h"
#include "tests/scx/test_platform/test_platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using vltest::FakeTarget;

// Shared by the cases on the debug utilities. A case first arranges the fake target's fields, then
// builds its own REBOUtils on it, then checks the return value, what reached the target and what
// was logged. The order matters because the features are fetched once: a field changed after that
// fetch would go unnoticed.
class Utils : public testing::Test {
protected:
    void SetUp() override {
        scx::scx_set_report_handler(scx::scx_report_handler::instance());
        sc_core::sc_report_handler::set_handler(vltest::captureReport);
        // 500 is SC_DEBUG in SystemC. The cases look for call traces as well as errors, so the
        // limit has to be this high.
        scx::scx_report_handler::instance()->set_verbosity_level(500);
        // By default the target claims program breakpoints and has PC register 9, so the success
        // paths work and a failure case takes away just the thing it is about.
        target.features.handledBreakpoints = ruravi::REBO_TARGET_FEATURE_BPT_PROGRAM;
        target.features.nPCRegNum = 9;
    }

    std::vector<std::string> log() { return vltest::reportsOfType("REBOUtils"); }
    // Error reports name the target by its address. The text form of %p is up to the C library, so
    // the expected text is made with the same conversion instead of being written out.
    std::string pointer() {
        char text[32];
        std::snprintf(text, sizeof text, "%p", static_cast<void*>(&target));
        return text;
    }

    FakeTarget target;
};

TEST_F(Utils, AssignFetchesTheFeaturesOnceAndATargetWithoutTheInterfaceLeavesThemUnset) {
    REBOUtils utils(&target);
    EXPECT_EQ(utils.target(), &target);
    EXPECT_EQ(utils.features().nPCRegNum, 9u);
    EXPECT_EQ(target.calls["GetFeatures"], 1);
    // With no failure so far there is neither a status nor a reason to give, so the general text
    // comes back.
    EXPECT_EQ(utils.getError(), "unknown error");

    FakeTarget silent;
    // The target now refuses the interface query, so target() stays null and the operations below
    // must fail without reaching it.
    silent.answersREBO = false;
    REBOUtils none(&silent);
    EXPECT_EQ(none.target(), nullptr);
    // A register number with all bits set means there is no such register; 0 could not serve,
    // being an ordinary register number. The NoPCRegister row further down relies on the same
    // marker.
    EXPECT_EQ(none.features().nPCRegNum, 0xFFFFFFFFu);
    EXPECT_EQ(none.features().nExtendedTargetFeaturesRegNum, 0xFFFFFFFFu);
    EXPECT_FALSE(none.setPC(0x10));
    EXPECT_FALSE(none.bptSet(0x10, false, 0));
    EXPECT_FALSE(none.writeMemory(0, 0, 1, 1, reinterpret_cast<const uint8_t*>("x")));
    EXPECT_EQ(none.getError(), "target has no REBO");
    const std::vector<std::string> lines = log();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "setPC(): target has no REBO"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "bptSet(): target has no REBO"), lines.end());
}

// One outcome of setting the PC: the two fields after the register steer the fake target's answer,
// and the last two say what must come of it. The write count tells a call that never reached the
// target (0) from one the target turned down (1).
struct PCCase {
    const char* name;
    uint32_t pcRegister;
    ruravi::REBOReturn_t status;
    int writtenCount; // -1: as asked
    bool ok;
    int writes;
};

class SetPC : public Utils, public testing::WithParamInterface<PCCase> {};

TEST_P(SetPC, WritesTheAddressLittleEndianAndSucceedsOnlyOnOneRegisterWritten) {
    const PCCase& c = GetParam();
    target.features.nPCRegNum = c.pcRegister;
    target.regStatus = c.status;
    target.regWrittenCount = c.writtenCount;
    REBOUtils utils(&target);
    EXPECT_EQ(utils.setPC(0x1122334455667788ull), c.ok);
    // Fatal on a mismatch, since the next block indexes the first write.
    ASSERT_EQ(static_cast<int>(target.regWrites.size()), c.writes);
    if (c.writes) {
        const ruravi::REBOReg_t& reg = target.regWrites[0];
        EXPECT_EQ(reg.regNumber, c.pcRegister);
        // The address fills the low eight of the sixteen value bytes, lowest byte first:
        // 0x1122334455667788 starts with 0x88 and ends with 0x11, and the rest must be zero. Eight
        // different bytes make any swap visible.
        const uint8_t expected[16] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(reg.bytes, expected, 16), 0);
        EXPECT_EQ(reg.offset128, 0u);
        EXPECT_EQ(reg.attribute, ruravi::REBO_REG_READ_WRITE);
    }
    const std::vector<std::string> lines = log();
    // A missing register and a failed write have separate messages; a refusing status and a zero
    // written count share the second one.
    const std::string failure = c.pcRegister == 0xFFFFFFFFu
                                    ? "setPC(): " + pointer() + ": target has no PC register"
                                    : "setPC(): " + pointer() + ": error writing PC register";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), failure), c.ok ? 0 : 1);
    // The call trace is expected in the failing rows too, so it does not depend on the outcome.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "setPC(addr_=0x1122334455667788)"), 1);
}

// Refused and NothingWritten fail for different reasons: the first has an error status, the second
// status 0 but no register written. Checking the status alone would let the last row pass as a
// success.
INSTANTIATE_TEST_SUITE_P(Cases, SetPC,
                         testing::Values(PCCase{"Written", 9, 0, -1, true, 1},
                                         PCCase{"NoPCRegister", 0xFFFFFFFFu, 0, -1, false, 0},
                                         PCCase{"Refused", 9, ruravi::REBO_STATUS_IllegalArgument, -1, false,
                                                1},
                                         PCCase{"NothingWritten", 9, 0, 0, false, 1}),
                         [](const testing::TestParamInfo<PCCase>& info) { return info.param.name; });

TEST_F(Utils, BreakpointsGoToTheFirstProgramMemoryWithTheThreadCondition) {
    // Space numbers differ from list positions, and a data space comes first. Expecting 6 thus
    // rules out taking the first space, using the index 1 in place of the number, or letting the
    // later program space 8 win.
    target.addSpace("Data", 1, "");
    target.addSpace("Code", 6, "").isProgramMemory = 1;
    target.addSpace("More code", 8, "").isProgramMemory = 1;
    REBOUtils utils(&target);
    // Thread 9 is given without asking for a condition, so it must not reach the request: operator
    // and thread are both expected to be 0 below.
    EXPECT_TRUE(utils.bptSet(0x400, false, 9));
    EXPECT_TRUE(utils.bptSet(0x500, true, 3));
    ASSERT_EQ(target.breakpoints.size(), 2u);
    const ruravi::REBOBptRequest_t& plain = target.breakpoints[0];
    EXPECT_EQ(plain.address.overlay, 0u);
    EXPECT_EQ(plain.address.location.space, 6u);
    EXPECT_EQ(plain.address.location.addr, 0x400u);
    EXPECT_EQ(plain.enabled, 1u);
    EXPECT_TRUE(plain.useFormalCondition);
    EXPECT_EQ(plain.formalCondition.conditionOperator, 0u);
    EXPECT_EQ(plain.formalCondition.threadID, 0u);
    EXPECT_EQ(plain.type, ruravi::REBO_BPT_PROGRAM);
    EXPECT_EQ(plain.sizeOfAddressRange, 0u);
    EXPECT_EQ(target.breakpoints[1].formalCondition.conditionOperator, 0x80000000u);
    EXPECT_EQ(target.breakpoints[1].formalCondition.threadID, 3u);
    const std::vector<std::string> lines = log();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "bptSet(addr_=0x500, condThreadID_=true, threadID_=3)"),
              lines.end());
}

TEST_F(Utils, BreakpointFailuresAreLoggedAndTheTargetsStatusKept) {
    // This target can handle breakpoints but has no memory spaces. The next one lacks both, and
    // its report names the missing ability, which shows that the ability is checked before the
    // spaces are searched.
    FakeTarget noSpaces;
    noSpaces.features.handledBreakpoints = ruravi::REBO_TARGET_FEATURE_BPT_PROGRAM;
    REBOUtils spaceless(&noSpaces);
    EXPECT_FALSE(spaceless.bptSet(0x10, false, 0));

    FakeTarget unable;
    REBOUtils cannot(&unable);
    EXPECT_FALSE(cannot.bptSet(0x10, false, 0));
    EXPECT_TRUE(unable.breakpoints.empty());

    target.addSpace("Code", 0, "").isProgramMemory = 1;
    target.bptStatus = 3;
    REBOUtils refused(&target);
    EXPECT_FALSE(refused.bptSet(0x10, false, 0));
    EXPECT_EQ(refused.lastStatus(), 3u);
    EXPECT_EQ(refused.getError(), "target returned error 3");
    // No further operation runs between the two getError calls, so the text is asked of the target
    // at the time of the call; the numbered message is the fallback while the target has none.
    target.errorText = "no hardware breakpoints left";
    EXPECT_EQ(refused.getError(), "no hardware breakpoints left");

    char buffer[32];
    std::vector<std::string> expected;
    std::snprintf(buffer, sizeof buffer, "%p", static_cast<void*>(&noSpaces));
    expected.push_back(std::string("bptSet(): ") + buffer + ": program memory not found");
    std::snprintf(buffer, sizeof buffer, "%p", static_cast<void*>(&unable));
    expected.push_back(std::string("bptSet(): ") + buffer + ": target cannot handle breakpoints");
    expected.push_back("bptSet(): " + pointer() + ": error setting breakpoint");
    std::vector<std::string> failures;
    // Failures start with "bptSet(): " while call traces start with "bptSet(addr_=", so the prefix
    // separates them. Comparing the whole list also checks the order and that nothing is reported
    // twice.
    for (const std::string& line : log())
        if (line.rfind("bptSet(): ", 0) == 0) failures.push_back(line);
    EXPECT_EQ(failures, expected);
}

TEST_F(Utils, ATextRegisterIsReadInChunksUpToItsZeroAndAnEndlessOneFails) {
    target.textRegisters[4] = "ab";
    target.textRegisters[5] = "a text longer than one sixteen-byte chunk";
    REBOUtils utils(&target);
    std::string text;
    EXPECT_TRUE(utils.regStringRead(4, text));
    // The terminating zero is part of the result, so the expected string needs its explicit length
    // of 3; without it, construction would stop after "ab".
    EXPECT_EQ(text, std::string("ab\0", 3));
    EXPECT_TRUE(utils.regStringRead(5, text));
    // 41 characters and the zero make 42 bytes, hence three chunks of 16, and what follows the
    // zero in the last chunk is dropped. The text from the previous read is replaced, not
    // extended.
    EXPECT_EQ(text, target.textRegisters[5] + std::string(1, '\0'));
    EXPECT_FALSE(utils.regStringRead(6, text));

    // From here the register never delivers a zero. The chunk limit is what ends the loop: the
    // read fails after exactly that many reads, leaves the full chunks in the text and sets an
    // error although the target refused nothing.
    target.endlessText = true;
    target.regReads = 0;
    EXPECT_FALSE(utils.regStringRead(4, text));
    EXPECT_EQ(target.regReads, static_cast<int>(REBOUtils::kMaxStringChunks));
    EXPECT_EQ(text.size(), size_t(REBOUtils::kMaxStringChunks) * 16);
    EXPECT_NE(utils.getError(), "unknown error");
}

// The features register holds items separated by colons. The name and value must fill an item
// completely, so an extra x before or after it does not count.
TEST_F(Utils, ThreadAwareBreakpointsNeedTheWholeToken) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"threadID=CONTEXTIDR", true},
        {"a=1:threadID=CONTEXTIDR:b=2", true},
        {"a:threadID=CONTEXTIDR", true},
        {"threadID=CONTEXTIDRX", false},
        {"xthreadID=CONTEXTIDR", false},
        {"a=1", false},
        {"xthreadID=CONTEXTIDR:threadID=CONTEXTIDR", false},
    };
    // The number counts only together with its valid flag; the plain target at the end sets
    // neither and gets false.
    target.features.nExtendedTargetFeaturesRegNumValid = true;
    target.features.nExtendedTargetFeaturesRegNum = 12;
    REBOUtils utils(&target);
    for (const Case& c : cases) {
        // The text changes between calls on the same object, so the register has to be read again
        // for each question and the answer not cached.
        target.textRegisters[12] = c.text;
        EXPECT_EQ(utils.hasThreadAwareBpt(), c.expected) << c.text;
    }
    FakeTarget plain;
    REBOUtils without(&plain);
    EXPECT_FALSE(without.hasThreadAwareBpt());
}

TEST_F(Utils, MemoryWritesAreForwardedAndAFailureKeepsItsStatus) {
    REBOUtils utils(&target);
    const uint8_t data[] = {1, 2, 3, 4};
    // Two times two gives the four bytes expected in the recorded write.
    EXPECT_TRUE(utils.writeMemory(2, 0x100, 2, 2, data));
    ASSERT_EQ(target.writes.size(), 1u);
    EXPECT_EQ(target.writes[0].space, 2u);
    EXPECT_EQ(target.writes[0].address, 0x100u);
    EXPECT_EQ(target.writes[0].bytes, std::vector<uint8_t>(data, data + 4));
    target.memStatus = ruravi::REBO_STATUS_PermissionDenied;
    EXPECT_FALSE(utils.writeMemory(0, 0x200, 1, 1, data));
    // The fake target has no error text here, so the message carries the numeric value of the
    // status, 11.
    EXPECT_EQ(utils.getError(), "target returned error 11");
    const std::vector<std::string> lines = log();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "writeMemory(): " + pointer() + ": error writing to address=0x200"),
              lines.end());
}

// --- the engine's callback object ----------------------------------------------------------------

TEST(CallbackObject, LogsModeChangesAndAnswersNeutrally) {
    scx::SimulationEngine* engine = vltest::createEngine("Validation_Pexacore", &vltest::processController());
    scx::scx_report_handler::instance()->set_verbosity_level(500);
    FakeTarget target;
    scx::REBOCallbackObj callback(engine, &target, "cpu");
    callback.modeChange(ruravi::REBO_EXECMODE_Stop, 0);
    callback.modeChange(ruravi::REBO_EXECMODE_Run, 0);
    // The breakpoint number is logged for this mode alone; the other calls pass 0 and their lines
    // do not mention it.
    callback.modeChange(ruravi::REBO_EXECMODE_Bpt, 7);
    callback.modeChange(ruravi::REBO_EXECMODE_Error, 0);
    // This mode has a constant but no name in the log, so it reads the same as the undefined value
    // 9.
    callback.modeChange(ruravi::REBO_EXECMODE_HighLevelStep, 0);
    callback.modeChange(9, 0);
    // A reset is logged as a mode change to ResetDone, and its level 3 is left out.
    callback.reset(3);
    EXPECT_EQ(
        vltest::reportsOfType("REBOCallbackObj"),
        (std::vector<std::string>{
            "modeChange('cpu', newMode=REBO_EXECMODE_Stop)", "modeChange('cpu', newMode=REBO_EXECMODE_Run)",
            "modeChange('cpu', newMode=REBO_EXECMODE_Bpt, bptNumber=7)",
            "modeChange('cpu', newMode=REBO_EXECMODE_Error)", "modeChange('cpu', newMode=(unknown))",
            "modeChange('cpu', newMode=(unknown))", "modeChange('cpu', newMode=REBO_EXECMODE_ResetDone)"}));

    // The buffer and the count below are filled beforehand, so the checks show that the callback
    // returns 0 and leaves the caller's memory alone.
    char response[4] = {'r', 'e', 's', 0};
    EXPECT_EQ(callback.appliOpen("file", "r"), 0u);
    EXPECT_EQ(callback.appliClose(1), 0u);
    EXPECT_EQ(callback.bypass(3, "cmd", sizeof response, response), 0u);
    EXPECT_EQ(callback.lookupSymbol(3, "sym", sizeof response, response), 0u);
    EXPECT_STREQ(response, "res");
    uint32_t count = 77;
    char input[2] = {'i', 0};
    callback.appliInput(0, 1, &count, input);
    EXPECT_EQ(count, 77u);
    EXPECT_STREQ(input, "i");

    testing::internal::CaptureStdout();
    callback.doString("no line end");
    // A null string must be ignored, and no line end may be added to the text before it.
    callback.doString(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no line end");
}

TEST(CallbackObject, AnswersItsInterfacesByRevision) {
    scx::SimulationEngine* engine = vltest::createEngine("Validation_Pexacore", &vltest::processController());
    FakeTarget target;
    scx::REBOCallbackObj callback(engine, &target, "cpu");
    // Starts at a value that is no valid answer, so the 0 below proves that the revision was
    // written. The later calls pass null, which must be accepted too.
    uint32_t revision = 99;
    EXPECT_EQ(callback.ObtainInterface("ruravi.REBOCallbackObj2", 0, &revision), &callback);
    EXPECT_EQ(revision, 0u);
    // Asking for a newer revision than the object has gives null, even though the name matches.
    EXPECT_EQ(callback.ObtainInterface("ruravi.REBOCallbackObj2", 1, nullptr), nullptr);
    EXPECT_EQ(callback.ObtainInterface("ruravi.CAInterfaceRegistry", 0, nullptr), &callback.registry());
    EXPECT_EQ(callback.ObtainInterface("ruravi.CAInterface", 0, nullptr), &callback.registry());
    EXPECT_EQ(callback.ObtainInterface("", 0, nullptr), nullptr);
    EXPECT_EQ(callback.ObtainInterface(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(callback.ObtainInterface("ruravi.REBO2", 0, nullptr), nullptr);
}

TEST(CallbackObject, LeavesOnlyATargetTheEngineStillKnows) {
    scx::SimulationEngine* engine = vltest::createEngine("Validation_Pexacore", &vltest::processController());
    // Static because the engine, which lives as long as the process, keeps a pointer to the
    // registered target after the test body ends.
    static FakeTarget known, gone;
    engine->registerTarget(new ruravi::REBOTargetInfo_t(), &known, false); // instance name ""
    {
        // Both callbacks end with this block, and their destructors do the leaving. The second
        // target was never registered, so it must not be called: a target the engine does not know
        // may already have been destroyed.
        scx::REBOCallbackObj stays(engine, &known, "");
        scx::REBOCallbackObj leaves(engine, &gone, "gone");
    }
    EXPECT_EQ(known.removedCallbacks, 1);
    EXPECT_EQ(gone.removedCallbacks, 0);
}

TEST(RegisterRecords, CompareOnTheFieldsThatDescribeTheRegister) {
    ruravi::REBORegInfo_t a;
    // Clears the fields the test does not set, which would otherwise be indeterminate and could
    // make the comparison fail at random.
    std::memset(&a, 0, sizeof a);
    ruravi::REBOCopyText(a.name, "R0");
    ruravi::REBOCopyText(a.description, "General");
    a.regNumber = 1;
    a.bitsWide = 32;
    ruravi::REBORegInfo_t b = a;
    // The float format and the pointer to the symbol list may differ between equal records; the
    // symbol count, changed in the list below, may not.
    ruravi::REBOCopyText(b.fpFormat, "%f");
    static const char* symbols[] = {"A"};
    b.symbols.symbols = symbols;
    EXPECT_TRUE(a == b);
    using Change = void (*)(ruravi::REBORegInfo_t&);
    const Change changes[] = {
        [](ruravi::REBORegInfo_t& r) { r.regNumber = 2; },
        [](ruravi::REBORegInfo_t& r) { r.bitsWide = 64; },
        [](ruravi::REBORegInfo_t& r) { r.hasSideEffects = 1; },
        [](ruravi::REBORegInfo_t& r) { r.details.type = 1; },
        [](ruravi::REBORegInfo_t& r) { r.details.count = 2; },
        [](ruravi::REBORegInfo_t& r) { r.display = 3; },
        [](ruravi::REBORegInfo_t& r) { r.symbols.count = 1; },
        [](ruravi::REBORegInfo_t& r) { r.lsbOffset = 4; },
        [](ruravi::REBORegInfo_t& r) { r.dwarfIndex = 5; },
        [](ruravi::REBORegInfo_t& r) { r.isProfiled = true; },
        [](ruravi::REBORegInfo_t& r) { r.isPipeStageField = true; },
        [](ruravi::REBORegInfo_t& r) { r.threadID = 6; },
        [](ruravi::REBORegInfo_t& r) { r.attribute = 1; },
        [](ruravi::REBORegInfo_t& r) { r.canonicalRegisterNumber = 7; },
        [](ruravi::REBORegInfo_t& r) { ruravi::REBOCopyText(r.name, "R1"); },
        [](ruravi::REBORegInfo_t& r) { ruravi::REBOCopyText(r.description, "Other"); },
    };
    for (size_t i = 0; i < sizeof changes / sizeof changes[0]; ++i) {
        // A fresh copy for each change keeps the differences from piling up, so a field missing
        // from the comparison cannot hide behind an earlier one. The index in the message tells
        // which field it was.
        ruravi::REBORegInfo_t c = a;
        changes[i](c);
        EXPECT_TRUE(a != c) << i;
    }

    ruravi::REBORegGroup_t g;
    std::memset(&g, 0, sizeof g);
    ruravi::REBORegGroup_t h = g;
    EXPECT_TRUE(g == h);
    h.groupFlag = true;
    EXPECT_TRUE(g != h);
    // Takes back the changed flag, so that the name is the sole difference in the last check.
    h = g;
    ruravi::REBOCopyText(h.name, "x");
    EXPECT_TRUE(g != h);
}

} // namespace
