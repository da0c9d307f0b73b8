/* Rewrites an instruction it runs: the MOV of a function it calls on every pass gets a new immediate
 * after the call, and a counter beside the code counts the passes.  CLEAR_CACHE: the compiler's
 * __builtin___clear_cache in place of the maintenance written out.  Linked with the default program's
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
#ifdef CLEAR_CACHE
        /* As C programs do it: libgcc steps by the lines CTR_EL0 tells. */
        __builtin___clear_cache((char*)word, (char*)(word + 1));
#else
        __asm__ volatile("dc cvau, %0\n\tdsb ish\n\tic ivau, %0\n\tdsb ish\n\tisb" : : "r"(word) : "memory");
#endif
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
