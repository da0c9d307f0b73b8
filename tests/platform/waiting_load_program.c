/* Core 0 loads the test device's Wait register, whose read lets the other cores run while it waits,
 * LOADS times (ldr w5, [x1] at the global label waiting_load, with x0 and w5 set to other values before
 * each); core 1 meanwhile drops decoded code in a loop, with IC IALLUIS (MAINTENANCE=1) or IC IVAU over
 * the lines of core 0's loop (MAINTENANCE=2), until core 0 is done; with MAINTENANCE=0 it is idle (a
 * debugger rewrites the word after the load meanwhile; built with UNTIL_STOPPED the loads go on until the
 * debugger sets `stop`).  Core 0 prints how many loads it ran and how many left W5 or X0 other than the
 * instruction says.
 * Linked with the default program's start.S and link.ld. */

#include "halt_on_exception.h"

#ifndef LOADS
#define LOADS 20000u
#endif
#define WAIT_REGISTER 0x13000020ul
#define EXPECTED 0x5a5a1234u

void irq_handler(void) {}

static volatile uint32_t done __attribute__((aligned(64)));
volatile uint32_t stop __attribute__((aligned(64))); /* set by a debugger (UNTIL_STOPPED) */

static uint32_t wrong_loads(uint32_t* ran)
{
    uint32_t wrong = 0;
    uint32_t n = 0;
#ifdef UNTIL_STOPPED
    for (; !stop; ++n) {
#else
    for (; n < LOADS; ++n) {
#endif
        uint64_t x0, x5;
        __asm__ volatile("mov x0, #7\n\t"
                         "mov x5, #9\n\t"
                         "mov x1, %2\n\t"
                         ".global waiting_load\n"
                         "waiting_load:\n\t"
                         "ldr w5, [x1]\n\t"
                         "mov %0, x0\n\t"
                         "mov %1, x5"
                         : "=r"(x0), "=r"(x5)
                         : "r"(WAIT_REGISTER)
                         : "x0", "x1", "x5", "memory");
        wrong += x0 != 7 || x5 != EXPECTED;
    }
    *ran = n;
    return wrong;
}

void main(unsigned core)
{
    if (core == 0) {
        *(volatile uint32_t*)WAIT_REGISTER = EXPECTED;
        uint32_t ran;
        const uint32_t wrong = wrong_loads(&ran);
        done = 1;
        put_str("loads=");
        put_dec(ran);
        put_str(" wrong=");
        put_dec(wrong);
        put_str("\n");
        TUBE = 0x04;
        return;
    }
    if (core != 1)
        return;
    while (!done) {
#if MAINTENANCE == 0
        __asm__ volatile("wfe");
#elif MAINTENANCE == 1
        __asm__ volatile("ic ialluis\n\tdsb ish\n\tisb" : : : "memory");
#else
        for (uintptr_t line = (uintptr_t)&wrong_loads; line < (uintptr_t)&wrong_loads + 512; line += 64)
            __asm__ volatile("ic ivau, %0" : : "r"(line) : "memory");
        __asm__ volatile("dsb ish\n\tisb" : : : "memory");
#endif
    }
}
