// A 4 KiB memory read from the scripted target through the receiver and the target server over
// loopback TCP, against the baseline of a raw echo of frames of the same sizes on a plain socket
// pair (the same framing, no server).

#include "debug/rebo_remote/conn_server.h"
#include "debug/rebo_remote/rebo_server.h"
#include "tests/debug/rebo_remote/rebo_remote_test_support.h"
#include "tests/support/fake_rebo_target.h"
#include "tests/support/loopback_ports.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <netinet/tcp.h>
#include <thread>
#include <vector>

namespace {

using namespace ruravi;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kUnits = 4096;

bool sendAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

bool recvAll(int fd, void* data, size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

bool sendFrame(int fd, const Bytes& payload) {
    const int32_t n = int32_t(payload.size());
    return sendAll(fd, &n, 4) && sendAll(fd, payload.data(), payload.size());
}

bool recvFrame(int fd, Bytes& payload) {
    int32_t n = 0;
    if (!recvAll(fd, &n, 4) || n < 0) return false;
    payload.resize(size_t(n));
    return recvAll(fd, payload.data(), payload.size());
}

using rebotest::words;

// At 2.0: call type 25, address (overlay, space, 4-byte address), units, unit size, side effects.
const Bytes kRequest = words({0, 25, 0, 0, 0x1000, kUnits, 1, 0});
constexpr size_t kReplySize = 12 + kUnits + 4;

void BM_RawEchoOfTheSameFrames(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return state.SkipWithError("socketpair");
    std::thread echo([fd = fds[1]] {
        Bytes request;
        const Bytes reply(kReplySize, 0x5a);
        while (recvFrame(fd, request) && sendFrame(fd, reply)) {
        }
    });
    Bytes reply;
    for (auto _ : state) {
        if (!sendFrame(fds[0], kRequest) || !recvFrame(fds[0], reply)) {
            state.SkipWithError("echo");
            break;
        }
    }
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
}
BENCHMARK(BM_RawEchoOfTheSameFrames);

void BM_MemoryReadThroughTheServer(benchmark::State& state) {
    REBOMarshaller marshaller;
    REBOCallSender sender{20000, &marshaller};
    REBOCallReceiver receiver;
    REBOConnectionCB connectionCB{&sender, &receiver, &marshaller, true};
    vltest::ScriptedREBOTarget target;
    vltest::CallScript* script = &target.script;
    target.script.fills["REBOMemRead"] = [script](const std::vector<void*>& outs) {
        *static_cast<uint32_t*>(outs[1]) = kUnits;
        script->calls.clear();
    };
    REBOServer server{&receiver, &sender};
    server.setTarget(&target, nullptr);
    ConnServer* front = ConnServer::getInstance();
    front->registerTarget("cpu0", &server);
    for (int attempt = 0; attempt < 50 && !front->running(); ++attempt) {
        const int p = vltest::freshLoopbackPort();
        front->initialize("localhost", p, p, &connectionCB);
        front->start();
    }
    if (front->running()) front->enableConnections();

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(front->getPort()));
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Bytes reply;
    Bytes bind = words({7});
    bind.insert(bind.end(), {'c', 'p', 'u', '0', 0});
    const bool ready = front->running() && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       recvFrame(fd, reply) && sendFrame(fd, bind) && recvFrame(fd, reply);
    if (!ready) state.SkipWithError("no server");
    for (auto _ : state) {
        if (!ready) break;
        if (!sendFrame(fd, kRequest) || !recvFrame(fd, reply) || reply.size() != kReplySize) {
            state.SkipWithError("reply");
            break;
        }
    }
    ::close(fd);
    front->stop();
    ConnServer::destroyInstance();
}
BENCHMARK(BM_MemoryReadThroughTheServer);

} // namespace
