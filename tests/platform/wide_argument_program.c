/* A 64-bit argument of the test device's command protocol, written to its argument register at 0xA04
 * by one 8-byte store: an access-sensitive region on a RAM block sees an 8-byte store of a value with
 * both halves set, and the check of that access, its expected data passed whole, must pass (result
 * 0).  With the argument cut to its low half the check fails (result 1).  Core 0 only; linked with the
 * default program's start.S and link.ld. */

#include "halt_on_exception.h"

#define TEST_DEVICE_BASE 0x13000000ul
#define COMMAND (*(volatile uint32_t*)(TEST_DEVICE_BASE + 0xA00))
#define RESULT (*(volatile uint64_t*)(TEST_DEVICE_BASE + 0xA20))

#define WATCHED 0x00300000ul /* RAM that nothing else uses */
#define ENABLE_ACCESS_SENSITIVE 23u
#define CHECK_ACCESS_SENSITIVE 24u
#define WRITE_OF_8_BYTES ((3u << 2) | 2u) /* size code 3, a write */
#define VALUE 0x1122334455667788ull

/* One 8-byte store to the argument register (unaligned: 0xA04). */
static void argument(uint64_t value)
{
    __asm__ volatile("str %0, [%1]" : : "r"(value), "r"(TEST_DEVICE_BASE + 0xA04) : "memory");
}

static void put_hex(uint64_t value)
{
    put_str("0x");
    for (int shift = 60; shift >= 0; shift -= 4)
        TUBE = (uint8_t)"0123456789abcdef"[(value >> shift) & 0xF];
}

void irq_handler(void) {}

void main(unsigned core)
{
    if (core != 0)
        return;
    COMMAND = ENABLE_ACCESS_SENSITIVE;
    argument(WATCHED);
    argument(0x100);
    argument(~0ull); /* every kind of access */
    put_str("enabled: ");
    put_hex(RESULT);
    put_str("\n");
    *(volatile uint64_t*)WATCHED = VALUE;
    COMMAND = CHECK_ACCESS_SENSITIVE;
    argument(WATCHED);
    argument(WRITE_OF_8_BYTES);
    argument(VALUE);
    argument(~0ull); /* the end of the list */
    put_str("checked: ");
    put_hex(RESULT);
    put_str("\n");
    TUBE = 0x04;
}
