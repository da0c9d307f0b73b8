// Trace bypass seen from outside: a small program fires declared sources under VL_TRACE_BYPASS
// and its standard error must hold exactly these lines.
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string probe() {
    return std::string(VLTEST_TRACE_BYPASS_PROBE);
}

const char kFormat0[] =
    "top.cache.PAS_MATCH: addr: 0x80001000 pas: 0x3 ok: Y\n"
    "top.cache.PAS_MATCH: addr: 0x2000 pas: 0x9 ok: N\n"
    "top.cache.LINE_REFILL: way: 0x3 data[8]: 00:11:22:33:44:55:66:77\n"
    "top.cache.LINE_REFILL: way: 0x1 data[0]: \n"
    "top.cache.MESSAGE: text: hello, world\n"
    "<UNKNOWN COMPONENT>.TICK: \n"
    "done\n";

const char kFormat1[] =
    "top.cache.PAS_MATCH: addr: 0x80001000 pas: RL ok: Y\n"
    "top.cache.PAS_MATCH: addr: 0x2000 pas: ?0x9 ok: N\n"
    "top.cache.LINE_REFILL: way: 0x3 data[8]: 00:11:22:33:44:55:66:77\n"
    "top.cache.LINE_REFILL: way: 0x1 data[0]: \n"
    "top.cache.MESSAGE: text: hello, world\n"
    "TICK: \n"
    "done\n";

const char kFormat2[] =
    " ok: Y\n"
    " ok: N\n"
    " data[8]: 00:11:22:33:44:55:66:77\n"
    " data[0]: \n"
    "top.cache.MESSAGE: text: hello, world\n"
    "<UNKNOWN COMPONENT>.TICK: \n"
    "done\n";

struct Case {
    const char* name;
    const char* environment; // variables set for the program
    const char* arguments;
    const char* output;
};

class TraceBypass : public testing::TestWithParam<Case> {};

TEST_P(TraceBypass, PrintsExactLines) {
    const Case& c = GetParam();
    // "done" goes to standard output after every event, so it ends the captured text.
    const std::string command = std::string("env -u VL_TRACE_BYPASS -u VL_TRACE_BYPASS_FORMAT ") + c.environment +
                                " " + vltest::shellQuote(probe()) + " " + c.arguments + " 2>&1";
    vltest::CommandResult r = vltest::runCommand(command);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, TraceBypass,
    testing::Values(Case{"Unset", "", "", "done\n"},
                    Case{"Zero", "VL_TRACE_BYPASS=0", "", "done\n"},
                    Case{"Hexadecimal", "VL_TRACE_BYPASS=0x1", "", kFormat0},
                    Case{"Labels", "VL_TRACE_BYPASS=1 VL_TRACE_BYPASS_FORMAT=1", "", kFormat1},
                    Case{"OctalFormatTwo", "VL_TRACE_BYPASS=1 VL_TRACE_BYPASS_FORMAT=02", "", kFormat2},
                    // Switched on in code: the call's format holds, the variable is not read.
                    Case{"SetInCode", "VL_TRACE_BYPASS_FORMAT=1", "set 0", kFormat0},
                    Case{"SetInCodeLabels", "", "set 1", kFormat1}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
