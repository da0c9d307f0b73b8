/* Locks whose waiters sleep in WFE, on CORES cores: a test-and-set lock released by a store-release,
 * DSB and SEV, and a ticket lock released by a store-release alone (the waiter wakes as the release
 * clears its exclusive monitor); each lock counts ROUNDS entries under it, which must be exact.  Then
 * the test device's clear-exclusive request: a reservation taken before it fails, and the acknowledge
 * reads 1 while the request stands.  Linked with the default program's start.S and link.ld. */

#include "exclusives.h"
#include "halt_on_exception.h"

#ifndef ROUNDS
#define ROUNDS 40000u
#endif
#define CLEAR_EXCLUSIVE (*(volatile uint32_t*)0x130028A0ul)

static volatile uint32_t tas __attribute__((aligned(64)));
static volatile uint32_t next_ticket __attribute__((aligned(64))), owner;
static volatile uint64_t counter __attribute__((aligned(64)));
static volatile uint32_t arrived __attribute__((aligned(64))), sense;

void irq_handler(void) {}

static void ticket_lock(void)
{
    uint32_t mine;
    do
        mine = load_exclusive(&next_ticket);
    while (store_exclusive(&next_ticket, mine + 1));
    if (load_exclusive(&owner) == mine)
        return;
    __asm__ volatile("sevl\n\twfe");
    while (load_exclusive(&owner) != mine)
        __asm__ volatile("wfe");
}

/* No SEV: the store-release into the granule the waiter reserved wakes it. */
static void ticket_unlock(void) { store_release(&owner, owner + 1); }

static void barrier(uint32_t* local)
{
    const uint32_t mine = *local = !*local;
    uint32_t value;
    do
        value = load_exclusive(&arrived);
    while (store_exclusive(&arrived, value + 1));
    if (value + 1 == CORES) {
        arrived = 0;
        store_release(&sense, mine);
        __asm__ volatile("dsb ish\n\tsev" : : : "memory");
    } else {
        while (sense != mine)
            __asm__ volatile("wfe");
    }
}

static void report(const char* what, uint64_t value, uint64_t expected)
{
    put_str(what);
    put_dec(value);
    put_str(value == expected ? " exact\n" : " WRONG\n");
}

void main(unsigned core)
{
    uint32_t local = 0;
    for (uint32_t i = 0; i < ROUNDS / CORES; ++i) {
        tas_lock(&tas);
        counter = counter + 1;
        tas_unlock(&tas, 1);
    }
    barrier(&local);
    if (core == 0) {
        report("test-and-set lock: ", counter, ROUNDS / CORES * CORES);
        counter = 0;
    }
    barrier(&local);
    for (uint32_t i = 0; i < ROUNDS / CORES; ++i) {
        ticket_lock();
        counter = counter + 1;
        ticket_unlock();
    }
    barrier(&local);
    if (core != 0)
        return;
    report("ticket lock released by a store-release: ", counter, ROUNDS / CORES * CORES);

    load_exclusive(&tas);
    CLEAR_EXCLUSIVE = 1;
    const uint32_t acknowledged = CLEAR_EXCLUSIVE;
    const uint32_t failed = store_exclusive(&tas, 0);
    CLEAR_EXCLUSIVE = 0;
    put_str("clear-exclusive: acknowledged ");
    put_dec(acknowledged);
    put_str(" store-exclusive failed ");
    put_dec(failed);
    put_str(" released ");
    put_dec(CLEAR_EXCLUSIVE);
    put_str("\n");
    TUBE = 0x04;
}
