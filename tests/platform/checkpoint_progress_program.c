/* Prints its progress through the test device while it takes interrupts the device raises after a
 * delay and watches the system counter: a run saved in the middle and restored must print the rest
 * exactly as an unbroken run does.  Core 0 only; linked with the default program's start.S and
 * link.ld. */

#include "tube.h"

#define REG(offset) (*(volatile uint32_t*)(0x13000000ul + (offset)))
#define IRQ_RAISE REG(0x00C)
#define IRQ_CLEAR REG(0x014)
#define TARGET_CPU REG(0x0FC)

#ifndef STEPS
#define STEPS 30
#endif

static volatile uint32_t taken __attribute__((section(".data"))) = 0;

static uint64_t counter(void)
{
    uint64_t value;
    __asm__ volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(value));
    return value;
}

void unexpected_exception(uint64_t syndrome, uint64_t address)
{
    (void)syndrome;
    (void)address;
    put_str("unexpected exception\n");
    TUBE = 0x04;
    for (;;)
        __asm__ volatile("wfi");
}

void irq_handler(void)
{
    TARGET_CPU = 1;
    IRQ_CLEAR = 1;
    ++taken;
}

void main(unsigned core)
{
    if (core != 0)
        return;
    uint64_t last = counter();
    for (unsigned step = 1; step <= STEPS; ++step) {
        put_str("step ");
        put_dec(step);
        put_str(": waiting for the interrupt ...");
        TARGET_CPU = 1;
        IRQ_RAISE = 100 * step; /* cycles from now */
        __asm__ volatile("msr daifclr, #2" ::: "memory");
        while (taken < step)
            __asm__ volatile("wfi");
        __asm__ volatile("msr daifset, #2" ::: "memory");
        uint64_t now = counter();
        put_str(now > last ? " taken, the counter moved on\n" : " taken, the counter went back\n");
        last = now;
    }
    put_str("all ");
    put_dec(taken);
    put_str(" steps done\n");
    TUBE = 0x04;
}
