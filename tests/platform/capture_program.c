/* Reads and writes RAM on page 0, where its own code is and where the test device watches the capture
 * address 0 from reset: loads beside that address, and stores from code on page 0 into the page's
 * bytes between the start-up code and the vector table, leave the captured attributes as they were; a
 * load of the address itself, and a store of it from code on page 0, are captured.  Core 0 only;
 * linked with the default program's start.S and link.ld. */

#include "halt_on_exception.h"

#define TEST_DEVICE_BASE 0x13000000ul
#define CAPTURED_READ (*(volatile uint32_t*)(TEST_DEVICE_BASE + 0x550))
#define CAPTURED_WRITE (*(volatile uint32_t*)(TEST_DEVICE_BASE + 0x554))
#define UNUSED_ON_PAGE_ZERO 0x700ul /* up to the vector table at 0x800 */

/* On page 0, after the start-up code. */
__attribute__((noinline, section(".text.reset"))) static void store_word(uintptr_t address, uint32_t value)
{
    *(volatile uint32_t*)address = value;
}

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
    CAPTURED_WRITE = 0;
    for (int i = 0; i < 1000; ++i)
        store_word(words + UNUSED_ON_PAGE_ZERO - 8 + 4 * (i & 7), sum + i);
    const uint32_t writtenBeside = CAPTURED_WRITE;
    store_word(words - 8, *(volatile uint32_t*)(words - 8)); /* the first word of the code, as it is */
    const uint32_t writtenAt = CAPTURED_WRITE;
    put_str("beside=");
    put_dec(beside);
    put_str(" at=");
    put_dec(at);
    put_str(" written beside=");
    put_dec(writtenBeside);
    put_str(" at=");
    put_dec(writtenAt);
    put_str(sum ? "\n" : " (no code read)\n");
    TUBE = 0x04;
}
