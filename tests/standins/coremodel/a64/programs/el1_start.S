// Bare-metal start at EL1: vector table, an exception entry that saves every general register,
// and the step down to EL0.  The program ends with HLT, which stops the core.
    .text
    .global _start
_start:
    adrp x0, vectors
    add x0, x0, :lo12:vectors
    msr vbar_el1, x0
    adrp x0, el1_stack_top
    add x0, x0, :lo12:el1_stack_top
    mov sp, x0
    bl main
    hlt #0x7

    .balign 2048
vectors:
    .org vectors + 0x200    // current EL with SP_ELx, synchronous
    b sync_entry
    .org vectors + 0x400    // lower EL in AArch64, synchronous
    b sync_entry
    .org vectors + 0x800

sync_entry:
    sub sp, sp, #256
    stp x0, x1, [sp, #0]
    stp x2, x3, [sp, #16]
    stp x4, x5, [sp, #32]
    stp x6, x7, [sp, #48]
    stp x8, x9, [sp, #64]
    stp x10, x11, [sp, #80]
    stp x12, x13, [sp, #96]
    stp x14, x15, [sp, #112]
    stp x16, x17, [sp, #128]
    stp x18, x19, [sp, #144]
    stp x20, x21, [sp, #160]
    stp x22, x23, [sp, #176]
    stp x24, x25, [sp, #192]
    stp x26, x27, [sp, #208]
    stp x28, x29, [sp, #224]
    str x30, [sp, #240]
    mov x0, sp
    bl sync_handler
    ldp x0, x1, [sp, #0]
    ldp x2, x3, [sp, #16]
    ldp x4, x5, [sp, #32]
    ldp x6, x7, [sp, #48]
    ldp x8, x9, [sp, #64]
    ldp x10, x11, [sp, #80]
    ldp x12, x13, [sp, #96]
    ldp x14, x15, [sp, #112]
    ldp x16, x17, [sp, #128]
    ldp x18, x19, [sp, #144]
    ldp x20, x21, [sp, #160]
    ldp x22, x23, [sp, #176]
    ldp x24, x25, [sp, #192]
    ldp x26, x27, [sp, #208]
    ldp x28, x29, [sp, #224]
    ldr x30, [sp, #240]
    add sp, sp, #256
    eret

// enter_el0(entry, stack): continues at `entry` in EL0 on `stack`.
    .global enter_el0
enter_el0:
    msr elr_el1, x0
    msr sp_el0, x1
    msr spsr_el1, xzr
    eret

    .global finish
finish:
    hlt #0x7

    .bss
    .balign 16
    .skip 16384
el1_stack_top:
    .skip 16384
    .global el0_stack_top
el0_stack_top:
