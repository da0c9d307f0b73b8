/* Every core returns from main at once and waits in the start-up's WFI for an interrupt that never
 * comes: nothing is left to happen (with the system counter running, nothing but its count).  With
 * -DTIMER_TICKS=N core 0 first waits in WFI for its virtual timer, set N counter ticks ahead, says
 * "TUBE CPU0: woken", and turns the timer off.  Linked with the default program's start.S and
 * link.ld. */

#include "system_registers.h"
#include "tube.h"

void unexpected_exception(void)
{
}

void irq_handler(void)
{
}

void main(unsigned core)
{
#ifdef TIMER_TICKS
    if (core == 0) {
        WRITE(cntv_tval_el0, TIMER_TICKS);
        WRITE(cntv_ctl_el0, 1);
        /* PSTATE.I is set: the timer's interrupt ends the wait and is not taken. */
        __asm__ volatile("wfi" ::: "memory");
        WRITE(cntv_ctl_el0, 0);
        put_str("woken\n");
    }
#else
    (void)core;
#endif
}
