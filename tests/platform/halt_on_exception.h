/* start.S's handler of an exception a test program does not expect: says so on the TUBE and halts
 * the core.  Included once, by the program's one C source. */
#pragma once

#include "tube.h"

void unexpected_exception(uint64_t syndrome, uint64_t address)
{
    (void)syndrome;
    (void)address;
    put_str("unexpected exception\n");
    for (;;)
        __asm__ volatile("hlt #1");
}
