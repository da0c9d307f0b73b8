// Port-map files: any text is loaded without a fault; the entries keep unique ids, and every value
// that runs to an angle bracket comes out trimmed and without one.

#include "debug/rebo_remote/port_map_database.h"
#include "fuzz/fuzz_check.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

std::string gFile;

bool trimmedValue(const std::string& s) {
    return s.find('<') == std::string::npos &&
           (s.empty() || (!std::isspace(static_cast<unsigned char>(s.front())) &&
                          !std::isspace(static_cast<unsigned char>(s.back()))));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char directory[] = "/tmp/rebo_port_map_fuzzXXXXXX";
    if (!::mkdtemp(directory)) std::abort();
    ::setenv("KELTISPATH", directory, 1);
    gFile = std::string(directory) + "/target.xml";
    // The parser's complaints would drown the fuzzer's own output.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(gFile.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
    PortMapDatabase db("target.xml");
    db.load();
    std::set<std::string> ids;
    for (const auto& entry : db.entries()) {
        FUZZ_CHECK(ids.insert(entry->id()).second);
        FUZZ_CHECK(trimmedValue(entry->id()) && trimmedValue(entry->type()) && trimmedValue(entry->port()));
        FUZZ_CHECK(entry->id().size() <= size);
    }
    FUZZ_CHECK(trimmedValue(db.user()) && trimmedValue(db.hostname()));
    FUZZ_CHECK(db.simulatorType().size() <= PortMapDatabase::kMaxToken);
    return 0;
}
