/* Raises an SError, an IRQ NMI and an FIQ NMI on core 0 through the test device, with its own vector
 * table: the SError waits while PSTATE.A is set and is taken, with its syndrome, once A is cleared, on
 * the stack pointer's vector (+0x380 with SP_EL1, +0x180 with SP_EL0); the NMIs are taken although
 * PSTATE.I and PSTATE.F are set.  Linked with the default program's start.S and link.ld. */

#include "exception_frame.h"
#include "halt_on_exception.h"

#define TEST_DEVICE_BASE 0x13000000ul
#define REG(offset) (*(volatile uint32_t*)(TEST_DEVICE_BASE + (offset)))
#define TARGET_CPU REG(0x0FC)
#define SERROR_RAISE REG(0x1100)
#define SERROR_CLEAR REG(0x1104)
#define FIQ_NMI_RAISE REG(0x1130)
#define FIQ_NMI_CLEAR REG(0x1134)
#define IRQ_NMI_RAISE REG(0x1138)
#define IRQ_NMI_CLEAR REG(0x113C)

#define SHARED __attribute__((section(".data")))
static volatile uint64_t taken SHARED = 0;
static volatile uint64_t last_vector SHARED = 0, last_esr SHARED = 0, last_elr SHARED = 0, last_spsr SHARED = 0;
static uint64_t el0_stack[512] __attribute__((aligned(16)));

/* Every entry saves the caller-saved registers and calls on_exception(offset, ESR, ELR, SPSR). */
__asm__(".text\n"
        ".balign 2048\n"
        "test_vectors:\n"
        ".irp offset, 0x000, 0x080, 0x100, 0x180, 0x200, 0x280, 0x300, 0x380\n"
        ".org test_vectors + \\offset\n"
        EXCEPTION_FRAME_OPEN
        "    mov x0, #\\offset\n"
        "    b common_entry\n"
        ".endr\n"
        ".org test_vectors + 0x800\n"
        "common_entry:\n"
        EXCEPTION_FRAME_SAVE
        "    mrs x1, esr_el1\n"
        "    mrs x2, elr_el1\n"
        "    mrs x3, spsr_el1\n"
        "    bl on_exception\n"
        EXCEPTION_FRAME_RESTORE
        "    eret\n"
        /* unmask_on_sp_el0(stack): clears PSTATE.A for one instruction while SP_EL0 (the given stack)
         * is the stack pointer; answers where the pending SError returns to. */
        ".global unmask_on_sp_el0\n"
        "unmask_on_sp_el0:\n"
        "    mov x9, sp\n"
        "    msr sp_el0, x0\n"
        "    msr spsel, #0\n"
        "    adr x0, 1f\n"
        "    msr daifclr, #4\n"
        "1:  msr daifset, #4\n"
        "    msr spsel, #1\n"
        "    mov sp, x9\n"
        "    ret\n");

extern char test_vectors[];
uint64_t unmask_on_sp_el0(uint64_t* stack_top);

static void put_hex(uint64_t value)
{
    put_str("0x");
    int shift = 60;
    while (shift > 0 && ((value >> shift) & 15) == 0)
        shift -= 4;
    for (; shift >= 0; shift -= 4)
        TUBE = (uint8_t)"0123456789abcdef"[(value >> shift) & 15];
}

/* start.S's IRQ entry, unused here: the program's own table replaces start.S's. */
void irq_handler(void) {}

void on_exception(uint64_t offset, uint64_t esr, uint64_t elr, uint64_t spsr)
{
    switch (offset) {
    case 0x180:
    case 0x380:
        SERROR_CLEAR = 1;
        break;
    case 0x280:
        IRQ_NMI_CLEAR = 1;
        break;
    case 0x300:
        FIQ_NMI_CLEAR = 1;
        break;
    default:
        put_str("unexpected exception at +");
        put_hex(offset);
        put_str(" ESR ");
        put_hex(esr);
        put_str("\n");
        for (;;)
            __asm__ volatile("hlt #1");
    }
    last_vector = offset;
    last_esr = esr;
    last_elr = elr;
    last_spsr = spsr;
    ++taken;
}

/* What the last exception was; the return address checked against `expected_elr` unless 0. */
static void report(const char* what, uint64_t expected_elr)
{
    put_str(what);
    put_str(": taken ");
    put_dec(taken);
    put_str(" at +");
    put_hex(last_vector);
    if (last_vector == 0x180 || last_vector == 0x380) {
        put_str(" ESR ");
        put_hex(last_esr);
    }
    if (expected_elr)
        put_str(expected_elr == last_elr ? " ELR right" : " ELR wrong");
    put_str(" SPSR ");
    put_hex(last_spsr & 0x3ff);
    put_str("\n");
}

void main(unsigned core)
{
    if (core != 0)
        return;
    __asm__ volatile("msr vbar_el1, %0\n isb" ::"r"(test_vectors) : "memory");
    TARGET_CPU = 1;

    /* PSTATE.A is set out of reset: the SError waits. */
    SERROR_RAISE = 0;
    for (int i = 0; i < 1000 && taken == 0; ++i)
        __asm__ volatile("" ::: "memory");
    put_str("SError while PSTATE.A is set: taken ");
    put_dec(taken);
    put_str("\n");
    uint64_t resume;
    __asm__ volatile("adr %0, 1f\n msr daifclr, #4\n1: msr daifset, #4" : "=r"(resume)::"memory");
    report("SError on SP_EL1", resume);

    taken = 0;
    SERROR_RAISE = 0;
    resume = unmask_on_sp_el0(el0_stack + 512);
    report("SError on SP_EL0", resume);

    /* PSTATE.I and F stay set: the non-maskable ones are taken all the same. */
    taken = 0;
    IRQ_NMI_RAISE = 0;
    __asm__ volatile("nop" ::: "memory");
    report("IRQ NMI", 0);
    taken = 0;
    FIQ_NMI_RAISE = 0;
    __asm__ volatile("nop" ::: "memory");
    report("FIQ NMI", 0);
    TUBE = 0x04;
}
