// The call logger's filter file on arbitrary text: it must never crash, and a flag may only go off
// when its identifier stands alone on a line of the file.

#include "debug/rebo/rebo_base.h"
#include "debug/rebo_log/rebo_logger.h"
#include "fuzz/fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <unistd.h>

namespace {

std::string directory() {
    static std::string made = [] {
        char name[] = "/tmp/rebo_log_filter_fuzz.XXXXXX";
        const char* dir = mkdtemp(name);
        FUZZ_CHECK(dir != nullptr);
        FUZZ_CHECK(chdir(dir) == 0); // the logger writes its log into the working directory
        FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr); // one message per unknown line
        return std::string(dir);
    }();
    return made;
}

template <size_t N>
void checkFlags(const std::array<const char*, N>& names, const std::set<std::string>& lines, bool (REBO2Logger::REBOLogger::*flag)(int) const,
                const REBO2Logger::REBOLogger& proxy) {
    for (size_t id = 0; id < N; ++id)
        if (!(proxy.*flag)(int(id))) FUZZ_CHECK(lines.count(names[id]) == 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = directory() + "/filter";
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    std::set<std::string> lines;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.insert(text.substr(start, end - start));
        start = end + 1;
    }
    static vk::REBOBase target("fuzz", nullptr);
    REBO2Logger::REBOLogger proxy(&target, "REBOlog-fuzz", path);
    checkFlags(REBO2Logger::kInterfaceIdentifierNames, lines, &REBO2Logger::REBOLogger::interfaceFlag, proxy);
    checkFlags(REBO2Logger::kDisassemblerIdentifierNames, lines, &REBO2Logger::REBOLogger::disassemblerFlag, proxy);
    checkFlags(REBO2Logger::kCallbackIdentifierNames, lines, &REBO2Logger::REBOLogger::callbackFlag, proxy);
    return 0;
}
