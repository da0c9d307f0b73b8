/* A test-and-set lock whose waiters sleep in WFE, taken over and over by CORES cores: how often each
 * core takes it in WINDOWS windows of simulated time (WINDOW_TICKS of the system counter each,
 * 20 ms at its 100 MHz).  The lock is released by a store-release, DSB and SEV, or with -DNO_SEV by
 * the store-release alone (the waiters wake as it clears their exclusive monitors).  Core 0 prints
 * one line per window, "window N: A B C D", the acquisitions of each core in it.  Linked with the
 * default program's start.S and link.ld; needs the system counter running. */

#include "exclusives.h"
#include "halt_on_exception.h"
#include "system_registers.h"

#ifndef CORES
#define CORES 4
#endif
#ifndef WINDOWS
#define WINDOWS 3
#endif
#ifndef WINDOW_TICKS
#define WINDOW_TICKS 2000000u
#endif
#ifdef NO_SEV
#define RELEASE_EVENT 0
#else
#define RELEASE_EVENT 1
#endif

static volatile uint32_t tas __attribute__((aligned(64)));
/* Written under the lock only. */
static volatile uint64_t taken[CORES] __attribute__((aligned(64)));
static volatile uint64_t seen[WINDOWS][CORES];
static volatile uint64_t edge;
static volatile uint32_t window, started;
static volatile uint32_t arrived __attribute__((aligned(64))), finished;

void irq_handler(void) {}

void main(unsigned core)
{
    if (core >= CORES)
        return;
    __atomic_fetch_add(&arrived, 1, __ATOMIC_SEQ_CST);
    while (arrived != CORES)
        ;
    for (;;) {
        tas_lock(&tas);
        if (window == WINDOWS) {
            tas_unlock(&tas, RELEASE_EVENT);
            break;
        }
        taken[core] = taken[core] + 1;
        const uint64_t now = READ(cntvct_el0);
        if (!started) {
            /* The first window starts with the first acquisition. */
            started = 1;
            edge = now + WINDOW_TICKS;
        } else if (now >= edge) {
            for (unsigned c = 0; c < CORES; ++c)
                seen[window][c] = taken[c];
            window = window + 1;
            edge = edge + WINDOW_TICKS;
        }
        tas_unlock(&tas, RELEASE_EVENT);
    }
    __atomic_fetch_add(&finished, 1, __ATOMIC_SEQ_CST);
    if (core != 0)
        return;
    while (finished != CORES)
        ;
    for (unsigned w = 0; w < WINDOWS; ++w) {
        put_str("window ");
        put_dec(w);
        put_str(":");
        for (unsigned c = 0; c < CORES; ++c) {
            put_str(" ");
            put_dec(seen[w][c] - (w ? seen[w - 1][c] : 0));
        }
        put_str("\n");
    }
    TUBE = 0x04;
}
