// Checkpoints of the real executable, differential: a run saved at a point and restored in a second
// run prints and leaves in memory exactly what the unbroken run does.  Mismatched restores are
// refused before anything runs.

#include "tests/platform/simulator_runs.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace checkpointstest {

namespace {

using vltest::runCommand;
using vltest::says;
using vltest::shellQuote;

const std::string kExe = VALIDATION_PEXACORE;

vltest::CommandResult run(const vltest::TempDir& dir, const std::string& arguments) {
    return runCommand("cd " + shellQuote(dir.path()) + " && " + shellQuote(kExe) + " " + arguments);
}

std::vector<std::string> tubeLines(const std::string& output) {
    std::vector<std::string> lines;
    for (const std::string& line : vltest::splitLines(output))
        if (line.compare(0, 5, "TUBE ") == 0) lines.push_back(line);
    return lines;
}

// The program's variables and stacks.
const std::string kDumpLow = "sdram0=DUMP@0x0,0x22000";

std::string dumpTo(const std::string& file) {
    std::string dump = kDumpLow;
    return " --dump " + dump.replace(dump.find("DUMP"), 4, file);
}

// What the unbroken run of a program printed on the TUBE and left in memory.
struct Unbroken {
    std::vector<std::string> lines;
    std::string memory;
    std::string output;
};

Unbroken runUnbroken(const vltest::TempDir& dir, const std::string& common) {
    const auto whole = run(dir, common + " --" + dumpTo("whole.bin"));
    EXPECT_EQ(0, whole.status) << whole.output;
    return {tubeLines(whole.output), vltest::readFile(dir.file("whole.bin")), whole.output};
}

// The program saved at `at`, before it prints anything, and restored: the restored run prints and
// leaves in memory what the unbroken run does.
void expectRestoredAsUnbroken(const vltest::TempDir& dir, const std::string& common, const std::string& at,
                              const Unbroken& unbroken) {
    SCOPED_TRACE(at);
    const std::string saved = "saved" + at;
    ASSERT_EQ(0, runCommand("mkdir " + shellQuote(dir.file(saved))).status);
    const auto first = run(dir, common + " -- --simlimit " + at + " --save " + saved);
    ASSERT_EQ(0, first.status) << first.output;
    ASSERT_TRUE(tubeLines(first.output).empty()) << first.output;
    const auto restored = run(dir, common + " -- --restore " + saved + " --simlimit 0.1" + dumpTo("restored.bin"));
    EXPECT_EQ(0, restored.status) << restored.output;
    EXPECT_EQ(unbroken.lines, tubeLines(restored.output)) << restored.output;
    EXPECT_TRUE(vltest::readFile(dir.file("restored.bin")) == unbroken.memory);
}

} // namespace

// The core's virtual timer and the test device's delayed interrupt, taken in the middle of a busy
// loop that reads the counter at fixed points: saved before both, between them (on a quantum
// boundary) and after both (inside a quantum), each restored run takes them at the same loop count
// and instruction and reads the same counts as the unbroken run, and leaves the same memory.
TEST(Checkpoints, ARestoredRunMeetsTheCounterAndItsInterruptsAtTheSameInstructions) {
    vltest::TempDir dir;
    const auto built = vltest::buildProgram(dir, "checkpoint_timer_program.c", "timer.elf");
    ASSERT_EQ(0, built.status) << built.output;
    const std::string common = "-N 2 -a timer.elf -C globalcounter.non_arch_start_at_default=true";
    const Unbroken unbroken = runUnbroken(dir, common);
    ASSERT_EQ(31u, unbroken.lines.size()) << unbroken.output;
    ASSERT_EQ("TUBE CPU0: interrupts taken: 2", unbroken.lines[0]) << unbroken.output;
    ASSERT_EQ(0x22000u, unbroken.memory.size());
    // The program prints at its end.
    for (const char* at : {"0.0000105", "0.00003", "0.00005234"})
        expectRestoredAsUnbroken(dir, common, at, unbroken);
}

// A program that sets the test device's registers (abort regions among them), draws from its random
// sequence and has the power controller reset core 1 after a delay, saved while it waits for the
// reset (at three points) and restored: the restored run takes the reset at the same point and
// reads every register and draw as the unbroken run does.  What the device's checkpoint does not
// hold, the test engine's state, the save and each restore name once when a program used the test
// engine.
TEST(Checkpoints, TheTestDevicesRegistersAndScheduledResetComeBack) {
    vltest::TempDir dir;
    for (const char* flags : {"", "-DUSE_TEST_ENGINE"}) {
        SCOPED_TRACE(flags);
        const auto built = vltest::buildProgram(dir, "checkpoint_device_program.c", "device.elf", flags);
        ASSERT_EQ(0, built.status) << built.output;
        const std::string common = "-N 2 -a device.elf -C globalcounter.non_arch_start_at_default=true";
        const auto whole = run(dir, common + " -- --simlimit 0.1");
        ASSERT_EQ(0, whole.status) << whole.output;
        const std::vector<std::string> expected = tubeLines(whole.output);
        ASSERT_EQ(37u, expected.size()) << whole.output;
        ASSERT_EQ("TUBE CPU0: core 1 was reset", expected[0]) << whole.output;
        ASSERT_EQ("TUBE CPU0: core 1 starts: 2", expected[1]) << whole.output;

        const bool engine = *flags != 0;
        for (const char* at : {"0.0000123", "0.00005", "0.00019"}) {
            SCOPED_TRACE(at);
            if (engine && std::string(at) != "0.00005") continue;
            const std::string saved = std::string("saved") + at + (engine ? "engine" : "");
            ASSERT_EQ(0, runCommand("mkdir " + shellQuote(dir.file(saved))).status);
            const auto first = run(dir, common + " -- --simlimit " + at + " --save " + saved);
            ASSERT_EQ(0, first.status) << first.output;
            ASSERT_TRUE(tubeLines(first.output).empty()) << first.output;
            const std::string unsaved =
                "Warning: Validation_Pexacore: Validation_Pexacore.trickbox: the checkpoint does not hold the test "
                "engine's protection regions, observers, event generators and access records: a restored run has "
                "them as they are after reset\n";
            const size_t told = first.output.find(unsaved);
            EXPECT_EQ(engine, told != std::string::npos) << first.output;
            if (engine) {
                EXPECT_EQ(first.output.find(unsaved, told + 1), std::string::npos) << first.output;
            }
            const auto restored = run(dir, common + " -- --restore " + saved + " --simlimit 0.1");
            EXPECT_EQ(0, restored.status) << restored.output;
            EXPECT_EQ(expected, tubeLines(restored.output)) << restored.output;
            const size_t retold = restored.output.find(unsaved);
            EXPECT_EQ(engine, retold != std::string::npos) << restored.output;
            if (engine) {
                EXPECT_EQ(restored.output.find(unsaved, retold + 1), std::string::npos) << restored.output;
            }
        }
    }
}

// Core 1 held in reset through the test device's power controller while core 0 writes the device
// and raises an interrupt for it, saved inside the hold (at two points) and restored: core 1 stays
// held, takes nothing and boots again at the release, as in the unbroken run.  Saved while a reset of
// core 1 waits for it to stop waiting in WFI (at two points): the reset starts when it does, not at
// the restore.
TEST(Checkpoints, ACoreHeldInResetAtTheSaveIsHeldUntilItsRelease) {
    vltest::TempDir dir;
    const auto built = vltest::buildProgram(dir, "reset_hold_program.c", "hold.elf");
    ASSERT_EQ(0, built.status) << built.output;
    const std::string common = "-N 2 -a hold.elf -C globalcounter.non_arch_start_at_default=true";
    const Unbroken unbroken = runUnbroken(dir, common);
    ASSERT_EQ(8u, unbroken.lines.size()) << unbroken.output;
    ASSERT_EQ("TUBE CPU0: core 1 held; turns while held: 0", unbroken.lines[0]) << unbroken.output;
    ASSERT_EQ("TUBE CPU0: interrupts while held: 0", unbroken.lines[1]) << unbroken.output;
    ASSERT_EQ("TUBE CPU0: boots before the deferred reset: 2", unbroken.lines[3]) << unbroken.output;
    ASSERT_EQ("TUBE CPU0: core 1 boots: 3", unbroken.lines[4]) << unbroken.output;
    for (const char* at : {"0.0001", "0.0004", "0.0006", "0.0007"})
        expectRestoredAsUnbroken(dir, common, at, unbroken);
}

// 1 GiB of RAM written (loaded with --data, every MiB marked), saved and restored in a run that loads
// nothing there: the restored memory is the file byte for byte.  Under the sanitizers, whose every
// access costs several times as much, 64 MiB.
TEST(Checkpoints, AGibibyteOfWrittenRamSavesAndRestores) {
    const uint64_t bytes = uint64_t(vltest::kSanitized ? 64 : 1024) << 20;
    vltest::TempDir dir;
    const auto made = runCommand(
        "cd " + shellQuote(dir.path()) + " && mkdir saved && " + vltest::python() + " -c " +
        shellQuote("f = open('big.bin', 'wb')\nf.truncate(" + std::to_string(bytes) + ")\n" +
                   "for i in range(0, " + std::to_string(bytes) + ", 1 << 20):\n    f.seek(i); f.write(b'MiB %08x' % i)\n"));
    ASSERT_EQ(0, made.status) << made.output;
    const auto built = vltest::buildProgram(dir, "checkpoint_timer_program.c", "timer.elf");
    ASSERT_EQ(0, built.status) << built.output;
    const std::string common = "-N 1 -a timer.elf -C globalcounter.non_arch_start_at_default=true";
    const auto saved = run(dir, common + " --data sdram0=big.bin@0x10000000 -- --simlimit 0.00001 --save saved");
    ASSERT_EQ(0, saved.status) << saved.output;
    char dump[80];
    std::snprintf(dump, sizeof dump, " --dump sdram0=out.bin@0x10000000,0x%llx", static_cast<unsigned long long>(bytes));
    const auto restored = run(dir, common + " -- --restore saved" + dump);
    EXPECT_EQ(0, restored.status) << restored.output;
    EXPECT_FALSE(says(restored, "longer than")) << restored.output;
    EXPECT_EQ(0, runCommand("cmp " + shellQuote(dir.file("big.bin")) + " " + shellQuote(dir.file("out.bin"))).status);
    runCommand("rm -rf " + shellQuote(dir.file("out.bin")) + " " + shellQuote(dir.file("big.bin")) + " " +
               shellQuote(dir.file("saved")));
}

// A program that writes one word in each of 150,000 pages, no two of them neighbours (as many regions
// of the memory, some 9 MB of their list), saves at its end and restores: the restored run finds
// every word and the rest of each page as it was.  Under the sanitizers, whose every access costs
// several times as much, 4,096 pages.  The program's reads, run without a checkpoint on 64 pages,
// find what they look for.
TEST(Checkpoints, MemoryWrittenInManySeparatePagesSavesAndRestores) {
    const uint64_t pages = vltest::kSanitized ? 4096 : 150000;
    vltest::TempDir dir;
    auto built = vltest::buildProgram(dir, "checkpoint_pages_program.c", "unbroken.elf", "-DPAGES=64 -DUNBROKEN");
    ASSERT_EQ(0, built.status) << built.output;
    built = vltest::buildProgram(dir, "checkpoint_pages_program.c", "pages.elf", "-DPAGES=" + std::to_string(pages));
    ASSERT_EQ(0, built.status) << built.output;
    // The doublewords read: two of each page, and the rest of every 256th page.
    auto read = [](uint64_t count) { return 2 * count + 510 * ((count + 255) / 256); };
    const std::string options = " -C globalcounter.non_arch_start_at_default=true -- ";
    const auto unbroken = run(dir, "-N 1 -a unbroken.elf" + options);
    ASSERT_EQ(0, unbroken.status) << unbroken.output;
    ASSERT_EQ(tubeLines(unbroken.output),
              (std::vector<std::string>{"TUBE CPU0: pages written: 64",
                                        "TUBE CPU0: doublewords read: " + std::to_string(read(64)),
                                        "TUBE CPU0: doublewords that differ: 0"}))
        << unbroken.output;

    ASSERT_EQ(0, runCommand("mkdir " + shellQuote(dir.file("saved"))).status);
    const auto saved = run(dir, "-N 1 -a pages.elf" + options + "--save saved");
    ASSERT_EQ(0, saved.status) << saved.output;
    EXPECT_EQ(tubeLines(saved.output), std::vector<std::string>{"TUBE CPU0: pages written: " + std::to_string(pages)});
    EXPECT_FALSE(says(saved, "Warning")) << saved.output;
    std::ifstream data(dir.file("saved/Validation_Pexacore.sdram0-data"), std::ios::binary | std::ios::ate);
    EXPECT_GE(uint64_t(data.tellg()), pages * 4096); // and the program's own pages
    const auto restored = run(dir, "-N 1 -a pages.elf" + options + "--restore saved");
    EXPECT_EQ(0, restored.status) << restored.output;
    EXPECT_EQ(tubeLines(restored.output),
              (std::vector<std::string>{"TUBE CPU0: doublewords read: " + std::to_string(read(pages)),
                                        "TUBE CPU0: doublewords that differ: 0"}))
        << restored.output;
    runCommand("rm -rf " + shellQuote(dir.file("saved")));
}

// A checkpoint of 2 cores restored with 1 or 4 is refused, naming what differs, before anything runs,
// with an error line after the warnings; restored as saved (over the files of an older checkpoint of
// 4 cores), it runs, and the image given is told to be replaced.
TEST(Checkpoints, ARestoreIntoAnotherPlatformIsRefused) {
    vltest::TempDir dir;
    const auto built = vltest::buildProgram(dir, "checkpoint_timer_program.c", "timer.elf");
    ASSERT_EQ(0, built.status) << built.output;
    ASSERT_EQ(0, runCommand("mkdir " + shellQuote(dir.file("saved"))).status);
    const std::string options = " -a timer.elf -C globalcounter.non_arch_start_at_default=true -- ";
    // A checkpoint of 4 cores first: the 2-core one saved over it leaves core 2's and 3's files, which
    // the engine's list of what it saved tells apart.
    const auto older = run(dir, "-N 4" + options + "--simlimit 0.00001 --save saved");
    ASSERT_EQ(0, older.status) << older.output;
    const auto saved = run(dir, "-N 2" + options + "--simlimit 0.00001 --save saved");
    ASSERT_EQ(0, saved.status) << saved.output;
    ASSERT_TRUE(std::ifstream(dir.file("saved/Validation_Pexacore.cpu.cpu3-root")).good());
    const struct {
        const char* cores;
        const char* difference;
    } cases[] = {
        {"1", "holds Validation_Pexacore.cpu.cpu1, which this platform does not have"},
        {"4", "holds nothing of Validation_Pexacore.cpu.cpu2, Validation_Pexacore.cpu.cpu3, which this platform has"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cores);
        const auto refused = run(dir, std::string("-N ") + c.cores + options + "--restore saved");
        EXPECT_EQ(1, refused.status) << refused.output;
        EXPECT_TRUE(says(refused, "\nWarning: restore command failed: the checkpoint in 'saved' " +
                                      std::string(c.difference) + ": it was saved on another platform\n"))
            << refused.output;
        EXPECT_TRUE(says(refused, "\nError: restore failed: the checkpoint in 'saved' was not restored: the run does "
                                  "not start.\n"))
            << refused.output;
        EXPECT_TRUE(tubeLines(refused.output).empty()) << refused.output;
        EXPECT_FALSE(says(refused, "Simulation is started")) << refused.output;
    }
    const auto restored = run(dir, "-N 2" + options + "--restore saved");
    EXPECT_EQ(0, restored.status) << restored.output;
    EXPECT_TRUE(says(restored, "\nWarning: restore: the checkpoint's memory stands: the checkpoint in 'saved' replaces "
                               "what -a 'timer.elf' loaded wherever it holds memory, and its cores go on from where "
                               "they were saved.\n"))
        << restored.output;
    EXPECT_FALSE(says(restored, "Error")) << restored.output;
}

// The checkpoint's format version is the digest of the members every checkpoint holds, as the
// generator lists them from a save: the list kept beside the engine's checkpoint is what this build
// saves, and its digest is the version the engine's checkpoint carries.  A checkpoint of another
// version, or of a build before versions, is refused in one line that names both, before anything
// is restored.
TEST(Checkpoints, TheFormatVersionIsTheMembersDigestAndAnotherIsRefused) {
    const std::string members = vltest::sourceDir() + "/scx/host/checkpoint_members.txt";
    const auto listed = runCommand(vltest::python() + " -B " +
                                   shellQuote(vltest::sourceDir() + "/scripts/checkpoint_members.py") + " " +
                                   shellQuote(kExe) + " " + shellQuote(VL_DEFAULT_PROGRAM));
    ASSERT_EQ(0, listed.status) << listed.output;
    EXPECT_TRUE(listed.output == vltest::readFile(members))
        << "The checkpoints' members are not those of scx/host/checkpoint_members.txt.  Write the list anew "
           "(its digest is the format version, which tells this build's checkpoints from the others'):\n"
           "    scripts/checkpoint_members.py build/release/bin/Validation_Pexacore "
           "build/release/bin/default_program.elf > scx/host/checkpoint_members.txt\nWhat it lists now:\n"
        << listed.output;

    vltest::TempDir dir;
    const auto digest = runCommand("sha256sum " + shellQuote(members));
    ASSERT_EQ(0, digest.status) << digest.output;
    const std::string format = digest.output.substr(0, 8);
    ASSERT_EQ(0, runCommand("mkdir " + shellQuote(dir.file("saved"))).status);
    const std::string options = "-N 2 -C elfloader.elf=" + shellQuote(VL_DEFAULT_PROGRAM) + " -- ";
    const auto saved = run(dir, options + "--simlimit 0.00001 --save saved");
    ASSERT_EQ(0, saved.status) << saved.output;
    const std::string root = vltest::readFile(dir.file("saved/SIMULATIONENGINE-root"));
    const std::string member = "\"format\" : \"" + format + "\"";
    const size_t at = root.find(member);
    ASSERT_NE(at, std::string::npos) << root;

    const std::string other = format[0] == '0' ? "1" + format.substr(1) : "0" + format.substr(1);
    const struct {
        const char* name;
        std::string replacement; // of the format member
        std::string reason;
    } cases[] = {
        {"other", "\"format\" : \"" + other + "\"", "its format is " + other + ", this build's is " + format},
        {"older", "\"formerly\" : \"\"", "it has no format version, this build's is " + format},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, runCommand("cp -r " + shellQuote(dir.file("saved")) + " " + shellQuote(dir.file(c.name))).status);
        std::string text = root;
        text.replace(at, member.size(), c.replacement);
        std::ofstream(dir.file(std::string(c.name) + "/SIMULATIONENGINE-root"), std::ios::trunc) << text;
        const auto refused = run(dir, options + "--restore " + c.name);
        EXPECT_EQ(1, refused.status) << refused.output;
        const std::string line = "\nWarning: restore command failed: the checkpoint in '" + std::string(c.name) +
                                 "' was written by another build: " + c.reason + "\n";
        EXPECT_TRUE(says(refused, line)) << refused.output;
        const size_t first = refused.output.find("restore command failed");
        EXPECT_EQ(refused.output.find("restore command failed", first + 1), std::string::npos) << refused.output;
        EXPECT_TRUE(says(refused, "\nError: restore failed: the checkpoint in '" + std::string(c.name) +
                                      "' was not restored: the run does not start.\n"))
            << refused.output;
        EXPECT_TRUE(tubeLines(refused.output).empty()) << refused.output;
    }
    const auto restored = run(dir, options + "--restore saved --simlimit 0.00001");
    EXPECT_EQ(0, restored.status) << restored.output;
}

} // namespace checkpointstest
