/* A loop that stores to a counter in .data on every pass, with a little work beside it: linked as one
 * block (-Wl,-N) the counter shares a page with the code, as in many small bare-metal programs.
 * ITERATIONS sets the length of the run. */
#include "runtime.h"

#ifndef ITERATIONS
#define ITERATIONS 1000
#endif

uint64_t counter = 1;

int main(void)
{
    uint64_t state = 88172645463325252ull;
    for (int i = 0; i < ITERATIONS; ++i) {
        counter += next_random(&state) >> 60;
        __asm__ volatile("" ::: "memory"); /* one load and one store of the counter a pass */
    }
    put_line("crc", counter);
    return 0;
}
