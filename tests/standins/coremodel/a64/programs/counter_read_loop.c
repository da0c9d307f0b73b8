/* Runs CODE_KIB KiB of straight-line code once, then reads the virtual counter ITERATIONS times, with
 * an ISB before each read (WITH_ISB) as timing loops do, or without.  CODE_KIB sets how much code the
 * core has decoded when the loop runs.  DEVICE_STORE, an address, stores the pass's number there
 * before the read (a device register, as an MMIO write before a timing read). */
#include "runtime.h"

#ifndef ITERATIONS
#define ITERATIONS 1000
#endif
#ifndef CODE_KIB
#define CODE_KIB 4
#endif

void straight_line(void);
#define TEXT(x) #x
#define WORDS(kib) TEXT(kib * 256 - 1)
__asm__(".text\n.balign 4096\nstraight_line:\n.rept " WORDS(CODE_KIB) "\nadd x9, x9, #1\n.endr\nret\n");

int main(void)
{
    straight_line();
    uint64_t sum = 0;
    for (int i = 0; i < ITERATIONS; ++i) {
        uint64_t value;
#ifdef DEVICE_STORE
        *(volatile uint32_t*)(DEVICE_STORE) = (uint32_t)i;
#endif
#if WITH_ISB
        __asm__ volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(value) : : "memory");
#else
        __asm__ volatile("mrs %0, cntvct_el0" : "=r"(value) : : "memory");
#endif
        sum += value & 1;
    }
    put_line("crc", sum <= ITERATIONS);
    return 0;
}
