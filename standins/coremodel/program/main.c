/* The default program: every core prints a line through the test device's TUBE register, checks
 * a block of RAM, watches the system counter move and takes one interrupt that it raises through
 * the test device.  Core 0 waits for the others and ends the run with the end-of-transmission
 * byte.  A failed check prints a FAILED line and stops the core on HLT: the test device has no
 * register that ends the run with a status (its end-of-transmission byte carries none), so the
 * failure is the core's stop, which ends the run as an error. */

#include <stdint.h>

#ifndef TEST_DEVICE_BASE
#define TEST_DEVICE_BASE 0x13000000ul
#endif

#define REG(offset) (*(volatile uint32_t*)(TEST_DEVICE_BASE + (offset)))
#define TUBE REG(0x000)
#define IRQ_RAISE REG(0x00C)
#define IRQ_CLEAR REG(0x014)
#define TARGET_CPU REG(0x0FC)
#define END_OF_TRANSMISSION 0x04

#define MAX_CORES 8
#define RAM_WORDS 2048

/* Shared between the cores, in the image's data so that they start at zero whatever the RAM held
 * before (nobody clears .bss: every core would race to do it). */
#define SHARED __attribute__((section(".data")))
static volatile uint32_t device_lock SHARED = 0;
static volatile uint32_t started SHARED = 0;
static volatile uint32_t finished SHARED = 0;
static volatile uint32_t interrupted[MAX_CORES] SHARED = {0};
static uint64_t ram_block[MAX_CORES][RAM_WORDS];

static void lock(void)
{
    while (__atomic_exchange_n(&device_lock, 1, __ATOMIC_ACQUIRE))
        ;
}

static void unlock(void)
{
    __atomic_store_n(&device_lock, 0, __ATOMIC_RELEASE);
}

static void put_char(char c)
{
    TUBE = (uint8_t)c;
}

static void put_str(const char* text)
{
    while (*text)
        put_char(*text++);
}

static void put_dec(uint64_t value)
{
    char text[24];
    int pos = 23;
    text[pos] = 0;
    do {
        text[--pos] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    put_str(text + pos);
}

static void put_hex(uint64_t value)
{
    put_str("0x");
    for (int i = 60; i >= 0; i -= 4)
        put_char("0123456789abcdef"[(value >> i) & 15]);
}

/* "core N: " then the text; the test device keeps each core's line apart. */
static void say(unsigned core, const char* text)
{
    put_str("core ");
    put_dec(core);
    put_str(": ");
    put_str(text);
}

static void fail(unsigned core, const char* what)
{
    say(core, "FAILED ");
    put_str(what);
    put_char('\n');
    for (;;)
        __asm__ volatile("hlt #1");
}

static uint64_t counter(void)
{
    uint64_t value;
    __asm__ volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(value));
    return value;
}

static unsigned this_core(void)
{
    uint64_t mpidr;
    __asm__ volatile("mrs %0, mpidr_el1" : "=r"(mpidr));
    return (unsigned)(mpidr & 0xff);
}

void unexpected_exception(uint64_t syndrome, uint64_t address)
{
    unsigned core = this_core();
    say(core, "unexpected exception, ESR ");
    put_hex(syndrome);
    put_str(" at ");
    put_hex(address);
    put_char('\n');
    fail(core, "exception");
}

void irq_handler(void)
{
    unsigned core = this_core();
    lock();
    TARGET_CPU = 1u << core;
    IRQ_CLEAR = 1;
    unlock();
    interrupted[core] = 1;
}

static void check_ram(unsigned core)
{
    uint64_t* block = ram_block[core];
    uint64_t state = 0x9e3779b97f4a7c15ull ^ core;
    uint64_t sum = 0;
    for (unsigned i = 0; i < RAM_WORDS; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        block[i] = state;
        sum += state;
    }
#ifdef FAILING_CORE
    /* The variant that shows a failed run: one core's block loses a bit before the read-back. */
    if (core == FAILING_CORE)
        block[RAM_WORDS / 2] ^= 1;
#endif
    uint64_t again = 0;
    for (unsigned i = 0; i < RAM_WORDS; ++i)
        again += block[i];
    if (again != sum)
        fail(core, "RAM read back differs");
    say(core, "RAM checked, sum ");
    put_hex(sum);
    put_char('\n');
}

static void check_counter(unsigned core)
{
    uint64_t before = counter();
    volatile uint64_t spin = 0;
    for (unsigned i = 0; i < 20000; ++i)
        spin += i;
    uint64_t after = counter();
    if (after <= before)
        fail(core, "the counter did not move (is the system counter running?)");
    say(core, "counter moved\n");
}

static void check_interrupt(unsigned core)
{
    lock();
    TARGET_CPU = 1u << core;
    IRQ_RAISE = 0; /* 0: at once */
    unlock();
    __asm__ volatile("msr daifclr, #2" ::: "memory");
    while (!interrupted[core])
        __asm__ volatile("wfi");
    __asm__ volatile("msr daifset, #2" ::: "memory");
    say(core, "interrupt taken\n");
}

void main(unsigned core)
{
    __atomic_fetch_add(&started, 1, __ATOMIC_ACQ_REL);
    say(core, "hello\n");
    check_ram(core);
    check_counter(core);
    check_interrupt(core);
    __atomic_fetch_add(&finished, 1, __ATOMIC_ACQ_REL);
    if (core != 0)
        return;

    /* The others have started by the time core 0 is through its own checks (they run in the same
     * quanta); wait until every core that started has finished, and stays so for a while. */
    unsigned quiet = 0;
    while (quiet < 200000) {
        if (__atomic_load_n(&finished, __ATOMIC_ACQUIRE) == __atomic_load_n(&started, __ATOMIC_ACQUIRE))
            ++quiet;
        else
            quiet = 0;
    }
    say(core, "all ");
    put_dec(finished);
    put_str(" cores passed\n");
    put_char(END_OF_TRANSMISSION);
}
