// Large files through the whole simulator, each run in turn with the same run without them: 256 MiB
// of --data into the RAM (named, through a core named, and without an instance), a --dump of those
// 256 MiB (beside the disk's own speed for the same bytes), an ELF image with a 256 MiB segment
// through the image loader, 256 MiB files of zeros, of empty lines and of comment lines refused as
// no image, a CPI file of 256 MiB of empty lines, and 16 MiB of data in the text formats as objcopy
// writes them (S-Record, Intel-Hex, Verilog-Hex) and as an In file through the image loader, and a
// checkpoint of 1 GiB of written RAM saved and restored.
// Counters: the two median wall times, the rate of the extra time in MB/s (of the file, for the
// text formats) and the extra peak resident memory in MB (10^6 bytes).  Goal: at least 500 MB/s
// (the text formats 100 MB/s), at most the data's size (268.4 MB) more memory.  The runs go
// without address space randomisation, which alone moves a run's peak by up to about 1.5 MB either
// way.

#include "bench/in_turn_medians.h"
#include "bench/quiet_process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint64_t kBytes = uint64_t(256) << 20;
constexpr uint64_t kImageAddress = 0x40000000; // in the platform's RAM, above the default program

std::string scratchFile(const char* name) {
    return "/tmp/large_files_bench_" + std::to_string(getpid()) + "_" + name;
}

// The bytes of the data: a pattern that no page of zeros could stand for.
void writePattern(std::ofstream& out, uint64_t bytes) {
    std::vector<uint8_t> block(uint64_t(1) << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i * 131 + (i >> 12));
    for (uint64_t done = 0; done < bytes; done += block.size())
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(std::min<uint64_t>(block.size(), bytes - done)));
}

template <class T> void put(std::string& bytes, size_t at, T value) {
    std::memcpy(&bytes[at], &value, sizeof value);
}

// An ELF64 AArch64 executable with one loadable segment of kBytes at kImageAddress and the section
// headers the loader asks for.
std::string writeImage() {
    const std::string path = scratchFile("image.elf");
    const char names[] = "\0.data\0.shstrtab";
    const uint64_t dataAt = 4096, namesAt = dataAt + kBytes, sectionsAt = (namesAt + sizeof names + 7) & ~uint64_t(7);
    std::string head(dataAt, '\0');
    std::memcpy(&head[0], "\x7f" "ELF\x02\x01\x01", 7);
    put<uint16_t>(head, 16, 2);   // executable
    put<uint16_t>(head, 18, 183); // AArch64
    put<uint32_t>(head, 20, 1);
    put<uint64_t>(head, 24, kImageAddress);
    put<uint64_t>(head, 32, 64); // program headers
    put<uint64_t>(head, 40, sectionsAt);
    put<uint16_t>(head, 52, 64);
    put<uint16_t>(head, 54, 56);
    put<uint16_t>(head, 56, 1);
    put<uint16_t>(head, 58, 64);
    put<uint16_t>(head, 60, 3);
    put<uint16_t>(head, 62, 2);
    put<uint32_t>(head, 64, 1); // PT_LOAD
    put<uint32_t>(head, 68, 6);
    put<uint64_t>(head, 72, dataAt);
    put<uint64_t>(head, 80, kImageAddress);
    put<uint64_t>(head, 88, kImageAddress);
    put<uint64_t>(head, 96, kBytes);
    put<uint64_t>(head, 104, kBytes);
    put<uint64_t>(head, 112, 4096);
    std::string tail(sectionsAt - namesAt + 3 * 64, '\0');
    std::memcpy(&tail[0], names, sizeof names);
    const size_t data = sectionsAt - namesAt + 64, strings = data + 64;
    put<uint32_t>(tail, data, 1);
    put<uint32_t>(tail, data + 4, 1); // PROGBITS
    put<uint64_t>(tail, data + 8, 3);
    put<uint64_t>(tail, data + 16, kImageAddress);
    put<uint64_t>(tail, data + 24, dataAt);
    put<uint64_t>(tail, data + 32, kBytes);
    put<uint32_t>(tail, strings, 7);
    put<uint32_t>(tail, strings + 4, 3); // STRTAB
    put<uint64_t>(tail, strings + 24, namesAt);
    put<uint64_t>(tail, strings + 32, sizeof names);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(head.data(), std::streamsize(head.size()));
    writePattern(out, kBytes);
    out.write(tail.data(), std::streamsize(tail.size()));
    return out ? path : std::string();
}

std::string writeData(const char* name = "data.bin", uint64_t bytes = kBytes) {
    const std::string path = scratchFile(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    writePattern(out, bytes);
    return out ? path : std::string();
}

std::string writeZeros(const char* name, uint64_t bytes) {
    const std::string path = scratchFile(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string block(uint64_t(1) << 20, '\0');
    for (uint64_t done = 0; done < bytes; done += block.size())
        out.write(block.data(), std::streamsize(std::min<uint64_t>(block.size(), bytes - done)));
    return out ? path : std::string();
}

// The disk's own speed: the data written to a new file in 1 MiB writes, in ns.
double plainWriteNs(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        writePattern(out, kBytes);
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> simulator(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(),
                     {VALIDATION_PEXACORE, "-C", "globalcounter.non_arch_start_at_default=true"});
    return arguments;
}

// Runs the two argument lists in turn, round by round; both must end with `status`.  The rate is of
// `bytes` in the extra time.
void inTurn(benchmark::State& state, const std::vector<std::string>& without,
            const std::vector<std::string>& with, int status, const std::vector<std::string>& files,
            uint64_t bytes = kBytes) {
    std::vector<double> withoutNs, withNs;
    long withoutKb = 0, withKb = 0;
    bool failed = false;
    for (auto _ : state) {
        for (int which = 0; which < 2 && !failed; ++which) {
            long kb = 0;
            const auto start = std::chrono::steady_clock::now();
            const int got = runQuietProcess(simulator(which ? with : without), kb, "/tmp", true);
            const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            if (got != status) {
                state.SkipWithError(("exit status " + std::to_string(got)).c_str());
                failed = true;
            }
            (which ? withNs : withoutNs).push_back(ns);
            long& peak = which ? withKb : withoutKb;
            peak = std::max(peak, kb);
        }
    }
    for (const std::string& file : files)
        unlink(file.c_str());
    if (failed) return;
    benchsupport::reportInTurn(state, "without", withoutNs, "with", withNs);
    const double extraNs = state.counters["extra_ns"];
    state.counters["MB_per_s"] = extraNs > 0 ? double(bytes) / 1e6 / (extraNs / 1e9) : 0;
    // In MB of 10^6 bytes, as the goal and the rates are: the data is 268.4 MB (256 MiB).
    state.counters["extra_peak_MB"] = double(withKb - withoutKb) * 1024.0 / 1e6;
    state.counters["peak_MB"] = double(withKb) * 1024.0 / 1e6;
    state.counters["peak_ratio"] = withoutKb > 0 ? double(withKb) / double(withoutKb) : 0;
}

void BM_DataIntoTheRam(benchmark::State& state) {
    const std::string data = writeData();
    const std::vector<std::string> run{"-a", VL_DEFAULT_PROGRAM};
    std::vector<std::string> with = run;
    with.insert(with.end(), {"--data", "sdram0=" + data + "@0x10000000"});
    inTurn(state, run, with, 0, {data});
}

// The forms that go through a core: without an instance (the first instance, core 0, takes it) and
// with a core named.  Above the test device, which the cores see at 0x13000000.
void dataThroughACore(benchmark::State& state, const std::string& instance) {
    const std::string data = writeData();
    const std::vector<std::string> run{"-a", VL_DEFAULT_PROGRAM};
    std::vector<std::string> with = run;
    with.insert(with.end(), {"--data", instance + data + "@0x40000000"});
    inTurn(state, run, with, 0, {data});
}

void BM_DataWithoutAnInstance(benchmark::State& state) {
    dataThroughACore(state, "");
}

void BM_DataIntoACore(benchmark::State& state) {
    dataThroughACore(state, "cpu.cpu0=");
}

void BM_DumpOfTheRam(benchmark::State& state) {
    const std::string data = writeData();
    const std::string dump = scratchFile("dump.bin");
    const std::vector<std::string> run{"-a", VL_DEFAULT_PROGRAM, "--data", "sdram0=" + data + "@0x10000000"};
    std::vector<std::string> with = run;
    with.insert(with.end(), {"--dump", "sdram0=" + dump + "@0x10000000,0x10000000"});
    inTurn(state, run, with, 0, {data, dump});
    // After the runs, as many plain writes of the same bytes.
    const std::string plain = scratchFile("plain.bin");
    std::vector<double> plainNs;
    for (int i = 0; i < int(state.iterations()); ++i)
        plainNs.push_back(plainWriteNs(plain));
    unlink(plain.c_str());
    state.counters["plain_write_MB_per_s"] = double(kBytes) / 1e6 / (benchsupport::medianOf(plainNs) / 1e9);
}

void BM_ImageThroughTheImageLoader(benchmark::State& state) {
    const std::string image = writeImage();
    inTurn(state, {"-C", std::string("elfloader.elf=") + VL_DEFAULT_PROGRAM},
           {"-C", std::string("elfloader.elf=") + VL_DEFAULT_PROGRAM + "," + image}, 0, {image});
}

// Refused either way: a file of 16 zero bytes against one of 256 MiB of them, which the text
// loaders read in lines of their bound until they give up.
void BM_NoImageOfZeros(benchmark::State& state) {
    const std::string small = writeZeros("small.bin", 16);
    const std::string large = writeZeros("large.bin", kBytes);
    inTurn(state, {"-a", small}, {"-a", large}, 1, {small, large});
}

// A checkpoint of 1 GiB of written RAM (the data loaded with --data): the save against the same run
// without it, the restore against a run of the program alone.  Its rate is of the 1 GiB; its peak
// is the run's beside the run without.
constexpr uint64_t kCheckpointBytes = uint64_t(1) << 30;

std::string checkpointDirectory() {
    const std::string path = scratchFile("checkpoint");
    mkdir(path.c_str(), 0755);
    return path;
}

void removeCheckpoint(const std::string& directory) {
    std::system(("rm -rf '" + directory + "'").c_str());
}

void BM_CheckpointSaveOfAGibibyte(benchmark::State& state) {
    const std::string data = writeData("checkpoint.bin", kCheckpointBytes);
    const std::string saved = checkpointDirectory();
    const std::vector<std::string> run{"-a", VL_DEFAULT_PROGRAM, "--data", "sdram0=" + data + "@0x10000000", "--",
                                       "--simlimit", "0.00001"};
    std::vector<std::string> with = run;
    with.insert(with.end(), {"--save", saved});
    inTurn(state, run, with, 0, {data}, kCheckpointBytes);
    removeCheckpoint(saved);
}

void BM_CheckpointRestoreOfAGibibyte(benchmark::State& state) {
    const std::string data = writeData("checkpoint.bin", kCheckpointBytes);
    const std::string saved = checkpointDirectory();
    const std::vector<std::string> save{"-C", "globalcounter.non_arch_start_at_default=true", "-a", VL_DEFAULT_PROGRAM,
                                        "--data", "sdram0=" + data + "@0x10000000", "--", "--simlimit", "0.00001",
                                        "--save", saved};
    long kb = 0;
    std::vector<std::string> command = save;
    command.insert(command.begin(), VALIDATION_PEXACORE);
    if (runQuietProcess(command, kb, "/tmp", true) != 0) {
        state.SkipWithError("the save failed");
        removeCheckpoint(saved);
        unlink(data.c_str());
        return;
    }
    unlink(data.c_str());
    const std::vector<std::string> run{"-a", VL_DEFAULT_PROGRAM, "--", "--simlimit", "0.00002"};
    std::vector<std::string> with = run;
    with.insert(with.end(), {"--restore", saved});
    inTurn(state, run, with, 0, {}, kCheckpointBytes);
    removeCheckpoint(saved);
}

BENCHMARK(BM_CheckpointSaveOfAGibibyte)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CheckpointRestoreOfAGibibyte)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK(BM_DataIntoTheRam)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DataWithoutAnInstance)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DataIntoACore)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DumpOfTheRam)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ImageThroughTheImageLoader)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NoImageOfZeros)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// `bytes` of `line` over and over.
std::string writeLines(const char* name, const std::string& line, uint64_t bytes) {
    const std::string path = scratchFile(name);
    std::string block;
    while (block.size() < (uint64_t(1) << 20))
        block += line;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (uint64_t done = 0; done < bytes; done += block.size())
        out.write(block.data(), std::streamsize(std::min<uint64_t>(block.size(), bytes - done)));
    return out ? path : std::string();
}

// Refused either way as well: 16 bytes of the lines against 256 MiB of them, which every text loader
// that skips them reads to the end, passing them in runs.
void noImageOfLines(benchmark::State& state, const std::string& line) {
    const std::string small = writeLines("small_lines.txt", line, 16),
                      large = writeLines("large_lines.txt", line, kBytes);
    inTurn(state, {"-a", small}, {"-a", large}, 1, {small, large});
}

void BM_NoImageOfEmptyLines(benchmark::State& state) {
    noImageOfLines(state, "\n");
}

// Lines of a comment only, which S-Record, Intel-Hex and In files skip.
void BM_NoImageOfCommentLines(benchmark::State& state) {
    noImageOfLines(state, ";\n");
}

// A CPI file of 16 empty lines against one of 256 MiB of them, beside the default program's run
// (ended after a few instructions).
void BM_CpiFileOfEmptyLines(benchmark::State& state) {
    const std::string small = writeLines("small.cpi", "\n", 16),
                      large = writeLines("large.cpi", "\n", kBytes);
    const std::vector<std::string> run{"-a", VL_DEFAULT_PROGRAM, "--cyclelimit", "1000", "--", "--cpi-file"};
    std::vector<std::string> without = run, with = run;
    without.push_back(small);
    with.push_back(large);
    inTurn(state, without, with, 0, {small, large});
}

BENCHMARK(BM_NoImageOfEmptyLines)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NoImageOfCommentLines)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CpiFileOfEmptyLines)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// 16 MiB of the data in a text format as objcopy writes it, at kImageAddress, beside the default
// program; the rate is of the file's bytes.
void textImage(benchmark::State& state, const char* format, const char* name) {
    const std::string data = writeData("text_image.bin", uint64_t(16) << 20);
    const std::string image = scratchFile(name);
    const std::string convert = "objcopy -I binary -O " + std::string(format) + " --change-addresses " +
                                std::to_string(kImageAddress) + " " + data + " " + image;
    const int converted = std::system(convert.c_str());
    unlink(data.c_str());
    struct stat info;
    if (converted != 0 || stat(image.c_str(), &info) != 0) {
        state.SkipWithError(("failed: " + convert).c_str());
        return;
    }
    inTurn(state, {"-C", std::string("elfloader.elf=") + VL_DEFAULT_PROGRAM},
           {"-C", std::string("elfloader.elf=") + VL_DEFAULT_PROGRAM + "," + image}, 0, {image},
           uint64_t(info.st_size));
    state.counters["file_MB"] = double(info.st_size) / 1e6;
}

void BM_SRecordImage(benchmark::State& state) {
    textImage(state, "srec", "image.srec");
}

void BM_IntelHexImage(benchmark::State& state) {
    textImage(state, "ihex", "image.hex");
}

void BM_VerilogHexImage(benchmark::State& state) {
    textImage(state, "verilog", "image.vhx");
}

// The same 16 MiB as an In file of 4-byte numbers, 8 a line, whose only In line (a #line directive)
// is its last: Verilog-Hex looks ahead before it writes, finds it and leaves the file to In.
void BM_InImage(benchmark::State& state) {
    const uint64_t bytes = uint64_t(16) << 20;
    const std::string image = scratchFile("image.in");
    {
        std::vector<uint8_t> block(uint64_t(1) << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = uint8_t(i * 131 + (i >> 12));
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
        out << "@" << std::hex << kImageAddress << "\n";
        std::string text;
        char number[10];
        for (uint64_t done = 0; done < bytes; done += block.size()) {
            text.clear();
            for (size_t i = 0; i < block.size(); i += 4) {
                std::snprintf(number, sizeof number, "%02x%02x%02x%02x", block[i + 3], block[i + 2], block[i + 1],
                              block[i]);
                text += number;
                text += (i / 4) % 8 == 7 ? '\n' : ' ';
            }
            out << text;
        }
        out << "#line 1 \"data.c\"\n";
    }
    struct stat info;
    if (stat(image.c_str(), &info) != 0) {
        state.SkipWithError("failed to write the In file");
        return;
    }
    inTurn(state, {"-C", std::string("elfloader.elf=") + VL_DEFAULT_PROGRAM},
           {"-C", std::string("elfloader.elf=") + VL_DEFAULT_PROGRAM + "," + image}, 0, {image},
           uint64_t(info.st_size));
    state.counters["file_MB"] = double(info.st_size) / 1e6;
}

// 64 MiB of data as Verilog-Hex, with a comment after it that holds a line only In files have
// ("/*", "; by hand", "*/"), against the same file without the comment: the words are held until the
// comment ends.  The goal is the peak of the run with it within 1.5 times the one without.
void verilogHexHeldByAComment(benchmark::State& state, size_t wordBytes) {
    const uint64_t bytes = uint64_t(64) << 20;
    const std::string plain = scratchFile("plain.vhx"), held = scratchFile("held.vhx");
    {
        std::string text;
        char number[4];
        for (size_t i = 0; i < (size_t(1) << 16); ++i) {
            std::snprintf(number, sizeof number, "%02x", unsigned(uint8_t(i * 131 + (i >> 12))));
            text += number;
            text += (i + 1) % wordBytes ? "" : (i + 1) % 32 ? " " : "\n";
        }
        std::ofstream out(plain, std::ios::binary | std::ios::trunc);
        out << "@" << std::hex << kImageAddress / wordBytes << "\n";
        for (uint64_t done = 0; done < bytes; done += uint64_t(1) << 16)
            out << text;
    }
    if (std::system(("cp " + plain + " " + held + " && printf '/*\\n; by hand\\n*/\\n' >> " + held).c_str()) != 0) {
        state.SkipWithError("failed to write the Verilog-Hex files");
        return;
    }
    inTurn(state, {"-C", std::string("elfloader.elf=") + VL_DEFAULT_PROGRAM + "," + plain},
           {"-C", std::string("elfloader.elf=") + VL_DEFAULT_PROGRAM + "," + held}, 0, {plain, held}, bytes);
}

void BM_VerilogHexHeldByACommentWords(benchmark::State& state) {
    verilogHexHeldByAComment(state, 4);
}

void BM_VerilogHexHeldByACommentBytes(benchmark::State& state) {
    verilogHexHeldByAComment(state, 1);
}

BENCHMARK(BM_VerilogHexHeldByACommentWords)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VerilogHexHeldByACommentBytes)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK(BM_SRecordImage)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_IntelHexImage)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VerilogHexImage)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InImage)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
