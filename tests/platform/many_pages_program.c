/* Every core writes a word in each of its share of PAGES pages of RAM (a route of their own each),
 * then adds to a second word of each page with load-exclusive / store-exclusive (an exclusive route
 * of their own each); core 0 waits for the others, reads every page back and prints what it found.
 * Linked with the default program's start.S and link.ld. */

#include "halt_on_exception.h"
#include "tube.h"

#define BASE 0x100000000ul /* 4 GiB: far above the program */
#define PAGE 4096ul

static volatile uint64_t finished __attribute__((aligned(64))) = 0;

void irq_handler(void) {}

static uint64_t word(uint64_t i)
{
    i ^= i >> 33;
    i *= 0xff51afd7ed558ccdull;
    return i ^ (i >> 29);
}

static void add_exclusive(volatile uint64_t* address, uint64_t addend)
{
    uint64_t value;
    uint32_t failed;
    do {
        __asm__ volatile("ldxr %0, [%2]\n\tadd %0, %0, %3\n\tstxr %w1, %0, [%2]"
                         : "=&r"(value), "=&r"(failed)
                         : "r"(address), "r"(addend)
                         : "memory");
    } while (failed);
}

void main(unsigned core)
{
    for (uint64_t i = core; i < PAGES; i += CORES)
        *(volatile uint64_t*)(BASE + i * PAGE) = word(i);
    for (uint64_t i = core; i < PAGES; i += CORES) {
        volatile uint64_t* second = (volatile uint64_t*)(BASE + i * PAGE + 0x800);
        *second = 0;
        add_exclusive(second, word(i + PAGES));
    }
    __asm__ volatile("" ::: "memory");
    add_exclusive(&finished, 1);
    if (core != 0)
        return;
    while (finished != CORES)
        ;
    uint64_t bad = 0;
    for (uint64_t i = 0; i < PAGES; ++i)
        bad += *(volatile uint64_t*)(BASE + i * PAGE) != word(i) ||
               *(volatile uint64_t*)(BASE + i * PAGE + 0x800) != word(i + PAGES);
    put_line("pages=", PAGES);
    put_line("bad pages=", bad);
    TUBE = 0x04;
}
