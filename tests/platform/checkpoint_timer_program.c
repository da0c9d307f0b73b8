/* Takes the core's virtual timer and the test device's delayed interrupt in the middle of a busy
 * loop and records, for each, the loop's count, the interrupted instruction (ELR) and the system
 * counter; between them it reads the counter at fixed points.  A run saved anywhere and restored
 * must record and print exactly what an unbroken run does.  Core 0 only; linked with the default
 * program's start.S and link.ld. */

#include "halt_on_exception.h"
#include "system_registers.h"

#define REG(offset) (*(volatile uint32_t*)(0x13000000ul + (offset)))
#define IRQ_RAISE REG(0x00C)
#define IRQ_CLEAR REG(0x014)
#define TARGET_CPU REG(0x0FC)


#define SHARED __attribute__((section(".data")))
#define POINTS 24

/* Kept in memory, so that a dump of .data shows them too. */
static volatile uint64_t work SHARED = 0;
static volatile uint64_t timer_at[3] SHARED = {0};  /* work, ELR, counter */
static volatile uint64_t device_at[3] SHARED = {0}; /* work, ELR, counter */
static volatile uint64_t points[POINTS] SHARED = {0};
static volatile uint32_t taken SHARED = 0;

void irq_handler(void)
{
    volatile uint64_t* at;
    if ((READ(cntv_ctl_el0) & 7) == 5) {
        WRITE(cntv_ctl_el0, 3); /* masked: asks no more */
        at = timer_at;
    } else {
        TARGET_CPU = 1;
        IRQ_CLEAR = 1;
        at = device_at;
    }
    at[0] = work;
    at[1] = READ(elr_el1);
    at[2] = READ(cntvct_el0);
    ++taken;
}

void main(unsigned core)
{
    if (core != 0)
        return;
    WRITE(cntv_tval_el0, 2345);
    WRITE(cntv_ctl_el0, 1);
    TARGET_CPU = 1;
    IRQ_RAISE = 4321; /* cycles from now */
    __asm__ volatile("msr daifclr, #2" ::: "memory");
    for (unsigned i = 0; i < POINTS; ++i) {
        for (unsigned k = 0; k < 37 + 11 * i; ++k)
            ++work;
        points[i] = READ(cntvct_el0);
    }
    __asm__ volatile("msr daifset, #2" ::: "memory");
    put_line("interrupts taken: ", taken);
    put_line("timer at work ", timer_at[0]);
    put_line("timer at ELR ", timer_at[1]);
    put_line("timer at count ", timer_at[2]);
    put_line("device at work ", device_at[0]);
    put_line("device at ELR ", device_at[1]);
    put_line("device at count ", device_at[2]);
    for (unsigned i = 0; i < POINTS; ++i)
        put_line("count ", points[i]);
    TUBE = 0x04;
}
