// Entry of the test programs: our own stack, main, then exit with main's result.
    .text
    .global _start
_start:
    adrp x0, stack_top
    add x0, x0, :lo12:stack_top
    mov sp, x0
    bl main
    mov x8, #93
    svc #0
1:  b 1b

    .bss
    .balign 16
stack:
    .skip 262144
stack_top:
