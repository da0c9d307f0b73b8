// Round trips of a Python debug client in TolviJson frames (10,000 instance_ping calls, one at a
// time) through the TCP server and the registry's routing, answered as the engine does on the thread
// that received them (receiving_thread/1), or each run by a simulation thread (receiving_thread/0,
// as before); the baseline in the same run is the same client against a Python echo server.
// Counters: p50 and p99 of both in microseconds and their ratios.  Goal: p99 ratio at most 1.5.
#include "bench/tolvi_bench_simulation.h"
#include "debug/tolvi/tolvi_logger.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

using namespace tolvi::impl;
using namespace tolvi::r0main;

constexpr int kCalls = 10000;

struct Figures {
    double p50 = 0, p99 = 0, max = 0;
};

// One line of a command's output; empty when it printed none.
std::string firstLine(FILE* pipe) {
    char line[256];
    if (!pipe || !std::fgets(line, sizeof line, pipe)) return std::string();
    return line;
}

// The client's figures against the port; false when it failed.
bool runClient(int port, Figures& out) {
    const std::string command =
        VL_PYTHON " " TOLVI_ROUND_TRIP_SCRIPT " client " + std::to_string(port) + " " + std::to_string(kCalls);
    FILE* pipe = ::popen(command.c_str(), "r");
    const std::string line = firstLine(pipe);
    const int status = pipe ? ::pclose(pipe) : -1;
    return status == 0 && std::sscanf(line.c_str(), "%lf %lf %lf", &out.p50, &out.p99, &out.max) == 3;
}

bool echoBaseline(Figures& out) {
    FILE* echo = ::popen(VL_PYTHON " " TOLVI_ROUND_TRIP_SCRIPT " echo", "r");
    const int port = std::atoi(firstLine(echo).c_str());
    const bool ok = port > 0 && runClient(port, out);
    // The echo server ends with its one connection.
    if (echo) ::pclose(echo);
    return ok;
}

bool tolviRoundTrips(bool receivingThread, Figures& out) {
    TolviGlobalInstance global;
    benchsim::SimulationThread simulation(global, true, receivingThread);
    global.setTolviProxyInterface(&simulation);
    bool ok;
    {
        TolviTcpServer server(&global);
        const int port = benchsim::startOnSomePort(server);
        ok = port > 0 && runClient(port, out);
        server.stopServer();
    }
    global.setTolviProxyInterface(nullptr);
    return ok;
}

void BM_PythonClientRoundTrip(benchmark::State& state) {
    std::ostringstream quiet;
    TolviLogger::setSink(&quiet);
    Figures echo, tolvi;
    for (auto _ : state) {
        if (!echoBaseline(echo) || !tolviRoundTrips(state.range(0) != 0, tolvi)) {
            state.SkipWithError("the Python client failed");
            break;
        }
    }
    TolviLogger::setSink(nullptr);
    state.counters["echo_p50_us"] = echo.p50;
    state.counters["echo_p99_us"] = echo.p99;
    state.counters["tolvi_p50_us"] = tolvi.p50;
    state.counters["tolvi_p99_us"] = tolvi.p99;
    state.counters["tolvi_max_us"] = tolvi.max;
    state.counters["p50_ratio"] = echo.p50 > 0 ? tolvi.p50 / echo.p50 : 0;
    state.counters["p99_ratio"] = echo.p99 > 0 ? tolvi.p99 / echo.p99 : 0;
}
BENCHMARK(BM_PythonClientRoundTrip)
    ->ArgName("receiving_thread")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
