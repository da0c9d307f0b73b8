#include "debug/rebo_remote/rebo_host_interfaces.h"

#include <atomic>

namespace ruravi {

namespace {

// Written before the receiver thread serves any client; atomic so that a test's or a restarted
// server's later write is seen there all the same.
std::atomic<int32_t> gServerPort{0};
std::atomic<IConnectionRequestServer*> gConnectionRequestServer{nullptr};

} // namespace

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
