// Start-up and vectors of the trace-events program: core 0 takes its stack and the vector table and
// calls main; a supervisor call returns trace_svc(x0, ESR_EL1) in x0, an interrupt runs irq_handler.
// Both handlers keep every register the interrupted code may hold.
    .section .text.reset, "ax"
    .global _start
_start:
    mrs x0, mpidr_el1
    and x0, x0, #0xff
    cbnz x0, 1f
    adrp x1, stack_top
    add x1, x1, :lo12:stack_top
    mov sp, x1
    adrp x1, vectors
    add x1, x1, :lo12:vectors
    msr vbar_el1, x1
    isb
    bl main
1:  wfi
    b 1b

    .text
    .balign 2048
vectors:
    .org vectors + 0x200            // current level with SP_ELx: synchronous
    b svc_entry
    .org vectors + 0x280            // IRQ
    b irq_entry
    .org vectors + 0x300
    b .
    .org vectors + 0x380
    b .
    .org vectors + 0x800

.macro save_caller_saved
    sub sp, sp, #160
    stp x2, x3, [sp, #0]
    stp x4, x5, [sp, #16]
    stp x6, x7, [sp, #32]
    stp x8, x9, [sp, #48]
    stp x10, x11, [sp, #64]
    stp x12, x13, [sp, #80]
    stp x14, x15, [sp, #96]
    stp x16, x17, [sp, #112]
    stp x18, x30, [sp, #128]
    str x1, [sp, #144]
.endm

.macro restore_caller_saved
    ldp x2, x3, [sp, #0]
    ldp x4, x5, [sp, #16]
    ldp x6, x7, [sp, #32]
    ldp x8, x9, [sp, #48]
    ldp x10, x11, [sp, #64]
    ldp x12, x13, [sp, #80]
    ldp x14, x15, [sp, #96]
    ldp x16, x17, [sp, #112]
    ldp x18, x30, [sp, #128]
    ldr x1, [sp, #144]
    add sp, sp, #160
.endm

svc_entry:
    save_caller_saved
    mrs x1, esr_el1
    bl trace_svc
    restore_caller_saved
    eret

irq_entry:
    save_caller_saved
    str x0, [sp, #152]
    bl irq_handler
    ldr x0, [sp, #152]
    restore_caller_saved
    eret

    .bss
    .balign 16
    .skip 8192
stack_top:
