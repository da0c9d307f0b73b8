/* The little runtime of the freestanding test programs: output through the Linux write call. */
#ifndef A64_TEST_RUNTIME_H
#define A64_TEST_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

void put_str(const char* text);
void put_hex(uint64_t value);
void put_dec(int64_t value);
void put_line(const char* label, uint64_t value); /* "label=0x...\n" */

void* memcpy(void* dst, const void* src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);

/* A fixed pseudo-random sequence (xorshift64*). */
static inline uint64_t next_random(uint64_t* state)
{
    uint64_t x = *state;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    *state = x;
    return x * 0x2545F4914F6CDD1Dull;
}

#endif
