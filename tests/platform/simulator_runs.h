// What the tests that run the real simulator on small programs share.
#pragma once

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace vltest {

inline bool says(const std::string& output, const std::string& text) {
    return output.find(text) != std::string::npos;
}

inline bool says(const CommandResult& result, const std::string& text) {
    return says(result.output, text);
}

// A program of assembly text built in `dir` as `name`.S into `name`.elf, linked at `link`; the ELF's path.
inline std::string assemblyProgram(const TempDir& dir, const std::string& name, const std::string& text,
                                   const std::string& link = "0") {
    const std::string source = dir.write(name + ".S", text);
    const auto built = runCommand("aarch64-linux-gnu-gcc -nostdlib -static -Wl,-Ttext=" + link +
                                  " -Wl,--build-id=none -o " + shellQuote(dir.file(name + ".elf")) + " " +
                                  shellQuote(source));
    EXPECT_EQ(0, built.status) << built.output;
    return dir.file(name + ".elf");
}

// A program linked at 0 that loops for good, built in `dir`: a run of it ends at its limit (one whose
// every core waits would end at once, failed).
inline std::string endlessProgram(const TempDir& dir) {
    return assemblyProgram(dir, "endless", ".global _start\n_start:\n    b _start\n");
}

// Builds a program of tests/platform (`source`) into `dir`/`elf` with the default program's start-up
// and layout, as the platform's programs are built.
inline CommandResult buildProgram(const TempDir& dir, const std::string& source, const std::string& elf,
                                  const std::string& flags = "") {
    const std::string program = sourceDir() + "/standins/coremodel/program/";
    return runCommand(
        "aarch64-linux-gnu-gcc -O2 -ffreestanding -mgeneral-regs-only -nostdlib -static -fno-pie -no-pie "
        "-mno-outline-atomics -fno-asynchronous-unwind-tables -Wl,--build-id=none -Wl,--no-warn-rwx-segments "
        "-T " + shellQuote(program + "link.ld") + " -o " + shellQuote(dir.file(elf)) + " " + flags + " " +
        shellQuote(program + "start.S") + " " + shellQuote(sourceDir() + "/tests/platform/" + source) + " -lgcc");
}

// Runs a Python check of tests/platform against the executable on the default program; the check
// prints "OK" or what went wrong.
// `environment`: NAME=VALUE words for the check.
inline CommandResult runPythonCheck(const std::string& script, const std::string& program = VL_DEFAULT_PROGRAM,
                                    const std::string& environment = "") {
    TempDir dir;
    return runCommand("cd " + shellQuote(dir.path()) + " && env -u TOLVI_TCP_ACCESS_TOKEN " + environment + " " +
                      python() + " " + shellQuote(sourceDir() + "/tests/platform/" + script) + " " +
                      shellQuote(VALIDATION_PEXACORE) + " -C elfloader.elf=" + shellQuote(program) +
                      " -C globalcounter.non_arch_start_at_default=true");
}

// Runs a check of tests/platform on the executable with a program that never ends: it prints OK.
inline void expectCheckPassesOnABusyProgram(const std::string& script, const std::string& environment = "") {
    TempDir dir;
    const auto built = buildProgram(dir, "busy_program.c", "busy.elf");
    ASSERT_EQ(0, built.status) << built.output;
    const auto result = runPythonCheck(script, dir.file("busy.elf"), environment);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "OK\n");
}

} // namespace vltest
