// The extended calls of the target server (98-159): every handler at the versions that change its
// layout, against the scripted target, its profiling interface and the fake disassembler, with
// every request and reply decoded by the Python client's codec; then missing callees, the console
// input hand-shake, and requests whose sizes, counts or texts are out of bounds.
#include "tests/debug/rebo_remote/rebo_server_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <set>

namespace rebo_server_extended_test {

namespace {

using namespace ruravi;
using rebotest::Bytes;
using rebotest::CallCase;
using rebotest::CapturingChannel;
using rebotest::Enc;
using rebotest::Encode;
using rebotest::Fill;
using rebotest::hex;
using rebotest::HostRig;
using rebotest::outAt;
using rebotest::Rig;
using rebotest::words;
using rebotest::operator+;
using Outs = std::vector<void*>;

// An argument the table does not compare (a pointer).
constexpr uint64_t kAny = ~uint64_t(0);

// The answer to both translation calls. It differs in each part from the address that the rows
// send, 1, 2 and 0x3000, so a server that echoed the request would fail.
const REBOAddrComplete_t kTranslated{2, {3, 0x4000}};
// Needs more than 32 bits, so it does not fit the 4-byte words of version 2.0. The rows that use
// it at 2.0 and 7.0 therefore differ in value as well as in length.
constexpr uint64_t kPc = 0x1122334455ull;
// The geometry of every cache of the scripted target.
const REBOCacheInfo_t kGeometry{4, 20, 2, true};

// One record used on both sides: fills hand it to the server as the callee's result and reply
// encoders write it as the expected bytes, so a field lost on the way shows up.
REBOParameterInfo_t parameterInfo() {
    return REBOParameterInfo_t(9, "clock", 3, "Hz", 1, -1, 100, 50, "50");
}

// Fields not named here are zero from the value initialisation. The text must fit stringValue with
// its NUL, since strcpy takes no length.
REBOParameterValue_t parameterValue(uint32_t id, int64_t value, const char* text) {
    REBOParameterValue_t v{};
    v.parameterID = id;
    v.dataType = 3;
    v.intValue = value;
    std::strcpy(v.stringValue, text);
    return v;
}

REBOTargetInfo_t targetInfo() {
    REBOTargetInfo_t t;
    t.id = 4;
    std::strcpy(t.targetName, "cpu");
    std::strcpy(t.instanceName, "top.cpu");
    std::strcpy(t.version, "1.0");
    std::strcpy(t.componentType, "Core");
    t.executesSoftware = 1;
    t.canRunInBackground = 1;
    return t;
}

// Zeroed first, so the bytes behind the short texts and the fields not set here have known values
// when the record is encoded.
REBOProfileInstructionResult_t instructionResult() {
    REBOProfileInstructionResult_t r{};
    r.instructionNumber = 1;
    std::strcpy(r.first, "add");
    std::strcpy(r.second, "r0");
    r.count = 3;
    return r;
}

// What the target reports for a breakpoint, all but the formal-condition flag the server preset.
void fillBreakpoint(REBOBptRequest_t& b) {
    // The flag is read before the record is reset, because the reset would wipe it. What comes
    // back in the reply is thus the server's own preset, not a value chosen by the fake.
    const bool preset = b.useFormalCondition;
    b = REBOBptRequest_t{};
    b.address = REBOAddrComplete_t{0, {1, 0x40}};
    b.enabled = 1;
    b.useFormalCondition = preset;
}

// The record expected in the reply to call 138. It is zeroed before fillBreakpoint reads its flag,
// and the flag is then set to true. A server that did not preset the flag would send false and
// fail the row.
REBOBptRequest_t breakpointRead() {
    REBOBptRequest_t b{};
    fillBreakpoint(b);
    b.useFormalCondition = true;
    return b;
}

// Slot i holds the address of the first element of an array. Nothing checks the type, so T must be
// the element type that the scripted call put in that slot.
template <class T> T* arrayAt(const Outs& o, size_t i) {
    return static_cast<T*>(o[i]);
}

// One call whose description holds at each of the listed versions. Rows can share versions where
// only the width of a word differs, since the encoder handles that. Any other change of layout
// needs a row of its own.
struct Row {
    std::vector<uint32_t> versions;
    CallCase call;
};

// Builds the table. Its functions run after this one has returned, so those that use the locals
// below capture them by copy; a reference capture at that level would dangle.
std::vector<Row> rows() {
    const Encode none = [](Enc&) {};
    const REBOAddrComplete_t at{1, {2, 0x3000}};
    const REBOProfileRegisterAccess_t regAccess[2] = {{1, 10, 11}, {2, 20, 21}};
    const REBOProfileMemoryAccess_t memAccess{0x10, 1, 2};
    // Two records that differ in which part is filled: id 5 has the number 7 and no text, id 6 has
    // the number 0 and the text "x". Swapped records or fields cannot pass.
    const auto parameterValues = [](Enc& e) {
        e.with([](auto& m, auto& w) {
             m.encodeParameterValue(w, parameterValue(5, 7, ""));
         }).with([](auto& m, auto& w) { m.encodeParameterValue(w, parameterValue(6, 0, "x")); });
    };
    // For versions whose request carries only a count: the callee must find both ids at zero, and
    // then fills in the records that the reply has to carry.
    const auto twoValues = [](const Outs& o) {
        outAt<uint32_t>(o, 0) = 2;
        auto* v = arrayAt<REBOParameterValue_t>(o, 1);
        EXPECT_EQ(v[0].parameterID, 0u);
        EXPECT_EQ(v[1].parameterID, 0u);
        v[0] = parameterValue(5, 7, "");
        v[1] = parameterValue(6, 0, "x");
    };
    // The common start of the cache requests: cache 7 and address 0x100. The address is written as
    // a word, so it takes 4 bytes at 2.0 and 8 at 7.0.
    const Encode cacheAt = [](Enc& e) { e.u32({7}).word(0x100); };
    // Requests and out-values that rows at several versions share.
    const Encode space7 = [](Enc& e) { e.u32({7}); };
    const Encode firstTwo = [](Enc& e) { e.u32({0, 2}); };
    const Encode at0x40 = [](Enc& e) { e.u32({1}).word(0x40); };
    const Encode at0x100 = [](Enc& e) { e.u32({0}).word(0x100); };
    const Encode fileLine = [](Enc& e) { e.text("a.c").u32({5}); };
    // Reports one record although the request asks for two. The reply must carry the callee's
    // count of 1 and one record at most.
    const Fill oneParameter = [](const Outs& o) {
        outAt<uint32_t>(o, 0) = 1;
        arrayAt<REBOParameterInfo_t>(o, 1)[0] = parameterInfo();
    };
    // Like the parameter fill, one field record for a request of two, so the count in the reply
    // has to come from the callee.
    const Fill oneField = [](const Outs& o) {
        outAt<uint32_t>(o, 0) = 1;
        arrayAt<REBOPipeStageFieldInfo_t>(o, 1)[0] = {3, 9};
    };
    const Fill twelve = [](const Outs& o) { outAt<uint32_t>(o, 0) = 12; };
    const Encode stateOk = [](Enc& e) { e.u32({0}); };

    // Each entry gives the call id, the request body, the expected callee, its leading arguments,
    // the fill, the status it returns and the reply body. A null callee means that the target must
    // not be called. runRow adds the two header words.
    return {
        // Cache geometry: seven bytes above 2.0 only.
        {{0x20000}, {98, space7, "REBOGetCacheInfo", {7}, nullptr, 0, stateOk}},
        {{0x20001},
         {98,
          space7,
          "REBOGetCacheInfo",
          {7},
          nullptr,
          0,
          [](Enc& e) { e.u16(4).u16(20).u16(2).u8(1).u32({0}); }}},
        // The lines read, then tag (its lowest byte), dirty and valid per line.
        {{0x70000},
         {99,
          [=](Enc& e) {
              // Two lines are asked for, and the last word, 1, must reach the callee as its last
              // listed argument.
              cacheAt(e);
              e.u32({2, 1});
          },
          "REBOCacheRead",
          {0, 7, 0x100, 2, 1},
          [](const Outs& o) {
              // The slots are data, tags, dirty flags, valid flags and the line count. Two lines
              // of 4 bytes make 8 data bytes. The second dirty flag is left alone, and the
              // expected 0 for it requires the server to clear its arrays before the call.
              std::memcpy(o[0], "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
              arrayAt<uint64_t>(o, 1)[0] = 0x1AB;
              arrayAt<uint64_t>(o, 1)[1] = 0xCD;
              arrayAt<bool>(o, 2)[0] = true;
              arrayAt<bool>(o, 3)[0] = true;
              arrayAt<bool>(o, 3)[1] = true;
              outAt<uint32_t>(o, 4) = 2;
          },
          0,
          [](Enc& e) {
              // Tag 0x1AB goes out as the single byte 0xAB. The lines then read AB 1 1 and CD 0 1,
              // and the status follows them.
              e.u32({2}).raw({1, 2, 3, 4, 5, 6, 7, 8}).raw({0xAB, 1, 1, 0xCD, 0, 1}).u32({0});
          }}},
        {{0x20000},
         {99,
          [=](Enc& e) {
              cacheAt(e);
              e.u32({2, 0});
          },
          "REBOCacheRead",
          {0, 7, 0x100, 2, 0},
          [](const Outs& o) {
              // One line is reported where two were asked for, together with a failing status. The
              // reply must still carry that line, 4 data bytes and one state triple, and then the
              // status, which is 8.
              std::memcpy(o[0], "\x01\x02\x03\x04", 4);
              arrayAt<uint64_t>(o, 1)[0] = 0x7;
              outAt<uint32_t>(o, 4) = 1;
          },
          REBO_STATUS_TargetBusy,
          [](Enc& e) {
              e.u32({1}).raw({1, 2, 3, 4, 7, 0, 0}).u32({8});
          }}},
        // Line data by the target's line size, then the line states, then the side-effect word.
        {{0x70000},
         {100,
          [=](Enc& e) {
              cacheAt(e);
              // The second line's valid byte is 2, not 1: a nonzero byte must arrive as true. The
              // final word, 1, is the callee's last listed argument.
              e.u32({2}).raw({1, 2, 3, 4, 5, 6, 7, 8}).raw({0xAB, 1, 0, 0xCD, 0, 2}).u32({1});
          },
          "REBOCacheWrite",
          {0, 7, 0x100, 2, 1},
          [](const Outs& o) {
              const auto* tags = arrayAt<const uint64_t>(o, 1);
              const auto* dirty = arrayAt<const bool>(o, 2);
              const auto* valid = arrayAt<const bool>(o, 3);
              // The decoded arrays are judged here and the verdict travels in the count: 2 lines
              // written if everything arrived, 0 if not. A decoding fault therefore shows up in
              // the compared reply bytes.
              const bool right = std::memcmp(o[0], "\x01\x02\x03\x04\x05\x06\x07\x08", 8) == 0 &&
                                 tags[0] == 0xAB && tags[1] == 0xCD && dirty[0] && !dirty[1] && !valid[0] &&
                                 valid[1];
              outAt<uint32_t>(o, 4) = right ? 2 : 0;
          },
          0,
          [](Enc& e) {
              e.u32({2, 0});
          }}},
        // Parameter records travel from 6.0 on.
        {{0x20000},
         {102,
          firstTwo,
          "REBOGetParameters",
          {0, 2},
          oneParameter,
          0,
          [](Enc& e) {
              // At 2.0 the count of 1 is sent with no record behind it, then status 0, although
              // the callee did fill a record.
              e.u32({1, 0});
          }}},
        {{0x60000},
         {102,
          firstTwo,
          "REBOGetParameters",
          {0, 2},
          oneParameter,
          0,
          [](Enc& e) {
              e.u32({1}).with([](auto& m, auto& w) { m.encodeParameterInfo(w, parameterInfo()); }).u32({0});
          }}},
        // The values as read, and an error report that names no parameter yet.
        {{0x60000},
         {103,
          [=](Enc& e) {
              e.u32({2});
              parameterValues(e);
          },
          "REBOSetParameters",
          {2},
          [](const Outs& o) {
              // The fill checks what the server prepared before the call: both decoded records,
              // and an error report with an all-ones id, code 0 and an empty message. The reply
              // has the byte 1 in front even though the status is a failure.
              const auto* v = arrayAt<REBOParameterValue_t>(o, 0);
              const auto& error = outAt<REBOFactoryErrorMessage_t>(o, 1);
              EXPECT_TRUE(v[0].parameterID == 5 && v[0].intValue == 7 && v[1].parameterID == 6);
              EXPECT_STREQ(v[1].stringValue, "x");
              EXPECT_EQ(error.erroneousParameterId, 0xFFFFFFFFu);
              EXPECT_EQ(error.errorCode, 0u);
              EXPECT_STREQ(error.message, "");
          },
          REBO_STATUS_IllegalArgument,
          [](Enc& e) { e.u8(1).u32({3}); }}},
        {{0x20000},
         {103,
          [](Enc& e) { e.u32({2}); },
          "REBOSetParameters",
          {2},
          [](const Outs& o) { EXPECT_EQ(arrayAt<REBOParameterValue_t>(o, 0)[1].parameterID, 0u); },
          0,
          [](Enc& e) { e.u8(1).u32({0}); }}},
        // Answered without a call after their arguments are read.
        {{0x70000},
         {104,
          [](Enc& e) {
              // Both words are complete, so the answer is the plain status 4 after a zero value.
              // The same call without its arguments is answered with 3 in a later test.
              e.u32({1, 2});
          },
          nullptr,
          {},
          nullptr,
          0,
          [](Enc& e) {
              e.u32({0, 4});
          }}},
        {{0x70000},
         {105,
          [](Enc& e) {
              // The second word is a count: 2 announces the values 10 and 11 that follow it.
              e.u32({1, 2, 10, 11});
          },
          nullptr,
          {},
          nullptr,
          0,
          [](Enc& e) { e.u32({4}); }}},
        {{0x70000},
         {106,
          [](Enc& e) {
              e.u32({1, 2});
          },
          nullptr,
          {},
          nullptr,
          0,
          [](Enc& e) {
              e.u32({0, 4});
          }}},
        {{0x70000}, {107, [](Enc& e) { e.u32({0}); }, nullptr, {}, nullptr, 0, [](Enc& e) { e.u32({4}); }}},
        {{0x70000}, {107, [](Enc& e) { e.u32({0xFFFFFFFF}); }, nullptr, {}, nullptr, 0, stateOk}},
        {{0x20000, 0x70000},
         {108, [](Enc& e) { e.word(1).word(2); }, nullptr, {}, nullptr, 0, [](Enc& e) { e.u32({4}); }}},
        {{0x70000},
         {109, [](Enc& e) { e.word(1).word(2); }, nullptr, {}, nullptr, 0, [](Enc& e) { e.u32({4}); }}},
        {{0x20000},
         {110,
          firstTwo,
          "REBOExecGetPipeStageFields",
          {0, 2},
          oneField,
          0,
          [](Enc& e) {
              // The callee reports one field, but at 2.0 only its count travels. The row at 6.0
              // has the same request and fill and adds the record 3, 9 between count and status.
              e.u32({1, 0});
          }}},
        {{0x60000},
         {110,
          firstTwo,
          "REBOExecGetPipeStageFields",
          {0, 2},
          oneField,
          0,
          [](Enc& e) {
              e.u32({1, 3, 9, 0});
          }}},
        {{0x70000},
         {111,
          [](Enc& e) {
              // The length includes the NUL: "app.elf" has 7 characters, so 8 is sent.
              e.u32({8}).raw({'a', 'p', 'p', '.', 'e', 'l', 'f', 0});
          },
          "setApplication",
          {},
          [](const Outs& o) { EXPECT_STREQ(static_cast<const char*>(o[0]), "app.elf"); },
          0,
          stateOk}},
        {{0x70000},
         {112,
          [](Enc& e) {
              e.u32({3}).raw({'-', 'v', 0});
          },
          nullptr,
          {},
          nullptr,
          0,
          [](Enc& e) { e.u32({4}); }}},
        // Words of 4 bytes at 2.0, of 8 after it.
        {{0x20000, 0x70000},
         {113,
          none,
          "REBOGetInstructionCount",
          {},
          [](const Outs& o) { outAt<uint64_t>(o, 0) = kPc; },
          0,
          [](Enc& e) { e.word(kPc).u32({0}); }}},
        {{0x70000},
         {114,
          [](Enc& e) { e.u8(2); },
          "REBOGetCycleCount",
          {1},
          [](const Outs& o) { outAt<uint64_t>(o, 0) = 99; },
          0,
          [](Enc& e) { e.word(99).u32({0}); }}},
        // No status word in 115-118.
        {{0x20000, 0x70000}, {115, none, "REBOGetPC", {}, nullptr, 0, [](Enc& e) { e.word(kPc); }}},
        {{0x70000}, {116, none, "REBOGetPC", {}, nullptr, 0, [](Enc& e) { e.u8(1).word(kPc); }}},
        {{0x70000},
         {117,
          [=](Enc& e) { e.with([&](auto& m, auto& w) { m.encodeAddrComplete(w, at); }); },
          "REBOVirtualToPhysical",
          {1, 2, 0x3000},
          nullptr,
          0,
          [](Enc& e) { e.with([](auto& m, auto& w) { m.encodeAddrComplete(w, kTranslated); }); }}},
        {{0x20000},
         {118,
          [=](Enc& e) { e.with([&](auto& m, auto& w) { m.encodeAddrComplete(w, at); }); },
          "REBOPhysicalToVirtual",
          {1, 2, 0x3000},
          nullptr,
          0,
          [](Enc& e) { e.with([](auto& m, auto& w) { m.encodeAddrComplete(w, kTranslated); }); }}},
        // Register accesses: read from the request, handed in, and sent back as the callee left them.
        {{0x60000},
         {119,
          [=](Enc& e) {
              // After the word 4 comes the count 2 and then two complete records. Calls of this
              // kind send the array in both directions.
              e.u32({4, 2})
                  .with([&](auto& m, auto& w) { m.encodeRegisterAccess(w, regAccess[0]); })
                  .with([&](auto& m, auto& w) { m.encodeRegisterAccess(w, regAccess[1]); });
          },
          "ProfileGetRegAccesses",
          {4, 2},
          [](const Outs& o) {
              // The callee finds the request's records in the array, changes one field of the
              // first and leaves the second alone.
              auto* r = arrayAt<REBOProfileRegisterAccess_t>(o, 0);
              EXPECT_TRUE(r[0].regNumber == 1 && r[0].writes == 11 && r[1].regNumber == 2);
              r[0].reads = 77;
              outAt<uint32_t>(o, 1) = 2;
          },
          0,
          [=](Enc& e) {
              // The first record returns as 1, 77, 11: only the reads changed, from 10 to 77. The
              // second must be the one that the request carried.
              const REBOProfileRegisterAccess_t changed{1, 77, 11};
              e.u32({2})
                  .with([&](auto& m, auto& w) { m.encodeRegisterAccess(w, changed); })
                  .with([&](auto& m, auto& w) { m.encodeRegisterAccess(w, regAccess[1]); })
                  .u32({0});
          }}},
        {{0x20000},
         {119,
          [](Enc& e) {
              // At 2.0 no records travel in either direction. The count of 2 still reaches the
              // callee, and the count it reports comes back alone, before the status.
              e.u32({4, 2});
          },
          "ProfileGetRegAccesses",
          {4, 2},
          [](const Outs& o) { outAt<uint32_t>(o, 1) = 2; },
          0,
          [](Enc& e) {
              e.u32({2, 0});
          }}},
        {{0x70000},
         {120,
          [=](Enc& e) {
              e.u32({4, 1}).with([&](auto& m, auto& w) { m.encodeRegisterAccess(w, regAccess[1]); });
          },
          "ProfileSetRegAccesses",
          {4, 1},
          [](const Outs& o) {
              // The count doubles as the check: 1 if the record arrived with reads of 20,
              // otherwise 0, which would not match the expected reply.
              outAt<uint32_t>(o, 1) = arrayAt<REBOProfileRegisterAccess_t>(o, 0)->reads == 20 ? 1 : 0;
          },
          0,
          [](Enc& e) {
              e.u32({1, 0});
          }}},
        {{0x70000},
         {121,
          [=](Enc& e) { e.with([&](auto& m, auto& w) { m.encodeAddrComplete(w, at); }).u32({3}); },
          "ProfileGetMemAccesses",
          {1, 2, 0x3000, 3},
          [=](const Outs& o) {
              // One access is reported for a request of three, so the reply has a count of 1 and a
              // single record.
              arrayAt<REBOProfileMemoryAccess_t>(o, 0)[0] = memAccess;
              outAt<uint32_t>(o, 1) = 1;
          },
          0,
          [=](Enc& e) {
              e.u32({1}).with([&](auto& m, auto& w) { m.encodeMemoryAccess(w, memAccess); }).u32({0});
          }}},
        {{0x60000},
         {122,
          [=](Enc& e) {
              e.with([&](auto& m, auto& w) { m.encodeAddrComplete(w, at); })
                  .u32({1})
                  .with([&](auto& m, auto& w) { m.encodeMemoryAccess(w, memAccess); });
          },
          "ProfileSetMemAccesses",
          {1, 2, 0x3000, 1},
          [](const Outs& o) {
              // Reports 1 only if the record that followed the address and the count arrived with
              // address 0x10.
              outAt<uint32_t>(o, 1) = arrayAt<REBOProfileMemoryAccess_t>(o, 0)->address == 0x10 ? 1 : 0;
          },
          0,
          [](Enc& e) {
              e.u32({1, 0});
          }}},
        {{0x70000},
         {123,
          [](Enc& e) { e.word(0x400).u32({2}); },
          "ProfileGetAddrExecutionFrequency",
          {0x400, 2},
          [](const Outs& o) {
              arrayAt<uint64_t>(o, 0)[0] = 5;
              arrayAt<uint64_t>(o, 0)[1] = 6;
              outAt<uint32_t>(o, 1) = 2;
          },
          0,
          [](Enc& e) { e.u32({2}).word(5).word(6).u32({0}); }}},
        {{0x20000},
         {124,
          [](Enc& e) { e.word(0x400).u32({2}).word(7).word(8); },
          "ProfileSetAddrExecutionFrequency",
          {0x400, 2},
          [](const Outs& o) {
              // The two words 7 and 8 must reach the callee in order. Otherwise it reports 0 and
              // the reply no longer matches.
              const auto* v = arrayAt<uint64_t>(o, 0);
              outAt<uint32_t>(o, 1) = v[0] == 7 && v[1] == 8 ? 2 : 0;
          },
          0,
          [](Enc& e) {
              e.u32({2, 0});
          }}},
        // The number alone below 7.0, and the status from it.
        {{0x60000}, {125, none, "GetNumberOfInstructions", {}, twelve, 0, [](Enc& e) { e.u32({12}); }}},
        {{0x70000},
         {125,
          none,
          "GetNumberOfInstructions",
          {},
          twelve,
          1,
          [](Enc& e) {
              // The scripted status is 1 here, so that it can be told from a default 0. The row at
              // 6.0 has no place for a status and sends 12 alone.
              e.u32({12, 1});
          }}},
        {{0x60000},
         {126,
          [](Enc& e) { e.u32({2}); },
          "ProfileInitInstructionResultArray",
          {2},
          [](const Outs& o) {
              // One result for a request of two. The reply is the count 1, that record and the
              // status.
              arrayAt<REBOProfileInstructionResult_t>(o, 0)[0] = instructionResult();
              outAt<uint32_t>(o, 1) = 1;
          },
          0,
          [](Enc& e) {
              e.u32({1})
                  .with([](auto& m, auto& w) { m.encodeInstructionResult(w, instructionResult()); })
                  .u32({0});
          }}},
        // Instruction numbers travel only above 6.0.
        {{0x60000},
         {127,
          [](Enc& e) { e.u32({2}); },
          "ProfileGetInstructionExecutionFrequency",
          {2},
          [](const Outs& o) {
              // Below 6.0.1 the request holds only the count, so the callee must see zeroed
              // instruction numbers. The reply then carries just the counts, 10 and 20, without
              // numbers.
              auto* r = arrayAt<REBOProfileInstructionResult_t>(o, 0);
              EXPECT_TRUE(r[0].instructionNumber == 0 && r[1].instructionNumber == 0);
              r[0].count = 10;
              r[1].count = 20;
              outAt<uint32_t>(o, 1) = 2;
          },
          0,
          [](Enc& e) { e.u32({2}).word(10).word(20).u32({0}); }}},
        {{0x60001},
         {127,
          [](Enc& e) {
              // A count of 2, followed by the instruction numbers 5 and 6 that the callee must
              // find in its array.
              e.u32({2, 5, 6});
          },
          "ProfileGetInstructionExecutionFrequency",
          {2},
          [](const Outs& o) {
              auto* r = arrayAt<REBOProfileInstructionResult_t>(o, 0);
              EXPECT_TRUE(r[0].instructionNumber == 5 && r[1].instructionNumber == 6);
              // Only the second count is set. The reply must show 0 for the first, so the server
              // has to hand over an array with its counts cleared.
              r[1].count = 20;
              outAt<uint32_t>(o, 1) = 2;
          },
          0,
          [](Enc& e) { e.u32({2}).word(0).word(20).u32({0}); }}},
        {{0x60000},
         {128,
          [](Enc& e) { e.u32({1}).word(9); },
          "ProfileSetInstructionExecutionFrequency",
          {1},
          [](const Outs& o) {
              const auto* r = arrayAt<REBOProfileInstructionResult_t>(o, 0);
              // At 6.0 the request brings one count, 9, and no instruction number, so the number
              // must be 0 for the callee to report success.
              outAt<uint32_t>(o, 1) = r->instructionNumber == 0 && r->count == 9 ? 1 : 0;
          },
          0,
          [](Enc& e) {
              e.u32({1, 0});
          }}},
        {{0x60001},
         {128,
          [](Enc& e) {
              // The instruction number 5 stands before its count 9, which is a word of 8 bytes
              // here.
              e.u32({1, 5}).word(9);
          },
          "ProfileSetInstructionExecutionFrequency",
          {1},
          [](const Outs& o) {
              const auto* r = arrayAt<REBOProfileInstructionResult_t>(o, 0);
              outAt<uint32_t>(o, 1) = r->instructionNumber == 5 && r->count == 9 ? 1 : 0;
          },
          0,
          [](Enc& e) {
              e.u32({1, 0});
          }}},
        {{0x20000}, {129, none, nullptr, {}, nullptr, 0, [](Enc& e) { e.u8(1).u32({0}); }}},
        // The request starts with its formal condition in use.
        {{0x70000},
         {138,
          [](Enc& e) { e.u32({3}); },
          "REBOBptRead",
          {3},
          [](const Outs& o) { fillBreakpoint(outAt<REBOBptRequest_t>(o, 0)); },
          0,
          [](Enc& e) {
              e.with([](auto& m, auto& w) { m.encodeBptRequest(w, breakpointRead()); }).u32({0});
          }}},
        // Each application's slots as the target left them, zero bytes included.
        {{0x70000},
         {139,
          [](Enc& e) {
              // Start 0, two applications, 6 bytes for each name and 4 for each parameter text.
              // The two widths set the size of a slot in the reply.
              e.u32({0, 2, 6, 4});
          },
          "REBOExecGetLoadedApplications",
          {0, 2, 6, 4},
          [](const Outs& o) {
              outAt<uint32_t>(o, 0) = 1;
              // The name fills its slot exactly, its NUL being the sixth byte. Only two of the
              // four parameter bytes are written, so the reply's two zero bytes show that the slot
              // was cleared beforehand.
              std::memcpy(o[1], "a.elf", 6);
              std::memcpy(o[2], "-v", 2);
          },
          0,
          [](Enc& e) {
              e.u32({1}).raw({'a', '.', 'e', 'l', 'f', 0}).raw({'-', 'v', 0, 0}).u32({0});
          }}},
        {{0x70000},
         {139,
          [](Enc& e) {
              // Both slot widths are 0. The callee can then report only how many applications
              // there are: the reply is the count 2 and the status, with no text bytes between
              // them.
              e.u32({0, 2, 0, 0});
          },
          "REBOExecGetLoadedApplications",
          {0, 2, 0, 0},
          [](const Outs& o) { outAt<uint32_t>(o, 0) = 2; },
          0,
          [](Enc& e) {
              e.u32({2, 0});
          }}},
        {{0x70000},
         {140,
          [](Enc& e) { e.text("k.elf").u8(1).u8(0).text("--x"); },
          "REBOExecLoadApplication",
          {kAny, 1, 0, kAny},
          [](const Outs& o) {
              // The table skips the two text pointers as kAny, since their addresses mean nothing,
              // and compares the texts here while the call is running.
              EXPECT_STREQ(static_cast<const char*>(o[0]), "k.elf");
              EXPECT_STREQ(static_cast<const char*>(o[1]), "--x");
          },
          0,
          stateOk}},
        {{0x70000},
         {141,
          [](Enc& e) { e.text("k.elf"); },
          "REBOExecUnloadApplication",
          {kAny},
          [](const Outs& o) { EXPECT_STREQ(static_cast<const char*>(o[0]), "k.elf"); },
          0,
          stateOk}},
        {{0x20000, 0x70000},
         {142,
          firstTwo,
          "REBOGetCommitedPCs",
          {0, 2},
          [](const Outs& o) {
              // The second value needs more than 32 bits, so the rows at 2.0 and 7.0 differ in the
              // size of each entry while the count of 2 stays the same.
              outAt<uint32_t>(o, 0) = 2;
              arrayAt<uint64_t>(o, 1)[0] = 0x1000;
              arrayAt<uint64_t>(o, 1)[1] = kPc;
          },
          0,
          [](Enc& e) { e.u32({2}).word(0x1000).word(kPc).u32({0}); }}},
        {{0x70000},
         {143,
          [](Enc& e) { e.text("clock"); },
          "REBOGetParameterInfo",
          {kAny},
          [](const Outs& o) {
              EXPECT_STREQ(static_cast<const char*>(o[0]), "clock");
              outAt<REBOParameterInfo_t>(o, 1) = parameterInfo();
          },
          0,
          [](Enc& e) {
              e.with([](auto& m, auto& w) { m.encodeParameterInfo(w, parameterInfo()); }).u32({0});
          }}},
        // Ids and data types in the request from 7.0.2 on.
        {{0x70001},
         {144,
          [](Enc& e) { e.u32({2}); },
          "REBOGetParameterValues",
          {2},
          twoValues,
          0,
          [=](Enc& e) {
              e.u32({2});
              parameterValues(e);
              e.u32({0});
          }}},
        {{0x70002},
         {144,
          [](Enc& e) {
              // After the count come pairs of id and data type: 5 with 3, then 6 with 1.
              e.u32({2, 5, 3, 6, 1});
          },
          "REBOGetParameterValues",
          {2},
          [](const Outs& o) {
              const auto* v = arrayAt<REBOParameterValue_t>(o, 1);
              EXPECT_TRUE(v[0].parameterID == 5 && v[0].dataType == 3 && v[1].parameterID == 6 &&
                          v[1].dataType == 1);
              // No values are reported, so the reply is a zero count and the status. This row is
              // about what the callee receives, not about the records sent back.
              outAt<uint32_t>(o, 0) = 0;
          },
          0,
          [](Enc& e) {
              e.u32({0, 0});
          }}},
        {{0x60000, 0x70000},
         {145,
          none,
          "REBOGetTargetInfo",
          {},
          [](const Outs& o) { outAt<REBOTargetInfo_t>(o, 0) = targetInfo(); },
          0,
          [](Enc& e) { e.with([](auto& m, auto& w) { m.encodeTargetInfo(w, targetInfo()); }).u32({0}); }}},
        // The value from 6.0 on, 0 before.
        {{0x60000},
         {146,
          [](Enc& e) { e.text("bus").u32({9}); },
          "RegisterProfileResourceAccess",
          {kAny, 9},
          [](const Outs& o) { EXPECT_STREQ(static_cast<const char*>(o[0]), "bus"); },
          0,
          stateOk}},
        {{0x20000},
         {146,
          [](Enc& e) { e.text("bus"); },
          "RegisterProfileResourceAccess",
          {kAny, 0},
          nullptr,
          0,
          stateOk}},
        {{0x70000},
         {147,
          [](Enc& e) { e.text("bus"); },
          "UnregisterProfileResourceAccess",
          {kAny},
          [](const Outs& o) { EXPECT_STREQ(static_cast<const char*>(o[0]), "bus"); },
          0,
          stateOk}},
        {{0x70000}, {148, none, "ProfileRegisterCallBack", {kAny}, nullptr, 0, stateOk}},
        {{0x70000}, {149, none, "ProfileUnregisterCallBack", {kAny}, nullptr, 1, [](Enc& e) { e.u32({1}); }}},
        // The fake disassembler reports two results to every request.
        {{0x60000}, {152, none, "REBOGetDisassembler", {}, nullptr, 0, none}},
        {{0x70000}, {152, none, "REBOGetDisassembler", {}, nullptr, 0, [](Enc& e) { e.u32({1}); }}},
        {{0x20000}, {153, none, "REBOGetDisassembler", {}, nullptr, 0, [](Enc& e) { e.u32({2}); }}},
        {{0x70000},
         {154,
          none,
          "REBOGetDisassembler",
          {},
          nullptr,
          0,
          [](Enc& e) {
              // A count of 2, then the pairs 0 with mode0 and 1 with mode1. No status word ends
              // this reply, even at 7.0.
              e.u32({2, 0}).text("mode0").u32({1}).text("mode1");
          }}},
        {{0x70000}, {155, none, "REBOGetDisassembler", {}, nullptr, 0, [](Enc& e) { e.u32({0}); }}},
        // The last of the references reported.
        {{0x70000},
         {156,
          at0x40,
          "REBOGetDisassembler",
          {},
          nullptr,
          0,
          [](Enc& e) {
              e.u32({1}).word(0x40).text("file1.c").u32({2, 0});
          }}},
        {{0x60000},
         {156,
          at0x40,
          "REBOGetDisassembler",
          {},
          nullptr,
          0,
          [](Enc& e) { e.u32({1}).word(0x40).text("file1.c").u32({2}); }}},
        {{0x70000},
         {157,
          fileLine,
          "REBOGetDisassembler",
          {},
          nullptr,
          0,
          [](Enc& e) { e.u32({0}).word(20).u32({0}); }}},
        {{0x60000},
         {157, fileLine, "REBOGetDisassembler", {}, nullptr, 0, [](Enc& e) { e.u32({0}).word(20); }}},
        {{0x70000},
         {158,
          [](Enc& e) {
              e.u32({0}).word(0x100).u32({0, 3});
          },
          "REBOGetDisassembler",
          {},
          nullptr,
          0,
          [](Enc& e) {
              // Two instructions at 0x100 and 0x104, each with its address and two texts. Then
              // comes the address after the last one, 0x100 + 2 * 4 = 0x108, and the status.
              e.u32({2, 0}).word(0x100).text("d503201f").text("nop ; 0");
              e.u32({0}).word(0x104).text("d503201f").text("nop ; 1");
              e.u32({0}).word(0x108).u32({0});
          }}},
        {{0x60000}, {159, at0x100, "REBOGetDisassembler", {}, nullptr, 0, none}},
        {{0x70000},
         {159,
          at0x100,
          "REBOGetDisassembler",
          {},
          nullptr,
          0,
          [](Enc& e) {
              e.u32({0, 0});
          }}},
    };
}

// The body after the reply head (or the request header): "-" when there is none.
std::string bodyHex(const Bytes& message) {
    // The first 8 bytes are the two header words, 0 and the call id. A message of just those gives
    // "-", which keeps the field in the space-separated line sent to the codec.
    return message.size() > 8 ? hex(Bytes(message.begin() + 8, message.end())) : "-";
}

// One row at one version: the reply, the fake's call, and the Python codec's reading of both bodies.
void runRow(uint32_t version, const CallCase& c, vltest::LineChild& codec) {
    // The version holds the major number in its high half and the rest in its low half: 0x20001
    // reads as "2.1" in a failure message.
    const std::string where = "call " + std::to_string(c.id) + " at " + std::to_string(version >> 16) + "." +
                              std::to_string(version & 0xFFFF);
    // A new rig for each run, so that fills, statuses and recorded calls of one row cannot reach
    // the next.
    HostRig h(version);
    vltest::ScriptedREBOTarget& t = h.rig.target;
    t.offersDisassembler = true;
    // The expected replies of calls 153 to 158 are written for two results; another number here
    // would break those rows.
    t.disassembler.results = 2;
    t.pc = kPc;
    t.pcIsVirtual = true;
    t.translated = kTranslated;
    // Set before the row's own fill is entered, so a row with a fill for this same callee would
    // replace it. The cache rows rely on the line size of 4 that it supplies.
    t.script.fills["REBOGetCacheInfo"] = [](const Outs& o) { outAt<REBOCacheInfo_t>(o, 0) = kGeometry; };
    if (c.call && c.fill) t.script.fills[c.call] = c.fill;
    if (c.call) t.script.statuses[c.call] = c.status;
    // Both encoders get the version under test, since it decides the width of each word that they
    // write.
    Enc request(version), reply(version);
    request.u32({0, c.id});
    c.request(request);
    reply.u32({0, c.id});
    c.reply(reply);
    // Taken after the rig is set up, because the rig's own preparation may already have made calls
    // that are not the row's.
    const size_t before = t.script.calls.size();
    const Bytes answer = h.rig.ask(request.done());
    EXPECT_EQ(hex(answer), hex(reply.done())) << where;
    char versionText[16];
    // Plain hexadecimal without a prefix, such as 20001. Eight digits and the NUL are the most
    // that a 32-bit value needs, so 16 bytes are enough.
    std::snprintf(versionText, sizeof versionText, "%x", version);
    // A second reading of the same bytes by separate code, so an error shared by the C++ encoder
    // and the server is still noticed. The line size is passed along because the cache messages do
    // not contain it, and without it their data cannot be split into lines.
    EXPECT_EQ(codec.ask(std::to_string(c.id) + " " + versionText + " " + bodyHex(request.done()) + " " +
                        bodyHex(answer) + " lineLength=" + std::to_string(kGeometry.cacheLineSize)),
              "ok")
        << where;
    const size_t made = t.script.calls.size() - before;
    // Such rows stop here: the target must not have been called, and there is no recorded call of
    // theirs to look at.
    if (!c.call) {
        EXPECT_EQ(made, 0u) << where;
        return;
    }
    // The cache calls ask for the geometry first.
    ASSERT_EQ(made, (c.id == 99 || c.id == 100) ? 2u : 1u) << where;
    // The last call is the row's own; for 99 and 100 the geometry query comes before it. The
    // assertion above ensures that the list is not empty.
    const vltest::ScriptedCall& call = t.script.calls.back();
    EXPECT_EQ(call.name, c.call) << where;
    // A recorded call may have more arguments than the row lists, but not fewer, as the loop below
    // indexes by the row's list.
    ASSERT_GE(call.args.size(), c.args.size()) << where;
    for (size_t i = 0; i < c.args.size(); ++i) {
        if (c.args[i] != kAny) {
            EXPECT_EQ(call.args[i], c.args[i]) << where << " argument " << i;
        }
    }
}

TEST(REBOServerExtendedCalls, EveryCallAtItsVersionsMatchesTheTableAndThePythonCodec) {
    // One decoder process answers for the whole table, one line per question.
    vltest::LineChild codec(
        {vltest::pythonPath(), vltest::sourceDir() + "/tests/debug/rebo_remote/rebo_layouts.py", "decode"});
    std::set<uint32_t> ids;
    std::set<std::pair<uint32_t, uint32_t>> gates;
    for (const Row& row : rows()) {
        ids.insert(row.call.id);
        for (uint32_t version : row.versions) {
            gates.insert({row.call.id, version});
            runRow(version, row.call, codec);
        }
    }
    // All 51 handlers, and both sides of every version gate.
    std::set<uint32_t> handled;
    // The range has 62 ids and 51 of them have a handler; the rest are skipped. A new handler
    // needs a row in the table and a new total here, or the two checks after the loop fail.
    for (uint32_t id = 98; id <= 159; ++id)
        if (REBOServer::dispatchTable()[id].handler) handled.insert(id);
    EXPECT_EQ(handled.size(), 51u);
    EXPECT_EQ(ids, handled);
    // Comparing the ids alone would pass with a single version for each call. This list requires a
    // row on either side of a change of layout, such as 6.0 and 6.0.1 for call 127.
    const std::pair<uint32_t, uint32_t> required[] = {
        {98, 0x20000},  {98, 0x20001},  {102, 0x20000}, {102, 0x60000}, {113, 0x20000},
        {113, 0x70000}, {115, 0x20000}, {115, 0x70000}, {142, 0x20000}, {142, 0x70000},
        {125, 0x60000}, {125, 0x70000}, {127, 0x60000}, {127, 0x60001}, {144, 0x70001},
        {144, 0x70002}, {152, 0x60000}, {152, 0x70000}, {159, 0x60000}, {159, 0x70000}};
    for (const auto& gate : required)
        EXPECT_EQ(gates.count(gate), 1u) << gate.first << " at " << std::hex << gate.second;
}

TEST(REBOServerExtendedCalls, TheLoadApplicationCallCarriesNameFlagsAndParametersUnchanged) {
    HostRig h(0x70000);
    std::string file, parameters;
    h.rig.target.script.fills["REBOExecLoadApplication"] = [&](const Outs& o) {
        // The texts are copied while the call is running, so the checks after the reply do not
        // read through pointers that were handed in for the call.
        file = static_cast<const char*>(o[0]);
        parameters = static_cast<const char*>(o[1]);
    };
    // Just one of the flags is set in each round, so swapping them would be noticed.
    for (const auto& flags : {std::make_pair(0, 1), std::make_pair(1, 0)}) {
        Enc request(0x70000);
        // The first flag goes out as 0x80 and must arrive as 1. A server that passed the byte
        // through, or tested only its lowest bit, would fail.
        request.u32({0, 140})
            .text("dir/app one.elf")
            .u8(uint8_t(flags.first ? 0x80 : 0))
            .u8(uint8_t(flags.second));
        request.text("--a=1 --b");
        EXPECT_EQ(h.rig.ask(request.done()), words({0, 140, 0}));
        const vltest::ScriptedCall& call = h.rig.target.script.calls.back();
        // Arguments 1 and 2 are the flags; 0 and 3 are the text pointers, whose contents the fill
        // has copied.
        EXPECT_EQ(call.args[1], uint64_t(flags.first));
        EXPECT_EQ(call.args[2], uint64_t(flags.second));
        EXPECT_EQ(file, "dir/app one.elf");
        EXPECT_EQ(parameters, "--a=1 --b");
    }
}

TEST(REBOServerExtendedCalls, ConsoleInputReleasesAWaitingRequestOnlyForTheValueAllOnes) {
    Rig rig;
    CapturingChannel client;
    rebotest::acceptInput(rig, client);
    rebotest::PendingInput input(rig.server);
    // The value 0 is answered with status 4 and must leave the forwarded input request waiting.
    EXPECT_EQ(rig.ask(words({0, 107, 0})), words({0, 107, 4}));
    // That something does not happen can be watched only for a limited time; 50 ms keeps the test
    // short.
    EXPECT_FALSE(vltest::waitUntil([&] { return input.returned.load(); }, std::chrono::milliseconds(50)));
    // The forwarding clears the flag when it starts to wait: a notice before that is repeated.
    EXPECT_TRUE(vltest::waitUntil([&] {
        // Sent again on each poll until the request returns. Each of these notices must be
        // answered with 0, also one that comes before the wait has begun.
        EXPECT_EQ(rig.ask(words({0, 107, 0xFFFFFFFF})), words({0, 107, 0}));
        return input.returned.load();
    }));
    // Waits for the forwarding to finish and passes on an exception from it, before the rig and
    // the channel that it uses go out of scope.
    input.forwarding.get();
    EXPECT_TRUE(rig.target.script.calls.size() == 1); // the binding's registration alone
}

// The values a missing disassembler answers with, at 7.0.
std::vector<std::pair<Bytes, Bytes>> disassemblerAbsentRows() {
    const Bytes at = words({0, 0, 0}); // space, then an 8-byte address
    // The length 4 counts the NUL. The empty text in the expected answer to call 156 follows the
    // same rule: length 1 and a single zero byte.
    const Bytes file = words({4}) + Bytes{'a', '.', 'c', 0};
    return {
        {words({0, 129}), words({0, 129}) + Bytes{1} + words({0})},
        {words({0, 152}), words({0, 152, 0})},
        {words({0, 153}), words({0, 153, 0xFFFFFFFF})},
        {words({0, 154}), words({0, 154, 0})},
        {words({0, 155}), words({0, 155, 0xFFFFFFFF})},
        {words({0, 156}) + at, words({0, 156}) + at + words({1}) + Bytes{0} + words({0, 3})},
        {words({0, 157}) + file + words({5}), words({0, 157}) + at + words({3})},
        {words({0, 158}) + at + words({0, 3}), words({0, 158, 0}) + at + words({3})},
        {words({0, 159}) + at, words({0, 159, 0, 3})},
    };
}

TEST(REBOServerExtendedCalls, WithoutADisassemblerTheCallsAnswerTheirEmptyValues) {
    // Unlike runRow, this test does not switch offersDisassembler on, so the server finds no
    // disassembler to ask.
    HostRig h(0x70000);
    for (const auto& row : disassemblerAbsentRows())
        EXPECT_EQ(hex(h.rig.ask(row.first)), hex(row.second)) << hex(row.first);
    // The broker's server has no target, and so no disassembler either.
    REBOCallReceiver replies;
    // No sender is given, as this server only has to answer requests. Each answer goes to the
    // channel named in the message.
    REBOServer broker(&replies, nullptr);
    broker.setBroker(nullptr);
    CapturingChannel channel;
    // The version has to be agreed first: the expected answers use the 7.0 layouts, with 8-byte
    // addresses and the status words that earlier versions leave out.
    const Bytes version = rebotest::bypassRequest("ZUPI_VERSION 7.0", 0);
    broker.handleRequest(REBOMessage{uint32_t(version.size()), version.data(), &channel});
    for (const auto& row : disassemblerAbsentRows()) {
        broker.handleRequest(REBOMessage{uint32_t(row.first.size()), row.first.data(), &channel});
        // Requests are handled in the calling thread here, so the newest captured frame is the
        // answer to the request just made.
        EXPECT_EQ(hex(channel.sentAt(channel.sentCount() - 1)), hex(row.second)) << hex(row.first);
    }
    // Target calls on it answer status 4 alone.
    broker.handleRequest(REBOMessage{12, words({0, 98, 7}).data(), &channel});
    // At 7.0 a normal answer to call 98 has seven bytes of geometry before the status. Without a
    // target they are left out and only the status 4 follows the header.
    EXPECT_EQ(channel.sentAt(channel.sentCount() - 1), words({0, 98, 4}));
}

TEST(REBOServerExtendedCalls, WithoutProfilingArgumentsAreReadAndCountsAreZeroWithStatusFour) {
    // The second argument leaves out the profiling interface, while the target itself is present.
    HostRig h(0x70000, false);
    const size_t before = h.rig.target.script.calls.size();
    // One register record at 7.0: a 4-byte number and two 8-byte words, 20 bytes together.
    const Bytes access = words({1}) + Bytes(16, 0);
    // A complete address takes 16 bytes at 7.0: two 4-byte parts and an 8-byte address. It is one
    // word longer than the addresses of the disassembler calls.
    const Bytes at = words({0, 0, 0, 0});
    // Pairs of request and reply. A complete request gets 4 and a short one gets 3, so the
    // arguments must be read before the interface is looked for. A memory record is three 8-byte
    // words, hence the 24 bytes.
    const std::pair<Bytes, Bytes> rows[] = {
        {words({0, 119, 4, 1}) + access, words({0, 119, 0, 4})},
        {words({0, 120, 4, 1}) + access, words({0, 120, 0, 4})},
        {words({0, 121}) + at + words({3}), words({0, 121, 0, 4})},
        {words({0, 122}) + at + words({1}) + Bytes(24, 0), words({0, 122, 0, 4})},
        {words({0, 123, 0, 0, 2}), words({0, 123, 0, 4})},
        {words({0, 124, 0, 0, 1, 7, 0}), words({0, 124, 0, 4})},
        {words({0, 125}), words({0, 125, 0, 4})},
        {words({0, 126, 2}), words({0, 126, 0, 4})},
        {words({0, 127, 1, 5}), words({0, 127, 0, 4})},
        {words({0, 128, 1, 5, 9, 0}), words({0, 128, 0, 4})},
        {words({0, 146, 4}) + Bytes{'b', 'u', 's', 0} + words({9}), words({0, 146, 4})},
        {words({0, 147, 4}) + Bytes{'b', 'u', 's', 0}, words({0, 147, 4})},
        {words({0, 148}), words({0, 148, 4})},
        {words({0, 149}), words({0, 149, 4})},
        // The records are read even so: one missing is a short request.
        {words({0, 120, 4, 2}) + access, words({0, 120, 0, 3})},
    };
    for (const auto& row : rows)
        EXPECT_EQ(hex(h.rig.ask(row.first)), hex(row.second)) << hex(row.first);
    EXPECT_EQ(h.rig.target.script.calls.size(), before);
}

TEST(REBOServerExtendedCalls, CallsAnsweredWithoutACallStillReadTheirArguments) {
    HostRig h(0x70000);
    // Refused in each call's layout: the value before the status stays, as 0.
    const std::pair<uint32_t, Bytes> rows[] = {{104, words({0, 3})}, {105, words({3})}, {106, words({0, 3})},
                                               {107, words({3})},    {108, words({3})}, {109, words({3})},
                                               {112, words({3})}};
    // Only the 8 header bytes are sent, so the first argument is already missing and the status is
    // 3 and not the usual 4.
    for (const auto& row : rows)
        EXPECT_EQ(h.rig.ask(words({0, row.first})), words({0, row.first}) + row.second) << row.first;
    // A text whose NUL lies beyond the request, and semihosting values that are not all there.
    EXPECT_EQ(h.rig.ask(words({0, 112, 10}) + Bytes{'a', 'b'}), words({0, 112, 3}));
    // Three values are announced and two are there.
    EXPECT_EQ(h.rig.ask(words({0, 105, 1, 3, 10, 11})), words({0, 105, 3}));
    // Two words of 8 bytes are needed at 7.0, and the request holds just the first.
    EXPECT_EQ(h.rig.ask(words({0, 108, 1, 0})), words({0, 108, 3}));
}

// ---- Faults of sizes, counts and texts -------------------------------------------------------------

TEST(REBOServerExtendedCalls, AFailingCacheGeometryIsAnsweredWithItsStatusAndNoLines) {
    HostRig h(0x70000);
    vltest::ScriptedREBOTarget& t = h.rig.target;
    t.script.statuses["REBOGetCacheInfo"] = REBO_STATUS_CmdNotSupported;
    // Captured to show that a target without cache support is an ordinary answer and that nothing
    // is logged for it.
    testing::internal::CaptureStderr();
    // Without the geometry the line size is unknown and no data size can be worked out. The server
    // must stop there and answer with zero lines and the status of the geometry call.
    EXPECT_EQ(h.rig.ask(words({0, 99, 7, 0, 0, 2, 0})), words({0, 99, 0, 4}));
    EXPECT_EQ(h.rig.ask(words({0, 100, 7, 0, 0, 1, 0, 0, 1})), words({0, 100, 0, 4}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(t.script.count("REBOCacheRead") + t.script.count("REBOCacheWrite"), 0u);
}

TEST(REBOServerExtendedCalls, CacheSizesAreComputedWithoutWrapAndCountsHeldToTheLinesAsked) {
    HostRig h(0x70000);
    vltest::ScriptedREBOTarget& t = h.rig.target;
    // Only the line size matters here; it is chosen so that the product with the line count below
    // is exactly 2 to the power of 32.
    t.script.fills["REBOGetCacheInfo"] = [](const Outs& o) {
        outAt<REBOCacheInfo_t>(o, 0).cacheLineSize = 0x100;
    };
    // 0x100 bytes times 0x1000000 lines is 0 in 32 bits.
    EXPECT_EQ(h.rig.ask(words({0, 99, 7, 0, 0, 0x1000000, 0})), words({0, 99, 0, 3}));
    EXPECT_EQ(h.rig.ask(words({0, 100, 7, 0, 0, 0x1000000, 0})), words({0, 100, 0, 3}));
    // Write data that is not in the request.
    EXPECT_EQ(h.rig.ask(words({0, 100, 7, 0, 0, 2}) + Bytes(100, 1)), words({0, 100, 0, 3}));
    // Covers the three requests above. The last one needs 2 * 0x100 = 512 data bytes but brings
    // only 100 bytes after its count, so it too must stop before the cache is touched.
    EXPECT_EQ(t.script.count("REBOCacheRead") + t.script.count("REBOCacheWrite"), 0u);
    t.script.fills["REBOGetCacheInfo"] = [](const Outs& o) {
        outAt<REBOCacheInfo_t>(o, 0).cacheLineSize = 1;
    };
    // Claims 1000 lines where one was asked for. The reply must hold one line: the data byte 0x5A,
    // then a zero tag, dirty and valid byte, with the status after them.
    t.script.fills["REBOCacheRead"] = [](const Outs& o) {
        static_cast<uint8_t*>(o[0])[0] = 0x5A;
        outAt<uint32_t>(o, 4) = 1000;
    };
    EXPECT_EQ(h.rig.ask(words({0, 99, 7, 0, 0, 1, 0})),
              (words({0, 99, 1}) + Bytes{0x5A, 0, 0, 0} + words({0})));
    t.script.fills["REBOCacheWrite"] = [](const Outs& o) { outAt<uint32_t>(o, 4) = 1000; };
    // One data byte, 9, then a state triple and the last word. The callee's 1000 is cut to the
    // single line that the request asked to write.
    EXPECT_EQ(h.rig.ask(words({0, 100, 7, 0, 0, 1}) + Bytes{9, 0, 0, 0} + words({0})), words({0, 100, 1, 0}));
}

TEST(REBOServerExtendedCalls, CountsBeyondAFrameAreRefusedWithStatusThreeAndNoCall) {
    // Version 7.0.2, because only from there on does call 144 read id and type pairs, which its
    // last row leaves incomplete.
    HostRig h(0x70002);
    const size_t before = h.rig.target.script.calls.size();
    const Bytes at = words({0, 0, 0, 0});
    // About 16.7 million elements. Some of these calls have no elements in the request, so only a
    // limit on the count itself can refuse them.
    const uint32_t huge = 0x01000000;
    // In the first row 0x10000 times 0x10000 is 2 to the power of 32, which is 0 in 32 bits and
    // would look like an empty reply. The count 0x80000000 of call 142 wraps to 0 in the same way
    // when multiplied by 8 bytes.
    const std::pair<Bytes, Bytes> rows[] = {
        // Slot widths whose product with the count wraps in 32 bits.
        {words({0, 139, 0, 0x10000, 0x10000, 0}), words({0, 139, 0, 3})},
        {words({0, 139, 0, 0x8000, 0x8000, 0x8000}), words({0, 139, 0, 3})},
        {words({0, 103, huge}), words({0, 103}) + Bytes{1} + words({3})},
        {words({0, 119, 0, huge}), words({0, 119, 0, 3})},
        {words({0, 120, 0, huge}), words({0, 120, 0, 3})},
        {words({0, 121}) + at + words({huge}), words({0, 121, 0, 3})},
        {words({0, 122}) + at + words({huge}), words({0, 122, 0, 3})},
        {words({0, 123, 0, 0, huge}), words({0, 123, 0, 3})},
        {words({0, 124, 0, 0, huge}), words({0, 124, 0, 3})},
        {words({0, 126, huge}), words({0, 126, 0, 3})},
        {words({0, 127, huge}), words({0, 127, 0, 3})},
        {words({0, 128, huge}), words({0, 128, 0, 3})},
        {words({0, 144, huge}), words({0, 144, 0, 3})},
        {words({0, 142, 0, 0x80000000}), words({0, 142, 0, 3})},
        // Elements announced but not in the request.
        {words({0, 103, 2, 1, 1, 0, 0}) + Bytes{'x', 0}, words({0, 103}) + Bytes{1} + words({3})},
        {words({0, 144, 3, 1, 1}), words({0, 144, 0, 3})},
    };
    for (const auto& row : rows)
        EXPECT_EQ(hex(h.rig.ask(row.first)), hex(row.second)) << hex(row.first);
    // The refusal must come before the target is involved, so the list of calls has not grown for
    // the whole table.
    EXPECT_EQ(h.rig.target.script.calls.size(), before);
}

TEST(REBOServerExtendedCalls, ACalleeThatReportsMoreThanItWasAskedForIsHeldToTheRoom) {
    HostRig h(0x70000);
    vltest::CallScript& s = h.rig.target.script;
    // Says 1000 but fills only the one entry that there is room for. A server that trusted the
    // number would read past its own array when it builds the reply.
    s.fills["REBOGetCommitedPCs"] = [](const Outs& o) {
        outAt<uint32_t>(o, 0) = 1000;
        arrayAt<uint64_t>(o, 1)[0] = 5;
    };
    EXPECT_EQ(h.rig.ask(words({0, 142, 0, 1})), words({0, 142, 1, 5, 0, 0}));
    s.fills["REBOExecGetLoadedApplications"] = [](const Outs& o) {
        outAt<uint32_t>(o, 0) = 5;
        // The two characters fill the 2-byte slot with no room for a NUL. The slot is sent by its
        // width, not as a text, so both arrive and nothing follows them but the status.
        std::memcpy(o[1], "ab", 2);
    };
    EXPECT_EQ(h.rig.ask(words({0, 139, 0, 1, 2, 0})), (words({0, 139, 1}) + Bytes{'a', 'b'} + words({0})));
    // Claims 7 records and leaves the array untouched. The reply holds one, the record with number
    // 3 that the request brought.
    s.fills["ProfileGetRegAccesses"] = [](const Outs& o) { outAt<uint32_t>(o, 1) = 7; };
    EXPECT_EQ(h.rig.ask(words({0, 119, 0, 1, 3, 0, 0, 0, 0})), words({0, 119, 1, 3, 0, 0, 0, 0, 0}));
}

TEST(REBOServerExtendedCalls, TextsWithoutTheirNulEndAtTheirStatedLength) {
    HostRig h(0x70000);
    std::vector<std::string> seen;
    // Builds a string up to the first NUL. The requests below have none, so the server must end
    // the text itself at the stated length.
    const auto keep = [&](const Outs& o) { seen.emplace_back(static_cast<const char*>(o[0])); };
    vltest::CallScript& s = h.rig.target.script;
    for (const char* name : {"setApplication", "REBOExecUnloadApplication", "REBOGetParameterInfo",
                             "RegisterProfileResourceAccess", "UnregisterProfileResourceAccess"})
        s.fills[name] = keep;
    s.fills["REBOExecLoadApplication"] = [&](const Outs& o) {
        seen.emplace_back(static_cast<const char*>(o[0]));
        seen.emplace_back(static_cast<const char*>(o[1]));
    };
    // Needed only for the last check, where the source file name goes to the disassembler.
    h.rig.target.offersDisassembler = true;
    // Length 3 and three characters, so the text stops right where the next argument or the end of
    // the request begins.
    const Bytes abc = words({3}) + Bytes{'a', 'b', 'c'};
    const Bytes answers[] = {
        h.rig.ask(words({0, 111, 4}) + Bytes{'a', 'p', 'p', 's'}),
        h.rig.ask(words({0, 140}) + abc + Bytes{1, 1} + abc),
        h.rig.ask(words({0, 141}) + abc),
        h.rig.ask(words({0, 143}) + abc),
        h.rig.ask(words({0, 146}) + abc + words({1})),
        h.rig.ask(words({0, 147}) + abc),
    };
    // The replies differ in length, but each ends in its status word. Its four bytes combined are
    // 0 only if the status is 0.
    for (const Bytes& answer : answers)
        EXPECT_EQ(answer.back() | answer[answer.size() - 2] | answer[answer.size() - 3] |
                      answer[answer.size() - 4],
                  0)
            << hex(answer);
    // Seven texts from six requests, as call 140 brings two. A braced list is evaluated from left
    // to right, so the order is fixed.
    EXPECT_EQ(seen, (std::vector<std::string>{"apps", "abc", "abc", "abc", "abc", "abc", "abc"}));
    // The disassembler's source file too: the fake answers line 5 times 4.
    EXPECT_EQ(h.rig.ask(words({0, 157}) + abc + words({5})), words({0, 157, 0, 20, 0, 0}));
}

} // namespace

} // namespace rebo_server_extended_test
