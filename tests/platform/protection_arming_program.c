/* Reads an ordinary RAM page until the core may hold it directly, then programs a protection region
 * on that page through the test device's command registers with a check that refuses data accesses:
 * the next read must be refused (built without vectors, the core stops with a bus error).  Core 0
 * only; linked with the default program's start.S and link.ld. */

#include "halt_on_exception.h"

#define TEST_DEVICE_BASE 0x13000000ul
#define REG(offset) (*(volatile uint32_t*)(TEST_DEVICE_BASE + (offset)))
#define COMMAND REG(0xA00)
#define ARGUMENT REG(0xA04)

#define CHECKED 0x00300000ul /* RAM that nothing else uses */
#define SET_PPU_REGION 10u
#define FOUR_KIB_ENABLED 0x17u
#define DATA_ACCESSES_REFUSED 0x20000u /* the instruction/data check, expecting instructions */

void irq_handler(void) {}

void main(unsigned core)
{
    if (core != 0)
        return;
    volatile uint32_t* word = (volatile uint32_t*)(CHECKED + 8);
    uint32_t sum = 0;
    *word = 7;
    for (int i = 0; i < 100; ++i)
        sum += *word;
    put_str(sum == 700 ? "read before the check\n" : "unexpected contents\n");
    COMMAND = SET_PPU_REGION;
    ARGUMENT = 0;
    ARGUMENT = (uint32_t)CHECKED;
    ARGUMENT = FOUR_KIB_ENABLED;
    ARGUMENT = DATA_ACCESSES_REFUSED;
    sum += *word;
    put_str("read after the check passed\n");
    TUBE = 0x04;
}
