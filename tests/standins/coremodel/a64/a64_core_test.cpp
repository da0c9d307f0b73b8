// The core on hand-encoded code in test memory: stops with their messages, self-modifying code,
// exceptions and interrupts at EL1, the instruction budget and straight-line code across pages.

#include "standins/coremodel/a64/a64_core.h"
#include "tests/support/a64_user_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using korctmodel::a64::Core;
using korctmodel::a64::CoreConfig;
using korctmodel::a64::CoreState;

// The few encodings these tests need.
uint32_t movz(unsigned d, uint32_t imm) {
    return 0xd2800000u | (imm << 5) | d;
}
uint32_t addImm(unsigned d, unsigned n, uint32_t imm) {
    return 0x91000000u | (imm << 10) | (n << 5) | d;
}
uint32_t branch(int32_t offset) {
    return 0x14000000u | (uint32_t(offset / 4) & 0x3ffffffu);
}
uint32_t svc(uint32_t imm) {
    return 0xd4000001u | (imm << 5);
}
uint32_t ldrX(unsigned t, unsigned n) {
    return 0xf9400000u | (n << 5) | t;
}
uint32_t strW(unsigned t, unsigned n) {
    return 0xb9000000u | (n << 5) | t;
}
uint32_t msr(uint32_t reg, unsigned t) {
    return 0xd5100000u | (reg << 5) | t;
}
uint32_t mrs(unsigned t, uint32_t reg) {
    return 0xd5300000u | (reg << 5) | t;
}
constexpr uint32_t kEret = 0xd69f03e0u;
constexpr uint32_t kWfi = 0xd503207fu;
constexpr uint32_t kDaifClrIrq = 0xd50342ffu;
constexpr uint32_t kVbarEl1 = Core::sysReg(3, 0, 12, 0, 0);
constexpr uint32_t kEsrEl1 = Core::sysReg(3, 0, 5, 2, 0);
constexpr uint32_t kElrEl1 = Core::sysReg(3, 0, 4, 0, 1);
constexpr uint32_t kSpsrEl1 = Core::sysReg(3, 0, 4, 0, 0);

struct Machine {
    vltest::A64TestMemory memory;
    std::unique_ptr<Core> core;

    explicit Machine(unsigned el = 1, uint64_t pc = 0x1000) {
        memory.map(0, 0x10000);
        CoreConfig config;
        config.resetPc = pc;
        config.resetEl = el;
        core = std::make_unique<Core>(memory, config);
    }
    void code(uint64_t address, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            memory.writeBytes(address, &w, 4);
            address += 4;
        }
    }
};

std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// UDF, what never-written memory holds, takes the Undefined Instruction exception like hardware.
TEST(A64Core, UdfTakesTheUndefinedInstructionException) {
    Machine m;
    m.code(0x1000, {msr(kVbarEl1, 1), 0x00000000u, addImm(3, 3, 1)});
    m.code(0x2200, {mrs(4, kEsrEl1), mrs(5, kElrEl1), kEret});
    m.core->setX(1, 0x2000);
    EXPECT_EQ(m.core->run(3), 3u);
    EXPECT_EQ(m.core->pc(), 0x2204u); // msr, the UDF, the vector's first instruction
    m.core->run(2);
    EXPECT_EQ(m.core->x(4), 0x02000000u); // EC 0, IL
    EXPECT_EQ(m.core->x(5), 0x1004u);     // the UDF itself
    EXPECT_EQ(m.core->state(), CoreState::Running);
}

// Unallocated, floating-point, vector and atomic-memory encodings are not executed: the stop names
// the instruction's class and what builds a program without it.
TEST(A64Core, UnsupportedInstructionStopsWithAddressAndOpcode) {
    const std::string fp = "floating point and SIMD: the stand-in cores have no such registers; build with "
                           "-mgeneral-regs-only";
    const std::string lse = "LSE atomics: not in the stand-in cores; build with -march=armv8-a -mno-outline-atomics";
    const std::string crc = "CRC32: not in the stand-in cores; build with -march=armv8-a, without +crc";
    const std::string other = "not in the base integer set the stand-in cores run";
    const std::pair<uint32_t, std::string> cases[] = {
        {0x1e622820u, fp},    // fadd d0, d1, d2
        {0x4e228420u, fp},    // add v0.16b, v1.16b, v2.16b
        {0x3d8017e0u, fp},    // str q0, [sp, #80]: every variadic function's prologue
        {0x4f000400u, fp},    // movi v0.4s, #0
        {0x6d0127e8u, fp},    // stp d8, d9, [sp, #16]: setjmp
        {0xbd400020u, fp},    // ldr s0, [x1]
        {0xf8200020u, lse},   // ldadd x0, x0, [x1]
        {0xf8e08041u, lse},   // swpal x0, x1, [x2]
        {0x88a07c41u, lse},   // cas w0, w1, [x2]
        {0xc8e0fc41u, lse},   // casal x0, x1, [x2]
        {0x48207c82u, lse},   // casp x0, x1, x2, x3, [x4]
        {0x1ac24020u, crc},   // crc32b w0, w1, w2
        {0x9ac25c20u, crc},   // crc32cx w0, w1, x2
        {0x9ac03020u, other}, // an unallocated data-processing encoding
    };
    for (const auto& [opcode, what] : cases) {
        SCOPED_TRACE(hex8(opcode));
        Machine m;
        m.code(0x1000, {movz(0, 1), opcode, movz(0, 2)});
        EXPECT_EQ(m.core->run(100), 1u);
        EXPECT_EQ(m.core->state(), CoreState::Stopped);
        EXPECT_EQ(m.core->stopMessage(), "A64 core stopped: unsupported instruction " + hex8(opcode) +
                                             " at 0x0000000000001004 (" + what + ")");
        EXPECT_EQ(m.core->pc(), 0x1004u);
        EXPECT_EQ(m.core->x(0), 1u);
        EXPECT_EQ(m.core->run(100), 0u) << "a stopped core stays stopped";
    }
}

TEST(A64Core, BusErrorStopsBeforeTheAccessRetires) {
    Machine m;
    m.code(0x1000, {ldrX(1, 2)});
    m.core->setX(1, 7);
    m.core->setX(2, 0x900000);
    EXPECT_EQ(m.core->run(10), 0u);
    EXPECT_EQ(m.core->stopMessage(),
              "A64 core stopped: bus error on read of 8 bytes at 0x0000000000900000 by "
              "instruction 0xf9400041 at 0x0000000000001000");
    EXPECT_EQ(m.core->x(1), 7u);
    EXPECT_EQ(m.core->pc(), 0x1000u);
}

// A bus error once VBAR_EL1 is written is the synchronous external abort: ESR_EL1 (EC 0x25 from EL1,
// IL, ISV with SAS/SSE/SRT/SF/AR only for a single register without writeback, WnR, EA for a slave
// error, DFSC 0x10), FAR_EL1 and ELR_EL1 as the handler at VBAR_EL1 + 0x200 reads them; it steps over
// the access and the program goes on, the access's registers untouched.
TEST(A64Core, ABusErrorWithVectorsIsASynchronousExternalAbort) {
    constexpr uint64_t kBad = 0x900000;
    constexpr uint32_t kBase = 0x96000010; // EC 0x25, IL, DFSC 0x10
    constexpr uint32_t kIsv = 1u << 24, kSse = 1u << 21, kSf = 1u << 15, kAr = 1u << 14, kWnR = 1u << 6;
    constexpr uint32_t kEa = 1u << 9;
    const auto sas = [](uint32_t log2) { return log2 << 22; };
    const auto srt = [](uint32_t reg) { return reg << 16; };
    const struct {
        const char* what;
        uint32_t opcode;
        uint32_t iss;
        uint64_t far;
    } rows[] = {
        {"ldrb w1, [x2]", 0x39400041, kIsv | sas(0) | srt(1), kBad},
        {"ldrsh x3, [x2, #2]", 0x79800443, kIsv | sas(1) | kSse | srt(3) | kSf, kBad + 2},
        {"ldrsb w12, [x2]", 0x39c0004c, kIsv | sas(0) | kSse | srt(12), kBad},
        {"ldr w4, [x2]", 0xb9400044, kIsv | sas(2) | srt(4), kBad},
        {"ldrsw x5, [x2]", 0xb9800045, kIsv | sas(2) | kSse | srt(5) | kSf, kBad},
        {"ldr x6, [x2, x7]", 0xf8676846, kIsv | sas(3) | srt(6) | kSf, kBad + 8},
        {"ldr xzr, [x2]", 0xf940005f, kIsv | sas(3) | srt(31) | kSf, kBad},
        {"ldr x13, <literal>", 0x587f800d, kIsv | sas(3) | srt(13) | kSf, 0x1004 + 0xff000},
        {"str x8, [x2]", 0xf9000048, kIsv | sas(3) | srt(8) | kSf | kWnR, kBad},
        {"strh wzr, [x2]", 0x7900005f, kIsv | sas(1) | srt(31) | kWnR, kBad},
        {"ldr x9, [x2], #8", 0xf8408449, 0, kBad},
        {"str w1, [x2, #4]!", 0xb8004c41, kWnR, kBad + 4},
        {"ldp x1, x3, [x2]", 0xa9400c41, 0, kBad},
        {"stp w1, w3, [x2]", 0x29000c41, kWnR, kBad},
        {"ldar x10, [x2]", 0xc8dffc4a, kIsv | sas(3) | srt(10) | kSf | kAr, kBad},
        {"stlrb w11, [x2]", 0x089ffc4b, kIsv | sas(0) | srt(11) | kAr | kWnR, kBad},
        {"ldxr x1, [x2]", 0xc85f7c41, 0, kBad},
        {"ldxp x1, x3, [x2]", 0xc87f0c41, 0, kBad},
        {"dc zva, x2", 0xd50b7422, kWnR, kBad},
    };
    for (const bool decode : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (decode ? " (decode error)" : " (slave error)"));
            Machine m;
            m.memory.decodeErrors = decode;
            m.code(0x1000, {msr(kVbarEl1, 20), row.opcode, movz(25, 1), branch(0)});
            // mrs x21, esr_el1; mrs x22, far_el1; mrs x23, elr_el1; add x24, x23, #4; msr elr_el1, x24;
            // mrs x26, spsr_el1; eret
            m.code(0x2200, {0xd5385215, 0xd5386016, 0xd5384037, 0x910012f8, 0xd5184038, 0xd538401a, kEret});
            m.core->setX(20, 0x2000);
            m.core->setX(2, kBad);
            m.core->setX(7, 8);
            for (unsigned reg : {1u, 3u, 4u, 5u, 6u, 9u, 10u, 12u, 13u})
                m.core->setX(reg, 0x5a5a0000u + reg);
            EXPECT_EQ(m.core->run(10), 10u) << m.core->stopMessage();
            EXPECT_EQ(m.core->state(), CoreState::Running);
            EXPECT_EQ(m.core->x(21), kBase | row.iss | (decode ? 0 : kEa)) << std::hex << m.core->x(21);
            EXPECT_EQ(m.core->x(22), row.far) << std::hex << m.core->x(22);
            EXPECT_EQ(m.core->x(23), 0x1004u);
            EXPECT_EQ(m.core->x(26), 0x3c5u); // EL1h, all masked
            EXPECT_EQ(m.core->x(25), 1u) << "the program goes on after the access";
            EXPECT_EQ(m.core->pc(), 0x100cu);
            EXPECT_EQ(m.core->x(2), kBad) << "no writeback";
            for (unsigned reg : {1u, 3u, 4u, 5u, 6u, 9u, 10u, 12u, 13u})
                EXPECT_EQ(m.core->x(reg), 0x5a5a0000u + reg) << reg;
        }
    }
}

// The abort goes to the vector of the level and stack it is taken from: EL1 with SP_EL0 at + 0, EL0 at
// + 0x400 (EC 0x24); a fetch that fails is the instruction abort (EC 0x21 from EL1, 0x20 from EL0) with
// FAR_EL1 and ELR_EL1 the instruction's address.  A fetch at the vector itself that fails stops the core.
TEST(A64Core, AbortsGoToTheVectorOfTheirLevelAndStack) {
    const struct {
        const char* what;
        unsigned el;
        bool spEl0;
        uint32_t opcode;
        uint64_t vector;
        uint32_t esr;
        uint64_t far, elr;
    } rows[] = {
        {"load at EL1 with SP_EL0", 1, true, ldrX(1, 2), 0x2000, 0x96000210 | (1u << 24) | (3u << 22) | (1u << 16) | (1u << 15), 0x900000, 0x1010},
        {"load at EL0", 0, false, ldrX(1, 2), 0x2400, 0x92000210 | (1u << 24) | (3u << 22) | (1u << 16) | (1u << 15), 0x900000, 0x1010},
        {"fetch at EL1", 1, false, 0xd61f0040 /* br x2 */, 0x2200, 0x86000210, 0x900000, 0x900000},
        {"fetch at EL0", 0, false, 0xd61f0040, 0x2400, 0x82000210, 0x900000, 0x900000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Machine m;
        // Vectors, then an exception return to the level and stack of the row, at 0x1010.
        m.code(0x1000, {msr(kVbarEl1, 20), msr(kSpsrEl1, 18), msr(kElrEl1, 19), kEret, row.opcode});
        // mrs x21, esr_el1; mrs x22, far_el1; mrs x23, elr_el1; b .
        m.code(row.vector, {0xd5385215, 0xd5386016, 0xd5384037, branch(0)});
        m.core->setX(20, 0x2000);
        m.core->setX(18, row.el == 0 ? 0 : row.spEl0 ? 4 : 5);
        m.core->setX(19, 0x1010);
        m.core->setX(2, 0x900000);
        m.core->run(9);
        EXPECT_EQ(m.core->state(), CoreState::Running) << m.core->stopMessage();
        EXPECT_EQ(m.core->pc(), row.vector + 12);
        EXPECT_EQ(m.core->currentEl(), 1u);
        EXPECT_EQ(m.core->x(21), row.esr) << std::hex << m.core->x(21);
        EXPECT_EQ(m.core->x(22), row.far);
        EXPECT_EQ(m.core->x(23), row.elr);
    }
    Machine m;
    ASSERT_TRUE(m.core->writeSystemRegister(kVbarEl1, 0x800000)); // nothing there
    m.code(0x1000, {0xd61f0040});
    m.core->setX(2, 0x900000);
    m.core->run(10);
    EXPECT_EQ(m.core->stopMessage(), "A64 core stopped: instruction fetch from 0x0000000000800200 failed");
}

TEST(A64Core, FetchFromUnmappedMemoryStops) {
    Machine m(1, 0x800000);
    EXPECT_EQ(m.core->run(10), 0u);
    EXPECT_EQ(m.core->stopMessage(), "A64 core stopped: instruction fetch from 0x0000000000800000 failed");
}

// A store over an instruction that already ran (and sits decoded in the cache) takes effect.
TEST(A64Core, StoresOverCodeAreSeen) {
    for (const bool direct : {true, false}) {
        Machine m;
        m.memory.directPages = direct;
        m.code(0x1000, {movz(0, 1), addImm(3, 3, 1), ldrX(1, 2), strW(1, 4), branch(-16)});
        const uint64_t replacement = movz(0, 2);
        m.memory.writeBytes(0x3000, &replacement, 8);
        m.core->setX(2, 0x3000);
        m.core->setX(4, 0x1000);
        EXPECT_EQ(m.core->run(6), 6u);
        EXPECT_EQ(m.core->x(0), 2u);
        EXPECT_EQ(m.core->x(3), 1u);
        EXPECT_EQ(m.core->pc(), 0x1004u);

        // Changed behind the core's back: seen once the platform says so.
        const uint32_t third = movz(0, 3);
        m.memory.writeBytes(0x1000, &third, 4);
        m.core->invalidateCode(0x1000, 4);
        m.core->setPc(0x1000);
        EXPECT_EQ(m.core->run(1), 1u);
        EXPECT_EQ(m.core->x(0), 3u);

        // A new memory map drops the decoded code as well.
        const uint32_t fourth = movz(0, 4);
        m.memory.writeBytes(0x1000, &fourth, 4);
        m.core->flushDirectPages();
        m.core->setPc(0x1000);
        EXPECT_EQ(m.core->run(1), 1u);
        EXPECT_EQ(m.core->x(0), 4u);
    }
}

// A compare runs fused with the conditional branch after it, and a store runs from a page's
// decoded slots: a store over the branch, or over the instruction after the store, is seen next
// time, and the store's own base write-back still happens.  The code sits at the end of its page,
// where budgets this small let handlers run one into the next.
TEST(A64Core, StoresOverTheNextInstructionAreSeen) {
    constexpr uint32_t kCmpX0 = 0xf100001fu; // subs xzr, x0, #0
    constexpr uint32_t kBeqPlus8 = 0x54000040u;
    constexpr uint32_t kNop = 0xd503201fu;
    const uint32_t strWPost4 = 0xb8004400u | (4u << 5) | 1u; // str w1, [x4], #4
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "through the interface");
        Machine m(1, 0x1fec);
        m.memory.directPages = direct;
        m.code(0x1fec, {kCmpX0, kBeqPlus8, movz(5, 1), strW(1, 4), branch(-16)});
        m.core->setX(1, kNop);
        m.core->setX(4, 0x1ff0);
        EXPECT_EQ(m.core->run(5), 5u); // cmp, b.eq taken, the store over the b.eq, b, cmp
        EXPECT_EQ(m.core->pc(), 0x1ff0u);
        EXPECT_EQ(m.core->run(10), 10u); // nop, movz, str, b, cmp, nop, movz, str, b, cmp
        EXPECT_EQ(m.core->x(5), 1u);
        EXPECT_EQ(m.core->pc(), 0x1ff0u);

        Machine n(1, 0x1ff4);
        n.memory.directPages = direct;
        n.code(0x1ff4, {strWPost4, movz(5, 1), movz(6, 1)});
        n.core->setX(1, kNop);
        n.core->setX(4, 0x1ff8);
        EXPECT_EQ(n.core->run(3), 3u);
        EXPECT_EQ(n.core->x(4), 0x1ffcu);
        EXPECT_EQ(n.core->x(5), 0u);
        EXPECT_EQ(n.core->x(6), 1u);
    }
}

// An unaligned store whose first bytes lie beside the code and whose last ones reach an instruction
// that ran (and sits decoded): that instruction runs as stored.
TEST(A64Core, AStoreReachingCodeOnlyWithItsLastBytesIsSeen) {
    const uint32_t sturX1 = 0xf8000000u | (4u << 5) | 1u; // stur x1, [x4]
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "through the interface");
        Machine m;
        m.memory.directPages = direct;
        m.code(0x1000, {sturX1, branch(0x10 - 0x4)});
        m.code(0x1010, {movz(0, 1), branch(-0x14)});
        m.core->setX(4, 0x100c); // eight bytes: a word never run, then the movz
        m.core->setX(1, uint64_t(movz(0, 1)) << 32 | 0x5a5a5a5au);
        EXPECT_EQ(m.core->run(4), 4u); // stur, b, movz, b
        EXPECT_EQ(m.core->x(0), 1u);
        m.core->setX(1, uint64_t(movz(0, 2)) << 32 | 0x5a5a5a5au);
        EXPECT_EQ(m.core->run(3), 3u); // stur, b, the stored movz
        EXPECT_EQ(m.core->x(0), 2u);
    }
}

// A pair stored partly over decoded code and partly beside it: the instruction runs as stored.  The
// pair's halves over a decoded instruction and beside it, words across a doubleword, doublewords each
// across one, and pairs across the end of a page, into code at the start of the next and over code
// on both sides.  The code: the pair, a branch to `target`, where a MOVZ and a branch back stand.
TEST(A64Core, PairsReachingDecodedCodeAreSeen) {
    const auto stp = [](bool x, unsigned t, unsigned t2, unsigned n) {
        return (x ? 0xa9000000u : 0x29000000u) | (t2 << 10) | (n << 5) | t;
    };
    const struct {
        const char* what;
        bool x; // doublewords, else words
        uint64_t target, at;
    } cases[] = {
        {"the first half over the code, the second beside it", true, 0x1010, 0x1010},
        {"the first half beside the code, the second over it", true, 0x1018, 0x1010},
        {"words across a doubleword", false, 0x1010, 0x100c},
        {"doublewords each across a doubleword", true, 0x1010, 0x100c},
        {"across the end of the page into code at the start of the next", false, 0x2000, 0x1ffc},
        {"across the end of the page over code on both sides", true, 0x1ffc, 0x1ff8},
    };
    for (const auto& c : cases) {
        for (const bool direct : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (direct ? ", direct" : ", through the interface"));
            Machine m;
            m.memory.directPages = direct;
            m.code(0x1000, {stp(c.x, 1, 2, 4), branch(int32_t(c.target - 0x1004))});
            m.code(c.target, {movz(0, 1), branch(int32_t(0x1000 - (c.target + 4)))});
            const unsigned half = c.x ? 8 : 4;
            // What the pair stores: the memory as it stands, with `movz` at the target.
            const auto setPair = [&](uint32_t movz) {
                uint8_t bytes[16];
                ASSERT_TRUE(m.memory.readBytes(c.at, bytes, 2 * half));
                std::memcpy(bytes + (c.target - c.at), &movz, 4);
                uint64_t first = 0, second = 0;
                std::memcpy(&first, bytes, half);
                std::memcpy(&second, bytes + half, half);
                m.core->setX(1, first);
                m.core->setX(2, second);
            };
            m.core->setX(4, c.at);
            setPair(movz(0, 1));
            EXPECT_EQ(m.core->run(4), 4u); // stp, b, movz, b
            EXPECT_EQ(m.core->x(0), 1u);
            EXPECT_EQ(m.core->run(4), 4u) << "the same words stored over the decoded code";
            EXPECT_EQ(m.core->x(0), 1u);
            setPair(movz(0, 2));
            EXPECT_EQ(m.core->run(3), 3u); // stp, b, the stored movz
            EXPECT_EQ(m.core->x(0), 2u);
            EXPECT_EQ(m.core->state(), CoreState::Running) << m.core->stopMessage();
        }
    }
}

// Self-modifying loops: every pass stores a new ADD X0 immediate (one more than the last, plus 15)
// over an instruction that is decoded by then, and the next time it runs it adds the new value;
// a store beside the code, over a word never run, changes nothing that runs.  Each way of running:
// one budget for all, one instruction at a time, and fenced quanta (stores into direct RAM that
// holds decoded code do not reach outside the core: only the first, before the page is known for
// writes, stops a fenced run).
TEST(A64Core, SelfModifyingCodeTakesEffectBeforeItRunsAgain) {
    constexpr uint32_t kDelta = 15u << 10; // ADD immediate + 15
    const auto addX = [](unsigned d, unsigned n, unsigned m) { return 0x8b000000u | (m << 16) | (n << 5) | d; };
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, std::vector<uint32_t>>> code;
        uint64_t target;
        unsigned passLength;
        uint64_t x0; // after three passes
    };
    const Case cases[] = {
        {"over the next instruction", {{0x1000, {addX(1, 1, 5), strW(1, 4), addImm(0, 0, 1), branch(-12)}}},
         0x1008, 4, 1 + 16 + 31},
        {"over an instruction that ran earlier in the pass",
         {{0x1000, {addImm(0, 0, 1), addX(1, 1, 5), strW(1, 4), branch(-12)}}}, 0x1000, 4, 1 + 1 + 16},
        {"over a branch target",
         {{0x1000, {addX(1, 1, 5), strW(1, 4), branch(0x100 - 8)}}, {0x1100, {addImm(0, 0, 1), branch(-0x104)}}},
         0x1100, 5, 1 + 16 + 31},
        {"beside the code, never run", {{0x1000, {addX(1, 1, 5), strW(1, 4), addImm(0, 0, 1), branch(-12)}}},
         0x1010, 4, 3},
    };
    enum Way { kOneBudget, kStepping, kFenced };
    for (const Case& c : cases) {
        for (const bool direct : {true, false}) {
            for (const Way way : {kOneBudget, kStepping, kFenced}) {
                SCOPED_TRACE(std::string(c.name) + (direct ? ", direct" : ", through the interface") + ", way " +
                             std::to_string(int(way)));
                Machine m;
                m.memory.directPages = direct;
                for (const auto& part : c.code) {
                    for (size_t i = 0; i < part.second.size(); ++i)
                        m.code(part.first + 4 * i, {part.second[i]});
                }
                m.core->setX(1, addImm(0, 0, 1) - kDelta);
                m.core->setX(5, kDelta);
                m.core->setX(4, c.target);
                const uint64_t total = 3 * c.passLength;
                unsigned fences = 0;
                if (way == kOneBudget) {
                    EXPECT_EQ(m.core->run(total), total);
                } else if (way == kStepping) {
                    for (uint64_t i = 0; i < total; ++i)
                        ASSERT_EQ(m.core->run(1), 1u);
                } else {
                    uint64_t ran = 0;
                    for (int round = 0; ran < total && round < 100; ++round) {
                        bool fenced = false;
                        ran += m.core->runFenced(std::min<uint64_t>(3, total - ran), fenced);
                        if (fenced) {
                            ++fences;
                            ran += m.core->run(1);
                        }
                    }
                    EXPECT_EQ(ran, total);
                }
                EXPECT_EQ(m.core->state(), CoreState::Running) << m.core->stopMessage();
                EXPECT_EQ(m.core->instructionCount(), total);
                EXPECT_EQ(m.core->pc(), 0x1000u);
                EXPECT_EQ(m.core->x(0), c.x0);
                uint32_t stored = 0;
                ASSERT_TRUE(m.memory.readBytes(c.target, &stored, 4));
                EXPECT_EQ(stored, addImm(0, 0, 1) + 2 * kDelta);
                // The first fetch from the page and the first store into it.
                if (way == kFenced && direct) {
                    EXPECT_EQ(fences, 2u);
                }
            }
        }
    }
}

// A compare runs fused with the CCMP after it, which sets all flags again, so the compare's own
// flags are not computed; a run that ends between the two still leaves them.
TEST(A64Core, ARunEndingBetweenACompareAndItsCcmpLeavesTheCompareFlags) {
    constexpr uint32_t kCmpX0Imm5 = 0xf100141fu;    // cmp x0, #5
    constexpr uint32_t kCcmpX1Imm3Eq = 0xfa430820u; // ccmp x1, #3, #0, eq
    constexpr uint32_t kBeqPlus8 = 0x54000040u;
    Machine m;
    m.code(0x1000, {kCmpX0Imm5, kCcmpX1Imm3Eq, kBeqPlus8, movz(5, 1), branch(-16)});
    m.core->setX(0, 5);
    m.core->setX(1, 7);
    EXPECT_EQ(m.core->run(5), 5u); // decoded and fused on the way; b.eq not taken (7 - 3)
    EXPECT_EQ(m.core->pc(), 0x1000u);
    EXPECT_EQ(m.core->x(5), 1u);
    EXPECT_EQ(m.core->run(1), 1u);
    EXPECT_EQ(m.core->pc(), 0x1004u);
    EXPECT_EQ(m.core->nzcv(), 0x60000000u); // Z and C of 5 - 5
    EXPECT_EQ(m.core->run(2), 2u);
    EXPECT_EQ(m.core->nzcv(), 0x20000000u); // C of 7 - 3
    EXPECT_EQ(m.core->pc(), 0x100cu);
}

// Stores reach a run of RAM pages through one window; a page of that run that comes to hold code
// leaves the window, so that stores over it are seen.
TEST(A64Core, CodeInsideARunOfRamLeavesTheStoreWindow) {
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "through the interface");
        Machine m;
        m.memory.directPages = direct;
        m.code(0x1000, {strW(1, 4), branch(0x6000 - 0x1004)});
        m.code(0x6000, {strW(1, 5), movz(0, 1), movz(0, 2), branch(-12)});
        m.core->setX(1, movz(0, 2));
        m.core->setX(4, 0x8000); // the first store opens the window over the run
        m.core->setX(5, 0x6008);
        EXPECT_EQ(m.core->run(6), 6u); // str, b, str, movz, movz, b
        EXPECT_EQ(m.core->x(0), 2u);
        m.core->setX(1, movz(0, 9));
        EXPECT_EQ(m.core->run(3), 3u); // str over the second movz, movz, the new movz
        EXPECT_EQ(m.core->x(0), 9u);
        uint32_t word = 0;
        m.memory.readBytes(0x8000, &word, 4);
        EXPECT_EQ(word, movz(0, 2));
    }
}

TEST(A64Core, BudgetCountsRetiredInstructions) {
    Machine m;
    m.code(0x1000, {addImm(0, 0, 1), branch(-4)});
    EXPECT_EQ(m.core->run(1001), 1001u);
    EXPECT_EQ(m.core->x(0), 501u);
    EXPECT_EQ(m.core->pc(), 0x1004u);
    EXPECT_EQ(m.core->instructionCount(), 1001u);
    EXPECT_EQ(m.core->state(), CoreState::Running);
}

// A budget beyond the range of the count runs on also when the count is no longer zero.
TEST(A64Core, AnUnlimitedBudgetRunsOnAfterAnEarlierRun) {
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "traced" : "fast");
        Machine m;
        korctmodel::a64::TraceObserver observer;
        if (traced) m.core->setTraceObserver(&observer);
        m.code(0x1000, {addImm(0, 0, 1), addImm(0, 0, 1), addImm(0, 0, 1), 0xd4400000u}); // HLT #0
        EXPECT_EQ(m.core->run(1), 1u);
        EXPECT_EQ(m.core->run(~uint64_t(0)), 2u);
        EXPECT_EQ(m.core->x(0), 3u);
        EXPECT_EQ(m.core->state(), CoreState::Stopped);
        m.core->setTraceObserver(nullptr);
    }
}

// A break asked while the observer hears of an instruction's end stops before the next one; one
// asked when an instruction starts stops after that instruction.
TEST(A64Core, ABreakTakesEffectAtTheNextInstructionBoundary) {
    struct Breaker : korctmodel::a64::TraceObserver {
        Core* core = nullptr;
        uint64_t onEnd = 0, onStart = 0;
        uint64_t starts = 0, ends = 0;
        void instructionStart(uint64_t, uint32_t) override {
            if (++starts == onStart) core->requestBreak();
        }
        void instructionEnd(uint64_t, uint32_t, uint64_t) override {
            if (++ends == onEnd) core->requestBreak();
        }
    };
    for (const bool atEnd : {true, false}) {
        SCOPED_TRACE(atEnd ? "at the end" : "at the start");
        Machine m;
        m.code(0x1000, {addImm(0, 0, 1), branch(-4)});
        Breaker breaker;
        breaker.core = m.core.get();
        (atEnd ? breaker.onEnd : breaker.onStart) = 3;
        m.core->setTraceObserver(&breaker);
        EXPECT_EQ(m.core->run(100), 3u);
        EXPECT_EQ(m.core->instructionCount(), 3u);
        m.core->setTraceObserver(nullptr);
    }
}

TEST(A64Core, StraightLineCodeContinuesOnTheNextPage) {
    Machine m(1, 0x1ff8);
    m.code(0x1ff8, {addImm(0, 0, 1), addImm(0, 0, 2), addImm(0, 0, 4), addImm(0, 0, 8)});
    EXPECT_EQ(m.core->run(4), 4u);
    EXPECT_EQ(m.core->x(0), 15u);
    EXPECT_EQ(m.core->pc(), 0x2008u);
}

// A loop across two pages runs from page to page without the run loop while the budget covers a
// whole page, and near the end of the budget with the stop moved at each branch: every budget ends
// exactly.
TEST(A64Core, ALoopAcrossPagesEndsExactlyAtItsBudget) {
    for (const uint64_t budget : {1u, 3u, 1000u, 1025u, 4097u, 10001u, 10002u}) {
        SCOPED_TRACE(budget);
        Machine m(1, 0x1ff8);
        m.code(0x1ff8, {addImm(0, 0, 1), addImm(0, 0, 2), addImm(0, 0, 4), branch(-12)});
        EXPECT_EQ(m.core->run(budget), budget);
        const uint64_t step[] = {1, 2, 4, 0};
        uint64_t x0 = 0;
        for (uint64_t i = 0; i < budget; ++i)
            x0 += step[i % 4];
        EXPECT_EQ(m.core->x(0), x0);
        EXPECT_EQ(m.core->pc(), 0x1ff8u + 4 * (budget % 4));
        EXPECT_EQ(m.core->instructionCount(), budget);
    }
}

// Budgets in quanta, as several cores get them, over loops of every kind of branch, taken and not:
// a run of straight code checks the budget at its branch only, so each quantum must still end
// exactly where stepping one instruction at a time ends it, also when a branch turns into a NOP,
// or a NOP into a branch, after the runs were measured.  The encodings are GNU as output.
TEST(A64Core, QuantaOverEveryKindOfBranchEndExactlyAsSteppingDoes) {
    constexpr uint32_t kNop = 0xd503201fu;
    struct Code {
        uint64_t address;
        std::vector<uint32_t> words;
    };
    const struct {
        const char* name;
        std::vector<Code> code;
        uint64_t changeAfter = ~uint64_t(0); // instructions run before the word at 0x100c becomes `change`
        uint32_t change = 0;
    } kCases[] = {
        {"compare fused with b.cond",
         {{0x1000,
           {0x91000421u,   // add x1, x1, #1
            0xf100143fu,   // cmp x1, #5
            0x54ffffcbu,   // b.lt 0x1000
            0xd2800001u,   // mov x1, #0
            0x91000463u,   // add x3, x3, #1
            0x17fffffbu}}}}, // b 0x1000
        {"tbz, cbnz, and ccmp fused with b.ne",
         {{0x1000,
           {0x91000421u,   // add x1, x1, #1
            0x36080041u,   // tbz w1, #1, 0x100c
            0x91000463u,   // add x3, x3, #1
            0xb5000042u,   // cbnz x2, 0x1014 (x2 is zero)
            0x91000484u,   // add x4, x4, #1
            0xf1000c3fu,   // cmp x1, #3
            0xfa471820u,   // ccmp x1, #7, #0, ne
            0x54ffff21u,   // b.ne 0x1000
            0xd2800001u,   // mov x1, #0
            0x17fffff7u}}}}, // b 0x1000
        {"load fused with cbz",
         {{0x1000,
           {0xd2900002u,   // mov x2, #0x8000: a list of three nodes
            0xf9400042u,   // ldr x2, [x2]
            0xb4ffffc2u,   // cbz x2, 0x1000
            0x91000463u,   // add x3, x3, #1
            0x17fffffdu}}}}, // b 0x1004
        {"calls into another page",
         {{0x1000,
           {0x94000400u,   // bl 0x2000
            0x91000463u,   // add x3, x3, #1
            0x17fffffeu}}, // b 0x1000
          {0x2000,
           {0x91000484u,   // add x4, x4, #1
            0x92400485u,   // and x5, x4, #3
            0x34000045u,   // cbz w5, 0x2010
            0x91000421u,   // add x1, x1, #1
            0xd65f03c0u}}}}, // ret
        {"branch turning into a NOP",
         {{0x1000,
           {addImm(1, 1, 1), 0xb5000042u /* cbnz x2, 0x100c */, addImm(3, 3, 1), branch(-12), addImm(4, 4, 1),
            addImm(4, 4, 1), branch(-0x18)}}},
         25,
         kNop},
        {"NOP turning into a branch",
         {{0x1000, {addImm(1, 1, 1), 0xb5000042u, addImm(3, 3, 1), kNop, addImm(4, 4, 1), addImm(4, 4, 1), branch(-0x18)}}},
         25,
         branch(-12)},
        // The program's own stores turn a word between a NOP and a branch on every pass; a TBZ skips
        // it on the passes that store the branch, so that it runs as the NOP stored over a branch
        // not decoded (the word beside it never runs): its doubleword goes back to plain data only
        // while it holds neither a decoded slot nor a word that ends a run.
        {"a store turning a word not always run between a NOP and a branch",
         {{0x1000,
           {movz(6, 0x102c), 0x528403e5u /* mov w5, #0x201f */, 0x72baa065u /* movk w5, #0xd503, lsl #16 */,
            0x52840387u /* mov w7, #0x201c */, 0x72b82067u /* movk w7, #0xc103, lsl #16: nop ^ b +12 */,
            addImm(1, 1, 1), strW(5, 6), 0x4a0700a5u /* eor w5, w5, w7 */, 0x36000081u /* tbz w1, #0, 0x1030 */,
            branch(8), 0, kNop, addImm(3, 3, 1), addImm(4, 4, 1), branch(-0x24)}}}},
    };
    const uint64_t list[] = {0x8010, 0x8020, 0};
    constexpr uint64_t kLength = 300;
    for (const auto& kase : kCases) {
        for (uint64_t quantum = 1; quantum <= 40; ++quantum) {
            SCOPED_TRACE(std::string(kase.name) + ", quantum " + std::to_string(quantum));
            Machine cut, ref;
            for (Machine* m : {&cut, &ref}) {
                for (const Code& code : kase.code)
                    m->memory.writeBytes(code.address, code.words.data(), 4 * code.words.size());
                m->memory.writeBytes(0x8000, list, sizeof list);
            }
            uint64_t total = 0;
            const auto runBoth = [&](uint64_t until) {
                while (total < until) {
                    const uint64_t budget = std::min(quantum, until - total);
                    ASSERT_EQ(cut.core->run(budget), budget);
                    for (uint64_t i = 0; i < budget; ++i)
                        ASSERT_EQ(ref.core->run(1), 1u);
                    total += budget;
                    ASSERT_EQ(cut.core->pc(), ref.core->pc());
                    ASSERT_EQ(cut.core->instructionCount(), total);
                    for (unsigned r = 1; r <= 5; ++r)
                        ASSERT_EQ(cut.core->x(r), ref.core->x(r)) << "x" << r;
                }
            };
            if (kase.changeAfter < kLength) {
                runBoth(kase.changeAfter);
                for (Machine* m : {&cut, &ref}) {
                    m->code(0x100c, {kase.change});
                    m->core->invalidateCode(0x100c, 4);
                }
            }
            runBoth(kLength);
        }
    }
}

// A run goes on where the last one ended without looking its page up; what happened to the core
// in between still counts: an interrupt, code changed there, a reset, a new pc.
TEST(A64Core, ARunGoesOnWhereTheLastEndedAsAfterALookUp) {
    enum class Between { Nothing, Interrupt, CodeChanged, Reset, NewPc };
    for (const Between between :
         {Between::Nothing, Between::Interrupt, Between::CodeChanged, Between::Reset, Between::NewPc}) {
        SCOPED_TRACE(int(between));
        Machine m;
        m.code(0x1000, {msr(kVbarEl1, 1), kDaifClrIrq, addImm(0, 0, 1), addImm(0, 0, 2), branch(-8)});
        m.code(0x2280, {movz(5, 7), branch(0)});
        m.code(0x3000, {movz(6, 9), branch(0)});
        m.core->setX(1, 0x2000);
        EXPECT_EQ(m.core->run(6), 6u); // once round the loop, then before the second add
        ASSERT_EQ(m.core->pc(), 0x100cu);
        ASSERT_EQ(m.core->x(0), 4u);
        const uint32_t other = movz(0, 100);
        switch (between) {
        case Between::Nothing:
            EXPECT_EQ(m.core->run(2), 2u);
            EXPECT_EQ(m.core->x(0), 6u);
            EXPECT_EQ(m.core->pc(), 0x1008u);
            break;
        case Between::Interrupt:
            m.core->setInterruptLines(true, false);
            EXPECT_EQ(m.core->run(1), 1u);
            EXPECT_EQ(m.core->x(5), 7u);
            EXPECT_EQ(m.core->x(0), 4u);
            break;
        case Between::CodeChanged:
            m.memory.writeBytes(0x100c, &other, 4);
            m.core->invalidateCode(0x100c, 4);
            EXPECT_EQ(m.core->run(1), 1u);
            EXPECT_EQ(m.core->x(0), 100u);
            break;
        case Between::Reset:
            // Reset drops the decoded code: what the memory holds now runs.
            m.memory.writeBytes(0x100c, &other, 4);
            m.core->reset();
            m.core->setPc(0x100c);
            EXPECT_EQ(m.core->run(1), 1u);
            EXPECT_EQ(m.core->x(0), 100u);
            break;
        case Between::NewPc:
            m.core->setPc(0x3000);
            EXPECT_EQ(m.core->run(1), 1u);
            EXPECT_EQ(m.core->x(6), 9u);
            EXPECT_EQ(m.core->x(0), 4u);
            break;
        }
    }
}

TEST(A64Core, ServiceCallTakesTheExceptionAndEretReturns) {
    Machine m;
    m.code(0x1000, {msr(kVbarEl1, 1), svc(0x42), addImm(3, 3, 1), branch(0)});
    m.code(0x2200, {mrs(4, kEsrEl1), mrs(5, kElrEl1), mrs(6, kSpsrEl1), kEret});
    m.core->setX(1, 0x2000);
    EXPECT_EQ(m.core->run(7), 7u);
    EXPECT_EQ(m.core->x(4), 0x56000042u); // EC 0x15, IL, immediate
    EXPECT_EQ(m.core->x(5), 0x1008u);
    EXPECT_EQ(m.core->x(6), 0x3c5u); // EL1h, all masked
    EXPECT_EQ(m.core->x(3), 1u);
    EXPECT_EQ(m.core->pc(), 0x100cu);
    EXPECT_EQ(m.core->currentEl(), 1u);
}

TEST(A64Core, WaitsForAnInterruptAndTakesIt) {
    Machine m;
    m.code(0x1000, {msr(kVbarEl1, 1), kDaifClrIrq, kWfi, addImm(3, 3, 1)});
    m.code(0x2280, {mrs(5, kElrEl1), branch(0)});
    m.core->setX(1, 0x2000);
    EXPECT_EQ(m.core->run(100), 3u);
    EXPECT_EQ(m.core->state(), CoreState::WaitingForInterrupt);
    EXPECT_EQ(m.core->run(100), 0u);
    m.core->setInterruptLines(true, false);
    EXPECT_EQ(m.core->state(), CoreState::Running);
    EXPECT_EQ(m.core->run(1), 1u);
    EXPECT_EQ(m.core->x(5), 0x100cu);
    EXPECT_EQ(m.core->x(3), 0u);
}

TEST(A64Core, El0CannotReachEl1Registers) {
    Machine m(0);
    m.code(0x1000, {mrs(0, kVbarEl1)});
    EXPECT_EQ(m.core->run(10), 0u);
    EXPECT_EQ(m.core->stopMessage(), "A64 core stopped: unsupported instruction " + hex8(mrs(0, kVbarEl1)) +
                                         " at 0x0000000000001000 (MRS S3_0_C12_C0_0 (VBAR_EL1): not available at EL0)");
}

// The system registers are one table: each entry is found by its encoding (the table is sorted) and
// listed in docs/cores.md; the ID register space reads as zero where nothing is listed, and other
// encodings are not there.
TEST(A64Core, EverySystemRegisterIsFoundAndDocumented) {
    const std::string doc = vltest::readFile(vltest::sourceDir() + "/docs/cores.md");
    for (size_t n = 0; n < Core::kSystemRegisterTableSize; ++n) {
        const Core::SystemRegisterInfo& r = Core::kSystemRegisterTable[n];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Core::findSystemRegister(r.encoding), &r);
        EXPECT_NE(doc.find(std::string("`") + r.name + "`"), std::string::npos);
    }
    Machine m;
    uint64_t v = 1;
    EXPECT_TRUE(m.core->readSystemRegister(Core::sysReg(3, 0, 0, 7, 7), v)); // unallocated ID register
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(m.core->readSystemRegister(Core::sysReg(3, 0, 0, 0, 1), v)); // outside the ID space
    EXPECT_FALSE(m.core->readSystemRegister(Core::sysReg(3, 0, 0, 8, 0), v));
    EXPECT_FALSE(m.core->readSystemRegister(Core::sysReg(3, 3, 9, 12, 0), v)); // PMCR_EL0: no PMU
    EXPECT_EQ(Core::systemRegisterName(Core::sysReg(3, 1, 0, 0, 1)), "S3_1_C0_C0_1 (CLIDR_EL1)");
    EXPECT_EQ(Core::systemRegisterName(Core::sysReg(3, 0, 15, 2, 0)), "S3_0_C15_C2_0");
}

// ISR_EL1 shows what is pending, masked or not: an SError (A), the IRQ and FIQ inputs and their
// non-maskable forms (I, F); RVBAR_EL1 the address the core starts at after a reset.
TEST(A64Core, IsrShowsThePendingInterruptsAndRvbarTheResetAddress) {
    Machine m;
    const uint32_t isr = Core::sysReg(3, 0, 12, 1, 0), rvbar = Core::sysReg(3, 0, 12, 0, 1);
    const struct {
        bool irq, fiq, irqNmi, fiqNmi, serror;
        uint64_t value;
    } cases[] = {
        {false, false, false, false, false, 0},  {true, false, false, false, false, 0x80},
        {false, true, false, false, false, 0x40}, {false, false, true, false, false, 0x80},
        {false, false, false, true, false, 0x40}, {false, false, false, false, true, 0x100},
        {true, true, false, false, true, 0x1c0},
    };
    for (const auto& c : cases) {
        m.core->reset();
        m.core->setInterruptLines(c.irq, c.fiq);
        m.core->setNmiLines(c.irqNmi, c.fiqNmi);
        m.core->setSErrorLine(false);
        m.core->setSErrorLine(c.serror);
        uint64_t v = ~uint64_t(0);
        ASSERT_TRUE(m.core->readSystemRegister(isr, v));
        EXPECT_EQ(v, c.value) << c.irq << c.fiq << c.irqNmi << c.fiqNmi << c.serror;
    }
    m.core->setResetAddress(0x80000000);
    uint64_t v = 0;
    ASSERT_TRUE(m.core->readSystemRegister(rvbar, v));
    EXPECT_EQ(v, 0x80000000u);
}

} // namespace

namespace {

// Arbitrary instruction words (as from a corrupted image) either execute or stop the core with a
// message; nothing else happens, whatever the registers hold.
TEST(A64Core, ArbitraryWordsExecuteOrStop) {
    uint64_t state = 0x9e3779b97f4a7c15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    unsigned stopped = 0;
    for (unsigned round = 0; round < 2000; ++round) {
        Machine m(round & 1);
        for (uint64_t a = 0x1000; a < 0x1000 + 256; a += 4)
            m.code(a, {uint32_t(next())});
        for (unsigned r = 0; r < 31; ++r)
            m.core->setX(r, (next() & 1) ? next() : 0x1000 + (next() & 0xfff));
        m.core->setSp(0x8000);
        m.core->run(1000);
        if (m.core->state() == CoreState::Stopped) {
            ++stopped;
            EXPECT_EQ(m.core->stopMessage().rfind("A64 core stopped: ", 0), 0u) << m.core->stopMessage();
        }
    }
    EXPECT_GT(stopped, 1000u);
}

} // namespace

namespace {

// What bare-metal start-up code reads, at EL1.
TEST(A64Core, SystemRegistersAtEl1) {
    struct Case {
        uint32_t reg;
        uint64_t expected;
    };
    const Case cases[] = {
        {Core::sysReg(3, 0, 4, 2, 2), 1u << 2},     // CurrentEL
        {Core::sysReg(3, 0, 0, 0, 5), 0x80000103u}, // MPIDR_EL1 as configured
        {Core::sysReg(3, 3, 4, 2, 1), 0x340u},      // DAIF after DAIFClr #2
        {Core::sysReg(3, 3, 14, 0, 0), 62500000u},  // CNTFRQ_EL0 as configured
        {Core::sysReg(3, 0, 4, 2, 0), 1u},          // SPSel
        {Core::sysReg(3, 3, 13, 0, 2), 0x1234u},    // TPIDR_EL0 written before
        {Core::sysReg(3, 0, 13, 0, 4), 0x5678u},    // TPIDR_EL1 written before
        {Core::sysReg(3, 0, 0, 0, 0), 0x000f0000u}, // MIDR_EL1
        {Core::sysReg(3, 0, 0, 0, 6), 0u},          // REVIDR_EL1
        {Core::sysReg(3, 0, 0, 4, 0), 0xff0011u},   // ID_AA64PFR0_EL1: no FP, no AdvSIMD, EL0/EL1 AArch64
        {Core::sysReg(3, 0, 0, 5, 0), 0x101006u},   // ID_AA64DFR0_EL1
        {Core::sysReg(3, 0, 0, 6, 0), 0u},          // ID_AA64ISAR0_EL1
        {Core::sysReg(3, 0, 0, 6, 1), 0u},          // ID_AA64ISAR1_EL1
        {Core::sysReg(3, 0, 0, 7, 0), 0xff000006u}, // ID_AA64MMFR0_EL1: 52-bit addresses
    };
    for (const Case& c : cases) {
        vltest::A64TestMemory memory;
        memory.map(0, 0x10000);
        CoreConfig config;
        config.resetPc = 0x1000;
        config.mpidr = 0x80000103u;
        config.counterFrequency = 62500000u;
        Core core(memory, config);
        const uint32_t tpidr0 = Core::sysReg(3, 3, 13, 0, 2), tpidr1 = Core::sysReg(3, 0, 13, 0, 4);
        const uint32_t words[] = {kDaifClrIrq, msr(tpidr0, 1), msr(tpidr1, 2), mrs(0, c.reg)};
        memory.writeBytes(0x1000, words, sizeof words);
        core.setX(1, 0x1234);
        core.setX(2, 0x5678);
        EXPECT_EQ(core.run(4), 4u);
        EXPECT_EQ(core.x(0), c.expected) << std::hex << c.reg;
    }
}

// Every data access through the memory interface, in order, as (address, bytes).
struct RecordingMemory : vltest::A64TestMemory {
    std::vector<std::pair<uint64_t, unsigned>> reads, writes;
    bool read(uint64_t address, unsigned size, void* data) override {
        reads.emplace_back(address, size);
        return A64TestMemory::read(address, size, data);
    }
    bool write(uint64_t address, unsigned size, const void* data) override {
        writes.emplace_back(address, size);
        return A64TestMemory::write(address, size, data);
    }
};

// Loads and stores of every size at every offset that crosses a page boundary reach the memory
// interface in parts inside one page each, that cover the access once, in order; the load reads back
// what the store wrote, and the bytes beside it stay.
TEST(A64Core, AnAccessAcrossAPageReachesTheMemoryInPartsOfOnePage) {
    const auto& kinds = vltest::kA64AccessKinds;
    for (const vltest::A64AccessKind& kind : kinds) {
        for (unsigned before = 1; before < kind.size; ++before) {
            SCOPED_TRACE(std::string(kind.name) + " from " + std::to_string(before) + " bytes before the page end");
            RecordingMemory memory;
            memory.directPages = false;
            memory.map(0, 0x10000);
            const std::vector<uint8_t> filled(64, 0xA5);
            memory.writeBytes(0x3000 - 32, filled.data(), filled.size());
            const uint32_t code[] = {kind.store, kind.load};
            memory.writeBytes(0x1000, code, sizeof code);
            CoreConfig config;
            config.resetPc = 0x1000;
            Core core(memory, config);
            const uint64_t at = 0x3000 - before;
            core.setX(1, at);
            core.setX(2, 0x0807060504030201);
            core.setX(3, 0x100f0e0d0c0b0a09);
            ASSERT_EQ(core.run(2), 2u) << core.stopMessage();
            for (const auto* parts : {&memory.writes, &memory.reads}) {
                uint64_t next = at;
                for (const auto& part : *parts) {
                    EXPECT_EQ(part.first, next);
                    EXPECT_EQ(part.first >> 12, (part.first + part.second - 1) >> 12) << std::hex << part.first;
                    next = part.first + part.second;
                }
                EXPECT_EQ(next, at + kind.size);
            }
            std::vector<uint8_t> after(64);
            memory.readBytes(0x3000 - 32, after.data(), after.size());
            for (unsigned i = 0; i < 64; ++i)
                if (i < 32 - before || i >= 32 - before + kind.size) {
                    EXPECT_EQ(after[i], 0xA5) << i;
                }
            const bool pairOfWords = kind.store == 0x29000c22;
            EXPECT_EQ(core.x(4), pairOfWords ? 0x04030201u : core.x(2) & (~0ull >> (64 - 8 * std::min(kind.size, 8u))));
            if (kind.size == 16 || pairOfWords) {
                EXPECT_EQ(core.x(5), pairOfWords ? 0x0c0b0a09u : core.x(3));
            }
        }
    }
}

uint32_t dcZva(unsigned t) {
    return 0xd50b7420u | t;
}
constexpr uint32_t kDczidEl0 = Core::sysReg(3, 3, 0, 0, 7);

// DC ZVA zeroes the 64-byte block around its address, from any place in it, and not one byte beside,
// directly and through the memory interface; DCZID_EL0 tells that size (BS 4: 2^4 words), DZP clear.
TEST(A64Core, DcZvaZeroesTheAlignedBlockDczidTells) {
    for (const bool direct : {true, false}) {
        for (const uint64_t offset : {0u, 1u, 37u, 63u}) {
            SCOPED_TRACE(std::to_string(offset) + (direct ? " direct" : " through the interface"));
            Machine m;
            m.memory.directPages = direct;
            const std::vector<uint8_t> filled(192, 0xA5);
            m.memory.writeBytes(0x3000, filled.data(), filled.size());
            m.code(0x1000, {dcZva(1), mrs(2, kDczidEl0)});
            m.core->setX(1, 0x3040 + offset);
            ASSERT_EQ(m.core->run(2), 2u) << m.core->stopMessage();
            std::vector<uint8_t> after(192);
            m.memory.readBytes(0x3000, after.data(), after.size());
            std::vector<uint8_t> expected = filled;
            std::fill(expected.begin() + 0x40, expected.begin() + 0x80, 0);
            EXPECT_EQ(after, expected);
            EXPECT_EQ(m.core->x(2), 4u);
        }
    }
}

// A block that holds decoded code: the zeros run after it, not the old instructions.
TEST(A64Core, DcZvaOverDecodedCodeIsSeen) {
    Machine m;
    m.code(0x1000, {dcZva(1), branch(0x3c)});
    m.code(0x1040, {movz(0, 5), branch(0)});
    m.core->setPc(0x1040);
    ASSERT_EQ(m.core->run(1), 1u);
    ASSERT_EQ(m.core->x(0), 5u);
    m.core->setX(0, 0);
    m.core->setX(1, 0x1044);
    m.core->setPc(0x1000);
    EXPECT_EQ(m.core->run(3), 3u); // DC ZVA, the branch, the zeros: an Undefined Instruction exception
    EXPECT_EQ(m.core->x(0), 0u);
    EXPECT_EQ(m.core->pc(), 0x200u);
}

// At EL0 without SCTLR_EL1.DZE DCZID_EL0 says DC ZVA is prohibited, and DC ZVA does nothing.
TEST(A64Core, DcZvaAtEl0WithoutDzeIsProhibited) {
    Machine m(0);
    m.code(0x1000, {mrs(2, kDczidEl0), dcZva(1)});
    const std::vector<uint8_t> filled(64, 0xA5);
    m.memory.writeBytes(0x3000, filled.data(), filled.size());
    m.core->setX(1, 0x3000);
    EXPECT_EQ(m.core->run(2), 1u);
    EXPECT_EQ(m.core->x(2), 0x14u);
    std::vector<uint8_t> after(64);
    m.memory.readBytes(0x3000, after.data(), after.size());
    EXPECT_EQ(after, filled);
}

// CTR_EL0 tells 64-byte lines for both caches (what IC IVAU drops and C libraries step by when they
// clean and invalidate a range), PIPT instruction cache; at EL0 without SCTLR_EL1.UCT the read stops.
TEST(A64Core, CtrEl0TellsTheCacheLine) {
    const uint32_t ctr = Core::sysReg(3, 3, 0, 0, 1);
    Machine m;
    m.code(0x1000, {mrs(2, ctr)});
    ASSERT_EQ(m.core->run(1), 1u) << m.core->stopMessage();
    EXPECT_EQ(m.core->x(2), 0x8444c004u);
    EXPECT_EQ(4u << (m.core->x(2) & 0xf), Core::kCacheLineBytes);
    Machine user(0);
    user.code(0x1000, {mrs(2, ctr)});
    EXPECT_EQ(user.core->run(1), 0u);
    EXPECT_EQ(user.core->state(), korctmodel::a64::CoreState::Stopped);
}

// The virtual counter moves on while a loop runs inside one page.
TEST(A64Core, CounterAdvancesInsideALoop) {
    Machine m;
    const uint32_t cntvct = Core::sysReg(3, 3, 14, 0, 2);
    m.code(0x1000, {mrs(0, cntvct), addImm(1, 1, 1), branch(-4)});
    m.code(0x2000, {mrs(2, cntvct)});
    EXPECT_EQ(m.core->run(201), 201u);
    m.core->setPc(0x2000);
    EXPECT_EQ(m.core->run(1), 1u);
    EXPECT_EQ(m.core->x(2) - m.core->x(0), 201u);
}

// Test memory whose page 0 a device watches at one byte, `watched` (as the test device watches its
// capture address): the memory leaves that byte out of the runs it grants, and counts what comes
// through the interface.
class WatchedByteMemory : public vltest::A64TestMemory {
public:
    explicit WatchedByteMemory(uint64_t byte) : watched(byte) { map(0, 0x10000); }
    korctmodel::a64::DirectRun directRun(uint64_t address, korctmodel::a64::AccessKind kind) override {
        ++runsAsked;
        if (address >= korctmodel::a64::kPageSize) {
            // The run of the pages above, not reaching down into page 0 (as the bus clips it).
            korctmodel::a64::DirectRun run = A64TestMemory::directRun(address, kind);
            if (run.host && run.first < korctmodel::a64::kPageSize) {
                const uint64_t cut = korctmodel::a64::kPageSize - run.first;
                run.host += cut;
                run.first += cut;
                run.size -= cut;
            }
            return run;
        }
        korctmodel::a64::DirectRun run;
        if (address == watched) {
            run.first = watched;
            run.size = 1;
            return run;
        }
        uint8_t* const page = directPage(0, kind);
        run.first = address < watched ? 0 : watched + 1;
        run.size = address < watched ? watched : korctmodel::a64::kPageSize - watched - 1;
        run.host = page + run.first;
        return run;
    }
    bool fetch(uint64_t address, uint32_t& opcode) override {
        fetched.push_back(address);
        return A64TestMemory::fetch(address, opcode);
    }
    bool read(uint64_t address, unsigned size, void* data) override {
        read_.push_back(address);
        return A64TestMemory::read(address, size, data);
    }
    bool write(uint64_t address, unsigned size, const void* data) override {
        written.push_back(address);
        return A64TestMemory::write(address, size, data);
    }

    const uint64_t watched;
    unsigned runsAsked = 0;
    std::vector<uint64_t> fetched, read_, written;
};

// A loop on a page a device watches at one byte runs as it would anywhere else: decoded from the page
// and fused, its loads direct; only the word holding the watched byte is fetched through the
// memory system, and only loads of that byte are read through it, the refusal kept.
TEST(A64Core, APageWatchedAtOneByteRunsDirectAndFusedAroundIt) {
    struct Case {
        const char* what;
        uint64_t watched;
        std::vector<uint64_t> fetched; // through the memory system
    } cases[] = {
        {"at the start of the page", 0, {0}},
        {"in the middle of the page", 0x2a, {0x28}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WatchedByteMemory memory(c.watched);
        const uint32_t words[] = {
            branch(8),
            0x11223344, // data: loaded 100 times
            movz(0, 0), // 0x08
            movz(1, 100), movz(3, 4), movz(5, uint32_t(c.watched)),
            0xb9400062, // 0x18: ldr w2, [x3]
            0x8b020000, // add x0, x0, x2
            0xf1000421, // subs x1, x1, #1
            0x54ffffa1, // b.ne 0x18, fused with the subs
            0x394000a4, // ldrb w4, [x5]: the watched byte
            0x394000a6, // ldrb w6, [x5]
            0x14000000, // b .
        };
        memory.writeBytes(0, words, sizeof words);
        CoreConfig config;
        config.resetPc = 0;
        Core core(memory, config);
        ASSERT_EQ(core.run(1 + 4 + 4 * 100 + 2), 407u) << core.stopMessage();
        EXPECT_EQ(core.x(0), uint64_t(100) * 0x11223344u);
        EXPECT_EQ(core.x(4), core.x(6));
        EXPECT_EQ(memory.fetched, c.fetched);
        EXPECT_EQ(memory.read_, (std::vector<uint64_t>{c.watched, c.watched}));
        EXPECT_GE(core.fusedDecodings(), 1u);
        EXPECT_LE(memory.runsAsked, 6u) << "the core keeps what it was told";
    }
}

// Encodings of the tests of a page watched at one byte.
uint32_t bl(int32_t offset) {
    return 0x94000000u | (uint32_t(offset / 4) & 0x3ffffffu);
}
uint32_t bne(int32_t offset) {
    return 0x54000001u | ((uint32_t(offset / 4) & 0x7ffffu) << 5);
}
uint32_t strX(unsigned t, unsigned n, unsigned imm) {
    return 0xf9000000u | ((imm / 8) << 10) | (n << 5) | t;
}
uint32_t ldrW(unsigned t, unsigned n) {
    return 0xb9400000u | (n << 5) | t;
}
uint32_t strB(unsigned t, unsigned n) {
    return 0x39000000u | (n << 5) | t;
}
// LDUR of 1 << log2Size bytes at a signed offset.
uint32_t ldur(unsigned log2Size, unsigned t, unsigned n, int offset) {
    return (log2Size << 30) | 0x38400000u | ((uint32_t(offset) & 0x1ffu) << 12) | (n << 5) | t;
}
constexpr uint32_t kRet = 0xd65f03c0u;

// Stores beside the code on a page a device watches at one byte go straight to the page: to data
// below the code and above it, on both sides of the watched byte; a store into a decoded instruction
// changes what runs next; only the store of the watched byte goes through the memory system, and the
// core asks the memory system again for nothing.
TEST(A64Core, StoresBesideCodeOnAPageWatchedAtOneByteGoDirect) {
    struct Case {
        const char* what;
        uint64_t watched;
    } cases[] = {
        {"at the start of the page", 0},
        {"between two stores beside the code", 0x804},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WatchedByteMemory memory(c.watched);
        std::vector<uint32_t> words(0x98 / 4, 0);
        const auto at = [&words](uint64_t address) -> uint32_t& { return words[address / 4]; };
        at(0x00) = branch(0x40);
        at(0x08) = movz(11, 2); // the instruction stored over the subroutine's first
        at(0x40) = movz(1, 100);
        at(0x44) = movz(3, 0x10);  // data below the code
        at(0x48) = movz(5, 0x7f8); // data above it: 0x7f8 and 0x808
        at(0x4c) = movz(7, 0);
        at(0x50) = movz(12, 0x90);
        at(0x54) = movz(13, 0x08);
        at(0x58) = strX(1, 3, 0); // the loop
        at(0x5c) = strX(1, 5, 0);
        at(0x60) = strX(1, 5, 16);
        at(0x64) = bl(0x90 - 0x64);
        at(0x68) = 0x8b0b00e7; // add x7, x7, x11
        at(0x6c) = 0xf1000421; // subs x1, x1, #1
        at(0x70) = bne(0x58 - 0x70);
        at(0x74) = ldrW(9, 13);
        at(0x78) = strW(9, 12); // into the decoded subroutine
        at(0x7c) = bl(0x90 - 0x7c);
        at(0x80) = movz(8, uint32_t(c.watched));
        at(0x84) = strB(1, 8); // the watched byte
        at(0x88) = branch(0);
        at(0x90) = movz(11, 1);
        at(0x94) = kRet;
        memory.writeBytes(0, words.data(), words.size() * 4);
        CoreConfig config;
        config.resetPc = 0;
        Core core(memory, config);
        ASSERT_EQ(core.run(1 + 6 + 9 * 100 + 5 + 2), 914u) << core.stopMessage();
        EXPECT_EQ(core.x(7), 100u);
        EXPECT_EQ(core.x(11), 2u) << "the stored instruction ran";
        EXPECT_EQ(memory.written, std::vector<uint64_t>{c.watched});
        for (const uint64_t address : {0x10, 0x7f8, 0x808}) {
            uint64_t value = 0;
            memory.readBytes(address, &value, sizeof value);
            EXPECT_EQ(value, 1u) << address;
        }
        EXPECT_LE(memory.runsAsked, 8u) << "the core keeps what it was told";
        // The store into the subroutine, and the watched byte's through the memory system: the 300
        // stores beside the code drop nothing.
        EXPECT_EQ(core.codeInvalidations(), 2u);
    }
}

// Every access or fetch touching the watched byte goes through the memory system, whatever else the
// page lets through directly: loads that start below it and run over it (up to one ending at it),
// loads of it, and a word holding it that would be fused with the instruction before (two loads, a
// compare and a conditional compare).  Loads that end before it or start after it stay direct.
TEST(A64Core, EveryAccessTouchingAWatchedByteGoesThroughTheMemorySystem) {
    struct Case {
        const char* what;
        uint64_t watched;
        std::vector<uint64_t> fetched;
    } cases[] = {
        {"in the second of two loads", 0x5d, {0x5c}},
        {"in a conditional compare after a compare", 0x6e, {0x6c}},
        {"near the end of the page", 0xffd, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WatchedByteMemory memory(c.watched);
        std::vector<uint32_t> words(0x7c / 4, 0);
        const auto at = [&words](uint64_t address) -> uint32_t& { return words[address / 4]; };
        at(0x00) = branch(0x40);
        at(0x40) = movz(5, uint32_t(c.watched));
        at(0x44) = movz(20, 2);        // two rounds: the second with what the core was told in the first
        at(0x48) = ldur(0, 6, 5, -1);  // below the watched byte
        at(0x4c) = ldur(2, 7, 5, -2);  // over it
        at(0x50) = ldur(3, 9, 5, -7);  // ending at it
        at(0x54) = ldur(3, 10, 5, -8); // ending before it
        at(0x58) = ldur(0, 11, 5, 0);  // the byte itself
        at(0x5c) = ldur(0, 12, 5, 1);  // above it
        at(0x60) = ldur(3, 13, 5, 1);
        at(0x64) = 0xd2800000u; // nop-like: movz x0, #0
        at(0x68) = 0xf100169f;  // cmp x20, #5
        at(0x6c) = 0xfa411a80;  // ccmp x20, #1, #0, ne
        at(0x70) = 0xf1000694;  // subs x20, x20, #1
        at(0x74) = bne(0x48 - 0x74);
        at(0x78) = branch(0);
        memory.writeBytes(0, words.data(), words.size() * 4);
        CoreConfig config;
        config.resetPc = 0;
        Core core(memory, config);
        ASSERT_EQ(core.run(1 + 2 + 2 * 12), 27u) << core.stopMessage();
        const uint64_t w = c.watched;
        EXPECT_EQ(memory.read_, (std::vector<uint64_t>{w - 2, w - 7, w, w - 2, w - 7, w}));
        EXPECT_EQ(memory.fetched, c.fetched);
        uint64_t expected = 0;
        memory.readBytes(w - 7, &expected, 8);
        EXPECT_EQ(core.x(9), expected);
    }
}

} // namespace

namespace {

constexpr uint32_t kIcIallu = 0xd508751fu;   // ic iallu
constexpr uint32_t kIcIalluis = 0xd508711fu; // ic ialluis
constexpr uint32_t kIcIvauX2 = 0xd50b7522u;  // ic ivau, x2
constexpr uint32_t kIsb = 0xd5033fdfu;
constexpr uint32_t kNop = 0xd503201fu;

// Two cores on one memory, as a cluster holds them: a calls the function at 0x1800, runs `op`, calls
// it again; b calls it twice.  IC IVAU and IC IALLUIS reach the other core through the hook, as
// the cluster's does.
struct TwoCores {
    vltest::A64TestMemory memory;
    std::unique_ptr<Core> a, b;
    std::vector<std::pair<uint64_t, uint64_t>> maintained; // what reached the hook

    explicit TwoCores(uint32_t op) {
        memory.map(0, 0x10000);
        const auto code = [this](uint64_t address, std::initializer_list<uint32_t> words) {
            for (uint32_t w : words) {
                memory.writeBytes(address, &w, 4);
                address += 4;
            }
        };
        code(0x1000, {bl(0x800), op, bl(0x800 - 8), branch(0)});
        code(0x2000, {bl(-0x800), bl(-0x800 - 4), branch(0)});
        code(0x1800, {movz(0, 1), kRet});
        CoreConfig config;
        config.resetPc = 0x1000;
        a = std::make_unique<Core>(memory, config);
        config.resetPc = 0x2000;
        b = std::make_unique<Core>(memory, config);
        a->setX(2, 0x1830); // in the function's line
        a->setCodeMaintenanceHook([this](uint64_t address, uint64_t size) {
            maintained.emplace_back(address, size);
            a->invalidateCode(address, size);
            b->invalidateCode(address, size);
        });
    }
    // The function returns 2 from now on, written behind both cores.
    void rewrite() {
        const uint32_t word = movz(0, 2);
        memory.writeBytes(0x1800, &word, 4);
    }
};

} // namespace

// The decoded code stands for the instruction cache: IC IVAU and IC IALLUIS drop it on every core of
// the cluster, IC IALLU on its own core only; without either a core may go on running what it
// decoded (no ISB here).
TEST(A64Core, InstructionCacheMaintenanceReachesTheCoresItShould) {
    struct Case {
        const char* what;
        uint32_t op;
        uint64_t ownResult, otherResult;
        std::vector<std::pair<uint64_t, uint64_t>> maintained;
    } cases[] = {
        {"IC IVAU", kIcIvauX2, 2, 2, {{0x1800, 64}}},
        {"IC IALLUIS", kIcIalluis, 2, 2, {{0, ~uint64_t(0)}}},
        {"IC IALLU", kIcIallu, 2, 1, {}},
        {"NOP", kNop, 1, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TwoCores cores(c.op);
        ASSERT_EQ(cores.a->run(3), 3u) << cores.a->stopMessage();
        ASSERT_EQ(cores.b->run(3), 3u) << cores.b->stopMessage();
        EXPECT_EQ(cores.a->x(0), 1u);
        EXPECT_EQ(cores.b->x(0), 1u);
        cores.rewrite();
        ASSERT_EQ(cores.a->run(4), 4u) << cores.a->stopMessage();
        ASSERT_EQ(cores.b->run(3), 3u) << cores.b->stopMessage();
        EXPECT_EQ(cores.a->x(0), c.ownResult);
        EXPECT_EQ(cores.b->x(0), c.otherResult);
        EXPECT_EQ(cores.maintained, c.maintained);
    }
}

// IC IALLU and IC IALLUIS are not for EL0; IC IVAU is.
TEST(A64Core, InstructionCacheMaintenanceAtEl0) {
    for (const uint32_t op : {kIcIallu, kIcIalluis, kIcIvauX2}) {
        Machine m(0);
        m.code(0x1000, {op, movz(0, 1)});
        m.core->setX(2, 0x1000);
        m.core->run(2);
        EXPECT_EQ(m.core->x(0), op == kIcIvauX2 ? 1u : 0u) << hex8(op);
    }
}

// ISB fetches anew whatever changed behind the core since it was decoded: a word of a decoded
// instruction, a word that newly ends a measured run, code fetched through the memory system.
TEST(A64Core, AnIsbFetchesCodeChangedBehindTheCoreAnew) {
    for (const bool direct : {true, false}) {
        for (const uint32_t op : {kIsb, kNop}) {
            SCOPED_TRACE(std::string(direct ? "direct " : "fetched ") + hex8(op));
            Machine m;
            m.memory.directPages = direct;
            // The function: x0 = 1, x1 += 1, then returns; rewritten to return before adding.
            m.code(0x1000, {bl(0x800), op, bl(0x800 - 8), branch(0)});
            m.code(0x1800, {movz(0, 1), addImm(1, 1, 1), kRet});
            ASSERT_EQ(m.core->run(4), 4u) << m.core->stopMessage();
            const uint32_t words[] = {movz(0, 2), kRet};
            m.memory.writeBytes(0x1800, words, sizeof words);
            ASSERT_EQ(m.core->run(1 + 1 + 2), 4u) << m.core->stopMessage();
            EXPECT_EQ(m.core->x(0), op == kIsb ? 2u : 1u);
            EXPECT_EQ(m.core->pc(), op == kIsb ? 0x100cu : 0x1808u);
        }
    }
}

namespace {

using korctmodel::a64::GenericTimer;

// The timer condition and the output against the count: disabled, one tick before, at and past the
// compare value, masked, and at the ends of the count.
TEST(A64GenericTimer, StatusAndOutputFollowEnableMaskAndCount) {
    struct Case {
        uint64_t control, compare, count;
        uint64_t readControl; // with ISTATUS
        bool asserted;
        bool asks; // asks to be told at the compare value
    };
    const uint64_t top = ~uint64_t(0);
    const Case cases[] = {
        {0, 100, 200, 0, false, false}, // disabled: no status
        {1, 100, 99, 1, false, true},   // one tick before
        {1, 100, 100, 5, true, false},  // at the compare value
        {1, 100, 101, 5, true, false},
        {3, 100, 99, 3, false, false},  // masked: nothing to ask for
        {3, 100, 100, 7, false, false}, // masked: the status without the output
        {2, 100, 100, 2, false, false},
        {1, 0, 0, 5, true, false},
        {1, top, top - 1, 1, false, true},
        {1, top, top, 5, true, false},
        {5, 100, 0, 1, false, true}, // ISTATUS is not kept as written
    };
    for (const Case& c : cases) {
        const GenericTimer timer{c.control & GenericTimer::kWritable, c.compare};
        SCOPED_TRACE(testing::Message() << c.control << " " << c.compare << " " << c.count);
        EXPECT_EQ(timer.readControl(c.count), c.readControl);
        EXPECT_EQ(timer.met(c.count), (c.readControl & GenericTimer::kStatus) != 0);
        EXPECT_EQ(timer.asserted(c.count), c.asserted);
        uint64_t at = 0;
        EXPECT_EQ(timer.assertsAt(c.count, at), c.asks);
        if (c.asks) {
            EXPECT_EQ(at, c.compare);
        }
    }
}

// TVAL reads the low 32 bits of the distance to the compare value and writes it as a signed 32-bit
// number, the upper half ignored.
TEST(A64GenericTimer, TimerValueIsTheSigned32BitDistance) {
    struct Read {
        uint64_t compare, count, value;
    };
    for (const Read& r : {Read{1100, 1000, 100}, Read{1000, 1100, 0xffffff9cu}, Read{0x100000000ull + 1000, 1000, 0},
                          Read{1000, 1000, 0}, Read{999, 1000, 0xffffffffu}}) {
        const GenericTimer timer{1, r.compare};
        EXPECT_EQ(timer.timerValue(r.count), r.value) << r.compare << " " << r.count;
    }
    struct Write {
        uint64_t count, written, compare;
    };
    for (const Write& w : {Write{1000, 100, 1100}, Write{1000, 0xffffffffu, 999}, Write{1000, 0x7fffffffu, 1000 + 0x7fffffffull},
                           Write{0x100000000ull, 0x80000000u, 0x80000000ull}, Write{1000, 0x100000005ull, 1005}}) {
        GenericTimer timer;
        timer.setTimerValue(w.count, w.written);
        EXPECT_EQ(timer.compare, w.compare) << w.count << " " << w.written;
    }
}

constexpr uint32_t kCntvTval = Core::sysReg(3, 3, 14, 3, 0);
constexpr uint32_t kCntvCtl = Core::sysReg(3, 3, 14, 3, 1);
constexpr uint32_t kCntvCval = Core::sysReg(3, 3, 14, 3, 2);
constexpr uint32_t kCntpTval = Core::sysReg(3, 3, 14, 2, 0);
constexpr uint32_t kCntpCtl = Core::sysReg(3, 3, 14, 2, 1);
constexpr uint32_t kCntpCval = Core::sysReg(3, 3, 14, 2, 2);
constexpr uint32_t kCntfrq = Core::sysReg(3, 3, 14, 0, 0);
constexpr uint32_t kCntpct = Core::sysReg(3, 3, 14, 0, 1);
constexpr uint32_t kCntvct = Core::sysReg(3, 3, 14, 0, 2);
constexpr uint32_t kCntkctl = Core::sysReg(3, 0, 14, 1, 0);
constexpr uint32_t kDaif = Core::sysReg(3, 3, 4, 2, 1);

uint64_t readRegister(Core& core, uint32_t reg) {
    uint64_t value = ~uint64_t(0);
    EXPECT_TRUE(core.readSystemRegister(reg, value)) << std::hex << reg;
    return value;
}

// The timer registers compare with the counter the core reads; every write of a timer's control or
// compare value calls the timer hook, and a reset turns both timers off.
TEST(A64Core, TimerRegistersCompareWithTheCounterAndTellTheHook) {
    Machine m;
    uint64_t count = 1000;
    unsigned hooks = 0;
    m.core->setCounterSource([&count] { return count; });
    m.core->setTimerHook([&hooks] { ++hooks; });
    ASSERT_TRUE(m.core->writeSystemRegister(kCntvTval, 500));
    EXPECT_EQ(hooks, 1u);
    EXPECT_EQ(readRegister(*m.core, kCntvCval), 1500u);
    ASSERT_TRUE(m.core->writeSystemRegister(kCntvCtl, 1 | 4)); // ISTATUS is read only
    EXPECT_EQ(hooks, 2u);
    EXPECT_EQ(readRegister(*m.core, kCntvCtl), 1u);
    EXPECT_EQ(readRegister(*m.core, kCntvTval), 500u);
    count = 1499;
    EXPECT_FALSE(m.core->timer(Core::TimerKind::Virtual).asserted(count));
    count = 1500;
    EXPECT_EQ(readRegister(*m.core, kCntvCtl), 5u);
    EXPECT_TRUE(m.core->timer(Core::TimerKind::Virtual).asserted(count));
    count = 1501;
    EXPECT_EQ(readRegister(*m.core, kCntvTval), 0xffffffffu);
    ASSERT_TRUE(m.core->writeSystemRegister(kCntvCtl, 3));
    EXPECT_EQ(readRegister(*m.core, kCntvCtl), 7u);
    EXPECT_FALSE(m.core->timer(Core::TimerKind::Virtual).asserted(count));

    ASSERT_TRUE(m.core->writeSystemRegister(kCntpCval, 2000));
    ASSERT_TRUE(m.core->writeSystemRegister(kCntpCtl, 1));
    EXPECT_EQ(hooks, 5u);
    EXPECT_EQ(readRegister(*m.core, kCntpTval), 499u);
    uint64_t at = 0;
    EXPECT_TRUE(m.core->timer(Core::TimerKind::Physical).assertsAt(count, at));
    EXPECT_EQ(at, 2000u);
    ASSERT_TRUE(m.core->writeSystemRegister(kCntpTval, 10));
    EXPECT_EQ(readRegister(*m.core, kCntpCval), 1511u);

    // CNTFRQ_EL0 keeps 32 bits; the counters are read only.
    ASSERT_TRUE(m.core->writeSystemRegister(kCntfrq, 0x100001234ull));
    EXPECT_EQ(readRegister(*m.core, kCntfrq), 0x1234u);
    EXPECT_FALSE(m.core->writeSystemRegister(kCntvct, 1));
    EXPECT_FALSE(m.core->writeSystemRegister(kCntpct, 1));
    EXPECT_EQ(hooks, 6u);

    m.core->reset();
    EXPECT_EQ(readRegister(*m.core, kCntvCtl), 0u);
    EXPECT_EQ(readRegister(*m.core, kCntpCtl), 0u);
    EXPECT_EQ(readRegister(*m.core, kCntfrq), CoreConfig{}.counterFrequency);
}

// At EL0 the counters, the frequency and each timer are reachable as CNTKCTL_EL1 allows (the program
// sets it at EL1 and returns to EL0 for the read); a refused one stops the core.
TEST(A64Core, El0ReachesTheCountersAndTimersAsCntkctlAllows) {
    struct Case {
        uint64_t cntkctl;
        uint32_t reg;
        bool reached;
    };
    const Case cases[] = {
        {0x3, kCntvct, true},     {0x1, kCntvct, false},    {0x2, kCntpct, false},    {0x1, kCntpct, true},
        {0x0, kCntfrq, false},    {0x2, kCntfrq, true},     {0x1, kCntfrq, true},     {0x100, kCntvCtl, true},
        {0x200, kCntvCtl, false}, {0x200, kCntpTval, true}, {0x100, kCntpCval, false}, {0x3, kCntvCval, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cntkctl << " " << c.reg);
        Machine m;
        m.code(0x1000, {msr(kCntkctl, 1), msr(kSpsrEl1, 31), msr(kElrEl1, 2), kEret, mrs(3, c.reg)});
        m.core->setX(1, c.cntkctl);
        m.core->setX(2, 0x1010);
        EXPECT_EQ(m.core->run(5), c.reached ? 5u : 4u);
        EXPECT_EQ(m.core->currentEl(), 0u);
        EXPECT_EQ(m.core->state(), c.reached ? CoreState::Running : CoreState::Stopped);
    }
    // Out of reset EL0 reads the counters and the frequency.
    EXPECT_EQ(readRegister(*Machine().core, kCntkctl), Core::kCntkctlReset);
}

enum class Source { Irq, Fiq, IrqNmi, FiqNmi, SError };

void raise(Core& core, Source source) {
    switch (source) {
    case Source::Irq:
        return core.setInterruptLines(true, false);
    case Source::Fiq:
        return core.setInterruptLines(false, true);
    case Source::IrqNmi:
        return core.setNmiLines(true, false);
    case Source::FiqNmi:
        return core.setNmiLines(false, true);
    case Source::SError:
        return core.setSErrorLine(true);
    }
}

// Each asynchronous exception against the masks: taken to its vector of the table the exception
// level and stack pointer select (ELR the interrupted instruction, ESR the SError's syndrome and
// left alone by IRQ and FIQ), or not taken.
TEST(A64Core, AsynchronousExceptionsTakeTheirVectorsAsTheMasksSay) {
    struct Case {
        Source source;
        unsigned el;
        bool spx;
        uint32_t daif;
        int64_t vector; // -1: not taken
    };
    constexpr uint32_t kAll = 0x3c0, kA = 0x100, kI = 0x80, kF = 0x40;
    const Case cases[] = {
        {Source::Irq, 1, true, 0, 0x280},          {Source::Irq, 1, true, kI, -1},
        {Source::Irq, 1, true, kAll & ~kI, 0x280}, {Source::Fiq, 1, true, 0, 0x300},
        {Source::Fiq, 1, true, kF, -1},            {Source::Irq, 1, false, 0, 0x080},
        {Source::IrqNmi, 1, true, kAll, 0x280},    {Source::FiqNmi, 1, true, kAll, 0x300},
        {Source::IrqNmi, 1, false, kAll, 0x080},   {Source::SError, 1, true, 0, 0x380},
        {Source::SError, 1, true, kA, -1},         {Source::SError, 1, true, kAll & ~kA, 0x380},
        {Source::SError, 1, false, 0, 0x180},      {Source::SError, 0, false, 0, 0x580},
        {Source::Irq, 0, false, 0, 0x480},         {Source::FiqNmi, 0, false, kAll, 0x500},
    };
    constexpr uint32_t kMarker = 0x1234;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.source) << " EL" << c.el << (c.spx ? "h" : "t") << " daif "
                                        << std::hex << c.daif);
        Machine m(1);
        ASSERT_TRUE(m.core->writeSystemRegister(kVbarEl1, 0x4000));
        ASSERT_TRUE(m.core->writeSystemRegister(kEsrEl1, kMarker));
        // EL0 by an ERET to the code with PSTATE.DAIF as the case says.
        m.code(0x800, {msr(kSpsrEl1, 1), msr(kElrEl1, 2), kEret});
        m.core->setPc(0x800);
        m.core->setX(1, c.daif | (c.el << 2) | (c.spx ? 1 : 0));
        m.core->setX(2, 0x1000);
        ASSERT_EQ(m.core->run(3), 3u);
        m.code(0x1000, {addImm(3, 3, 1), addImm(3, 3, 1), addImm(3, 3, 1)});
        for (uint64_t vector = 0x4000; vector < 0x4800; vector += 0x80)
            m.code(vector, {addImm(9, 9, 1)});
        raise(*m.core, c.source);
        EXPECT_EQ(m.core->run(1), 1u);
        if (c.vector < 0) {
            EXPECT_EQ(m.core->pc(), 0x1004u);
            EXPECT_EQ(readRegister(*m.core, kEsrEl1), kMarker);
            continue;
        }
        EXPECT_EQ(m.core->pc(), 0x4000u + uint64_t(c.vector) + 4);
        EXPECT_EQ(readRegister(*m.core, kElrEl1), 0x1000u);
        EXPECT_EQ(readRegister(*m.core, kSpsrEl1), c.daif | (c.el << 2) | (c.spx ? 1u : 0u));
        EXPECT_EQ(readRegister(*m.core, kDaif), kAll);
        EXPECT_EQ(readRegister(*m.core, kEsrEl1), c.source == Source::SError ? Core::kSErrorSyndrome : kMarker);
        EXPECT_EQ(m.core->x(3), 0u);
    }
}

// An SError is made pending by the input's assertion and taken once: held while PSTATE.A is set, taken
// when it is cleared, and not again while the input stays asserted; a WFI does not wait while one is
// pending, masked or not.
TEST(A64Core, AnSErrorIsPendingFromItsAssertionUntilTaken) {
    Machine m;
    m.code(0x1000, {kWfi, addImm(3, 3, 1), msr(kDaif, 31), addImm(3, 3, 1), addImm(3, 3, 1), branch(0)});
    m.code(0x4380, {addImm(4, 4, 1), kEret});
    ASSERT_TRUE(m.core->writeSystemRegister(kVbarEl1, 0x4000));
    m.core->setSErrorLine(true);
    EXPECT_TRUE(m.core->serrorPending());
    m.core->setSErrorLine(false); // a pulse is enough
    EXPECT_EQ(m.core->run(2), 2u); // PSTATE.A is set out of reset: no wait, nothing taken
    EXPECT_EQ(m.core->state(), CoreState::Running);
    EXPECT_EQ(m.core->x(4), 0u);
    EXPECT_EQ(m.core->run(1 + 2 + 1), 4u); // DAIF cleared, then the handler, then on
    EXPECT_EQ(m.core->x(4), 1u);
    EXPECT_FALSE(m.core->serrorPending());
    EXPECT_EQ(m.core->x(3), 2u);
    m.core->setSErrorLine(true);
    EXPECT_EQ(m.core->run(3), 3u);
    EXPECT_EQ(m.core->x(4), 2u);
    EXPECT_EQ(m.core->run(3), 3u); // still asserted: not taken again
    EXPECT_EQ(m.core->x(4), 2u);
    m.core->reset();
    EXPECT_FALSE(m.core->serrorPending());
}

// An NMI is taken whatever PSTATE.I and F say, but not while an exception is handled: it waits for the
// handler's ERET.  A WFI does not wait while one is asked for.
TEST(A64Core, NmisWaitForTheEretOfTheExceptionBeingHandled) {
    Machine m;
    ASSERT_TRUE(m.core->writeSystemRegister(kVbarEl1, 0x4000));
    m.code(0x1000, {svc(1), addImm(3, 3, 1), kWfi, addImm(3, 3, 1)});
    m.code(0x4200, {addImm(5, 5, 1), addImm(5, 5, 1), kEret});
    m.code(0x4280, {mrs(6, kElrEl1), branch(0)});
    EXPECT_EQ(m.core->run(2), 2u); // the SVC and the handler's first instruction
    m.core->setNmiLines(true, false);
    EXPECT_EQ(m.core->run(2), 2u); // the rest of the handler, ERET included
    EXPECT_EQ(m.core->x(5), 2u);
    EXPECT_EQ(m.core->pc(), 0x1004u);
    EXPECT_EQ(m.core->run(1), 1u); // taken at once after the ERET
    EXPECT_EQ(m.core->x(6), 0x1004u);
    EXPECT_EQ(m.core->x(3), 0u);

    Machine w;
    w.code(0x1000, {kWfi, addImm(3, 3, 1)});
    w.core->setNmiLines(false, true);
    ASSERT_TRUE(w.core->writeSystemRegister(kVbarEl1, 0x4000));
    w.code(0x4300, {svc(0)});
    w.code(0x4200, {addImm(7, 7, 1), branch(0)});
    // The FIQ NMI is taken before the WFI; its handler's SVC is taken within it.
    EXPECT_EQ(w.core->run(3), 3u);
    EXPECT_EQ(w.core->x(7), 1u);
    EXPECT_EQ(w.core->state(), CoreState::Running);
}

// All five asynchronous sources asked at once are taken one after the other in the documented order
// (FIQ NMI, IRQ NMI, SError, FIQ, IRQ), each source lowered once its handler has run: the vector
// counts tell which came.
TEST(A64Core, AsynchronousSourcesAskedAtOnceAreTakenInOrder) {
    Machine m;
    ASSERT_TRUE(m.core->writeSystemRegister(kVbarEl1, 0x4000));
    m.code(0x1000, {msr(kDaif, 31), addImm(3, 3, 1), branch(0)});
    m.code(0x4280, {addImm(10, 10, 1), kEret}); // IRQ
    m.code(0x4300, {addImm(11, 11, 1), kEret}); // FIQ
    m.code(0x4380, {addImm(12, 12, 1), kEret}); // SError
    ASSERT_EQ(m.core->run(1), 1u); // PSTATE.DAIF cleared
    m.core->setInterruptLines(true, true);
    m.core->setNmiLines(true, true);
    m.core->setSErrorLine(true);
    struct Step {
        const char* what;
        unsigned irq, fiq, serror; // the vector counts after it
        std::function<void()> lower;
    };
    const Step steps[] = {
        {"FIQ NMI", 0, 1, 0, [&] { m.core->setNmiLines(true, false); }},
        {"IRQ NMI", 1, 1, 0, [&] { m.core->setNmiLines(false, false); }},
        {"SError", 1, 1, 1, [] {}},
        {"FIQ", 1, 2, 1, [&] { m.core->setInterruptLines(true, false); }},
        {"IRQ", 2, 2, 1, [&] { m.core->setInterruptLines(false, false); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(m.core->run(2), 2u); // taken, its handler's count and ERET
        EXPECT_EQ(m.core->x(10), step.irq);
        EXPECT_EQ(m.core->x(11), step.fiq);
        EXPECT_EQ(m.core->x(12), step.serror);
        step.lower();
    }
    EXPECT_EQ(m.core->run(1), 1u);
    EXPECT_EQ(m.core->x(3), 1u); // nothing more is taken
}

} // namespace

namespace {

// A device at 0x9000 whose every access lets "the others" run first: here they drop all decoded code,
// as another core's IC IALLUIS does while this core waits inside the access.
struct WaitingDevice : vltest::A64TestMemory {
    std::function<void()> meanwhile;
    uint64_t stored = 0;
    static bool inDevice(uint64_t address) { return address >= 0x9000 && address < 0xa000; }
    bool read(uint64_t address, unsigned size, void* data) override {
        if (!inDevice(address)) return A64TestMemory::read(address, size, data);
        if (meanwhile) meanwhile();
        // Each doubleword of the access reads as its own address says (a pair is one access of 16).
        for (unsigned at = 0; at < size; at += 8) {
            const uint64_t value = 0x1122334455667788ull + address + at;
            std::memcpy(static_cast<uint8_t*>(data) + at, &value, std::min(8u, size - at));
        }
        return true;
    }
    bool write(uint64_t address, unsigned size, const void* data) override {
        if (!inDevice(address)) return A64TestMemory::write(address, size, data);
        if (meanwhile) meanwhile();
        stored = 0;
        std::memcpy(&stored, data, size);
        return true;
    }
};

} // namespace

// Code maintenance of another core, while this one waits inside a load or store of a device, resets
// the instruction's slot in place: every kind of access still writes the registers its instruction
// names (here X0 must stay as it was), with its write-back, on every path.
TEST(A64Core, CodeDroppedWhileAnAccessWaitsChangesNoOtherRegister) {
    constexpr uint64_t kSentinel = 0x5e5e5e5eull;
    constexpr uint64_t kBase = 0x9000;
    const auto loaded = [](uint64_t address) { return 0x1122334455667788ull + address; };
    const struct Case {
        const char* what;
        std::vector<uint32_t> code;
        unsigned instructions;
        std::vector<std::pair<unsigned, uint64_t>> registers; // after the run
        uint64_t stored;                                       // the device's last store (a pair's whole), 0: none
    } cases[] = {
        {"ldr w5, [x1]", {0xb9400025u}, 1, {{5, uint32_t(loaded(kBase))}, {1, kBase}}, 0},
        {"ldr x5, [x1], #8", {0xf8408425u}, 1, {{5, loaded(kBase)}, {1, kBase + 8}}, 0},
        {"ldrsw x5, [x1, #4]", {0xb9800425u}, 1, {{5, uint64_t(int64_t(int32_t(uint32_t(loaded(kBase + 4)))))}}, 0},
        {"ldr w5, [x1, x2]", {0xb8626825u}, 1, {{5, uint32_t(loaded(kBase + 16))}}, 0},
        {"ldr w5, [x1]; cbz w5", {0xb9400025u, 0x34000045u}, 2, {{5, uint32_t(loaded(kBase))}}, 0},
        {"ldp w5, w6, [x1]", {0x29401825u}, 1,
         {{5, uint32_t(loaded(kBase))}, {6, uint32_t(loaded(kBase) >> 32)}}, 0},
        {"ldp x5, x6, [x1], #16", {0xa8c11825u}, 1,
         {{5, loaded(kBase)}, {6, loaded(kBase + 8)}, {1, kBase + 16}}, 0},
        {"ldxr w5, [x1]", {0x885f7c25u}, 1, {{5, uint32_t(loaded(kBase))}}, 0},
        {"ldxp x5, x6, [x1]", {0xc87f1825u}, 1, {{5, loaded(kBase)}, {6, loaded(kBase + 8)}}, 0},
        {"ldar w5, [x1]", {0x88dffc25u}, 1, {{5, uint32_t(loaded(kBase))}}, 0},
        {"str w5, [x1], #4", {0xb8004425u}, 1, {{1, kBase + 4}}, 0x55},
        {"stp w5, w6, [x1], #8", {0x28811825u}, 1, {{1, kBase + 8}}, 0x6600000055},
        {"ldxr w8, [x1]; stxr w7, w5, [x1]", {0x885f7c28u, 0x88077c25u}, 2, {{7, 0}}, 0x55},
        {"stlr w5, [x1]", {0x889ffc25u}, 1, {{1, kBase}}, 0x55},
        {"mrs x5, cntvct_el0", {0xd53be045u}, 1, {{5, 777}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WaitingDevice memory;
        memory.map(0, 0x8000);
        CoreConfig config;
        config.resetPc = 0x1000;
        Core core(memory, config);
        uint64_t address = 0x1000;
        for (uint32_t word : c.code) {
            memory.writeBytes(address, &word, 4);
            address += 4;
        }
        memory.meanwhile = [&core] { core.invalidateCode(0, ~uint64_t(0)); };
        core.setCounterSource([&core] {
            core.invalidateCode(0, ~uint64_t(0));
            return uint64_t(777);
        });
        core.setX(0, kSentinel);
        core.setX(1, kBase);
        core.setX(2, 16);
        core.setX(5, 0x55);
        core.setX(6, 0x66);
        core.setX(7, 9);
        ASSERT_EQ(core.run(c.instructions), c.instructions) << core.stopMessage();
        EXPECT_EQ(core.x(0), kSentinel);
        for (const auto& [reg, value] : c.registers)
            EXPECT_EQ(core.x(reg), value) << "x" << reg;
        if (c.stored) {
            EXPECT_EQ(memory.stored, c.stored);
        }
        EXPECT_EQ(core.pc(), 0x1000u + 4 * c.code.size());
    }
}

namespace {

// Memory whose writes behind the cores are told by hand: an ISB compares only when told.
struct ToldMemory : vltest::A64TestMemory {
    uint64_t behind = 0;
    uint64_t writesBehind() override { return behind; }
};

// Two cores on one memory, of one share unless `shared` is false: a starts at 0x1000, b at `bStart`.
struct CoresOfOneShare {
    ToldMemory memory;
    korctmodel::a64::CodeShare share; // outlives the cores, which leave it as they go
    std::unique_ptr<Core> a, b;
    explicit CoresOfOneShare(uint64_t bStart, bool direct = true, bool shared = true) {
        memory.directPages = direct;
        memory.map(0, 0x10000);
        CoreConfig config;
        config.resetPc = 0x1000;
        a = std::make_unique<Core>(memory, config);
        config.resetPc = bStart;
        b = std::make_unique<Core>(memory, config);
        if (shared) {
            a->joinCodeShare(share, 0);
            b->joinCodeShare(share, 1);
        }
    }
    void code(uint64_t address, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            memory.writeBytes(address, &w, 4);
            address += 4;
        }
    }
};

} // namespace

// Two cores of one share: a calls the function at 0x1800 in a loop, b stores a new instruction over it
// (str w3, [x4]) with no cache maintenance and no ISB; a's next call runs the new instruction, whether
// b holds code in the function's page (its store at 0x1900 there) or not (at 0x3000), and whether the
// function's page is direct or fetched.  Without the share, a would run its old copy.
TEST(A64Core, AStoreIntoAnotherCoresCodeDropsItAtOnce) {
    for (const bool direct : {true, false}) {
        for (const uint64_t writer : {uint64_t(0x1900), uint64_t(0x3000)}) {
            for (const bool shared : {true, false}) {
                SCOPED_TRACE(std::string(direct ? "direct" : "fetched") + (writer == 0x1900 ? ", writer beside" : "") +
                             (shared ? ", shared" : ", alone"));
                CoresOfOneShare m(writer, direct, shared);
                Core &a = *m.a, &b = *m.b;
                m.code(0x1000, {bl(0x800), branch(-4)});
                m.code(0x1800, {movz(0, 1), kRet});
                m.code(writer, {strW(3, 4), branch(0)});
                ASSERT_EQ(a.run(4), 4u) << a.stopMessage(); // bl, mov, ret, b: decoded
                EXPECT_EQ(a.x(0), 1u);
                b.setX(3, movz(0, 2));
                b.setX(4, 0x1800);
                ASSERT_EQ(b.run(1), 1u) << b.stopMessage();
                ASSERT_EQ(a.run(3), 3u) << a.stopMessage();
                EXPECT_EQ(a.x(0), shared ? 2u : 1u);
                EXPECT_EQ(m.memory.behind, 0u);
            }
        }
    }
}

// Stores that reach another core's code only in their second doubleword (a doubleword store across two
// doublewords, a pair of words across two, a pair of doublewords): b's store changes the instruction at
// 0x1808 that a decoded and leaves the doubleword before it, which a does not watch, as it was; a's
// next call runs the new instruction.
TEST(A64Core, AStoreReachingAnotherCoresCodeInItsSecondDoublewordDropsIt) {
    struct Case {
        const char* what;
        uint32_t store;    // of x3 (w3) and x5 (w5) at [x4]
        uint64_t address;  // x4
        uint64_t low, high; // x3, x5
    };
    const uint64_t newCode = movz(0, 2), ret = kRet;
    const Case cases[] = {
        {"str x3, [x4]", 0xf9000083u, 0x1804, newCode << 32, 0},
        {"stp w3, w5, [x4]", 0x29001483u, 0x1804, 0, newCode},
        {"stp x3, x5, [x4]", 0xa9001483u, 0x1800, 0, newCode | ret << 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoresOfOneShare m(0x3000);
        Core &a = *m.a, &b = *m.b;
        m.code(0x1000, {bl(0x808), branch(-4)});
        m.code(0x1808, {movz(0, 1), kRet});
        m.code(0x3000, {c.store, branch(0)});
        ASSERT_EQ(a.run(4), 4u) << a.stopMessage();
        EXPECT_EQ(a.x(0), 1u);
        b.setX(3, c.low);
        b.setX(4, c.address);
        b.setX(5, c.high);
        ASSERT_EQ(b.run(1), 1u) << b.stopMessage();
        ASSERT_EQ(a.run(3), 3u) << a.stopMessage();
        EXPECT_EQ(a.x(0), 2u);
    }
}

// A reservation the run loop ends (a quantum boundary: clearExclusiveMonitor) sets the event register:
// the WFE after the failed store-exclusive goes on.  A core that sleeps in WFE on a reservation keeps
// it across a boundary, and another core's store into the reserved granule (64 bytes) wakes it; a store
// beside the granule does not.
TEST(A64Core, TheEndOfAReservationIsAnEvent) {
    constexpr uint32_t kLdaxr = 0x885ffc41u; // ldaxr w1, [x2]
    constexpr uint32_t kStxr = 0x88037c44u;  // stxr w3, w4, [x2]
    constexpr uint32_t kWfe = 0xd503205fu;
    constexpr uint32_t kStlr = 0x889ffc83u;  // stlr w3, [x4]
    {
        Machine m;
        m.code(0x1000, {kLdaxr, kStxr, kWfe, addImm(5, 5, 1)});
        m.core->setX(2, 0x2000);
        ASSERT_EQ(m.core->run(1), 1u);
        m.core->clearExclusiveMonitor();
        ASSERT_EQ(m.core->run(3), 3u);
        EXPECT_EQ(m.core->x(3), 1u); // the store-exclusive failed
        EXPECT_EQ(m.core->state(), CoreState::Running);
        EXPECT_EQ(m.core->x(5), 1u);
    }
    for (const uint64_t stored : {uint64_t(0x2038), uint64_t(0x2040)}) {
        SCOPED_TRACE(stored);
        CoresOfOneShare m(0x3000);
        Core &a = *m.a, &b = *m.b;
        m.code(0x1000, {kLdaxr, kWfe, addImm(5, 5, 1)});
        m.code(0x3000, {kStlr});
        unsigned woken = 0;
        a.setWakeHook([&woken] { ++woken; });
        a.setX(2, 0x2000);
        ASSERT_EQ(a.run(2), 2u);
        ASSERT_EQ(a.state(), CoreState::WaitingForInterrupt);
        a.clearExclusiveMonitor(); // the boundary before b's quantum
        b.setX(3, 1);
        b.setX(4, stored);
        ASSERT_EQ(b.run(1), 1u) << b.stopMessage();
        const bool inGranule = stored < 0x2040;
        EXPECT_EQ(a.state(), inGranule ? CoreState::Running : CoreState::WaitingForInterrupt);
        EXPECT_EQ(woken, inGranule ? 1u : 0u);
    }
}

// ISB compares the decoded code with memory only when the memory says it was written behind the cores
// since the last ISB: a write behind them that the memory does not tell of is not seen.
TEST(A64Core, AnIsbComparesOnlyWhenMemoryWasWrittenBehind) {
    for (const bool told : {true, false}) {
        SCOPED_TRACE(told ? "told" : "not told");
        ToldMemory memory;
        memory.map(0, 0x10000);
        const uint32_t words[] = {bl(0x800), kIsb, bl(0x800 - 8), branch(0)};
        memory.writeBytes(0x1000, words, sizeof words);
        const uint32_t function[] = {movz(0, 1), kRet};
        memory.writeBytes(0x1800, function, sizeof function);
        CoreConfig config;
        config.resetPc = 0x1000;
        Core core(memory, config);
        ASSERT_EQ(core.run(4), 4u) << core.stopMessage(); // bl, mov, ret, isb
        const uint32_t rewritten = movz(0, 2);
        memory.writeBytes(0x1800, &rewritten, 4);
        if (told) ++memory.behind;
        ASSERT_EQ(core.run(3), 3u) << core.stopMessage(); // bl, mov, ret
        EXPECT_EQ(core.x(0), 1u) << "no ISB ran since the write";
        core.setPc(0x1004);
        ASSERT_EQ(core.run(4), 4u) << core.stopMessage(); // isb, bl, mov, ret
        EXPECT_EQ(core.x(0), told ? 2u : 1u);
    }
}
