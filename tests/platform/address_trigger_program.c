/* Arms an address-triggered interrupt on an ordinary RAM page through the test device's command
 * registers, then touches the page: the core must take the interrupt.  Core 0 only; linked with
 * the default program's start.S and link.ld. */

#include "halt_on_exception.h"

#define TEST_DEVICE_BASE 0x13000000ul
#define REG(offset) (*(volatile uint32_t*)(TEST_DEVICE_BASE + (offset)))
#define IRQ_CLEAR REG(0x014)
#define TARGET_CPU REG(0x0FC)
#define COMMAND REG(0xA00)
#define ARGUMENT REG(0xA04)

#define WATCHED 0x00300000ul /* RAM that nothing else uses */
#define HANDLE 5
#define IRQ_TO_CORE_0 0x10000001u
#define ADDRESS_TRIGGER_16_BYTES 0x30000004u

static volatile uint32_t interrupts __attribute__((section(".data"))) = 0;

void irq_handler(void)
{
    TARGET_CPU = 1;
    IRQ_CLEAR = 1;
    ++interrupts;
}

static uint32_t touch(void)
{
    return *(volatile uint32_t*)(WATCHED + 8);
}

void main(unsigned core)
{
    if (core != 0)
        return;
    /* The page is passed once before the trigger exists. */
    (void)touch();
    /* val_eventgen_setup(handle, event, trigger, address, 0), then val_eventgen_prime(handle). */
    COMMAND = 1;
    ARGUMENT = HANDLE;
    ARGUMENT = IRQ_TO_CORE_0;
    ARGUMENT = ADDRESS_TRIGGER_16_BYTES;
    ARGUMENT = (uint32_t)WATCHED;
    ARGUMENT = 0;
    COMMAND = 2;
    ARGUMENT = HANDLE;
    __asm__ volatile("msr daifclr, #2" ::: "memory");
    for (int i = 0; i < 1000 && interrupts == 0; ++i)
        (void)touch();
    __asm__ volatile("msr daifset, #2" ::: "memory");
    put_str(interrupts ? "address trigger taken\n" : "address trigger NOT taken\n");
    TUBE = 0x04;
}
