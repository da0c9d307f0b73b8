// Fenced runs: the core stops before the first instruction that would reach outside it, that
// instruction has had no effect, and running on unfenced ends in the state of a run never fenced.

#include "standins/coremodel/a64/a64_core.h"
#include "tests/support/a64_user_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace a64_fence_test {

using korctmodel::a64::AccessKind;
using korctmodel::a64::Core;
using korctmodel::a64::CoreConfig;
using korctmodel::a64::CoreState;

// Test memory whose page at kDevicePage has no direct window (a device), counting every call.
class CountingMemory : public korctmodel::a64::MemoryInterface {
public:
    static constexpr uint64_t kDevicePage = 0x3000;
    CountingMemory() { ram.map(0, 0x10000); }
    uint8_t* directPage(uint64_t page, AccessKind kind) override {
        ++calls;
        return page == kDevicePage ? nullptr : ram.directPage(page, kind);
    }
    bool fetch(uint64_t address, uint32_t& opcode) override {
        ++calls;
        return ram.fetch(address, opcode);
    }
    bool read(uint64_t address, unsigned size, void* data) override {
        ++calls;
        return ram.read(address, size, data);
    }
    bool write(uint64_t address, unsigned size, const void* data) override {
        ++calls;
        return ram.write(address, size, data);
    }

    vltest::A64TestMemory ram;
    unsigned calls = 0;
};

struct Machine {
    CountingMemory memory;
    Core core{memory, config()};
    unsigned sent = 0;
    unsigned timerWrites = 0;

    Machine() {
        core.setCounterSource([] { return uint64_t(4242); });
        core.setSendEventHook([this] { ++sent; });
        core.setTimerHook([this] { ++timerWrites; });
    }
    static CoreConfig config() {
        CoreConfig c;
        c.resetPc = 0x1000;
        return c;
    }
    void code(uint64_t address, const std::vector<uint32_t>& words) {
        for (uint32_t w : words) {
            memory.ram.writeBytes(address, &w, 4);
            address += 4;
        }
    }
};

uint32_t movz(unsigned d, uint32_t imm) {
    return 0xd2800000u | (imm << 5) | d;
}
uint32_t addImm(unsigned d, unsigned n, uint32_t imm) {
    return 0x91000000u | (imm << 10) | (n << 5) | d;
}
uint32_t strX(unsigned t, unsigned n) {
    return 0xf9000000u | (n << 5) | t;
}
uint32_t ldrX(unsigned t, unsigned n) {
    return 0xf9400000u | (n << 5) | t;
}
uint32_t stpX(unsigned t, unsigned t2, unsigned n) {
    return 0xa9000000u | (t2 << 10) | (n << 5) | t;
}
uint32_t ldpX(unsigned t, unsigned t2, unsigned n) {
    return 0xa9400000u | (t2 << 10) | (n << 5) | t;
}
uint32_t mrs(unsigned t, uint32_t reg) {
    return 0xd5300000u | (reg << 5) | t;
}
uint32_t msr(uint32_t reg, unsigned t) {
    return 0xd5100000u | (reg << 5) | t;
}
uint32_t cbzX(unsigned t, int32_t offset) {
    return 0xb4000000u | ((uint32_t(offset / 4) & 0x7ffffu) << 5) | t;
}
uint32_t branch(int32_t offset) {
    return 0x14000000u | (uint32_t(offset / 4) & 0x3ffffffu);
}
uint32_t ldxrX(unsigned t, unsigned n) {
    return 0xc85f7c00u | (n << 5) | t;
}
uint32_t stxrX(unsigned s, unsigned t, unsigned n) {
    return 0xc8007c00u | (s << 16) | (n << 5) | t;
}
constexpr uint32_t kSev = 0xd503209fu;
constexpr uint32_t kNop = 0xd503201fu;

// x0 = 0x2ff8: a doubleword at the end of a RAM page, the next one on the device page.  The warm-up
// stores to the RAM page (unfenced) so that it has its direct window when the fence is up.
const std::vector<uint32_t> kWarmUp = {movz(0, 0x2ff8), movz(1, 0x1111), movz(2, 0x2222), strX(1, 0)};

struct Case {
    const char* what;
    std::vector<uint32_t> code; // after the warm-up
    unsigned before;            // instructions of it that retire before the fence
    uint64_t fencedAt;          // the instruction fenced
};

constexpr uint64_t kCode = 0x1000 + 4 * 4; // after the warm-up

const Case kCases[] = {
    {"store pair whose second half is a device's", {stpX(1, 2, 0), addImm(5, 5, 1)}, 0, kCode},
    {"load pair whose second half is a device's", {ldpX(0, 3, 0), addImm(5, 0, 1)}, 0, kCode},
    {"load from a device", {addImm(0, 0, 8), ldrX(0, 0), addImm(5, 0, 1)}, 1, kCode + 4},
    {"load from a device tested by the CBZ after it", {addImm(0, 0, 8), ldrX(3, 0), cbzX(3, 4), addImm(5, 3, 1)}, 1,
     kCode + 4},
    {"virtual counter", {mrs(3, Core::sysReg(3, 3, 14, 0, 2)), addImm(5, 3, 1)}, 0, kCode},
    {"send event", {kSev, addImm(5, 5, 1)}, 0, kCode},
    {"timer status", {mrs(3, Core::sysReg(3, 3, 14, 3, 1)), addImm(5, 3, 1)}, 0, kCode},
    {"timer value", {addImm(5, 5, 1), mrs(3, Core::sysReg(3, 3, 14, 2, 0)), addImm(5, 3, 1)}, 1, kCode + 4},
    {"timer value write", {msr(Core::sysReg(3, 3, 14, 3, 0), 1), addImm(5, 5, 1)}, 0, kCode},
    {"timer compare write", {msr(Core::sysReg(3, 3, 14, 2, 2), 2), addImm(5, 5, 1)}, 0, kCode},
    {"timer control write", {msr(Core::sysReg(3, 3, 14, 3, 1), 1), addImm(5, 5, 1)}, 0, kCode},
    // A branch far ahead, to code that increments x5 on a page not fetched yet.
    {"code on a page not fetched yet", {branch(0x4000 - int32_t(kCode)), 0}, 1, 0x4000},
};

TEST(A64Fence, StopsBeforeTheFirstInstructionThatReachesOutAndRunsOnAsIfNeverFenced) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> program = kWarmUp;
        program.insert(program.end(), c.code.begin(), c.code.end());
        const uint64_t steps = program.size(); // the branch's case: its last word is never run

        Machine reference;
        reference.code(0x1000, program);
        reference.code(0x4000, {addImm(5, 5, 7)});
        ASSERT_EQ(reference.core.run(steps), steps);

        Machine fenced;
        fenced.code(0x1000, program);
        fenced.code(0x4000, {addImm(5, 5, 7)});
        ASSERT_EQ(fenced.core.run(kWarmUp.size()), kWarmUp.size());
        fenced.core.setFenced(true);
        const unsigned callsBefore = fenced.memory.calls;
        EXPECT_EQ(fenced.core.run(steps), c.before);
        EXPECT_TRUE(fenced.core.fenceHit());
        EXPECT_EQ(fenced.core.pc(), c.fencedAt);
        EXPECT_EQ(fenced.core.state(), CoreState::Running);
        EXPECT_EQ(fenced.memory.calls, callsBefore) << "reached outside while fenced";
        EXPECT_EQ(fenced.sent, 0u);
        EXPECT_EQ(fenced.timerWrites, 0u);
        fenced.core.setFenced(false);
        const uint64_t rest = steps - kWarmUp.size() - c.before;
        EXPECT_EQ(fenced.core.run(rest), rest);

        EXPECT_EQ(fenced.core.instructionCount(), reference.core.instructionCount());
        EXPECT_EQ(fenced.core.pc(), reference.core.pc());
        EXPECT_EQ(fenced.sent, reference.sent);
        EXPECT_EQ(fenced.timerWrites, reference.timerWrites);
        for (unsigned r = 0; r < 6; ++r)
            EXPECT_EQ(fenced.core.x(r), reference.core.x(r)) << "x" << r;
        uint8_t got[16], want[16];
        ASSERT_TRUE(fenced.memory.ram.readBytes(0x2ff8, got, 16));
        ASSERT_TRUE(reference.memory.ram.readBytes(0x2ff8, want, 16));
        EXPECT_EQ(std::vector<uint8_t>(got, got + 16), std::vector<uint8_t>(want, want + 16));
    }
}

// runFenced, one call for a quantum of a batch, is setFenced(true), run() and setFenced(false)
// after the end of any exclusive reservation, on every path into the run loop.
TEST(A64Fence, RunFencedIsAFencedRunThatEndsTheReservation) {
    const struct {
        const char* what;
        std::vector<uint32_t> body; // run fenced with `budget`, then unfenced to its end
        uint64_t budget, ran;
        bool fenced, traced;
    } cases[] = {
        {"a whole budget", {kNop, kNop}, 2, 2, false, false},
        {"stopped before what reaches out", {kNop, kSev, kNop}, 3, 1, true, false},
        {"a budget of none", {kNop}, 0, 0, false, false},
        {"an observed core, an instruction at a time", {kNop, kSev}, 2, 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // x0 = 0x2ff8 reserved, the body, then a store-exclusive whose status goes to x2.
        std::vector<uint32_t> program = kWarmUp;
        program.push_back(ldxrX(1, 0));
        const uint64_t reserved = program.size();
        program.insert(program.end(), c.body.begin(), c.body.end());
        program.push_back(stxrX(2, 1, 0));
        korctmodel::a64::TraceObserver observer;

        Machine reference; // the reservation holds across a plain run
        reference.code(0x1000, program);
        if (c.traced) reference.core.setTraceObserver(&observer);
        ASSERT_EQ(reference.core.run(program.size()), program.size());
        ASSERT_EQ(reference.core.x(2), 0u);

        Machine m;
        m.code(0x1000, program);
        if (c.traced) m.core.setTraceObserver(&observer);
        ASSERT_EQ(m.core.run(reserved), reserved);
        bool fenced = !c.fenced;
        EXPECT_EQ(m.core.runFenced(c.budget, fenced), c.ran);
        EXPECT_EQ(fenced, c.fenced);
        EXPECT_FALSE(m.core.fenceHit());
        EXPECT_EQ(m.sent, 0u);
        // Unfenced again: the rest of the body runs, SEV included.
        const uint64_t rest = c.body.size() - c.ran;
        EXPECT_EQ(m.core.run(rest), rest);
        EXPECT_EQ(m.sent, reference.sent);
        ASSERT_EQ(m.core.run(1), 1u);
        EXPECT_EQ(m.core.x(2), 1u) << "the store-exclusive found the reservation";
        EXPECT_EQ(m.core.instructionCount(), reference.core.instructionCount());
    }
}

// A whole program cut into fenced quanta, each resumed unfenced where its fence stopped it (as the
// platform's cores do while they run ahead), against the same program run plainly and qemu-aarch64.
TEST(A64Fence, AProgramRunFencedGivesTheSameResults) {
    if (!vltest::a64Tools().available()) GTEST_SKIP() << "missing cross tools: " << vltest::a64Tools().missing;
    vltest::TempDir dir;
    const std::string source = vltest::sourceDir() + "/tests/standins/coremodel/a64/programs/";
    const std::string elf = dir.file("sorting");
    const auto build = vltest::compileA64({source + "start.S", source + "runtime.c", source + "sorting.c"}, elf);
    ASSERT_EQ(build.status, 0) << build.output;
    const vltest::QemuResult expected = vltest::runQemu(elf, dir);
    ASSERT_EQ(expected.status, 0) << expected.diagnostics;

    vltest::A64LinuxProcess plain(elf);
    const vltest::A64RunResult reference = plain.run(2000000000);
    ASSERT_TRUE(reference.exited) << reference.stopMessage;

    vltest::A64LinuxProcess fenced(elf);
    Core& core = fenced.core();
    constexpr uint64_t kQuantum = 97;
    uint64_t hits = 0;
    while (core.state() == CoreState::Running && core.instructionCount() < 2000000000) {
        core.setFenced(true);
        const uint64_t ran = core.run(kQuantum);
        const bool hit = core.fenceHit();
        core.setFenced(false);
        if (hit) {
            ++hits;
            core.run(kQuantum - ran);
        }
    }
    const vltest::A64RunResult viaFence = fenced.run(0); // the process's output; runs nothing
    EXPECT_TRUE(viaFence.exited) << viaFence.stopMessage;
    EXPECT_EQ(viaFence.output, expected.output);
    EXPECT_EQ(core.instructionCount(), reference.instructions);
    // System calls stop fenced runs (some run in the unfenced rest of a quantum), as do the first
    // accesses to a run of pages.
    EXPECT_GT(hits, 4u);
}

} // namespace a64_fence_test
