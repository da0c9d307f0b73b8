/* Loads and stores of every size the core has (bytes to pairs of doublewords) at every offset that
 * crosses a page boundary: with both pages the core's directly, with both kept checked by the test
 * device's order monitor, and with the write capture on the second page.  Each load reads and each
 * store writes exactly its bytes, and the capture sees the store's beat at its address at a size
 * the bus takes.  Core 0 only; linked with the default program's start.S and link.ld. */

#include "halt_on_exception.h"

#define TEST_DEVICE_BASE 0x13000000ul
#define ORDER_CTL (*(volatile uint32_t*)(TEST_DEVICE_BASE + 0x220))
#define ORDER_ADD(n) (*(volatile uint32_t*)(TEST_DEVICE_BASE + 0x224 + 4 * (n)))
#define CAPTURE_WRITE_ADDRESS (*(volatile uint32_t*)(TEST_DEVICE_BASE + 0x548))
#define CAPTURED_WRITE (*(volatile uint32_t*)(TEST_DEVICE_BASE + 0x554))
#define AROUND 24 /* bytes checked on either side of the boundary */

static uint8_t area[2 * 4096] __attribute__((aligned(4096)));

enum Kind { BYTE, HALF, WORD, DOUBLE, PAIR_OF_WORDS, PAIR_OF_DOUBLES, KINDS };
static const char* const kNames[KINDS] = {"strb", "strh", "str w", "str x", "stp w", "stp x"};
static const unsigned kSizes[KINDS] = {1, 2, 4, 8, 8, 16};

/* The bytes of one register. */
static unsigned element(enum Kind kind)
{
    return kind == PAIR_OF_WORDS ? 4 : kind == PAIR_OF_DOUBLES ? 8 : kSizes[kind];
}

static void store(enum Kind kind, uintptr_t at, uint64_t a, uint64_t b)
{
    switch (kind) {
    case BYTE: __asm__ volatile("strb %w0, [%1]" : : "r"(a), "r"(at) : "memory"); break;
    case HALF: __asm__ volatile("strh %w0, [%1]" : : "r"(a), "r"(at) : "memory"); break;
    case WORD: __asm__ volatile("str %w0, [%1]" : : "r"(a), "r"(at) : "memory"); break;
    case DOUBLE: __asm__ volatile("str %0, [%1]" : : "r"(a), "r"(at) : "memory"); break;
    case PAIR_OF_WORDS: __asm__ volatile("stp %w0, %w1, [%2]" : : "r"(a), "r"(b), "r"(at) : "memory"); break;
    default: __asm__ volatile("stp %0, %1, [%2]" : : "r"(a), "r"(b), "r"(at) : "memory"); break;
    }
}

/* Registers a (and b) as the load leaves them: 64 bits, the rest of a narrower load zero. */
static void load(enum Kind kind, uintptr_t at, uint64_t* a, uint64_t* b)
{
    uint64_t x = ~0ull, y = ~0ull;
    switch (kind) {
    case BYTE: __asm__ volatile("ldrb %w0, [%1]" : "=&r"(x) : "r"(at) : "memory"); break;
    case HALF: __asm__ volatile("ldrh %w0, [%1]" : "=&r"(x) : "r"(at) : "memory"); break;
    case WORD: __asm__ volatile("ldr %w0, [%1]" : "=&r"(x) : "r"(at) : "memory"); break;
    case DOUBLE: __asm__ volatile("ldr %0, [%1]" : "=&r"(x) : "r"(at) : "memory"); break;
    case PAIR_OF_WORDS:
        __asm__ volatile("ldp %w0, %w1, [%2]" : "=&r"(x), "=&r"(y) : "r"(at) : "memory");
        break;
    default: __asm__ volatile("ldp %0, %1, [%2]" : "=&r"(x), "=&r"(y) : "r"(at) : "memory"); break;
    }
    *a = x;
    *b = y;
}

static uint8_t pattern(unsigned i, unsigned k) { return (uint8_t)(0x5A + 37 * i + 11 * k); }

/* The n bytes of an access as a load or store of the kind carries them in registers a and b. */
static void registers(enum Kind kind, const volatile uint8_t* bytes, uint64_t* a, uint64_t* b)
{
    const unsigned n = element(kind);
    *a = *b = 0;
    for (unsigned i = 0; i < n; ++i) {
        *a |= (uint64_t)bytes[i] << (8 * i);
        if (kind >= PAIR_OF_WORDS)
            *b |= (uint64_t)bytes[n + i] << (8 * i);
    }
    if (kind < PAIR_OF_WORDS)
        *b = ~0ull; /* untouched */
}

static unsigned failures;

static void fail(const char* what, enum Kind kind, unsigned before, int offset)
{
    if (++failures > 8)
        return;
    put_str("FAILED ");
    put_str(what);
    put_str(" of ");
    put_str(kNames[kind]);
    put_str(" starting ");
    put_dec(before);
    put_str(" bytes before the page end, at byte ");
    if (offset < 0) {
        put_str("-");
        offset = -offset;
    }
    put_dec((unsigned)offset);
    put_str("\n");
}

/* The beat at the second page's first byte: the largest power of two the part of the access there
 * holds (a pair is one access), at most 8, as the capture reports its size (log2 in bits 16-17 from 2
 * bytes up) beside a privileged data write. */
static uint32_t capturedBeat(unsigned part)
{
    unsigned beat = 8;
    while (beat > part)
        beat >>= 1;
    const unsigned log2 = beat == 8 ? 3 : beat == 4 ? 2 : beat == 2 ? 1 : 0;
    return 0x1000u | (log2 << 16);
}

/* Every crossing access of every kind; answers the cases run. */
static unsigned crossings(int captured)
{
    volatile uint8_t* const boundary = (volatile uint8_t*)area + 4096;
    unsigned cases = 0;
    for (enum Kind kind = BYTE; kind < KINDS; ++kind) {
        const unsigned size = kSizes[kind];
        for (unsigned before = 1; before < size; ++before) {
            ++cases;
            volatile uint8_t* const at = boundary - before;
            for (int i = -AROUND; i < AROUND; ++i)
                boundary[i] = pattern((unsigned)(i + AROUND), before);
            uint64_t a, b, wantA, wantB;
            load(kind, (uintptr_t)at, &a, &b);
            registers(kind, at, &wantA, &wantB);
            if (a != wantA || b != wantB)
                fail("the load", kind, before, 0);
            /* New bytes for the store: the pattern of another offset. */
            uint8_t value[16];
            for (unsigned i = 0; i < size; ++i)
                value[i] = (uint8_t)(pattern(i, before + 100) | 1);
            registers(kind, value, &a, &b);
            if (captured)
                CAPTURED_WRITE = 0;
            store(kind, (uintptr_t)at, a, b);
            if (captured && CAPTURED_WRITE != capturedBeat(size - before))
                fail("the captured beat", kind, before, 0);
            for (int i = -AROUND; i < AROUND; ++i) {
                const int in = i >= -(int)before && i < (int)(size - before);
                const uint8_t want = in ? value[i + before] : pattern((unsigned)(i + AROUND), before);
                if (boundary[i] != want)
                    fail(in ? "a byte written by the store" : "a byte beside the store", kind, before, i);
            }
            uint64_t backA, backB;
            load(kind, (uintptr_t)at, &backA, &backB);
            if (backA != a || backB != (kind < PAIR_OF_WORDS ? ~0ull : b))
                fail("the load after the store", kind, before, 0);
        }
    }
    return cases;
}

void irq_handler(void) {}

/* One line for the crossings of a setting of the pages. */
static void report(const char* pages, int captured)
{
    const unsigned before = failures;
    const unsigned cases = crossings(captured);
    put_str(pages);
    put_str(": ");
    put_dec(cases);
    put_str(failures == before ? " crossings exact\n" : " crossings WRONG\n");
}

void main(unsigned core)
{
    if (core != 0)
        return;
    const uintptr_t boundary = (uintptr_t)area + 4096;
    report("direct", 0);
    ORDER_ADD(0) = (uint32_t)(boundary - 4);
    ORDER_ADD(1) = (uint32_t)boundary;
    ORDER_ADD(2) = (uint32_t)(boundary + 4);
    ORDER_CTL = 1; /* both pages checked; no order followed */
    report("checked", 0);
    ORDER_CTL = 0;
    CAPTURE_WRITE_ADDRESS = (uint32_t)boundary;
    report("captured", 1);
    CAPTURE_WRITE_ADDRESS = 0;
    TUBE = 0x04;
}
