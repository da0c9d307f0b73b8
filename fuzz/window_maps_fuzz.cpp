// The platform's window maps as a user gives them: a JSON text read as a debug-component map and
// as an AMU map, then the windows and AMU bases taken from what was accepted.  Input: a core count
// byte, then the text.

#include "fuzz/fuzz_check.h"
#include "platform/top/window_maps.h"

#include <cstdint>
#include <stdexcept>
#include <string>

using namespace Validation_Pexacore_NMS;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint64_t cores = data[0] % 9;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        const vk::JSONValue map = readWindowMap("debug", text, WindowMapKind::DebugComponents, cores);
        // An accepted map is read without further errors.
        const DebugWindows windows = debugComponentWindows(map);
        for (const DebugWindow& window : windows)
            FUZZ_CHECK(window.start == 0 || window.end >= window.start);
    } catch (const std::runtime_error&) {
    }
    try {
        const vk::JSONValue map = readWindowMap("amu", text, WindowMapKind::Amu, cores);
        for (uint32_t core = 0; core < cores; ++core)
            (void)amuBaseOf(map, core);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
