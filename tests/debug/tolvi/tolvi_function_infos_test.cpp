// The FunctionInfo table read by Python's json.loads: every text is JSON (except the relaxed text of
// the event buffers' local callback) and the event functions declare the arguments, optional flags,
// error lists and result types that clients rely on.  Our decoder reads every text too.
#include "debug/tolvi/tolvi_function_infos.h"
#include "debug/tolvi/tolvi_json_parser.h"
#include "debug/tolvi/tolvi_u64json_writer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

using namespace tolvi::r0main;

std::string hexOfText(const char* text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        out += digits[*p >> 4];
        out += digits[*p & 15];
    }
    return out;
}

// name -> the oracle's line after the name.
std::map<std::string, std::string> oracleVerdicts() {
    size_t count = 0;
    const TolviFunctionInfoText* texts = functionInfoTexts(&count);
    std::string input;
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(texts[i].name, "ec_eventBuffer") != 0)
            input += std::string(texts[i].name) + " " + hexOfText(texts[i].json) + "\n";
    vltest::TempDir dir;
    dir.write("in", input);
    auto run = vltest::runCommand(
        vltest::python() + " " + vltest::shellQuote(vltest::sourceDir() + "/tests/debug/tolvi/tolvi_oracle.py") +
        " function-info < " + vltest::shellQuote(dir.file("in")));
    EXPECT_EQ(run.status, 0) << run.output;
    std::map<std::string, std::string> out;
    for (const std::string& line : vltest::splitLines(run.output)) {
        const size_t space = line.find(' ');
        out[line.substr(0, space)] = line.substr(space + 1);
    }
    return out;
}

TEST(TolviFunctionInfos, EveryTextIsJsonForPython) {
    size_t count = 0;
    const TolviFunctionInfoText* texts = functionInfoTexts(&count);
    const auto verdicts = oracleVerdicts();
    size_t checked = 0;
    for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(texts[i].name, "ec_eventBuffer") == 0) continue;
        ++checked;
        auto it = verdicts.find(texts[i].name);
        ASSERT_NE(it, verdicts.end()) << texts[i].name;
        EXPECT_EQ(it->second.compare(0, 3, "ok "), 0) << texts[i].name << ": " << it->second;
        TolviU64Buffer words;
        EXPECT_NO_THROW(parseJsonIntoU64Json(texts[i].json, &words)) << texts[i].name;
    }
    EXPECT_EQ(verdicts.size(), checked);
    for (size_t i = 0; i < count; ++i)
        for (size_t j = i + 1; j < count; ++j)
            EXPECT_STRNE(texts[i].name, texts[j].name);
}

TEST(TolviFunctionInfos, EventFunctionsAsPublished) {
    const std::string u = "E_unknown_instance_id";
    const std::string noSource = u + ",E_unknown_event_stream_id,E_not_supported_for_event_source";
    const std::map<std::string, std::string> want = {
        {"event_getEventSources", "ok instId:NumberU64 | " + u + " | EventSourceInfo[]"},
        {"event_getEventSource",
         "ok instId:NumberU64 name:String | " + u + ",E_unknown_event_source | EventSourceInfo"},
        {"eventStream_create",
         "ok counter:Boolean? counterMode:EventCounterMode? disable:Boolean? ecFunc:String? "
         "ecInstId:NumberU64 evSrcId:NumberU64 fields:String[]? instId:NumberU64? isProxy:Boolean? "
         "minEsId:NumberU64? options:Map[String]Value? startVal:NumberU64? stop:Boolean? syncEc:Boolean? | " +
             u +
             ",E_unknown_event_source_id,E_unknown_event_field,E_unknown_callback_instance_id,"
             "E_unsupported_option_name,E_unsupported_option_value,E_unsupported_option_combination,"
             "E_syncEc_mode_not_supported,E_counter_mode_not_supported,E_error_creating_event_stream,"
             "E_error_enabling_event_stream | NumberU64"},
        {"eventStream_destroy", "ok esId:NumberU64 instId:NumberU64? | " + u +
                                    ",E_unknown_event_stream_id,E_error_destroying_event_stream | Null"},
        {"eventStream_enable",
         "ok esId:NumberU64 instId:NumberU64? | " + u + ",E_unknown_event_stream_id | Null"},
        {"eventStream_disable",
         "ok esId:NumberU64 instId:NumberU64? | " + u + ",E_unknown_event_stream_id | Null"},
        {"eventStream_getCounter", "ok esId:NumberU64 instId:NumberU64 | " + u +
                                       ",E_unknown_event_stream_id,E_not_a_counter | NumberU64"},
        {"eventStream_setTraceRanges",
         "ok aspect:String esId:NumberU64 instId:NumberU64 ranges:NumberU64[] | " + noSource +
             ",E_unknown_event_field | Null"},
        {"eventStream_getState", "ok esId:NumberU64 instId:NumberU64? | " + noSource + " | EventState"},
        {"eventStream_flush", "ok esId:NumberU64 instId:NumberU64? | " + noSource + " | Null"},
        {"eventStream_setOptions",
         "ok esId:NumberU64 instId:NumberU64? options:Map[String]Value | " + noSource +
             ",E_unsupported_option_name,E_unsupported_option_value,E_unsupported_option_combination | Null"},
        {"eventStream_action",
         "ok action:BreakpointAction esId:NumberU64 instId:NumberU64? | " + noSource + " | Null"},
    };
    const auto verdicts = oracleVerdicts();
    for (const auto& w : want) {
        auto it = verdicts.find(w.first);
        ASSERT_NE(it, verdicts.end()) << w.first;
        EXPECT_EQ(it->second, w.second) << w.first;
    }
}

} // namespace
