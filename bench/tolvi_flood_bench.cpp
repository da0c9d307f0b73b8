// Latency of a well-behaved debug client while others flood the server: its instance_ping round
// trips (p50, p99, max in milliseconds, and refused pings) through the TCP server, the registry's
// routing and a simulation thread that runs what the connections ask, as the engine's does.  The
// flooders pipeline instanceRegistry_getList requests and never read; two more each hold an
// incomplete frame of 8 MiB.  The simulation thread serves the connections' queues in turn (fair)
// or, as the baseline in the same run, all work in one queue in arrival order (fifo).  A run without
// flooders is the idle baseline.  In the mixed run the 64 hostile clients are of four kinds, 16 each:
// those flooders, flooders that read 64 KiB of their answers every 50 ms, clients that pipeline
// registrations of instances with 4000-byte names and never read, and clients that hold an
// incomplete frame of 8 MiB.  The runs of one kind have 64 clients of it (or registering and giant
// ones half each).  Goal: p99 at most 50 ms with 64 hostile clients.
#include "bench/tolvi_bench_simulation.h"
#include "bench/tolvi_bench_sockets.h"
#include "debug/tolvi/tolvi_logger.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace tolvi::impl;
using namespace tolvi::r0main;

using benchsim::SimulationThread;

using benchsockets::connectTo;
using benchsockets::sendAll;

std::string jsonFrame(const std::string& text) {
    return "TolviJson:" + std::to_string(text.size()) + ":" + text + "\n";
}

// Connects and completes the TolviJson handshake; -1 on failure.
int openClient(uint16_t port) {
    const int fd = connectTo(port);
    if (fd < 0) return -1;
    std::string got;
    char buf[256];
    if (!sendAll(fd, "CONNECT / TolviRpc/1.0\r\nSupported-Formats: TolviJson\r\n\r\n")) return -1;
    while (got.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        got.append(buf, size_t(n));
    }
    return fd;
}

// One ping; the round trip in milliseconds, or -1 when it was refused or the connection failed.
double ping(int fd, uint64_t id, std::string& pending) {
    const auto start = std::chrono::steady_clock::now();
    if (!sendAll(fd, jsonFrame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                               R"(,"method":"instance_ping","params":{"instId":0,"payload":1}})")))
        return -1;
    for (;;) {
        const size_t end = pending.find('\n');
        if (end != std::string::npos) {
            const std::string frame = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (frame.find("\"id\":" + std::to_string(id) + ",") == std::string::npos) continue;
            if (frame.find("\"result\"") == std::string::npos) return -1;
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return -1;
        pending.append(buf, size_t(n));
    }
}

enum Kind { Flooder, SlowReader, Registrations, Giant };

// The well-behaved client's pings while hostile clients of the given kinds flood the server.
void pingWhileFlooding(benchmark::State& state, const std::vector<Kind>& kinds, bool fair) {
    const int pings = 200;
    const size_t requestsPerFlooder = 4000;
    std::ostringstream quiet;
    TolviLogger::setSink(&quiet);
    std::vector<double> times;
    int refused = 0;
    for (auto _ : state) {
        TolviGlobalInstance global;
        SimulationThread simulation(global, fair);
        global.setTolviProxyInterface(&simulation);
        TolviTcpServer server(&global);
        const int port = benchsim::startOnSomePort(server);
        const int good = port > 0 ? openClient(uint16_t(port)) : -1;
        if (good < 0) {
            state.SkipWithError("no connection to the server");
            break;
        }
        std::string flood;
        for (size_t i = 0; i < requestsPerFlooder; ++i)
            flood += jsonFrame(R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) +
                               R"(,"method":"instanceRegistry_getList","params":{"instId":0}})");
        std::string registrations;
        for (size_t i = 0; i < requestsPerFlooder / 8; ++i)
            registrations += jsonFrame(R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) +
                                       R"(,"method":"instanceRegistry_registerInstance","params":{"instId":0,)"
                                       R"("instName":")" + std::string(4000, 'r') + R"(","uniquify":true}})");
        // A frame of 100 MiB announced, 8 MiB of it sent, the rest never; made once, before the
        // measurement, as the other floods are.
        const std::string giant = "TolviJson:104857600:" + std::string(8u << 20, ' ');
        std::vector<int> hostile;
        for (size_t i = 0; i < kinds.size(); ++i)
            hostile.push_back(openClient(uint16_t(port)));
        std::atomic<bool> done{false};
        std::vector<std::thread> senders;
        for (size_t i = 0; i < hostile.size(); ++i) {
            senders.emplace_back([&, i] {
                const int fd = hostile[i];
                if (fd < 0) return;
                switch (kinds[i]) {
                case Giant:
                    sendAll(fd, giant);
                    return;
                case SlowReader: {
                    std::thread reader([&, fd] {
                        std::vector<char> buf(64 * 1024);
                        while (!done.load() && ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT) != 0)
                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    });
                    while (!done.load() && sendAll(fd, flood)) {
                    }
                    reader.join();
                    return;
                }
                case Registrations:
                    while (!done.load() && sendAll(fd, registrations)) {
                    }
                    return;
                case Flooder:
                    // Floods again and again while the well-behaved client measures.
                    while (!done.load() && sendAll(fd, flood)) {
                    }
                    return;
                }
            });
        }
        uint64_t id = 1000000;
        std::string pending;
        for (int i = 0; i < pings; ++i) {
            const double ms = ping(good, ++id, pending);
            if (ms < 0)
                ++refused;
            else
                times.push_back(ms);
        }
        done = true;
        for (int fd : hostile)
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        for (std::thread& t : senders)
            t.join();
        for (int fd : hostile)
            if (fd >= 0) ::close(fd);
        ::close(good);
        server.stopServer();
        global.setTolviProxyInterface(nullptr);
    }
    TolviLogger::setSink(nullptr);
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return times[std::min(times.size() - 1, size_t(q * double(times.size())))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = times.back();
    state.counters["refused"] = refused;
}
void BM_PingWhileOthersFlood(benchmark::State& state) {
    const int flooders = int(state.range(0));
    const bool mixed = state.range(2) != 0;
    std::vector<Kind> kinds;
    for (int i = 0; i < flooders; ++i)
        kinds.push_back(mixed ? Kind(i % 4) : Flooder);
    if (!mixed && flooders) kinds.insert(kinds.end(), 2, Giant);
    pingWhileFlooding(state, kinds, state.range(1) != 0);
}

// 64 hostile clients of one kind (0 instanceRegistry_getList flooders, 1 slow readers, 2 registering
// clients, 3 incomplete giant frames) or, kind 4, 32 registering clients and 32 giant frames.
void BM_PingWhileOneKindFloods(benchmark::State& state) {
    const int kind = int(state.range(0));
    std::vector<Kind> kinds;
    for (int i = 0; i < 64; ++i)
        kinds.push_back(kind < 4 ? Kind(kind) : Kind(i % 2 ? Giant : Registrations));
    pingWhileFlooding(state, kinds, true);
}
BENCHMARK(BM_PingWhileOneKindFloods)
    ->ArgNames({"kind"})
    ->DenseRange(0, 4)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_PingWhileOthersFlood)
    ->ArgNames({"flooders", "fair", "mixed"})
    ->Args({0, 1, 0})
    ->Args({8, 0, 0})
    ->Args({8, 1, 0})
    ->Args({64, 0, 0})
    ->Args({64, 1, 0})
    ->Args({64, 1, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
