/* Core 1 asks the test device's power controller for its own reset, deferred until it waits for
 * interrupts, and waits: core 0 sees core 1's standby in DormantCtl, then core 1 come back through
 * its reset and wait in WFE.  Two cores; linked with the default program's start.S and link.ld (a
 * core that returns from main waits in WFI). */

#include "halt_on_exception.h"

#define TEST_DEVICE_BASE 0x13000000ul
#define REG(offset) (*(volatile uint32_t*)(TEST_DEVICE_BASE + (offset)))
#define SCHEDULE_RST REG(0x018)
#define DORMANT_CTL REG(0x0A4)
#define CORE_MASK REG(0x0FC)
#define SW_RESET_CTL REG(0x520)
#define STANDBYWFI 1u
#define STANDBYWFE 0x400u
#define DEFERRED_CORE_RESET 0x201u /* the core reset, deferred until STANDBYWFI */
#define RESET_CYCLES 20000u

#define SHARED __attribute__((section(".data")))
static volatile uint32_t boots SHARED = 0;
static volatile uint32_t go SHARED = 0;
static volatile uint32_t armed SHARED = 0;
static volatile uint32_t restarted SHARED = 0;

void irq_handler(void) {}

static void say(const char* text, uint64_t value)
{
    put_str(text);
    put_dec(value);
    put_str("\n");
}

void main(unsigned core)
{
    if (core == 1) {
        /* RAM is not loaded again: the second start is the reset's. */
        if (++boots == 1) {
            while (!go)
                ;
            CORE_MASK = 1u << 1;
            SW_RESET_CTL = DEFERRED_CORE_RESET;
            SCHEDULE_RST = RESET_CYCLES;
            armed = 1;
            return;
        }
        restarted = 1;
        for (;;)
            __asm__ volatile("wfe" ::: "memory");
    }
    if (core != 0)
        return;
    CORE_MASK = 1u << 1;
    say("core 1 standby while it runs: ", DORMANT_CTL & STANDBYWFI);
    go = 1;
    while (!armed)
        ;
    unsigned polls = 0;
    while (!(DORMANT_CTL & STANDBYWFI) && polls < 100000)
        ++polls;
    say("core 1 standby in WFI: ", DORMANT_CTL & STANDBYWFI);
    for (unsigned i = 0; i < 10000000 && !restarted; ++i)
        ;
    say("core 1 restarted: ", restarted);
    say("core 1 starts: ", boots);
    polls = 0;
    while (!(DORMANT_CTL & STANDBYWFE) && polls < 100000)
        ++polls;
    say("core 1 standby in WFE: ", (DORMANT_CTL & STANDBYWFE) != 0);
    TUBE = 0x04;
}
