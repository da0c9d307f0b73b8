// Log channels and message traces: exact lines with a clock set by the test, glibc's printf as the
// oracle of the time stamps.
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_json_parser.h"
#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_request.h"
#include "tests/debug/tolvi/tolvi_test_words.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

using namespace tolvi::r0main;
using namespace tolvitest;
using Words = std::vector<uint64_t>;

double gNow = 1000000000.0;
double testClock() {
    return gNow;
}

struct Capture {
    std::ostringstream text;
    Capture() {
        TolviLogger::setClock(&testClock);
        TolviLogger::setSink(&text);
    }
    ~Capture() {
        TolviLogger::setSink(nullptr);
        TolviLogger::setClock(nullptr);
    }
    std::string take() {
        std::string s = text.str();
        text.str("");
        return s;
    }
};

std::string glibc(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

Words request(uint64_t id, uint64_t target, const std::string& method, bool notification = false) {
    TolviU64Buffer buf;
    {
        TolviU64JsonRequestWriter w(buf, id, target, method, notification);
        w.params().addMemberU64(kNameInstId, target);
        w.params().addMemberU64("addr", 0x80);
    }
    return Words(buf.begin, buf.end);
}

TEST(TolviLogger, TimeStamps) {
    Capture cap;
    const struct {
        double seconds;
        const char* stamp;
    } rows[] = {
        {1000000023.25, "023.250000:"},
        {1000000999.9999999, "999.999999:"},
        {1000000000.0, "000.000000:"},
        {1000000512.5, "512.500000:"},
    };
    for (const auto& row : rows) {
        gNow = row.seconds;
        TolviLogger log("ch");
        log.flags = TolviLogger::kStampWallClock;
        log.info("x\n");
        EXPECT_EQ(cap.take(), std::string("ch:") + row.stamp + "Info:x\n");
        double s = row.seconds - 1000.0 * std::floor(row.seconds / 1000.0);
        if (s > 999.999999) s = 999.999999;
        EXPECT_EQ(formatTimeStamp(row.seconds, true), glibc("%010.6f:", s));
    }
    EXPECT_EQ(formatTimeStamp(3.5, false), glibc("%10.6f:", 3.5));

    gNow = 1000000001.0;
    TolviLogger rel("r");
    rel.flags = TolviLogger::kStampRelative;
    gNow = 1000000001.0015;
    rel.warning("a %d\n", 1);
    gNow = 1000000001.0016;
    rel.error("b\n");
    EXPECT_EQ(cap.take(), std::string("r:  1500:Warning:a 1\n") + "r:   100:Error:b\n");

    gNow = 1000000023.25;
    TolviLogger both("b");
    both.flags = TolviLogger::kStampWallClock | TolviLogger::kStampRelative;
    gNow = 1000000023.5;
    both.info("c\n");
    EXPECT_EQ(cap.take(), "b:023.500000:250000:Info:c\n");
}

TEST(TolviLogger, InstanceNames) {
    TolviLogger log("n");
    EXPECT_EQ(log.instanceName(0), "framework.GlobalInstance");
    EXPECT_EQ(log.instanceName(12), "instance.12");
    EXPECT_EQ(log.targetName(0), "");
    log.instanceNameResolver = [](uint64_t id) { return id == 12 ? std::string("core") : std::string(); };
    EXPECT_EQ(log.instanceName(12), "core");
    EXPECT_EQ(log.instanceName(0), "framework.GlobalInstance");
    EXPECT_EQ(log.targetName(13), "instance.13");
}

TEST(TolviLogger, SummaryLines) {
    Capture cap;
    TolviLogger log("TolviGI");
    log.flags = 1;
    const Words req = request((5ull << 32) | 7, 3, "memory_read");
    const Words note = request(0, 3, "memory_read", true);
    const Words reg = request(0, 0, "instanceRegistry_registerInstance");
    const Words ok = {0xE220000000000005ull, (5ull << 32) | 7, 5, 0, 7};
    const Words fail = parse(R"({"jsonrpc":"2.0","id":21474836487,"error":{"code":-176,"message":"bad"}})");
    const Words failData =
        parse(R"({"jsonrpc":"2.0","id":21474836487,"error":{"code":57626,"message":"m","data":{name:"x"}}})");
    const struct {
        const Words* words;
        const char* line;
    } rows[] = {
        {&req, "TolviGI:REQ:7: instance.5 -> instance.3 memory_read(instId:3, addr:128 /*0x80u*/)\n"},
        {&note, "TolviGI:NOT: -> instance.3 memory_read(instId:3, addr:128 /*0x80u*/)\n"},
        {&reg,
         "TolviGI:REQ:0: -> framework.GlobalInstance instanceRegistry_registerInstance(instId:0, addr:128 /*"
         "0x80u*/)\n"},
        {&ok, "TolviGI:RES:7: instance.5 <- result=7\n"},
        {&fail, "TolviGI:RES:7: instance.5 <- error.code=E_u64json_encoding_error (0xffffff50), "
                "error.message=bad\n"},
        {&failData, "TolviGI:RES:7: instance.5 <- error.code=E_missing_mandatory_argument (0xe11a), "
                    "error.message=m{name:\"x\"}\n"},
    };
    for (const auto& row : rows) {
        log.logMessage(row.words->data());
        EXPECT_EQ(cap.take(), row.line);
        log.logMessage(row.words->data(), row.words->size());
        EXPECT_EQ(cap.take(), row.line);
    }
    EXPECT_EQ(log.formatMessageSummary(nullptr), "(null message)");
}

TEST(TolviLogger, TraceForms) {
    Capture cap;
    TolviLogger log("t");
    const Words req = request((5ull << 32) | 7, 3, "m");
    std::ostringstream dump, words;
    dumpMessage("t:", dump, req.data(), false);
    dumpU64Json("t:", words, req.data());
    const std::string summary = "t:REQ:7: instance.5 -> instance.3 m(instId:3, addr:128 /*0x80u*/)\n";
    const struct {
        uint32_t flags;
        std::string out;
    } rows[] = {
        {0, ""},
        {1, summary},
        {2, "t:" + u64JsonToJsonString(req.data(), Readable) + "\n"},
        {3, dump.str()},
        {4, ""},
        {7, ""},
        {8, words.str()},
        {9, summary + words.str()},
        {0xC, words.str()},
    };
    for (const auto& row : rows) {
        log.flags = row.flags;
        log.logMessage(req.data());
        EXPECT_EQ(cap.take(), row.out) << row.flags;
    }
    EXPECT_NE(dump.str().find("TolviMessage: "), std::string::npos);
    EXPECT_NE(words.str().find("U64JSON: size=" + std::to_string(req.size())), std::string::npos);
}

// A malformed message from a socket is traced as an error text, never thrown out of routing.
TEST(TolviLogger, MalformedMessagesNeverThrow) {
    Capture cap;
    TolviLogger log("g");
    const Words rows[] = {
        {0xE020000000000004ull, 1, 0, 7},                        // method not a String
        {0xE220000000000004ull, 1, 0, 0},                        // response too short
        {0xE221000000000005ull, 1, 0, 0, 0},                     // version
        {0xE520000000000001ull},                                 // no such kind
        {0xE220000000000005ull, 1, 0, 0, 0xA000000000000007ull}, // result past the end
        {0xE220000000000005ull, 1, 0, 1, 0x2000000000006D01ull}, // fine
    };
    for (uint32_t flags : {1u, 2u, 3u, 8u, 9u}) {
        log.flags = flags;
        for (const Words& w : rows) {
            EXPECT_NO_THROW(log.logMessage(w.data(), w.size()));
            EXPECT_NO_THROW(log.logMessage(w.data()));
        }
    }
    cap.take();
    log.flags = 1;
    log.logMessage(rows[0].data(), rows[0].size());
    EXPECT_EQ(cap.take(), "g:(E_malformatted_request: Received malformatted request. Expecting optional id "
                          "(NumberU64), mandatory method (String), optional params (Object).)\n");
    log.logMessage(rows[1].data(), rows[1].size());
    EXPECT_EQ(cap.take(), "g:(E_u64json_encoding_error: Malformatted response.)\n");
    // The header claims more words than arrived: nothing beyond them is read.
    const Words cut = {0xE220000000000009ull, 1, 0, 0};
    for (uint32_t flags : {1u, 2u, 3u, 8u}) {
        log.flags = flags;
        log.logMessage(cut.data(), cut.size());
        EXPECT_EQ(cap.take(), "g:(E_u64json_encoding_error: Message length exceeds data length.)\n");
    }
}

} // namespace
