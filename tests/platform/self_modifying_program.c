/* Rewrites an instruction it runs: the MOV of a function it calls on every pass gets a new immediate
 * after the call, and a counter beside the code counts the passes.  Linked with the default program's
 * start.S and link.ld, whose data lies right behind the code. */

#include "halt_on_exception.h"

#define PASSES 100u

void irq_handler(void) {}

/* Returns the immediate of its MOV, which the program rewrites. */
uint32_t patchable(void);
__asm__(".text\n.balign 4\n.global patchable\npatchable:\n    mov w0, #1\n    ret\n");

static uint64_t passes;

void main(unsigned core)
{
    if (core != 0)
        return;
    volatile uint32_t* word = (volatile uint32_t*)(uintptr_t)&patchable;
    uint64_t sum = 0;
    for (uint32_t i = 1; i <= PASSES; ++i) {
        sum += patchable();
        *word = 0x52800000u | ((i + 1) << 5); /* mov w0, #(i + 1) */
        __asm__ volatile("dc cvau, %0\n\tdsb ish\n\tic ivau, %0\n\tdsb ish\n\tisb" : : "r"(word) : "memory");
        __asm__ volatile("" : "+m"(passes));
        ++passes;
    }
    put_str("sum=");
    put_dec(sum);
    put_str(" passes=");
    put_dec(passes);
    put_str(sum == PASSES * (PASSES + 1) / 2 ? " exact\n" : " WRONG\n");
    TUBE = 0x04;
}
