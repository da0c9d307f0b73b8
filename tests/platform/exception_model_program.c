/* The exception model at EL0 and EL1 as validation software meets it, on core 0.  First a start-up
 * as bare-metal code does it before it has vectors (built with -DNO_VECTORS): the OS lock, the caches
 * cleaned and invalidated by set and way as CLIDR_EL1 and CCSIDR_EL1 describe them, the ID register
 * space, the registers a start-up touches and an address translation.  Then, with its own vectors
 * installed, a table of cases: each runs one or two instructions at EL1 or EL0 that the architecture
 * makes UNDEFINED, traps to EL1 or faults, or that SCTLR_EL1 allows (the case then shows what the
 * instruction did); the handler records the vector, ESR_EL1, ELR_EL1 and FAR_EL1 of each exception
 * and steps over the instruction.  Every line it prints is compared by
 * tests/platform/exception_model_test.cpp.  Linked with the default program's start.S and link.ld. */

#include "exception_frame.h"
#include "halt_on_exception.h"

void irq_handler(void) {}

static void put_hex(uint64_t value)
{
    put_str("0x");
    int shift = 60;
    while (shift > 0 && !(value >> shift))
        shift -= 4;
    for (; shift >= 0; shift -= 4)
        TUBE = (uint8_t)"0123456789abcdef"[(value >> shift) & 0xF];
}

#define READ(name)                                                                                      \
    ({                                                                                                  \
        uint64_t value_;                                                                                \
        __asm__ volatile("mrs %0, " #name : "=r"(value_));                                              \
        value_;                                                                                         \
    })
#define WRITE(name, value) __asm__ volatile("msr " #name ", %0\n\tisb" : : "r"((uint64_t)(value)))
#define SHOW(name)                                                                                      \
    do {                                                                                                \
        put_str(#name " ");                                                                             \
        put_hex(READ(name));                                                                            \
        put_str("\n");                                                                                  \
    } while (0)

/* Every encoding of the ID register space with CRm 1 to 7: its values summed, and how many are not 0. */
#define ID(crm, op2) READ(S3_0_C0_C##crm##_##op2)
#define ID_ROW(crm)                                                                                     \
    ID(crm, 0), ID(crm, 1), ID(crm, 2), ID(crm, 3), ID(crm, 4), ID(crm, 5), ID(crm, 6), ID(crm, 7)

static void startup(void)
{
    SHOW(oslsr_el1);
    WRITE(oslar_el1, 0); /* the OS lock off, as a start-up does before it touches debug */
    SHOW(oslsr_el1);
    WRITE(osdlr_el1, 0);
    WRITE(mdscr_el1, 0);
    SHOW(mdscr_el1);

    /* Clean and invalidate every data cache by set and way up to the point of coherence. */
    const uint64_t clidr = READ(clidr_el1);
    SHOW(clidr_el1);
    const unsigned loc = (clidr >> 24) & 7;
    for (unsigned level = 0; level < loc; ++level) {
        const unsigned type = (clidr >> (3 * level)) & 7;
        if (type < 2)
            continue; /* no data cache at this level */
        WRITE(csselr_el1, level << 1);
        const uint64_t ccsidr = READ(ccsidr_el1);
        SHOW(csselr_el1);
        SHOW(ccsidr_el1);
        const unsigned lineShift = (ccsidr & 7) + 4;
        const unsigned ways = ((ccsidr >> 3) & 0x3ff) + 1, sets = ((ccsidr >> 13) & 0x7fff) + 1;
        const unsigned wayShift = ways > 1 ? __builtin_clz(ways - 1) : 0;
        unsigned lines = 0;
        for (unsigned way = 0; way < ways; ++way)
            for (unsigned set = 0; set < sets; ++set, ++lines)
                __asm__ volatile("dc cisw, %0" : : "r"(((uint64_t)way << wayShift) | ((uint64_t)set << lineShift) |
                                                       (level << 1)));
        put_str("cleaned and invalidated ");
        put_dec(lines);
        put_str(" lines of ");
        put_dec(1u << lineShift);
        put_str(" bytes at level ");
        put_dec(level + 1);
        put_str("\n");
    }
    WRITE(csselr_el1, 1); /* the level 1 instruction cache */
    SHOW(ccsidr_el1);
    __asm__ volatile("dsb sy\n\tic iallu\n\tdsb sy\n\tisb");

    const uint64_t ids[] = {ID_ROW(1), ID_ROW(2), ID_ROW(3), ID_ROW(4), ID_ROW(5), ID_ROW(6), ID_ROW(7)};
    uint64_t sum = 0;
    unsigned set = 0;
    for (unsigned i = 0; i < sizeof ids / sizeof ids[0]; ++i) {
        sum += ids[i];
        set += ids[i] != 0;
    }
    put_str("ID registers: ");
    put_dec(set);
    put_str(" not zero, sum ");
    put_hex(sum);
    put_str("\n");
    SHOW(id_aa64pfr1_el1);
    SHOW(id_aa64mmfr1_el1);
    SHOW(id_aa64mmfr2_el1);
    SHOW(id_aa64isar2_el1);
    SHOW(id_aa64afr0_el1);
    SHOW(id_aa64dfr1_el1);
    SHOW(id_pfr0_el1);
    SHOW(mvfr0_el1);
    SHOW(aidr_el1);
    SHOW(revidr_el1);
    SHOW(actlr_el1);
    SHOW(rvbar_el1);
    SHOW(isr_el1);
    WRITE(contextidr_el1, 0x1234);
    SHOW(contextidr_el1);
    /* Without an MMU the flat translation; a virtual address past the 52-bit physical space faults. */
    __asm__ volatile("at s1e1r, %0\n\tisb" : : "r"(0x80001234ul));
    SHOW(par_el1);
    __asm__ volatile("at s1e0w, %0\n\tisb" : : "r"(0x13000000ul));
    SHOW(par_el1);
    __asm__ volatile("at s1e1r, %0\n\tisb" : : "r"(0xffff000000000000ul));
    SHOW(par_el1);
}

/* ---- the cases */

static uint8_t buffer[64] __attribute__((aligned(64)));
static uint8_t el0_stack[4096] __attribute__((aligned(16)));

/* What the handler saw of the last exception; `taken` counts them. */
static volatile uint64_t seen_vector, seen_esr, seen_elr, seen_far;
static volatile unsigned taken;

struct two {
    uint64_t elr, spsr;
};

extern char el0_return[];

/* Called by every synchronous vector with its offset; answers where to return, and in which state.
 * An SVC from EL0 ends an EL0 case: back to EL1 at el0_return.  Anything else is recorded and
 * stepped over: the instruction at ELR_EL1, or for the PC alignment fault the misaligned target's
 * word. */
struct two sync_handler(uint64_t vector, uint64_t esr, uint64_t elr, uint64_t far, uint64_t spsr)
{
    if (vector == 0x400 && (esr >> 26) == 0x15) {
        struct two back = {(uint64_t)el0_return, 0x3c5};
        return back;
    }
    if (taken)
        unexpected_exception(esr, elr);
    seen_vector = vector;
    seen_esr = esr;
    seen_elr = elr;
    seen_far = far;
    ++taken;
    struct two next = {(esr >> 26) == 0x22 ? elr & ~3ul : elr + 4, spsr};
    return next;
}

__asm__(".text\n"
        ".balign 2048\n"
        "case_vectors:\n"
        "    mov x16, #0x000\n    b sync_entry\n"
        ".org case_vectors + 0x080\n    b irq_entry_unexpected\n"
        ".org case_vectors + 0x200\n"
        "    mov x16, #0x200\n    b sync_entry\n"
        ".org case_vectors + 0x280\n    b irq_entry_unexpected\n"
        ".org case_vectors + 0x400\n"
        "    mov x16, #0x400\n    b sync_entry\n"
        ".org case_vectors + 0x480\n    b irq_entry_unexpected\n"
        ".org case_vectors + 0x800\n"
        "irq_entry_unexpected:\n"
        "    mov x0, #0\n    mov x1, #0\n    bl unexpected_exception\n"
        /* x16, an intra-procedure scratch register, carries the vector's offset: no case keeps
         * anything in it. */
        "sync_entry:\n"
        EXCEPTION_FRAME_OPEN
        EXCEPTION_FRAME_SAVE
        "    mov x0, x16\n"
        "    mrs x1, esr_el1\n"
        "    mrs x2, elr_el1\n"
        "    mrs x3, far_el1\n"
        "    mrs x4, spsr_el1\n"
        "    bl sync_handler\n"
        "    msr elr_el1, x0\n"
        "    msr spsr_el1, x1\n"
        EXCEPTION_FRAME_RESTORE
        "    eret\n"

        /* run_at_el0(code, stack, base): runs `code` at EL0 on `stack`, with `base` in x0, until it
         * makes an SVC. */
        "run_at_el0:\n"
        "    stp x29, x30, [sp, #-96]!\n"
        "    stp x19, x20, [sp, #16]\n"
        "    stp x21, x22, [sp, #32]\n"
        "    stp x23, x24, [sp, #48]\n"
        "    stp x25, x26, [sp, #64]\n"
        "    stp x27, x28, [sp, #80]\n"
        "    adrp x9, saved_sp\n"
        "    mov x10, sp\n"
        "    str x10, [x9, :lo12:saved_sp]\n"
        "    msr sp_el0, x1\n"
        "    msr elr_el1, x0\n"
        "    mov x9, #0x3c0\n" /* EL0, interrupts masked */
        "    msr spsr_el1, x9\n"
        "    mov x0, x2\n"
        "    eret\n"
        "el0_return:\n"
        "    adrp x9, saved_sp\n"
        "    ldr x10, [x9, :lo12:saved_sp]\n"
        "    mov sp, x10\n"
        "    ldp x19, x20, [sp, #16]\n"
        "    ldp x21, x22, [sp, #32]\n"
        "    ldp x23, x24, [sp, #48]\n"
        "    ldp x25, x26, [sp, #64]\n"
        "    ldp x27, x28, [sp, #80]\n"
        "    ldp x29, x30, [sp], #96\n"
        "    ret\n"

        /* The cases: x0 holds the buffer's address.  Each instruction under test is at the label's
         * offset that the test's table names. */
        "el1_hvc:\n    hvc #0\n    ret\n"
        "el1_smc:\n    smc #0\n    ret\n"
        "el1_impdef:\n    mrs x1, s3_0_c15_c0_0\n    ret\n"
        "el1_pmcr:\n    mrs x1, pmcr_el0\n    ret\n"
        ".arch_extension fp\n"
        "el1_fp:\n    fmov d0, x1\n    ret\n"
        "el1_fp_again:\n    fadd d1, d1, d1\n    ret\n"
        "el0_eret:\n    eret\n    svc #0\n"
        "el0_sctlr:\n    mrs x1, sctlr_el1\n    svc #0\n"
        "el0_cntvct:\n    mrs x1, cntvct_el0\n    svc #0\n"
        "el0_ctr:\n    mrs x1, ctr_el0\n    str x1, [x0]\n    svc #0\n"
        "el0_dc_zva:\n    dc zva, x0\n    svc #0\n"
        "el0_daifset:\n    msr daifset, #2\n    svc #0\n"
        "el0_daif_read:\n    mrs x1, daif\n    svc #0\n"
        "el0_wfi:\n    wfi\n    svc #0\n"
        "el0_wfe:\n    sevl\n    wfe\n    wfe\n    svc #0\n"
        "el1_ldxr:\n    add x1, x0, #1\n    ldxr x2, [x1]\n    ret\n"
        "el1_stlr:\n    add x1, x0, #2\n    stlr w2, [x1]\n    ret\n"
        "el0_ldar:\n    add x1, x0, #4\n    ldar x2, [x1]\n    svc #0\n"
        "el0_stxr:\n    add x1, x0, #12\n    stxr w3, x2, [x1]\n    svc #0\n"
        "el1_check_ldr:\n    add x1, x0, #1\n    ldr x2, [x1]\n    ret\n"
        "el1_check_ldp:\n    add x1, x0, #4\n    ldp w2, w3, [x1]\n    ret\n"
        "el1_unchecked_ldr:\n    add x1, x0, #1\n    ldr x2, [x1]\n    ret\n"
        /* SP_EL0 as the stack at EL1, 8 bytes off its alignment: taken to VBAR_EL1 + 0 (SP0). */
        "el1_stack:\n"
        "    adrp x9, el0_stack + 2048\n    add x9, x9, :lo12:el0_stack + 2048\n    msr sp_el0, x9\n"
        "    msr spsel, #0\n    sub sp, sp, #8\n    ldr x2, [sp]\n    add sp, sp, #8\n    msr spsel, #1\n    ret\n"
        "el0_stack_case:\n    mov x9, sp\n    sub sp, sp, #4\n    str w2, [sp]\n    mov sp, x9\n    svc #0\n"
        "el1_pc:\n    adr x9, 1f\n    add x9, x9, #2\n    br x9\n1:  ret\n"
        /* SP_EL0 read and written at EL1 while it is the stack in use: taken to VBAR_EL1 + 0. */
        "el1_sp_el0_read:\n    msr spsel, #0\n    mrs x1, sp_el0\n    msr spsel, #1\n    ret\n"
        "el1_sp_el0_write:\n    msr spsel, #0\n    msr sp_el0, x1\n    msr spsel, #1\n    ret\n"
        /* Maintenance: an unallocated TLBI encoding, DC CVAP (no DPB), an EL2 TLBI; and what runs. */
        "el1_tlbi_unallocated:\n    sys #0, c8, c15, #7\n    ret\n"
        "el1_dc_cvap:\n    sys #3, c7, c12, #1, x0\n    ret\n"
        "el1_tlbi_el2:\n    sys #4, c8, c7, #0\n    ret\n"
        "el1_maintenance:\n    tlbi vmalle1is\n    tlbi vae1, x0\n    dc ivac, x0\n    dc civac, x0\n    ret\n"
        "el0_dc_civac:\n    dc civac, x0\n    dc cvau, x0\n    svc #0\n");

static uint64_t saved_sp __attribute__((used));

void run_at_el0(void (*code)(void), void* stack, void* base);

#define CASE(name) extern void name(void);
CASE(el1_hvc)
CASE(el1_smc)
CASE(el1_impdef)
CASE(el1_pmcr)
CASE(el1_fp)
CASE(el1_fp_again)
CASE(el0_eret)
CASE(el0_sctlr)
CASE(el0_cntvct)
CASE(el0_ctr)
CASE(el0_dc_zva)
CASE(el0_daifset)
CASE(el0_daif_read)
CASE(el0_wfi)
CASE(el0_wfe)
CASE(el1_ldxr)
CASE(el1_stlr)
CASE(el0_ldar)
CASE(el0_stxr)
CASE(el1_check_ldr)
CASE(el1_check_ldp)
CASE(el1_unchecked_ldr)
CASE(el1_stack)
CASE(el0_stack_case)
CASE(el1_pc)
CASE(el1_sp_el0_read)
CASE(el1_sp_el0_write)
CASE(el1_tlbi_unallocated)
CASE(el1_dc_cvap)
CASE(el1_tlbi_el2)
CASE(el1_maintenance)
CASE(el0_dc_civac)

/* SCTLR_EL1's bits the cases set: A, SA, SA0, UMA, DZE, UCT, nTWI, nTWE. */
#define SCTLR_A (1u << 1)
#define SCTLR_SA (1u << 3)
#define SCTLR_SA0 (1u << 4)
#define SCTLR_UMA (1u << 9)
#define SCTLR_DZE (1u << 14)
#define SCTLR_UCT (1u << 15)
#define SCTLR_NTWI (1u << 16)
#define SCTLR_NTWE (1u << 18)

/* What a case shows besides its exception: the doubleword it stored at the buffer, the bytes of the
 * buffer (filled with 0xff first) that are zero after it, or whether it waited for the virtual timer,
 * set 1000 counter ticks ahead. */
enum { SHOW_NOTHING, SHOW_STORED, SHOW_ZEROED, SHOW_TIMER };

static const struct {
    const char* name;
    void (*code)(void);
    int el0;
    uint64_t sctlr; /* set for the case */
    int show;
} cases[] = {
    {"hvc", el1_hvc, 0, 0},
    {"smc", el1_smc, 0, 0},
    {"impdef register", el1_impdef, 0, 0},
    {"pmcr_el0", el1_pmcr, 0, 0},
    {"floating point", el1_fp, 0, 0},
    {"floating point again", el1_fp_again, 0, 0},
    {"eret at el0", el0_eret, 1, 0},
    {"mrs sctlr_el1 at el0", el0_sctlr, 1, 0},
    {"mrs cntvct_el0 at el0", el0_cntvct, 1, 0},
    {"mrs ctr_el0 at el0", el0_ctr, 1, 0},
    {"mrs ctr_el0 at el0 with uct", el0_ctr, 1, SCTLR_UCT, SHOW_STORED},
    {"dc zva at el0", el0_dc_zva, 1, 0},
    {"dc zva at el0 with dze", el0_dc_zva, 1, SCTLR_DZE, SHOW_ZEROED},
    {"msr daifset at el0", el0_daifset, 1, 0},
    {"msr daifset at el0 with uma", el0_daifset, 1, SCTLR_UMA},
    {"mrs daif at el0 with uma", el0_daif_read, 1, SCTLR_UMA},
    {"wfi at el0", el0_wfi, 1, 0},
    {"wfi at el0 with ntwi", el0_wfi, 1, SCTLR_NTWI, SHOW_TIMER},
    {"wfe at el0", el0_wfe, 1, 0},
    {"wfe at el0 with ntwe", el0_wfe, 1, SCTLR_NTWE, SHOW_TIMER},
    {"misaligned ldxr", el1_ldxr, 0, 0},
    {"misaligned stlr", el1_stlr, 0, 0},
    {"misaligned ldar at el0", el0_ldar, 1, 0},
    {"misaligned stxr at el0", el0_stxr, 1, 0},
    {"misaligned ldr with a", el1_check_ldr, 0, SCTLR_A},
    {"word-aligned ldp with a", el1_check_ldp, 0, SCTLR_A},
    {"misaligned ldr without a", el1_unchecked_ldr, 0, 0},
    {"sp_el0 misaligned at el1 with sa", el1_stack, 0, SCTLR_SA},
    {"sp_el0 misaligned at el1 without sa", el1_stack, 0, 0},
    {"sp misaligned at el0 with sa0", el0_stack_case, 1, SCTLR_SA0},
    {"misaligned branch target", el1_pc, 0, 0},
    {"mrs sp_el0 on sp_el0", el1_sp_el0_read, 0, 0},
    {"msr sp_el0 on sp_el0", el1_sp_el0_write, 0, 0},
    {"unallocated tlbi", el1_tlbi_unallocated, 0, 0},
    {"dc cvap", el1_dc_cvap, 0, 0},
    {"tlbi alle2", el1_tlbi_el2, 0, 0},
    {"maintenance at el1", el1_maintenance, 0, 0},
    {"maintenance at el0", el0_dc_civac, 1, 0},
};

static void run_cases(void)
{
    __asm__ volatile("adr x0, case_vectors\n\tmsr vbar_el1, x0\n\tisb" : : : "x0");
    const uint64_t sctlr = READ(sctlr_el1);
    WRITE(cntkctl_el1, 0); /* EL0 may not read the counters */
    for (unsigned n = 0; n < sizeof cases / sizeof cases[0]; ++n) {
        taken = 0;
        for (unsigned i = 0; i < sizeof buffer; ++i)
            buffer[i] = 0xff;
        uint64_t due = 0;
        if (cases[n].show == SHOW_TIMER) {
            /* Its interrupt (masked at EL0) ends the wait. */
            due = READ(cntvct_el0) + 1000;
            WRITE(cntv_cval_el0, due);
            WRITE(cntv_ctl_el0, 1);
        }
        WRITE(sctlr_el1, sctlr | cases[n].sctlr);
        register uint64_t base __asm__("x0") = (uint64_t)buffer;
        if (cases[n].el0)
            run_at_el0(cases[n].code, el0_stack + sizeof el0_stack, buffer);
        else
            __asm__ volatile("blr %1" : "+r"(base) : "r"(cases[n].code)
                             : "x1", "x2", "x3", "x9", "x16", "x17", "x30", "memory", "cc");
        WRITE(sctlr_el1, sctlr);
        const uint64_t woke = READ(cntvct_el0);
        WRITE(cntv_ctl_el0, 0);
        put_str(cases[n].name);
        if (!taken) {
            put_str(": none");
            if (cases[n].show == SHOW_STORED) {
                put_str(", stored ");
                put_hex(*(volatile uint64_t*)buffer);
            } else if (cases[n].show == SHOW_ZEROED) {
                unsigned zeroed = 0;
                for (unsigned i = 0; i < sizeof buffer; ++i)
                    zeroed += buffer[i] == 0;
                put_str(", zeroed ");
                put_dec(zeroed);
            } else if (cases[n].show == SHOW_TIMER) {
                put_str(woke >= due ? ", woken by the timer" : ", not woken by the timer");
            }
            put_str("\n");
            continue;
        }
        put_str(": vector ");
        put_hex(seen_vector);
        put_str(" esr ");
        put_hex(seen_esr);
        put_str(" elr +");
        put_hex(seen_elr - (uint64_t)cases[n].code);
        /* Data aborts give the buffer's offset; the PC alignment fault the target's in the code. */
        const unsigned ec = seen_esr >> 26;
        if (ec == 0x24 || ec == 0x25) {
            put_str(" far buffer+");
            put_hex(seen_far - (uint64_t)buffer);
        } else if (ec == 0x22) {
            put_str(" far +");
            put_hex(seen_far - (uint64_t)cases[n].code);
        }
        put_str("\n");
    }
}

void main(unsigned core)
{
    if (core != 0)
        return;
    startup();
    run_cases();
    put_str("done\n");
    TUBE = 0x04;
}
