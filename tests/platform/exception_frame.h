/* An exception entry that calls C keeps the registers the call may change (x0-x18, x29, x30) in a
 * frame on the stack: EXCEPTION_FRAME_OPEN, which saves x0 and x1 first so that a vector may put its
 * own arguments there, then EXCEPTION_FRAME_SAVE, the call, EXCEPTION_FRAME_RESTORE and eret. */
#pragma once

#define EXCEPTION_FRAME_OPEN \
    "    sub sp, sp, #176\n" \
    "    stp x0, x1, [sp, #0]\n"

#define EXCEPTION_FRAME_SAVE \
    "    stp x2, x3, [sp, #16]\n" \
    "    stp x4, x5, [sp, #32]\n" \
    "    stp x6, x7, [sp, #48]\n" \
    "    stp x8, x9, [sp, #64]\n" \
    "    stp x10, x11, [sp, #80]\n" \
    "    stp x12, x13, [sp, #96]\n" \
    "    stp x14, x15, [sp, #112]\n" \
    "    stp x16, x17, [sp, #128]\n" \
    "    stp x18, x29, [sp, #144]\n" \
    "    str x30, [sp, #160]\n"

#define EXCEPTION_FRAME_RESTORE \
    "    ldp x2, x3, [sp, #16]\n" \
    "    ldp x4, x5, [sp, #32]\n" \
    "    ldp x6, x7, [sp, #48]\n" \
    "    ldp x8, x9, [sp, #64]\n" \
    "    ldp x10, x11, [sp, #80]\n" \
    "    ldp x12, x13, [sp, #96]\n" \
    "    ldp x14, x15, [sp, #112]\n" \
    "    ldp x16, x17, [sp, #128]\n" \
    "    ldp x18, x29, [sp, #144]\n" \
    "    ldr x30, [sp, #160]\n" \
    "    ldp x0, x1, [sp, #0]\n" \
    "    add sp, sp, #176\n"
