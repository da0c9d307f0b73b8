/* Runs at EL1 and EL0: system registers, service calls from both levels, a breakpoint that the
 * handler steps over, and the return to EL1.  Results go to `results` for the test to read. */
#include <stdint.h>

#define READ(reg)                                                                                                     \
    ({                                                                                                                \
        uint64_t v_;                                                                                                  \
        __asm__ volatile("mrs %0, " #reg : "=r"(v_));                                                                 \
        v_;                                                                                                           \
    })
#define WRITE(reg, v) __asm__ volatile("msr " #reg ", %0" : : "r"((uint64_t)(v)))

volatile uint64_t results[16];
static unsigned count;

void enter_el0(void (*entry)(void), void* stack);
void finish(void);
extern char el0_stack_top[];

static void record(uint64_t v)
{
    results[count++ & 15] = v;
}

/* `frame` holds x0..x30 of the interrupted code. */
void sync_handler(uint64_t* frame)
{
    const uint64_t esr = READ(esr_el1);
    const uint64_t ec = esr >> 26;
    const uint64_t from = (READ(spsr_el1) >> 2) & 3;
    if (ec == 0x15 && (esr & 0xffff) == 1) { /* service: x0 = x0 * 3 + level it came from */
        frame[0] = frame[0] * 3 + from;
    } else if (ec == 0x15 && (esr & 0xffff) == 2) { /* back to EL1 for good */
        record(0xe1);
        WRITE(elr_el1, (uint64_t)finish);
        WRITE(spsr_el1, 0x3c5);
    } else if (ec == 0x3c) { /* breakpoint: note its number and step over it */
        record(0xb000 | (esr & 0xffff));
        WRITE(elr_el1, READ(elr_el1) + 4);
    } else {
        record(0xbad0000 | ec);
        WRITE(elr_el1, (uint64_t)finish);
        WRITE(spsr_el1, 0x3c5);
    }
}

static uint64_t service(uint64_t v)
{
    register uint64_t x0 __asm__("x0") = v;
    __asm__ volatile("svc #1" : "+r"(x0) : : "memory");
    return x0;
}

static void el0_main(void)
{
    record(service(7));
    record(READ(tpidr_el0));
    __asm__ volatile("svc #2" : : : "memory");
    for (;;) {
    }
}

int main(void)
{
    record(READ(CurrentEL));
    record(READ(mpidr_el1));
    record(service(10));
    __asm__ volatile("brk #0x42");
    WRITE(tpidr_el0, 0x7777);
    record(READ(spsel));
    enter_el0(el0_main, el0_stack_top);
    return 0;
}
