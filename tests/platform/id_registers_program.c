/* Reads the ID registers start-up code asks before it uses a feature, and prints them in hexadecimal
 * on core 0.  Linked with the default program's start.S and link.ld. */

#include "halt_on_exception.h"

/* Core 0 reads one register after another through SHOW, prints a name=value line for each, and
   writes 0x04 to TUBE after the last line. Any other core returns from main at once, so the lines
   come from one core only. */
void irq_handler(void) {}

/* Fills the text from the last digit back, four bits at a time, and keeps leading zeros: 0x1f
   gives fourteen zeros and then "1f". */
static void put_hex(uint64_t value)
{
    static const char digits[] = "0123456789abcdef";
    char text[17];
    for (int i = 15; i >= 0; --i, value >>= 4)
        text[i] = digits[value & 15];
    text[16] = 0;
    put_str(text);
}

/* A macro because mrs encodes the register in the instruction itself, so the name must be literal
   text when assembled. */
#define SHOW(name)                                                                                      \
    do {                                                                                                \
        uint64_t value;                                                                                 \
        __asm__ volatile("mrs %0, " #name : "=r"(value));                                               \
        put_str(#name "=");                                                                             \
        put_hex(value);                                                                                 \
        put_str("\n");                                                                                  \
    } while (0)

void main(unsigned core)
{
    if (core != 0)
        return;
    SHOW(midr_el1);
    SHOW(mpidr_el1);
    SHOW(revidr_el1);
    SHOW(id_aa64pfr0_el1);
    SHOW(id_aa64isar0_el1);
    SHOW(id_aa64isar1_el1);
    SHOW(id_aa64mmfr0_el1);
    SHOW(id_aa64dfr0_el1);
    SHOW(ctr_el0);
    SHOW(dczid_el0);
    TUBE = 0x04;
}
