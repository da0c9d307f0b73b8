/* Reads the memory-mapped counter frame, which the platform guards: the access is rejected and the
 * platform reports it as an architecture message.  Core 0 only; linked with the default program's
 * start.S and link.ld. */

#include "tube.h"

#define COUNTER_FRAME 0x2a000000ul /* the run's counter_addr */

void unexpected_exception(uint64_t syndrome, uint64_t address)
{
    (void)syndrome;
    (void)address;
    put_str("counter access aborted\n");
    TUBE = 0x04;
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
    (void)*(volatile uint32_t*)(COUNTER_FRAME + 8);
    put_str("counter access passed\n");
    TUBE = 0x04;
}
