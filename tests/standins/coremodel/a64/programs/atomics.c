/* Atomic read-modify-write loops (exclusive load/store pairs with acquire/release) and fences;
 * built with -mno-outline-atomics so that the loops are inline. */
#include "runtime.h"

/* Each pass of the loop in main drives one pseudo-random value through counters of four widths and
   a 128-bit sum. The old values and success flags that the atomic operations return are folded
   into h, so a wrong return value shows in the printed hash even when the final counters are
   right. */
static uint64_t counter64;
static uint32_t counter32;
static uint16_t counter16;
static uint8_t counter8;
static unsigned __int128 wide;

/* 128-bit atomic add with an exclusive pair (the compiler leaves 16-byte atomics to a library). */
static void add128(unsigned __int128* p, uint64_t v)
{
    uint64_t lo, hi;
    uint32_t failed;
    do {
        /* The early-clobber outputs stay clear of the registers of p and v, which are read again
           after lo and hi are written. Only the carry goes into the high half, as v has 64 bits. */
        __asm__ volatile("ldaxp %0, %1, [%3]\n\t"
                         "adds %0, %0, %4\n\t"
                         "adc %1, %1, xzr\n\t"
                         "stlxp %w2, %0, %1, [%3]"
                         : "=&r"(lo), "=&r"(hi), "=&r"(failed)
                         : "r"(p), "r"(v)
                         : "memory", "cc");
    } while (failed);
}

int main(void)
{
    uint64_t seed = 99, h = 0;
    for (int i = 0; i < 500; ++i) {
        uint64_t r = next_random(&seed);
        h += __atomic_fetch_add(&counter64, r, __ATOMIC_SEQ_CST);
        h ^= __atomic_fetch_xor(&counter32, (uint32_t)r, __ATOMIC_ACQ_REL);
        h += __atomic_fetch_or(&counter16, (uint16_t)(r >> 7), __ATOMIC_RELAXED);
        h += __atomic_fetch_and(&counter8, (uint8_t)(r >> 3), __ATOMIC_RELEASE);
        /* Nothing else writes counter64, so this strong exchange succeeds: it adds 1 to h and
           triples the counter modulo 2^64. */
        uint64_t expected = counter64;
        h += __atomic_compare_exchange_n(&counter64, &expected, expected * 3, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
        /* One more than the current value never matches, even on wrap to 0, so the exchange fails,
           adds 0 and leaves 5 unstored. */
        uint32_t wrong = counter32 + 1;
        h += __atomic_compare_exchange_n(&counter32, &wrong, 5, 0, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE);
        h += __atomic_exchange_n(&counter8, (uint8_t)i, __ATOMIC_SEQ_CST);
        __atomic_store_n(&counter16, (uint16_t)(counter16 + __atomic_load_n(&counter8, __ATOMIC_ACQUIRE)), __ATOMIC_RELEASE);
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        add128(&wide, r);
    }
    put_line("counter64", counter64);
    put_line("counter32", counter32);
    put_line("counter16", counter16);
    put_line("counter8", counter8);
    put_line("wide hi", (uint64_t)(wide >> 64));
    put_line("wide lo", (uint64_t)wide);
    put_line("hash", h);
    return 0;
}
