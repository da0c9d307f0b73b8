// The call log's writer against plain stdio: 10,000 call elements written through the writer (its
// frame, trailers, seeks and value writers), and the same final text written with fwrite and the
// same number of flushes.

#include "debug/rebo_log/rebo_logger_xml.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kCalls = 10000;

// The benchmarks write into a directory of their own (the log goes to the working directory).
const std::string& workDirectory() {
    static const std::string dir = [] {
        char name[] = "/tmp/rebo_log_bench.XXXXXX";
        const char* made = mkdtemp(name);
        if (!made || chdir(made) != 0) std::abort();
        return std::string(made);
    }();
    return dir;
}

std::string logFile() {
    return workDirectory() + "/REBOlog-bench-" + std::to_string(getpid()) + ".xml";
}

void writeLog() {
    static const uint8_t data[4] = {1, 2, 0x7f, 0xff};
    REBO2Logger::REBO2LoggerXmlGenRun log("REBOlog-bench");
    log.openLog();
    for (int i = 0; i < kCalls; ++i) {
        const uint32_t number = log.beginCall("REBOMemRead");
        log.writeTag("in_params", true, true);
        log.writeHex("address", 0x80000000u + uint64_t(i) * 4, 16);
        log.writeUnsigned("count", 4);
        log.writeTag("in_params", false, true);
        log.writeTrailer(false, "REBOMemRead");
        log.returnFromCall(number, "REBOMemRead");
        log.writeUInt8Array("data", data, 4, true);
        log.writeReturnStatus("return", 0);
        log.closeElement("REBOMemRead");
        log.writeTrailer(true, "");
    }
    log.closeLog();
}

void BM_CallLogWriter(benchmark::State& state) {
    workDirectory();
    for (auto _ : state) writeLog();
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_CallLogWriter)->Unit(benchmark::kMillisecond);

// The baseline: the writer's final text, cut at the same places (the header, each call's part up to
// its trailer and after it), written by stdio with a flush after each piece as the writer flushes.
void BM_StdioSameTextAndFlushes(benchmark::State& state) {
    workDirectory();
    writeLog();
    std::stringstream read;
    read << std::ifstream(logFile(), std::ios::binary).rdbuf();
    const std::string text = read.str();
    std::vector<std::string> pieces;
    size_t from = 0;
    for (size_t at = text.find("    <REBOMemRead"); at != std::string::npos;
         at = text.find("    <REBOMemRead", at + 1)) {
        const size_t middle = text.find("    </in_params>\n", at) + 17;
        pieces.push_back(text.substr(from, at - from));
        pieces.push_back(text.substr(at, middle - at));
        from = middle;
    }
    pieces.push_back(text.substr(from));
    const std::string path = workDirectory() + "/stdio.xml";
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "w");
        if (!file) std::abort();
        for (const std::string& piece : pieces) {
            std::fwrite(piece.data(), 1, piece.size(), file);
            std::fflush(file);
        }
        std::fclose(file);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_StdioSameTextAndFlushes)->Unit(benchmark::kMillisecond);

} // namespace
