// The report handler over the kernel's real report handling.
//
// The handler reads its environment settings once per process, when it is first used; ctest runs
// every test case below in its own process.  Run by hand, filter to one case.

#include "scx/host/report_handler.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <systemc>

#include <cstdlib>
#include <regex>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::Not;

struct Captured {
    std::string type, text, file;
    int line;
    sc_core::sc_severity severity;
};

std::vector<Captured> captured;

void captureHandler(const sc_core::sc_report& report, const sc_core::sc_actions&) {
    captured.push_back(Captured{report.get_msg_type(), report.get_msg(), report.get_file_name(), report.get_line_number(),
                                report.get_severity()});
}

// Installs the capturing kernel handler after the report handler set itself up.
scx::scx_report_handler* capturingHandler() {
    scx::scx_report_handler* handler = scx::scx_report_handler::instance();
    sc_core::sc_report_handler::set_handler(captureHandler);
    captured.clear();
    return handler;
}

TEST(ReportHandler, LongMessagesArriveWholeUpToTheLargeBuffer) {
    auto* handler = capturingHandler();
    const size_t lengths[] = {0, 10, 1022, 1023, 1024, 5000, 0x110000 - 1, 0x110000 + 10};
    for (size_t length : lengths) {
        std::string text(length, 'x');
        if (length)
            text.back() = 'E';
        captured.clear();
        handler->report_warning("vltest/long", "f.cpp", 7, "%s", text.c_str());
        ASSERT_EQ(captured.size(), 1u);
        size_t expected = length < 0x110000 ? length : 0x110000 - 1;
        EXPECT_EQ(captured[0].text.size(), expected) << "length " << length;
        EXPECT_EQ(captured[0].text, text.substr(0, expected));
    }
}

TEST(ReportHandler, SeverityFileLineAndTypeReachTheKernel) {
    auto* handler = capturingHandler();
    handler->report_warning("vltest/w", nullptr, 3, "w %d", 1);
    handler->report_info("vltest/i", "info.cpp", 4, "i %s", "2");
    handler->report_verbose(500, "vltest/v", "v.cpp", 5, "hidden at the default level");
    handler->report_warning("vltest/empty", "e.cpp", 6, nullptr);
    handler->report_error("vltest/e", "e.cpp", 8, "e");
    ASSERT_EQ(captured.size(), 4u);
    EXPECT_EQ(captured[0].file, "(unknown)");
    EXPECT_EQ(captured[0].text, "w 1");
    EXPECT_EQ(captured[0].severity, sc_core::SC_WARNING);
    EXPECT_EQ(captured[1].type, "vltest/i");
    EXPECT_EQ(captured[1].text, "i 2");
    EXPECT_EQ(captured[1].line, 4);
    EXPECT_EQ(captured[1].severity, sc_core::SC_INFO);
    EXPECT_EQ(captured[2].text, "");
    EXPECT_EQ(captured[3].severity, sc_core::SC_ERROR);
}

TEST(ReportHandler, VerbosityGatesInfoAndVerboseReports) {
    auto* handler = capturingHandler();
    // The level is the process's: the cases after this one get it back as it was.
    struct LevelBack {
        scx::scx_report_handler* handler;
        int level;
        ~LevelBack() { handler->set_verbosity_level(level); }
    } levelBack{handler, handler->get_verbosity_level()};
    EXPECT_EQ(handler->get_verbosity_level(), sc_core::SC_MEDIUM);
    handler->report_verbose(500, "vltest/v", "v.cpp", 1, "one");
    EXPECT_TRUE(captured.empty());
    EXPECT_EQ(handler->set_verbosity_level(500), sc_core::SC_MEDIUM);
    handler->report_verbose(500, "vltest/v", "v.cpp", 1, "two");
    handler->report_verbose(501, "vltest/v", "v.cpp", 1, "three");
    handler->set_verbosity_level(sc_core::SC_LOW);
    handler->report_info("vltest/i", "i.cpp", 1, "four");
    handler->report_warning("vltest/w", "w.cpp", 1, "five");
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0].text, "two");
    EXPECT_EQ(captured[1].text, "five");
}

// ---- environment settings, one process each ----

struct EnvCase {
    const char* deprecation; // VL_SCX_DEPRECATION_WARNINGS, null: unset
    const char* verbosity;   // VL_SCX_VERBOSITY_LEVEL
    bool deprecationShown;
    int verbosityLevel;
};

class ReportHandlerEnvironment : public testing::TestWithParam<EnvCase> {};

TEST_P(ReportHandlerEnvironment, AppliesDeprecationAndVerbositySettings) {
    const EnvCase& c = GetParam();
    vltest::ScopedEnv deprecation("VL_SCX_DEPRECATION_WARNINGS", c.deprecation);
    vltest::ScopedEnv verbosity("VL_SCX_VERBOSITY_LEVEL", c.verbosity);
    auto* handler = scx::scx_report_handler::instance();
    EXPECT_EQ(handler->get_verbosity_level(), c.verbosityLevel);
    EXPECT_FALSE(handler->asynchronous());
    testing::internal::CaptureStdout();
    handler->report_warning(scx::SCX_ID_VL_DEPRECATION, "d.cpp", 1, "old feature");
    handler->report_verbose(500, "vltest/v", "v.cpp", 1, "debug trace");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("old feature") != std::string::npos, c.deprecationShown) << out;
    EXPECT_EQ(out.find("debug trace") != std::string::npos, c.verbosityLevel >= 500) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportHandlerEnvironment,
                         testing::Values(EnvCase{nullptr, nullptr, true, 200}, EnvCase{"0", nullptr, false, 200},
                                         EnvCase{"1", "500", true, 500}, EnvCase{"not a number", "100", false, 100},
                                         EnvCase{"-4", "0", false, 0}),
                         [](const testing::TestParamInfo<EnvCase>& info) { return "case" + std::to_string(info.index); });

struct AsyncCase {
    const char* enable;  // VL_SCX_ENABLE_ASYNC_REPORT
    const char* maxSize; // VL_SCX_ASYNC_REPORT_MAX_SIZE, null: unset
    unsigned long expected;
};

class ReportHandlerAsyncSize : public testing::TestWithParam<AsyncCase> {};

TEST_P(ReportHandlerAsyncSize, AnyValueEnablesAndTheLimitIsAtLeastOne) {
    const AsyncCase& c = GetParam();
    vltest::ScopedEnv enable("VL_SCX_ENABLE_ASYNC_REPORT", c.enable);
    vltest::ScopedEnv maxSize("VL_SCX_ASYNC_REPORT_MAX_SIZE", c.maxSize);
    auto* handler = scx::scx_report_handler::instance();
    EXPECT_TRUE(handler->asynchronous());
    EXPECT_EQ(handler->async_queue_size(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportHandlerAsyncSize,
                         testing::Values(AsyncCase{"1", nullptr, 4096}, AsyncCase{"", "0", 1}, AsyncCase{"0", "-5", 1},
                                         AsyncCase{"1", "text", 1}, AsyncCase{"yes", "10", 10}),
                         [](const testing::TestParamInfo<AsyncCase>& info) { return "case" + std::to_string(info.index); });

// In asynchronous mode a report that throws ends the worker; later reports must still appear,
// in order, and the kernel's own reports take the same path.
TEST(ReportHandlerAsync, ReportsAfterAThrowingOneAreStillShownInOrder) {
    vltest::ScopedEnv enable("VL_SCX_ENABLE_ASYNC_REPORT", "1");
    vltest::ScopedEnv maxSize("VL_SCX_ASYNC_REPORT_MAX_SIZE", "1");
    auto* handler = scx::scx_report_handler::instance();
    ASSERT_TRUE(handler->asynchronous());
    testing::internal::CaptureStdout();
    for (int i = 0; i < 20; ++i)
        handler->report_info("vltest/async", "a.cpp", 1, "before %d", i);
    sc_core::sc_report_handler::set_actions("vltest/thrown", sc_core::SC_DISPLAY | sc_core::SC_THROW);
    EXPECT_THROW(handler->report_warning("vltest/thrown", "t.cpp", 2, "thrown"), sc_core::sc_report);
    sc_core::sc_signal<int> badly_named("bad.name"); // the kernel complains through the handler
    for (int i = 0; i < 20; ++i)
        handler->report_info("vltest/async", "a.cpp", 1, "after %d", i);
    std::string out = testing::internal::GetCapturedStdout();
    size_t position = 0;
    for (int i = 0; i < 20; ++i) {
        size_t found = out.find("before " + std::to_string(i) + "\n", position);
        ASSERT_NE(found, std::string::npos) << "before " << i << " in\n" << out;
        position = found;
    }
    position = out.find("thrown", position);
    ASSERT_NE(position, std::string::npos);
    EXPECT_THAT(out, HasSubstr(sc_core::SC_ID_ILLEGAL_CHARACTERS_));
    for (int i = 0; i < 20; ++i) {
        size_t found = out.find("after " + std::to_string(i) + "\n", position);
        ASSERT_NE(found, std::string::npos) << "after " << i << " in\n" << out;
        position = found;
    }
}

// The child's reports and the test framework's own lines both go to standard output from two
// threads; the child stops the framework's printing so that only reports follow.
void silenceTestOutput() {
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
}

// The numbers of the "queued N" reports in the order they were printed.
std::vector<int> queuedNumbers(const std::string& output) {
    std::vector<int> numbers;
    std::regex pattern("queued ([0-9]+)");
    for (std::sregex_iterator it(output.begin(), output.end(), pattern), end; it != end; ++it)
        numbers.push_back(std::stoi((*it)[1].str()));
    return numbers;
}

std::vector<int> upTo(int count) {
    std::vector<int> numbers(count);
    for (int i = 0; i < count; ++i)
        numbers[i] = i;
    return numbers;
}

// Runs only as the child of the next test: reports in asynchronous mode and leaves the rest to
// process exit.
TEST(ReportHandlerExitChild, ReportAndExit) {
    if (!std::getenv("VLTEST_REPORT_EXIT_CHILD"))
        GTEST_SKIP() << "child of ReportHandlerExit";
    silenceTestOutput();
    auto* handler = scx::scx_report_handler::instance();
    ASSERT_TRUE(handler->asynchronous());
    for (int i = 0; i < 300; ++i)
        handler->report_info("vltest/exit", "x.cpp", 1, "queued %d", i);
    handler->report_warning(scx::SCX_ID_VL_DEPRECATION, "x.cpp", 2, "an old feature");
}

TEST(ReportHandlerExit, QueuedReportsAndTheDeprecationHintAppearAtExit) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    auto result = vltest::runCommand(
        "VLTEST_REPORT_EXIT_CHILD=1 VL_SCX_ENABLE_ASYNC_REPORT=1 VL_SCX_ASYNC_REPORT_MAX_SIZE=1000 " +
        vltest::shellQuote(self) + " --gtest_filter=ReportHandlerExitChild.ReportAndExit");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(queuedNumbers(result.output), upTo(300)) << result.output;
    EXPECT_THAT(result.output, HasSubstr("an old feature"));
    EXPECT_THAT(result.output, HasSubstr("sc_core::sc_report_handler::set_actions(scx::SCX_ID_VL_DEPRECATION, "
                                         "sc_core::SC_DO_NOTHING);"));
    EXPECT_THAT(result.output, HasSubstr("You can turn off warnings about\n              Velora deprecated"));
}

// A fatal report aborts the process on the reporting thread; its text must be out first.
TEST(ReportHandlerExitChild, FatalInAsynchronousMode) {
    if (!std::getenv("VLTEST_REPORT_EXIT_CHILD"))
        GTEST_SKIP() << "child of ReportHandlerExit";
    silenceTestOutput();
    auto* handler = scx::scx_report_handler::instance();
    ASSERT_TRUE(handler->asynchronous());
    for (int i = 0; i < 50; ++i)
        handler->report_info("vltest/exit", "x.cpp", 1, "queued %d", i);
    handler->report_fatal("vltest/fatal", "x.cpp", 3, "the last words");
}

TEST(ReportHandlerExit, AFatalReportIsShownBeforeTheProcessAborts) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    auto result = vltest::runCommand("VLTEST_REPORT_EXIT_CHILD=1 VL_SCX_ENABLE_ASYNC_REPORT=1 " + vltest::shellQuote(self) +
                                     " --gtest_filter=ReportHandlerExitChild.FatalInAsynchronousMode");
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(queuedNumbers(result.output), upTo(50)) << result.output;
    size_t last = result.output.rfind("queued 49");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(result.output.find("Fatal: vltest/fatal: the last words", last), std::string::npos) << result.output;
}

} // namespace
