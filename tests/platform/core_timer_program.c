/* The core's generic timers through the platform's interrupt path: the virtual timer, set through
 * CNTV_TVAL_EL0, wakes the core from WFI once its ticks have passed (PSTATE.I set), shows ISTATUS and
 * the test device's pin value bit of the core's timer output, and its IRQ is taken when PSTATE.I is
 * cleared; the physical timer's IRQ is taken from WFI.  Core 0 only; linked with the default
 * program's start.S and link.ld. */

#include "halt_on_exception.h"
#include "system_registers.h"

#define TEST_DEVICE_BASE 0x13000000ul
#define REG(offset) (*(volatile uint32_t*)(TEST_DEVICE_BASE + (offset)))
#define PIN_VALUE REG(0x0B0)  /* CORE_GENERATED_IRQ_PIN_VALUE of the selected core */
#define PIN_CORE REG(0x0F0)   /* extended_target_cpu */
#define TIMER_PIN (1u << 20)
#define TICKS 5000
#define QUANTUM_TICKS 100 /* the counter's ticks in a quantum (1 us at 100 MHz) */

#define SHARED __attribute__((section(".data")))
static volatile uint32_t interrupts SHARED = 0;
static volatile uint64_t count_in_handler SHARED = 0;
static volatile uint64_t control_in_handler SHARED = 0;


/* Whichever timer asks (enabled, not masked, ISTATUS): the handler masks the virtual one and turns
 * the physical one off. */
void irq_handler(void)
{
    ++interrupts;
    if ((READ(cntv_ctl_el0) & 7) == 5) {
        control_in_handler = READ(cntv_ctl_el0);
        count_in_handler = READ(cntvct_el0);
        WRITE(cntv_ctl_el0, 3);
    } else {
        control_in_handler = READ(cntp_ctl_el0);
        count_in_handler = READ(cntpct_el0);
        WRITE(cntp_ctl_el0, 0);
    }
}

static void say(const char* text, uint64_t value)
{
    put_str(text);
    put_dec(value);
    put_str("\n");
}

void main(unsigned core)
{
    if (core != 0)
        return;
    PIN_CORE = 0;
    PIN_VALUE = TIMER_PIN;
    say("pin before: ", (PIN_VALUE & TIMER_PIN) != 0);

    /* The virtual timer, PSTATE.I set: WFI ends when its interrupt is asked for. */
    WRITE(cntv_tval_el0, TICKS);
    const uint64_t compare = READ(cntv_cval_el0);
    WRITE(cntv_ctl_el0, 1);
    say("virtual ISTATUS before: ", (READ(cntv_ctl_el0) >> 2) & 1);
    __asm__ volatile("wfi" ::: "memory");
    const uint64_t woke = READ(cntvct_el0);
    say("virtual woke at the compare value: ", woke >= compare);
    say("virtual woke within a quantum of it: ", woke - compare < QUANTUM_TICKS);
    say("virtual ISTATUS after: ", (READ(cntv_ctl_el0) >> 2) & 1);
    say("pin after: ", (PIN_VALUE & TIMER_PIN) != 0);
    say("interrupts while masked: ", interrupts);
    __asm__ volatile("msr daifclr, #2\n isb\n msr daifset, #2" ::: "memory");
    say("virtual interrupts: ", interrupts);
    say("virtual handler saw ISTATUS: ", (control_in_handler >> 2) & 1);

    /* The pin keeps the edge until cleared; the masked timer asks for nothing more. */
    PIN_VALUE = TIMER_PIN;
    say("pin cleared: ", (PIN_VALUE & TIMER_PIN) != 0);

    /* The physical timer through its compare value, taken from WFI with PSTATE.I clear. */
    interrupts = 0;
    const uint64_t physical = READ(cntpct_el0) + TICKS;
    WRITE(cntp_cval_el0, physical);
    WRITE(cntp_ctl_el0, 1);
    __asm__ volatile("msr daifclr, #2" ::: "memory");
    while (interrupts == 0)
        __asm__ volatile("wfi" ::: "memory");
    __asm__ volatile("msr daifset, #2" ::: "memory");
    say("physical interrupts: ", interrupts);
    say("physical taken at the compare value: ", count_in_handler >= physical);
    say("physical taken within a quantum of it: ", count_in_handler - physical < QUANTUM_TICKS);
    say("pin after physical: ", (PIN_VALUE & TIMER_PIN) != 0);
    TUBE = 0x04;
}
