/* Writes one word at the start of each of PAGES pages of RAM, every other page from 0x80000000 (so
 * that no two written pages are neighbours), and ends the run; a run restored from a checkpoint
 * saved at that end goes on, reads those pages back and ends the run again: each page holds its
 * word, and the rest of it what the page between two of them, never written, reads (the fill
 * pattern).  It reads the first and the last doubleword of every page, and every doubleword of one
 * page in 256.  Built with UNBROKEN, the run goes on to the reads at once.  Core 0 only; linked with
 * the default program's start.S and link.ld; PAGES is given when it is built. */

#include "halt_on_exception.h"

#define BASE 0x80000000ul
#define STRIDE 0x2000ul
#define PAGE 0x1000ul

void irq_handler(void) {}

static uint64_t word(uint64_t page)
{
    return (page + 1) * 0x9e3779b97f4a7c15ull;
}

void main(unsigned core)
{
    if (core != 0)
        return;
    for (uint64_t page = 0; page < PAGES; ++page)
        *(volatile uint64_t*)(BASE + page * STRIDE) = word(page);
    put_line("pages written: ", PAGES);
#ifndef UNBROKEN
    TUBE = 0x04;
    /* The restored run goes on here. */
#endif
    const volatile uint64_t* unwritten = (const volatile uint64_t*)(BASE + PAGE);
    uint64_t words = 0, wrong = 0;
    for (uint64_t page = 0; page < PAGES; ++page) {
        const volatile uint64_t* at = (const volatile uint64_t*)(BASE + page * STRIDE);
        wrong += at[0] != word(page);
        /* Every page's last doubleword, and every doubleword of one page in 256. */
        for (uint64_t i = page % 256 ? PAGE / 8 - 1 : 1; i < PAGE / 8; ++i, ++words)
            wrong += at[i] != unwritten[i];
        ++words;
    }
    put_line("doublewords read: ", words);
    put_line("doublewords that differ: ", wrong);
    TUBE = 0x04;
    for (;;)
        __asm__ volatile("wfi");
}
