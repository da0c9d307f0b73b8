/* Sets the test device's registers that a program sets up for a test, draws from its random
 * sequence, and has the power controller reset core 1 after a delay; once core 1 came back through
 * its reset, core 0 reads every register again and prints what it read (built with USE_TEST_ENGINE,
 * it also writes a command of the device's test engine).  A run saved while core 0
 * waits for the reset and restored must print exactly what an unbroken run does.  Two cores; linked
 * with the default program's start.S and link.ld. */

#include "halt_on_exception.h"

#define REG(offset) (*(volatile uint32_t*)(0x13000000ul + (offset)))
#define TARGET_CPU REG(0x0FC)
#define SCHEDULE_RST REG(0x018)
#define RANDOM REG(0x560)
#define CYCLE_TIMER REG(0x080)
#define RESET_CYCLES 20000u
#define SW_RESET_CTL REG(0x520)
#define CORE_RESET 0x1u

#define SHARED __attribute__((section(".data")))
static volatile uint32_t boots SHARED = 0;
static volatile uint32_t restarted SHARED = 0;

void irq_handler(void) {}

struct setting {
    uint32_t offset, value;
};

/* Registers of core 0 (TARGET_CPU 1) and of the device, with values no reset gives them. */
static const struct setting settings[] = {
    {0x028, 0x600},      /* authentication */
    {0x0A4, 0x0},        /* DormantCtl: the writable bits cleared */
    {0x0F0, 1},          /* extended_target_cpu */
    {0x224, 0xA0000010}, /* order_add */
    {0x228, 0xA0000020}, {0x22C, 0xA0000030},
    {0x230, 0xB0000000}, /* a protection region, far from the program */
    {0x234, 0xFFFFF000},
    {0x540, 0xC0000040}, /* the capture registers */
    {0x548, 0xFFFFFF00}, {0x550, 0x5},
    {0x600, 0x5},        /* asyncvicsel */
    {0xA14, 0x77},       /* tcvervalput */
    {0xCA0, 0x3},        /* the wake selector */
    {0xD00, 0x12},       /* the validation transaction */
    {0xD20, 0xD0000008}, {0xD24, 0x1}, {0xD40, 0x89ABCDEF}, {0xD44, 0x01234567},
    {0x500, 0x5},        /* AXIAbortCtl, then the abort regions' bounds */
    {0x038, 0xE0000000}, {0x03C, 0xE0001000}, {0x064, 0xE8000000},
#ifdef USE_TEST_ENGINE
    {0xA00, 0},          /* a command of the test engine, which reserves command 0 */
#endif
};

static const uint32_t read_back[] = {0x004, 0x028, 0x0A4, 0x0F0, 0x224, 0x228, 0x22C, 0x230, 0x234, 0x540,
                                     0x544, 0x548, 0x54C, 0x550, 0x554, 0x600, 0xA14, 0xCA0, 0xD00, 0xD20,
                                     0xD24, 0xD40, 0xD44, 0x500, 0x038, 0x03C, 0x064};

static void say(const char* text, uint32_t offset, uint64_t value)
{
    put_str(text);
    put_dec(offset);
    put_str(": ");
    put_dec(value);
    put_str("\n");
}

void main(unsigned core)
{
    if (core == 1) {
        /* RAM is not loaded again: the second start is the reset's. */
        if (++boots == 2)
            restarted = 1;
        for (;;)
            __asm__ volatile("wfe" ::: "memory");
    }
    if (core != 0)
        return;
    TARGET_CPU = 1;
    REG(0x004) = REG(0x004) | 0x000C0000u; /* core 0's configuration: spiden, spniden */
    for (unsigned i = 0; i < sizeof settings / sizeof settings[0]; ++i)
        REG(settings[i].offset) = settings[i].value;
    RANDOM = 1234;
    uint32_t drawn[6];
    for (unsigned i = 0; i < 3; ++i)
        drawn[i] = RANDOM;
    CYCLE_TIMER = 0;

    /* Core 1's reset, after a delay. */
    TARGET_CPU = 2;
    SW_RESET_CTL = CORE_RESET;
    SCHEDULE_RST = RESET_CYCLES;
    unsigned polls = 0;
    while (!restarted && polls < 1000000)
        ++polls;
    const uint32_t cycles = CYCLE_TIMER;
    TARGET_CPU = 1;
    for (unsigned i = 3; i < 6; ++i)
        drawn[i] = RANDOM;
    put_str(restarted ? "core 1 was reset\n" : "core 1 was not reset\n");
    put_str("core 1 starts: ");
    put_dec(boots);
    put_str("\npolls: ");
    put_dec(polls);
    put_str("\ncycle timer: ");
    put_dec(cycles);
    put_str("\n");
    for (unsigned i = 0; i < sizeof read_back / sizeof read_back[0]; ++i)
        say("register ", read_back[i], REG(read_back[i]));
    for (unsigned i = 0; i < 6; ++i)
        say("random ", i, drawn[i]);
    TUBE = 0x04;
}
