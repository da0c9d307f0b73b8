// The call logs and the plug-in options of the simulator's executable over the real platform, as a
// user meets them: logs on a full disk (a small tmpfs in a mount namespace of its own), the logs'
// names with and without a remote debugger, plug-in entries that name no built-in plug-in, and the
// option that lets plug-ins be debugged.  The shell, xmllint and a Python debugger are the judges.

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace logspluginstest {

namespace {

using vltest::runCommand;
using vltest::shellQuote;

const std::string kExecutable = VALIDATION_PEXACORE;
const std::string kProgramArguments =
    "-a " + shellQuote(VL_DEFAULT_PROGRAM) + " -C globalcounter.non_arch_start_at_default=true";

int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

bool hasDefaultProgram() {
    return bool(std::ifstream(VL_DEFAULT_PROGRAM));
}

// The first and only call log write that fails is reported with the system's reason and fails the
// run; the program itself still runs to its end.
TEST(LogsAndPluginsExecutable, CallLogsOnAFullDiskEndTheRunWithOneMessage) {
    if (!hasDefaultProgram()) GTEST_SKIP() << "no default program: the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    const std::string full = dir.file("full");
    ASSERT_EQ(runCommand("mkdir " + shellQuote(full)).status, 0);
    // A mount namespace of the test's own (as root, or in a user namespace) holds the small file system.
    const std::string mount = "mount -t tmpfs -o size=64k tmpfs " + shellQuote(full);
    if (runCommand("unshare -rm sh -c " + shellQuote(mount)).status != 0)
        GTEST_SKIP() << "no mount namespace with a tmpfs of our own here";
    const auto result = runCommand("unshare -rm sh -c " +
                                   shellQuote(mount + " && cd " + shellQuote(full) + " && exec " +
                                              shellQuote(kExecutable) + " " + kProgramArguments + " -L"));
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_EQ(countOf(result.output, "Error:"), 1) << result.output;
    EXPECT_EQ(countOf(result.output, "Error: call log error: Failed to write call log 'REBOlog-"), 1)
        << result.output;
    EXPECT_EQ(countOf(result.output, ".xml': No space left on device\n"), 1) << result.output;
    EXPECT_EQ(countOf(result.output, "core 0: all 4 cores passed"), 1) << result.output;
}

// A core's call log is named as debuggers know the core, whether the engine's debug set-up or the
// remote server's plug-in makes it: once without a debug server, once with a remote debugger (the
// calls of tests/platform/rebo_calls_check.py).  No log carries the subsystem's name before a
// target's.
TEST(LogsAndPluginsExecutable, ACoresCallLogIsNamedAsDebuggersKnowTheCore) {
    if (!hasDefaultProgram()) GTEST_SKIP() << "no default program: the aarch64 cross compiler is missing";
    const std::string remoteDebugger =
        vltest::python() + " -B " + shellQuote(vltest::sourceDir() + "/tests/platform/rebo_calls_check.py") + " " +
        shellQuote(kExecutable) + " " + shellQuote(VL_DEFAULT_PROGRAM) +
        " -C globalcounter.non_arch_start_at_default=true --rebo-log";
    const std::string plainRun = shellQuote(kExecutable) + " " + kProgramArguments + " -L";
    for (const std::string& command : {plainRun, remoteDebugger}) {
        SCOPED_TRACE(command);
        vltest::TempDir dir;
        const auto result = runCommand("cd " + shellQuote(dir.path()) + " && " + command);
        ASSERT_EQ(result.status, 0) << result.output;
        const std::string in = "cd " + shellQuote(dir.path()) + " && ";
        EXPECT_EQ(runCommand(in + "ls REBOlog-cpu.cpu0-*.xml | wc -l").output, "1\n") << result.output;
        EXPECT_EQ(runCommand(in + "ls | grep -c '^REBOlog-Validation_Pexacore\\.'").output, "0\n");
        EXPECT_EQ(runCommand(in + "ls REBOlog-cpu.cpu1-*.xml | wc -l").output, "1\n");
        const auto lint = runCommand(in + "xmllint --noout REBOlog-cpu.cpu0-*.xml");
        EXPECT_EQ(lint.status, 0) << lint.output;
    }
}

// An internal plug-in entry names one of the built-in entry points or is refused: any other symbol of
// the program (a C library function) is not called as one.  The run goes on without it, as it does
// after any plug-in that cannot be loaded.
TEST(LogsAndPluginsExecutable, OnlyBuiltinEntryPointsAreTakenAsInternalPlugins) {
    for (const std::string name : {"printf", "abort", "ArchMsgTrace"}) {
        SCOPED_TRACE(name);
        vltest::TempDir dir;
        const auto result = runCommand("cd " + shellQuote(dir.path()) + " && " + shellQuote(kExecutable) +
                                       " --list-instances --plugins '<<internal><" + name + ">>'");
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(countOf(result.output,
                          "When loading plugin \"<<internal><" + name + ">>\":\n\"" + name +
                              "\" is not a built-in plug-in; they are REBOIPCRemoteConnection, "
                              "CPIPerClass, InstPrefetch, DataPrefetch, ArchMsgTrace_GetCAInterface, "
                              "BervixTrace_GetCAInterface, DAPValPlugin_GetCAInterface.\n"),
                  1)
            << result.output;
        EXPECT_EQ(countOf(result.output, "# Instance  0: Validation_Pexacore "), 1) << result.output;
    }
}

// -D is --allow-debug-plugin, which makes a plug-in's debug face (the trace plug-in's, -t) a target;
// --no-dap-plugin, without a letter, still drops the DAP validation plug-in.  The register listing
// passes over the face, which has no registers, and lists the cores'.
TEST(LogsAndPluginsExecutable, TheLetterDIsTheDebugPluginOption) {
    struct Case {
        std::string arguments;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    };
    const Case cases[] = {
        {"--help", {"\n-D, --allow-debug-plugin ", "\n    --no-dap-plugin "}, {"-D, --no-dap-plugin"}},
        {"-t --list-instances", {": Validation_Pexacore.cpu.cpu0 "}, {"TRACE.bervix"}},
        {"-t -D --list-instances", {": TRACE.bervix "}, {}},
        {"-t --allow-debug-plugin --list-instances", {": TRACE.bervix "}, {}},
        {"-t -D --list-regs",
         {"\n# Instance TRACE.bervix (TRACE.bervix)\n",
          "\n# Instance Validation_Pexacore.cpu.cpu3 (Pexa-A)\n## targetFeatures.nrRegisterGroups=1\n"},
         {"Error"}},
        {"-D --list-params", {"\nDEBUG.DAPValPlugin.object-file="}, {}},
        {"--no-dap-plugin --list-params", {"\nTRACE.ArchMsg.trace-file="}, {"DAPValPlugin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        vltest::TempDir dir;
        const auto result =
            runCommand("cd " + shellQuote(dir.path()) + " && " + shellQuote(kExecutable) + " " + c.arguments);
        EXPECT_EQ(result.status, 0) << result.output;
        for (const std::string& text : c.shown)
            EXPECT_EQ(countOf(result.output, text), 1) << text << "\n" << result.output;
        for (const std::string& text : c.hidden)
            EXPECT_EQ(countOf(result.output, text), 0) << text << "\n" << result.output;
    }
    EXPECT_EQ(countOf(runCommand(shellQuote(kExecutable) + " --help").output, "-D,"), 1);
}

} // namespace

} // namespace logspluginstest
