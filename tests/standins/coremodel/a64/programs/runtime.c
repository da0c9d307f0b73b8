/*
 * Formats text and numbers for one output routine and supplies the basic memory functions. The
 * number printers build their digits in a stack buffer and hand them to put_str, which measures
 * the string and passes it to sys_write. TUBE_ADDRESS decides at compile time whether that is a
 * device store or a Linux system call. No state is kept between calls.
 */
#include "runtime.h"

#ifdef TUBE_ADDRESS
/* Bare metal: every byte goes to the console register of the test device. */
static long sys_write(long fd, const void* buffer, unsigned long length)
{
    const unsigned char* bytes = buffer;
    (void)fd;
    for (unsigned long i = 0; i < length; ++i)
        *(volatile unsigned int*)TUBE_ADDRESS = bytes[i];
    return (long)length;
}
#else
static long sys_write(long fd, const void* buffer, unsigned long length)
{
    register long x0 __asm__("x0") = fd;
    register const void* x1 __asm__("x1") = buffer;
    register unsigned long x2 __asm__("x2") = length;
    /* 64 is the number of write on AArch64 Linux. The memory clobber makes the compiler finish its
       stores to the buffer before the call. */
    register long x8 __asm__("x8") = 64;
    __asm__ volatile("svc #0" : "+r"(x0) : "r"(x1), "r"(x2), "r"(x8) : "memory");
    return x0;
}
#endif

void put_str(const char* text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    sys_write(1, text, n);
}

void put_hex(uint64_t value)
{
    char text[19] = "0x";
    /* Starts with the top four bits (shift 60) and ends with shift 0, so leading zeros are printed
       too. */
    for (int i = 0; i < 16; ++i)
        text[2 + i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 15];
    text[18] = 0;
    put_str(text);
}

void put_dec(int64_t value)
{
    char text[24];
    int pos = 23;
    /* Negating as unsigned also works for INT64_MIN, whose magnitude does not fit in int64_t. */
    uint64_t v = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
    text[pos] = 0;
    /* Digits come out lowest first, so the buffer fills from its end; the body runs once even for
       0. */
    do {
        text[--pos] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    if (value < 0)
        text[--pos] = '-';
    put_str(text + pos);
}

void put_line(const char* label, uint64_t value)
{
    put_str(label);
    put_str("=");
    put_hex(value);
    put_str("\n");
}

/* The attribute stops GCC from turning the loop into a call to memcpy, which would recurse without
   end. */
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memcpy(void* dst, const void* src, size_t n)
{
    unsigned char* d = dst;
    const unsigned char* s = src;
    while (n--)
        *d++ = *s++;
    return dst;
}

__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memmove(void* dst, const void* src, size_t n)
{
    unsigned char* d = dst;
    const unsigned char* s = src;
    if (d < s) {
        while (n--)
            *d++ = *s++;
    } else {
        /* With dst above src, copying from the end reads each overlapping byte before it is
           overwritten. */
        while (n--)
            d[n] = s[n];
    }
    return dst;
}

__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memset(void* dst, int c, size_t n)
{
    unsigned char* d = dst;
    while (n--)
        *d++ = (unsigned char)c;
    return dst;
}

int memcmp(const void* a, const void* b, size_t n)
{
    const unsigned char* x = a;
    const unsigned char* y = b;
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return 0;
}
