// The whole start-up path through the platform executable built over the test platform: the help,
// the version, the errors of the command line, the exit-code rules and the stop signals, with the
// shell as the judge of the exit status.

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vltest::runCommand;
using vltest::shellQuote;

const std::string kExe = STARTUP_TEST_PLATFORM;

// Runs the executable in a fresh directory with the environment prefix; stdout only unless both.
vltest::CommandResult run(const vltest::TempDir& dir, const std::string& arguments,
                          const std::string& env = "", bool withStderr = true) {
    return runCommand("cd " + shellQuote(dir.path()) + " && " + env + " " + shellQuote(kExe) + " " +
                      arguments + (withStderr ? "" : " 2>/dev/null"));
}

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(StartupExecutable, PrintsTheExactHelpAndEndsWithZero) {
    vltest::TempDir dir;
    std::string expected = vltest::readFile(vltest::sourceDir() + "/tests/platform/platform_help.txt");
    expected.replace(expected.find("PROGRAM"), 7, "startup_test_platform");
    const auto result = run(dir, "--help", "", false);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(expected, result.output);
}

// platform_help.txt is what platform_help.py writes from the option table and the help layout.
TEST(StartupExecutable, TheExpectedHelpIsWhatTheGeneratorWrites) {
    const vltest::CommandResult generated = vltest::runCommand(
        vltest::python() + " " + vltest::shellQuote(vltest::sourceDir() + "/tests/platform/platform_help.py"));
    ASSERT_EQ(generated.status, 0) << generated.output;
    EXPECT_EQ(generated.output, vltest::readFile(vltest::sourceDir() + "/tests/platform/platform_help.txt"));
}

TEST(StartupExecutable, VersionPrintsTheBannerWithoutSimulating) {
    vltest::TempDir dir;
    const auto result = run(dir, "--version", "VLTEST_STARTUP_MODE=codes:9");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_TRUE(contains(result.output, "Copyright")) << result.output;
    EXPECT_FALSE(contains(result.output, "Simulation is started")) << result.output;
}

struct BadCommandLine {
    const char* arguments;
    const char* message;
    bool help; // the help follows the message
};

TEST(StartupExecutable, ABadCommandLineEndsWithOne) {
    vltest::TempDir dir;
    dir.write("bad.cfg", "this line is no assignment\n");
    const BadCommandLine cases[] = {
        {"--bogus", "startup_test_platform: unrecognized option `--bogus'\n", true},
        {"--num-cpus 4x", "--num-cpus: Invalid number of CPUs (4x)\n", true},
        {"--help --bogus", "startup_test_platform: unrecognized option `--bogus'\n", true},
        {"--tolvi-port 8000", "unrecognized option `--tolvi-port'", true},
        {"-C cpu.NUM_CORES",
         "startup_test_platform: --parameter: error in parameter specification, format is: "
         "INST.PARAM=VALUE.\n",
         false},
        {"-C nothing.here=1", "--parameter: parameter nothing.here not set\n", false},
        {"-f missing.cfg", "startup_test_platform: --config-file: file missing.cfg does not exist\n", false},
        {"-f bad.cfg", "", false},
        {"--cyclelimit 1x", "startup_test_platform: --cyclelimit: invalid value.\n", false},
        {"-T 2s", "startup_test_platform: --timelimit: invalid value.\n", false},
        {"--dump f@0x0", "startup_test_platform: --dump: no size value is given\n", false},
        {"--dump f", "startup_test_platform: --dump: no address and size is given\n", false},
        {"--dump f@S:0x0,1z", "startup_test_platform: --dump: invalid size value 1z\n", false},
        {"-b x:0x100", "startup_test_platform: --break: invalid thread ID x\n", false},
        // A symbol's name is taken (looked up when the run starts); what is neither number nor name is not.
        {"-b 0x10g", "startup_test_platform: --break: invalid address value 0x10g\n", false},
        {"-b 'a-b'", "startup_test_platform: --break: invalid address value a-b\n", false},
        {"--start 0x10g", "startup_test_platform: --start: invalid address value 0x10g\n", false},
        {"--start -1", "startup_test_platform: --start: invalid address value -1\n", false},
        {"--data d.bin", "startup_test_platform: --data: no address value is given.\n", false},
        {"--data d.bin@zzz", "startup_test_platform: --data: invalid address value zzz\n", false},
        {"--data d.bin@Secure:1180591620717411303424",
         "startup_test_platform: --data: invalid address value 1180591620717411303424\n", false},
        {"--data d.bin@-1", "startup_test_platform: --data: invalid address value -1\n", false},
        {"--data .@0x0", "startup_test_platform: '.': data file is not a regular file (a directory)\n", false},
        {"--dump f@0x0,0x1g", "startup_test_platform: --dump: invalid size value 0x1g\n", false},
        {"--dump f@,0x10", "startup_test_platform: --dump: invalid address value \n", false},
        {"--dump f@0x10000000000000000,1", "startup_test_platform: --dump: invalid address value 0x10000000000000000\n",
         false},
        {"--dump f@0xFFFFFFFFFFFFFFFF,2",
         "startup_test_platform: --dump: address range 0xFFFFFFFFFFFFFFFF,2 goes past the end of the address space\n",
         false},
        {"-a missing.elf", "startup_test_platform: 'missing.elf': application file not found\n", false},
    };
    for (const BadCommandLine& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto result = run(dir, c.arguments);
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_TRUE(contains(result.output, c.message)) << result.output;
        EXPECT_EQ(c.help, contains(result.output, "Usage: startup_test_platform [OPTION]")) << result.output;
        EXPECT_FALSE(contains(result.output, "Simulation is started")) << result.output;
    }
}

TEST(StartupExecutable, ListsAndDumpsParametersAndEndsWithZero) {
    vltest::TempDir dir;
    auto result = run(dir, "-C periph.label='x y' --list-params --dump-params", "", false);
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(contains(result.output, "periph.label=x y")) << result.output;
    EXPECT_TRUE(vltest::readFile(dir.file("parameter_list.json")).empty());

    result = run(dir, "--dump-params");
    EXPECT_EQ(0, result.status) << result.output;
    const auto json =
        runCommand(vltest::python() + " -c 'import json,sys; d=json.load(open(sys.argv[1])); print(type(d).__name__)' " +
                   shellQuote(dir.file("parameter_list.json")));
    EXPECT_EQ(0, json.status) << json.output;

    result = run(dir, "-l -o " + shellQuote(dir.file("no/such/dir/list.txt")));
    EXPECT_EQ(1, result.status);
    EXPECT_TRUE(contains(result.output, ": --output: cannot open file for writing '")) << result.output;
}

// The instruction trace is built in: -t adds it, and its parameters are listed under its instance.
TEST(StartupExecutable, TheInstructionTraceListsItsParameters) {
    vltest::TempDir dir;
    auto result = run(dir, "-t --list-params", "", false);
    EXPECT_EQ(0, result.status);
    int listed = 0;
    for (const std::string& line : vltest::splitLines(result.output))
        if (line.rfind("TRACE.bervix.", 0) == 0) ++listed;
    EXPECT_EQ(40, listed) << result.output;
    // The 64-bit layer's own switches, and the width it publishes.
    EXPECT_TRUE(contains(result.output, "TRACE.bervix.loadstore-display-width=8 ")) << result.output;
    EXPECT_TRUE(contains(result.output, "default = '0x0'    : Trace GICv3 communications between cores and "
                                        "distributor. Bitfield; 1 = trace CPU; 2 = trace RD0; 4 = trace internal\n"))
        << result.output;
    EXPECT_TRUE(contains(result.output, "TRACE.bervix.quantum-size=10000 ")) << result.output;
    EXPECT_TRUE(contains(result.output, "TRACE.bervix.trace-file= ")) << result.output;
    result = run(dir, "--list-params", "", false);
    EXPECT_FALSE(contains(result.output, "TRACE.bervix.")) << result.output;
}

// Output that cannot be written, and a malformed instance pattern, end the run with 1 and a message.
TEST(StartupExecutable, FailuresInsideTheRunEndWithOne) {
    vltest::TempDir dir;
    const std::string app = dir.write("app.elf", "x");
    const struct {
        std::string arguments;
        const char* message;
    } cases[] = {
        {"-l -o /dev/full", ": --output: cannot write to '/dev/full': No space left on device\n"},
        {"-l > /dev/full", ": --output: cannot write to 'standard output': No space left on device\n"},
        {"--help > /dev/full", "error writing the help to standard output: No space left on device\n"},
        {"--list-instances -o /dev/full", "Failed to write output stream /dev/full: No space left on device"},
        // Standard output cannot take the report either: it goes to standard error.
        {"--list-instances > /dev/full",
         "Error: list instance error: Fatal Error: Failed to write output stream standard output: No space left on "
         "device\n"},
        {"--dump core0=/dev/full@0x0,0x10", "Failed to write memory dump to file '/dev/full': No space left on device\n"},
        {"--dump core0=d.out@Nowhere:0x0,0x10",
         "Failed to dump memory from instance 'Validation_Pexacore.core0': memory space 'Nowhere' is not found"},
        {"--data core0=" + shellQuote(app) + "@Nowhere:0x0", "memory space not found: 'Nowhere'"},
        {"--data nosuch=" + shellQuote(app) + "@0x0", "target instance not found: 'Validation_Pexacore.nosuch'"},
        {"-a " + shellQuote("core*[=" + app),
         "'Validation_Pexacore.core*[': In GlobStyleMatch(): Runaway ']' in pattern"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto result = run(dir, c.arguments);
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_TRUE(contains(result.output, c.message)) << result.output;
        EXPECT_FALSE(contains(result.output, "uncaught exception")) << result.output;
    }
}

// The start-up's log at verbosity 500 shows the environment the engine was created in.
TEST(StartupExecutable, PublishesThePluginListAndTheEnvironmentDefaults) {
    vltest::TempDir dir;
    const std::string verbose = "VL_SCX_VERBOSITY_LEVEL=500 VL_PLUGINS=Mine=/m.so ";
    auto result = run(dir, "--no-dap-plugin -t --plugins P=/p.so -l", verbose);
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(contains(result.output,
                         "VL_PLUGINS=Mine=/m.so;ArchMsg=<<internal><ArchMsgTrace_GetCAInterface>>;"
                         "Crypto=<<quiet>><<exec_path>>Crypto.so;"
                         "ScalableVectorExtension=<<quiet>><<exec_path>>ScalableVectorExtension.so;P=/p.so;"
                         "bervix=<<internal><BervixTrace_GetCAInterface>>\n"))
        << result.output;
    for (const char* line :
         {"VELORA_AUTO_SYNC=0\n", "VELORA_DISABLE_NON_DMI_AUTO_SYNC=1\n",
          "VELORA_DISABLE_GENERIC_TIMERS_AUTO_SYNC=1\n", "VELORA_DISABLE_BARRIER_AUTO_SYNC=1\n",
          "VELORA_DISABLE_TA=0\n", "VL_SCX_DISABLE_REBO_PROXYING=0\n"})
        EXPECT_TRUE(contains(result.output, line)) << line;

    // Only "1" keeps the instruction-prefetch plug-in away.
    const std::string prefetch = "loadPlugin('InstPrefetch=<<internal><InstPrefetch>>')";
    EXPECT_TRUE(contains(result.output, prefetch));
    result = run(dir, "-l", verbose + "VELORA_DISABLE_TA=1");
    EXPECT_FALSE(contains(result.output, prefetch));
    result = run(dir, "-l", verbose + "VELORA_DISABLE_TA=yes");
    EXPECT_TRUE(contains(result.output, prefetch));
}

TEST(StartupExecutable, PluginListsReachThePluginHost) {
    vltest::TempDir dir;
    // The platform's own plug-ins are built in (left out while not linked) or quiet.
    const auto plain = run(dir, "2>&1 >/dev/null");
    EXPECT_EQ(0, plain.status);
    EXPECT_FALSE(contains(plain.output, "When loading plugin")) << plain.output;
    auto result = run(dir, "2>&1 >/dev/null", "VL_PLUGINS='x=<<quiet>>missing.so'");
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(plain.output, result.output);

    // The loader's message as Python's ctypes reports it.
    const auto loader = runCommand("cd " + shellQuote(dir.path()) +
                                   " && " + vltest::python() + " -c 'import ctypes\ntry:\n ctypes.CDLL(\"missing.so\")\n"
                                   "except OSError as e:\n print(e)'");
    ASSERT_EQ(0, loader.status);
    result = run(dir, "--plugins P=/p.so 2>&1 >/dev/null", "VL_PLUGINS='x=missing.so'");
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(1, occurrences(result.output, "When loading plugin \"missing.so\":\nError loading plugin: " +
                                                loader.output))
        << result.output;
    EXPECT_EQ(1, occurrences(result.output, "When loading plugin \"/p.so\":\nError loading plugin: /p.so: ")) << result.output;
    EXPECT_FALSE(contains(result.output, "no plug-in host")) << result.output;
}

#ifdef VLTEST_HOST_PLUGIN
// A plug-in library from VL_PLUGINS: its parameter set on the command line, its three registration
// phases, one release at the end.
TEST(StartupExecutable, APluginFromTheListRunsWithItsParameters) {
    vltest::TempDir dir;
    const auto result =
        run(dir, "-C TRACE.t.p=5 2>&1",
            "VLTEST_HOST_PLUGIN_PRINT=1 VL_PLUGINS_VERBOSE=1 VL_PLUGINS=" + shellQuote(std::string("t=") + VLTEST_HOST_PLUGIN));
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_EQ(1, occurrences(result.output, "Registering plug-in 'TRACE.t'.\n")) << result.output;
    EXPECT_EQ(3, occurrences(result.output, "Successfully registered plugin \"TRACE.t\" with simulation.\n"))
        << result.output;
    // What the plug-in saw, printed at its release: the values by its own ids (7 trace-file, 8 p,
    // 9 flag), RegisterSimulation once (phase 8, with the system trace: no traced component here),
    // Release once.
    EXPECT_EQ(1, occurrences(result.output, "GetCAInterface\nInstantiate TRACE.t 7=out.log 8=5 9=0\n"
                                            "TRACE.t RegisterSimulation registry traces 0/0\nTRACE.t Release\n"))
        << result.output;
}
#endif

// The built-in prefetch plug-ins: the instruction prefetcher on every run, the data prefetcher when
// listed.  Without cores that take their factories both register and stay passive; a run without
// the verbose switch says nothing of them.
TEST(StartupExecutable, ThePrefetchPluginsRegisterAndStayPassive) {
    vltest::TempDir dir;
    auto result = run(dir, "-C DataPrefetch.d.cores=5 2>&1",
                      "VL_PLUGINS_VERBOSE=1 VL_PLUGINS='d=<<internal><DataPrefetch>>'");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_EQ(1, occurrences(result.output, "Registering plug-in 'InstPrefetch.InstPrefetch'.\n")) << result.output;
    EXPECT_EQ(1, occurrences(result.output, "Registering plug-in 'DataPrefetch.d'.\n")) << result.output;
    for (const char* name : {"InstPrefetch.InstPrefetch", "DataPrefetch.d"})
        EXPECT_EQ(3, occurrences(result.output, std::string("Successfully registered plugin \"") + name +
                                                    "\" with simulation.\n"))
            << result.output;
    EXPECT_FALSE(contains(result.output, "ERROR")) << result.output;

    result = run(dir, "2>&1");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_FALSE(contains(result.output, "lug")) << result.output;
}

// Long options with "=" or the next word, abbreviations and short clusters reach the scx command line.
TEST(StartupExecutable, TranslatedOptionsTakeEffect) {
    vltest::TempDir dir;
    const auto result =
        run(dir, "--para=periph.label=abc -qlC core1.freq=0x20 --outp " + shellQuote(dir.file("l.txt")), "",
            false);
    EXPECT_EQ(0, result.status) << result.output;
    const std::string listing = vltest::readFile(dir.file("l.txt"));
    EXPECT_TRUE(contains(listing, "\nperiph.label=abc ")) << listing;
    EXPECT_TRUE(contains(listing, "\ncore1.freq=0x20 ")) << listing;
}

struct ExitCase {
    const char* mode; // VLTEST_STARTUP_MODE, empty: none
    const char* arguments;
    int status;
};

TEST(StartupExecutable, ExitCodeRules) {
    vltest::TempDir dir;
    const ExitCase cases[] = {
        {"", "", 0},
        {"error", "", 1},
        {"throw", "", 1},
        {"codes:3", "", 3},
        {"codes:3,7", "", 7},
        {"codes:7,3", "", 7},
        {"codes:-5", "", 0},
        {"codes:256", "", 255}, // the OS would keep 0 of 256
        {"codes:70000", "", 255},
        {"codes:3", "--disable-model-exitcode", 0},
        {"codes:3", "--version", 0},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.arguments);
        const std::string env = *c.mode ? std::string("VLTEST_STARTUP_MODE=") + c.mode : "";
        const auto result = run(dir, c.arguments, env);
        EXPECT_EQ(c.status, result.status) << result.output;
    }
}

// Every debug target gets its own call log, a document xmllint takes; the run says how many there
// are and in which directory (before, it said nothing of them).
TEST(StartupExecutable, ReboLogWritesOneValidLogPerTarget) {
    vltest::TempDir dir;
    const auto result = run(dir, "--rebo-log");
    EXPECT_EQ(0, result.status) << result.output;
    const vltest::CommandResult logs = runCommand("cd " + shellQuote(dir.path()) + " && ls REBOlog-*.xml");
    ASSERT_EQ(0, logs.status) << logs.output;
    const vltest::CommandResult lint =
        runCommand("cd " + shellQuote(dir.path()) + " && xmllint --noout REBOlog-*.xml");
    EXPECT_EQ(0, lint.status) << lint.output;
    // One file per target: no instance name twice.
    const vltest::CommandResult twice = runCommand(
        "cd " + shellQuote(dir.path()) + " && ls REBOlog-*.xml | sed 's/-[0-9]*\\.xml$//' | sort | uniq -d");
    EXPECT_EQ("", twice.output) << logs.output;
    const vltest::CommandResult where = runCommand("cd " + shellQuote(dir.path()) + " && pwd -P");
    const std::string files = std::to_string(vltest::splitLines(logs.output).size());
    EXPECT_TRUE(contains(result.output, "Info: REBO call log: " + files + " files, one per target (REBOlog-"))
        << result.output;
    EXPECT_TRUE(contains(result.output, "xml, ...), in " + where.output)) << result.output;
}

TEST(StartupExecutable, ExceptionsOutOfTheRunAreReported) {
    vltest::TempDir dir;
    const auto result = run(dir, "", "VLTEST_STARTUP_MODE=throw VL_SCX_DISABLE_NON_DEFAULT_SYSC_ACTIONS=1");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_TRUE(contains(result.output, "ERROR: uncaught exception occurred. Exception message follows:\n"))
        << result.output;
    EXPECT_TRUE(contains(result.output, "thrown by the test platform")) << result.output;
}

// The run is stopped from a shell script; the shell reports 130 for an end by SIGINT.
TEST(StartupExecutable, StopSignals) {
    vltest::TempDir dir;
    // Each signal goes out once the run shows it is where the signal is meant to find it: spinning
    // (its handlers are in place), or ending after the first signal.
    const std::string start = "cd " + shellQuote(dir.path()) +
                              " || exit 1; until_file() { for i in $(seq 1 600); do [ -e \"$1\" ] && return 0; "
                              "sleep 0.05; done; return 1; }; ";
    const std::string exe = shellQuote(kExe);

    auto result = runCommand(start + "VLTEST_STARTUP_MODE=spin " + exe +
                             " & pid=$!; until_file spinning; kill -INT $pid; "
                             "wait $pid; echo status=$?");
    EXPECT_TRUE(contains(result.output, "status=130")) << result.output;
    EXPECT_EQ(1, occurrences(result.output, "\nStopping simulation...\n\n")) << result.output;
    EXPECT_FALSE(contains(result.output, "Terminating simulation")) << result.output;

    for (const char* signal : {"INT", "TERM"}) {
        SCOPED_TRACE(signal);
        const bool quiet = std::string(signal) == "TERM";
        result = runCommand(start + "rm -f spinning ending; VLTEST_STARTUP_MODE=spin-slow-exit " + exe +
                            (quiet ? " --quiet" : "") + " & pid=$!; until_file spinning; kill -" + signal +
                            " $pid; until_file ending; kill -" + signal + " $pid; wait $pid; echo status=$?");
        EXPECT_TRUE(contains(result.output, quiet ? "status=143" : "status=130")) << result.output;
        if (quiet) {
            EXPECT_FALSE(contains(result.output, "Stopping simulation")) << result.output;
            EXPECT_FALSE(contains(result.output, "Terminating simulation")) << result.output;
        } else {
            EXPECT_TRUE(contains(result.output, "\nStopping simulation...\n\n")) << result.output;
            EXPECT_TRUE(contains(result.output, "\nSimulation received signal 2\nTerminating simulation...\n\n"))
                << result.output;
        }
    }
}

// A dump that would run for hours ends on the first stop signal that comes while it is written; the
// process ends with the signal, as a run stopped by one does, and leaves no part of the dump.  (The
// signal is sent as soon as the dump's new file is there: waiting for big.bin itself, which appears
// only when the dump is whole, let the dump fill the disk for a minute.)
TEST(StartupExecutable, AStopSignalEndsADumpInProgress) {
    vltest::TempDir dir;
    // cd first on its own: the loop that waits for the file runs in this shell, not the background one.
    const auto result = runCommand("cd " + shellQuote(dir.path()) + " || exit 1; " + shellQuote(kExe) +
                                   " --dump core0=big.bin@0x0,0x10000000000 & pid=$!; "
                                   "for i in $(seq 1 1200); do ls -A | grep -q big.bin && break; sleep 0.05; done; "
                                   "kill -TERM $pid; wait $pid; echo status=$?; ls -A");
    EXPECT_TRUE(contains(result.output, "status=143\n")) << result.output;
    EXPECT_TRUE(contains(result.output, "Memory dump to file 'big.bin' stopped by a signal after 0x")) << result.output;
    EXPECT_FALSE(contains(result.output, "big.bin.part")) << "no part of the dump is left: " << result.output;
}

// The debug server as a debugger meets it, with curl as the client: the ping, the registry holding
// the global instance and the engine, the engine's simulation time in picoseconds and a shutdown that
// ends the run.  With the server, the run waits for the debugger instead of starting.
TEST(StartupExecutable, TheDebugServerAnswersCurlAndEndsTheRunOnRequest) {
    vltest::TempDir dir;
    const std::string check =
        vltest::python() + " " + shellQuote(vltest::sourceDir() + "/tests/platform/tolvi_server_check.py") + " ";
    const struct {
        std::string env;
        std::string arguments;
        bool remoteWarning;
        bool running; // the command line's debug switches decide whether the run waits
    } cases[] = {
        {"", "--tolvi-server --print-port-number", false, false},
        // The environment alone starts it; "yes" is true, and remote peers without a token are warned of.
        {"TOLVI_ALLOW_REMOTE_CONNECTION=yes TOLVI_PRINT_PORT_NUMBER=0x1", "", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env + c.arguments);
        const auto result =
            runCommand("cd " + shellQuote(dir.path()) + " && env -u TOLVI_TCP_ACCESS_TOKEN " + c.env +
                       " VLTEST_STARTUP_MODE=spin " + check + shellQuote(kExe) + " " + c.arguments);
        EXPECT_EQ(0, result.status) << result.output;
        EXPECT_TRUE(contains(result.output, "\n5\n")) << result.output;
        EXPECT_TRUE(contains(result.output, R"({"instId": 0, "instName": "framework.GlobalInstance"})"))
            << result.output;
        EXPECT_TRUE(contains(result.output, R"({"instId": 1, "instName": "framework.SimulationEngine"})"))
            << result.output;
        EXPECT_TRUE(contains(result.output, R"("tickHz": 1000000000000)")) << result.output;
        EXPECT_TRUE(contains(result.output, c.running ? R"("running": true)" : R"("running": false)"))
            << result.output;
        EXPECT_TRUE(contains(result.output, "\nnull\nstatus 0\n")) << result.output;
        EXPECT_EQ(1, occurrences(result.output, "Tolvi server started listening to port ")) << result.output;
        EXPECT_EQ(c.remoteWarning, contains(result.output, "remote peers are not authenticated"))
            << result.output;
    }
}

TEST(StartupExecutable, TolviServerSwitchesThatStartNothing) {
    vltest::TempDir dir;
    // A help request prints the help and ends the run with 1.
    auto result = run(dir, "--tolvi-connect help");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_TRUE(contains(result.output, "TCP server not started because \"help\" was specified"))
        << result.output;
    EXPECT_TRUE(contains(result.output, "tcpserver[,port=PORT][,endport=ENDPORT][,allowRemote]"))
        << result.output;
    EXPECT_FALSE(contains(result.output, "Simulation is started")) << result.output;
    // TOLVI_START_SERVER decides over the remote switch: no server, and the run goes on by itself.
    result = run(dir, "", "TOLVI_START_SERVER=0 TOLVI_ALLOW_REMOTE_CONNECTION=1 TOLVI_PRINT_PORT_NUMBER=1");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_FALSE(contains(result.output, "Tolvi server started")) << result.output;
}

} // namespace
