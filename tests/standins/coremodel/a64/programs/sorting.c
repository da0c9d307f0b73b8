/* Sorting arrays of several element types with several algorithms; prints checksums and order checks. */
#include "runtime.h"

#define N 3000

static int64_t a64[N], b64[N], tmp64[N];
static uint32_t u32s[N];
static int16_t s16[N];
static int8_t s8[N];

/* Sorts v[lo..hi], both ends included. It recurses only into the shorter part and loops on the
   longer one, which keeps the depth logarithmic even when the pivots are bad. */
static void quicksort(int64_t* v, long lo, long hi)
{
    while (lo < hi) {
        int64_t pivot = v[lo + (hi - lo) / 2];
        long i = lo, j = hi;
        while (i <= j) {
            /* Both scans stop at values equal to the pivot, so they need no bounds check: the
               pivot itself, and later the elements already swapped, hold them inside the range. */
            while (v[i] < pivot)
                ++i;
            while (v[j] > pivot)
                --j;
            if (i <= j) {
                int64_t t = v[i];
                v[i++] = v[j];
                v[j--] = t;
            }
        }
        if (j - lo < hi - i) {
            quicksort(v, lo, j);
            lo = i;
        } else {
            quicksort(v, i, hi);
            hi = j;
        }
    }
}

static void merge_sort(int64_t* v, int64_t* t, long n)
{
    for (long width = 1; width < n; width *= 2) {
        for (long lo = 0; lo < n; lo += 2 * width) {
            /* Clamping to n handles the short tail. For n = 3000 and width 2048, the runs are
               0..2047 and 2048..2999; at width 1024 the last run has no partner and is just
               copied. */
            long mid = lo + width < n ? lo + width : n, hi = lo + 2 * width < n ? lo + 2 * width : n;
            long i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                t[k++] = v[i] <= v[j] ? v[i++] : v[j++];
            while (i < mid)
                t[k++] = v[i++];
            while (j < hi)
                t[k++] = v[j++];
        }
        memcpy(v, t, (size_t)n * sizeof *v);
    }
}

/* Moves v[start] down until no child is larger. The subtrees below start must already be heaps,
   and end is the last valid index, not a length. */
static void sift(uint32_t* v, long start, long end)
{
    long root = start;
    while (2 * root + 1 <= end) {
        long child = 2 * root + 1;
        if (child + 1 <= end && v[child] < v[child + 1])
            ++child;
        if (v[root] >= v[child])
            return;
        uint32_t t = v[root];
        v[root] = v[child];
        v[child] = t;
        root = child;
    }
}

static void heapsort(uint32_t* v, long n)
{
    /* Begins at the last element that has a child, index 1499 for n = 3000, and goes backwards so
       that the subtrees are heaps before their parent is sifted. */
    for (long start = (n - 2) / 2; start >= 0; --start)
        sift(v, start, n - 1);
    /* The largest remaining value goes to v[end], which then leaves the heap. */
    for (long end = n - 1; end > 0; --end) {
        uint32_t t = v[0];
        v[0] = v[end];
        v[end] = t;
        sift(v, 0, end - 1);
    }
}

static void insertion16(int16_t* v, long n)
{
    for (long i = 1; i < n; ++i) {
        int16_t x = v[i];
        long j = i - 1;
        /* j >= 0 must be tested first, or v[-1] would be read when x is the smallest so far. */
        while (j >= 0 && v[j] > x) {
            v[j + 1] = v[j];
            --j;
        }
        v[j + 1] = x;
    }
}

static int cmp8(const void* a, const void* b)
{
    /* The operands are promoted to int, so the difference stays within -255..255 and cannot
       overflow. */
    return *(const int8_t*)a - *(const int8_t*)b;
}

/* Shell sort through a comparison function pointer (indirect calls). */
static void shellsort8(int8_t* v, long n, int (*cmp)(const void*, const void*))
{
    /* The gaps run 1500, 750, 375 and so on down to 1; the last pass is a plain insertion sort
       that leaves the array ordered. */
    for (long gap = n / 2; gap > 0; gap /= 2)
        for (long i = gap; i < n; ++i)
            for (long j = i; j >= gap && cmp(&v[j - gap], &v[j]) > 0; j -= gap) {
                int8_t t = v[j];
                v[j] = v[j - gap];
                v[j - gap] = t;
            }
}

static uint64_t mix(uint64_t h, uint64_t v)
{
    return (h ^ v) * 0x9E3779B97F4A7C15ull + (h >> 29);
}

int main(void)
{
    uint64_t seed = 42;
    for (long i = 0; i < N; ++i) {
        uint64_t r = next_random(&seed);
        /* a64 and b64 get the same values so that the two 64-bit sorts can be checked against each
           other. The shift by 0..31 varies the magnitude and keeps the sign. */
        a64[i] = b64[i] = (int64_t)r >> (r & 31);
        u32s[i] = (uint32_t)(r >> 17);
        s16[i] = (int16_t)(r >> 40);
        s8[i] = (int8_t)(r >> 5);
    }
    quicksort(a64, 0, N - 1);
    merge_sort(b64, tmp64, N);
    heapsort(u32s, N);
    insertion16(s16, N);
    shellsort8(s8, N, cmp8);
    int bad = 0;
    uint64_t h = 0;
    /* One index can add two to bad: once where the two sorts differ and once where any array falls
       out of order. */
    for (long i = 0; i < N; ++i) {
        if (a64[i] != b64[i])
            ++bad;
        if (i > 0 && (a64[i - 1] > a64[i] || u32s[i - 1] > u32s[i] || s16[i - 1] > s16[i] || s8[i - 1] > s8[i]))
            ++bad;
        h = mix(mix(mix(mix(h, (uint64_t)a64[i]), u32s[i]), (uint64_t)s16[i]), (uint64_t)s8[i]);
    }
    put_line("sorted hash", h);
    put_line("out of order", (uint64_t)bad);
    put_line("min", (uint64_t)a64[0]);
    put_line("max", (uint64_t)a64[N - 1]);
    return bad != 0;
}
