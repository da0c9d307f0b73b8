/* Clears 4 KiB the way C libraries' memset does: reads the block size from DCZID_EL0, zeroes whole
 * blocks with DC ZVA and the bytes around them by stores; first with the buffer's pages the core's
 * directly, then with them kept checked by the test device's order monitor.  Then zeroes the block of
 * a function it has run: the call after that runs the zeros (an Undefined Instruction exception, which
 * the program's own vector returns from), not the function's old code.  Core 0 only; linked with the
 * default program's start.S and link.ld. */

#include "halt_on_exception.h"

#define TEST_DEVICE_BASE 0x13000000ul
#define ORDER_CTL (*(volatile uint32_t*)(TEST_DEVICE_BASE + 0x220))
#define ORDER_ADD(n) (*(volatile uint32_t*)(TEST_DEVICE_BASE + 0x224 + 4 * (n)))
#define CLEARED 4096u
#define SKEW 13u /* the cleared bytes start this far into a block */

static uint8_t buffer[CLEARED + 256] __attribute__((aligned(64)));
static unsigned blocks;

static uint64_t dczid(void)
{
    uint64_t value;
    __asm__ volatile("mrs %0, dczid_el0" : "=r"(value));
    return value;
}

static void clear(volatile uint8_t* to, uint64_t count)
{
    const uint64_t id = dczid();
    const uint64_t block = 4ull << (id & 15);
    if (!(id & 16)) {
        while (((uintptr_t)to & (block - 1)) && count) {
            *to++ = 0;
            --count;
        }
        for (; count >= block; count -= block, to += block) {
            __asm__ volatile("dc zva, %0" : : "r"(to) : "memory");
            ++blocks;
        }
    }
    while (count--)
        *to++ = 0;
}

/* Answers 1; its 64-byte block holds nothing else. */
uint32_t zeroable(void);
__asm__(".text\n.balign 64\n.global zeroable\nzeroable:\n    mov w0, #1\n    ret\n    .skip 56\n");

/* Synchronous exceptions of EL1: one of unknown reason (the zeros run as an instruction) returns 0 to
 * the caller of the function that took it; anything else halts. */
__asm__(".text\n.balign 2048\nzeroed_code_vectors:\n"
        "    .org zeroed_code_vectors + 0x200\n"
        "    mrs x9, esr_el1\n    lsr x9, x9, #26\n    cbnz x9, 1f\n"
        "    mov w0, #0\n    msr elr_el1, x30\n    eret\n"
        "1:  hlt #1\n    b 1b\n"
        "    .org zeroed_code_vectors + 0x800\n");
extern char zeroed_code_vectors[];

/* Clears the buffer's middle and says whether exactly those bytes are zero. */
static int clearedExactly(void)
{
    volatile uint8_t* const bytes = buffer;
    for (unsigned i = 0; i < sizeof buffer; ++i)
        bytes[i] = 0xA5;
    clear(bytes + SKEW, CLEARED);
    int exact = 1;
    for (unsigned i = 0; i < sizeof buffer; ++i)
        exact &= bytes[i] == (i >= SKEW && i < SKEW + CLEARED ? 0 : 0xA5);
    return exact;
}

void irq_handler(void) {}

void main(unsigned core)
{
    if (core != 0)
        return;
    put_str("dczid=");
    put_dec(dczid());
    put_str(clearedExactly() ? " direct exact" : " direct WRONG");
    put_str(" blocks=");
    put_dec(blocks);

    ORDER_ADD(0) = (uint32_t)(uintptr_t)buffer;
    ORDER_ADD(1) = (uint32_t)(uintptr_t)(buffer + 4096);
    ORDER_ADD(2) = (uint32_t)(uintptr_t)(buffer + sizeof buffer - 1);
    ORDER_CTL = 1; /* the buffer's pages checked; no order followed */
    put_str(clearedExactly() ? " checked exact" : " checked WRONG");
    ORDER_CTL = 0;

    __asm__ volatile("msr vbar_el1, %0\n\tisb" : : "r"(zeroed_code_vectors));
    const uint32_t before = zeroable();
    __asm__ volatile("dc zva, %0\n\tdsb ish\n\tic ivau, %0\n\tdsb ish\n\tisb" : : "r"(&zeroable) : "memory");
    const uint32_t after = zeroable();
    put_str(before == 1 && after == 0 ? " code zeroed\n" : " code STALE\n");
    TUBE = 0x04;
}
