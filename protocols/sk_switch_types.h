#pragma once
// The two values of the security switch's route control.

#include <cstdint>

// Which accesses a route change applies to; any other value selects nothing.
enum SKSwitch_InputFilter : uint32_t {
    SK_INPUT_SECURE = 0,
    SK_INPUT_NORMAL = 1,
    SK_INPUT_ALL = 2,
};

// Where the selected accesses go; 0 and values above 3 ignore them.
enum SKSwitch_RouteOption : uint32_t {
    SK_ROUTE_PORT_A = 1,
    SK_ROUTE_PORT_B = 2,
    SK_ROUTE_ABORT = 3,
};
