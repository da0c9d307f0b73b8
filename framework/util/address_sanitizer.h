#pragma once
// VL_UNDER_ASAN is defined when this translation unit is built with AddressSanitizer, by gcc
// (__SANITIZE_ADDRESS__) or by clang (which, up to version 14 at least, says so only through
// __has_feature).

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VL_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VL_UNDER_ASAN)
#define VL_UNDER_ASAN 1
#endif
