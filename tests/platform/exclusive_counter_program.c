/* Every core adds one to a shared counter many times with load-exclusive / store-exclusive; core 0
 * waits for the others and prints the total, which must be exact.  Linked with the default program's
 * start.S and link.ld. */

#include "halt_on_exception.h"

#define ADDS_PER_CORE 20000u

static uint64_t counter __attribute__((aligned(64))) = 0;
static volatile uint32_t finished __attribute__((aligned(64))) = 0;

void irq_handler(void) {}

static void add_one(uint64_t* target)
{
    uint64_t value;
    uint32_t failed;
    do {
        __asm__ volatile("ldxr %0, [%2]\n\tadd %0, %0, #1\n\tstxr %w1, %0, [%2]"
                         : "=&r"(value), "=&r"(failed)
                         : "r"(target)
                         : "memory");
    } while (failed);
}

static void add_finished(void)
{
    uint32_t value, failed;
    do {
        __asm__ volatile("ldxr %w0, [%2]\n\tadd %w0, %w0, #1\n\tstxr %w1, %w0, [%2]"
                         : "=&r"(value), "=&r"(failed)
                         : "r"(&finished)
                         : "memory");
    } while (failed);
}

void main(unsigned core)
{
    for (uint32_t i = 0; i < ADDS_PER_CORE; ++i)
        add_one(&counter);
    add_finished();
    if (core != 0)
        return;
    while (finished != CORES)
        ;
    put_str("counter=");
    put_dec(counter);
    put_str(counter == (uint64_t)CORES * ADDS_PER_CORE ? " exact\n" : " WRONG\n");
    TUBE = 0x04;
}
