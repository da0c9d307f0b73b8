/* The instruction trace's program: stores a table, cleans and invalidates it by address and sums it
 * back (loads, stores, branches, cache maintenance), asks a supervisor call to double the sum and add
 * one, takes an interrupt it raises through the test device, prints what it computed and ends the run.  Linked with trace_events_start.S and the default
 * program's link.ld; run on one core. */

#include "tube.h"

#define REG(offset) (*(volatile uint32_t*)(0x13000000ul + (offset)))
#define IRQ_RAISE REG(0x00C)
#define IRQ_CLEAR REG(0x014)
#define TARGET_CPU REG(0x0FC)
#define END_OF_TRANSMISSION 0x04

#define ENTRIES 8

volatile uint64_t table[ENTRIES];
volatile uint64_t svc_result;
static volatile uint32_t interrupted;

/* The supervisor call #0x2a: 2 * value + 1; any other syndrome gives 0. */
uint64_t trace_svc(uint64_t value, uint64_t esr)
{
    return esr == 0x5600002aull ? 2 * value + 1 : 0;
}

void irq_handler(void)
{
    TARGET_CPU = 1;
    IRQ_CLEAR = 1;
    interrupted = 1;
}

static uint64_t supervisor_call(uint64_t value)
{
    register uint64_t x0 __asm__("x0") = value;
    __asm__ volatile("svc #0x2a" : "+r"(x0) : : "memory");
    return x0;
}

void main(void)
{
    for (unsigned i = 0; i < ENTRIES; ++i)
        table[i] = 3 * i + 1;
    __asm__ volatile("dc civac, %0" : : "r"(&table[0]) : "memory");
    uint64_t sum = 0;
    for (unsigned i = 0; i < ENTRIES; ++i)
        sum += table[i];
    svc_result = supervisor_call(sum);

    TARGET_CPU = 1;
    IRQ_RAISE = 0; /* 0: at once */
    __asm__ volatile("msr daifclr, #2" ::: "memory");
    while (!interrupted)
        ;
    __asm__ volatile("msr daifset, #2" ::: "memory");

    put_str("sum ");
    put_dec(sum);
    put_str(" svc ");
    put_dec(svc_result);
    put_str("\n");
    TUBE = END_OF_TRANSMISSION;
    for (;;)
        __asm__ volatile("wfi");
}
