/* Counts for ever on core 0 (with -DEVERY_CORE on every core) and prints nothing: a run of it ends
 * only when a debugger or a signal ends it, however fast the cores run.  Linked with the default
 * program's start.S and link.ld. */

#include "tube.h"

static volatile uint64_t count;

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
#ifndef EVERY_CORE
    if (core != 0)
        return;
#else
    (void)core;
#endif
    for (;;)
        ++count;
}
