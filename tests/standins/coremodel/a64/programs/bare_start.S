// Bare-metal entry of the test programs on a core of the cluster: our own stack, main, then the
// exit status to the rig's exit register, the end-of-transmission byte to the console register,
// and HLT (or, with PARK_AT_END, a wait for interrupts for ever).  TUBE_ADDRESS and EXIT_ADDRESS
// come from the command line, STACK_SIZE may.
#ifndef STACK_SIZE
#define STACK_SIZE 262144
#endif
    .text
    .global _start
_start:
    adrp x0, stack_top
    add x0, x0, :lo12:stack_top
    mov sp, x0
    bl main
    ldr x1, =EXIT_ADDRESS
    str w0, [x1]
    ldr x1, =TUBE_ADDRESS
    mov w0, #4
    str w0, [x1]
#ifdef PARK_AT_END
    // Where several cores end the run together, a core that is through waits for the others.
1:  wfi
    b 1b
#else
    hlt #0
#endif

    .bss
    .balign 16
stack:
    .skip STACK_SIZE
stack_top:
