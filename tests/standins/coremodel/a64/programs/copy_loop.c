/* Copies of 1 KiB between two buffers in the forms compiled code copies with: structures of 64 bytes
 * (pairs of doublewords), doublewords, words and bytes, indexed and post-indexed.  Linked as one block
 * (-Wl,-N) the small program's buffers lie in the page of its code; with -DBUFFERS_APART each is
 * aligned to a page of its own.  ITERATIONS sets the length of the run. */
#include "runtime.h"

#ifndef ITERATIONS
#define ITERATIONS 1000
#endif

#ifdef BUFFERS_APART
#define PLACED __attribute__((aligned(4096)))
#else
#define PLACED __attribute__((aligned(16)))
#endif

#define BYTES 1024

struct block {
    uint64_t w[8];
};

/* Initialised: in .data, right after the code, before the stack.  With -DBRANCHES_AT_START the
 * target starts out as words that look like branches ("b ."), which is what the core finds there when
 * it first fetches from the page. */
#ifdef BRANCHES_AT_START
#define TO_START {[0 ... BYTES / sizeof(struct block) - 1] = {{[0 ... 7] = 0x1400000014000000ull}}}
#else
#define TO_START {{{2}}}
#endif
static struct block from[BYTES / sizeof(struct block)] PLACED = {{{1}}};
static struct block to[BYTES / sizeof(struct block)] PLACED = TO_START;

/* Kept apart and out of line, each its own loop: no call of memcpy for the loops. */
#define COPY __attribute__((noinline, optimize("no-tree-loop-distribute-patterns")))

COPY static void copy_blocks(struct block* d, const struct block* s, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        d[i] = s[i];
}

COPY static void copy_doublewords(uint64_t* d, const uint64_t* s, unsigned n)
{
    while (n--)
        *d++ = *s++;
}

/* The empty statement keeps each element its own access: no wider copies. */
COPY static void copy_words(uint32_t* d, const uint32_t* s, unsigned n)
{
    for (unsigned i = 0; i < n; ++i) {
        d[i] = s[i];
        __asm__ volatile("" ::: "memory");
    }
}

COPY static void copy_halves(uint16_t* d, const uint16_t* s, unsigned n)
{
    while (n--) {
        *d++ = *s++;
        __asm__ volatile("" ::: "memory");
    }
}

int main(void)
{
    uint64_t state = 88172645463325252ull;
    uint64_t sum = 0;
    for (int i = 0; i < ITERATIONS; ++i) {
        from[i & 15].w[i & 7] ^= next_random(&state);
        switch (i & 3) {
        case 0:
            copy_blocks(to, from, BYTES / sizeof(struct block));
            break;
        case 1:
            copy_doublewords(&to[0].w[0], &from[0].w[0], BYTES / 8);
            break;
        case 2:
            copy_words((uint32_t*)to, (const uint32_t*)from, BYTES / 4);
            break;
        default:
            copy_halves((uint16_t*)to, (const uint16_t*)from, BYTES / 2);
            memcpy(from, to, 64); /* bytes */
            break;
        }
        sum += to[(i >> 2) & 15].w[i & 7];
    }
    put_line("crc", sum);
    return 0;
}
