// A 4 KiB memory read from the scripted target through the receiver and the target server over
// loopback TCP, against the baseline of a raw echo of frames of the same sizes on a plain socket
// pair (the same framing, no server).

#include "bench/in_turn_medians.h"
#include "debug/rebo_remote/conn_server.h"
#include "debug/rebo_remote/rebo_server.h"
#include "tests/debug/rebo_remote/rebo_remote_test_support.h"
#include "tests/debug/rebo_remote/rebo_server_test_support.h"
#include "tests/support/fake_rebo_target.h"
#include "tests/support/loopback_ports.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

// A raw echo thread on one end of a socket pair.
struct Echo {
    int fds[2] = {-1, -1};
    std::thread thread;
    bool ready = false;

    Echo() {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
        thread = std::thread([fd = fds[1]] {
            Bytes request;
            const Bytes reply(kReplySize, 0x5a);
            while (recvFrame(fd, request) && sendFrame(fd, reply)) {
            }
        });
        ready = true;
    }
    ~Echo() {
        if (!ready) return;
        ::shutdown(fds[0], SHUT_RDWR);
        thread.join();
        ::close(fds[0]);
        ::close(fds[1]);
    }
    bool call(Bytes& reply) { return sendFrame(fds[0], kRequest) && recvFrame(fds[0], reply); }
};

// The target server behind the receiver on a loopback port, and a client bound to it.
struct Server {
    rebotest::TcpRig rig;
    int fd = -1;
    bool ready = false;

    Server() {
        vltest::CallScript* script = &rig.target.script;
        rig.target.script.fills["REBOMemRead"] = [script](const std::vector<void*>& outs) {
            *static_cast<uint32_t*>(outs[1]) = kUnits;
            script->calls.clear();
        };
        const bool started = rig.start();
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(rig.front->getPort()));
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Bytes reply;
        Bytes bind = words({7});
        bind.insert(bind.end(), {'c', 'p', 'u', '0', 0});
        ready = started && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && recvFrame(fd, reply) &&
                sendFrame(fd, bind) && recvFrame(fd, reply);
    }
    ~Server() { ::close(fd); }
    bool call(Bytes& reply) {
        return sendFrame(fd, kRequest) && recvFrame(fd, reply) && reply.size() == kReplySize;
    }
};

void BM_RawEchoOfTheSameFrames(benchmark::State& state) {
    Echo echo;
    if (!echo.ready) return state.SkipWithError("socketpair");
    Bytes reply;
    for (auto _ : state) {
        if (!echo.call(reply)) {
            state.SkipWithError("echo");
            break;
        }
    }
}
BENCHMARK(BM_RawEchoOfTheSameFrames);

void BM_MemoryReadThroughTheServer(benchmark::State& state) {
    Server server;
    if (!server.ready) state.SkipWithError("no server");
    Bytes reply;
    for (auto _ : state) {
        if (!server.ready) break;
        if (!server.call(reply)) {
            state.SkipWithError("reply");
            break;
        }
    }
}
BENCHMARK(BM_MemoryReadThroughTheServer);

// Both in turn, call by call, so that a machine whose load changes during the run weighs on both
// alike: the counters give each one's median time per call and the server's over the echo's.
void BM_MemoryReadAgainstEchoInTurn(benchmark::State& state) {
    Echo echo;
    Server server;
    if (!echo.ready || !server.ready) state.SkipWithError("no server");
    using Clock = std::chrono::steady_clock;
    std::vector<double> echoNs, serverNs;
    Bytes reply;
    for (auto _ : state) {
        if (!echo.ready || !server.ready) break;
        const auto t0 = Clock::now();
        const bool echoed = echo.call(reply);
        const auto t1 = Clock::now();
        const bool served = server.call(reply);
        const auto t2 = Clock::now();
        if (!echoed || !served) {
            state.SkipWithError("reply");
            break;
        }
        echoNs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        serverNs.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
    }
    benchsupport::reportInTurn(state, "echo", echoNs, "server", serverNs);
}
BENCHMARK(BM_MemoryReadAgainstEchoInTurn);

} // namespace
