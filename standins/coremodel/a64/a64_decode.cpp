// The A64 decoder and the instruction handlers.  Decoding resolves everything that does not
// depend on register values (immediates, masks, pc-relative addresses, branch targets inside the
// page), so that handlers are short.

#include "standins/coremodel/a64/a64_exec.h"

#include <cstdio>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace korctmodel::a64 {

namespace {

using u64 = uint64_t;
using u32 = uint32_t;
using s64 = int64_t;
using s32 = int32_t;


inline u32 bits(u32 v, unsigned hi, unsigned lo) {
    return (v >> lo) & ((2u << (hi - lo)) - 1);
}
inline bool bit(u32 v, unsigned n) {
    return (v >> n) & 1;
}
inline s64 sext(u64 v, unsigned width) {
    return s64(v << (64 - width)) >> (64 - width);
}
std::string hexText(u64 v, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(v));
    return text;
}

inline u64 ones(unsigned n) {
    return n >= 64 ? ~u64(0) : (u64(1) << n) - 1;
}
inline u64 ror(u64 v, unsigned amount, unsigned size) {
    amount %= size;
    if (amount == 0) return v;
    return ((v >> amount) | (v << (size - amount))) & ones(size);
}

// Condition results: bit `nzcv` of entry `cond`.
struct CondTable {
    uint16_t mask[16];
    constexpr CondTable() : mask() {
        for (unsigned cond = 0; cond < 16; ++cond) {
            uint16_t m = 0;
            for (unsigned f = 0; f < 16; ++f) {
                const bool n = f & 8, z = f & 4, c = f & 2, v = f & 1;
                bool r = false;
                switch (cond >> 1) {
                case 0:
                    r = z;
                    break;
                case 1:
                    r = c;
                    break;
                case 2:
                    r = n;
                    break;
                case 3:
                    r = v;
                    break;
                case 4:
                    r = c && !z;
                    break;
                case 5:
                    r = n == v;
                    break;
                case 6:
                    r = !z && n == v;
                    break;
                default:
                    r = true;
                    break;
                }
                if ((cond & 1) && cond != 15) r = !r;
                if (r) m = uint16_t(m | (1u << f));
            }
            mask[cond] = m;
        }
    }
};
constexpr CondTable kCond;

// NZCV (bits 31..28) under which condition `cond` holds, or fails when `holds` is false (none for
// AL and NV, which always hold: 0).
constexpr uint32_t flagsWhere(unsigned cond, bool holds) {
    for (unsigned f = 0; f < 16; ++f)
        if (((kCond.mask[cond] >> f) & 1) == unsigned(holds)) return f << 28;
    return 0;
}

// Bitmask immediates and bitfield masks; false for a reserved combination.
bool decodeBitMasks(unsigned n, unsigned imms, unsigned immr, bool immediate, unsigned dataSize, u64& wmask,
                    u64& tmask) {
    const unsigned combined = (n << 6) | (~imms & 0x3f);
    if (combined == 0) return false;
    unsigned len = 31 - __builtin_clz(combined);
    if (len < 1) return false;
    const unsigned esize = 1u << len;
    if (esize > dataSize) return false;
    const unsigned levels = esize - 1;
    if (immediate && (imms & levels) == levels) return false;
    const unsigned s = imms & levels;
    const unsigned r = immr & levels;
    const unsigned d = (s - r) & levels;
    const u64 welem = ones(s + 1);
    const u64 telem = ones(d + 1);
    u64 w = ror(welem, r, esize);
    u64 t = telem;
    for (unsigned size = esize; size < dataSize; size *= 2) {
        w |= w << size;
        t |= t << size;
    }
    wmask = w & ones(dataSize);
    tmask = t & ones(dataSize);
    return true;
}

} // namespace

// Ends a handler that continues at the next instruction: straight on into its handler (a run that
// must stop there has put Exec::budgetEnd in that slot), or back to the run loop (counted) in a
// build without tail calls.  Handlers that call out of the core return to the run loop themselves.
// The slot pointer as the compiler must take it: advanced in its register, the handler loaded
// through it (two instructions instead of four for the dispatch).
#if defined(__GNUC__)
#define A64_OPAQUE(p) __asm__("" : "+r"(p))
#else
#define A64_OPAQUE(p) ((void)0)
#endif
#define A64_NEXT(c, i)                                                                                 \
    do {                                                                                               \
        const DecodedInsn* next_ = (i) + 1;                                                            \
        if (!Exec::kChain) {                                                                           \
            (c).retire(i);                                                                             \
            return next_;                                                                              \
        }                                                                                              \
        A64_OPAQUE(next_);                                                                             \
        A64_MUSTTAIL return next_->fn((c), next_);                                                     \
    } while (0)
// Ends a branch not taken: a run ends at every branch, so the budget is checked here as for a
// taken one.
#define A64_FALL(c, i)                                                                                 \
    do {                                                                                               \
        if (Exec::kChain && !Exec::runFits((c), (c).countBias_, (i) + 1, (c).straightLimit_))          \
            A64_MUSTTAIL return Exec::chainShort((c), (i) + 1);                                        \
        A64_NEXT(c, i);                                                                                \
    } while (0)

struct Ops {
    using I = const DecodedInsn*;

    template <bool X> static void wr(Core& c, unsigned d, u64 v) { c.r_[d] = X ? v : u64(u32(v)); }

    template <bool X> static u64 addFlags(Core& c, u64 a, u64 b, unsigned carry) {
        if (X) {
            const u64 r = a + b + carry;
            const u32 cf = (r < a) || (carry && r == a);
            const u32 vf = u32(((a ^ r) & (b ^ r)) >> 63);
            c.setFlags((u32(r >> 63) << 31) | (u32(r == 0) << 30) | (cf << 29) | (vf << 28));
            return r;
        }
        const u32 a32 = u32(a), b32 = u32(b);
        const u64 s = u64(a32) + b32 + carry;
        const u32 r = u32(s);
        const u32 vf = ((a32 ^ r) & (b32 ^ r)) >> 31;
        c.setFlags(((r >> 31) << 31) | (u32(r == 0) << 30) | (u32(s >> 32) << 29) | (vf << 28));
        return r;
    }
    // a - b with flags, as a + ~b + 1.
    template <bool X> static u64 subFlags(Core& c, u64 a, u64 b) {
        c.setFlags(subtractionFlags<X>(a, b));
        return X ? a - b : u32(a - b);
    }
    template <bool X> static void logicFlags(Core& c, u64 r) {
        const bool neg = X ? (r >> 63) : ((r >> 31) & 1);
        const bool zero = X ? r == 0 : u32(r) == 0;
        c.setFlags((u32(neg) << 31) | (u32(zero) << 30));
    }
    // Core::flags() inline: no call (and no stack frame) in the handlers that read the flags.
    static u32 flags(const Core& c) {
        if (!c.lazyFlags_) return c.nzcv_;
        return c.lazyX_ ? subtractionFlags<true>(c.lazyA_, c.lazyB_) : subtractionFlags<false>(c.lazyA_, c.lazyB_);
    }
    static bool cond(const Core& c, unsigned cc) { return (kCond.mask[cc] >> (flags(c) >> 28)) & 1; }
    // Condition `Cond` on the flags of a - b, from the operands.
    template <bool X, unsigned Cond> static bool holds(u64 a, u64 b) {
        using U = std::conditional_t<X, u64, u32>;
        using S = std::make_signed_t<U>;
        const U ua = U(a), ub = U(b), r = U(ua - ub);
        bool result;
        switch (Cond >> 1) {
        case 0: // EQ
            result = ua == ub;
            break;
        case 1: // CS
            result = ua >= ub;
            break;
        case 2: // MI
            result = S(r) < 0;
            break;
        case 3: // VS
            result = S((ua ^ ub) & (ua ^ r)) < 0;
            break;
        case 4: // HI
            result = ua > ub;
            break;
        case 5: // GE
            result = S(ua) >= S(ub);
            break;
        case 6: // GT
            result = S(ua) > S(ub);
            break;
        default: // AL, NV
            return true;
        }
        return (Cond & 1) ? !result : result;
    }

    template <bool X, unsigned Type> static u64 shift(u64 v, unsigned amount) {
        if (!X) v = u32(v);
        switch (Type) {
        case 0:
            return v << amount;
        case 1:
            return v >> amount;
        case 2:
            return X ? u64(s64(v) >> amount) : u64(u32(s32(u32(v)) >> amount));
        default:
            return X ? ror(v, amount, 64) : ror(v, amount, 32);
        }
    }
    static u64 extendReg(u64 v, unsigned option, unsigned amount) {
        switch (option) {
        case 0:
            v = uint8_t(v);
            break;
        case 1:
            v = uint16_t(v);
            break;
        case 2:
            v = u32(v);
            break;
        case 3:
            break;
        case 4:
            v = u64(s64(int8_t(v)));
            break;
        case 5:
            v = u64(s64(int16_t(v)));
            break;
        case 6:
            v = u64(s64(s32(v)));
            break;
        default:
            break;
        }
        return v << amount;
    }

    static I undef(Core& c, I i) { return c.undefined(i); }
    static I nop(Core& c, I i) { A64_NEXT(c, i); }
    static I movImm(Core& c, I i) {
        c.r_[i->rd] = i->imm;
        A64_NEXT(c, i);
    }

    // ---- data processing, immediate
    template <bool X, bool Sub, bool S> static I addImm(Core& c, I i) {
        const u64 a = c.r_[i->rn];
        u64 r;
        if (S)
            r = Sub ? subFlags<X>(c, a, i->imm) : addFlags<X>(c, a, i->imm, 0);
        else
            r = Sub ? a - i->imm : a + i->imm;
        wr<X>(c, i->rd, r);
        A64_NEXT(c, i);
    }
    template <bool X, unsigned Op> static I logImm(Core& c, I i) {
        const u64 a = c.r_[i->rn];
        u64 r = Op == 1 ? a | i->imm : Op == 2 ? a ^ i->imm : a & i->imm;
        if (Op == 3) logicFlags<X>(c, r);
        wr<X>(c, i->rd, r);
        A64_NEXT(c, i);
    }
    template <bool X> static I movk(Core& c, I i) {
        wr<X>(c, i->rd, (c.r_[i->rd] & ~i->imm2) | i->imm);
        A64_NEXT(c, i);
    }
    // Bitfield moves: wmask in imm, tmask in imm2, rotation in rm, S in ra.
    template <bool X, unsigned Kind> static I bfm(Core& c, I i) {
        constexpr unsigned size = X ? 64 : 32;
        const u64 src = c.r_[i->rn] & ones(size);
        const u64 dst = Kind == 1 ? c.r_[i->rd] & ones(size) : 0;
        const u64 bot = (dst & ~i->imm) | (ror(src, i->rm, size) & i->imm);
        const u64 top = Kind == 0 ? (((src >> i->ra) & 1) ? ones(size) : 0) : dst;
        wr<X>(c, i->rd, ((top & ~i->imm2) | (bot & i->imm2)) & ones(size));
        A64_NEXT(c, i);
    }
    template <bool X> static I lslImm(Core& c, I i) {
        wr<X>(c, i->rd, c.r_[i->rn] << i->ra);
        A64_NEXT(c, i);
    }
    template <bool X> static I lsrImm(Core& c, I i) {
        wr<X>(c, i->rd, (X ? c.r_[i->rn] : u32(c.r_[i->rn])) >> i->ra);
        A64_NEXT(c, i);
    }
    template <bool X> static I asrImm(Core& c, I i) {
        wr<X>(c, i->rd, X ? u64(s64(c.r_[i->rn]) >> i->ra) : u64(u32(s32(u32(c.r_[i->rn])) >> i->ra)));
        A64_NEXT(c, i);
    }
    // Unsigned/signed field extract of width imm starting at bit ra.
    template <bool X> static I ubfx(Core& c, I i) {
        wr<X>(c, i->rd, (c.r_[i->rn] >> i->ra) & i->imm);
        A64_NEXT(c, i);
    }
    template <bool X> static I sbfx(Core& c, I i) {
        wr<X>(c, i->rd, u64(sext(c.r_[i->rn] >> i->ra, unsigned(i->imm))));
        A64_NEXT(c, i);
    }
    template <bool X> static I extr(Core& c, I i) {
        const unsigned lsb = i->ra;
        if (X) {
            const u64 lo = c.r_[i->rm], hi = c.r_[i->rn];
            wr<X>(c, i->rd, lsb == 0 ? lo : (lo >> lsb) | (hi << (64 - lsb)));
        } else {
            const u64 v = (u64(u32(c.r_[i->rn])) << 32) | u32(c.r_[i->rm]);
            wr<X>(c, i->rd, v >> lsb);
        }
        A64_NEXT(c, i);
    }

    // ---- data processing, register
    template <bool X, unsigned Opc, bool N, unsigned Sh> static I logReg(Core& c, I i) {
        u64 b = shift<X, Sh>(c.r_[i->rm], i->ra);
        if (N) b = ~b;
        const u64 a = c.r_[i->rn];
        const u64 r = Opc == 1 ? a | b : Opc == 2 ? a ^ b : a & b;
        if (Opc == 3) logicFlags<X>(c, r);
        wr<X>(c, i->rd, r);
        A64_NEXT(c, i);
    }
    template <bool X> static I movReg(Core& c, I i) {
        wr<X>(c, i->rd, c.r_[i->rm]);
        A64_NEXT(c, i);
    }
    template <bool X, bool Sub, bool S, unsigned Sh> static I addReg(Core& c, I i) {
        const u64 a = c.r_[i->rn];
        const u64 b = shift<X, Sh>(c.r_[i->rm], i->ra);
        u64 r;
        if (S)
            r = Sub ? subFlags<X>(c, a, b) : addFlags<X>(c, a, b, 0);
        else
            r = Sub ? a - b : a + b;
        wr<X>(c, i->rd, r);
        A64_NEXT(c, i);
    }
    template <bool X, bool Sub, bool S> static I addExt(Core& c, I i) {
        const u64 a = c.r_[i->rn];
        const u64 b = extendReg(c.r_[i->rm], unsigned(i->imm2), unsigned(i->imm));
        u64 r;
        if (S)
            r = Sub ? subFlags<X>(c, a, b) : addFlags<X>(c, a, b, 0);
        else
            r = Sub ? a - b : a + b;
        wr<X>(c, i->rd, r);
        A64_NEXT(c, i);
    }
    template <bool X, bool Sub, bool S> static I adc(Core& c, I i) {
        const u64 a = c.r_[i->rn];
        const u64 b = Sub ? ~c.r_[i->rm] : c.r_[i->rm];
        const unsigned carry = (flags(c) >> 29) & 1;
        wr<X>(c, i->rd, S ? addFlags<X>(c, a, b, carry) : a + b + carry);
        A64_NEXT(c, i);
    }
    // Conditional compare: condition in ra, flags when false in imm2, immediate operand in imm.
    template <bool X, bool Sub, bool Imm> static I ccmp(Core& c, I i) {
        if (cond(c, i->ra)) {
            const u64 b = Imm ? i->imm : c.r_[i->rm];
            if (Sub)
                subFlags<X>(c, c.r_[i->rn], b);
            else
                addFlags<X>(c, c.r_[i->rn], b, 0);
        } else {
            c.setFlags(u32(i->imm2) << 28);
        }
        A64_NEXT(c, i);
    }
    // Without a host branch: the condition is often data (a bit of a checksum, a comparison of
    // values), which no predictor guesses.
    template <bool X, unsigned Op> static I csel(Core& c, I i) {
        u64 other = c.r_[i->rm];
        if (Op == 1)
            other = other + 1;
        else if (Op == 2)
            other = ~other;
        else if (Op == 3)
            other = 0 - other;
        const u64 taken = 0 - u64(cond(c, i->ra));
        wr<X>(c, i->rd, (c.r_[i->rn] & taken) | (other & ~taken));
        A64_NEXT(c, i);
    }
    template <bool X, bool Signed> static I div(Core& c, I i) {
        u64 r;
        if (X) {
            const u64 a = c.r_[i->rn], b = c.r_[i->rm];
            if (b == 0)
                r = 0;
            else if (Signed)
                r = (s64(a) == INT64_MIN && s64(b) == -1) ? a : u64(s64(a) / s64(b));
            else
                r = a / b;
        } else {
            const u32 a = u32(c.r_[i->rn]), b = u32(c.r_[i->rm]);
            if (b == 0)
                r = 0;
            else if (Signed)
                r = (s32(a) == INT32_MIN && s32(b) == -1) ? a : u32(s32(a) / s32(b));
            else
                r = a / b;
        }
        wr<X>(c, i->rd, r);
        A64_NEXT(c, i);
    }
    template <bool X, unsigned Type> static I shiftV(Core& c, I i) {
        const unsigned amount = unsigned(c.r_[i->rm] & (X ? 63 : 31));
        wr<X>(c, i->rd, shift<X, Type>(c.r_[i->rn], amount));
        A64_NEXT(c, i);
    }
    template <bool X> static I rbit(Core& c, I i) {
        u64 v = c.r_[i->rn], r = 0;
        for (unsigned b = 0; b < (X ? 64 : 32); ++b)
            r |= ((v >> b) & 1) << ((X ? 63 : 31) - b);
        wr<X>(c, i->rd, r);
        A64_NEXT(c, i);
    }
    template <bool X> static I rev16(Core& c, I i) {
        const u64 v = c.r_[i->rn];
        wr<X>(c, i->rd, ((v & 0x00ff00ff00ff00ffull) << 8) | ((v >> 8) & 0x00ff00ff00ff00ffull));
        A64_NEXT(c, i);
    }
    static I rev32(Core& c, I i) {
        const u64 v = c.r_[i->rn];
        c.r_[i->rd] = (u64(__builtin_bswap32(u32(v >> 32))) << 32) | __builtin_bswap32(u32(v));
        A64_NEXT(c, i);
    }
    template <bool X> static I rev(Core& c, I i) {
        wr<X>(c, i->rd, X ? __builtin_bswap64(c.r_[i->rn]) : __builtin_bswap32(u32(c.r_[i->rn])));
        A64_NEXT(c, i);
    }
    template <bool X> static I clz(Core& c, I i) {
        const u64 v = X ? c.r_[i->rn] : u32(c.r_[i->rn]);
        wr<X>(c, i->rd, v == 0 ? (X ? 64 : 32) : (X ? __builtin_clzll(v) : __builtin_clz(u32(v))));
        A64_NEXT(c, i);
    }
    template <bool X> static I cls(Core& c, I i) {
        const u64 x = c.r_[i->rn];
        u64 r;
        if (X) {
            const u64 v = (x >> 1 ^ x) & 0x7fffffffffffffffull;
            r = v == 0 ? 63 : __builtin_clzll(v) - 1;
        } else {
            const u32 v = (u32(x) >> 1 ^ u32(x)) & 0x7fffffffu;
            r = v == 0 ? 31 : __builtin_clz(v) - 1;
        }
        wr<X>(c, i->rd, r);
        A64_NEXT(c, i);
    }
    template <bool X, bool Sub> static I madd(Core& c, I i) {
        const u64 p = c.r_[i->rn] * c.r_[i->rm];
        wr<X>(c, i->rd, Sub ? c.r_[i->ra] - p : c.r_[i->ra] + p);
        A64_NEXT(c, i);
    }
    template <bool Signed, bool Sub> static I maddl(Core& c, I i) {
        const u64 p = Signed ? u64(s64(s32(c.r_[i->rn])) * s64(s32(c.r_[i->rm])))
                             : u64(u32(c.r_[i->rn])) * u32(c.r_[i->rm]);
        c.r_[i->rd] = Sub ? c.r_[i->ra] - p : c.r_[i->ra] + p;
        A64_NEXT(c, i);
    }
    template <bool Signed> static I mulh(Core& c, I i) {
        if (Signed)
            c.r_[i->rd] = u64((__int128(s64(c.r_[i->rn])) * s64(c.r_[i->rm])) >> 64);
        else
            c.r_[i->rd] = u64((unsigned __int128)c.r_[i->rn] * c.r_[i->rm] >> 64);
        A64_NEXT(c, i);
    }

    // ---- branches: the target slot in imm2 and what the branch adds to Core::countBias_ in imm
    // (its distance in slots from the target, plus one), or the target address in imm and 0 in imm2
    // A taken branch inside the page chains on at the target when the budget covers it (up to the
    // end of the page), else the run loop takes over with the count settled.  Runs one at a time
    // have no chain budget.
#define A64_CHAIN_TO(c, target, biasStep)                                                              \
    do {                                                                                               \
        const DecodedInsn* to_ = (target);                                                             \
        (c).countBias_ += (biasStep);                                                                  \
        if (Exec::runFits((c), to_)) A64_MUSTTAIL return to_->fn((c), to_);                            \
        A64_MUSTTAIL return Exec::chainShort((c), to_);                                                \
    } while (0)
    // Into another page whose decoded slots are at hand (in the page cache), on the same terms;
    // else the run loop looks it up.  The count is settled before.
#define A64_CROSS_TO(c, address)                                                                       \
    do {                                                                                               \
        const u64 to_ = (address);                                                                     \
        const Core::PageCacheEntry& page_ = (c).pageCache_[(to_ >> 12) & (Core::kPageCacheSize - 1)];  \
        const u64 index_ = (to_ & kPageMask) >> 2;                                                     \
        if (page_.tag == (to_ & ~kPageMask) && !(to_ & 3)) {                                            \
            const DecodedInsn* slot_ = page_.page->insns + index_;                                     \
            const u64 bias_ = (c).icount_ - Core::key(slot_);                                          \
            if (Exec::runFits((c), bias_, slot_)) {                                                    \
                (c).curPage_ = page_.page;                                                             \
                (c).curBase_ = page_.tag;                                                              \
                (c).countBias_ = bias_;                                                                \
                A64_MUSTTAIL return slot_->fn((c), slot_);                                             \
            }                                                                                          \
            (c).pc_ = to_;                                                                             \
            A64_MUSTTAIL return Exec::crossShort((c), slot_);                                          \
        }                                                                                              \
        (c).pc_ = to_;                                                                                 \
        return nullptr;                                                                                \
    } while (0)
    // Inlined into every branch handler: a dispatch of its own for each, which predicts better
    // than one shared by all taken branches.
    [[gnu::always_inline]] static I jump(Core& c, I i) {
        if (i->imm2) A64_CHAIN_TO(c, reinterpret_cast<I>(i->imm2), i->imm);
        c.retire(i);
        A64_CROSS_TO(c, i->imm);
    }
#define A64_JUMP_TO(c, i, address)                                                                     \
    do {                                                                                               \
        const u64 target_ = (address);                                                                 \
        (c).retire(i);                                                                                 \
        if (((target_ ^ (c).curBase_) & ~kPageMask) == 0 && !(target_ & 3)) {                          \
            const DecodedInsn* to_ = (c).curPage_->insns + ((target_ & kPageMask) >> 2);               \
            (c).countBias_ = (c).icount_ - Core::key(to_);                                             \
            if (Exec::runFits((c), to_)) A64_MUSTTAIL return to_->fn((c), to_);                        \
            A64_MUSTTAIL return Exec::chainShort((c), to_);                                            \
        }                                                                                              \
        A64_CROSS_TO(c, target_);                                                                      \
    } while (0)
    static I b(Core& c, I i) { A64_MUSTTAIL return jump(c, i); }
    static I bl(Core& c, I i) {
        c.r_[30] = c.pcOf(i) + 4;
        A64_MUSTTAIL return jump(c, i);
    }
    static I bcond(Core& c, I i) {
        if (cond(c, i->ra)) A64_MUSTTAIL return jump(c, i);
        A64_FALL(c, i);
    }
    template <bool X, bool NonZero> static I cbz(Core& c, I i) {
        const u64 v = X ? c.r_[i->rd] : u32(c.r_[i->rd]);
        if ((v != 0) == NonZero) A64_MUSTTAIL return jump(c, i);
        A64_FALL(c, i);
    }
    template <bool NonZero> static I tbz(Core& c, I i) {
        if ((((c.r_[i->rd] >> i->ra) & 1) != 0) == NonZero) A64_MUSTTAIL return jump(c, i);
        A64_FALL(c, i);
    }
    // A SUBS (a compare when its destination is the zero register, a loop counter's decrement
    // otherwise) fused with the B.cond after it, which stays decoded in its own slot: one dispatch
    // for both, and one instruction when single-stepping.  The branch's condition is part of the
    // handler; the flags are left to be computed when read.
    template <bool X> static void lazySubtraction(Core& c, u64 a, u64 b) {
        c.lazyA_ = a;
        c.lazyB_ = b;
        c.lazyX_ = X;
        c.lazyFlags_ = true;
    }
    // The branch of a fused pair, after the first instruction has had its effect.
#define A64_FUSED_BRANCH(c, i, taken)                                                                  \
    do {                                                                                               \
        const I branch_ = (i) + 1;                                                                     \
        if (branch_->fn != &Ops::bcond) { /* the run stops at the branch */                          \
            (c).retire(i);                                                                             \
            return branch_;                                                                            \
        }                                                                                              \
        if (taken) A64_MUSTTAIL return jump((c), branch_);                                             \
        A64_FALL((c), branch_);                                                                        \
    } while (0)
    // Operand: 0 immediate, 1 register, 2 register shifted left.  Compare: no destination.
    template <bool X, unsigned Operand, bool Compare, unsigned Cond> static I cmpBranch(Core& c, I i) {
        const u64 a = c.r_[i->rn];
        const u64 b = Operand == 0 ? i->imm : Operand == 1 ? c.r_[i->rm] : shift<X, 0>(c.r_[i->rm], i->ra);
        if (!Compare) wr<X>(c, i->rd, a - b);
        lazySubtraction<X>(c, a, b);
        A64_FUSED_BRANCH(c, i, (holds<X, Cond>(a, b)));
    }
    // A CCMP (the second compare of a condition with && or ||) fused with the B.cond after it.
    template <bool X, bool Imm, unsigned Cond> static I ccmpBranch(Core& c, I i) {
        bool taken;
        if (cond(c, i->ra)) {
            const u64 a = c.r_[i->rn], b = Imm ? i->imm : c.r_[i->rm];
            lazySubtraction<X>(c, a, b);
            taken = holds<X, Cond>(a, b);
        } else {
            c.setFlags(u32(i->imm2) << 28);
            taken = (kCond.mask[Cond] >> i->imm2) & 1;
        }
        A64_FUSED_BRANCH(c, i, taken);
    }
    // A compare whose flags only feed the conditional compare after it (a condition with && or
    // ||), which sets all of them again: only the CCMP's condition `Cond` is computed, from the
    // operands, and the CCMP finds flags under which it comes out the same.  The CCMP's handler is
    // in imm2; when the run stops there instead, the compare's own flags are left.
    template <bool X, unsigned Operand, unsigned Cond> static I cmpCcmp(Core& c, I i) {
        const u64 a = c.r_[i->rn];
        const u64 b = Operand == 0 ? i->imm : c.r_[i->rm];
        if ((i + 1)->fn != reinterpret_cast<Handler>(uintptr_t(i->imm2))) {
            lazySubtraction<X>(c, a, b);
            A64_NEXT(c, i);
        }
        constexpr u32 pass = flagsWhere(Cond, true), fail = flagsWhere(Cond, false);
        c.setFlags(fail ^ ((pass ^ fail) & (0 - u32(holds<X, Cond>(a, b)))));
        A64_NEXT(c, i);
    }
    // A load at base + offset fused with the CBZ or CBNZ after it (a list walk tests the pointer it
    // loaded; a loop tests another register).  An access off the direct pages runs alone.
    template <typename T, bool X, bool NonZero> static I ldrCbz(Core& c, I i) {
        const u64 addr = address<0>(c, i);
        const uint8_t* host;
        if (!c.directRead<sizeof(T)>(addr, host)) return ldrSlow<T, 0, 0>(c, i, addr);
        T v;
        std::memcpy(&v, host, sizeof(T));
        c.r_[i->rd] = v;
        const I branch_ = i + 1;
        if (branch_->fn != &Ops::cbz<X, NonZero>) { // the run stops at the branch
            c.retire(i);
            return branch_;
        }
        const u64 tested = X ? c.r_[branch_->rd] : u32(c.r_[branch_->rd]);
        if ((tested != 0) == NonZero) A64_MUSTTAIL return jump(c, branch_);
        A64_FALL(c, branch_);
    }
    // A register move fused with the load after it whose base is the moved register (a list walk
    // keeping the node it leaves: prev = node; node = node->next): the address comes straight
    // from the moved value, not back through the register file.
    template <typename T, bool X> static I movLdr(Core& c, I i) {
        const u64 v = X ? c.r_[i->rm] : u32(c.r_[i->rm]);
        c.r_[i->rd] = v;
        const I load = i + 1;
        if (load->fn != &Ops::ldr<T, 0, 0>) { // the run stops at the load
            c.retire(i);
            return load;
        }
        const u64 addr = v + load->imm;
        const uint8_t* host;
        if (!c.directRead<sizeof(T)>(addr, host)) return ldrSlow<T, 0, 0>(c, load, addr);
        T value;
        std::memcpy(&value, host, sizeof(T));
        c.r_[load->rd] = value;
        A64_NEXT(c, load);
    }
    static I br(Core& c, I i) { A64_JUMP_TO(c, i, c.r_[i->rn]); }
    static I blr(Core& c, I i) {
        const u64 target = c.r_[i->rn];
        c.r_[30] = c.pcOf(i) + 4;
        A64_JUMP_TO(c, i, target);
    }
    static I eret(Core& c, I i) {
        if (c.el_ == 0) return c.undefined(i, "ERET at EL0");
        c.sync(i);
        c.exceptionReturn(c.pcOf(i));
        c.retire(i);
        return nullptr;
    }

    // ---- loads and stores
    // Modes: 0 base + imm, 1 pre-index, 2 post-index, 3 register offset (extend in imm2, shift in
    // imm), 4 literal (address in imm).
    template <unsigned Mode> static u64 address(Core& c, I i) {
        switch (Mode) {
        case 0:
        case 1:
            return c.r_[i->rn] + i->imm;
        case 2:
            return c.r_[i->rn];
        case 3:
            return c.r_[i->rn] + extendReg(c.r_[i->rm], unsigned(i->imm2), unsigned(i->imm));
        default:
            return i->imm;
        }
    }
    template <unsigned Mode> static void writeBack(Core& c, I i, u64 addr) {
        if (Mode == 1)
            c.r_[i->rn] = addr;
        else if (Mode == 2)
            c.r_[i->rn] = addr + i->imm;
    }
    // Ext: 0 zero-extend, 1 sign-extend to 32 bits, 2 sign-extend to 64 bits.
    template <typename T, unsigned Ext> static u64 extend(T v) {
        using S = std::make_signed_t<T>;
        return Ext == 0 ? u64(v) : Ext == 1 ? u64(u32(s32(S(v)))) : u64(s64(S(v)));
    }
    // The common accesses (a direct page already looked up) are leaf functions; everything else is
    // a tail call to the out-of-line slow form.
    // The access of a direct page already looked up; false when it takes the slow form.
    template <typename T, unsigned Ext, unsigned Mode> static bool ldrFast(Core& c, I i, u64 addr) {
        const uint8_t* host;
        if (!c.directRead<sizeof(T)>(addr, host)) return false;
        T v;
        std::memcpy(&v, host, sizeof(T));
        writeBack<Mode>(c, i, addr);
        c.r_[i->rd] = extend<T, Ext>(v);
        return true;
    }
    template <typename T, unsigned Ext, unsigned Mode> static I ldr(Core& c, I i) {
        const u64 addr = address<Mode>(c, i);
        if (ldrFast<T, Ext, Mode>(c, i, addr)) A64_NEXT(c, i);
        return ldrSlow<T, Ext, Mode>(c, i, addr);
    }
    // The same access in the next slot too (two operands, a copy, a structure's fields): the
    // second one's handler is called directly.
    template <typename T, unsigned Ext, unsigned Mode> static I ldrTwice(Core& c, I i) {
        const u64 addr = address<Mode>(c, i);
        if (!ldrFast<T, Ext, Mode>(c, i, addr)) return ldrSlow<T, Ext, Mode>(c, i, addr);
        const I next = i + 1;
        if (next->fn != &Ops::ldr<T, Ext, Mode>) A64_NEXT(c, i); // a stop there
        A64_MUSTTAIL return ldr<T, Ext, Mode>(c, next);
    }
    // What a data abort tells of a load or store of one register: valid only without writeback.
    template <typename T, unsigned Mode>
    static u32 registerSyndrome(unsigned reg, bool signExtend, bool sixtyFour, bool acquireRelease = false) {
        if (Mode == 1 || Mode == 2) return 0;
        return Core::kIssValid | Core::issSize(unsigned(__builtin_ctz(sizeof(T)))) |
               (signExtend ? Core::kIssSignExtend : 0) | Core::issRegister(reg) |
               (sixtyFour ? Core::kIssSixtyFour : 0) | (acquireRelease ? Core::kIssAcquireRelease : 0);
    }
    // The slow forms take their register numbers from a copy of the slot: while the access waits
    // (a device that lets the other cores run), code maintenance may reset the slot in place.
    template <typename T, unsigned Ext, unsigned Mode> [[gnu::noinline]] static I ldrSlow(Core& c, I i, u64 addr) {
        c.sync(i); // the memory system may look at the count or ask for a break
        if (c.misaligned(addr, sizeof(T))) return c.alignmentFault(i, addr, false);
        const DecodedInsn fields = *i;
        T v;
        if (!c.loadSlow(addr, sizeof(T), &v))
            return c.dataAbort(i, addr, sizeof(T), false,
                               registerSyndrome<T, Mode>(fields.rd, Ext != 0, sizeof(T) == 8 || Ext == 2));
        writeBack<Mode>(c, &fields, addr);
        c.r_[fields.rd] = extend<T, Ext>(v);
        c.retire(i);
        return i + 1;
    }
    template <typename T, unsigned Mode> static bool strFast(Core& c, I i, u64 addr) {
        uint8_t* host;
        if (!c.directWrite<sizeof(T)>(addr, host)) return false;
        const T v = T(c.r_[i->rd]);
        std::memcpy(host, &v, sizeof(T));
        writeBack<Mode>(c, i, addr);
        return true;
    }
    template <typename T, unsigned Mode> static I str(Core& c, I i) {
        const u64 addr = address<Mode>(c, i);
        if (strFast<T, Mode>(c, i, addr)) A64_NEXT(c, i);
        if (Mode == 3) c.besideAddress_ = addr;
        A64_MUSTTAIL return strBeside<T, Mode>(c, i);
    }
    // A store that missed the direct pages, perhaps into data beside decoded code: the chain goes
    // on.  Apart from str, whose own body stays as small.  A register offset's address comes from
    // the caller (its extend is a switch), the others' are computed again.
    template <typename T, unsigned Mode> [[gnu::noinline]] static I strBeside(Core& c, I i) {
        const u64 addr = Mode == 3 ? c.besideAddress_ : address<Mode>(c, i);
        uint8_t* host;
        if (!c.directWriteBesideCode<sizeof(T)>(addr, host)) return strSlow<T, Mode>(c, i, addr);
        const T v = T(c.r_[i->rd]);
        std::memcpy(host, &v, sizeof(T));
        writeBack<Mode>(c, i, addr);
        A64_NEXT(c, i);
    }
    template <typename T, unsigned Mode> static I strTwice(Core& c, I i) {
        const u64 addr = address<Mode>(c, i);
        if (!strFast<T, Mode>(c, i, addr)) {
            if (Mode == 3) c.besideAddress_ = addr;
            A64_MUSTTAIL return strBeside<T, Mode>(c, i);
        }
        const I next = i + 1;
        if (next->fn != &Ops::str<T, Mode>) A64_NEXT(c, i);
        A64_MUSTTAIL return str<T, Mode>(c, next);
    }
    template <typename T, unsigned Mode> [[gnu::noinline]] static I strSlow(Core& c, I i, u64 addr) {
        c.sync(i);
        if (c.misaligned(addr, sizeof(T))) return c.alignmentFault(i, addr, true);
        const DecodedInsn fields = *i; // a store into the code (this slot or the next) resets the slots
        const T v = T(c.r_[fields.rd]);
        if (!c.storeSlow(addr, sizeof(T), &v))
            return c.dataAbort(i, addr, sizeof(T), true, registerSyndrome<T, Mode>(fields.rd, false, sizeof(T) == 8));
        writeBack<Mode>(c, &fields, addr);
        c.retire(i);
        return i + 1;
    }
    // Pairs: second register in rm.
    template <typename T, bool SignedWord> static void setPair(Core& c, I i, const T* v) {
        if (SignedWord) {
            c.r_[i->rd] = u64(s64(s32(v[0])));
            c.r_[i->rm] = u64(s64(s32(v[1])));
        } else {
            c.r_[i->rd] = v[0];
            c.r_[i->rm] = v[1];
        }
    }
    template <typename T, bool SignedWord, unsigned Mode> static I ldp(Core& c, I i) {
        const u64 addr = address<Mode>(c, i);
        const uint8_t* host;
        if (c.directRead<2 * sizeof(T)>(addr, host)) {
            T v[2];
            std::memcpy(v, host, sizeof v);
            writeBack<Mode>(c, i, addr);
            setPair<T, SignedWord>(c, i, v);
            A64_NEXT(c, i);
        }
        return ldpSlow<T, SignedWord, Mode>(c, i, addr);
    }
    template <typename T, bool SignedWord, unsigned Mode> [[gnu::noinline]] static I ldpSlow(Core& c, I i, u64 addr) {
        c.sync(i);
        if (c.misaligned(addr, sizeof(T))) return c.alignmentFault(i, addr, false);
        const DecodedInsn fields = *i;
        T v[2]; // one access of both
        if (!c.loadSlow(addr, sizeof v, v)) return c.dataAbort(i, addr, sizeof v, false, 0);
        writeBack<Mode>(c, &fields, addr);
        setPair<T, SignedWord>(c, &fields, v);
        c.retire(i);
        return i + 1;
    }
    template <typename T, unsigned Mode> static I stp(Core& c, I i) {
        const u64 addr = address<Mode>(c, i);
        uint8_t* host;
        if (c.directWrite<2 * sizeof(T)>(addr, host)) {
            const T v[2] = {T(c.r_[i->rd]), T(c.r_[i->rm])};
            std::memcpy(host, v, sizeof v);
            writeBack<Mode>(c, i, addr);
            A64_NEXT(c, i);
        }
        A64_MUSTTAIL return stpBeside<T, Mode>(c, i);
    }
    // A pair that missed the direct pages, perhaps into data beside decoded code (a frame pushed on a
    // stack, a copy): the chain goes on, as for a single store.
    template <typename T, unsigned Mode> [[gnu::noinline]] static I stpBeside(Core& c, I i) {
        const u64 addr = address<Mode>(c, i);
        uint8_t* host;
        if (!c.directWriteBesideCode<2 * sizeof(T)>(addr, host)) return stpSlow<T, Mode>(c, i, addr);
        const T v[2] = {T(c.r_[i->rd]), T(c.r_[i->rm])};
        std::memcpy(host, v, sizeof v);
        writeBack<Mode>(c, i, addr);
        A64_NEXT(c, i);
    }
    template <typename T, unsigned Mode> [[gnu::noinline]] static I stpSlow(Core& c, I i, u64 addr) {
        c.sync(i);
        if (c.misaligned(addr, sizeof(T))) return c.alignmentFault(i, addr, true);
        const DecodedInsn fields = *i;
        const T v[2] = {T(c.r_[fields.rd]), T(c.r_[fields.rm])}; // one access of both
        if (!c.storeSlow(addr, sizeof v, v)) return c.dataAbort(i, addr, sizeof v, true, 0);
        writeBack<Mode>(c, &fields, addr);
        c.retire(i);
        return i + 1;
    }
    // Exclusives and ordered accesses: no offset; status register of a store in ra, pair partner in rm.
    template <typename T, bool Pair> static I ldxr(Core& c, I i) {
        if (c.fenced_) return c.fenceBefore(i); // a fenced run may span quanta: no reservation in it
        c.sync(i);
        const DecodedInsn fields = *i;
        const u64 addr = c.r_[fields.rn];
        constexpr unsigned size = Pair ? 2 * sizeof(T) : sizeof(T);
        if (addr & (size - 1)) return c.alignmentFault(i, addr, false);
        T v[2] = {};
        if (!(Pair ? c.loadSlow(addr, size, v) : c.load(addr, v[0]))) return c.dataAbort(i, addr, size, false, 0);
        c.exclusiveValid_ = true;
        c.exclusiveAddress_ = addr;
        c.exclusiveSize_ = size;
        c.r_[fields.rd] = v[0];
        if (Pair) c.r_[fields.rm] = v[1];
        c.retire(i); // back to the run loop: this one calls out of the core
        return i + 1;
    }
    template <typename T, bool Pair> static I stxr(Core& c, I i) {
        if (c.fenced_) return c.fenceBefore(i);
        c.sync(i);
        const u64 addr = c.r_[i->rn];
        constexpr unsigned size = Pair ? 2 * sizeof(T) : sizeof(T);
        if (addr & (size - 1)) return c.alignmentFault(i, addr, true);
        const bool pass = c.exclusiveValid_ && c.exclusiveAddress_ == addr && c.exclusiveSize_ == size;
        const DecodedInsn fields = *i; // a store into the code drops this slot's fields
        if (pass) {
            const T v[2] = {T(c.r_[fields.rd]), T(c.r_[fields.rm])};
            if (!(Pair ? c.storeSlow(addr, size, v) : c.store(addr, v[0])))
                return c.dataAbort(i, addr, size, true, 0);
        }
        c.exclusiveValid_ = false;
        c.r_[fields.ra] = pass ? 0 : 1;
        c.retire(i); // back to the run loop: this one calls out of the core
        return i + 1;
    }
    template <typename T> static I ldar(Core& c, I i) {
        c.sync(i);
        const DecodedInsn fields = *i;
        const u64 addr = c.r_[fields.rn];
        if (addr & (sizeof(T) - 1)) return c.alignmentFault(i, addr, false);
        const uint8_t* host;
        if (!c.directRead<sizeof(T)>(addr, host)) return ldarSlow<T>(c, i, addr);
        T v;
        std::memcpy(&v, host, sizeof(T));
        c.r_[fields.rd] = v;
        c.retire(i); // back to the run loop: this one calls out of the core
        return i + 1;
    }
    template <typename T> [[gnu::noinline]] static I ldarSlow(Core& c, I i, u64 addr) {
        T v;
        const unsigned reg = i->rd;
        if (!c.loadSlow(addr, sizeof(T), &v))
            return c.dataAbort(i, addr, sizeof(T), false, registerSyndrome<T, 0>(reg, false, sizeof(T) == 8, true));
        c.r_[reg] = v;
        c.retire(i);
        return i + 1;
    }
    template <typename T> static I stlr(Core& c, I i) {
        c.sync(i);
        const u64 addr = c.r_[i->rn];
        if (addr & (sizeof(T) - 1)) return c.alignmentFault(i, addr, true);
        uint8_t* host;
        if (!c.directWrite<sizeof(T)>(addr, host)) return stlrSlow<T>(c, i, addr);
        const T v = T(c.r_[i->rd]);
        std::memcpy(host, &v, sizeof(T));
        c.retire(i); // back to the run loop: this one calls out of the core
        return i + 1;
    }
    template <typename T> [[gnu::noinline]] static I stlrSlow(Core& c, I i, u64 addr) {
        const unsigned reg = i->rd;
        const T v = T(c.r_[reg]);
        if (!c.storeSlow(addr, sizeof(T), &v))
            return c.dataAbort(i, addr, sizeof(T), true, registerSyndrome<T, 0>(reg, false, sizeof(T) == 8, true));
        c.retire(i);
        return i + 1;
    }
    // A load or store based on SP while the stack alignment check is on: checked, then run by the
    // handler decoded for it.
    static I spChecked(Core& c, I i) {
        if (c.stackCheckFails()) return c.stackAlignmentFault(i);
        const Handler access = c.curPage_->unchecked[i - c.curPage_->insns];
        A64_MUSTTAIL return access(c, i);
    }

    // ---- system
    // AT S1E1R, S1E1W, S1E0R, S1E0W: without an MMU the flat translation, into PAR_EL1.
    static I at(Core& c, I i) {
        if (c.el_ == 0) return c.undefinedSystem(i);
        const u64 va = c.r_[i->rn];
        ++c.systemWrites_;
        // A virtual address past the 52 bits of physical address: an address size fault at level 0
        // (F, FST 0); else the address with the attributes of memory while the MMU is off: Device-nGnRnE
        // (ATTR 0), outer shareable (SH 0b10).  Bit 11 is RES1.
        c.parEl1_ = (va >> 52) ? u64(1) | (u64(1) << 11) : (va & 0x000ffffffffff000ull) | (u64(2) << 7) | (u64(1) << 11);
        A64_NEXT(c, i);
    }
    static I undefSystem(Core& c, I i) { return c.undefinedSystem(i); }
    // HVC and SMC: no EL2 and no EL3, so UNDEFINED.
    static I hvcSmc(Core& c, I i) {
        return c.undefined(i, i->imm2 ? "SMC: no EL3 in the stand-in cores" : "HVC: no EL2 in the stand-in cores");
    }
    // Cache and TLB maintenance: nothing to do; imm says whether EL0 may issue it.
    static I maintenance(Core& c, I i) {
        if (i->imm == 0 && c.el_ == 0) return c.undefinedSystem(i);
        A64_NEXT(c, i);
    }
    // DC ZVA: zeroes the aligned block around the address by stores, so that what stores do to
    // decoded code, watched pages and the trace it does too.
    static I zeroBlock(Core& c, I i) {
        if (c.el_ == 0 && !(c.sctlrEl1_ & Core::kSctlrDze))
            return c.systemTrap(i, "DC ZVA: refused at EL0 by SCTLR_EL1.DZE");
        c.sync(i);
        const u64 block = c.r_[i->rn] & ~(Core::kZeroBlockBytes - 1); // a store into the code resets the slot
        for (u64 at = block; at != block + Core::kZeroBlockBytes; at += 8)
            if (!c.store(at, u64(0))) return c.dataAbort(i, at, 8, true, 0);
        c.retire(i);
        return i + 1;
    }
    // Context synchronization: code changed behind the core is fetched anew from here on (the cores of
    // its share dropped what their stores changed already).  Back to the run loop when slots were
    // dropped (the budget's stop among them, perhaps).
    static I isb(Core& c, I i) {
        if (c.synchronizeCode()) return leave(c, i);
        A64_NEXT(c, i);
    }
    // The decoded code stands for the instruction cache.  IC IVAU (allowed at EL0 here, as with
    // SCTLR_EL1.UCI set) drops the line CTR_EL0 tells of every core of the cluster, IC IALLUIS all
    // their code, IC IALLU this core's.
    static I icIvau(Core& c, I i) {
        c.maintainCode(c.r_[i->rn] & ~(Core::kCacheLineBytes - 1), Core::kCacheLineBytes);
        return leave(c, i);
    }
    static I icIalluis(Core& c, I i) {
        if (c.el_ == 0) return c.undefinedSystem(i);
        c.maintainCode(0, ~u64(0));
        return leave(c, i);
    }
    static I icIallu(Core& c, I i) {
        if (c.el_ == 0) return c.undefinedSystem(i);
        c.invalidateCode(0, ~u64(0));
        return leave(c, i);
    }
    static I clrex(Core& c, I i) {
        c.exclusiveValid_ = false;
        A64_NEXT(c, i);
    }
    // System register encoding in imm.
    static I mrs(Core& c, I i) {
        if (c.fenced_ && Core::readsCounter(u32(i->imm))) return c.fenceBefore(i);
        c.sync(i); // the counters read the count
        const DecodedInsn fields = *i; // the counter source calls out of the core
        u64 v;
        if (!c.readSystemRegister(u32(fields.imm), v)) return c.refusedSystem(i);
        c.r_[fields.rd] = v;
        c.retire(i); // back to the run loop: this one calls out of the core
        return i + 1;
    }
    static I msr(Core& c, I i) {
        if (Core::writesTimer(u32(i->imm))) {
            if (c.fenced_) return c.fenceBefore(i);
            c.sync(i); // the counter and the timer's output read the count
        }
        if (!c.writeSystemRegister(u32(i->imm), c.r_[i->rd])) return c.refusedSystem(i);
        // PSTATE may have changed (interrupt masks, stack): back to the run loop.
        return leave(c, i);
    }
    // Retires the instruction and goes back to the run loop, which continues after it.
    static I leave(Core& c, I i) {
        c.pc_ = c.pcOf(i) + 4;
        c.retire(i);
        return nullptr;
    }
    // MSR DAIFSet/DAIFClr/SPSel with the 4-bit immediate in imm; which one in imm2.
    static I msrImm(Core& c, I i) {
        if (c.el_ == 0) { // DAIFSet and DAIFClr as SCTLR_EL1.UMA allows, SPSel never
            if (i->imm2 == 2) return c.undefinedSystem(i);
            if (!(c.sctlrEl1_ & Core::kSctlrUma))
                return c.systemTrap(i, "MSR DAIF at EL0: refused by SCTLR_EL1.UMA");
        }
        const u32 v = u32(i->imm);
        switch (i->imm2) {
        case 0:
            c.daif_ |= v << 6;
            break;
        case 1:
            c.daif_ &= ~(v << 6);
            break;
        default:
            c.selectStack(c.el_, v & 1);
            break;
        }
        return leave(c, i);
    }
    static I svc(Core& c, I i) {
        if (c.fenced_ && (c.svcHook_ || c.observer_)) return c.fenceBefore(i);
        c.sync(i);
        const u64 pc = c.pcOf(i);
        const u32 imm = u32(i->imm);
        if (c.observer_) c.observer_->systemCall(pc, imm);
        c.pc_ = pc + 4;
        if (!(c.svcHook_ && c.svcHook_(c, imm)) && c.state_ != CoreState::Stopped)
            c.takeException(pc + 4, 0, (0x15u << 26) | (1u << 25) | imm);
        c.retire(i);
        return nullptr;
    }
    static I brk(Core& c, I i) {
        c.sync(i);
        const u64 pc = c.pcOf(i);
        c.takeException(pc, 0, (0x3cu << 26) | (1u << 25) | u32(i->imm));
        c.retire(i);
        return nullptr;
    }
    static I hlt(Core& c, I i) {
        return c.fault(i,
                       "A64 core stopped: HLT #" + std::to_string(i->imm) + " at " + hexText(c.pcOf(i), 16));
    }
    static I wfi(Core& c, I i) {
        c.waitingForEvent_ = false;
        // Any interrupt asked for, masked or not, ends the wait.  At EL0 a wait traps to EL1 unless
        // SCTLR_EL1.nTWI allows it.
        if (!c.asyncLines_) {
            if (c.el_ == 0 && !(c.sctlrEl1_ & Core::kSctlrNtwi) && c.vectorsInstalled_) return wfxTrap(c, i, 0);
            c.state_ = CoreState::WaitingForInterrupt;
        }
        return leave(c, i);
    }
    // EC 0x01 with CV and COND 0b1110 (an A64 instruction), TI 0 for WFI, 1 for WFE.
    static I wfxTrap(Core& c, I i, u32 wfe) {
        return c.trapToEl1(i, (0x01u << 26) | (1u << 25) | (1u << 24) | (0xeu << 20) | wfe, "");
    }
    static I wfe(Core& c, I i) {
        if (c.eventRegister_) {
            c.eventRegister_ = false;
            A64_NEXT(c, i);
        }
        if (c.el_ == 0 && !(c.sctlrEl1_ & Core::kSctlrNtwe) && c.vectorsInstalled_) return wfxTrap(c, i, 1);
        c.waitingForEvent_ = true;
        if (!c.asyncLines_) {
            c.state_ = CoreState::WaitingForInterrupt;
            // Another core's store into the reserved granule wakes it (the monitor's clear is an event).
            if (c.exclusiveValid_) c.followReservation();
        }
        return leave(c, i);
    }
    static I sev(Core& c, I i) {
        if (c.fenced_ && c.sendEventHook_) return c.fenceBefore(i);
        c.sync(i);
        c.eventRegister_ = true;
        if (c.sendEventHook_) c.sendEventHook_();
        c.retire(i); // back to the run loop: this one calls out of the core
        return i + 1;
    }
    static I sevl(Core& c, I i) {
        c.eventRegister_ = true;
        A64_NEXT(c, i);
    }
};

namespace {

template <typename F, std::size_t... N> constexpr auto table(F f, std::index_sequence<N...>) {
    return std::array<Handler, sizeof...(N)>{{f(std::integral_constant<std::size_t, N>{})...}};
}

// Slots of register fields: the zero register reads as Core::kZr and is written to Core::kDiscard.
inline uint8_t rdZr(unsigned r) {
    return uint8_t(r == 31 ? Core::kDiscard : r);
}
inline uint8_t rnZr(unsigned r) {
    return uint8_t(r);
}
inline uint8_t rSp(unsigned r) {
    return uint8_t(r == 31 ? Core::kSp : r);
}

// The handlers of single-register loads and stores by kind (see Decoder::loadStoreRegister) and
// addressing mode; Twice: fused with the same access in the next slot.
template <bool Twice> constexpr auto kAccesses = table(
    [](auto nc) -> Handler {
        constexpr std::size_t n = decltype(nc)::value;
        constexpr unsigned k = n / 4, md = n % 4;
        using Sizes = std::tuple<uint8_t, uint16_t, u32, u64, uint8_t, uint16_t, u32, u64, uint8_t, uint16_t, u32,
                                 uint8_t, uint16_t>;
        using T = std::tuple_element_t<k, Sizes>;
        constexpr unsigned ext = k < 8 ? 0 : k < 11 ? 2 : 1;
        if constexpr (k < 4)
            return Twice ? &Ops::strTwice<T, md> : &Ops::str<T, md>;
        else
            return Twice ? &Ops::ldrTwice<T, ext, md> : &Ops::ldr<T, ext, md>;
    },
    std::make_index_sequence<13 * 4>{});

// The cache and TLB maintenance of the base architecture at EL1 and EL0 that has nothing to do here
// (no caches, no MMU); DC ZVA, the IC operations and AT, which do something, are decoded apart.
// Every other SYS encoding is UNDEFINED: the outer-shareable and range TLBI, DC CVAP and the others
// of later extensions (their ID register fields say none), the EL2 and EL3 operations.
struct Maintenance {
    uint8_t op1, crn, crm, op2;
    bool el0; // EL0 may issue it
};
constexpr Maintenance kMaintenance[] = {
    {0, 7, 6, 1, false},  // DC IVAC
    {0, 7, 6, 2, false},  // DC ISW
    {0, 7, 10, 2, false}, // DC CSW
    {0, 7, 14, 2, false}, // DC CISW
    {3, 7, 10, 1, true},  // DC CVAC
    {3, 7, 11, 1, true},  // DC CVAU
    {3, 7, 14, 1, true},  // DC CIVAC
    {0, 8, 3, 0, false},  // TLBI VMALLE1IS
    {0, 8, 3, 1, false},  // TLBI VAE1IS
    {0, 8, 3, 2, false},  // TLBI ASIDE1IS
    {0, 8, 3, 3, false},  // TLBI VAAE1IS
    {0, 8, 3, 5, false},  // TLBI VALE1IS
    {0, 8, 3, 7, false},  // TLBI VAALE1IS
    {0, 8, 7, 0, false},  // TLBI VMALLE1
    {0, 8, 7, 1, false},  // TLBI VAE1
    {0, 8, 7, 2, false},  // TLBI ASIDE1
    {0, 8, 7, 3, false},  // TLBI VAAE1
    {0, 8, 7, 5, false},  // TLBI VALE1
    {0, 8, 7, 7, false},  // TLBI VAALE1
};

const Maintenance* findMaintenance(unsigned op1, unsigned crn, unsigned crm, unsigned op2) {
    for (const Maintenance& m : kMaintenance)
        if (m.op1 == op1 && m.crn == crn && m.crm == crm && m.op2 == op2) return &m;
    return nullptr;
}

struct Decoder {
    uint32_t op;
    uint64_t pc;
    uint64_t pageBase;
    DecodedInsn& d;

    void undef() { d.fn = &Ops::undef; }
    void set(Handler fn) { d.fn = fn; }
    // The slot of a target inside the page (decoding happens in the slot itself), else the address.
    void target(uint64_t t) {
        d.imm = t;
        d.imm2 = 0;
        if ((t & ~kPageMask) == pageBase) {
            const DecodedInsn* slot = &d + (s64(t & kPageMask) - s64(pc & kPageMask)) / 4;
            d.imm = u64(s64(pc & kPageMask) / 4 + 1 - s64(t & kPageMask) / 4);
            d.imm2 = reinterpret_cast<uintptr_t>(slot);
        }
    }

    void run();
    void dataImmediate();
    void branchSystem();
    void system();
    void loadStore();
    void loadStoreRegister();
    void dataRegister();
};

void Decoder::run() {
    d.imm = d.imm2 = 0;
    d.rd = d.rn = d.rm = d.ra = 0;
    undef();
    const unsigned op0 = bits(op, 28, 25);
    if ((op0 & 0xe) == 0x8)
        dataImmediate();
    else if ((op0 & 0xe) == 0xa)
        branchSystem();
    else if ((op0 & 0x5) == 0x4)
        loadStore();
    else if ((op0 & 0x7) == 0x5)
        dataRegister();
}

void Decoder::dataImmediate() {
    const bool x = bit(op, 31);
    const unsigned rd = bits(op, 4, 0), rn = bits(op, 9, 5);
    switch (bits(op, 25, 23)) {
    case 0:
    case 1: { // ADR, ADRP
        const s64 imm = sext((bits(op, 23, 5) << 2) | bits(op, 30, 29), 21);
        d.rd = rdZr(rd);
        d.imm = bit(op, 31) ? (pc & ~u64(0xfff)) + (u64(imm) << 12) : pc + u64(imm);
        set(&Ops::movImm);
        return;
    }
    case 2: { // ADD/SUB immediate
        const bool s = bit(op, 29);
        d.imm = u64(bits(op, 21, 10)) << (bit(op, 22) ? 12 : 0);
        d.rn = rSp(rn);
        d.rd = s ? rdZr(rd) : rSp(rd);
        static constexpr auto h = table(
            [](auto nc) -> Handler {
                constexpr std::size_t n = decltype(nc)::value;
                return &Ops::addImm<(n >> 2) & 1, (n >> 1) & 1, n & 1>;
            },
            std::make_index_sequence<8>{});
        set(h[(x << 2) | (bit(op, 30) << 1) | s]);
        return;
    }
    case 4: { // logical immediate
        const unsigned opc = bits(op, 30, 29);
        const bool n = bit(op, 22);
        if (!x && n) return;
        u64 wmask, tmask;
        if (!decodeBitMasks(n, bits(op, 15, 10), bits(op, 21, 16), true, x ? 64 : 32, wmask, tmask)) return;
        d.imm = wmask;
        d.rn = rnZr(rn);
        d.rd = opc == 3 ? rdZr(rd) : rSp(rd);
        static constexpr auto h = table(
            [](auto nc) -> Handler {
                constexpr std::size_t n = decltype(nc)::value;
                return &Ops::logImm<(n >> 2) & 1, n & 3>;
            },
            std::make_index_sequence<8>{});
        set(h[(x << 2) | opc]);
        return;
    }
    case 5: { // move wide
        const unsigned opc = bits(op, 30, 29), hw = bits(op, 22, 21);
        if (opc == 1 || (!x && hw >= 2)) return;
        const u64 value = u64(bits(op, 20, 5)) << (16 * hw);
        d.rd = rdZr(rd);
        if (opc == 3) {
            d.imm = value;
            d.imm2 = u64(0xffff) << (16 * hw);
            set(x ? &Ops::movk<true> : &Ops::movk<false>);
        } else {
            u64 v = opc == 0 ? ~value : value;
            d.imm = x ? v : u32(v);
            set(&Ops::movImm);
        }
        return;
    }
    case 6: { // bitfield
        const unsigned opc = bits(op, 30, 29);
        const bool n = bit(op, 22);
        const unsigned immr = bits(op, 21, 16), imms = bits(op, 15, 10);
        const unsigned size = x ? 64 : 32;
        if (opc == 3 || n != x || (!x && (immr >= 32 || imms >= 32))) return;
        u64 wmask, tmask;
        if (!decodeBitMasks(n, imms, immr, false, size, wmask, tmask)) return;
        d.rd = rdZr(rd);
        d.rn = rnZr(rn);
        if (opc == 2 && imms != size - 1 && imms + 1 == immr) { // LSL
            d.ra = uint8_t(size - 1 - imms);
            set(x ? &Ops::lslImm<true> : &Ops::lslImm<false>);
            return;
        }
        if (imms == size - 1 && opc != 1) { // LSR, ASR
            d.ra = uint8_t(immr);
            set(opc == 2 ? (x ? &Ops::lsrImm<true> : &Ops::lsrImm<false>)
                         : (x ? &Ops::asrImm<true> : &Ops::asrImm<false>));
            return;
        }
        if (imms >= immr && opc != 1) { // UBFX, SBFX and the extends
            d.ra = uint8_t(immr);
            const unsigned width = imms - immr + 1;
            if (opc == 2) {
                d.imm = ones(width);
                set(x ? &Ops::ubfx<true> : &Ops::ubfx<false>);
            } else {
                d.imm = width;
                set(x ? &Ops::sbfx<true> : &Ops::sbfx<false>);
            }
            return;
        }
        d.imm = wmask;
        d.imm2 = tmask;
        d.rm = uint8_t(immr);
        d.ra = uint8_t(imms);
        static constexpr auto h = table(
            [](auto nc) -> Handler {
                constexpr std::size_t n = decltype(nc)::value;
                return &Ops::bfm<(n >> 2) & 1, n & 3>;
            },
            std::make_index_sequence<8>{});
        set(h[(x << 2) | opc]);
        return;
    }
    case 7: { // EXTR
        const unsigned imms = bits(op, 15, 10);
        if (bits(op, 30, 29) != 0 || bit(op, 21) || bit(op, 22) != x || (!x && imms >= 32)) return;
        d.rd = rdZr(rd);
        d.rn = rnZr(rn);
        d.rm = rnZr(bits(op, 20, 16));
        d.ra = uint8_t(imms);
        set(x ? &Ops::extr<true> : &Ops::extr<false>);
        return;
    }
    default:
        return;
    }
}

void Decoder::branchSystem() {
    const unsigned rt = bits(op, 4, 0);
    if (bits(op, 30, 26) == 0x05) { // B, BL
        target(pc + (u64(sext(bits(op, 25, 0), 26)) << 2));
        set(bit(op, 31) ? &Ops::bl : &Ops::b);
        return;
    }
    if (bits(op, 31, 24) == 0x54) { // B.cond
        if (bit(op, 4)) return;
        target(pc + (u64(sext(bits(op, 23, 5), 19)) << 2));
        d.ra = uint8_t(bits(op, 3, 0));
        set(&Ops::bcond);
        return;
    }
    if (bits(op, 30, 25) == 0x1a) { // CBZ, CBNZ
        target(pc + (u64(sext(bits(op, 23, 5), 19)) << 2));
        d.rd = rnZr(rt);
        const bool x = bit(op, 31), nz = bit(op, 24);
        set(x ? (nz ? &Ops::cbz<true, true> : &Ops::cbz<true, false>)
              : (nz ? &Ops::cbz<false, true> : &Ops::cbz<false, false>));
        return;
    }
    if (bits(op, 30, 25) == 0x1b) { // TBZ, TBNZ
        target(pc + (u64(sext(bits(op, 18, 5), 14)) << 2));
        d.rd = rnZr(rt);
        d.ra = uint8_t((bit(op, 31) << 5) | bits(op, 23, 19));
        set(bit(op, 24) ? &Ops::tbz<true> : &Ops::tbz<false>);
        return;
    }
    if (bits(op, 31, 25) == 0x6b) { // branch to register
        const unsigned opc = bits(op, 24, 21);
        if (bits(op, 20, 16) != 0x1f || bits(op, 15, 10) != 0 || rt != 0) return;
        d.rn = rnZr(bits(op, 9, 5));
        if (opc == 0)
            set(&Ops::br);
        else if (opc == 1)
            set(&Ops::blr);
        else if (opc == 2)
            set(&Ops::br); // RET
        else if (opc == 4 && bits(op, 9, 5) == 31)
            set(&Ops::eret);
        return;
    }
    if (bits(op, 31, 24) == 0xd4) { // exception generation
        const unsigned opc = bits(op, 23, 21), ll = bits(op, 1, 0);
        if (bits(op, 4, 2) != 0) return;
        d.imm = bits(op, 20, 5);
        if (opc == 0 && ll == 1)
            set(&Ops::svc);
        else if (opc == 0 && (ll == 2 || ll == 3)) {
            d.imm2 = ll == 3;
            set(&Ops::hvcSmc);
        } else if (opc == 1 && ll == 0)
            set(&Ops::brk);
        else if (opc == 2 && ll == 0)
            set(&Ops::hlt);
        return;
    }
    if (bits(op, 31, 22) == 0x354) system();
}

void Decoder::system() {
    const bool l = bit(op, 21);
    const unsigned op0 = bits(op, 20, 19), op1 = bits(op, 18, 16), crn = bits(op, 15, 12),
                   crm = bits(op, 11, 8), op2 = bits(op, 7, 5), rt = bits(op, 4, 0);
    if (op0 == 0 && !l && op1 == 3 && crn == 2 && rt == 31) { // hints
        const unsigned hint = (crm << 3) | op2;
        switch (hint) {
        case 2:
            set(&Ops::wfe);
            break;
        case 3:
            set(&Ops::wfi);
            break;
        case 4:
            set(&Ops::sev);
            break;
        case 5:
            set(&Ops::sevl);
            break;
        default:
            set(&Ops::nop); // NOP, YIELD, PAC, BTI have no effect here
            break;
        }
        return;
    }
    if (op0 == 0 && !l && crn == 3 && op1 == 3 && rt == 31) { // barriers
        if (op2 == 2)
            set(&Ops::clrex);
        else if (op2 == 4 || op2 == 5)
            set(&Ops::nop); // DSB, DMB: each core runs in order, one at a time
        else if (op2 == 6)
            set(&Ops::isb);
        return;
    }
    if (op0 == 0 && !l && crn == 4 && rt == 31) { // MSR immediate
        d.imm = crm;
        if (op1 == 3 && op2 == 6)
            d.imm2 = 0;
        else if (op1 == 3 && op2 == 7)
            d.imm2 = 1;
        else if (op1 == 0 && op2 == 5)
            d.imm2 = 2;
        else
            return set(&Ops::undefSystem); // a PSTATE field the core does not have
        set(&Ops::msrImm);
        return;
    }
    if (op0 == 1 && !l && op1 == 3 && crn == 7 && crm == 4 && op2 == 1) { // DC ZVA
        d.rn = rnZr(rt);
        set(&Ops::zeroBlock);
        return;
    }
    const bool ivau = op1 == 3 && crm == 5 && op2 == 1, iallu = op1 == 0 && op2 == 0 && (crm == 5 || crm == 1);
    if (op0 == 1 && !l && crn == 7 && (ivau || iallu)) { // the instruction cache: IC IVAU, IALLU, IALLUIS
        d.rn = rnZr(rt);
        set(op1 == 3 ? &Ops::icIvau : crm == 5 ? &Ops::icIallu : &Ops::icIalluis);
        return;
    }
    if (op0 == 1 && !l && op1 == 0 && crn == 7 && crm == 8 && op2 < 4) { // AT S1E1R, S1E1W, S1E0R, S1E0W
        d.rn = rnZr(rt);
        set(&Ops::at);
        return;
    }
    if (op0 == 1 && !l) { // SYS: other cache and TLB maintenance have nothing to do without caches or MMU
        const Maintenance* maintenance = findMaintenance(op1, crn, crm, op2);
        if (!maintenance) { // operations the core does not have
            set(&Ops::undefSystem);
            return;
        }
        d.imm = maintenance->el0;
        set(&Ops::maintenance);
        return;
    }
    if (op0 >= 2) { // MRS, MSR
        d.imm = Core::sysReg(op0, op1, crn, crm, op2);
        d.rd = l ? rdZr(rt) : rnZr(rt);
        set(l ? &Ops::mrs : &Ops::msr);
    }
}

void Decoder::loadStore() {
    const unsigned rt = bits(op, 4, 0), rn = bits(op, 9, 5);
    if (bit(op, 26)) return;        // SIMD and floating point
    if (bits(op, 29, 24) == 0x08) { // exclusives and ordered
        const unsigned size = bits(op, 31, 30);
        const bool o2 = bit(op, 23), l = bit(op, 22), o1 = bit(op, 21);
        const unsigned rs = bits(op, 20, 16), rt2 = bits(op, 14, 10);
        d.rn = rSp(rn);
        if (o2 && o1) return; // compare and swap
        if (o2) {             // LDAR, STLR (and the LORegion forms, same effect on one core)
            if (rs != 31 || rt2 != 31) return;
            d.rd = l ? rdZr(rt) : rnZr(rt);
            static constexpr Handler loads[] = {&Ops::ldar<uint8_t>, &Ops::ldar<uint16_t>, &Ops::ldar<u32>,
                                                &Ops::ldar<u64>};
            static constexpr Handler stores[] = {&Ops::stlr<uint8_t>, &Ops::stlr<uint16_t>, &Ops::stlr<u32>,
                                                 &Ops::stlr<u64>};
            set(l ? loads[size] : stores[size]);
            return;
        }
        if (o1 && size < 2) return;
        if (l) {
            if (rs != 31 || (!o1 && rt2 != 31)) return;
            d.rd = rdZr(rt);
            d.rm = o1 ? rdZr(rt2) : uint8_t(Core::kDiscard);
            static constexpr Handler single[] = {&Ops::ldxr<uint8_t, false>, &Ops::ldxr<uint16_t, false>,
                                                 &Ops::ldxr<u32, false>, &Ops::ldxr<u64, false>};
            set(o1 ? (size == 3 ? &Ops::ldxr<u64, true> : &Ops::ldxr<u32, true>) : single[size]);
        } else {
            if (!o1 && rt2 != 31) return;
            d.rd = rnZr(rt);
            d.rm = rnZr(o1 ? rt2 : 31);
            d.ra = rdZr(rs);
            static constexpr Handler single[] = {&Ops::stxr<uint8_t, false>, &Ops::stxr<uint16_t, false>,
                                                 &Ops::stxr<u32, false>, &Ops::stxr<u64, false>};
            set(o1 ? (size == 3 ? &Ops::stxr<u64, true> : &Ops::stxr<u32, true>) : single[size]);
        }
        return;
    }
    if (bits(op, 29, 27) == 3 && bits(op, 25, 24) == 0) { // literal
        d.imm = pc + (u64(sext(bits(op, 23, 5), 19)) << 2);
        d.rd = rdZr(rt);
        switch (bits(op, 31, 30)) {
        case 0:
            set(&Ops::ldr<u32, 0, 4>);
            break;
        case 1:
            set(&Ops::ldr<u64, 0, 4>);
            break;
        case 2:
            set(&Ops::ldr<s32, 2, 4>);
            break;
        default:
            set(&Ops::nop);
            break; // PRFM
        }
        return;
    }
    if (bits(op, 29, 27) == 5) { // pairs
        const unsigned opc = bits(op, 31, 30), mode = bits(op, 24, 23);
        const bool l = bit(op, 22);
        if (opc == 3 || (opc == 1 && !l)) return;
        const unsigned scale = opc == 2 ? 3 : 2;
        d.imm = (u64(sext(bits(op, 21, 15), 7)) << scale);
        d.rn = rSp(rn);
        const unsigned rt2 = bits(op, 14, 10);
        d.rd = l ? rdZr(rt) : rnZr(rt);
        d.rm = l ? rdZr(rt2) : rnZr(rt2);
        if (l && rt == rt2) return;
        const unsigned m = mode == 1 ? 2 : mode == 3 ? 1 : 0; // post, pre, offset (and no-allocate)
        if (mode == 0 && opc == 1) return;
        static constexpr auto h = table(
            [](auto nc) -> Handler {
                constexpr std::size_t n = decltype(nc)::value;
                constexpr unsigned kind = n / 3, md = n % 3;
                if constexpr (kind == 0)
                    return &Ops::stp<u32, md>;
                else if constexpr (kind == 1)
                    return &Ops::stp<u64, md>;
                else if constexpr (kind == 2)
                    return &Ops::ldp<u32, false, md>;
                else if constexpr (kind == 3)
                    return &Ops::ldp<u64, false, md>;
                else
                    return &Ops::ldp<u32, true, md>;
            },
            std::make_index_sequence<15>{});
        const unsigned kind = !l ? (opc == 2 ? 1 : 0) : opc == 2 ? 3 : opc == 1 ? 4 : 2;
        set(h[kind * 3 + m]);
        return;
    }
    if (bits(op, 29, 27) == 7) loadStoreRegister();
}

void Decoder::loadStoreRegister() {
    const unsigned size = bits(op, 31, 30), opc = bits(op, 23, 22), rt = bits(op, 4, 0), rn = bits(op, 9, 5);
    unsigned mode;
    if (bit(op, 24)) {
        mode = 0;
        d.imm = u64(bits(op, 21, 10)) << size;
    } else if (!bit(op, 21)) {
        const unsigned kind = bits(op, 11, 10);
        d.imm = u64(sext(bits(op, 20, 12), 9));
        mode = kind == 1 ? 2 : kind == 3 ? 1 : 0; // unscaled and unprivileged use base + offset
    } else if (bits(op, 11, 10) == 2) {
        const unsigned option = bits(op, 15, 13);
        if (!(option & 2)) return;
        mode = 3;
        d.imm2 = option;
        d.imm = bit(op, 12) ? size : 0;
        d.rm = rnZr(bits(op, 20, 16));
    } else {
        return; // atomic memory operations, pointer authentication loads
    }
    d.rn = rSp(rn);
    // kinds: 0..3 stores of 1/2/4/8 bytes, 4..7 zero-extending loads, 8..10 loads sign-extended to 64
    // bits (1/2/4 bytes), 11..12 loads sign-extended to 32 bits (1/2 bytes), 13 prefetch.
    unsigned kind;
    if (opc == 0)
        kind = size;
    else if (opc == 1)
        kind = 4 + size;
    else if (opc == 2)
        kind = size == 3 ? 13 : 8 + size;
    else if (size < 2)
        kind = 11 + size;
    else
        return;
    if (kind == 13) {
        if (mode == 1 || mode == 2) return;
        set(&Ops::nop);
        return;
    }
    const bool load = kind >= 4;
    if (load && (mode == 1 || mode == 2) && rt == rn && rn != 31)
        return; // write-back onto the loaded register is unpredictable
    d.rd = load ? rdZr(rt) : rnZr(rt);
    set(kAccesses<false>[kind * 4 + mode]);
}

void Decoder::dataRegister() {
    const bool x = bit(op, 31);
    const unsigned rd = bits(op, 4, 0), rn = bits(op, 9, 5), rm = bits(op, 20, 16), imm6 = bits(op, 15, 10);
    if (!bit(op, 28)) {
        if (!bit(op, 24)) { // logical, shifted register
            if (!x && imm6 >= 32) return;
            const unsigned opc = bits(op, 30, 29), sh = bits(op, 23, 22);
            const bool n = bit(op, 21);
            d.rd = rdZr(rd);
            d.rn = rnZr(rn);
            d.rm = rnZr(rm);
            d.ra = uint8_t(imm6);
            if (opc == 1 && !n && imm6 == 0 && rn == 31) {
                set(x ? &Ops::movReg<true> : &Ops::movReg<false>);
                return;
            }
            static constexpr auto h = table(
                [](auto nc) -> Handler {
                    constexpr std::size_t n = decltype(nc)::value;
                    return &Ops::logReg<(n >> 5) & 1, (n >> 3) & 3, (n >> 2) & 1, n & 3>;
                },
                std::make_index_sequence<64>{});
            set(h[(x << 5) | (opc << 3) | (n << 2) | sh]);
            return;
        }
        const bool sub = bit(op, 30), s = bit(op, 29);
        if (!bit(op, 21)) { // add/sub, shifted register
            const unsigned sh = bits(op, 23, 22);
            if (sh == 3 || (!x && imm6 >= 32)) return;
            d.rd = rdZr(rd);
            d.rn = rnZr(rn);
            d.rm = rnZr(rm);
            d.ra = uint8_t(imm6);
            static constexpr auto h = table(
                [](auto nc) -> Handler {
                    constexpr std::size_t n = decltype(nc)::value;
                    constexpr unsigned sh = n & 3;
                    if constexpr (sh == 3)
                        return &Ops::undef;
                    else
                        return &Ops::addReg<(n >> 4) & 1, (n >> 3) & 1, (n >> 2) & 1, sh>;
                },
                std::make_index_sequence<32>{});
            set(h[(x << 4) | (sub << 3) | (s << 2) | sh]);
            return;
        }
        // add/sub, extended register
        const unsigned amount = bits(op, 12, 10);
        if (bits(op, 23, 22) != 0 || amount > 4) return;
        d.rd = s ? rdZr(rd) : rSp(rd);
        d.rn = rSp(rn);
        d.rm = rnZr(rm);
        d.imm = amount;
        d.imm2 = bits(op, 15, 13);
        static constexpr auto h = table(
            [](auto nc) -> Handler {
                constexpr std::size_t n = decltype(nc)::value;
                return &Ops::addExt<(n >> 2) & 1, (n >> 1) & 1, n & 1>;
            },
            std::make_index_sequence<8>{});
        set(h[(x << 2) | (sub << 1) | s]);
        return;
    }
    const unsigned op2 = bits(op, 24, 21);
    d.rd = rdZr(rd);
    d.rn = rnZr(rn);
    d.rm = rnZr(rm);
    if (op2 == 0) { // ADC, SBC
        if (imm6 != 0) return;
        static constexpr auto h = table(
            [](auto nc) -> Handler {
                constexpr std::size_t n = decltype(nc)::value;
                return &Ops::adc<(n >> 2) & 1, (n >> 1) & 1, n & 1>;
            },
            std::make_index_sequence<8>{});
        set(h[(x << 2) | (bit(op, 30) << 1) | bit(op, 29)]);
        return;
    }
    if (op2 == 2) { // CCMN, CCMP
        if (!bit(op, 29) || bit(op, 10) || bit(op, 4)) return;
        const bool imm = bit(op, 11);
        d.ra = uint8_t(bits(op, 15, 12));
        d.imm2 = bits(op, 3, 0);
        d.imm = rm;
        static constexpr auto h = table(
            [](auto nc) -> Handler {
                constexpr std::size_t n = decltype(nc)::value;
                return &Ops::ccmp<(n >> 2) & 1, (n >> 1) & 1, n & 1>;
            },
            std::make_index_sequence<8>{});
        set(h[(x << 2) | (bit(op, 30) << 1) | imm]);
        return;
    }
    if (op2 == 4) { // conditional select
        if (bit(op, 29) || bit(op, 11)) return;
        d.ra = uint8_t(bits(op, 15, 12));
        static constexpr auto h = table(
            [](auto nc) -> Handler {
                constexpr std::size_t n = decltype(nc)::value;
                return &Ops::csel<(n >> 2) & 1, n & 3>;
            },
            std::make_index_sequence<8>{});
        set(h[(x << 2) | (bit(op, 30) << 1) | bit(op, 10)]);
        return;
    }
    if (op2 == 6) {
        if (bit(op, 29)) return;
        const unsigned opcode = bits(op, 15, 10);
        if (!bit(op, 30)) { // two sources
            switch (opcode) {
            case 2:
                set(x ? &Ops::div<true, false> : &Ops::div<false, false>);
                return;
            case 3:
                set(x ? &Ops::div<true, true> : &Ops::div<false, true>);
                return;
            case 8:
                set(x ? &Ops::shiftV<true, 0> : &Ops::shiftV<false, 0>);
                return;
            case 9:
                set(x ? &Ops::shiftV<true, 1> : &Ops::shiftV<false, 1>);
                return;
            case 10:
                set(x ? &Ops::shiftV<true, 2> : &Ops::shiftV<false, 2>);
                return;
            case 11:
                set(x ? &Ops::shiftV<true, 3> : &Ops::shiftV<false, 3>);
                return;
            default:
                return;
            }
        }
        if (rm != 0) // one source
            return;
        switch (opcode) {
        case 0:
            set(x ? &Ops::rbit<true> : &Ops::rbit<false>);
            return;
        case 1:
            set(x ? &Ops::rev16<true> : &Ops::rev16<false>);
            return;
        case 2:
            set(x ? &Ops::rev32 : &Ops::rev<false>);
            return;
        case 3:
            if (x) set(&Ops::rev<true>);
            return;
        case 4:
            set(x ? &Ops::clz<true> : &Ops::clz<false>);
            return;
        case 5:
            set(x ? &Ops::cls<true> : &Ops::cls<false>);
            return;
        default:
            return;
        }
    }
    if (op2 & 8) { // three sources
        if (bits(op, 30, 29) != 0) return;
        const unsigned op31 = bits(op, 23, 21);
        const bool o0 = bit(op, 15);
        d.ra = rnZr(bits(op, 14, 10));
        if (op31 == 0) {
            set(x ? (o0 ? &Ops::madd<true, true> : &Ops::madd<true, false>)
                  : (o0 ? &Ops::madd<false, true> : &Ops::madd<false, false>));
            return;
        }
        if (!x) return;
        switch (op31) {
        case 1:
            set(o0 ? &Ops::maddl<true, true> : &Ops::maddl<true, false>);
            return;
        case 5:
            set(o0 ? &Ops::maddl<false, true> : &Ops::maddl<false, false>);
            return;
        case 2:
            if (!o0) set(&Ops::mulh<true>);
            return;
        case 6:
            if (!o0) set(&Ops::mulh<false>);
            return;
        default:
            return;
        }
    }
}

} // namespace

void Exec::decode(CodePage& page, DecodedInsn& out, uint32_t opcode) {
    const unsigned index = unsigned(&out - page.insns);
    page.opcode[index] = opcode;
    page.watch(index);
    if (page.costBefore) price(page, index, opcode);
    Decoder{opcode, page.base + index * 4, page.base, out}.run();
    // A load or store based on SP (not a literal, not a prefetch) under the stack alignment check.
    const bool loadStore = (opcode & 0x0a000000u) == 0x08000000u, literal = (opcode & 0x3b000000u) == 0x18000000u;
    if (page.stackChecks && loadStore && !literal && ((opcode >> 5) & 31) == 31 && out.fn != &Ops::undef &&
        out.fn != &Ops::nop) {
        if (!page.unchecked) page.unchecked.reset(new Handler[kInsnsPerPage]);
        page.unchecked[index] = out.fn;
        out.fn = &Ops::spChecked;
    }
}

void Exec::price(CodePage& page, unsigned index, uint32_t opcode) {
    const CostUnits units = page.costs->units(opcode);
    if (units > page.costs->most) page.costs->most = units;
    CostUnits* const before = page.costBefore.get();
    // Modulo 2^128: a cheaper decoding takes off what the last one added.
    const CostUnits change = units - (before[index + 1] - before[index]);
    if (change == 0) return;
#pragma GCC unroll 8
    for (unsigned i = index + 1; i <= kInsnsPerPage; ++i)
        before[i] += change;
}

void Exec::resetSlot(DecodedInsn& slot) {
    slot = DecodedInsn{&Exec::decodeHere, 0, 0, slot.runEnd, 0, 0, 0, 0};
}

// The words whose handlers check the budget, the branch taken or not: B, BL, B.cond, CBZ, CBNZ, TBZ,
// TBNZ and the branches to a register (undefined forms among them stop the run).
static bool endsRun(uint32_t word) {
    const uint32_t op25 = (word >> 25) & 0x3f;
    return ((word >> 26) & 0x1f) == 0x05 || (word >> 24) == 0x54 || op25 == 0x1a || op25 == 0x1b ||
           (word >> 25) == 0x6b;
}

void Exec::measureRuns(CodePage& page, unsigned first, unsigned last) {
    const uint32_t pageEnd = uint32_t(Core::key(&page.insns[kInsnsPerPage]));
    if (!page.host) {
        for (unsigned i = 0; i <= last; ++i)
            page.insns[i].runEnd = pageEnd;
        return;
    }
    for (unsigned i = last + 1; i-- > 0;) {
        if (!page.atHand(i)) { // a word a device watches: the runs over it are taken long
            page.insns[i].runEnd = pageEnd;
            continue;
        }
        uint32_t word;
        std::memcpy(&word, page.host + i * 4, 4);
        const bool ends = endsRun(word);
        page.insns[i].runEnd = ends ? uint32_t(Core::key(&page.insns[i]) + 1) : page.insns[i + 1].runEnd;
        if (ends) page.watch(i);
        if (ends && i < first) break; // the runs before end here, as they did
    }
}

void Exec::invalidateSlots(CodePage& page, unsigned first, unsigned last) {
    ++page.invalidations;
    if (first > 0) --first;
    for (unsigned i = first; i <= last; ++i)
        resetSlot(page.insns[i]);
    measureRuns(page, first, last);
}

bool Exec::revalidate(Core& c, CodePage& page) {
    // Only slots decoded and words that end a measured run are watched: the rest may change freely.
    bool dropped = false;
    // A mark a doubleword: eight looked at a time.
    for (unsigned d = 0; d < kPageSize / 8; d += 8) {
        uint64_t marks;
        std::memcpy(&marks, page.watched + d, 8);
        while (marks) {
            const unsigned byte = unsigned(__builtin_ctzll(marks)) / 8;
            marks &= ~(uint64_t(0xff) << (byte * 8));
            const unsigned pair = (d + byte) * 2;
            for (unsigned i = pair; i < pair + 2; ++i) {
                const DecodedInsn& slot = page.insns[i];
                // The slot where this dispatch's budget ends holds budgetEnd in place of its own.
                const Handler fn = &slot == c.stopSlot_ ? c.stopSaved_ : slot.fn;
                const bool decoded = fn != &decodeHere;
                bool same = !decoded; // a word fetched through the memory system is fetched again
                if (page.atHand(i)) {
                    uint32_t word;
                    std::memcpy(&word, page.host + i * 4, 4);
                    const bool ended = slot.runEnd == uint32_t(Core::key(&slot) + 1);
                    same = (!decoded || page.opcode[i] == word) && endsRun(word) == ended;
                }
                if (same) continue;
                invalidateSlots(page, i, i);
                dropped = true;
            }
        }
    }
    return dropped;
}

void Exec::storeIntoCode(CodePage& page, uint8_t* host, unsigned offset, unsigned size, const void* data) {
    const unsigned first = offset >> 2, last = (offset + size - 1) >> 2;
    // A slot fused with the one after it decoded that one too: the covered slots alone tell.
    bool decoded = false;
    for (unsigned i = first; i <= last; ++i)
        decoded |= page.insns[i].fn != &decodeHere;
    // Only words the page fetches directly are measured: only theirs are read, before and after (the
    // store may sit beside bytes a device watches).
    const auto ends = [&page](unsigned i) {
        uint32_t word;
        std::memcpy(&word, page.host + i * 4, 4);
        return endsRun(word);
    };
    bool before[Core::kMaxAccess / 4 + 1];
    for (unsigned i = first; i <= last; ++i)
        before[i - first] = page.atHand(i) && ends(i);
    std::memcpy(host + offset, data, size);
    if (decoded) {
        invalidateSlots(page, first, last);
    } else {
        for (unsigned i = first; i <= last; ++i) {
            if (page.atHand(i) && ends(i) != before[i - first]) {
                measureRuns(page, first, last);
                break;
            }
        }
    }
    unwatchData(page, first, last);
}

void Exec::unwatchData(CodePage& page, unsigned first, unsigned last) {
    // The runs are measured as the words now stand: a doubleword whose words are neither decoded
    // nor end a run is data again, and the next store there goes straight to memory.
    for (unsigned i = first & ~1u; i <= last; i += 2) {
        bool needed = false;
        for (unsigned j = i; j < i + 2; ++j) {
            uint32_t word = 0;
            if (page.atHand(j)) std::memcpy(&word, page.host + j * 4, 4);
            needed |= page.insns[j].fn != &decodeHere || (page.atHand(j) && endsRun(word));
        }
        if (!needed) page.unwatch(i);
    }
}

void Exec::storedBehind(CodePage& page, unsigned offset, unsigned size) {
    const unsigned first = offset >> 2, last = (offset + size - 1) >> 2;
    bool decoded = false;
    for (unsigned i = first; i <= last; ++i)
        decoded |= page.insns[i].fn != &decodeHere;
    if (decoded)
        invalidateSlots(page, first, last);
    else
        measureRuns(page, first, last);
    unwatchData(page, first, last);
}

// The next slot of a page fetched directly, decoded when its opcode is of the kind that `mask` and
// `match` select; null otherwise.
static const DecodedInsn* decodeNext(CodePage& page, DecodedInsn* slot, uint32_t mask, uint32_t match) {
    const unsigned index = unsigned(slot - page.insns);
    DecodedInsn& next = page.insns[index + 1];
    if (next.fn == &Exec::decodeHere) {
        if (!page.atHand(index + 1)) return nullptr;
        uint32_t opcode;
        std::memcpy(&opcode, page.host + (index + 1) * 4, 4);
        if ((opcode & mask) != match) return nullptr;
        Exec::decode(page, next, opcode);
    }
    return &next;
}

// The zero-extending loads at base + offset, by size (1, 2, 4, 8 bytes).
static const Handler kLoads[] = {&Ops::ldr<uint8_t, 0, 0>, &Ops::ldr<uint16_t, 0, 0>, &Ops::ldr<uint32_t, 0, 0>,
                                 &Ops::ldr<uint64_t, 0, 0>};

// The index in kLoads of a slot's handler; 4 for any other.
static unsigned loadSize(const DecodedInsn& slot) {
    unsigned size = 0;
    while (size < 4 && slot.fn != kLoads[size])
        ++size;
    return size;
}

// Fuses a register move with the load after it (unsigned offset, zero-extending) based on the
// moved register.
static void fuseMove(CodePage& page, DecodedInsn* slot) {
    const bool x = slot->fn == &Ops::movReg<true>;
    if (!x && slot->fn != &Ops::movReg<false>) return;
    const DecodedInsn* next = decodeNext(page, slot, 0x3fc00000u, 0x39400000u);
    if (!next || next->rn != slot->rd) return;
    const unsigned size = loadSize(*next);
    if (size == 4) return;
    static constexpr auto fused = table(
        [](auto nc) -> Handler {
            constexpr std::size_t n = decltype(nc)::value;
            constexpr bool wide = n & 1;
            if constexpr (n >> 1 == 0)
                return &Ops::movLdr<uint8_t, wide>;
            else if constexpr (n >> 1 == 1)
                return &Ops::movLdr<uint16_t, wide>;
            else if constexpr (n >> 1 == 2)
                return &Ops::movLdr<uint32_t, wide>;
            else
                return &Ops::movLdr<uint64_t, wide>;
        },
        std::make_index_sequence<8>{});
    slot->fn = fused[(size << 1) | x];
}

// Fuses a load or store of one register with the same access (other registers, another offset) in
// the next slot.
static void fuseTwice(CodePage& page, DecodedInsn* slot) {
    const auto& alone = kAccesses<false>;
    unsigned index = 0;
    while (index < alone.size() && slot->fn != alone[index])
        ++index;
    if (index == alone.size()) return;
    const DecodedInsn* next = decodeNext(page, slot, 0x3c000000u, 0x38000000u);
    if (next && next->fn == slot->fn) slot->fn = kAccesses<true>[index];
}

// Fuses a load at base + offset (zero-extending) with the CBZ or CBNZ after it.
static void fuseLoad(CodePage& page, DecodedInsn* slot) {
    const unsigned size = loadSize(*slot);
    if (size == 4) return;
    const DecodedInsn* next = decodeNext(page, slot, 0x7e000000u, 0x34000000u);
    if (!next) return;
    // 32 or 64 bits tested, CBZ or CBNZ.
    static const Handler kBranches[] = {&Ops::cbz<false, false>, &Ops::cbz<false, true>, &Ops::cbz<true, false>,
                                        &Ops::cbz<true, true>};
    unsigned branch = 0;
    while (branch < 4 && next->fn != kBranches[branch])
        ++branch;
    if (branch == 4) return;
    static constexpr auto fused = table(
        [](auto nc) -> Handler {
            constexpr std::size_t n = decltype(nc)::value;
            constexpr bool x = (n >> 1) & 1, nonZero = n & 1;
            if constexpr (n >> 2 == 0)
                return &Ops::ldrCbz<uint8_t, x, nonZero>;
            else if constexpr (n >> 2 == 1)
                return &Ops::ldrCbz<uint16_t, x, nonZero>;
            else if constexpr (n >> 2 == 2)
                return &Ops::ldrCbz<uint32_t, x, nonZero>;
            else
                return &Ops::ldrCbz<uint64_t, x, nonZero>;
        },
        std::make_index_sequence<16>{});
    slot->fn = fused[(size << 2) | branch];
}

static void fuse(CodePage& page, DecodedInsn* slot);

// Fuses a compare (immediate or register operand, no shift) with the CCMP or CCMN after it, which
// is decoded and fused first.
static void fuseCompareFirst(CodePage& page, DecodedInsn* slot) {
    if (slot->rd != Core::kDiscard) return;
    static const Handler kCompares[] = {&Ops::addImm<false, true, true>, &Ops::addReg<false, true, true, 0>,
                                        &Ops::addImm<true, true, true>, &Ops::addReg<true, true, true, 0>};
    unsigned kind = 0;
    while (kind < 4 && slot->fn != kCompares[kind])
        ++kind;
    if (kind == 4 || ((kind & 1) && slot->ra != 0)) return;
    const unsigned index = unsigned(slot - page.insns);
    DecodedInsn& next = page.insns[index + 1];
    if (!page.atHand(index + 1)) return;
    uint32_t opcode;
    std::memcpy(&opcode, page.host + (index + 1) * 4, 4);
    if ((opcode & 0x3fe00000u) != 0x3a400000u) return;
    if (next.fn == &Exec::decodeHere) {
        Exec::decode(page, next, opcode);
        fuse(page, &next);
    }
    // Not while a stop stands there (and only what decoded as a conditional compare).
    if (next.fn == &Exec::budgetEnd || next.fn == &Ops::undef || page.opcode[index + 1] != opcode) return;
    static constexpr auto fused = table(
        [](auto nc) -> Handler {
            constexpr std::size_t n = decltype(nc)::value;
            return &Ops::cmpCcmp<(n >> 5) & 1, (n >> 4) & 1, n & 15>;
        },
        std::make_index_sequence<64>{});
    slot->fn = fused[(kind << 4) | next.ra];
    slot->imm2 = reinterpret_cast<uintptr_t>(next.fn);
}

// Fuses a SUBS or a CCMP with the B.cond that follows it, a compare with a CCMP, a load with a CBZ
// or CBNZ, or a move with a load from the moved register, in the same page, when the page is
// fetched directly.
static void fuse(CodePage& page, DecodedInsn* slot) {
    const unsigned index = unsigned(slot - page.insns);
    if (!page.host || index + 1 >= kInsnsPerPage) return;
    fuseLoad(page, slot);
    fuseMove(page, slot);
    fuseTwice(page, slot);
    fuseCompareFirst(page, slot);
    // The handlers that fuse, each with its fused form's index (64 bits, immediate operand).
    static const struct {
        Handler alone;
        unsigned kind;
    } kFusing[] = {{&Ops::addReg<false, true, true, 0>, 0}, {&Ops::addImm<false, true, true>, 1},
                   {&Ops::addReg<true, true, true, 0>, 2},  {&Ops::addImm<true, true, true>, 3},
                   {&Ops::ccmp<false, true, false>, 4},     {&Ops::ccmp<false, true, true>, 5},
                   {&Ops::ccmp<true, true, false>, 6},      {&Ops::ccmp<true, true, true>, 7}};
    unsigned kind = ~0u;
    for (const auto& f : kFusing)
        if (slot->fn == f.alone) kind = f.kind;
    if (kind == ~0u) return;
    const DecodedInsn* next = decodeNext(page, slot, 0xff000000u, 0x54000000u);
    if (!next || next->fn != &Ops::bcond) return;
    // SUBS: 64 bits, operand kind, a compare; CCMP: 64 bits, immediate operand.
    static constexpr auto fused = table(
        [](auto nc) -> Handler {
            constexpr std::size_t n = decltype(nc)::value;
            constexpr unsigned form = n >> 4, cond = n & 15;
            if constexpr (form < 12)
                return &Ops::cmpBranch<(form >> 1) / 3 != 0, (form >> 1) % 3, form & 1, cond>;
            else
                return &Ops::ccmpBranch<((form - 12) >> 1) & 1, (form - 12) & 1, cond>;
        },
        std::make_index_sequence<16 * 16>{});
    unsigned form;
    if (kind < 4) {
        const unsigned operand = (kind & 1) ? 0 : slot->ra == 0 ? 1 : 2;
        form = (((kind >> 1) * 3 + operand) << 1) | (slot->rd == Core::kDiscard ? 1 : 0);
    } else {
        form = 12 + (kind - 4);
    }
    slot->fn = fused[(form << 4) | next->ra];
}

bool Exec::ensureDecoded(Core& c, DecodedInsn* slot) {
    if (slot->fn != &Exec::decodeHere) return true;
    c.sync(slot); // a fetch through the memory system may look at the count
    CodePage* page = c.curPage_;
    const uint64_t pc = c.pcOf(slot);
    const unsigned index = unsigned(slot - page->insns);
    if (c.fenced_ && !(page->hostKnown && page->atHand(index))) {
        c.fenceBefore(slot);
        return false;
    }
    if (!page->hostKnown) {
        c.lookUpCode(*page);
        measureRuns(*page, 0, kInsnsPerPage - 1);
    }
    uint32_t opcode;
    if (page->atHand(index)) {
        std::memcpy(&opcode, page->host + (pc & kPageMask), 4);
    } else if (!c.memory_.fetch(pc, opcode)) {
        if (c.instructionAbort(pc)) return false;
        char text[160];
        std::snprintf(text, sizeof text, "A64 core stopped: instruction fetch from 0x%016llx failed",
                      static_cast<unsigned long long>(pc));
        c.pc_ = pc;
        c.stop(text);
        return false;
    }
    decode(*page, *slot, opcode);
    const Handler alone = slot->fn;
    fuse(*page, slot);
    if (slot->fn != alone) ++page->fusedDecodings;
    if (c.costed_ && c.costs_->most > c.costBound_) {
        // Priced above what the run was planned by (it or the slot fused with it): the next run's.
        c.pc_ = pc;
        c.limit_ = c.icount_;
        return false;
    }
    return true;
}

const DecodedInsn* Exec::decodeHere(Core& c, const DecodedInsn* insn) {
    DecodedInsn* slot = const_cast<DecodedInsn*>(insn);
    if (!ensureDecoded(c, slot)) return nullptr; // not an instruction that retired
    A64_MUSTTAIL return slot->fn(c, slot);
}

const DecodedInsn* Exec::chainShort(Core& c, const DecodedInsn* target) {
    if (c.costed_) {
        // Every taken branch of a costed run comes here: the run left behind is summed, up to the
        // target (nothing when it went straight on).  Chaining on needs no count settled.
        c.chainCosts(target);
        if (runFits(c, c.countBias_, target, c.straightLimit_)) A64_MUSTTAIL return target->fn(c, target);
    }
    c.sync(target);
    if (moveStop(c, target)) A64_MUSTTAIL return target->fn(c, target);
    return target;
}

const DecodedInsn* Exec::crossShort(Core& c, const DecodedInsn* target) {
    bool fits = false;
    if (c.costed_) {
        c.settleCosts(); // in the page left
        fits = runFits(c, c.icount_ - Core::key(target), target, c.straightLimit_);
    }
    if (!fits && !c.stopMovable_) return nullptr;
    const Core::PageCacheEntry& page = c.pageCache_[(c.pc_ >> 12) & (Core::kPageCacheSize - 1)];
    c.curPage_ = page.page;
    c.curBase_ = page.tag;
    c.startChain(target);
    if (fits) A64_MUSTTAIL return target->fn(c, target);
    if (moveStop(c, target)) A64_MUSTTAIL return target->fn(c, target);
    return nullptr;
}

const DecodedInsn* Exec::budgetEnd(Core& c, const DecodedInsn* insn) {
    c.sync(insn);
    return insn;
}

const DecodedInsn* Exec::pageEnd(Core& c, const DecodedInsn* insn) {
    c.sync(insn); // not an instruction
    A64_CROSS_TO(c, c.curBase_ + kPageSize);
}

} // namespace korctmodel::a64
