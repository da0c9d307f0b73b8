// Configuration files: any text is read line by line within the line cap; every setting has a
// non-empty trimmed name without '#' or '=', and line numbers only grow.

#include "framework/util/configuration_lines.h"
#include "fuzz/fuzz_check.h"

#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

bool trimmed(const std::string& s) {
    return s.empty() || (!std::isspace(static_cast<unsigned char>(s.front())) &&
                         !std::isspace(static_cast<unsigned char>(s.back())));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    unsigned last = 0;
    vk::readConfigurationLines(
        in,
        [&](unsigned line, const std::string& name, const std::string& value) {
            FUZZ_CHECK(line > last);
            last = line;
            FUZZ_CHECK(!name.empty() && trimmed(name) && trimmed(value));
            FUZZ_CHECK(name.find_first_of("#=") == std::string::npos);
            FUZZ_CHECK(value.find('#') == std::string::npos);
            return (line & 1) != 0;
        },
        [&](unsigned line, const char* message) {
            FUZZ_CHECK(line > last && message && *message);
            last = line;
        });
    FUZZ_CHECK(last <= size + 1);
    return 0;
}
