/* Reads RAM on page 0, where its own code is and where the test device watches the capture address 0
 * from reset: loads beside that address leave the captured attributes as they were, a load of the
 * address itself is captured.  Core 0 only; linked with the default program's start.S and link.ld. */

#include "halt_on_exception.h"

#define TEST_DEVICE_BASE 0x13000000ul
#define CAPTURED_READ (*(volatile uint32_t*)(TEST_DEVICE_BASE + 0x550))

void irq_handler(void) {}

void main(unsigned core)
{
    if (core != 0)
        return;
    /* The fetch of the first instruction was captured at the start. */
    CAPTURED_READ = 0;
    uintptr_t words = 8;
    __asm__ volatile("" : "+r"(words)); /* an address the compiler cannot see through */
    uint32_t sum = 0;
    for (int i = 0; i < 1000; ++i)
        sum += ((volatile uint32_t*)words)[i & 7];
    const uint32_t beside = CAPTURED_READ;
    sum += *(volatile uint32_t*)(words - 8);
    const uint32_t at = CAPTURED_READ;
    put_str("beside=");
    put_dec(beside);
    put_str(" at=");
    put_dec(at);
    put_str(sum ? "\n" : " (no code read)\n");
    TUBE = 0x04;
}
