// For each of the 16 NZCV combinations (N in bit 3 of the line number), one line of 14 digits:
// whether b.eq, b.ne, ... b.le (condition codes 0 to 13) branch, as the processor decides.

static char out[16 * 15];

// Makes a Linux system call without a C library: the number goes in x8, the arguments in x0 to x2,
// and the result comes back in x0. The memory clobber makes the compiler store `out` before the
// kernel reads it.
static long call(long number, long a, long b, long c) {
    register long x8 __asm__("x8") = number;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
    return x0;
}

// Uses the caller's `flags` and `k`. The shift puts N in bit 31, so flags 8 becomes 0x80000000.
// The mov between msr and branch leaves the flags alone, and numeric labels may repeat across
// expansions.
#define TAKEN(cond)                                                                                          \
    do {                                                                                                     \
        unsigned long taken;                                                                                 \
        __asm__ volatile("msr nzcv, %1\n\tmov %0, #0\n\tb." #cond " 1f\n\tb 2f\n1:\tmov %0, #1\n2:"          \
                         : "=&r"(taken)                                                                      \
                         : "r"(flags << 28)                                                                  \
                         : "cc");                                                                            \
        out[k++] = (char)('0' + taken);                                                                      \
    } while (0)

void _start(void) {
    int k = 0;
    for (unsigned long flags = 0; flags < 16; ++flags) {
        TAKEN(eq); TAKEN(ne); TAKEN(cs); TAKEN(cc); TAKEN(mi); TAKEN(pl); TAKEN(vs);
        TAKEN(vc); TAKEN(hi); TAKEN(ls); TAKEN(ge); TAKEN(lt); TAKEN(gt); TAKEN(le);
        out[k++] = '\n';
    }
    // Here k is 16 * 15 = 240, the size of `out`. Call 64 is write, and 93 is exit.
    call(64, 1, (long)out, k);
    call(93, 0, 0, 0);
    for (;;) {
    }
}
