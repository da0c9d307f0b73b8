// Debug breakpoints: the checks of a request in their order, ids, lists, watched values and the
// single-instruction step.

#include "debug/rebo/rebo_base.h"
#include "tests/debug/rebo/rebo_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace ruravi;
using rebotest::enableFor;
using rebotest::FakeComponent;
using rebotest::FakeEngine;
using rebotest::RecordingCallback;
using rebotest::Status;
using Block = vk::REBOBase::MemoryBlockRecord;

// Builds an enabled program breakpoint in space 0. Zeroing the whole struct first gives the fields
// not set here, such as the trigger, the range size and the condition text, a known value, so a
// test changes only what it is about.
REBOBptRequest_t programAt(uint64_t address) {
    REBOBptRequest_t request;
    std::memset(static_cast<void*>(&request), 0, sizeof request);
    request.type = REBO_BPT_PROGRAM;
    request.address.location.addr = address;
    request.enabled = 1;
    // With this set, the text in conditions is not consulted. Clearing it leads either to a
    // refusal, when there is text, or to an unconditional breakpoint, when there is none.
    request.useFormalCondition = true;
    return request;
}

// A target with one memory space, one RAM block at addresses 0x100 to 0x1FF and two 32-bit
// registers. Memory and register contents live in the fixture, so a test can change them behind
// the target's back and see when the target reads them again.
class REBOBreakpointsTest : public testing::Test {
protected:
    REBOBreakpointsTest() {
        target.features().handledBreakpoints = 0x1F; // program, memory, register, step, range
        // 16-bit MAUs over a little byte array: address a holds bytes 2a and 2a+1.
        target.AddMemorySpace("Memory", "", 0, 16, 0xFFFF, true, 0, 0, 0, 0);
        const uint32_t sizes[32] = {1};
        Block* block = target.AddMemoryBlock(0, "RAM", "", 0, 0x100, 0x100, 0, REBO_MEM_ReadWrite, sizes, 0, 0, 0);
        // The sum of start and offset is a unit address, doubled to index the byte array. The
        // block's last address, 0x1FF, maps to bytes 0x3FE and 0x3FF, the last two of the 0x400
        // held in bytes.
        block->unitRead = [this](uint64_t, uint32_t offset, uint64_t start, uint8_t* data, uint32_t size, bool) {
            std::memcpy(data, &bytes[2 * (start + offset)], size);
            return 0u;
        };
        vk::REBOBase::RegisterDescription r0;
        r0.name = "R0";
        r0.groups = "Core";
        r0.bitsWide = 32;
        // Copied from r0, so R1 shares its group and width. It differs in name, id and in refusing
        // write watches, which one of the check cases relies on.
        vk::REBOBase::RegisterDescription r1 = r0;
        r1.name = "R1";
        r1.registerId = 1;
        r1.writeWatchable = false;
        vk::REBOBase::RegisterAccess access;
        // Both registers share this reader and the id picks the array element, so only ids 0 and 1
        // may reach it. It reads the array at call time, so later changes to registers are seen.
        access.wordRead = [this](uint32_t id, uint64_t* words, bool) {
            words[0] = registers[id];
            return 0u;
        };
        target.AddRegister(r0, access);
        target.AddRegister(r1, access);
        // The debugger only asks for refresh and mode change callbacks, so its log shows just what
        // a breakpoint call announces to a client.
        target.REBOXfaceAddCallback(&debugger, refreshAndModes.data());
    }

    // Returns the text the target holds for its most recent call. The tests expect it to be empty
    // when a request is refused without an explanation.
    std::string lastError() {
        char text[512];
        uint32_t length = 0;
        target.REBOXfaceGetError(sizeof text, &length, text);
        return text;
    }
    // Places a breakpoint that must be accepted and returns its id. The request is taken by value
    // because REBOBptSet may rewrite it. A failure prints the target's own error text but does not
    // end the test.
    uint32_t set(REBOBptRequest_t request) {
        uint32_t id = 0;
        EXPECT_EQ(target.REBOBptSet(&request, &id), REBO_STATUS_OK) << lastError();
        return id;
    }

    // The engine is declared before the target, which keeps a pointer to it, so it is constructed
    // first and destroyed last.
    FakeEngine engine;
    vk::REBOBase target{"top.core", &engine};
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x400, 0);
    uint64_t registers[2] = {0x11, 0x22};
    RecordingCallback debugger;
    std::vector<uint8_t> refreshAndModes = enableFor({REBO_CB_Refresh, REBO_CB_ModeChange});
};

// One row of the check table: a change applied to an otherwise valid request, and the outcome it
// must lead to. The change also receives the target, since some refusals depend on the target's
// features rather than on the request.
struct CheckCase {
    const char* what;
    std::function<void(REBOBptRequest_t&, vk::REBOBase&)> change;
    Status status;
    const char* error; // without the "Error in REBO: " prefix; null: none expected
};

// Adds the table row as a parameter. The fixture already derives from testing::Test, so the
// interface class is used instead of TestWithParam, which would bring in a second Test base.
class REBOBreakpointChecksTest : public REBOBreakpointsTest, public testing::WithParamInterface<CheckCase> {};

// Every row starts from a program breakpoint at 0x180, in the middle of the block, which is valid
// as it is. A refusal can therefore be put down to the row's change.
TEST_P(REBOBreakpointChecksTest, StatusAndErrorText) {
    const CheckCase& c = GetParam();
    REBOBptRequest_t request = programAt(0x180);
    c.change(request, target);
    // A nonzero start value, so that the check for 0 below proves that a refused request
    // overwrites the id instead of leaving it alone.
    uint32_t id = 77;
    EXPECT_EQ(target.REBOBptSet(&request, &id), c.status) << c.what;
    const std::string error = lastError();
    // For accepted rows only the status is compared. For refused ones a null text is itself an
    // expectation: the call must leave no message at all.
    if (c.status != REBO_STATUS_OK) {
        EXPECT_EQ(id, 0u) << c.what;
        if (c.error)
            EXPECT_EQ(error, std::string("Error in REBO: ") + c.error) << c.what;
        else
            EXPECT_EQ(error, "") << c.what;
    }
}

// Turns the request into a memory watch while keeping its address, 0x180 in space 0, so the
// trigger bits alone decide the result. Bits 0 and 8 are refused below, and 4 by itself is
// accepted.
void memoryWatch(REBOBptRequest_t& r, uint32_t trigger) {
    r.type = REBO_BPT_MEMORY;
    r.triggerType = trigger;
}

// Rows that break two rules at once pin down which check runs first; the others break one rule or
// sit just inside a limit.
INSTANTIATE_TEST_SUITE_P(
    InOrder, REBOBreakpointChecksTest,
    testing::Values(
        CheckCase{"no trigger bit", [](REBOBptRequest_t& r, vk::REBOBase&) { memoryWatch(r, 0); }, 3,
                  "REBOBptSet(): No trigger type bit set in 'triggerType' for breakpoint of type 'REBO_BPT_MEMORY'."},
        CheckCase{"unsupported trigger bit", [](REBOBptRequest_t& r, vk::REBOBase&) { memoryWatch(r, 8); }, 3,
                  "REBOBptSet(): Unsupported trigger type bit set in 'triggerType' for breakpoint of type "
                  "'REBO_BPT_MEMORY'."},
        CheckCase{"modify only", [](REBOBptRequest_t& r, vk::REBOBase&) { memoryWatch(r, 4); }, 0, nullptr},
        CheckCase{"trigger before space",
                  [](REBOBptRequest_t& r, vk::REBOBase&) {
                      // Two mistakes in one request: no trigger bit and a space that does not
                      // exist. The trigger message must win, so the trigger check has to come
                      // before the space lookup.
                      memoryWatch(r, 0);
                      r.address.location.space = 9;
                  },
                  3,
                  "REBOBptSet(): No trigger type bit set in 'triggerType' for breakpoint of type 'REBO_BPT_MEMORY'."},
        CheckCase{"unknown type", [](REBOBptRequest_t& r, vk::REBOBase&) { r.type = 7; }, 3,
                  "REBOBptSet(): Unknown and unsupported breakpoint type '7'."},
        CheckCase{"exception type", [](REBOBptRequest_t& r, vk::REBOBase&) { r.type = REBO_BPT_EXCEPTION; }, 5,
                  "REBOBptSet(): Breakpoint type 'ruravi::REBO_BPT_EXCEPTION' is not supported."},
        CheckCase{"user-defined type", [](REBOBptRequest_t& r, vk::REBOBase&) { r.type = 0x8001; }, 5,
                  "REBOBptSet(): There was an attempt to use an unknown user defined breakpoint type in this model."},
        CheckCase{"type not handled",
                  [](REBOBptRequest_t& r, vk::REBOBase& t) {
                      // The fixture is built anew for each row, so taking this feature bit away
                      // does not affect the range rows further down.
                      t.features().handledBreakpoints &= ~REBO_TARGET_FEATURE_BPT_PROGRAM_RANGE;
                      r.type = REBO_BPT_PROGRAM_RANGE;
                  },
                  5, "REBOBptSet(): Breakpoints of type 'REBO_BPT_PROGRAM_RANGE' are not supported in this model."},
        CheckCase{"unsigned condition",
                  [](REBOBptRequest_t& r, vk::REBOBase&) {
                      // Unsigned comparison is refused as an operator, while the signed one in the
                      // next row is accepted.
                      r.formalCondition.conditionOperator = REBO_BPT_COND_GREATER_THAN_OR_EQUALS_UNSIGNED;
                  },
                  5, "REBOBptSet(): Unsupported condition operator set in 'formalCondition.conditionOperator'."},
        CheckCase{"signed condition",
                  [](REBOBptRequest_t& r, vk::REBOBase&) {
                      r.formalCondition.conditionOperator = REBO_BPT_COND_LESS_THAN_SIGNED;
                  },
                  0, nullptr},
        CheckCase{"unknown space", [](REBOBptRequest_t& r, vk::REBOBase&) { r.address.location.space = 1; }, 1,
                  "REBOBptSet(): Cannot find memory space requested by breakpoint."},
        CheckCase{"outside every block", [](REBOBptRequest_t& r, vk::REBOBase&) { r.address.location.addr = 0x20; },
                  1, "REBOBptSet(): Breakpoint for invalid address requested."},
        CheckCase{"range past the block",
                  [](REBOBptRequest_t& r, vk::REBOBase&) {
                      // The range starts at 0x180 and covers 0x81 units, so its last unit is
                      // 0x200, one past the block's last address 0x1FF. The start alone being
                      // valid is not enough.
                      r.type = REBO_BPT_PROGRAM_RANGE;
                      r.sizeOfAddressRange = 0x81;
                  },
                  1, "REBOBptSet(): Breakpoint for invalid address requested."},
        CheckCase{"range to the block's end",
                  [](REBOBptRequest_t& r, vk::REBOBase&) {
                      // The largest range that fits: 0x180 plus 0x80 units ends with 0x1FF, the
                      // block's last address. Together with the row above this fixes the limit
                      // exactly.
                      r.type = REBO_BPT_PROGRAM_RANGE;
                      r.sizeOfAddressRange = 0x80;
                  },
                  0, nullptr},
        CheckCase{"free-form condition",
                  [](REBOBptRequest_t& r, vk::REBOBase&) {
                      // Clearing the flag is not what gets the request refused, since the same
                      // request with no text is accepted. The text has to be there too.
                      r.useFormalCondition = false;
                      std::strcpy(r.conditions, "x > 3");
                  },
                  5, "REBOBptSet(): Free form breakpoint conditions are not supported."},
        CheckCase{"unknown register",
                  [](REBOBptRequest_t& r, vk::REBOBase&) {
                      // The trigger is valid, so the request gets as far as the register lookup.
                      // Only 0 and 1 exist, and the message repeats the number asked for.
                      r.type = REBO_BPT_REGISTER;
                      r.triggerType = REBO_BPT_TRIGGER_ON_WRITE;
                      r.regNumber = 9;
                  },
                  1, "REBOBptSet(): No register with index 9 found when querying registers for register breakpoint."},
        CheckCase{"register not write-watchable",
                  [](REBOBptRequest_t& r, vk::REBOBase&) {
                      // R1 exists but was described as not write-watchable. A read trigger on the
                      // same register is accepted in the watched values test, so the refusal
                      // depends on the trigger and the register together.
                      r.type = REBO_BPT_REGISTER;
                      r.triggerType = REBO_BPT_TRIGGER_ON_WRITE;
                      r.regNumber = 1;
                  },
                  5, nullptr},
        CheckCase{"space not read-watched",
                  [](REBOBptRequest_t& r, vk::REBOBase& t) {
                      // Read watching is switched off for the space and write watching left on, so
                      // a read trigger is refused although address and type are fine.
                      t.setMemorySpaceWatch(0, false, true);
                      memoryWatch(r, REBO_BPT_TRIGGER_ON_READ);
                  },
                  5, nullptr}));

// Null pointers are refused with a message by the built-in calls, but a user implementation bound
// to the port is asked first and gets the arguments unfiltered.
TEST_F(REBOBreakpointsTest, ArgumentChecksAndTheUserImplementation) {
    uint32_t id = 0;
    EXPECT_EQ(target.REBOBptSet(nullptr, &id), REBO_STATUS_IllegalArgument);
    EXPECT_EQ(lastError(),
              "Error in REBO: REBOBptSet(): Both pointer arguments 'request' and 'breakpoint_id' must not be 0.\n");
    REBOBptDescription_t list[1];
    uint32_t count = 0;
    // The two output pointers are checked one by one, and each has its own message, so a caller
    // can tell which one was null.
    EXPECT_EQ(target.REBOBptGetList(0, 1, nullptr, list), REBO_STATUS_IllegalArgument);
    EXPECT_EQ(lastError(), "Error in REBO: REBOBptGetList(): pointer 'actualNumOfBpts' must not be zero.");
    EXPECT_EQ(target.REBOBptGetList(0, 1, &count, nullptr), REBO_STATUS_IllegalArgument);
    EXPECT_EQ(lastError(), "Error in REBO: REBOBptGetList(): pointer 'breakpoints' must not be zero.");

    struct Own {
        // Starts as a non-null marker that is never dereferenced. Finding null afterwards proves
        // that the implementation ran and received the null pointer.
        REBOBptRequest_t* seen = reinterpret_cast<REBOBptRequest_t*>(1);
        Status set(REBOBptRequest_t* request, uint32_t*) {
            seen = request;
            return 6;
        }
    } own;
    vk::UserREBOImplementationProtocol port;
    port.REBOBptSet.addBehaviour(vk::BehaviourBinding(&own, &Own::set));
    target.userPort().connect(&port);
    // With the port connected, its status 6 comes back unchanged, and the null check seen at the
    // top of the test does not step in.
    EXPECT_EQ(target.REBOBptSet(nullptr, nullptr), 6u);
    EXPECT_EQ(own.seen, nullptr);
}

// The next id is one more than the stored number, skipping ids in use. 0xFFFFFFFF is never handed
// out, as it means all temporary breakpoints when clearing and no step in pendingStepId().
TEST_F(REBOBreakpointsTest, IdsAreUniqueAndWrapToOne) {
    const uint32_t first = set(programAt(0x100));
    const uint32_t second = set(programAt(0x104));
    EXPECT_NE(first, second);
    EXPECT_EQ(first, 1u);
    // One more would be 0xFFFFFFFF, so the count goes back to 1 and moves on to the first free id.
    target.setNextBreakpointId(0xFFFFFFFE);
    EXPECT_EQ(set(programAt(0x108)), 3u); // 1 and 2 are taken
    // One more is 0xFFFFFFFE, the highest id that can be given. The set after it wraps again,
    // finds 1, 2 and 3 taken and gets 4.
    target.setNextBreakpointId(0xFFFFFFFD);
    EXPECT_EQ(set(programAt(0x10C)), 0xFFFFFFFEu);
    EXPECT_EQ(set(programAt(0x110)), 4u);
    // Five breakpoints were placed, and each one must have told the debugger to refresh exactly
    // once.
    EXPECT_EQ(std::count(debugger.log.begin(), debugger.log.end(), "refresh 4"), 5);
}

// Calls REBOBptSet directly instead of through set(), because the rewrite happens in the caller's
// own request and the helper would only see it in its copy.
TEST_F(REBOBreakpointsTest, EmptyConditionBecomesUnconditional) {
    REBOBptRequest_t request = programAt(0x100);
    request.useFormalCondition = false;
    // An operator that must not survive: with the formal condition unused and no text given, the
    // call replaces it by the unconditional one.
    request.formalCondition.conditionOperator = REBO_BPT_COND_EQUALS;
    uint32_t id = 0;
    ASSERT_EQ(target.REBOBptSet(&request, &id), REBO_STATUS_OK);
    EXPECT_TRUE(request.useFormalCondition);
    EXPECT_EQ(request.formalCondition.conditionOperator, REBO_BPT_COND_UNCONDITIONAL);
    REBOBptRequest_t stored;
    ASSERT_EQ(target.REBOBptRead(id, &stored), REBO_STATUS_OK);
    EXPECT_TRUE(stored.useFormalCondition);
    // An id that does not exist and a null output pointer give different statuses, so a client can
    // tell a stale id from a wrong call.
    EXPECT_EQ(target.REBOBptRead(id + 1, &stored), REBO_STATUS_ArgNotSupported);
    EXPECT_EQ(target.REBOBptRead(id, nullptr), REBO_STATUS_IllegalArgument);
}

TEST_F(REBOBreakpointsTest, WatchedValuesOfMemoryAndRegisters) {
    // The low byte comes first, so unit 0x120 reads as 0x1234. This is the value the breakpoint
    // must save when it is set.
    bytes[2 * 0x120] = 0x34;
    bytes[2 * 0x120 + 1] = 0x12;
    REBOBptRequest_t memory = programAt(0x120);
    memory.type = REBO_BPT_MEMORY;
    memory.triggerType = REBO_BPT_TRIGGER_ON_WRITE;
    set(memory);
    // Address 0 lies outside the block, yet the request is accepted: the address is not checked
    // for a register breakpoint.
    REBOBptRequest_t reg = programAt(0);
    reg.type = REBO_BPT_REGISTER;
    reg.triggerType = REBO_BPT_TRIGGER_ON_READ;
    reg.regNumber = 1;
    set(reg);
    ASSERT_EQ(target.memoryBreakpoints().size(), 1u);
    // The size in bytes follows from the space's 16-bit units, and the register's width from its
    // description.
    EXPECT_EQ(target.memoryBreakpoints()[0].unitSize, 2u);
    EXPECT_EQ(target.memoryBreakpoints()[0].bitWidth, 16u);
    EXPECT_EQ(target.memoryBreakpoints()[0].savedValue, 0x1234u);
    ASSERT_EQ(target.registerBreakpoints().size(), 1u);
    EXPECT_EQ(target.registerBreakpoints()[0].savedValue, 0x22u);
    EXPECT_EQ(target.registerBreakpoints()[0].bitWidth, 32u);

    // A reset reads them again.
    bytes[2 * 0x120] = 0x78;
    // Only the low byte of the memory unit was changed, so the expected value after the reset is
    // 0x1278, while the register goes from 0x22 to 0x33.
    registers[1] = 0x33;
    ASSERT_EQ(target.REBOExecReset(0), REBO_STATUS_OK);
    EXPECT_EQ(target.memoryBreakpoints()[0].savedValue, 0x1278u);
    EXPECT_EQ(target.registerBreakpoints()[0].savedValue, 0x33u);

    // A program breakpoint watches nothing.
    const vk::Breakpoint program(programAt(0x100), 9);
    // This breakpoint is built by hand and never added to the target. Its type alone decides that
    // nothing is read and the value is 0.
    EXPECT_EQ(program.GetCurrentValue(target), 0u);
}

// The breakpoints are placed as memory, register, program, the reverse of the order in which they
// are listed, so the list cannot pass by following the order of creation.
TEST_F(REBOBreakpointsTest, ListingReadingAndClearing) {
    REBOBptRequest_t reg = programAt(0);
    reg.type = REBO_BPT_REGISTER;
    reg.triggerType = REBO_BPT_TRIGGER_ON_READ;
    REBOBptRequest_t memory = programAt(0x100);
    memory.type = REBO_BPT_MEMORY;
    memory.triggerType = REBO_BPT_TRIGGER_ON_READ;
    const uint32_t memoryId = set(memory);
    const uint32_t registerId = set(reg);
    REBOBptRequest_t temporary = programAt(0x104);
    temporary.temporary = 1;
    const uint32_t programId = set(temporary);

    REBOBptDescription_t list[4];
    uint32_t count = 0;
    // Starting at index 1 with room for two skips the program breakpoint and returns the other
    // two.
    ASSERT_EQ(target.REBOBptGetList(1, 2, &count, list), REBO_STATUS_OK);
    ASSERT_EQ(count, 2u);
    // Program breakpoints first, then register, then memory ones.
    EXPECT_EQ(list[0].bptNumber, registerId);
    EXPECT_EQ(list[1].bptNumber, memoryId);
    EXPECT_EQ(list[1].bptInfo.type, REBO_BPT_MEMORY);
    ASSERT_EQ(target.REBOBptGetList(0, 4, &count, list), REBO_STATUS_OK);
    EXPECT_EQ(list[0].bptNumber, programId);
    // A start index past the end is no error; it gives an empty list, so a client can page through
    // until the count is 0.
    ASSERT_EQ(target.REBOBptGetList(5, 4, &count, list), REBO_STATUS_OK);
    EXPECT_EQ(count, 0u);

    // Clears the temporary breakpoints only. The program breakpoint goes, and the register and
    // memory ones remain.
    ASSERT_EQ(target.REBOBptClear(0xFFFFFFFF), REBO_STATUS_OK);
    ASSERT_EQ(target.REBOBptGetList(0, 4, &count, list), REBO_STATUS_OK);
    EXPECT_EQ(count, 2u);
    // With no temporary breakpoint left there is nothing to clear, which is reported as an error,
    // just as for an id already cleared.
    EXPECT_EQ(target.REBOBptClear(0xFFFFFFFF), REBO_STATUS_GeneralError);
    EXPECT_EQ(target.REBOBptClear(registerId), REBO_STATUS_OK);
    EXPECT_EQ(target.REBOBptClear(registerId), REBO_STATUS_GeneralError);
    ASSERT_EQ(target.REBOBptGetList(0, 4, &count, list), REBO_STATUS_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(list[0].bptNumber, memoryId);
}

TEST_F(REBOBreakpointsTest, ConfiguringEnablesAndDisables) {
    REBOBptRequest_t memory = programAt(0x100);
    memory.type = REBO_BPT_MEMORY;
    memory.triggerType = REBO_BPT_TRIGGER_ON_READ;
    const uint32_t id = set(memory);
    // Disabling keeps the breakpoint in the list and only resets its enabled field.
    ASSERT_EQ(target.REBOBptConfigure(id, static_cast<REBOBptConfigure_t>(2)), REBO_STATUS_OK);
    EXPECT_EQ(target.memoryBreakpoints()[0].request.enabled, 0u);
    // Memory changes while the breakpoint is disabled. Enabling must read the value again, or the
    // breakpoint would compare against contents from before it was disabled.
    bytes[2 * 0x100] = 0x99;
    ASSERT_EQ(target.REBOBptConfigure(id, REBO_BPT_Enable), REBO_STATUS_OK);
    EXPECT_EQ(target.memoryBreakpoints()[0].request.enabled, 1u);
    EXPECT_EQ(target.memoryBreakpoints()[0].savedValue, 0x99u);
    EXPECT_EQ(target.REBOBptConfigure(42, REBO_BPT_Enable), REBO_STATUS_GeneralError);
    EXPECT_EQ(lastError(), "Error in REBO: REBOBptConfigure(): No breakpoint with id=42 found.");
}

TEST_F(REBOBreakpointsTest, SingleStepRules) {
    // A set third argument is refused even for a single instruction.
    EXPECT_EQ(target.REBOExecSingleStep(1, 0, 1), REBO_STATUS_ArgNotSupported);
    // With the second argument set, the request goes to the engine, and its status is passed on as
    // it is.
    EXPECT_EQ(target.REBOExecSingleStep(3, 1, 0), REBO_STATUS_CmdNotSupported); // the engine's stepCycle answer
    engine.stepStatus = 0;
    EXPECT_EQ(target.REBOExecSingleStep(3, 1, 0), REBO_STATUS_OK);
    EXPECT_EQ(engine.calls.back(), "stepCycle 3");
    // The count of 3 was fine for cycles, but an instruction step is placed as one breakpoint, so
    // a count other than 1 is refused here.
    EXPECT_EQ(target.REBOExecSingleStep(2, 0, 0), REBO_STATUS_ArgNotSupported);
    engine.mode = REBO_EXECMODE_Run;
    EXPECT_EQ(target.REBOExecSingleStep(1, 0, 0), REBO_STATUS_TargetBusy);
}

TEST_F(REBOBreakpointsTest, InstructionStepPlacesATemporaryBreakpointAtThePC) {
    // Makes R0 the program counter, so the step must take its address from registers[0].
    target.features().nPCRegNum = 0;
    registers[0] = 0x140;
    ASSERT_EQ(target.REBOExecSingleStep(1, 0, 0), REBO_STATUS_OK);
    const uint32_t step = target.pendingStepId();
    ASSERT_NE(step, 0xFFFFFFFFu);
    ASSERT_EQ(target.programBreakpoints().size(), 1u);
    const vk::Breakpoint& breakpoint = target.programBreakpoints()[0];
    EXPECT_EQ(breakpoint.id, step);
    EXPECT_EQ(breakpoint.request.type, REBO_BPT_INST_STEP);
    EXPECT_EQ(breakpoint.request.address.location.addr, 0x140u);
    EXPECT_EQ(breakpoint.request.temporary, 1u);
    EXPECT_EQ(engine.calls.back(), "run");
    // The first step is still pending, so a second one is refused rather than placing another step
    // breakpoint.
    EXPECT_EQ(target.REBOExecSingleStep(1, 0, 0), REBO_STATUS_TargetBusy);

    // Reaching the step breakpoint is not reported as a breakpoint hit; others are.
    debugger.log.clear();
    target.signalBreakpointHit(step);
    target.signalBreakpointHit(step + 1);
    EXPECT_EQ(debugger.log, std::vector<std::string>{"mode 2 " + std::to_string(step + 1)});
    // Forgets the pending id but leaves the breakpoint in place. That is why the clear after it
    // succeeds; with no temporary breakpoint left it would fail.
    target.clearPendingStep();
    EXPECT_EQ(target.REBOBptClear(0xFFFFFFFF), REBO_STATUS_OK);

    // When the engine cannot start, the step must undo what it prepared: no pending id and no
    // breakpoint may remain, or the next step would be refused as busy.
    engine.runStatus = REBO_STATUS_TargetNotResponding;
    EXPECT_EQ(target.REBOExecSingleStep(1, 0, 0), REBO_STATUS_TargetNotResponding);
    EXPECT_EQ(target.pendingStepId(), 0xFFFFFFFFu);
    EXPECT_TRUE(target.programBreakpoints().empty());
}

// A step ends with its breakpoint: cleared by its id or with every temporary breakpoint, which stops
// the step's run, or cancelled by the stop that cut it off (other breakpoints stay); the next step is
// taken each time.  Clearing other breakpoints stops nothing, a step on its way or none.
TEST_F(REBOBreakpointsTest, AStepsBreakpointClearedOrCutOffLeavesNothingBehind) {
    uint32_t kept = 0;
    REBOBptRequest_t request = programAt(0x120);
    ASSERT_EQ(target.REBOBptSet(&request, &kept), REBO_STATUS_OK);
    uint32_t other = 0;
    request = programAt(0x124);
    ASSERT_EQ(target.REBOBptSet(&request, &other), REBO_STATUS_OK);
    // Each way of ending a step, with whether the engine must be told to stop. Cancelling belongs
    // to a stop that has already happened, so it must not ask for another.
    const struct {
        std::function<void(uint32_t)> end;
        bool stops;
    } ends[] = {
        {[&](uint32_t step) { EXPECT_EQ(target.REBOBptClear(step), REBO_STATUS_OK); }, true},
        {[&](uint32_t) { EXPECT_EQ(target.REBOBptClear(0xFFFFFFFF), REBO_STATUS_OK); }, true},
        {[&](uint32_t) { engine.exec.callbackCancelSteps(); }, false},
    };
    engine.calls.clear();
    ASSERT_EQ(target.REBOBptClear(other), REBO_STATUS_OK);
    EXPECT_TRUE(engine.calls.empty());
    for (const auto& [end, stops] : ends) {
        // The breakpoint was cleared before the loop and is cleared again within each pass, so it
        // is placed anew here.
        request = programAt(0x124);
        ASSERT_EQ(target.REBOBptSet(&request, &other), REBO_STATUS_OK);
        engine.calls.clear();
        ASSERT_EQ(target.REBOExecSingleStep(1, 0, 0), REBO_STATUS_OK);
        const uint32_t step = target.pendingStepId();
        REBOBptDescription_t listed[4];
        uint32_t count = 0;
        ASSERT_EQ(target.REBOBptGetList(0, 4, &count, listed), REBO_STATUS_OK);
        // The kept breakpoint, the other one and the step's own, which is listed last because it
        // was placed last.
        ASSERT_EQ(count, 3u);
        EXPECT_EQ(listed[2].bptNumber, step);
        EXPECT_EQ(listed[2].bptInfo.type, REBO_BPT_INST_STEP);
        // Another breakpoint cleared while the step is on its way leaves the step going.
        ASSERT_EQ(target.REBOBptClear(other), REBO_STATUS_OK);
        EXPECT_EQ(target.pendingStepId(), step);
        EXPECT_EQ(engine.calls, std::vector<std::string>{"run"});
        // Whichever way is used, the step must be gone and the kept breakpoint, which is not
        // temporary, must be the only one left.
        end(step);
        EXPECT_EQ(target.pendingStepId(), 0xFFFFFFFFu);
        ASSERT_EQ(target.programBreakpoints().size(), 1u);
        EXPECT_EQ(target.programBreakpoints()[0].id, kept);
        const std::vector<std::string> expected = stops ? std::vector<std::string>{"run", "stop"}
                                                        : std::vector<std::string>{"run"};
        EXPECT_EQ(engine.calls, expected);
    }
    // Shows that the last ending, the cancel, also leaves the target ready for another step.
    ASSERT_EQ(target.REBOExecSingleStep(1, 0, 0), REBO_STATUS_OK);
}

TEST(REBOStepSpaceTest, InstructionStepUsesTheSpaceNamedByPcMemspace) {
    FakeEngine engine;
    vk::REBOBase core("top.core", &engine);
    core.features().handledBreakpoints = 0x1F;
    core.features().nPCRegNum = 0;
    const uint32_t sizes[32] = {1};
    for (uint32_t id : {0u, 1u}) {
        core.AddMemorySpace(id == 0 ? "Secure" : "NonSecure", "", id, 8, 0xFFFF, true, 0, 0, 0, 0);
        // Both spaces have the same block at the same addresses, so 0x400 is valid in either and
        // only the space field shows which one the step chose.
        core.AddMemoryBlock(id, "RAM", "", 0, 0, 0x1000, 0, REBO_MEM_ReadWrite, sizes, 0, 0, 0);
    }
    uint64_t values[2] = {0x400, 1}; // PC, PC_MEMSPACE
    std::vector<vk::REBOBase::RegisterDescription> descriptions(2);
    const char* names[2] = {"PC", "PC_MEMSPACE"};
    std::vector<vk::REBOBase::RegisterAccess> access(2);
    for (uint32_t i = 0; i < 2; ++i) {
        descriptions[i].name = names[i];
        descriptions[i].groups = "Core";
        descriptions[i].registerId = i;
        descriptions[i].bitsWide = i == 0 ? 64 : 32;
        descriptions[i].hasAccessFunctions = true;
        // Holds the values by reference, so the loop below can change the space between steps
        // without registering anything again.
        access[i].wordRead = [&values](uint32_t id, uint64_t* words, bool) {
            words[0] = values[id];
            return 0u;
        };
    }
    core.initRegistersAndParameters(descriptions.data(), 2, access.data(), nullptr, nullptr, 0, nullptr, 0);
    ASSERT_EQ(core.pcMemSpaceRegister(), 1u);

    // A known space is used; a value naming no space falls back to space 0.
    for (const auto& [named, expected] : {std::pair<uint64_t, uint32_t>{1, 1}, {7, 0}, {0, 0}}) {
        values[1] = named;
        ASSERT_EQ(core.REBOExecSingleStep(1, 0, 0), REBO_STATUS_OK);
        ASSERT_EQ(core.programBreakpoints().size(), 1u);
        EXPECT_EQ(core.programBreakpoints()[0].request.address.location.space, expected) << named;
        EXPECT_EQ(core.programBreakpoints()[0].request.address.location.addr, 0x400u);
        // Both calls are needed before the next pass: a pending step would make the next one busy,
        // and a leftover breakpoint would break the count of one.
        core.clearPendingStep();
        ASSERT_EQ(core.REBOBptClear(0xFFFFFFFF), REBO_STATUS_OK);
    }
}

TEST_F(REBOBreakpointsTest, InstructionStepByCountWhenTheComponentCounts) {
    FakeComponent component(target);
    component.instructions = 500;
    // Binding this function is what changes how the step works: the target can follow the
    // instruction count and needs no breakpoint.
    component.bind(component.port.GetInstructionCount, &FakeComponent::instructionCount);
    ASSERT_EQ(target.REBOExecSingleStep(1, 0, 0), REBO_STATUS_OK);
    // A step is pending, as the value is not 0xFFFFFFFF, but 0 belongs to no breakpoint because
    // breakpoint ids start at 1.
    EXPECT_EQ(target.pendingStepId(), 0u);
    EXPECT_TRUE(target.programBreakpoints().empty());
}

} // namespace
