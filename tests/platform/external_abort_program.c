/* External aborts taken by a handler: the program installs its own vectors, whose synchronous
 * handler records ESR_EL1 and FAR_EL1 of each data abort and returns past the access.  Reads of the
 * test device's first abort region (a slave error from reset), then, with the AXI abort control
 * giving its second region the decode error type, reads and a store there: three of each kind of
 * read, each a data abort the handler counts and tells apart by ESR_EL1.EA.  Core 0 only; linked with
 * the default program's start.S and link.ld. */

#include "exception_frame.h"
#include "halt_on_exception.h"

#define TEST_DEVICE_BASE 0x13000000ul
#define AXI_ABORT_CTL (*(volatile uint32_t*)(TEST_DEVICE_BASE + 0x500))
#define SLAVE_ERROR_AT 0x40000000ul  /* abort region 1 */
#define DECODE_ERROR_AT 0x3F000000ul /* abort region 2 */
#define REGION2_DECODE (1u << 26)    /* region 2's error type: decode */

#define EA (1ull << 9)
#define RECORDS 8

static volatile uint64_t esrs[RECORDS], fars[RECORDS];
static volatile unsigned aborts;

/* Called by the vector with the syndrome, the fault address and the return address; answers where to
 * return.  Anything but a data abort from EL1 is unexpected. */
uint64_t sync_handler(uint64_t esr, uint64_t far, uint64_t elr)
{
    if ((esr >> 26) != 0x25 || aborts == RECORDS)
        unexpected_exception(esr, elr);
    esrs[aborts] = esr;
    fars[aborts] = far;
    ++aborts;
    return elr + 4;
}

__asm__(".text\n"
        ".balign 2048\n"
        "abort_vectors:\n"
        ".org abort_vectors + 0x200\n"
        "    b sync_entry\n"
        ".org abort_vectors + 0x800\n"
        "sync_entry:\n"
        EXCEPTION_FRAME_OPEN
        EXCEPTION_FRAME_SAVE
        "    mrs x0, esr_el1\n"
        "    mrs x1, far_el1\n"
        "    mrs x2, elr_el1\n"
        "    bl sync_handler\n"
        "    msr elr_el1, x0\n"
        EXCEPTION_FRAME_RESTORE
        "    eret\n");

static void put_hex(uint64_t value)
{
    put_str("0x");
    for (int shift = 28; shift >= 0; shift -= 4)
        TUBE = (uint8_t)"0123456789abcdef"[(value >> shift) & 0xF];
}

/* A word read into w9 (so the syndrome names register 9); the register keeps its value when aborted. */
static uint64_t read_word(uintptr_t at)
{
    uint64_t value = 0x5a5a;
    __asm__ volatile("mov x9, %0\n\tldr w9, [%1]\n\tmov %0, x9" : "+r"(value) : "r"(at) : "x9", "memory");
    return value;
}

void irq_handler(void) {}

void main(unsigned core)
{
    if (core != 0)
        return;
    __asm__ volatile("adr x0, abort_vectors\n\tmsr vbar_el1, x0\n\tisb" : : : "x0");
    unsigned kept = 0;
    for (int i = 0; i < 3; ++i)
        kept += read_word(SLAVE_ERROR_AT + 8 * i) == 0x5a5a;
    AXI_ABORT_CTL = REGION2_DECODE;
    for (int i = 0; i < 3; ++i)
        kept += read_word(DECODE_ERROR_AT + 8 * i) == 0x5a5a;
    __asm__ volatile("str x10, [%0]" : : "r"(DECODE_ERROR_AT + 0x100) : "memory");
    unsigned slave = 0, decode = 0;
    for (unsigned i = 0; i < aborts; ++i) {
        put_str("abort: esr ");
        put_hex(esrs[i]);
        put_str(" far ");
        put_hex(fars[i]);
        put_str("\n");
        if (esrs[i] & EA)
            ++slave;
        else
            ++decode;
    }
    put_str("slave errors ");
    put_dec(slave);
    put_str(", decode errors ");
    put_dec(decode);
    put_str(", registers kept ");
    put_dec(kept);
    put_str("\n");
    TUBE = 0x04;
}
