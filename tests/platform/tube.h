/* The test device's TUBE register of the platform's test programs: text written to it is printed,
 * 0x04 ends the run. */
#pragma once

#include <stdint.h>

#define TUBE (*(volatile uint32_t*)0x13000000ul)

static inline void put_str(const char* text)
{
    while (*text)
        TUBE = (uint8_t)*text++;
}

static inline void put_dec(uint64_t value)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        TUBE = (uint8_t)digits[--n];
}

/* A line of text and a decimal value. */
static inline void put_line(const char* text, uint64_t value)
{
    put_str(text);
    put_dec(value);
    put_str("\n");
}
