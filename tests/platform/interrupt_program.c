/* Core 0 raises interrupts through the test device, one after the other: each is raised while
 * interrupts are masked and taken once the instruction at irq_unmask unmasks them; the handler counts
 * it.  The other cores return from main and wait for interrupts.  Linked with the default program's
 * start.S and link.ld. */

#include <stdint.h>

#define REG(offset) (*(volatile uint32_t*)(0x13000000ul + (offset)))
#define IRQ_RAISE REG(0x00C)
#define IRQ_CLEAR REG(0x014)
#define TARGET_CPU REG(0x0FC)

volatile uint64_t interrupts;
static volatile uint64_t spins;

void unexpected_exception(uint64_t syndrome, uint64_t address)
{
    (void)syndrome;
    (void)address;
    for (;;)
        __asm__ volatile("wfi");
}

void irq_handler(void)
{
    TARGET_CPU = 1;
    IRQ_CLEAR = 1;
    ++interrupts;
}

void main(unsigned core)
{
    if (core != 0)
        return;
    for (;;) {
        const uint64_t before = interrupts;
        TARGET_CPU = 1;
        IRQ_RAISE = 0; /* 0: at once */
        __asm__ volatile(".global irq_unmask\nirq_unmask:\n    msr daifclr, #2" ::: "memory");
        while (interrupts == before)
            ++spins;
        __asm__ volatile("msr daifset, #2" ::: "memory");
    }
}
