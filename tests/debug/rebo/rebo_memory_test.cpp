// Debug memory spaces: listings, unit sizes, block rights, partial accesses, translation and the
// hand-over of accesses made on other threads.

#include "debug/rebo/rebo_base.h"
#include "debug/rebo/srebo.h"
#include "tests/debug/rebo/rebo_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ruravi;
using rebotest::enableFor;
using rebotest::FakeEngine;
using rebotest::RecordingCallback;
using rebotest::Status;
using Block = vk::REBOBase::MemoryBlockRecord;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Builds a complete address with the remaining members zeroed. The space is the index in the order
// of adding, not the id passed to AddMemorySpace.
REBOAddrComplete_t at(uint32_t space, uint64_t address) {
    REBOAddrComplete_t result{};
    result.location.space = space;
    result.location.addr = address;
    return result;
}

// Byte-addressed memory behind unit functions, and 16-bit-MAU memory behind word-array functions.
struct Memory {
    // Accesses index this by offset within a block, so RAM at 0x10 and ROM at 0x30 share the
    // storage: the first byte of either is element 0.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(64, 0);
    std::vector<uint16_t> halves = std::vector<uint16_t>(32, 0);
    // Records which thread ran the last unit access, so that tests can tell whether it was handed
    // over.
    std::thread::id lastThread;
    uint32_t unitStatus = 0;

    void attachUnits(Block* block) {
        // The function keeps a pointer to this object, so the object must stay in place for as
        // long as the block is used.
        block->unitRead = [this](uint64_t, uint32_t offset, uint64_t, uint8_t* data, uint32_t size, bool) {
            lastThread = std::this_thread::get_id();
            std::memcpy(data, &bytes[offset], size);
            return unitStatus;
        };
        block->unitWrite = [this](uint64_t, uint32_t offset, uint64_t, const uint8_t* data, uint32_t size, bool) {
            lastThread = std::this_thread::get_id();
            // A failing write leaves the bytes unchanged, whereas a failing read above still
            // copies its data.
            if (unitStatus == 0)
                std::memcpy(&bytes[offset], data, size);
            return unitStatus;
        };
    }
    void attachWords(Block* block) {
        using Descriptor = vk::REBOBase::MemoryAccessDescriptor;
        // Offset and count are in MAUs, not bytes, so address 4 of the wide space is the fifth
        // 16-bit element.
        block->wordArrayRead = [this](uint32_t, uint32_t, uint64_t offset, uint32_t count, uint64_t* values, bool,
                                      const Descriptor& descriptor) -> uint32_t {
            EXPECT_EQ(descriptor.bytesPerMau, 2u);
            for (uint32_t i = 0; i < count; ++i)
                values[i] = halves[offset + i];
            return 0;
        };
        block->wordArrayWrite = [this](uint32_t, uint32_t, uint64_t offset, uint32_t count, const uint64_t* values,
                                       bool, const Descriptor&) -> uint32_t {
            for (uint32_t i = 0; i < count; ++i)
                halves[offset + i] = static_cast<uint16_t>(values[i]);
            return 0;
        };
    }
};

class REBOMemoryTest : public testing::Test {
protected:
    // Sets up two spaces: index 0 with RAM at 0x10 to 0x2F directly followed by ROM at 0x30 to
    // 0x3F, and index 1 with 32 units of 16 bits. The adjacent blocks let tests run an access
    // across a border.
    REBOMemoryTest() {
        const uint32_t bytesOnly[32] = {1, 2};
        target.AddMemorySpace("Memory", "byte memory", 0, 8, 0xFFFF, true, 0, 0, 0, 0);
        Block* ram = target.AddMemoryBlock(0, "RAM", "ram", 0, 0x10, 32, 1, REBO_MEM_ReadWrite, bytesOnly, 0, 0, 0);
        Block* rom = target.AddMemoryBlock(0, "ROM", "rom", 0, 0x30, 16, 1, REBO_MEM_ReadOnly, bytesOnly, 0, 0, 0);
        memory.attachUnits(ram);
        memory.attachUnits(rom);
        // The list counts MAUs: 2 stands for units of 4 bytes in this 16-bit space. A single MAU,
        // 2 bytes, is accepted without being listed.
        const uint32_t pairs[32] = {2};
        // The id 7 is used only while adding blocks. Debugger calls address this space as 1, its
        // position in the order of adding.
        target.AddMemorySpace("Wide", "16-bit memory", 7, 16, 0xFF, false, 0, 0, 0, 0);
        memory.attachWords(target.AddMemoryBlock(7, "W", "words", 0, 0, 32, 1, REBO_MEM_ReadWrite, pairs, 0, 0, 0));
    }

    FakeEngine engine;
    vk::REBOBase target{"top.mem", &engine};
    Memory memory;
};

TEST_F(REBOMemoryTest, SpacesAndBlocksAreListed) {
    REBOMemSpaceInfo_t spaces[4];
    std::memset(spaces, 0, sizeof spaces);
    // Planted before the call to show that the listing leaves this member as the caller set it.
    spaces[1].dwarfMemSpaceId = 77;
    uint32_t count = 0;
    ASSERT_EQ(target.REBOMemGetSpaces(0, 4, &count, spaces), REBO_STATUS_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(spaces[0].memSpaceName, "Memory");
    EXPECT_EQ(spaces[0].nrMemBlocks, 2u);
    EXPECT_EQ(spaces[0].isProgramMemory, 1u);
    EXPECT_EQ(spaces[1].memSpaceId, 1u); // the index, not the id given when adding
    EXPECT_EQ(spaces[1].bitsPerMau, 16u);
    EXPECT_EQ(spaces[1].dwarfMemSpaceId, 77u);

    REBOMemBlockInfo_t blocks[4];
    // The listing starts at block index 1, so it skips RAM and returns ROM alone.
    ASSERT_EQ(target.REBOMemGetBlocks(0, 1, 4, &count, blocks), REBO_STATUS_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(blocks[0].name, "ROM");
    EXPECT_EQ(blocks[0].id, 1u);
    EXPECT_EQ(blocks[0].startAddr, 0x30u);
    // The end address is inclusive: 0x30 + 16 - 1 = 0x3F.
    EXPECT_EQ(blocks[0].endAddr, 0x3Fu);
    EXPECT_EQ(blocks[0].readWrite, REBO_MEM_ReadOnly);
    // A start index equal to the number of blocks is not an error; it gives OK with a count of 0,
    // which lets a caller page through the list until it is empty.
    ASSERT_EQ(target.REBOMemGetBlocks(0, 2, 4, &count, blocks), REBO_STATUS_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(target.REBOMemGetBlocks(0, 0, 4, nullptr, blocks), REBO_STATUS_IllegalArgument);

    REBOTargetFeatures_t features;
    target.REBOXfaceGetFeatures(&features);
    EXPECT_EQ(features.nrMemSpaces, 2u);
}

TEST_F(REBOMemoryTest, AddingSpacesAndBlocksWithBadIds) {
    // The messages go to stderr, so capturing must start before the two failing calls.
    CaptureStderr();
    target.AddMemorySpace("Again", "duplicate", 7, 32, 0, false, 0, 0, 0, 0);
    EXPECT_EQ(target.AddMemoryBlock(99, "X", "", 0, 0, 1, 0, REBO_MEM_ReadWrite, nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "REBOBase::AddMemorySpace(): a memory space with id 7 already exists\n"
                                   "REBOBase::AddMemoryBlock(): no memory space with id 99; block 'X' not added\n");
    REBOMemSpaceInfo_t space;
    uint32_t count = 0;
    // The duplicate asked for 32 bits per MAU, but the first space with id 7 keeps its name and
    // its 16 bits.
    target.REBOMemGetSpaces(1, 1, &count, &space);
    EXPECT_STREQ(space.memSpaceName, "Wide");
    EXPECT_EQ(space.bitsPerMau, 16u);
}

// One row of the access table: the request, then the status and the number of units expected to be
// done.
struct AccessCase {
    const char* what;
    bool write;
    uint32_t space;
    uint64_t address;
    uint32_t units;
    uint32_t unitSize;
    Status status;
    uint32_t actual;
};

class REBOMemoryAccessTest : public REBOMemoryTest, public testing::WithParamInterface<AccessCase> {};

TEST_P(REBOMemoryAccessTest, StatusAndCount) {
    const AccessCase& c = GetParam();
    std::vector<uint8_t> data(256, 0x5A);
    // Starting from 99 shows that the call sets the count itself, even when it refuses the access
    // and reports 0.
    uint32_t actual = 99;
    const Status status = c.write ? target.REBOMemWrite(at(c.space, c.address), c.units, c.unitSize, data.data(),
                                                        &actual, 0)
                                  : target.REBOMemRead(at(c.space, c.address), c.units, c.unitSize, data.data(),
                                                       &actual, 0);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(actual, c.actual) << c.what;
}

// Partial accesses stop at the block's end: from 0x2C only 4 bytes remain up to 0x2F, so 10 units
// yield 4, and the access does not run on into ROM. A read then reports OK but a write
// GeneralError. In the wide space, 4 MAUs remain from 28 and each 4-byte unit takes 2, so 2 of 3
// units are done. With no units the unit size is not examined, so size 0 passes there but is
// refused for one unit.
INSTANTIATE_TEST_SUITE_P(
    Table, REBOMemoryAccessTest,
    testing::Values(AccessCase{"supported unit size", false, 0, 0x10, 2, 2, REBO_STATUS_OK, 2},
                    AccessCase{"unit size not listed", false, 0, 0x10, 1, 4, REBO_STATUS_ArgNotSupported, 0},
                    AccessCase{"one MAU always accepted", false, 1, 0, 1, 2, REBO_STATUS_OK, 1},
                    AccessCase{"not a multiple of the MAU", false, 1, 0, 1, 3, REBO_STATUS_ArgNotSupported, 0},
                    AccessCase{"smaller than the MAU", false, 1, 0, 1, 1, REBO_STATUS_ArgNotSupported, 0},
                    AccessCase{"outside every block", false, 0, 0x08, 1, 1, REBO_STATUS_ArgNotSupported, 0},
                    AccessCase{"unknown space", false, 5, 0, 1, 1, REBO_STATUS_ArgNotSupported, 0},
                    AccessCase{"partial write", true, 0, 0x2C, 10, 1, REBO_STATUS_GeneralError, 4},
                    AccessCase{"partial read", false, 0, 0x2C, 10, 1, REBO_STATUS_OK, 4},
                    AccessCase{"write into read-only block", true, 0, 0x30, 1, 1, REBO_STATUS_PermissionDenied, 0},
                    AccessCase{"read of read-only block", false, 0, 0x30, 1, 1, REBO_STATUS_OK, 1},
                    AccessCase{"no units", true, 0, 0x10, 0, 0, REBO_STATUS_OK, 0},
                    AccessCase{"unit size 0", true, 0, 0x10, 1, 0, REBO_STATUS_IllegalArgument, 0},
                    AccessCase{"partial word-array write", true, 1, 28, 3, 4, REBO_STATUS_GeneralError, 2}));

TEST_F(REBOMemoryTest, DataTravelsByMauAndWritesRefresh) {
    RecordingCallback debugger;
    const auto enable = enableFor({REBO_CB_Refresh});
    target.REBOXfaceAddCallback(&debugger, enable.data());

    const uint8_t bytes[] = {1, 2, 3, 4};
    uint32_t actual = 0;
    // Address 0x12 is offset 2 in RAM, and two units of 2 bytes fill elements 2 to 5.
    ASSERT_EQ(target.REBOMemWrite(at(0, 0x12), 2, 2, bytes, &actual, 0), REBO_STATUS_OK);
    EXPECT_EQ(memory.bytes[2], 1);
    EXPECT_EQ(memory.bytes[5], 4);
    // A successful write tells the debuggers to refresh, so that other views do not keep showing
    // the old contents.
    EXPECT_EQ(debugger.log, std::vector<std::string>{"refresh 1"});

    const uint8_t halves[] = {0x34, 0x12, 0x78, 0x56};
    // One unit of 4 bytes covers two MAUs, lower address first, each with its low byte first:
    // 0x34, 0x12 becomes 0x1234 in element 4.
    ASSERT_EQ(target.REBOMemWrite(at(1, 4), 1, 4, halves, &actual, 1), REBO_STATUS_OK);
    EXPECT_EQ(memory.halves[4], 0x1234);
    EXPECT_EQ(memory.halves[5], 0x5678);
    uint8_t back[4] = {};
    ASSERT_EQ(target.REBOMemRead(at(1, 4), 1, 4, back, &actual, 0), REBO_STATUS_OK);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(halves, halves + 4));
    // Two writes gave two refreshes and the read added none. The last argument of 1 did not
    // suppress the second one.
    EXPECT_EQ(debugger.log.size(), 2u);
    // The last argument may be 0 or 1; 2 is refused as illegal.
    EXPECT_EQ(target.REBOMemRead(at(1, 4), 1, 4, back, &actual, 2), REBO_STATUS_IllegalArgument);
    EXPECT_EQ(target.REBOMemRead(at(1, 4), 1, 4, nullptr, &actual, 0), REBO_STATUS_IllegalArgument);
}

TEST_F(REBOMemoryTest, AccessFunctionStatusIsPassedOn) {
    uint8_t data[4] = {};
    uint32_t actual = 0;
    // A status such as TargetBusy from the access function reaches the debugger unchanged, while
    // 50 below is replaced by GeneralError.
    memory.unitStatus = REBO_STATUS_TargetBusy;
    EXPECT_EQ(target.REBOMemRead(at(0, 0x10), 4, 1, data, &actual, 0), REBO_STATUS_TargetBusy);
    EXPECT_EQ(actual, 0u);
    memory.unitStatus = 50;
    EXPECT_EQ(target.REBOMemWrite(at(0, 0x10), 4, 1, data, &actual, 0), REBO_STATUS_GeneralError);
    // A block without functions.
    target.AddMemorySpace("Bare", "", 9, 8, 0xF, false, 0, 0, 0, 0);
    // The new space has id 9 but index 2, which the read below uses. Its block is found, yet
    // without an access function the read can only fail.
    target.AddMemoryBlock(9, "B", "", 0, 0, 16, 0, REBO_MEM_ReadWrite, nullptr, 0, 0, 0);
    EXPECT_EQ(target.REBOMemRead(at(2, 0), 1, 1, data, &actual, 0), REBO_STATUS_GeneralError);
}

// The debugger thread's calls block until the test thread, acting as the simulation thread, has
// carried them out. The final thread check proves that the access functions never ran last on the
// caller's side.
TEST_F(REBOMemoryTest, AccessesFromAnotherThreadRunOnTheSimulationThread) {
    std::atomic<bool> finished{false};
    Status writeStatus = 99;
    Status readStatus = 99;
    uint8_t in[2] = {0xAB, 0xCD};
    uint8_t out[2] = {};
    uint32_t written = 0;
    uint32_t read = 0;
    std::thread debugger([&] {
        writeStatus = target.REBOMemWrite(at(0, 0x20), 2, 1, in, &written, 0);
        readStatus = target.REBOMemRead(at(0, 0x20), 2, 1, out, &read, 0);
        finished = true;
    });
    // Pumping must come before the join: the debugger thread waits for its accesses to be served
    // here, so joining first would leave both threads waiting for each other.
    engine.pump([&] { return finished.load(); });
    debugger.join();
    EXPECT_EQ(writeStatus, REBO_STATUS_OK);
    EXPECT_EQ(readStatus, REBO_STATUS_OK);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(out[1], 0xCD);
    EXPECT_EQ(memory.lastThread, std::this_thread::get_id());
}

TEST_F(REBOMemoryTest, ReducedFaceHandsAccessesToTheSimulationThread) {
    auto* srebo = static_cast<vk::SREBO*>(target.ObtainInterface("ruravi.SREBO2", 0, nullptr));
    ASSERT_NE(srebo, nullptr);
    std::atomic<bool> finished{false};
    Status writeStatus = 99;
    Status readStatus = 99;
    std::thread::id writeThread;
    uint8_t in[1] = {0x42};
    uint8_t out[1] = {};
    uint32_t written = 0;
    uint32_t read = 0;
    std::thread debugger([&] {
        writeStatus = srebo->REBOMemWrite(at(0, 0x10), 1, 1, in, &written, 0);
        // Noted between the two calls because the read overwrites the recorded thread; this way
        // each access is checked on its own.
        writeThread = memory.lastThread;
        readStatus = srebo->REBOMemRead(at(0, 0x10), 1, 1, out, &read, 0);
        finished = true;
    });
    engine.pump([&] { return finished.load(); });
    debugger.join();
    EXPECT_EQ(writeStatus, REBO_STATUS_OK);
    EXPECT_EQ(readStatus, REBO_STATUS_OK);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(out[0], 0x42);
    EXPECT_EQ(writeThread, std::this_thread::get_id());
    EXPECT_EQ(memory.lastThread, std::this_thread::get_id());
    // Address 0x10 is the start of RAM, so the byte written through the reduced face lands in
    // element 0.
    EXPECT_EQ(memory.bytes[0], 0x42);
}

// What keeps a copy of memory hears of every debugger's write that wrote something through a target
// of its provider, with its address and bytes, on the simulation thread, after the write; a write that
// wrote nothing, or one through another provider's target, it does not hear of.
TEST_F(REBOMemoryTest, MemoryWriteListenersHearOfWritesThroughTheirProvidersTargets) {
    struct Listener : vk::REBOBase::MemoryWriteListener {
        Memory* memory = nullptr;
        std::vector<std::string> heard; // target, the byte written then, the address and the bytes
        std::thread::id thread;
        void debugMemoryWritten(vk::REBOBase& target, uint64_t address, uint64_t bytes) override {
            // Reading the memory at the moment of the notice shows that the write had already
            // happened: the entry holds 66, which is 0x42.
            heard.push_back(target.instanceName() + " " + std::to_string(memory->bytes[0]) + " " +
                            std::to_string(address) + " " + std::to_string(bytes));
            thread = std::this_thread::get_id();
        }
    } mine, other;
    mine.memory = other.memory = &memory;
    FakeEngine otherEngine;
    // Listeners are registered for a provider, not a target. The target was built with the first
    // engine, so only the first listener may hear of its writes.
    vk::REBOBase::listenToMemoryWrites(&engine, &mine);
    vk::REBOBase::listenToMemoryWrites(&otherEngine, &other);
    std::atomic<bool> finished{false};
    uint32_t written = 0, refused = 0;
    std::thread debugger([&] {
        const uint8_t in[1] = {0x42};
        target.REBOMemWrite(at(0, 0x10), 1, 1, in, &written, 0);
        target.REBOMemWrite(at(0, 0x30), 1, 1, in, &refused, 0); // read-only
        finished = true;
    });
    // Serves both writes on this thread, which is therefore the one the listener must record.
    engine.pump([&] { return finished.load(); });
    debugger.join();
    // The listeners are local objects registered by pointer, so they must be withdrawn before they
    // go out of scope.
    vk::REBOBase::stopListening(&mine);
    vk::REBOBase::stopListening(&other);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(refused, 0u);
    // One entry only: the write of 1 byte at address 16 (0x10). The write into read-only memory
    // stored nothing and so was not announced.
    EXPECT_EQ(mine.heard, std::vector<std::string>{"top.mem 66 16 1"});
    EXPECT_EQ(mine.thread, std::this_thread::get_id());
    EXPECT_TRUE(other.heard.empty());
    uint32_t after = 0;
    const uint8_t again[1] = {1};
    // Called on the simulation thread itself, the write needs no pumping and completes directly.
    target.REBOMemWrite(at(0, 0x10), 1, 1, again, &after, 0);
    EXPECT_EQ(mine.heard.size(), 1u) << "a listener that stopped hears nothing";
}

TEST_F(REBOMemoryTest, TranslationThroughTheBlock) {
    target.AddMemorySpace("Virtual", "", 3, 8, 0xFFFF, false, 0, 0, 1, 0);
    Block* block = target.AddMemoryBlock(3, "V", "", 0, 0x1000, 0x1000, 0, REBO_MEM_ReadWrite, nullptr, 0, 0, 0);
    // The hook sets only the address and uses a nonzero return for failure. The space of the
    // result, checked below as 2, is therefore carried over from the request.
    block->translate = [](REBOAddrComplete_t address, uint32_t, REBOAddrComplete_t* physical, uint32_t,
                          uint64_t*) -> uint32_t {
        if (address.location.addr == 0x1FFF)
            return 1;
        physical->location.addr = address.location.addr + 0x8000;
        return 0;
    };
    const REBOAddrComplete_t translated = target.REBOVirtualToPhysical(at(2, 0x1004));
    EXPECT_EQ(translated.location.space, 2u);
    // 0x1004 + 0x8000 = 0x9004.
    EXPECT_EQ(translated.location.addr, 0x9004u);
    // Four ways to fail: the hook refuses 0x1FFF, 0x5000 lies outside the block, RAM has no
    // translate function, and space 9 does not exist. All give the same invalid address with every
    // bit set.
    for (const REBOAddrComplete_t& refused : {at(2, 0x1FFF), at(2, 0x5000), at(0, 0x10), at(9, 0)}) {
        const REBOAddrComplete_t answer = target.REBOVirtualToPhysical(refused);
        EXPECT_EQ(answer.location.space, 0xFFFFFFFFu);
        EXPECT_EQ(answer.location.addr, ~0ull);
    }
    const REBOAddrComplete_t back = target.REBOPhysicalToVirtual(at(0, 5));
    EXPECT_EQ(back.location.space, 0xFFFFFFFFu);
    // The failed reverse translation has the same invalid space but address 0, unlike the all-ones
    // address above, so callers should test the space.
    EXPECT_EQ(back.location.addr, 0u);
}

TEST(REBOMemoryHelpersTest, WidenBytesInPlace) {
    uint64_t buffer[4] = {};
    const uint8_t bytes[] = {1, 2, 3, 0xFF};
    std::memcpy(buffer, bytes, sizeof bytes);
    // The four bytes sit packed in the first element and spread to one element each. Storing
    // element 0 first would wipe out the bytes not yet read, so the order matters when widening in
    // place.
    vk::REBOBase::widenBytes(buffer, 4);
    EXPECT_EQ(buffer[0], 1u);
    EXPECT_EQ(buffer[1], 2u);
    EXPECT_EQ(buffer[2], 3u);
    // The bytes are widened as unsigned values, so 0xFF stays 255 and is not sign-extended.
    EXPECT_EQ(buffer[3], 0xFFu);
}

} // namespace
