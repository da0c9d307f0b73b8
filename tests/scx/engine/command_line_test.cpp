// The scx programming interface and command line over the test platform, in process.  Every case
// builds its own engine and subsystem (one kernel elaboration per process, one case per process
// under ctest); errors end the process, so they are death tests.

#include "scx/engine/command_line.h"
#include "scx/engine/evs_module.h"
#include "scx/engine/simconfig.h"
#include "scx/host/simcontroller.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/scx/test_platform/test_platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <list>
#include <string>
#include <vector>

namespace {

class ScxCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        ::testing::FLAGS_gtest_death_test_style = "threadsafe";
        scx::scx_initialize("Validation_Pexacore", scx::default_simcontroller());
        scx::scx_set_single_evs();
        module_ =
            new scx::scx_evs_module("Validation_Pexacore", new vltest::TestPlatformFactory(), "scx_evs_test");
    }

    // The argument vector stays alive for the parser.
    char** argv(const std::vector<std::string>& words) {
        words_.emplace_back(words);
        words_.back().insert(words_.back().begin(), "/bin/vp");
        std::vector<char*>& result = argvs_.emplace_back();
        for (std::string& word : words_.back())
            result.push_back(&word[0]);
        result.push_back(nullptr);
        return result.data();
    }

    void parse(const std::vector<std::string>& words) {
        scx::scx_parse_command_line(int(words.size() + 1), argv(words), nullptr, false);
    }

    scx::scx_evs_module* module_ = nullptr;
    std::list<std::vector<std::string>> words_;
    std::list<std::vector<char*>> argvs_;
};

struct Refusal {
    std::vector<std::string> words;
    const char* message; // regular expression over standard error
};

// Ports outside 1..65535 are refused instead of being cut to their low 16 bits.
TEST_F(ScxCommandLine, RefusesBadPortsAndUnknownOptions) {
    const Refusal cases[] = {
        {{"--tolvi-port", "65536"}, "^vp: --tolvi-port: port 65536 out of range 1..65535\n$"},
        {{"--tolvi-port", "0"}, "^vp: --tolvi-port: port 0 out of range 1..65535\n$"},
        {{"--tolvi-port", "-1"}, "^vp: --tolvi-port: port -1 out of range 1..65535\n$"},
        {{"--tolvi-port", "80x"}, "^vp: --tolvi-port: invalid value.\n$"},
        {{"--tolvi-port-range", "7000"},
         "^vp: --tolvi-port-range: invalid format. Range should be MIN:MAX\n$"},
        {{"--tolvi-port-range", "7000:70000"},
         "^vp: --tolvi-port-range: port 70000 out of range 1..65535\n$"},
        {{"--tolvi-port-range", "x:7100"}, "^vp: --tolvi-port-range: invalid MIN value.\n$"},
        {{"--tolvi-port-range", "7000:"}, "^vp: --tolvi-port-range: invalid MAX value.\n$"},
        {{"--keep-console"}, "^vp: invalid option -- 75.\nTry 'vp --help' for more information.\n$"},
        {{"--nope"}, "Try 'vp --help' for more information.\n$"},
        {{"--opt-level", "2x"}, "^vp: --opt-level: invalid value\n$"},
        {{"--simlimit", "1e"}, "^vp: --simlimit: invalid value.\n$"},
        {{"-T", "nan"}, "^vp: --timelimit: invalid value.\n$"},
        {{"--timelimit", "-1"}, "^vp: --timelimit: invalid value.\n$"},
        {{"--cpulimit", "nan"}, "^vp: --cpulimit: invalid value.\n$"},
        {{"--cpulimit", "inf"}, "^vp: --cpulimit: invalid value.\n$"},
        {{"--cpulimit", "1e400"}, "^vp: --cpulimit: invalid value.\n$"},
        {{"--cyclelimit", "-1"}, "^vp: --cyclelimit: invalid value.\n$"},
        {{"--cyclelimit", ""}, "^vp: --cyclelimit: invalid value.\n$"},
        {{"--cyclelimit", "18446744073709551616"},
         "^vp: --cyclelimit: value out of range 0..18446744073709551615\n$"},
        {{"--plugin", "X=/no/such/plugin.so"},
         "^vp: 'X=/no/such/plugin.so': plug-in not found with path: "
         "/no/such/plugin.so\n$"},
        {{"--restore", "/no/such/dir"}, "^vp: --restore: '/no/such/dir': the directory does not exist\n$"},
        {{"--save", "/no/such/dir"},
         "^vp: --save: '/no/such/dir': the directory does not exist \\(create it first: mkdir /no/such/dir\\)\n$"},
        {{"--save", "/dev/null"}, "^vp: --save: '/dev/null': The input argument provided is not a directory\n$"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        EXPECT_EXIT(parse(c.words), ::testing::ExitedWithCode(1), c.message);
    }
}

TEST_F(ScxCommandLine, KeepsTheTolviSettings) {
    EXPECT_EQ(std::make_pair(uint16_t(7100), uint16_t(7163)), scx::scx_get_tolvi_port_range());
    parse({"--tolvi-port-range", "7000:7100", "-ii", "--tolvi-log"});
    EXPECT_EQ(std::make_pair(uint16_t(7000), uint16_t(7100)), scx::scx_get_tolvi_port_range());
    // Three -i: the transports log at level 2.
    EXPECT_STREQ("2", getenv("TOLVI_TCP_SERVER_VERBOSE"));
    EXPECT_STREQ("2", getenv("TOLVI_TCP_CLIENT_VERBOSE"));
    parse({"--tolvi-port", "7200"});
    EXPECT_EQ(std::make_pair(uint16_t(7200), uint16_t(7200)), scx::scx_get_tolvi_port_range());
    EXPECT_EQ(0, scx::scx_get_tolvi_server_port());
}

TEST_F(ScxCommandLine, SetsParametersWithoutTheirQuotes) {
    parse({"-C", "periph.label='x y'", "--parameter=core1.freq=0x20"});
    std::string label;
    ASSERT_TRUE(scx::scx_get_parameter("periph.label", label));
    EXPECT_EQ("x y", label);
    uint32_t freq = 0;
    ASSERT_TRUE(scx::scx_get_parameter("core1.freq", freq));
    EXPECT_EQ(0x20u, freq);
    // A lone quote is no pair of quotes.
    parse({"-C", "periph.label='"});
    ASSERT_TRUE(scx::scx_get_parameter("periph.label", label));
    EXPECT_EQ("'", label);
}

struct TypedRead {
    const char* text;
    bool int16Ok;
    int16_t int16Value;
    bool uint16Ok;
    bool int32Ok;
    bool boolOk;
};

TEST_F(ScxCommandLine, TypedParameterReadsCheckTheirRange) {
    const TypedRead cases[] = {
        {"0x8000", false, 0, true, true, false},
        {"-1", true, -1, false, true, false},
        {"32767", true, 32767, true, true, false},
        {"-32768", true, -32768, false, true, false},
        {"12ab", false, 0, false, false, false},
        {"017", true, 15, true, true, false},
        {"0x100000000", false, 0, false, false, false},
        {"off", false, 0, false, false, true},
        {"", true, 0, true, true, false},
        {" ", false, 0, false, false, false},
    };
    for (const TypedRead& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(scx::scx_set_parameter("periph.label", c.text));
        int16_t int16 = 99;
        EXPECT_EQ(c.int16Ok, scx::scx_get_parameter("periph.label", int16));
        EXPECT_EQ(c.int16Ok ? c.int16Value : int16_t(99), int16);
        uint16_t uint16 = 0;
        EXPECT_EQ(c.uint16Ok, scx::scx_get_parameter("periph.label", uint16));
        int32_t int32 = 0;
        EXPECT_EQ(c.int32Ok, scx::scx_get_parameter("periph.label", int32));
        bool flag = true;
        EXPECT_EQ(c.boolOk, scx::scx_get_parameter("periph.label", flag));
    }
    unsigned long long wide = 0;
    ASSERT_TRUE(scx::scx_set_parameter("periph.label", "0xffffffffffffffff"));
    EXPECT_TRUE(scx::scx_get_parameter("periph.label", wide));
    EXPECT_EQ(~0ull, wide);
    std::string none;
    EXPECT_FALSE(scx::scx_get_parameter("periph.nothing", none));
}

TEST_F(ScxCommandLine, OptLevelGoesToTheProcessData) {
    parse({"-O", "3"});
    EXPECT_EQ(std::make_pair(1, 3), scx::scx_get_opt_level());
}

// The help goes to standard output; the child sends it to standard error, where the death test looks.
TEST_F(ScxCommandLine, HelpShowsHiddenOptionsOnlyForHhelp) {
    EXPECT_EXIT(
        {
            dup2(2, 1);
            parse({"--help"});
        },
        ::testing::ExitedWithCode(0),
        "^Usage: vp \\[OPTION\\]\\.\\.\\. \\[APPLICATION\\]\\.\\.\\.\n\n.*--rebo-log");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            parse({"--hhelp"});
        },
        ::testing::ExitedWithCode(0), "--skip-value-check.*--shutdown-on-release");
}

// A listing or help that could not be written is a failure, not a silent success.
TEST_F(ScxCommandLine, OutputThatCannotBeWrittenFails) {
    EXPECT_EXIT(parse({"-l", "-o", "/dev/full"}), ::testing::ExitedWithCode(1),
                "^vp: --output: cannot write to '/dev/full': No space left on device\n$");
    EXPECT_EXIT(
        {
            dup2(open("/dev/full", O_WRONLY), 1);
            parse({"-l"});
        },
        ::testing::ExitedWithCode(1), "^vp: --output: cannot write to 'standard output': No space left on device\n$");
    EXPECT_EXIT(
        {
            dup2(open("/dev/full", O_WRONLY), 1);
            parse({"--help"});
        },
        ::testing::ExitedWithCode(1),
        "^error writing the help to standard output: No space left on device\n$");
}

TEST(ScxInitialize, RefusesANullController) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(scx::scx_initialize("P", nullptr), ::testing::ExitedWithCode(1),
                "^\nFatal: simulation control pointer must not be NULLinitialize\\(P\\)\n$");
}

} // namespace
