/* A CPU-bound workload in the style of the usual embedded benchmarks: linked-list search and
 * sorting, integer matrix arithmetic, a text-scanning state machine and CRC-16 over the results.
 * ITERATIONS sets the length of the run. */
#include "runtime.h"

#ifndef ITERATIONS
/* Every pass of main runs the list, matrix and text stages in turn, each taking the CRC so far and
   returning it updated, so the one printed value depends on all stages of all passes and on their
   order. A seed derived from the pass number varies the data. The stages rebuild their static
   arrays on entry, so nothing but the CRC carries over from one pass to the next. */
#define ITERATIONS 10
#endif

#define LIST_SIZE 200
#define MAT 20

struct node {
    struct node* next;
    int16_t data;
    int16_t index;
};

static struct node nodes[LIST_SIZE];
static int16_t mat_a[MAT * MAT], mat_b[MAT * MAT];
static int32_t mat_c[MAT * MAT];
static char text[512];

static uint16_t crc16_byte(uint8_t data, uint16_t crc)
{
    for (int i = 0; i < 8; ++i) {
        uint8_t x16 = (uint8_t)((data & 1) ^ (crc & 1));
        data >>= 1;
        if (x16 == 1) {
            /* With the shift and the set top bit this amounts to shifting first and then XORing
               0xa001: from crc 0 and a data bit of 1, 0x4002 becomes 0x2001, then 0xa001. */
            crc ^= 0x4002;
            crc = (uint16_t)((crc >> 1) | 0x8000);
        } else {
            crc >>= 1;
        }
    }
    return crc;
}

static uint16_t crc16_u32(uint32_t v, uint16_t crc)
{
    crc = crc16_byte((uint8_t)v, crc);
    crc = crc16_byte((uint8_t)(v >> 8), crc);
    crc = crc16_byte((uint8_t)(v >> 16), crc);
    return crc16_byte((uint8_t)(v >> 24), crc);
}

static struct node* list_reverse(struct node* list)
{
    struct node* prev = 0;
    while (list) {
        struct node* next = list->next;
        list->next = prev;
        prev = list;
        list = next;
    }
    return prev;
}

/* Only the low byte of a node's data is compared, so the wanted value must lie in 0..255. The
   result is null when no node matches. */
static struct node* list_find(struct node* list, int16_t data)
{
    while (list && (list->data & 0xff) != data)
        list = list->next;
    return list;
}

/* Merge sort of the list by data (or by index). */
static struct node* list_sort(struct node* list, int by_index)
{
    /* Bottom-up merging: each pass joins neighbouring sorted runs of width nodes, then width
       doubles. 200 nodes take eight passes, widths 1 to 128. The list must not be empty, as tail
       is dereferenced after the pass. */
    for (int width = 1;; width *= 2) {
        struct node *p = list, *tail = 0, *head = 0;
        int merges = 0;
        while (p) {
            ++merges;
            struct node* q = p;
            int psize = 0;
            /* Walk q to the start of the second run; psize counts the nodes really there, fewer
               than width near the end of the list. */
            for (int i = 0; i < width && q; ++i) {
                ++psize;
                q = q->next;
            }
            int qsize = width;
            while (psize > 0 || (qsize > 0 && q)) {
                struct node* e;
                if (psize == 0) {
                    e = q;
                    q = q->next;
                    --qsize;
                } else if (qsize == 0 || !q) {
                    e = p;
                    p = p->next;
                    --psize;
                } else {
                    int cmp = by_index ? p->index - q->index : p->data - q->data;
                    /* Taking from the first run on a tie keeps equal nodes in their order. */
                    if (cmp <= 0) {
                        e = p;
                        p = p->next;
                        --psize;
                    } else {
                        e = q;
                        q = q->next;
                        --qsize;
                    }
                }
                if (tail)
                    tail->next = e;
                else
                    head = e;
                tail = e;
            }
            p = q;
        }
        /* The last node may still point at one merged before it. Sorting 2, 1 puts 2 last with its
           link still to 1, which would close a cycle. */
        tail->next = 0;
        list = head;
        if (merges <= 1)
            return list;
    }
}

static uint16_t bench_list(uint16_t crc, int16_t seed)
{
    struct node* list = &nodes[0];
    for (int i = 0; i < LIST_SIZE; ++i) {
        nodes[i].next = i + 1 < LIST_SIZE ? &nodes[i + 1] : 0;
        nodes[i].index = (int16_t)i;
        /* 7919 is odd, so the 200 nodes have distinct low bytes and a search matches at most one. */
        nodes[i].data = (int16_t)((i * 7919 + seed) & 0x7fff);
    }
    for (int16_t i = 0; i < 40; ++i) {
        struct node* found = list_find(list, (int16_t)((i * 37 + seed) & 0xff));
        /* A miss feeds in 0xffff, which no index from 0 to 199 can equal. */
        crc = crc16_u32(found ? (uint32_t)found->index : 0xffffu, crc);
        /* Reversing makes the next search start from the other end; 40 reversals restore the
           original order. */
        list = list_reverse(list);
    }
    list = list_sort(list, 0);
    crc = crc16_u32((uint32_t)list->data, crc);
    /* Sorting by index undoes the sort by data, so the walk below sees the nodes in array order. */
    list = list_sort(list, 1);
    for (struct node* p = list; p; p = p->next)
        crc = crc16_byte((uint8_t)p->data, crc);
    return crc;
}

static uint16_t bench_matrix(uint16_t crc, int16_t seed)
{
    for (int i = 0; i < MAT * MAT; ++i) {
        mat_a[i] = (int16_t)((i * seed) & 0xfff);
        mat_b[i] = (int16_t)(((i + 3) * (seed ^ 0x55)) & 0xfff);
    }
    for (int i = 0; i < MAT; ++i)
        for (int j = 0; j < MAT; ++j) {
            /* Entries are at most 4095, so 20 products add up to at most 335380500 and fit in 32
               bits. */
            int32_t sum = 0;
            for (int k = 0; k < MAT; ++k)
                sum += (int32_t)mat_a[i * MAT + k] * mat_b[k * MAT + j];
            mat_c[i * MAT + j] = sum;
        }
    int32_t acc = 0;
    for (int i = 0; i < MAT * MAT; ++i) {
        int32_t v = mat_c[i];
        acc += (v >> 3) ^ (v & 0x7f);
        mat_a[i] = (int16_t)(mat_a[i] + seed);
    }
    return crc16_u32((uint32_t)acc, crc);
}

/* The values index counts in bench_state, whose six elements match these six states. */
enum state { START, INT, FLOAT, EXP, SCI, INVALID };

static uint16_t bench_state(uint16_t crc, int16_t seed)
{
    static const char* const pieces[] = {"5012", "1234", "-874", "+122", "35.54400", ".1234500", "-110.700",
                                         "+0.64400", "5.500e+3", "-.123e-2", "-87e+832", "+0.6e-12",
                                         "T0.3e-1F", "-T.T++Tq", "1T3.4e4z", "34.0e-T^"};
    unsigned pos = 0;
    /* The longest piece has 8 characters, so with its comma it adds at most 9 and room for the
       terminator remains. */
    for (int i = 0; pos + 10 < sizeof text; ++i) {
        const char* p = pieces[(i + seed) & 15];
        while (*p)
            text[pos++] = *p++;
        text[pos++] = ',';
    }
    text[pos] = 0;
    unsigned counts[6] = {0};
    enum state s = START;
    for (const char* p = text; *p; ++p) {
        char ch = *p;
        /* The state on reaching a comma classifies the token. Each piece is followed by one, so
           the last token is counted too. */
        if (ch == ',') {
            ++counts[s];
            s = START;
            continue;
        }
        switch (s) {
        case START:
            /* A sign leads to INT before any digit is seen, so "-.123e-2" goes INT, FLOAT, EXP,
               SCI and counts as SCI. */
            s = (ch >= '0' && ch <= '9') ? INT : (ch == '+' || ch == '-') ? INT : ch == '.' ? FLOAT : INVALID;
            break;
        case INT:
            s = (ch >= '0' && ch <= '9') ? INT : ch == '.' ? FLOAT : (ch == 'e' || ch == 'E') ? EXP : INVALID;
            break;
        case FLOAT:
            s = (ch >= '0' && ch <= '9') ? FLOAT : (ch == 'e' || ch == 'E') ? EXP : INVALID;
            break;
        case EXP:
            s = (ch == '+' || ch == '-' || (ch >= '0' && ch <= '9')) ? SCI : INVALID;
            break;
        case SCI:
            s = (ch >= '0' && ch <= '9') ? SCI : INVALID;
            break;
        /* INVALID stays until the next comma, so "T0.3e-1F" is rejected by its first character. */
        default:
            break;
        }
    }
    for (int i = 0; i < 6; ++i)
        crc = crc16_u32(counts[i], crc);
    return crc;
}

int main(void)
{
    uint16_t crc = 0;
    for (int it = 0; it < ITERATIONS; ++it) {
        int16_t seed = (int16_t)(it * 13 + 1);
        crc = bench_list(crc, seed);
        crc = bench_matrix(crc, seed);
        crc = bench_state(crc, seed);
    }
    put_line("crc", crc);
    return 0;
}
