/* Cross-modifying code on four cores: core 1 rewrites the MOV of a function that cores 0, 2 and 3 run,
 * round after round, and tells them the round; each of them, once it sees the round, runs ISB and
 * calls the function, which must answer that round.  With CACHE_MAINTENANCE the writer cleans and
 * invalidates the line as the architecture asks (DC CVAU; DSB ISH; IC IVAU; DSB ISH) before it tells
 * the round; without it, the readers' ISB alone must do.  FAR places the function on a page of its
 * own above page 0; else it sits on page 0 beside the reset code.  Core 0 prints how many calls
 * answered an older round.  Linked with the default program's start.S and link.ld. */

#include "halt_on_exception.h"

#define ROUNDS 200u
#define READERS 3u

void irq_handler(void) {}

/* Returns the immediate of its MOV, which core 1 rewrites. */
uint32_t patchable(void);
#if FAR
__asm__(".section .text.far, \"ax\"\n.balign 4096\n.global patchable\npatchable:\n    mov w0, #0\n    ret\n.text\n");
#else
__asm__(".section .text.reset, \"ax\"\n.balign 4\n.global patchable\npatchable:\n    mov w0, #0\n    ret\n.text\n");
#endif

static volatile uint32_t round_ready __attribute__((aligned(64)));
static volatile uint32_t round_done[4] __attribute__((aligned(64)));
static volatile uint32_t stale_calls[4] __attribute__((aligned(64)));

static void wait_readers(uint32_t round)
{
    for (unsigned core = 0; core < 4; ++core)
        if (core != 1)
            while (round_done[core] != round)
                ;
}

void main(unsigned core)
{
    volatile uint32_t* word = (volatile uint32_t*)(uintptr_t)&patchable;
    if (core == 1) {
        for (uint32_t round = 1; round <= ROUNDS; ++round) {
            wait_readers(round - 1);
            *word = 0x52800000u | (round << 5); /* mov w0, #round */
#if CACHE_MAINTENANCE
            __asm__ volatile("dc cvau, %0\n\tdsb ish\n\tic ivau, %0\n\tdsb ish" : : "r"(word) : "memory");
#else
            __asm__ volatile("dmb ish" : : : "memory");
#endif
            round_ready = round;
        }
        return;
    }
    if (core >= 4)
        return;
    uint32_t stale = 0;
    for (uint32_t round = 1; round <= ROUNDS; ++round) {
        while (round_ready != round)
            ;
        __asm__ volatile("isb" : : : "memory");
        stale += patchable() != round; /* decoded now, rewritten in the next round */
        if (round == ROUNDS)
            stale_calls[core] = stale;
        round_done[core] = round;
    }
    if (core != 0)
        return;
    wait_readers(ROUNDS);
    uint32_t total = 0;
    for (unsigned reader = 0; reader < 4; ++reader)
        total += stale_calls[reader];
    put_str("rounds=");
    put_dec(ROUNDS);
    put_str(" stale=");
    put_dec(total);
    put_str("\n");
    TUBE = 0x04;
}
