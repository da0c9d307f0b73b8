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

// Builds a program of tests/platform with the default program's start-up and layout, in `dir`.
inline CommandResult buildTestProgram(const TempDir& dir, const std::string& source, const std::string& elf,
                                      const std::string& flags = "") {
    const std::string program = sourceDir() + "/standins/coremodel/program/";
    return runCommand(
        "aarch64-linux-gnu-gcc -O2 -ffreestanding -mgeneral-regs-only -nostdlib -static -fno-pie -no-pie "
        "-mno-outline-atomics -fno-asynchronous-unwind-tables -Wl,--build-id=none -Wl,--no-warn-rwx-segments "
        "-T " + shellQuote(program + "link.ld") + " -o " + shellQuote(dir.file(elf)) + " " + flags + " " +
        shellQuote(program + "start.S") + " " + shellQuote(sourceDir() + "/tests/platform/" + source) + " -lgcc");
}

// A program linked at 0 that waits for interrupts for good, built in `dir`.
inline std::string endlessProgram(const TempDir& dir) {
    const std::string source = dir.write("endless.S", ".global _start\n_start:\n    wfi\n    b _start\n");
    const auto built = runCommand("aarch64-linux-gnu-gcc -nostdlib -static -Wl,-Ttext=0 -Wl,--build-id=none -o " +
                                  shellQuote(dir.file("endless.elf")) + " " + shellQuote(source));
    EXPECT_EQ(0, built.status) << built.output;
    return dir.file("endless.elf");
}

} // namespace vltest
