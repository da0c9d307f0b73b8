/* Big-integer arithmetic: 100! in base 10^9, 2^4096 in 64-bit limbs through __int128 products,
 * Fibonacci numbers with carries, and 128-bit division through libgcc. */
#include "runtime.h"

/* Numbers are arrays of limbs, least significant first. The 64-bit helpers mul_small, add_big and
   sub_big run over all LIMBS limbs and drop what leaves the top, so values must stay below 2^5120.
   The stages in main share the arrays a, b and c, and each stage sets the limbs it reads before it
   calls the helpers. */
#define LIMBS 80

typedef unsigned __int128 u128;

static uint32_t dec[400];

static void print_dec_bignum(const uint32_t* d, int n)
{
    /* The top limb prints without padding; each lower one needs its nine digits, so 5 becomes
       000000005. n must be at least 1. */
    put_dec(d[n - 1]);
    for (int i = n - 2; i >= 0; --i) {
        char part[10];
        uint32_t v = d[i];
        for (int k = 8; k >= 0; --k) {
            part[k] = (char)('0' + v % 10);
            v /= 10;
        }
        part[9] = 0;
        put_str(part);
    }
    put_str("\n");
}

static void mul_small(uint64_t* a, uint64_t m)
{
    uint64_t carry = 0;
    for (int i = 0; i < LIMBS; ++i) {
        /* The largest product plus the largest carry is still below 2^128, so p cannot overflow. */
        u128 p = (u128)a[i] * m + carry;
        a[i] = (uint64_t)p;
        carry = (uint64_t)(p >> 64);
    }
}

static void add_big(uint64_t* r, const uint64_t* a, const uint64_t* b)
{
    unsigned carry = 0;
    for (int i = 0; i < LIMBS; ++i) {
        uint64_t s;
        unsigned c1 = __builtin_add_overflow(a[i], b[i], &s);
        unsigned c2 = __builtin_add_overflow(s, (uint64_t)carry, &r[i]);
        /* At most one of the two is set: if a[i] + b[i] wraps, s is at most 2^64 - 2 and adding
           the carry cannot wrap again. */
        carry = c1 | c2;
    }
}

/* r may be the same array as a or b, because limb i of both is read before r[i] is written; main
   relies on this. */
static void sub_big(uint64_t* r, const uint64_t* a, const uint64_t* b)
{
    unsigned borrow = 0;
    for (int i = 0; i < LIMBS; ++i) {
        uint64_t s;
        unsigned b1 = __builtin_sub_overflow(a[i], b[i], &s);
        unsigned b2 = __builtin_sub_overflow(s, (uint64_t)borrow, &r[i]);
        borrow = b1 | b2;
    }
}

static uint64_t hash_big(const uint64_t* a)
{
    uint64_t h = 0;
    for (int i = 0; i < LIMBS; ++i)
        h = (h ^ a[i]) * 0x100000001b3ull;
    return h;
}

static void square(uint64_t* r, const uint64_t* a, int n)
{
    /* A separate product array lets r overlap a. n must not exceed LIMBS, and only the low LIMBS
       limbs are handed back. */
    uint64_t t[2 * LIMBS] = {0};
    for (int i = 0; i < n; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < n; ++j) {
            u128 p = (u128)a[i] * a[j] + t[i + j] + carry;
            t[i + j] = (uint64_t)p;
            carry = (uint64_t)(p >> 64);
        }
        /* Earlier rows reached no further than t[i + n - 1], so this limb is set, not added to. */
        t[i + n] = carry;
    }
    memcpy(r, t, sizeof(uint64_t) * LIMBS);
}

int main(void)
{
    int n = 1;
    dec[0] = 1;
    for (uint32_t f = 2; f <= 100; ++f) {
        uint64_t carry = 0;
        for (int i = 0; i < n; ++i) {
            uint64_t v = (uint64_t)dec[i] * f + carry;
            dec[i] = (uint32_t)(v % 1000000000u);
            carry = v / 1000000000u;
        }
        while (carry) {
            dec[n++] = (uint32_t)(carry % 1000000000u);
            carry /= 1000000000u;
        }
    }
    put_str("100!=");
    print_dec_bignum(dec, n);

    static uint64_t a[LIMBS], b[LIMBS], c[LIMBS];
    a[0] = 1;
    /* 128 multiplications by 2^32 give 2^4096, whose single set bit is bit 0 of limb 64. */
    for (int i = 0; i < 4096 / 32; ++i)
        mul_small(a, 1ull << 32);
    put_line("2^4096 top", a[64]);
    put_line("2^4096 hash", hash_big(a));

    for (int i = 0; i < LIMBS; ++i)
        a[i] = b[i] = 0;
    a[0] = 0;
    b[0] = 1;
    /* After k passes a and b hold F(k) and F(k+1), counting from F(0) = 0. */
    for (int i = 0; i < 3000; ++i) {
        add_big(c, a, b);
        memcpy(a, b, sizeof a);
        memcpy(b, c, sizeof b);
    }
    put_line("fib3000 hash", hash_big(b));
    sub_big(c, b, a);
    sub_big(c, a, c);
    put_line("fib difference hash", hash_big(c));

    uint64_t seed = 7;
    for (int i = 0; i < 16; ++i)
        a[i] = next_random(&seed);
    square(b, a, 16);
    put_line("square hash", hash_big(b));

    u128 x = ((u128)0x0123456789abcdefull << 64) | 0xfedcba9876543210ull;
    u128 y = 0x1000000000000001ull;
    u128 q = x / y, r = x % y;
    put_line("div128 q hi", (uint64_t)(q >> 64));
    put_line("div128 q lo", (uint64_t)q);
    put_line("div128 r", (uint64_t)r);
    /* Division truncates toward zero, so the quotient and any nonzero remainder are negative; the
       low 64 bits of their two's complement form are printed. */
    __int128 sx = -(__int128)x;
    put_line("sdiv128", (uint64_t)(sx / 12345));
    put_line("smod128", (uint64_t)(sx % 12345));
    return 0;
}
