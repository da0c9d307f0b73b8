// The test-device logger: which sinks take which levels, the formats against C printf, and the cuts
// of long texts (255 characters on the console, 127 in the trace record).

#include "components/trickbox/trickbox_logger.h"

#include "framework/trace/component_trace.h"
#include "tests/components/trickbox/trickbox_test_support.h"
#include "tests/framework/component/component_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The console text of a logger, through a temporary file.
class Console {
public:
    explicit Console(TrickboxLogger& logger) : file_(std::tmpfile()) { logger.setConsole(file_); }
    ~Console() { std::fclose(file_); }
    std::string text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string out;
        int c;
        while ((c = std::fgetc(file_)) != EOF)
            out.push_back(static_cast<char>(c));
        return out;
    }

private:
    std::FILE* file_;
};

// Counts the texts that reach log().
class CountingLogger : public TrickboxLogger {
public:
    using TrickboxLogger::TrickboxLogger;
    void log(int32_t level, const char* text) override {
        ++calls;
        TrickboxLogger::log(level, text);
    }
    int calls = 0;
};

} // namespace

TEST(TrickboxLogger, LevelsFromTheTraceParameter) {
    const struct {
        uint32_t trace;
        int32_t level;
    } cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 3}, {4, 4}, {7, 4}, {8, 1}, {9, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(TrickboxLogger::levelFromTraceParameter(c.trace), c.level) << c.trace;
}

TEST(TrickboxLogger, SinksTakeTheLevelsTheyAdmit) {
    // trace = 0 gives level 1, trace = 2 level 3.
    for (uint32_t trace : {0u, 2u}) {
        const int32_t level = TrickboxLogger::levelFromTraceParameter(trace);
        vk::ComponentTrace own("trickbox", "TrickBox_Pexa");
        TrickboxLogger logger(level, level, &own);
        ASSERT_NE(logger.traceSource(), nullptr);
        EXPECT_STREQ(logger.traceSource()->getName(), "VAL_LOGGING");
        EXPECT_STREQ(logger.traceSource()->getDescription(), "information messages from the trickbox");
        const YOL::v1::EventFieldType* field = logger.traceSource()->getField(0);
        EXPECT_STREQ(field->getName(), "message");
        EXPECT_STREQ(field->getDescription(), "information message");
        EXPECT_EQ(field->getType(), uint32_t(YOL::v1::FIELD_TYPE_STRING));
        EXPECT_EQ(field->getMaxSize(), 128);
        EXPECT_EQ(own.getTraceSource("VAL_LOGGING"), logger.traceSource());

        tbtest::TextRecorder traced(logger.traceSource());
        Console console(logger);
        for (int32_t messageLevel = 1; messageLevel <= 4; ++messageLevel)
            TrickboxLogger::logf(&logger, messageLevel, "level %d\n", messageLevel);
        std::string expected;
        std::vector<std::string> expectedTraced;
        for (int32_t messageLevel = 1; messageLevel <= level; ++messageLevel) {
            expected += "level " + std::to_string(messageLevel) + "\n";
            expectedTraced.push_back("level " + std::to_string(messageLevel) + "\n");
        }
        EXPECT_EQ(console.text(), expected) << trace;
        EXPECT_EQ(traced.texts, expectedTraced) << trace;
    }
}

TEST(TrickboxLogger, FormatsAsCPrintfDoes) {
    struct Case {
        const char* format;
        std::vector<std::string> oracleArguments;
        std::string (*log)(TrickboxLogger&);
    };
    const Case cases[] = {
        {"GTE_API: Access sensitive %s to 0x%08lx (%d bytes) [+%d]\n",
         {"s:write", "u:0x13000f08", "i:8", "i:512"},
         [](TrickboxLogger& l) {
             TrickboxLogger::logf(&l, 3, "GTE_API: Access sensitive %s to 0x%08lx (%d bytes) [+%d]\n",
                                  "write", 0x13000f08ul, 8, 512);
             return std::string();
         }},
        {"GTE_API: Enable access-sensitive region starting at address=0x%08lx mask=%08lx "
         "asd_modifies_data=%d\n",
         {"u:0xffffffff00001000", "u:0x40", "i:1"},
         [](TrickboxLogger& l) {
             TrickboxLogger::logf(
                 &l, 2,
                 "GTE_API: Enable access-sensitive region starting at address=0x%08lx mask=%08lx "
                 "asd_modifies_data=%d\n",
                 0xffffffff00001000ul, 0x40ul, 1);
             return std::string();
         }},
        {"Trickbox::write(a:%08x D:%08lx)\n",
         {"i:-16", "u:0x5"},
         [](TrickboxLogger& l) {
             TrickboxLogger::logf(&l, 4, "Trickbox::write(a:%08x D:%08lx)\n", 0xfffffff0u, 0x5ul);
             return std::string();
         }},
    };
    for (const Case& c : cases) {
        TrickboxLogger logger(4, 4, nullptr);
        Console console(logger);
        c.log(logger);
        std::vector<std::string> arguments{"printf", c.format};
        arguments.insert(arguments.end(), c.oracleArguments.begin(), c.oracleArguments.end());
        EXPECT_EQ(console.text(), tbtest::oracle(arguments)) << c.format;
    }
}

TEST(TrickboxLogger, LongTextsAreCut) {
    vk::ComponentTrace registry("trickbox", "TrickBox_Pexa");
    TrickboxLogger logger(2, 2, &registry);
    tbtest::TextRecorder traced(logger.traceSource());
    Console console(logger);
    const std::string long300(300, 'x');
    TrickboxLogger::logf(&logger, 2, "%s", long300.c_str());
    EXPECT_EQ(console.text(), std::string(255, 'x'));
    ASSERT_EQ(traced.texts.size(), 1u);
    EXPECT_EQ(traced.texts[0], std::string(127, 'x'));
    // log() with a finished text longer than the field is cut in the record only.
    logger.log(2, long300.c_str());
    ASSERT_EQ(traced.texts.size(), 2u);
    EXPECT_EQ(traced.texts[1], std::string(127, 'x'));
    EXPECT_EQ(console.text(), std::string(255, 'x') + long300);
}

TEST(TrickboxLogger, WithoutRegistryOnlyAdmittedMessagesAreFormatted) {
    CountingLogger logger(2, 9, nullptr);
    EXPECT_EQ(logger.traceSource(), nullptr);
    Console console(logger);
    TrickboxLogger::logf(&logger, 3, "not %s\n", "formatted");
    EXPECT_EQ(logger.calls, 0); // the trace level alone admits nothing without a source
    TrickboxLogger::logf(&logger, 2, "printed %d\n", 2);
    EXPECT_EQ(logger.calls, 1);
    EXPECT_EQ(console.text(), "printed 2\n");
}

TEST(TrickboxLogger, DefaultLoggerPrintsLevelTwoToStandardError) {
    EXPECT_EQ(defaultTrickboxLogger().consoleLevel(), 2);
    EXPECT_EQ(defaultTrickboxLogger().traceLevel(), 2);
    EXPECT_EQ(defaultTrickboxLogger().traceSource(), nullptr);
    EXPECT_EQ(&defaultTrickboxLogger(), &defaultTrickboxLogger());
    comptest::CapturedStreams streams;
    TrickboxLogger::logf(&defaultTrickboxLogger(), 3, "never\n");
    trickboxLog("default %d\n", 2);
    TrickboxLogger::logf(nullptr, 2, "no logger %s\n", "given");
    EXPECT_EQ(streams.err(), "default 2\nno logger given\n");
}
