/* Exclusive loads and stores, a store-release, and a test-and-set lock whose waiters sleep in WFE, for
 * the platform's test programs. */
#pragma once

#include <stdint.h>

static inline uint32_t load_exclusive(volatile uint32_t* at)
{
    uint32_t value;
    __asm__ volatile("ldaxr %w0, [%1]" : "=r"(value) : "r"(at) : "memory");
    return value;
}

static inline uint32_t store_exclusive(volatile uint32_t* at, uint32_t value)
{
    uint32_t failed;
    __asm__ volatile("stxr %w0, %w2, [%1]" : "=&r"(failed) : "r"(at), "r"(value) : "memory");
    return failed;
}

static inline void store_release(volatile uint32_t* at, uint32_t value)
{
    __asm__ volatile("stlr %w1, [%0]" : : "r"(at), "r"(value) : "memory");
}

static inline void tas_lock(volatile uint32_t* lock)
{
    __asm__ volatile("sevl");
    for (;;) {
        __asm__ volatile("wfe");
        if (load_exclusive(lock) == 0 && store_exclusive(lock, 1) == 0)
            return;
    }
}

/* A store-release, then with `event` DSB and SEV; without, the store-release alone wakes the waiters
 * as it clears their exclusive monitors. */
static inline void tas_unlock(volatile uint32_t* lock, int event)
{
    store_release(lock, 0);
    if (event)
        __asm__ volatile("dsb ish\n\tsev" : : : "memory");
}
