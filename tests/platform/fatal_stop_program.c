/* Core 0 counts a while, then stops for good: by HLT when built with -DFATAL_HLT, else by a load the
 * bus refuses (in the trickbox's range, where nothing answers; built without vectors, so that the
 * refusal stops the core).  The other cores return from main and wait for interrupts.  Linked with
 * the default program's start.S and link.ld. */

#include "halt_on_exception.h"

static volatile uint64_t count;

void irq_handler(void)
{
}

void main(unsigned core)
{
    if (core != 0)
        return;
    for (int i = 0; i < 1000; ++i)
        ++count;
#ifdef FATAL_HLT
    __asm__ volatile("hlt #2");
#else
    (void)*(volatile uint32_t *)0x13000010;
#endif
    for (;;)
        ++count;
}
