#pragma once
// Whether this build runs under AddressSanitizer: there everything costs several times as much and
// the address space is reserved beyond any limit a test may set.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VL_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VL_UNDER_ASAN)
#define VL_UNDER_ASAN 1
#endif

namespace vltest {
#ifdef VL_UNDER_ASAN
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
} // namespace vltest
