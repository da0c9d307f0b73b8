/* Stores a value in each of three test device registers with a store of the size the register takes
 * (the read-capture address with 4 bytes, the validation address with 8, the validation data with
 * 2), prints what a load of that size reads back, then spins for ever without touching memory: a
 * debugger's accesses of those sizes must leave and read the same.  Core 0 only; linked with the default program's start.S
 * and link.ld. */

#include "halt_on_exception.h"

#define TEST_DEVICE_BASE 0x13000000ul
#define CAPTURE_READ_ADDRESS (*(volatile uint32_t*)(TEST_DEVICE_BASE + 0x540))
#define VALIDATION_ADDRESS (*(volatile uint64_t*)(TEST_DEVICE_BASE + 0xD20))
#define VALIDATION_DATA (*(volatile uint16_t*)(TEST_DEVICE_BASE + 0xD40))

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
    CAPTURE_READ_ADDRESS = 0x12345C14u;
    VALIDATION_ADDRESS = 0x0123456789ABCDEFull;
    VALIDATION_DATA = 0xBEEF;
    put_str("registers ");
    put_hex(CAPTURE_READ_ADDRESS);
    put_str(" ");
    put_hex(VALIDATION_ADDRESS);
    put_str(" ");
    put_hex(VALIDATION_DATA);
    put_str("\n");
    for (;;)
        __asm__ volatile("nop");
}
