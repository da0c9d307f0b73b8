/* Reads and writes of the core's system registers by name, for the platform's test programs. */
#pragma once

#include <stdint.h>

#define READ(reg)                                                                                         \
    ({                                                                                                    \
        uint64_t value_;                                                                                  \
        __asm__ volatile("mrs %0, " #reg : "=r"(value_)::"memory");                                       \
        value_;                                                                                           \
    })
#define WRITE(reg, value) __asm__ volatile("msr " #reg ", %0\n isb" ::"r"((uint64_t)(value)) : "memory")
