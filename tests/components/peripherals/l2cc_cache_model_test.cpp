/*
 * These tests run the cache model against a fake memory and a real register block, checking
 * classification, allocation, refill, write-back and lockdown. Tests reach the model directly or
 * through register writes, which the registers turn into line operations on the model. The model
 * in turn reads its configuration from the registers and moves data through the fake downstream
 * side, reporting line events that the fixture stores as strings. Lines are numbered set * 8 +
 * way, with 32-byte lines and 1024 sets, and many expected values follow from that.
 */
#include "components/peripherals/l2cc_cache_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace {

using namespace Validation_Pexacore_NMS;
using Model = L2ccCacheModel;

// Byte-addressed memory with injectable beat failures, plus the line buffers the bus cache would keep.
struct FakeDownstream : L2ccDownstream {
    // Sparse: an address that was never written reads as zero.
    std::map<uint64_t, uint8_t> memory;
    // Holds beat start addresses. A listed beat fails for both refills and write-backs, and only
    // on an exact match with the address passed in.
    std::set<uint64_t> failingBeats;
    std::map<uint32_t, std::vector<uint8_t>> buffers;
    std::vector<uint32_t> invalidated;
    std::vector<uint32_t> refillFlags;

    // Creates the buffer on first use. Later calls keep its contents and return the same storage,
    // since the size stays 32 and map entries do not move.
    uint8_t* lineBuffer(uint32_t line) override {
        auto& b = buffers[line];
        b.resize(32);
        return b.data();
    }
    void lineInvalidated(uint32_t line) override { invalidated.push_back(line); }
    bool refillBeat(uint64_t address, uint32_t flags, uint8_t* data) override {
        // Recorded before the failure check, so a failing beat leaves its flags here too.
        refillFlags.push_back(flags);
        if (failingBeats.count(address)) return false;
        // The count check avoids operator[] on a missing byte, which would insert an entry.
        for (int i = 0; i < 8; ++i)
            data[i] = memory.count(address + i) ? memory[address + i] : uint8_t(0);
        return true;
    }
    bool writeBackBeat(uint64_t address, bool, const uint8_t* data) override {
        // Returns before the copy, so a failed write-back leaves memory unchanged.
        if (failingBeats.count(address)) return false;
        for (int i = 0; i < 8; ++i)
            memory[address + i] = data[i];
        return true;
    }
};

struct L2ccCacheModelTest : ::testing::Test {
    L2ccRegisterParams params;
    FakeDownstream down;
    std::unique_ptr<L2ccRegisters> regs;
    std::unique_ptr<Model> model;
    std::vector<std::string> events;

    void SetUp() override {
        // Must be set before rebind, which builds the registers from these parameters.
        params.cacheStateModelled = true;
        L2ccLineEvents e;
        e.refillStart = [this](uint32_t line, bool, uint64_t, uint32_t) {
            events.push_back("start " + std::to_string(line));
        };
        e.refill = [this](uint32_t line, bool, uint64_t, uint32_t, const uint8_t*, size_t size) {
            events.push_back("refill " + std::to_string(line) + " " + std::to_string(size));
        };
        // Line, address and attribute are all printed in decimal, so address 0x10000 appears as
        // 65536.
        e.eviction = [this](uint32_t line, bool, uint64_t address, uint32_t attr, const uint8_t*, size_t) {
            events.push_back("evict " + std::to_string(line) + " " + std::to_string(address) + " " +
                             std::to_string(attr));
        };
        rebind(e);
    }
    // The registers and the model refer to each other: the registers reach the model through a forwarder.
    void rebind(const L2ccLineEvents& e) {
        struct Forward : L2ccLineOps {
            // Points at the fixture's raw pointer rather than at a model, so the forwarder can
            // exist before the model does. It dereferences without a check, so no line operation
            // may run until raw is set.
            Model** target;
            int64_t lookup(uint64_t a, bool ns) override { return (*target)->lookup(a, ns); }
            bool lineNonSecure(uint32_t l) override { return (*target)->lineNonSecure(l); }
            void clean(uint32_t l) override { (*target)->clean(l); }
            void invalidate(uint32_t l) override { (*target)->invalidate(l); }
            void unlock(uint32_t l) override { (*target)->unlock(l); }
        };
        auto f = std::make_unique<Forward>();
        f->target = &raw;
        forward = std::move(f);
        // The registers are built first because the model's constructor takes a reference to them;
        // assigning raw afterwards closes the loop.
        regs = std::make_unique<L2ccRegisters>(params, forward.get(), L2ccRegisters::Hooks{});
        model = std::make_unique<Model>(*regs, down, e);
        raw = model.get();
    }
    Model* raw = nullptr;
    std::unique_ptr<L2ccLineOps> forward;

    // Allocates a line and refills it with flags 0xF0, adding the non-secure flag to match ns.
    // Returns the line number, or the negative result of allocate when no way is available, in
    // which case no refill is attempted.
    int64_t fill(uint64_t address, bool ns = false, uint32_t master = 0) {
        const int64_t line = model->allocate(address, ns, false, master);
        if (line >= 0) {
            EXPECT_TRUE(model->refill(uint32_t(line), address, 0xF0 | (ns ? Model::kNonSecure : 0), 8).ok);
        }
        return line;
    }
};

TEST_F(L2ccCacheModelTest, Classification) {
    EXPECT_TRUE(model->cacheable(0x1000, 0xF0));
    EXPECT_TRUE(model->cacheable(0x1000, 0xA0));          // outer bit 6 clear, bit 7 set
    EXPECT_FALSE(model->cacheable(0x1000, 0xD0));         // not modifiable
    EXPECT_FALSE(model->cacheable(0x1000, 0x20));         // no allocate hint, not shared
    EXPECT_TRUE(model->cacheable(0x1000, 0x220));         // shared without override
    EXPECT_FALSE(model->cacheable(0x100001000ull, 0xF0)); // above 4 GiB: passed through
    EXPECT_TRUE(model->writeAllocating(0x80));
    EXPECT_FALSE(model->writeAllocating(0x40));
    // This register value overrides the attributes: 0x40, refused just above, now allocates on
    // write. The value 1 in the same position does the opposite and refuses even 0xF0.
    EXPECT_EQ(regs->writeRegister(0x104, 2u << 23, false), L2ccRegisters::kAccepted);
    EXPECT_TRUE(model->writeAllocating(0x40));
    EXPECT_EQ(regs->writeRegister(0x104, 1u << 23, false), L2ccRegisters::kAccepted);
    EXPECT_FALSE(model->writeAllocating(0xF0));
    // Write allocation is still switched off here, which shows that the write-back decision does
    // not depend on it.
    EXPECT_TRUE(model->writeBack(0xF0));
    EXPECT_FALSE(model->writeBack(0x210)); // shared without override and no hint: write-through
    EXPECT_FALSE(model->exclusiveConfiguration(0xFF));
    EXPECT_EQ(regs->writeRegister(0x104, 1u << 12, false), L2ccRegisters::kAccepted);
    EXPECT_TRUE(model->exclusiveConfiguration(0xFF));
    // The instruction flag alone turns the answer back to false.
    EXPECT_FALSE(model->exclusiveConfiguration(0xFF | Model::kInstruction));
    EXPECT_TRUE(model->errorAbsorbing(0x10));
    EXPECT_FALSE(model->errorAbsorbing(0x0));
    // For exclusive accesses, 0xF0 is not enough; 0x220, the shared case classified as cacheable
    // above, is.
    EXPECT_FALSE(model->errorAbsorbing(Model::kExclusive | 0xF0));
    EXPECT_TRUE(model->errorAbsorbing(Model::kExclusive | 0x220));
}

TEST_F(L2ccCacheModelTest, AllocateRefillAndLookupBySecurity) {
    for (int i = 0; i < 32; ++i)
        down.memory[0x2000 + i] = uint8_t(i + 1);
    // The address is in the middle of the line, yet the whole line from 0x2000 to 0x201F is
    // filled, so buffer byte 31 holds 32.
    const int64_t line = fill(0x2008);
    // The set of 0x2000 is 0x100; the pointer starts at 0 and advances before the first probe.
    EXPECT_EQ(line, 0x100 * 8 + 1);
    EXPECT_EQ(model->lookup(0x201F, false), line);
    // Security is part of the match: the secure line at this address is a miss for a non-secure
    // lookup.
    EXPECT_EQ(model->lookup(0x2000, true), -1);
    EXPECT_EQ(down.buffers[uint32_t(line)][31], 32);
    EXPECT_EQ(events, (std::vector<std::string>{"start 2049", "refill 2049 32"}));
    // The non-secure fill takes the next way of the same set instead of replacing the secure copy.
    const int64_t nsLine = fill(0x2000, true);
    EXPECT_EQ(nsLine, 0x100 * 8 + 2);
    EXPECT_EQ(model->lookup(0x2000, true), nsLine);
    EXPECT_EQ(down.refillFlags.back(), 0xF0u | Model::kNonSecure);
}

TEST_F(L2ccCacheModelTest, AddressesAbove4GiBNeverAliasLowLines) {
    fill(0x2000);
    // The low 32 bits equal 0x2000, so a lookup that dropped the upper bits would wrongly hit the
    // line just filled.
    EXPECT_EQ(model->lookup(0x100002000ull, false), -1);
    EXPECT_EQ(model->allocate(0x100002000ull, false, false, 0), -1);
}

TEST_F(L2ccCacheModelTest, LockdownByWayForTheRequestingMaster) {
    // Each master has its own pair of registers eight bytes apart, data at 0x900 and instruction
    // at 0x904. For master 3 this is 0x918, and 0xFF locks all eight ways.
    EXPECT_EQ(regs->writeRegister(0x900 + 8 * 3, 0xFF, false), L2ccRegisters::kAccepted);
    EXPECT_EQ(model->allocate(0x4000, false, false, 3), -1);
    EXPECT_EQ(model->allocate(0x4000, false, false, 0xB), -1); // master number is the low three bits
    EXPECT_GE(model->allocate(0x4000, false, true, 3), 0);     // instruction lockdown is separate
    EXPECT_EQ(regs->writeRegister(0x904 + 8 * 3, 0xFD, false), L2ccRegisters::kAccepted);
    EXPECT_EQ(model->allocate(0x8000, false, true, 3), 0x400 % 1024 * 8 + 1);
}

TEST_F(L2ccCacheModelTest, RefillFailureRaisesSlaveErrorAndMarksOverlap) {
    // This is the third of the line's four beats, so a request for the first eight bytes does not
    // touch it.
    down.failingBeats.insert(0x6010);
    const int64_t line = model->allocate(0x6000, false, false, 0);
    ASSERT_GE(line, 0);
    const Model::RefillResult first = model->refill(uint32_t(line), 0x6000, 0xF0, 8);
    // One bad beat fails the whole refill and leaves the line invalid, while firstBeatFailed stays
    // false because the requested bytes came from a good beat.
    EXPECT_FALSE(first.ok);
    EXPECT_FALSE(first.firstBeatFailed);
    EXPECT_FALSE(model->line(uint32_t(line)).state & Model::kValid);
    EXPECT_EQ(regs->readRegister(0x21C, false), 0x80u);
    // The refill event is still sent after a failure, with size 0 in place of 32.
    EXPECT_EQ(events.back(), "refill " + std::to_string(line) + " 0");
    EXPECT_TRUE(model->refill(uint32_t(line), 0x6010, 0xF0, 8).firstBeatFailed);
    // The eight bytes from 0x600C run to 0x6013 and so overlap the failing beat at 0x6010.
    EXPECT_TRUE(model->refill(uint32_t(line), 0x600C, 0xF0, 8).firstBeatFailed); // ends inside the beat
}

TEST_F(L2ccCacheModelTest, DirtyVictimIsWrittenBackAndCleanOnlyClearsDirtyOnSuccess) {
    int64_t lines[8];
    for (int way = 0; way < 8; ++way) {
        // The stride 0x8000 is 1024 sets of 32 bytes, so every address falls in set 0. The loop
        // index is the fill order, not the way: the fills land in ways 1 to 7 and then 0.
        lines[way] = fill(0x10000 + uint64_t(way) * 0x8000); // all map to set 0
        model->mutableLine(uint32_t(lines[way])).state |= Model::kDirty;
        // Tags each line's first byte with its fill index, so written-back data can be traced to
        // its line.
        down.buffers[uint32_t(lines[way])][0] = uint8_t(0xA0 + way);
    }
    // Drops the events of the fills so that only the eviction is compared.
    events.clear();
    // The pointer is back at way 0 after eight allocations; the round-robin victim is way 1.
    const int64_t victim = model->allocate(0x90000, false, false, 0);
    EXPECT_EQ(victim, 1);
    EXPECT_EQ(events, (std::vector<std::string>{"evict 1 " + std::to_string(0x10000) + " 15"}));
    EXPECT_EQ(down.memory[0x10000], 0xA0); // the first fill went to way 1

    // A failing write-back keeps the line dirty and raises the slave error.
    down.failingBeats.insert(0x20008);
    const uint32_t l2 = uint32_t(lines[2]);
    // The write carries the address of the line to clean. It is accepted even though the
    // write-back fails; the failure shows only in the line state and in register 0x21C.
    EXPECT_EQ(regs->writeRegister(0x7B0, 0x20000, false), L2ccRegisters::kAccepted);
    EXPECT_TRUE(model->line(l2).state & Model::kDirty);
    EXPECT_EQ(regs->readRegister(0x21C, false), 0x80u);
    down.failingBeats.clear();
    // Because the line stayed dirty, repeating the same write once the beat works still stores the
    // data.
    EXPECT_EQ(regs->writeRegister(0x7B0, 0x20000, false), L2ccRegisters::kAccepted);
    EXPECT_FALSE(model->line(l2).state & Model::kDirty);
    EXPECT_EQ(down.memory[0x20000], 0xA2);
}

TEST_F(L2ccCacheModelTest, LockdownByLineLocksFilledLines) {
    // Set before the fills, because lines are locked as they are filled.
    EXPECT_EQ(regs->writeRegister(0x950, 1, false), L2ccRegisters::kAccepted);
    for (int way = 0; way < 8; ++way)
        fill(0x10000 + uint64_t(way) * 0x8000);
    EXPECT_EQ(model->allocate(0x90000, false, false, 0), -1);                    // every way locked
    EXPECT_EQ(regs->writeRegister(0x954, 0x4, false), L2ccRegisters::kAccepted); // unlock way 2
    EXPECT_EQ(regs->writeRegister(0x950, 0, false), L2ccRegisters::kAccepted);
    // Only way 2 was unlocked, so it is chosen whatever the round-robin pointer says.
    EXPECT_EQ(model->allocate(0x90000, false, false, 0), 2);
    // Invalidate by way reaches locked lines too.
    EXPECT_EQ(regs->writeRegister(0x77C, 0x1, false), L2ccRegisters::kAccepted);
    EXPECT_FALSE(model->line(0).state & Model::kValid);
    // Invalidation clears the valid bit but leaves the lock bit set.
    EXPECT_TRUE(model->line(0).state & Model::kLocked);
}

TEST_F(L2ccCacheModelTest, HandedUpLinesGoBeforeRoundRobin) {
    EXPECT_EQ(regs->writeRegister(0x104, 1u << 12, false), L2ccRegisters::kAccepted);
    for (int way = 0; way < 8; ++way)
        fill(0x10000 + uint64_t(way) * 0x8000);
    model->mutableLine(5).state |= Model::kHandedUp;
    EXPECT_EQ(model->allocate(0x90000, false, false, 0), 5);
    // Allocation consumes the mark, so the line's new contents do not inherit it.
    EXPECT_FALSE(model->line(5).state & Model::kHandedUp);
}

} // namespace
