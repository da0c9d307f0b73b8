// Reset entry of the default program: every core starts here at address 0, finds its index in
// MPIDR_EL1, takes its own stack, installs the vector table and calls main(core).  A core that
// returns from main waits for interrupts for ever.  Built with NO_VECTORS it leaves VBAR_EL1
// unwritten, so that a bus error stops the core with its message instead of taking an abort.
    .section .text.reset, "ax"
    .global _start
_start:
    mrs x0, mpidr_el1
    and x0, x0, #0xff
    adrp x1, stacks_top
    add x1, x1, :lo12:stacks_top
    lsl x2, x0, #14                 // 16 KiB of stack per core
    sub sp, x1, x2
#ifndef NO_VECTORS
    adrp x1, vectors
    add x1, x1, :lo12:vectors
    msr vbar_el1, x1
    isb
#endif
    bl main
1:  wfi
    b 1b

    .text
    .balign 2048
vectors:
    .org vectors + 0x200            // current level with SP_ELx: synchronous
    b unexpected
    .org vectors + 0x280            // current level with SP_ELx: IRQ
    b irq_entry
    .org vectors + 0x300            // FIQ
    b unexpected
    .org vectors + 0x380            // SError
    b unexpected
    .org vectors + 0x800

unexpected:
    mrs x0, esr_el1
    mrs x1, elr_el1
    bl unexpected_exception
2:  b 2b

// The caller-saved registers are the handler's to keep.
irq_entry:
    sub sp, sp, #192
    stp x0, x1, [sp, #0]
    stp x2, x3, [sp, #16]
    stp x4, x5, [sp, #32]
    stp x6, x7, [sp, #48]
    stp x8, x9, [sp, #64]
    stp x10, x11, [sp, #80]
    stp x12, x13, [sp, #96]
    stp x14, x15, [sp, #112]
    stp x16, x17, [sp, #128]
    stp x18, x29, [sp, #144]
    str x30, [sp, #160]
    bl irq_handler
    ldp x0, x1, [sp, #0]
    ldp x2, x3, [sp, #16]
    ldp x4, x5, [sp, #32]
    ldp x6, x7, [sp, #48]
    ldp x8, x9, [sp, #64]
    ldp x10, x11, [sp, #80]
    ldp x12, x13, [sp, #96]
    ldp x14, x15, [sp, #112]
    ldp x16, x17, [sp, #128]
    ldp x18, x29, [sp, #144]
    ldr x30, [sp, #160]
    add sp, sp, #192
    eret

    .bss
    .balign 16
    .skip 8 * 16384
stacks_top:
