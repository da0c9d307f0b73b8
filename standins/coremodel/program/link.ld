/* The default program sits at the reset address, 0, in RAM. */
ENTRY(_start)
SECTIONS
{
    . = 0;
    .text : { *(.text.reset) *(.text*) }
    .rodata : { *(.rodata*) }
    .data : { *(.data*) }
    .bss : { *(.bss*) *(COMMON) }
}
