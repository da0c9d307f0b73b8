#include "debug/rebo_remote/rebo_host_interfaces.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <climits>

namespace ruravi {

namespace {

// Written before the receiver thread serves any client; atomic so that a test's or a restarted
// server's later write is seen there all the same.
std::atomic<int32_t> gServerPort{0};
std::atomic<IConnectionRequestServer*> gConnectionRequestServer{nullptr};

} // namespace

void reboConsoleInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) {
    if (actualCount) *actualCount = 0;
    if (streamId != 0 || !buffer || count == 0) return;
    buffer[0] = '\0';
    if (!std::fgets(buffer, int(std::min<uint32_t>(count, INT_MAX)), stdin)) {
        buffer[0] = '\0';
        return;
    }
    size_t n = std::strlen(buffer);
    if (n > 0 && buffer[n - 1] != '\n' && n + 1 < count && std::feof(stdin)) {
        buffer[n++] = '\n';
        buffer[n] = '\0';
    }
    if (actualCount) *actualCount = uint32_t(n);
}

int32_t reboServerPort() {
    return gServerPort.load();
}

void setREBOServerPort(int32_t port) {
    gServerPort.store(port);
}

IConnectionRequestServer* reboConnectionRequestServer() {
    return gConnectionRequestServer.load();
}

void setREBOConnectionRequestServer(IConnectionRequestServer* server) {
    gConnectionRequestServer.store(server);
}

} // namespace ruravi
