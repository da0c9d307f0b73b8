/* Core 0 holds core 1 in reset through the test device's power controller (the immediate software
 * reset, 0x528) while it writes the device and raises a delayed interrupt for core 1, then releases
 * it.  Core 1 counts loop turns with interrupts unmasked; held, it counts none and takes nothing;
 * released, it boots again, takes the interrupt and waits in WFI.  Then core 0 defers a reset of
 * core 1 until core 1 stops waiting, and wakes it with an interrupt: core 1 boots a third time.  A
 * run saved inside the hold, or while the deferred reset waits, and restored must print and leave
 * in memory exactly what the unbroken run does.  Two cores; linked with the default program's
 * start.S and link.ld. */

#include "halt_on_exception.h"

#define REG(offset) (*(volatile uint32_t*)(0x13000000ul + (offset)))
#define IRQ_RAISE REG(0x00C)
#define IRQ_CLEAR REG(0x014)
#define SCHEDULE_RST REG(0x018)
#define DORMANT_CTL REG(0x0A4)
#define TARGET_CPU REG(0x0FC)
#define SW_RESET_CTL REG(0x520)
#define APPLY_SW_RESET REG(0x528)
#define TCVERVALPUT REG(0xA14)
#define CORE_RESET 0x1u
#define DEFERRED_CORE_RESET 0x201u /* the core reset, deferred until core 1's STANDBYWFI changes */
#define STANDBYWFI 1u
#define CORE1 (1u << 1)

#define SHARED __attribute__((section(".data")))
/* RAM is not loaded again at a reset: the counts go on across core 1's boots. */
static volatile uint32_t boots SHARED = 0;
static volatile uint64_t turns[4] SHARED = {0}; /* by boot */
static volatile uint32_t irqs[4] SHARED = {0};  /* by boot */
static volatile uint32_t written[64] SHARED = {0};

void irq_handler(void)
{
    TARGET_CPU = CORE1;
    IRQ_CLEAR = 1;
    ++irqs[boots < 4 ? boots : 0];
}

void main(unsigned core)
{
    if (core == 1) {
        const uint32_t boot = ++boots;
        __asm__ volatile("msr daifclr, #2" ::: "memory");
        if (boot == 2)
            for (;;)
                __asm__ volatile("wfi" ::: "memory");
        for (;;)
            ++turns[boot < 4 ? boot : 0];
    }
    if (core != 0)
        return;
    while (turns[1] < 1000)
        ;
    TARGET_CPU = CORE1;
    APPLY_SW_RESET = CORE_RESET; /* core 1 held */
    const uint64_t held_at = turns[1];
    put_str("core 1 held; "); /* a line the save finds unfinished */
    IRQ_RAISE = 3000; /* cycles from now, inside the hold */
    for (unsigned i = 0; i < 6000; ++i) {
        TCVERVALPUT = i;
        written[i % 64] += i;
    }
    const uint64_t turns_held = turns[1] - held_at;
    const uint32_t irqs_held = irqs[1];
    APPLY_SW_RESET = 0; /* released: core 1 boots again */
    unsigned polls = 0;
    while ((boots < 2 || irqs[2] == 0) && polls < 1000000)
        ++polls;

    /* Core 1 waits in WFI: its reset, deferred until it stops waiting, starts at the interrupt. */
    TARGET_CPU = CORE1;
    while (!(DORMANT_CTL & STANDBYWFI) && polls < 2000000)
        ++polls;
    SW_RESET_CTL = DEFERRED_CORE_RESET;
    SCHEDULE_RST = 2000;
    for (unsigned i = 0; i < 3000; ++i)
        written[i % 64] += i;
    const uint32_t boots_deferred = boots;
    IRQ_RAISE = 1;
    while (boots < 3 && polls < 3000000)
        ++polls;

    put_line("turns while held: ", turns_held);
    put_line("interrupts while held: ", irqs_held);
    put_line("interrupts after the release: ", irqs[2]);
    put_line("boots before the deferred reset: ", boots_deferred);
    put_line("core 1 boots: ", boots);
    put_line("turns before the hold: ", held_at);
    put_line("polls: ", polls);
    put_line("device value: ", TCVERVALPUT);
    TUBE = 0x04;
}
