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
#include <unistd.h>

namespace {

std::string gDirectory;
std::string gFile;

void removeFiles() {
    ::unlink(gFile.c_str());
    ::rmdir(gDirectory.c_str());
}

bool trimmedValue(const std::string& s) {
    return s.find('<') == std::string::npos &&
           (s.empty() || (!std::isspace(static_cast<unsigned char>(s.front())) &&
                          !std::isspace(static_cast<unsigned char>(s.back()))));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In memory where there is a tmpfs: a file rewritten for every input would wait on the disk.
    char shm[] = "/dev/shm/rebo_port_map_fuzzXXXXXX";
    char tmp[] = "/tmp/rebo_port_map_fuzzXXXXXX";
    const char* directory = ::mkdtemp(shm);
    if (!directory) directory = ::mkdtemp(tmp);
    if (!directory) std::abort();
    ::setenv("KELTISPATH", directory, 1);
    gDirectory = directory;
    gFile = gDirectory + "/target.xml";
    std::atexit(removeFiles);
    // The parser's complaints would drown the fuzzer's own output.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(gFile.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
    // One database for the run: describing the process each time would cost more than the parse.
    static PortMapDatabase db("target.xml");
    db.clear();
    db.setUser("");
    db.setHostname("");
    db.setSimulatorType("");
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
