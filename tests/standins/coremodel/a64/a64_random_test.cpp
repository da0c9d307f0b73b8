// Randomised instruction sequences, assembled by the cross assembler and run by the interpreter and
// by qemu-aarch64.  Every sequence loads all registers and the flags from its own slot of memory,
// runs its instructions (data processing, loads and stores on a buffer of its own, branches,
// exclusives, system registers) and stores every register and the flags back; the program finally
// writes all slots to stdout.  Register files and memory must agree byte for byte.

#include "tests/support/a64_user_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <sstream>

namespace {

constexpr unsigned kSlotSize = 512;     // 31 registers and the flags, then a 256-byte data buffer
constexpr unsigned kBufferCenter = 384; // x28 points here; accesses stay within the buffer

std::string hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, v);
    return text;
}

class SequenceWriter {
public:
    explicit SequenceWriter(uint64_t seed) : rng_(seed) {}

    // The assembly text of a program with `count` sequences of `length` instruction forms each.
    std::string program(unsigned count, unsigned length) {
        std::ostringstream data;
        text_ << "    .text\n    .global _start\n_start:\n";
        data << "    .data\n    .balign 16\nslots:\n";
        sequences_.clear();
        for (unsigned s = 0; s < count; ++s) {
            body_.str("");
            literals_.str("");
            literalCount_ = 0;
            seq_ = s;
            for (unsigned k = 0; k < length; ++k)
                randomForm();
            sequences_.push_back(body_.str());
            text_ << "seq_" << s << ":\n";
            text_ << "    adrp x0, slot_" << s << "\n    add x0, x0, :lo12:slot_" << s
                  << "\n    mov sp, x0\n";
            text_ << "    ldr x1, [sp, #248]\n    msr nzcv, x1\n";
            for (unsigned r = 0; r < 30; r += 2)
                text_ << "    ldp x" << r << ", x" << r + 1 << ", [sp, #" << r * 8 << "]\n";
            text_ << "    ldr x30, [sp, #240]\n    add x28, sp, #" << kBufferCenter << "\n";
            text_ << body_.str();
            for (unsigned r = 0; r < 30; r += 2)
                text_ << "    stp x" << r << ", x" << r + 1 << ", [sp, #" << r * 8 << "]\n";
            text_ << "    str x30, [sp, #240]\n    mrs x0, nzcv\n    str x0, [sp, #248]\n";
            text_ << "    b seq_" << s + 1 << "\n    .balign 8\n" << literals_.str();

            data << "slot_" << s << ":\n";
            for (unsigned r = 0; r < 31; ++r)
                data << "    .quad " << hex(initialValue()) << "\n";
            data << "    .quad " << hex(uint64_t(rng_() & 15) << 28) << "\n";
            for (unsigned b = 0; b < 256; b += 8)
                data << "    .quad " << hex(rng_()) << "\n";
        }
        text_ << "seq_" << count << ":\n";
        text_ << "    mov x0, #1\n    adrp x1, slots\n    add x1, x1, :lo12:slots\n    ldr x2, ="
              << count * kSlotSize
              << "\n    mov x8, #64\n    svc #0\n    mov x0, #0\n    mov x8, #93\n    svc #0\n    .ltorg\n";
        return text_.str() + data.str();
    }

    const std::string& sequence(unsigned index) const { return sequences_.at(index); }

private:
    unsigned pick(unsigned n) { return unsigned(rng_() % n); }
    int range(int lo, int hi) { return lo + int(rng_() % uint64_t(hi - lo + 1)); }
    bool coin() { return rng_() & 1; }

    uint64_t initialValue() {
        static const uint64_t special[] = {0,
                                           1,
                                           ~uint64_t(0),
                                           uint64_t(1) << 63,
                                           0x7fffffffffffffffull,
                                           0x80000000ull,
                                           0x7fffffffull,
                                           0xffffffffull,
                                           0xffffffff80000000ull,
                                           2};
        switch (pick(4)) {
        case 0:
            return special[pick(sizeof special / sizeof special[0])];
        case 1:
            return uint64_t(int64_t(range(-300, 300)));
        case 2:
            return rng_() & 0xffffffffull;
        default:
            return rng_();
        }
    }

    // Data registers: never x26/x27 (address scratch), x28 (buffer base) or sp.
    unsigned dataReg() {
        static const unsigned regs[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                        14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 29, 30};
        return regs[pick(sizeof regs / sizeof regs[0])];
    }
    std::string reg(bool x, unsigned n) { return (x ? "x" : "w") + std::to_string(n); }
    std::string dst(bool x) { return reg(x, dataReg()); }
    std::string src(bool x) {
        if (pick(16) == 0) return x ? "xzr" : "wzr";
        const unsigned r = pick(10) == 0 ? 26 + pick(2) : dataReg();
        return reg(x, r);
    }
    std::string srcNoZr(bool x) { return reg(x, pick(10) == 0 ? 26 + pick(2) : dataReg()); }
    // Stored registers of accesses that write back x27 (overlap would be unpredictable).
    std::string srcNoScratch(bool x) { return pick(16) == 0 ? (x ? "xzr" : "wzr") : reg(x, dataReg()); }
    std::string cond(bool allowAl = true) {
        static const char* conds[] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                      "hi", "ls", "ge", "lt", "gt", "le", "al"};
        return conds[pick(allowAl ? 15 : 14)];
    }
    std::string label() { return "L" + std::to_string(seq_) + "_" + std::to_string(labelCount_++); }
    void emit(const std::string& line) { body_ << "    " << line << "\n"; }

    uint64_t bitmaskImmediate(bool x) {
        const unsigned maxLog = x ? 6 : 5;
        const unsigned esize = 1u << range(1, int(maxLog));
        const unsigned ones = unsigned(range(1, int(esize) - 1));
        const unsigned rot = pick(esize);
        const uint64_t emask = esize == 64 ? ~uint64_t(0) : (uint64_t(1) << esize) - 1;
        uint64_t elem = (uint64_t(1) << ones) - 1;
        if (rot) elem = ((elem >> rot) | (elem << (esize - rot))) & emask;
        uint64_t v = 0;
        for (unsigned i = 0; i < (x ? 64u : 32u); i += esize)
            v |= elem << i;
        return v;
    }

    // One instruction or a small group that belongs together.
    void randomForm() {
        const bool x = coin();
        const unsigned size = x ? 64 : 32;
        switch (pick(40)) {
        case 0:
        case 1: {
            static const char* ops[] = {"add", "sub", "adds", "subs"};
            const unsigned op = pick(4);
            const std::string rn = pick(8) == 0 ? (x ? "sp" : "wsp") : srcNoZr(x);
            const std::string rd = op >= 2 && pick(4) == 0 ? (x ? "xzr" : "wzr") : dst(x);
            emit(std::string(ops[op]) + " " + rd + ", " + rn + ", #" + std::to_string(pick(4096)) +
                 (coin() ? ", lsl #12" : ""));
            return;
        }
        case 2: {
            static const char* ops[] = {"and", "orr", "eor", "ands"};
            emit(std::string(ops[pick(4)]) + " " + dst(x) + ", " + src(x) + ", #" + hex(bitmaskImmediate(x)));
            return;
        }
        case 3: {
            static const char* ops[] = {"movz", "movn", "movk"};
            emit(std::string(ops[pick(3)]) + " " + dst(x) + ", #" + std::to_string(pick(65536)) + ", lsl #" +
                 std::to_string(16 * pick(x ? 4 : 2)));
            return;
        }
        case 4:
            if (coin())
                emit("adr " + dst(true) + ", . + " + std::to_string(range(-100000, 100000)));
            else
                emit("adrp " + dst(true) + ", slot_" + std::to_string(seq_));
            return;
        case 5: {
            static const char* ops[] = {"ubfm", "sbfm", "bfm"};
            emit(std::string(ops[pick(3)]) + " " + dst(x) + ", " + src(x) + ", #" +
                 std::to_string(pick(size)) + ", #" + std::to_string(pick(size)));
            return;
        }
        case 6: {
            const unsigned lsb = pick(size);
            const unsigned width = unsigned(range(1, int(size - lsb)));
            static const char* ops[] = {"ubfx", "sbfx", "bfxil", "bfi", "ubfiz", "sbfiz"};
            emit(std::string(ops[pick(6)]) + " " + dst(x) + ", " + src(x) + ", #" + std::to_string(lsb) +
                 ", #" + std::to_string(width));
            return;
        }
        case 7: {
            static const char* ops[] = {"lsl", "lsr", "asr", "ror"};
            emit(std::string(ops[pick(4)]) + " " + dst(x) + ", " + src(x) + ", #" +
                 std::to_string(pick(size)));
            return;
        }
        case 8:
            switch (pick(4)) {
            case 0:
                emit(std::string(coin() ? "sxtb " : "sxth ") + dst(x) + ", " + src(false));
                return;
            case 1:
                emit("sxtw " + dst(true) + ", " + src(false));
                return;
            case 2:
                emit(std::string(coin() ? "uxtb " : "uxth ") + dst(false) + ", " + src(false));
                return;
            default:
                emit("extr " + dst(x) + ", " + src(x) + ", " + src(x) + ", #" + std::to_string(pick(size)));
                return;
            }
        case 9:
        case 10: {
            static const char* ops[] = {"and", "bic", "orr", "orn", "eor", "eon", "ands", "bics"};
            static const char* shifts[] = {"lsl", "lsr", "asr", "ror"};
            emit(std::string(ops[pick(8)]) + " " + dst(x) + ", " + src(x) + ", " + src(x) + ", " +
                 shifts[pick(4)] + " #" + std::to_string(pick(size)));
            return;
        }
        case 11:
            switch (pick(3)) {
            case 0:
                emit("mov " + dst(x) + ", " + src(x));
                return;
            case 1:
                emit("mvn " + dst(x) + ", " + src(x));
                return;
            default:
                emit("tst " + src(x) + ", " + src(x));
                return;
            }
        case 12:
        case 13: {
            static const char* ops[] = {"add", "adds", "sub", "subs"};
            static const char* shifts[] = {"lsl", "lsr", "asr"};
            emit(std::string(ops[pick(4)]) + " " + dst(x) + ", " + src(x) + ", " + src(x) + ", " +
                 shifts[pick(3)] + " #" + std::to_string(pick(size)));
            return;
        }
        case 14:
            switch (pick(4)) {
            case 0:
                emit(std::string(coin() ? "neg " : "negs ") + dst(x) + ", " + src(x));
                return;
            case 1:
                emit(std::string(coin() ? "cmp " : "cmn ") + src(x) + ", " + src(x) + ", lsl #" +
                     std::to_string(pick(4)));
                return;
            case 2:
                emit(std::string(coin() ? "cmp " : "cmn ") + srcNoZr(x) + ", #" + std::to_string(pick(4096)));
                return;
            default:
                emit(std::string(coin() ? "ngc " : "ngcs ") + dst(x) + ", " + src(x));
                return;
            }
        case 15: {
            static const char* ops[] = {"add", "adds", "sub", "subs"};
            static const char* exts[] = {"uxtb", "uxth", "uxtw", "sxtb", "sxth", "sxtw", "uxtx", "sxtx"};
            const unsigned e = pick(x ? 8 : 6);
            const bool wide = e >= 6;
            const std::string rn = pick(4) == 0 ? (x ? "sp" : "wsp") : srcNoZr(x);
            emit(std::string(ops[pick(4)]) + " " + dst(x) + ", " + rn + ", " + src(x && wide) + ", " +
                 exts[e] + " #" + std::to_string(pick(5)));
            return;
        }
        case 16: {
            static const char* ops[] = {"adc", "adcs", "sbc", "sbcs"};
            emit(std::string(ops[pick(4)]) + " " + dst(x) + ", " + src(x) + ", " + src(x));
            return;
        }
        case 17: {
            // Often after a compare (the interpreter runs the two as one).
            if (coin())
                emit("cmp " + srcNoZr(x) + ", " + (coin() ? src(x) : "#" + std::to_string(pick(4096))));
            const std::string op = coin() ? "ccmp " : "ccmn ";
            const std::string operand = coin() ? src(x) : "#" + std::to_string(pick(32));
            emit(op + src(x) + ", " + operand + ", #" + std::to_string(pick(16)) + ", " + cond());
            return;
        }
        case 18:
        case 19: {
            static const char* ops[] = {"csel", "csinc", "csinv", "csneg"};
            emit(std::string(ops[pick(4)]) + " " + dst(x) + ", " + src(x) + ", " + src(x) + ", " + cond());
            return;
        }
        case 20:
            switch (pick(3)) {
            case 0:
                emit(std::string(coin() ? "cset " : "csetm ") + dst(x) + ", " + cond(false));
                return;
            default: {
                static const char* ops[] = {"cinc", "cinv", "cneg"};
                emit(std::string(ops[pick(3)]) + " " + dst(x) + ", " + src(x) + ", " + cond(false));
                return;
            }
            }
        case 21: {
            static const char* ops[] = {"udiv", "sdiv", "lslv", "lsrv", "asrv", "rorv"};
            emit(std::string(ops[pick(6)]) + " " + dst(x) + ", " + src(x) + ", " + src(x));
            return;
        }
        case 22: {
            static const char* ops[] = {"rbit", "rev16", "rev", "clz", "cls", "rev32"};
            const unsigned op = pick(x ? 6 : 5);
            emit(std::string(ops[op]) + " " + dst(x) + ", " + src(x));
            return;
        }
        case 23:
            switch (pick(4)) {
            case 0: {
                static const char* ops[] = {"madd", "msub"};
                emit(std::string(ops[pick(2)]) + " " + dst(x) + ", " + src(x) + ", " + src(x) + ", " +
                     src(x));
                return;
            }
            case 1: {
                static const char* ops[] = {"smaddl", "smsubl", "umaddl", "umsubl"};
                emit(std::string(ops[pick(4)]) + " " + dst(true) + ", " + src(false) + ", " + src(false) +
                     ", " + src(true));
                return;
            }
            case 2: {
                static const char* ops[] = {"mul", "mneg"};
                emit(std::string(ops[pick(2)]) + " " + dst(x) + ", " + src(x) + ", " + src(x));
                return;
            }
            default: {
                static const char* ops[] = {"smulh", "umulh", "smull", "umull", "smnegl", "umnegl"};
                const unsigned op = pick(6);
                emit(std::string(ops[op]) + " " + dst(true) + ", " + src(op < 2) + ", " + src(op < 2));
                return;
            }
            }
        case 24:
        case 25:
        case 26:
            return loadStore();
        case 27:
            return pair();
        case 28:
            return exclusive();
        case 29:
        case 30:
            return branch();
        case 31:
            switch (pick(5)) {
            case 0:
                emit("msr nzcv, " + src(true));
                return;
            case 1:
                emit("mrs " + dst(true) + ", nzcv");
                return;
            case 2:
                emit("msr tpidr_el0, " + src(true));
                emit("mrs " + dst(true) + ", tpidr_el0");
                return;
            default: {
                static const char* ops[] = {"nop", "yield", "dmb ish", "dsb sy", "isb", "dmb ishld", "clrex"};
                emit(ops[pick(7)]);
                return;
            }
            }
        case 32: {
            // literal loads from the sequence's own pool
            const std::string name = "lit_" + std::to_string(seq_) + "_" + std::to_string(literalCount_++);
            literals_ << name << ": .quad " << hex(rng_()) << "\n";
            switch (pick(4)) {
            case 0:
                emit("ldr " + dst(true) + ", " + name);
                return;
            case 1:
                emit("ldr " + dst(false) + ", " + name);
                return;
            case 2:
                emit("ldrsw " + dst(true) + ", " + name);
                return;
            default:
                emit("prfm pldl1keep, " + name);
                return;
            }
        }
        default: // weight towards the plain arithmetic that compiled code is made of
            return randomForm();
        }
    }

    struct Access {
        const char* load;
        const char* store;
        unsigned size;
        bool x; // register width
    };

    void loadStore() {
        static const Access accesses[] = {
            {"ldrb", "strb", 1, false},   {"ldrh", "strh", 2, false},   {"ldr", "str", 4, false},
            {"ldr", "str", 8, true},      {"ldrsb", nullptr, 1, false}, {"ldrsb", nullptr, 1, true},
            {"ldrsh", nullptr, 2, false}, {"ldrsh", nullptr, 2, true},  {"ldrsw", nullptr, 4, true}};
        const Access& a = accesses[pick(sizeof accesses / sizeof accesses[0])];
        const bool store = a.store && coin();
        const std::string op = store ? a.store : a.load;
        const std::string rt = store ? srcNoScratch(a.x) : dst(a.x);
        const int lowest = -128, highest = 127 - int(a.size) + 1; // buffer bytes around x28
        switch (pick(5)) {
        case 0: { // unsigned scaled offset
            const int offset = int(a.size) * range(0, highest / int(a.size));
            if (coin()) {
                emit(op + " " + rt + ", [x28, #" + std::to_string(offset) + "]");
                return;
            }
            // From a moved base (the interpreter runs a move and a load from the moved register as
            // one), loading over that register as a list walk does (prev = node; node = node->next).
            if (pick(16) == 0) toPageEnd();
            emit(coin() ? "mov x27, x28" : "mov w27, w28");
            emit(op + " " + (!store && coin() ? reg(a.x, 27) : rt) + ", [x27, #" + std::to_string(offset) + "]");
            return;
        }
        case 1: { // unscaled
            std::string u = op;
            u.replace(0, 3, store ? "stur" : "ldur");
            emit(u + " " + rt + ", [x28, #" + std::to_string(range(lowest, highest)) + "]");
            return;
        }
        case 2: { // pre- and post-index on a copy of the base, once or twice in a row (the
                  // interpreter runs the same access twice as one)
            if (pick(16) == 0) toPageEnd();
            emit("mov x27, x28");
            const bool pre = coin();
            const unsigned times = 1 + pick(2);
            for (unsigned t = 0; t < times; ++t) {
                const int imm = range(-32, 31 - int(a.size) + 1);
                const std::string r = t == 0 ? rt : store ? srcNoScratch(a.x) : dst(a.x);
                if (pre)
                    emit(op + " " + r + ", [x27, #" + std::to_string(imm) + "]!");
                else
                    emit(op + " " + r + ", [x27], #" + std::to_string(imm));
            }
            return;
        }
        case 3: { // register offset
            const unsigned shift = coin() ? 0 : __builtin_ctz(a.size);
            const std::string amount =
                shift ? " #" + std::to_string(shift) : (coin() && a.size == 1 ? " #0" : "");
            const int k = range(lowest >> shift, highest >> shift);
            switch (pick(4)) {
            case 0:
                emit("mov x26, #" + std::to_string(k));
                emit(op + " " + rt + ", [x28, x26" + (shift ? ", lsl #" + std::to_string(shift) : "") + "]");
                return;
            case 1:
                emit("mov w26, #" + std::to_string(k));
                emit(op + " " + rt + ", [x28, w26, sxtw" + amount + "]");
                return;
            case 2:
                emit("mov x26, #" + std::to_string(k));
                emit(op + " " + rt + ", [x28, x26, sxtx" + amount + "]");
                return;
            default:
                // uxtw: a negative offset must come from a base below the buffer
                emit("sub x27, x28, #128");
                emit("mov w26, #" + std::to_string((k - (lowest >> shift))));
                emit(op + " " + rt + ", [x27, w26, uxtw" + amount + "]");
                return;
            }
        }
        default: { // the same access twice, store then load, to check data round trips
            if (!a.store) return loadStore();
            const int offset = int(a.size) * range(lowest / int(a.size), highest / int(a.size));
            std::string u = std::string("stur") + (a.size == 1 ? "b" : a.size == 2 ? "h" : "");
            emit(u + " " + src(a.x) + ", [x28, #" + std::to_string(offset) + "]");
            std::string l = std::string("ldur") + (a.size == 1 ? "b" : a.size == 2 ? "h" : "");
            emit(l + " " + dst(a.x) + ", [x28, #" + std::to_string(offset) + "]");
            return;
        }
        }
    }

    void pair() {
        const unsigned kind = pick(3); // w, x, ldpsw
        const bool x = kind == 1;
        const unsigned size = x ? 8 : 4;
        const bool load = kind == 2 || coin();
        std::string op = kind == 2 ? "ldpsw" : load ? "ldp" : "stp";
        const std::string r1 = load ? dst(kind != 0) : srcNoScratch(x);
        std::string r2 = load ? dst(kind != 0) : srcNoScratch(x);
        while (load && r2 == r1)
            r2 = dst(kind != 0);
        const int imm = int(size) * range(-8, 8);
        switch (pick(4)) {
        case 0:
            emit(op + " " + r1 + ", " + r2 + ", [x28, #" + std::to_string(imm) + "]");
            return;
        case 1:
            emit("mov x27, x28");
            emit(op + " " + r1 + ", " + r2 + ", [x27, #" + std::to_string(imm) + "]!");
            return;
        case 2:
            emit("mov x27, x28");
            emit(op + " " + r1 + ", " + r2 + ", [x27], #" + std::to_string(imm));
            return;
        default: {
            const bool wide = kind == 1;
            const std::string a = load ? dst(wide) : src(wide);
            std::string b = load ? dst(wide) : src(wide);
            while (load && a == b)
                b = dst(wide);
            emit(std::string(load ? "ldnp " : "stnp ") + a + ", " + b + ", [x28, #" + std::to_string(imm) +
                 "]");
            return;
        }
        }
    }

    void exclusive() {
        struct Ex {
            const char* load;
            const char* store;
            bool x;
            bool pair;
        };
        static const Ex ex[] = {{"ldxr", "stxr", true, false},      {"ldxr", "stxr", false, false},
                                {"ldaxr", "stlxr", true, false},    {"ldxrb", "stxrb", false, false},
                                {"ldxrh", "stxrh", false, false},   {"ldaxrb", "stlxrb", false, false},
                                {"ldaxrh", "stlxrh", false, false}, {"ldxp", "stxp", true, true},
                                {"ldaxp", "stlxp", false, true}};
        const Ex& e = ex[pick(sizeof ex / sizeof ex[0])];
        emit("add x27, x28, #" + std::to_string(16 * range(-4, 4)));
        switch (pick(4)) {
        case 0: { // ordered accesses
            static const char* ordered[][2] = {{"ldar", "stlr"}, {"ldarb", "stlrb"}, {"ldarh", "stlrh"}};
            const unsigned k = pick(3);
            const bool xx = k == 0 && coin();
            emit(std::string(ordered[k][coin()]) + " " + (coin() ? dst(xx) : src(xx)) + ", [x27]");
            return;
        }
        case 1: { // a store-exclusive without a reservation fails
            const unsigned status = dataReg();
            std::string r1 = srcNoScratch(e.x), r2 = srcNoScratch(e.x);
            while (r1 == reg(e.x, status))
                r1 = srcNoScratch(e.x);
            while (r2 == reg(e.x, status))
                r2 = srcNoScratch(e.x);
            emit(std::string(e.store) + " w" + std::to_string(status) + ", " + r1 +
                 (e.pair ? ", " + r2 : "") + ", [x27]");
            return;
        }
        default: {
            std::string r1 = dst(e.x), r2 = dst(e.x);
            while (r2 == r1)
                r2 = dst(e.x);
            emit(std::string(e.load) + " " + r1 + (e.pair ? ", " + r2 : "") + ", [x27]");
            emit("add " + r1 + ", " + r1 + ", #" + std::to_string(pick(100)));
            unsigned status = dataReg();
            while (reg(e.x, status) == r1 || reg(e.x, status) == r2)
                status = dataReg();
            emit(std::string(e.store) + " w" + std::to_string(status) + ", " + r1 +
                 (e.pair ? ", " + r2 : "") + ", [x27]");
            return;
        }
        }
    }

    // A branch over one simple instruction, or a call of one.
    void simple() {
        emit("add " + reg(true, dataReg() % 26) + ", " + srcNoZr(true) + ", #" + std::to_string(pick(256)));
    }
    // What compilers put right before a conditional branch (the interpreter runs such pairs as one):
    // a compare, a loop counter's decrement, the second compare of && or ||; or nothing.
    void flagsBeforeBranch() {
        const bool x = coin();
        const std::string operand = coin() ? "#" + std::to_string(pick(4096))
                                           : src(x) + (coin() ? "" : ", lsl #" + std::to_string(pick(x ? 64 : 32)));
        switch (pick(4)) {
        case 0:
            emit("cmp " + srcNoZr(x) + ", " + operand);
            return;
        case 1:
            emit("subs " + dst(x) + ", " + srcNoZr(x) + ", " + operand);
            return;
        case 2: {
            const bool wide = coin(); // often a compare before, as for a condition with && or ||
            if (coin()) emit("cmp " + srcNoZr(wide) + ", " + (coin() ? src(wide) : "#" + std::to_string(pick(4096))));
            emit("ccmp " + src(x) + ", " + (coin() ? src(x) : "#" + std::to_string(pick(32))) + ", #" +
                 std::to_string(pick(16)) + ", " + cond());
            return;
        }
        default:
            return;
        }
    }
    // A load from the buffer right before a CBZ or CBNZ (the interpreter runs such pairs as one),
    // testing the loaded register or another one.
    void loadBeforeTest(const std::string& target) {
        static const char* loads[][2] = {{"ldrb", "w"}, {"ldrh", "w"}, {"ldr", "w"}, {"ldr", "x"}};
        const unsigned k = pick(4);
        const unsigned size = 1u << k;
        const std::string loaded = std::string(loads[k][1]) + std::to_string(dataReg());
        emit(std::string(loads[k][0]) + " " + loaded + ", [x28, #" + std::to_string(size * unsigned(range(0, int(127 / size)))) + "]");
        const bool x = coin();
        const std::string tested = coin() ? reg(x, unsigned(std::stoul(loaded.substr(1)))) : src(x);
        emit(std::string(coin() ? "cbz " : "cbnz ") + tested + ", " + target);
    }
    // Moves on to the last instruction of a page, so that a pair the interpreter fuses straddles
    // the page end (the text between is never run).
    void toPageEnd() {
        const std::string at = label();
        emit("b " + at);
        body_ << "    .balign 4096\n    .skip 4092\n" << at << ":\n";
    }
    void branch() {
        const std::string l1 = label(), l2 = label();
        switch (pick(8)) {
        case 0:
            if (pick(32) == 0) toPageEnd();
            flagsBeforeBranch();
            emit("b." + cond() + " " + l1);
            break;
        case 1:
            emit(std::string(coin() ? "cbz " : "cbnz ") + src(coin()) + ", " + l1);
            break;
        case 7:
            if (pick(16) == 0) toPageEnd();
            loadBeforeTest(l1);
            break;
        case 2:
            emit(std::string(coin() ? "tbz " : "tbnz ") + src(true) + ", #" + std::to_string(pick(64)) +
                 ", " + l1);
            break;
        case 3:
            emit(std::string(coin() ? "tbz " : "tbnz ") + src(false) + ", #" + std::to_string(pick(32)) +
                 ", " + l1);
            break;
        case 4:
            emit("adr x26, " + l1);
            emit("br x26");
            break;
        case 5:
            emit("bl " + l2);
            emit("b " + l1);
            body_ << l2 << ":\n";
            simple();
            emit("ret");
            break;
        default:
            emit("adr x26, " + l2);
            emit("blr x26");
            emit("b " + l1);
            body_ << l2 << ":\n";
            simple();
            emit("ret");
            break;
        }
        simple();
        body_ << l1 << ":\n";
    }

    std::mt19937_64 rng_;
    std::ostringstream text_, body_, literals_;
    std::vector<std::string> sequences_;
    unsigned seq_ = 0, literalCount_ = 0, labelCount_ = 0;
};

struct Built {
    std::string elf;
    std::string error;
};

Built buildProgram(const vltest::TempDir& dir, const std::string& source) {
    Built built;
    const std::string src = dir.write("random.S", source);
    built.elf = dir.file("random");
    const auto result = vltest::compileA64({src}, built.elf, "-Wl,-Ttext=0x400000");
    if (result.status != 0) built.error = result.output.substr(0, 1500);
    return built;
}

std::string describeSlot(const std::string& expected, const std::string& actual, size_t slot) {
    std::ostringstream out;
    const char* e = expected.data() + slot * kSlotSize;
    const char* a = actual.data() + slot * kSlotSize;
    for (unsigned r = 0; r < 32; ++r) {
        uint64_t ev, av;
        std::memcpy(&ev, e + 8 * r, 8);
        std::memcpy(&av, a + 8 * r, 8);
        if (ev != av)
            out << (r == 31 ? std::string("nzcv") : "x" + std::to_string(r)) << ": qemu " << hex(ev)
                << " interpreter " << hex(av) << "\n";
    }
    for (unsigned b = 256; b < kSlotSize; ++b)
        if (e[b] != a[b])
            out << "buffer byte " << int(b) - int(kBufferCenter) << " (from x28): qemu " << hex(uint8_t(e[b]))
                << " interpreter " << hex(uint8_t(a[b])) << "\n";
    return out.str();
}

class A64RandomTest : public ::testing::TestWithParam<uint64_t> {};

// 4 programs x 600 sequences x 40 instruction forms.
TEST_P(A64RandomTest, SequencesMatchQemu) {
    if (!vltest::a64Tools().available())
        GTEST_SKIP() << "missing cross tools: " << vltest::a64Tools().missing;
    constexpr unsigned kSequences = 600;
    SequenceWriter writer(GetParam());
    vltest::TempDir dir;
    const Built built = buildProgram(dir, writer.program(kSequences, 40));
    ASSERT_TRUE(built.error.empty()) << built.error;

    const vltest::QemuResult expected = vltest::runQemu(built.elf, dir);
    ASSERT_EQ(expected.status, 0) << expected.diagnostics;
    ASSERT_EQ(expected.output.size(), kSequences * kSlotSize);

    vltest::A64LinuxProcess process(built.elf);
    const vltest::A64RunResult actual = process.run(100000000);
    ASSERT_TRUE(actual.exited) << actual.stopMessage;
    ASSERT_EQ(actual.output.size(), expected.output.size());
    unsigned reported = 0;
    for (size_t s = 0; s < kSequences && reported < 3; ++s) {
        if (std::memcmp(expected.output.data() + s * kSlotSize, actual.output.data() + s * kSlotSize,
                        kSlotSize) == 0)
            continue;
        ++reported;
        ADD_FAILURE() << "sequence " << s << " differs:\n"
                      << describeSlot(expected.output, actual.output, s) << "sequence:\n"
                      << writer.sequence(unsigned(s));
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, A64RandomTest, ::testing::Values(1, 2, 3, 4));

// The mnemonics (as objdump names them) that the random sequences and the compiled programs must
// cover between them: the base integer instruction set as the compiler emits it.
const char* const kCovered[] = {
    "add",    "adds",   "sub",    "subs",  "cmp",   "cmn",    "neg",    "negs",  "and",   "ands",
    "orr",    "eor",    "bic",    "bics",  "orn",   "eon",    "tst",    "mov",   "mvn",   "movk",
    "adr",    "adrp",   "ubfx",   "sbfx",  "bfxil", "bfi",    "ubfiz",  "sbfiz", "lsl",   "lsr",
    "asr",    "ror",    "sxtb",   "sxth",  "sxtw",  "uxtb",   "uxth",   "extr",  "adc",   "adcs",
    "sbc",    "sbcs",   "ngc",    "ngcs",  "ccmp",  "ccmn",   "csel",   "csinc", "csinv", "csneg",
    "cset",   "csetm",  "cinc",   "cinv",  "cneg",  "madd",   "msub",   "mul",   "mneg",  "smaddl",
    "smsubl", "umaddl", "umsubl", "smull", "umull", "smnegl", "umnegl", "smulh", "umulh", "udiv",
    "sdiv",   "rbit",   "rev16",  "rev32", "rev",   "clz",    "cls",    "ldr",   "ldrb",  "ldrh",
    "ldrsb",  "ldrsh",  "ldrsw",  "str",   "strb",  "strh",   "ldur",   "ldurb", "ldurh", "ldursb",
    "ldursh", "ldursw", "stur",   "sturb", "sturh", "ldp",    "stp",    "ldpsw", "ldnp",  "stnp",
    "prfm",   "ldxr",   "ldaxr",  "stxr",  "stlxr", "ldxrb",  "ldxrh",  "stxrb", "stxrh", "ldaxrb",
    "ldaxrh", "stlxrb", "stlxrh", "ldxp",  "stxp",  "ldaxp",  "stlxp",  "ldar",  "ldarb", "ldarh",
    "stlr",   "stlrb",  "stlrh",  "clrex", "b",     "bl",     "br",     "blr",   "ret",   "b.eq",
    "b.ne",   "cbz",    "cbnz",   "tbz",   "tbnz",  "nop",    "yield",  "dmb",   "dsb",   "isb",
    "mrs",    "msr",    "svc"};

TEST(A64Coverage, ObjdumpNamesEveryListedInstruction) {
    if (!vltest::a64Tools().available())
        GTEST_SKIP() << "missing cross tools: " << vltest::a64Tools().missing;
    SequenceWriter writer(1);
    vltest::TempDir dir;
    const Built built = buildProgram(dir, writer.program(600, 40));
    ASSERT_TRUE(built.error.empty()) << built.error;
    const std::string programs = vltest::sourceDir() + "/tests/standins/coremodel/a64/programs/";
    const auto compiled = vltest::compileA64(
        {programs + "start.S", programs + "runtime.c", programs + "coremark_like.c"}, dir.file("coremark"));
    ASSERT_EQ(compiled.status, 0) << compiled.output;
    const auto dump =
        vltest::runCommand(vltest::a64Tools().objdump + " -d --no-show-raw-insn " +
                           vltest::shellQuote(built.elf) + " " + vltest::shellQuote(dir.file("coremark")));
    ASSERT_EQ(dump.status, 0) << dump.output;
    std::set<std::string> seen;
    for (const std::string& line : vltest::splitLines(dump.output)) {
        // "  400000:\tmnemonic\toperands"
        const auto tab = line.find(":\t");
        if (tab == std::string::npos) continue;
        const auto start = tab + 2;
        const auto end = line.find_first_of("\t ", start);
        seen.insert(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    std::string missing, list;
    for (const char* name : kCovered)
        if (!seen.count(name)) missing += std::string(" ") + name;
    // Literal data, padding and the compiler's traps on paths it proved unreachable are in the
    // images but never run.
    for (const char* notRun : {".word", "udf", "brk"})
        seen.erase(notRun);
    for (const std::string& name : seen)
        list += " " + name;
    EXPECT_TRUE(missing.empty()) << "not covered:" << missing;
    RecordProperty("covered", list);
    std::printf("instructions covered (%zu):%s\n", seen.size(), list.c_str());
}

} // namespace
