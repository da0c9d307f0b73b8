// The platform option pre-parser in process: the scx arguments it builds, what it asks of the
// environment (the plug-in list for VL_PLUGINS) while leaving the environment as it found it, and the
// command lines it refuses.

#include "platform/platform_options.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <list>
#include <string>
#include <vector>

namespace {

// Each test feeds command lines to parse_platform_options() and then reads what the call left in
// globals: scx_argument_list, platform_environment and the process flags. parse() builds an argv
// as main() would get it, the static helpers turn the globals into plain strings to compare, and
// parseAgain() repeats the last call. The globals outlive a test, so the fixture sets the flags
// and VL_PLUGINS to a known state before each one.
class PlatformOptions : public ::testing::Test {
protected:
    // Without this a VL_PLUGINS in the caller's shell would be put in front of kDefaults and break
    // the expected lists.
    vltest::ScopedEnv pluginsUnset_{"VL_PLUGINS", nullptr};

    // Every flag starts at the opposite of the value SetsTheProcessFlags expects, so a parse that
    // leaves one alone is noticed. It runs once per test, not between the cases of a loop.
    void SetUp() override {
        use_legacy_reordering = true;
        model_exit_codes_enabled = true;
        version_only = false;
    }

    // Keeps every argument vector alive: the option parser recognises a new command line by its address.
    bool parse(const std::vector<std::string>& arguments) {
        words_.emplace_back(arguments);
        // The program name goes in before any pointer is taken, because the insertion moves the
        // strings. Its last component, vp, is the name that messages and the usage line show.
        words_.back().insert(words_.back().begin(), "/some/dir/vp");
        std::vector<char*>& argv = argvs_.emplace_back();
        // By reference: the pointers must lead into the stored strings, not into copies that end
        // with the loop turn. For an empty word, &word[0] is its terminating null, which gives a
        // valid empty argument.
        for (std::string& word : words_.back())
            argv.push_back(&word[0]);
        // argv ends in a null that argc does not count: parse({"-v"}) makes three entries and
        // passes 2.
        argv.push_back(nullptr);
        return parse_platform_options(int(argv.size() - 1), argv.data(), default_plugin_list);
    }

    // The last vector parsed, parsed again as it stands.
    bool parseAgain() {
        // Needs an earlier parse() in the same test, since back() of an empty list is undefined.
        std::vector<char*>& argv = argvs_.back();
        return parse_platform_options(int(argv.size() - 1), argv.data(), default_plugin_list);
    }

    static std::vector<std::string> scxArguments() {
        std::vector<std::string> result;
        // Starts at 1 to leave out the program name, which TranslatesTheCommandLineForScx checks
        // by itself.
        for (size_t i = 1; i < scx_argument_list->size(); ++i)
            result.push_back((*scx_argument_list)[i]);
        return result;
    }

    // The plug-in list the parser asks the executable to publish.
    static std::string plugins() {
        std::string value = "<unset>";
        // The last setting of the name wins. A request to unset the variable and no request at all
        // both read as "<unset>".
        for (const PlatformEnvironmentSetting& setting : *platform_environment)
            if (setting.name == "VL_PLUGINS") value = setting.set ? setting.value : "<unset>";
        return value;
    }

    // The marker keeps an unset variable apart from an empty one, and avoids building a string
    // from null.
    static std::string environment(const char* name) {
        const char* value = getenv(name);
        return value ? value : "<unset>";
    }

    // Lists, because growing one leaves its earlier elements where they are: argvs_ points into
    // words_, and the parser may still hold the address of an argv.
    std::list<std::vector<std::string>> words_;
    std::list<std::vector<char*>> argvs_;
};

// The order matters, as lists are compared as whole strings. --no-arch-warnings takes out the
// first entry and --no-dap-plugin the second; the cases that use them spell out what remains.
const std::string kDefaults = "ArchMsg=<<internal><ArchMsgTrace_GetCAInterface>>;"
                              "DAPValPlugin=<<internal><DAPValPlugin_GetCAInterface>>;"
                              "Crypto=<<quiet>><<exec_path>>Crypto.so;"
                              "ScalableVectorExtension=<<quiet>><<exec_path>>ScalableVectorExtension.so";

struct Translation {
    std::vector<std::string> platform;
    std::vector<std::string> scx;
};

// The cases share one process, so each also shows that no argument of the case before is left
// over. Numbers of CPUs come out in hexadecimal (-N16 gives 0x10), while applications given as
// bare words and --data move behind the other options.
TEST_F(PlatformOptions, TranslatesTheCommandLineForScx) {
    const Translation cases[] = {
        {{"--cyclelimit=100"}, {"--cyclelimit=100"}},
        {{"--cyclelimit", "100"}, {"--cyclelimit", "100"}},
        {{"--cyc", "100"}, {"--cyc", "100"}}, // an abbreviation is passed on as typed
        {{"-a", "f.elf"}, {"-a", "f.elf"}},
        {{"--application=f.elf"}, {"-a", "f.elf"}},
        {{"--application", "core0=f.elf"}, {"-a", "core0=f.elf"}},
        {{"-ii"}, {"-i", "-i"}},
        {{"-qCx.y=1"}, {"-q", "-C", "x.y=1"}},
        {{"--num-cpus", "4"}, {"-C", "cpu.NUM_CORES=0x4"}},
        {{"-N16"}, {"-C", "cpu.NUM_CORES=0x10"}},
        {{"app.elf", "--stat"}, {"--stat", "app.elf"}},
        {{"--data", "d.bin@0x8000", "--start", "0x1000"}, {"--start", "0x1000", "--data", "d.bin@0x8000"}},
        {{"--data=c=d.bin@0x8000", "-T", "5"}, {"-T", "5", "--data=c=d.bin@0x8000"}},
        {{"--stat"}, {"--stat"}},
        // -D is --allow-debug-plugin's alone, and both forms reach the scx command line.
        {{"--allow-debug-plugin", "--dont-use-legacy-reordering"}, {"--allow-debug-plugin"}},
        {{"-D"}, {"-D"}},
        {{"--no-dap-plugin"}, {}},
        {{"--", "--stat"}, {"--stat"}},
    };
    for (const Translation& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.platform));
        ASSERT_TRUE(parse(c.platform));
        EXPECT_EQ(c.scx, scxArguments());
        EXPECT_STREQ("/some/dir/vp", (*scx_argument_list)[0]);
    }
}

TEST_F(PlatformOptions, SetsTheProcessFlags) {
    ASSERT_TRUE(parse({"--disable-model-exitcode", "--list-params", "-X"}));
    // The other two words are used up by the flags and do not reach scx.
    EXPECT_EQ(std::vector<std::string>{"--list-params"}, scxArguments());
    EXPECT_FALSE(model_exit_codes_enabled);
    EXPECT_FALSE(use_legacy_reordering);
    EXPECT_FALSE(version_only);
    ASSERT_TRUE(parse({"-v"}));
    EXPECT_TRUE(version_only);
}

// What the command line asks of the environment reaches it only when the executable applies it, in
// the order asked; a second command line asks anew.
TEST_F(PlatformOptions, ChangesTheEnvironmentOnlyWhenItIsApplied) {
    // Each variable starts in the state opposite to the one asked for: the banner variable is set
    // because it will be unset, the next three are unset because they will be set. Both a change
    // made too early and one never made would show.
    const vltest::ScopedEnv banner("VL_SCX_DISABLE_BANNER", "1"),
        platformBanner("VL_SCX_PRINT_VALIDATION_PLATFORM_BANNER", nullptr),
        analytics("KOR_DISABLE_ANALYTICS", nullptr), localTime("VELORA_ENABLE_TIMER_LOCAL_TIME", nullptr),
        pluginList("VL_PLUGINS", "Mine=/m.so");

    ASSERT_TRUE(parse({"-v", "-Y", "--no-arch-warnings", "--no-dap-plugin"}));
    const std::string published = "Mine=/m.so;Crypto=<<quiet>><<exec_path>>Crypto.so;"
                                  "ScalableVectorExtension=<<quiet>><<exec_path>>ScalableVectorExtension.so";
    std::vector<std::string> asked;
    // Flattened to text so that one comparison covers names, values and order.
    for (const PlatformEnvironmentSetting& setting : *platform_environment)
        asked.push_back(setting.name + (setting.set ? "=" + setting.value : " unset"));
    EXPECT_EQ(asked, (std::vector<std::string>{"VL_SCX_DISABLE_BANNER unset",
                                               "VL_SCX_PRINT_VALIDATION_PLATFORM_BANNER=1",
                                               "KOR_DISABLE_ANALYTICS=1", "VELORA_ENABLE_TIMER_LOCAL_TIME=1",
                                               "VL_PLUGINS=" + published}));
    EXPECT_EQ(environment("VL_SCX_DISABLE_BANNER"), "1");
    EXPECT_EQ(environment("VL_SCX_PRINT_VALIDATION_PLATFORM_BANNER"), "<unset>");
    EXPECT_EQ(environment("KOR_DISABLE_ANALYTICS"), "<unset>");
    EXPECT_EQ(environment("VELORA_ENABLE_TIMER_LOCAL_TIME"), "<unset>");
    EXPECT_EQ(environment("VL_PLUGINS"), "Mine=/m.so");

    apply_platform_environment();
    EXPECT_EQ(environment("VL_SCX_DISABLE_BANNER"), "<unset>");
    EXPECT_EQ(environment("VL_SCX_PRINT_VALIDATION_PLATFORM_BANNER"), "1");
    EXPECT_EQ(environment("KOR_DISABLE_ANALYTICS"), "1");
    EXPECT_EQ(environment("VELORA_ENABLE_TIMER_LOCAL_TIME"), "1");
    EXPECT_EQ(environment("VL_PLUGINS"), published);

    // The real VL_PLUGINS now holds the published list, so the full defaults are added behind it,
    // Crypto a second time. The --no options and the four other settings of the first command line
    // do not carry over.
    ASSERT_TRUE(parse({"--stat"}));
    EXPECT_EQ(platform_environment->size(), 1u);
    EXPECT_EQ(plugins(), published + ";" + kDefaults);
}

struct PluginCase {
    const char* before; // VL_PLUGINS beforehand; null: unset
    std::vector<std::string> platform;
    std::string expected;
};

// The order is the inherited list, the defaults, --plugins, then bervix, even when --bervix-trace
// is typed first. An empty VL_PLUGINS counts as none and leaves no leading semicolon.
TEST_F(PlatformOptions, PublishesThePluginList) {
    const PluginCase cases[] = {
        {nullptr, {}, kDefaults},
        {"Mine=/x/mine.so", {}, "Mine=/x/mine.so;" + kDefaults},
        {"", {}, kDefaults},
        {nullptr,
         {"--no-arch-warnings", "--no-dap-plugin"},
         "Crypto=<<quiet>><<exec_path>>Crypto.so;"
         "ScalableVectorExtension=<<quiet>><<exec_path>>ScalableVectorExtension.so"},
        {nullptr,
         {"--bervix-trace", "--plugins", "P=/p.so"},
         kDefaults + ";P=/p.so;bervix=<<internal><BervixTrace_GetCAInterface>>"},
        {nullptr, {"--plugin", "Q=/q.so"}, kDefaults + ";Q=/q.so"}, // abbreviation of --plugins
        {nullptr, {"-D"}, kDefaults},
        {nullptr,
         {"--no-dap-plugin"},
         "ArchMsg=<<internal><ArchMsgTrace_GetCAInterface>>;"
         "Crypto=<<quiet>><<exec_path>>Crypto.so;"
         "ScalableVectorExtension=<<quiet>><<exec_path>>ScalableVectorExtension.so"},
    };
    for (const PluginCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.platform));
        // Must be in place before parse(), which reads the variable.
        vltest::ScopedEnv before("VL_PLUGINS", c.before);
        ASSERT_TRUE(parse(c.platform));
        EXPECT_EQ(c.expected, plugins());
        EXPECT_EQ(environment("VL_PLUGINS"), c.before ? c.before : "<unset>");
    }
}

TEST_F(PlatformOptions, OffersTheOptionsOfTheDefaultPlugins) {
    ASSERT_TRUE(parse({}));
    // The reads of end[-1] and end[-2] below need three entries: two options and the closing one
    // with a null name.
    ASSERT_GE(platform_option_list->size(), 3u);
    const vk::CommandLineOption* end = &platform_option_list->back();
    EXPECT_EQ(nullptr, end->name);
    EXPECT_STREQ("no-dap-plugin", end[-1].name);
    // 256 is one above the largest unsigned char, so no option letter can equal it.
    EXPECT_EQ(256, end[-1].value); // no letter: -D is --allow-debug-plugin
    EXPECT_STREQ("no-arch-warnings", end[-2].name);
    EXPECT_EQ('W', end[-2].value);
    EXPECT_EQ("Usage: vp [OPTION]... [APPLICATION]...\n", *platform_usage);
}

struct Refusal {
    std::vector<std::string> platform;
    std::string message; // on standard error
};

// Each is refused again when the same vector is parsed a second time: the parse the refusal left
// unfinished does not go on past the refused option.
TEST_F(PlatformOptions, RefusesUnusableCommandLinesWithoutTakingAnyOption) {
    // The --simlimit case puts a good option before the refused one: model_exit_codes_enabled must
    // still be true afterwards, so no option takes effect until the whole line is accepted.
    const Refusal cases[] = {
        {{"--num-cpus", "4x"}, "--num-cpus: Invalid number of CPUs (4x)\n"},
        {{"--bogus"}, "vp: unrecognized option `--bogus'\n"},
        {{"--list-memory"}, "vp: unrecognized option `--list-memory'\n"},
        {{"--keep-console"}, "vp: unrecognized option `--keep-console'\n"},
        {{"--disable-model-exitcode", "--simlimit", "3"}, "vp: unrecognized option `--simlimit'\n"},
        // An empty argument is refused rather than dropped (which made the next word the argument).
        {{"-o", "", "-l"}, "vp: option '-o' needs a non-empty argument\n"},
        {{"--output=", "-l"}, "vp: option '--output' needs a non-empty argument\n"},
        {{"--num-cpus="}, "vp: option '--num-cpus' needs a non-empty argument\n"},
        {{"--data", ""}, "vp: option '--data' needs a non-empty argument\n"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.platform));
        model_exit_codes_enabled = true;
        ::testing::internal::CaptureStderr();
        // EXPECT, not ASSERT: returning here would leave the capture of standard error open, and
        // GoogleTest allows only one at a time.
        EXPECT_FALSE(parse(c.platform));
        EXPECT_EQ(c.message, ::testing::internal::GetCapturedStderr());
        EXPECT_TRUE(model_exit_codes_enabled);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(parseAgain());
        EXPECT_EQ(c.message, ::testing::internal::GetCapturedStderr());
        EXPECT_TRUE(model_exit_codes_enabled);
    }
}

} // namespace
