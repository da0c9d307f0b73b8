/* Checksums over pseudo-random data: CRC-32 (bitwise and by table), Adler-32, Fletcher-64, FNV-1a. */
#include "runtime.h"

/* The buffer is filled from a fixed seed, then each checksum runs over it. The CRC is computed by
   two routes whose printed results should agree; crc32_table reads crc_table, so main must fill
   that first. */
static uint8_t data[20000];
static uint32_t crc_table[256];

static uint32_t crc32_bitwise(const uint8_t* p, size_t n)
{
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        /* 0 - (crc & 1) is all ones or zero, so the polynomial is applied only when a 1 is shifted
           out, without a branch. */
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

static uint32_t crc32_table(const uint8_t* p, size_t n)
{
    uint32_t crc = 0xffffffffu;
    /* Each table entry holds the effect of eight bit steps on its index, which replaces the inner
       loop of the bitwise form. */
    for (size_t i = 0; i < n; ++i)
        crc = crc_table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

static uint32_t adler32(const uint8_t* p, size_t n)
{
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < n; ++i) {
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

static uint64_t fletcher64(const uint32_t* p, size_t words)
{
    uint64_t a = 0, b = 0;
    for (size_t i = 0; i < words; ++i) {
        /* Both sums stay below 2^32 - 1, so the addition cannot overflow and b << 32 loses
           nothing. */
        a = (a + p[i]) % 0xffffffffu;
        b = (b + a) % 0xffffffffu;
    }
    return (b << 32) | a;
}

static uint64_t fnv1a(const uint8_t* p, size_t n)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

int main(void)
{
    uint64_t seed = 0x1234567887654321ull;
    for (size_t i = 0; i < sizeof data; ++i)
        data[i] = (uint8_t)(next_random(&seed) >> 56);
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
    put_line("crc32 check", crc32_bitwise((const uint8_t*)"123456789", 9));
    put_line("crc32 bitwise", crc32_bitwise(data, sizeof data));
    put_line("crc32 table", crc32_table(data, sizeof data));
    /* Lengths 0, 7, ... 35 also serve as start offsets, which varies the alignment; length 0
       yields 0. */
    for (size_t n = 0; n < 40; n += 7)
        put_line("crc32 short", crc32_table(data + n, n));
    put_line("adler32", adler32(data, sizeof data));
    put_line("fletcher64", fletcher64((const uint32_t*)data, sizeof data / 4));
    put_line("fnv1a", fnv1a(data, sizeof data));
    return crc32_bitwise((const uint8_t*)"123456789", 9) == 0xcbf43926u ? 0 : 1;
}
