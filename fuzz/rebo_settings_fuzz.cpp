// Fuzz target: a setting of the remote REBO server as its environment variable holds it.  A text is
// taken exactly when it is a whole decimal number (digits only) in the range, and then as that
// number; anything else is refused and leaves the default.
#include "debug/rebo_remote/rebo_call_layer.h"
#include "fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An environment variable ends at its first NUL.
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    if (::setenv("SERVER_REBO_FUZZ_SETTING", text.c_str(), 1) != 0) return 0;
    constexpr int64_t kLeast = 1;
    constexpr int64_t kMost = int64_t(1) << 40;
    int64_t value = -7;
    bool taken;
    {
        QuietStdio quiet;
        taken = ruravi::getEnvironmentSetting("SERVER", "REBO_FUZZ_SETTING", kLeast, kMost, 42, value);
    }
    bool digits = !text.empty();
    unsigned __int128 number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            digits = false;
            break;
        }
        number = number * 10 + unsigned(c - '0');
        if (number > (unsigned __int128)(kMost) + 1) number = (unsigned __int128)(kMost) + 1;
    }
    const bool inRange = digits && number >= (unsigned __int128)(kLeast) && number <= (unsigned __int128)(kMost);
    FUZZ_CHECK(taken == inRange);
    FUZZ_CHECK(taken ? value == int64_t(number) : value == 42);
    return 0;
}
