/* A block of .bss that only the loader's zero-fill clears, read by core 0 after a long count: a run
 * saved during the count and restored over other bytes must still read zeros there.  Linked with
 * the default program's start.S and link.ld. */

#include "tube.h"

static volatile uint64_t count;
/* 16 MiB the program never writes. */
static volatile uint64_t block[1u << 21];

void unexpected_exception(uint64_t syndrome, uint64_t address)
{
    (void)syndrome;
    (void)address;
    put_str("unexpected exception\n");
    for (;;)
        __asm__ volatile("wfi");
}

void irq_handler(void)
{
}

void main(unsigned core)
{
    if (core != 0)
        return;
    put_str("counting\n");
    for (count = 0; count < 300000; ++count) {
    }
    /* One doubleword of every 4 KiB page, and the last one. */
    uint64_t seen = block[sizeof block / sizeof block[0] - 1];
    for (uint64_t i = 0; i < sizeof block / sizeof block[0]; i += 512)
        seen |= block[i];
    put_str(seen ? "FAILED: the block does not read zeros\n" : "the block reads zeros\n");
    TUBE = 4;
}
