// The call log's file and frame: header, call elements, trailers, overlapping calls, the element-name
// rule and escaping, checked byte for byte and by XML readers we did not write.

#include "tests/debug/rebo_log/log_fixture.h"

#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>

using namespace REBO2Logger;
using namespace rebologtest;

namespace {

const std::string kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<REBOlog-cluster.cpu0-4242\n"
                            " time=\"2026-03-14 09:26:53\"\n"
                            " REBO_version=\"REBO 2.0\"\n"
                            " hostname=\"simhost\"\n"
                            " OS=\"Linux\">\n";
const std::string kRootEnd = "</REBOlog-cluster.cpu0-4242>\n";
const std::string kFile = "REBOlog-cluster.cpu0-4242.xml";

std::shared_ptr<FixedEnvironment> fixed(std::vector<uint64_t> offsets = {0}) {
    return std::make_shared<FixedEnvironment>(std::move(offsets));
}

TEST(RebologXml, WorkedExampleByteForByte) {
    InLogDirectory dir;
    REBO2LoggerXmlGenRun log("REBOlog-cluster.cpu0");
    log.setEnvironment(fixed({0, 412, 530}));
    log.openLog();
    const uint32_t number = callIntoTarget(log, "REBOExecContinue");
    EXPECT_EQ(number, 1u);
    const std::string start = "    <REBOExecContinue call_num=\"1\"\n"
                              "     call_time=\"0.000412 s\"\n"
                              "     threadId=\"3212678912\">\n";
    // In the target: the call and the root are closed, so a reader takes the file as it is.
    EXPECT_EQ(dir.read(kFile), kHeader + start + "    </REBOExecContinue>\n" + kRootEnd);
    callReturned(log, number, "REBOExecContinue");
    const std::string finished = kHeader + start +
                                 "        <return_time>0.000530 s</return_time>\n"
                                 "        <return>REBO_STATUS_OK</return>\n"
                                 "    </REBOExecContinue>\n" +
                                 kRootEnd;
    EXPECT_EQ(dir.read(kFile), finished);
    log.closeLog();
    EXPECT_EQ(dir.read(kFile), finished);
}

TEST(RebologXml, OverlappingCallExampleByteForByte) {
    InLogDirectory dir;
    REBO2LoggerXmlGenRun log("REBOlog-cluster.cpu0");
    auto environment = fixed({0, 104211, 104350, 104377, 209990});
    log.setEnvironment(environment);
    log.openLog();
    for (int i = 0; i < 6; ++i) log.incrementCallNumber();

    const uint32_t x = callIntoTarget(log, "X");
    environment->thread = 3204286208u;
    const uint32_t y = callIntoTarget(log, "Y");
    EXPECT_EQ(dir.read(kFile), kHeader +
                                   "    <X call_num=\"7\"\n     call_time=\"0.104211 s\"\n     threadId=\"3212678912\">\n"
                                   "    </X>\n\n<!-- Call 7 (\"X\") interrupted -->\n\n"
                                   "    <Y call_num=\"8\"\n     call_time=\"0.104350 s\"\n     threadId=\"3204286208\">\n"
                                   "    </Y>\n" +
                                   kRootEnd);
    callReturned(log, y, "Y");
    callReturned(log, x, "X");
    log.closeLog();
    EXPECT_EQ(dir.read(kFile), kHeader + R"(    <X call_num="7"
     call_time="0.104211 s"
     threadId="3212678912">
    </X>

<!-- Call 7 ("X") interrupted -->

    <Y call_num="8"
     call_time="0.104350 s"
     threadId="3204286208">
        <return_time>0.104377 s</return_time>
        <return>REBO_STATUS_OK</return>
    </Y>

<!-- Continuing call 7 ("X") -->

    <X call_num="7">
        <return_time>0.209990 s</return_time>
        <return>REBO_STATUS_OK</return>
    </X>
)" + kRootEnd);
}

TEST(RebologXml, LogWithoutCalls) {
    InLogDirectory dir;
    REBO2LoggerXmlGenRun log("REBOlog-cluster.cpu0");
    log.setEnvironment(fixed());
    log.openLog();
    EXPECT_EQ(dir.read(kFile), kHeader + kRootEnd);
    log.closeLog();
    EXPECT_EQ(dir.read(kFile), kHeader + kRootEnd);
    EXPECT_EQ(xmlReadersRefuse({dir.file(kFile)}), "");
}

TEST(RebologXml, LogThatCannotBeCreatedSaysSoOnceAndWritesNothing) {
    InLogDirectory dir;
    REBO2LoggerXmlGenRun log("missing-directory/REBOlog-x");
    log.setEnvironment(fixed());
    testing::internal::CaptureStderr();
    log.openLog();
    const uint32_t number = callIntoTarget(log, "REBOExecContinue");
    callReturned(log, number, "REBOExecContinue", [&] { log.writeString("text", "lost"); });
    log.closeLog();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "REBOLogger: Unable to open logfile \"missing-directory/REBOlog-x-4242.xml\".\n"
              "    Error given by OS: No such file or directory\n");
    EXPECT_EQ(number, 1u); // the calls are numbered all the same
    EXPECT_EQ(vltest::runCommand("ls -A " + vltest::shellQuote(dir.path())).output, "");
}

TEST(RebologXml, HostNameThatCannotBeReadIsMarked) {
    InLogDirectory dir;
    REBO2LoggerXmlGenRun log("REBOlog-cluster.cpu0");
    auto environment = fixed();
    environment->hostKnown = false;
    environment->host = "";
    log.setEnvironment(environment);
    log.openLog();
    EXPECT_NE(dir.read(kFile).find("\n hostname=\"*\"\n"), std::string::npos);
}

// The proxy's sequence of overlapping calls: after every burst of writing (each trailer) a copy of
// the file is kept; every copy must be a complete document, also for a long log name with characters
// outside the element-name rule.
struct BurstCase {
    const char* logName;
    const char* fileBase;
    const char* rootElement;
};

class RebologBursts : public testing::TestWithParam<BurstCase> {};

TEST_P(RebologBursts, EveryCopyBetweenBurstsIsADocument) {
    InLogDirectory dir;
    const BurstCase& c = GetParam();
    const std::string file = std::string(c.fileBase) + "-4242.xml";
    REBO2LoggerXmlGenRun log(c.logName);
    log.setEnvironment(fixed({0, 10, 20, 30}));
    std::vector<std::string> copies;
    auto keepCopy = [&] {
        const std::string copy = dir.file("copy" + std::to_string(copies.size()) + ".xml");
        std::ofstream(copy, std::ios::binary) << dir.read(file);
        copies.push_back(copy);
    };
    log.openLog();
    keepCopy();
    const uint32_t a = callIntoTarget(log, "REBOExecContinue");
    keepCopy();
    const uint32_t b = callIntoTarget(log, "reg[in/out]"); // another thread, while a is in the target
    keepCopy();
    callReturned(log, a, "REBOExecContinue"); // a returns while b is still in the target
    keepCopy();
    const uint32_t c1 = callIntoTarget(log, "x"); // a callback from b's target, short name
    keepCopy();
    callReturned(log, c1, "x");
    keepCopy();
    callReturned(log, b, "reg[in/out]");
    keepCopy();
    const uint32_t d = callIntoTarget(log, "");
    keepCopy();
    callReturned(log, d, "", [&] { log.writeString("text", "<&>'\""); });
    keepCopy();
    const uint32_t e = callIntoTarget(log, "REBOExecStop");
    keepCopy();
    log.closeLog(); // with a call still in the target
    keepCopy();

    EXPECT_EQ(xmlReadersRefuse(copies), "");
    const std::string last = copies.back();
    EXPECT_EQ(e, 5u);
    // Only the finished calls' elements have a return element.
    EXPECT_EQ(elementTree(last, {"root.tag", "[(e.tag, e.get('call_num')) for e in root]",
                                 "root.find('emptyIdent/text').text", "[len(e.findall('return')) for e in root]"}),
              (std::vector<std::string>{c.rootElement,
                                        "[('REBOExecContinue', '1'), ('reg_in_out_', '2'), ('REBOExecContinue', '1'), "
                                        "('x', '3'), ('reg_in_out_', '2'), ('emptyIdent', '4'), ('REBOExecStop', '5')]",
                                        "<&>'\"", "[0, 0, 1, 1, 1, 1, 0]"}));
}

INSTANTIATE_TEST_SUITE_P(
    LogNames, RebologBursts,
    testing::Values(BurstCase{"REBOlog-cluster.cpu0", "REBOlog-cluster.cpu0", "REBOlog-cluster.cpu0-4242"},
                    // The file keeps the name; the root element follows the rule.  Its end tag is longer
                    // than anything written over it, so older tails must be cut off.
                    BurstCase{".REBOlog-2nd core with a long name that is much longer than a call's "
                              "start tag and its trailer together, and longer than the comments",
                              ".REBOlog-2nd core with a long name that is much longer than a call's start tag "
                              "and its trailer together, and longer than the comments",
                              "_REBOlog-2nd_core_with_a_long_name_that_is_much_longer_than_a_call_s_start_tag_"
                              "and_its_trailer_together__and_longer_than_the_comments-4242"}));

TEST(RebologXml, KeepFileValidOffStillEndsInADocument) {
    InLogDirectory dir;
    REBO2LoggerXmlGenRun log("REBOlog-cluster.cpu0");
    log.setEnvironment(fixed());
    log.setKeepFileValid(false);
    log.openLog();
    const uint32_t a = callIntoTarget(log, "A");
    const uint32_t b = callIntoTarget(log, "B");
    callReturned(log, a, "A");
    callReturned(log, b, "B");
    log.closeLog();
    EXPECT_EQ(xmlReadersRefuse({dir.file(kFile)}), "");
    EXPECT_EQ(elementTree(dir.file(kFile), {"[(e.tag, e.get('call_num')) for e in root]"}),
              std::vector<std::string>{"[('A', '1'), ('B', '2'), ('A', '1'), ('B', '2')]"});
}

TEST(RebologXml, ElementNameRule) {
    const std::pair<const char*, const char*> cases[] = {
        {"reg[in/out]", "reg_in_out_"},
        {"REBO.VirtualToPhysical", "REBO.VirtualToPhysical"},
        {"", "emptyIdent"},
        {"2nd bank", "_nd_bank"},
        {"-x", "_x"},
        {".x", "_x"},
        {"a-1.b_c", "a-1.b_c"},
        {"caf\xc3\xa9", "caf__"},
    };
    for (const auto& [name, element] : cases) EXPECT_EQ(REBOLoggerXmlGenBase::elementName(name), element) << name;
}

TEST(RebologXml, EscapedTextReadsBackThroughElementTree) {
    InLogDirectory dir;
    REBO2LoggerXmlGenRun log("REBOlog-cluster.cpu0");
    log.setEnvironment(fixed());
    log.openLog();
    const uint32_t number = callIntoTarget(log, "REBOXfaceBypass");
    callReturned(log, number, "REBOXfaceBypass", [&] {
        log.writeString("text", "a\nb\"c\xe9");
        log.writeString("marks", "<&>'");
    });
    EXPECT_NE(dir.read(kFile).find("<text>a\\x0ab&quot;c\\xe9</text>"), std::string::npos);
    EXPECT_EQ(elementTree(dir.file(kFile),
                          {"root.find('REBOXfaceBypass/text').text", "root.find('REBOXfaceBypass/marks').text"}),
              (std::vector<std::string>{"a\\x0ab\"c\\xe9", "<&>'"}));
    EXPECT_EQ(REBOLoggerXmlGenBase::escapeText(std::string("\x00\x1f\x7f\x80 ~", 6)), "\\x00\\x1f\\x7f\\x80 ~");
    EXPECT_EQ(REBOLoggerXmlGenBase::escapeChar('&'), "&amp;");
}

TEST(RebologXml, ConnectWriterOneLineStartTag) {
    InLogDirectory dir;
    REBO2LoggerXmlGenConnect log("REBOlog-cluster.cpu0");
    log.setEnvironment(fixed({0, 1500000, 2000001}));
    log.openLog();
    log.enterCall("REBOExecStop");
    log.incrementCallNumber();
    log.openCallElement("REBOExecStop");
    log.writeTrailer(false, "REBOExecStop");
    log.returnFromCall(log.callNumber(), "REBOExecStop");
    log.closeElement("REBOExecStop");
    log.writeTrailer(true, "");
    log.closeLog();
    EXPECT_EQ(dir.read(kFile), kHeader +
                                   "    <REBOExecStop call_num=\"1\" call_time=\"1.500000 s\">\n"
                                   "        <return_time>2.000001 s</return_time>\n"
                                   "    </REBOExecStop>\n" +
                                   kRootEnd);
}

TEST(RebologXml, DisassemblerAddressWhenNotZero) {
    InLogDirectory dir;
    REBO2LoggerXmlGenRun log("REBOlog-cluster.cpu0");
    log.setEnvironment(fixed({0, 7}));
    log.openLog();
    log.enterCall("disassemble");
    log.incrementCallNumber();
    log.openCallElementWithThread("disassemble", 0x7f00deadbeefull);
    log.writeTrailer(false, "disassemble");
    EXPECT_EQ(dir.read(kFile), kHeader +
                                   "    <disassemble call_num=\"1\"\n"
                                   "     call_time=\"0.000007 s\"\n"
                                   "     threadId=\"3212678912\" disassembler_address=\"0x00007f00deadbeef\">\n"
                                   "    </disassemble>\n" +
                                   kRootEnd);
}

TEST(RebologXml, TimeAndHostNameAreTheSystemOnes) {
    InLogDirectory dir;
    const std::string file = "REBOlog-t-" + std::to_string(getpid()) + ".xml";
    // The date is taken before and after opening; a second boundary in between means another try.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const std::string before = vltest::runCommand("date '+%Y-%m-%d %H:%M:%S'").output;
        REBO2LoggerXmlGenRun log("REBOlog-t");
        log.openLog();
        log.closeLog();
        const std::string after = vltest::runCommand("date '+%Y-%m-%d %H:%M:%S'").output;
        if (before != after) continue;
        const std::string host = vltest::runCommand("hostname").output;
        EXPECT_EQ(elementTree(dir.file(file), {"root.get('time')", "root.get('hostname')",
                                               "root.get('REBO_version') + ' ' + root.get('OS')"}),
                  (std::vector<std::string>{before.substr(0, before.size() - 1), host.substr(0, host.size() - 1),
                                            "REBO 2.0 Linux"}));
        return;
    }
    FAIL() << "no two dates in the same second";
}

// A writer process killed while a call is in the target leaves a document behind.
TEST(RebologXml, FileOfAKilledWriterIsADocument) {
    InLogDirectory dir;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        REBO2LoggerXmlGenRun log("REBOlog-killed");
        log.openLog();
        callIntoTarget(log, "REBOExecContinue");
        const uint32_t other = callIntoTarget(log, "REBOMemRead");
        callReturned(log, other, "REBOMemRead", [&] {
            log.writeUInt8Array("data", reinterpret_cast<const uint8_t*>("\x01\x7f\xff"), 3, true);
        });
        const char mark = 'r';
        if (write(ready[1], &mark, 1) != 1) _exit(2);
        for (;;) pause();
    }
    close(ready[1]);
    pollfd wait{ready[0], POLLIN, 0};
    const int polled = poll(&wait, 1, int(vltest::kWaitLimit.count()));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    ASSERT_EQ(polled, 1) << "the writer did not reach its call";
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string file = dir.file("REBOlog-killed-" + std::to_string(child) + ".xml");
    EXPECT_EQ(xmlReadersRefuse({file}), "");
    EXPECT_EQ(elementTree(file, {"[(e.tag, e.get('call_num')) for e in root]",
                                 "[v.text for v in root.find('REBOMemRead/data')]"}),
              (std::vector<std::string>{"[('REBOExecContinue', '1'), ('REBOMemRead', '2')]",
                                        "['0x01', '0x7f', '0xff']"}));
}

} // namespace
