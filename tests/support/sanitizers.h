#pragma once
// Whether this build runs under AddressSanitizer: there everything costs several times as much and
// the address space is reserved beyond any limit a test may set.

#include "framework/util/address_sanitizer.h"

namespace vltest {
#ifdef VL_UNDER_ASAN
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
} // namespace vltest
