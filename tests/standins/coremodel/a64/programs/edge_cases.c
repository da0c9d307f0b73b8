/* Division by zero, the most negative number divided by -1, overflow checks, shifts and bit
 * counts at their limits, switch jump tables and recursion. */
#include "runtime.h"

/* Volatile makes the program load each operand at run time, so the compiler cannot fold the
   results into constants. Both tables hold COUNT entries and are read with the same index. */
static volatile int64_t v64[] = {0, 1, -1, 7, -7, INT64_MIN, INT64_MAX, 0x123456789abcdefll, -0x123456789abcdefll};
static volatile int32_t v32[] = {0, 1, -1, 7, -7, INT32_MIN, INT32_MAX, 0x12345678, -0x12345678};
#define COUNT 9

/* Written as the instruction itself because C leaves a zero divisor and INT64_MIN / -1 undefined.
   AArch64 does not trap on either: the first gives 0, the second INT64_MIN. */
static int64_t sdiv64(int64_t a, int64_t b)
{
    int64_t r;
    __asm__("sdiv %0, %1, %2" : "=r"(r) : "r"(a), "r"(b));
    return r;
}

static int32_t sdiv32(int32_t a, int32_t b)
{
    int32_t r;
    __asm__("sdiv %w0, %w1, %w2" : "=r"(r) : "r"(a), "r"(b));
    return r;
}

static uint64_t udiv64(uint64_t a, uint64_t b)
{
    uint64_t r;
    __asm__("udiv %0, %1, %2" : "=r"(r) : "r"(a), "r"(b));
    return r;
}

static uint32_t udiv32(uint32_t a, uint32_t b)
{
    uint32_t r;
    __asm__("udiv %w0, %w1, %w2" : "=r"(r) : "r"(a), "r"(b));
    return r;
}

/* The remainder is taken unsigned, so negative values also land in 0..10: -1 is 2^64 - 1, which
   leaves 4 and gives "four". */
static const char* classify(int64_t v)
{
    switch ((uint64_t)v % 11) {
    case 0: return "zero";
    case 1: return "one";
    case 2: return "two";
    case 3: return "three";
    case 4: return "four";
    case 5: return "five";
    case 6: return "six";
    case 7: return "seven";
    case 8: return "eight";
    case 9: return "nine";
    default: return "ten";
    }
}

/* Bit counting by hand: libgcc's own version uses vector registers. */
static int popcount(uint64_t x)
{
    /* x & (x - 1) clears the lowest set bit, so the loop runs once per set bit and not at all for
       zero. */
    int n = 0;
    for (; x; x &= x - 1)
        ++n;
    return n;
}

static uint64_t ackermann(uint64_t m, uint64_t n)
{
    if (m == 0)
        return n + 1;
    if (n == 0)
        return ackermann(m - 1, 1);
    /* The inner call lowers n and the outer one lowers m, so the recursion ends. For m = 2 the
       result is 2n + 3, hence 603 (0x25b) for n = 300. */
    return ackermann(m - 1, ackermann(m, n - 1));
}

int main(void)
{
    uint64_t h = 0;
    for (int i = 0; i < COUNT; ++i)
        for (int j = 0; j < COUNT; ++j) {
            int64_t a = v64[i], b = v64[j];
            int32_t c = v32[i], d = v32[j];
            put_hex((uint64_t)sdiv64(a, b));
            put_str(" ");
            put_hex(udiv64((uint64_t)a, (uint64_t)b));
            put_str(" ");
            /* The cast to 32 bits first keeps a negative quotient from being sign-extended: -7
               prints as 0x00000000fffffff9. */
            put_hex((uint32_t)sdiv32(c, d));
            put_str(" ");
            put_hex(udiv32((uint32_t)c, (uint32_t)d));
            put_str(" ");
            int64_t s;
            int ovf = __builtin_add_overflow(a, b, &s);
            /* Each check shifts the earlier ones left, so add ends up as 16, sub 8, mul 4, 32-bit
               mul 2 and unsigned mul 1. INT64_MIN with itself gives 16 + 4 + 2 + 1 = 23. */
            ovf = ovf * 2 + __builtin_sub_overflow(a, b, &s);
            ovf = ovf * 2 + __builtin_mul_overflow(a, b, &s);
            int32_t s32;
            ovf = ovf * 2 + __builtin_mul_overflow(c, d, &s32);
            uint64_t u;
            ovf = ovf * 2 + __builtin_mul_overflow((uint64_t)a, (uint64_t)b, &u);
            put_dec(ovf);
            put_str(" ");
            /* These use the C operators, so the two undefined cases are left out and their lines
               end after the overflow number. */
            if (b != 0 && !(a == INT64_MIN && b == -1)) {
                put_dec(a / b);
                put_str(" ");
                put_dec(a % b);
            }
            put_str("\n");
            /* The left shift is done unsigned because shifting a negative value left is undefined
               in C. */
            h = h * 31 + (uint64_t)(a >> (j & 63)) + ((uint64_t)a << (i & 63)) + (uint32_t)(c >> (j & 31));
        }
    for (int i = 0; i < COUNT; ++i) {
        uint64_t x = (uint64_t)v64[i];
        /* The clz and ctz builtins are undefined for zero, so 64 is supplied here. clrsb needs no
           such guard and gives 63 for both 0 and -1. */
        put_dec(x ? __builtin_clzll(x) : 64);
        put_str(" ");
        put_dec(x ? __builtin_ctzll(x) : 64);
        put_str(" ");
        put_dec(__builtin_clrsbll((int64_t)x));
        put_str(" ");
        put_dec(popcount(x));
        put_str(" ");
        put_hex(__builtin_bswap64(x));
        put_str(" ");
        put_hex(__builtin_bswap32((uint32_t)x));
        put_str(" ");
        put_hex(__builtin_bswap16((uint16_t)x));
        put_str(" ");
        put_str(classify((int64_t)x));
        put_str("\n");
    }
    put_line("shift hash", h);
    put_line("ackermann(2,300)", ackermann(2, 300));
    return 3;
}
