/* A call-heavy loop: every pass goes down a few calls deep, each call keeping its frame and a
 * pseudo-random state on the stack.  Built with a small stack (-DSTACK_SIZE) right after its data
 * (-Wl,-N), a small program's stack lies in the page of its code.  ITERATIONS sets the length of the
 * run. */
#include "runtime.h"

#ifndef ITERATIONS
#define ITERATIONS 1000
#endif

__attribute__((noinline)) static uint64_t down(uint64_t* state, int depth)
{
    uint64_t local = next_random(state);
    __asm__ volatile("" : : "r"(&local) : "memory"); /* kept in the frame */
    if (depth > 0) local += down(state, depth - 1);
    return local >> 8;
}

int main(void)
{
    uint64_t state = 88172645463325252ull;
    uint64_t sum = 0;
    for (int i = 0; i < ITERATIONS; ++i)
        sum += down(&state, 4);
    put_line("crc", sum);
    return 0;
}
