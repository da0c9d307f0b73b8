// The disassembler wrapper of the call logger: what each operation and each result writes, the gated
// operations, results interleaved with their call, per-call callbacks and results without a callback,
// checked with XML readers we did not write.

#include "debug/rebo_log/rebo_disassembler_logger.h"
#include "debug/rebo_log/rebo_logger.h"
#include "tests/debug/rebo_log/log_fixture.h"
#include "tests/support/fake_rebo_target.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rebo_disassembler_logger_test {

using namespace REBO2Logger;
using namespace rebologtest;
using ruravi::REBOAddr_t;

const std::string kLog = "REBOlog-cpu-4242.xml";

std::string pointerText(const void* pointer) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
    return text;
}

// A debugger's callback: every result as text, in order.
class Collector : public ruravi::REBODisassemblerCB {
public:
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void ReceiveModeName(uint32_t mode, const char* name) override {
        add(std::to_string(mode) + ":" + (name ? name : "NULL"));
    }
    void ReceiveSourceReference(const REBOAddr_t& at, const char* file, uint32_t line) override {
        add(std::to_string(at.addr) + ":" + (file ? file : "NULL") + ":" + std::to_string(line));
    }
    void ReceiveDisassembly(const REBOAddr_t& at, const char* opcodes, const char* text) override {
        add(std::to_string(at.addr) + ":" + (opcodes ? opcodes : "NULL") + ":" + (text ? text : "NULL"));
    }
    std::vector<std::string> got;
    // Called after each result (a debugger that asks the disassembler more on the way).
    std::function<void()> then;

private:
    void add(std::string result) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            got.push_back(std::move(result));
        }
        if (then) then();
    }
    std::mutex mutex_;
};

// The proxy, its wrapper of the fake disassembler and the log's directory; `filter` is the filter
// file's text.
struct Rig {
    // `wrapped`: the disassembler to wrap in place of `disassembler`.
    explicit Rig(const std::string& filter = "", vltest::FakeDisassembler* wrapped = nullptr) {
        const std::string file = dir.file("filter.txt");
        if (!filter.empty()) std::ofstream(file) << filter;
        logger = std::make_unique<REBOLogger>(&target, "REBOlog-cpu", filter.empty() ? "" : file,
                                              std::make_shared<FixedEnvironment>());
        wrapped_ = wrapped ? wrapped : &disassembler;
        wrapper = std::make_unique<REBODisassemblerLogger>(wrapped_, logger.get());
    }
    // Elements are expected to carry the address of the target's own disassembler.
    void wrapTargetsOwn() {
        wrapped_ = &target.disassembler;
        wrapper = std::make_unique<REBODisassemblerLogger>(wrapped_, logger.get());
    }
    // Closes the log; the wrapper goes first, as the proxy destroys it.
    void close() {
        wrapper.reset();
        logger.reset();
    }
    // Per element of the root: tag, "#" and call number, then per child (return_time left out)
    // "in(tags)" for the in-parameter block, else tag=text (a record: its children's texts joined by
    // "/"); "!addr" marks a wrapper's start tag without the disassembler's address, or another element
    // with one (continuations have none).
    std::vector<std::string> calls() {
        const std::string address = pointerText(wrapped_);
        close();
        const std::string expression =
            "(lambda v: '|'.join(e.tag + '#' + (e.get('call_num') or '') + ('' if "
            "e.get('disassembler_address') == "
            "('" +
            address +
            "' if 'threadId' in e.attrib and e.tag.startswith(('REBODisassembler', 'REBO.CAInterface')) else "
            "None) else '!addr') + "
            "''.join(' ' + v(c) for c in e if c.tag != 'return_time') for e in root))"
            "(lambda c: 'in(' + ' '.join(g.tag for g in c) + ')' if c.tag == 'in_params' else "
            "c.tag + '=' + ('/'.join(g.text or '' for g in c) if len(c) else (c.text or '')))";
        const std::vector<std::string> out = elementTree(dir.file(kLog), {expression});
        if (out.size() != 1) return out;
        std::vector<std::string> elements;
        size_t start = 0;
        for (size_t end; (end = out[0].find('|', start)) != std::string::npos; start = end + 1)
            elements.push_back(out[0].substr(start, end - start));
        if (!out[0].empty()) elements.push_back(out[0].substr(start));
        return elements;
    }

    // What xmllint says against the closed log (ElementTree reads it in calls()).
    std::string lintRefuses() {
        close();
        const vltest::CommandResult lint =
            vltest::runCommand("xmllint --noout " + vltest::shellQuote(dir.file(kLog)));
        return lint.status == 0 ? "" : lint.output;
    }

    InLogDirectory dir;
    vltest::ScriptedREBOTarget target;
    vltest::FakeDisassembler disassembler;
    std::unique_ptr<REBOLogger> logger;
    std::unique_ptr<REBODisassemblerLogger> wrapper;

private:
    ruravi::REBODisassembler* wrapped_ = nullptr;
};

TEST(RebologDisassembler, EnumerationTexts) {
    using W = REBO2LoggerXmlGenRun;
    struct Case {
        void (W::*write)(std::string_view, uint32_t);
        uint32_t value;
        const char* text;
    };
    const std::vector<Case> cases = {
        {&W::writeDisassemblerType, 0, "REBO_DISASSEMBLER_TYPE_STANDARD"},
        {&W::writeDisassemblerType, 1, "REBO_DISASSEMBLER_TYPE_STANDARD"},
        {&W::writeDisassemblerType, 2, "REBO_DISASSEMBLER_TYPE_SOURCELEVEL"},
        {&W::writeDisassemblerType, 3, "REBO_DISASSEMBLER_TYPE_INTERPRETER"},
        {&W::writeDisassemblerType, 7, "Invalid disassembler type: 0x7\\x0a"},
        {&W::writeDisassemblerStatus, 0, "REBO_DISASSEMBLER_STATUS_OK"},
        {&W::writeDisassemblerStatus, 3, "REBO_DISASSEMBLER_STATUS_ERROR"},
        {&W::writeDisassemblerStatus, 4, "Invalid disassembler status value: 0x4\\x0a"},
        {&W::writeDisassemblerStatus, uint32_t(-1), "Invalid disassembler status value: 0xffffffff\\x0a"},
        {&W::writeInstructionType, 0, "REBO_DISASSEMBLER_INSTRUCTION_TYPE_NOCALL"},
        {&W::writeInstructionType, 1, "REBO_DISASSEMBLER_INSTRUCTION_TYPE_CALL"},
        {&W::writeInstructionType, 2, "Invalid disassembler instruction type: 0x2"},
    };
    std::vector<Writes> writes;
    for (const Case& c : cases)
        writes.push_back([c](W& log) { (log.*c.write)("value[out]", c.value); });
    const std::vector<std::string> texts = writtenAtDepth3(writes);
    ASSERT_EQ(texts.size(), cases.size()) << texts[0];
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(texts[i], std::string("            <value_out_>") + cases[i].text + "</value_out_>\n");
}

TEST(RebologDisassembler, ModeCountElementInFull) {
    Rig rig;
    rig.disassembler.results = 3;
    EXPECT_EQ(rig.wrapper->GetModeCount(), 3u);
    rig.close();
    const std::string log = rig.dir.read(kLog);
    const size_t start = log.find("    <REBODisassembler.GetModeCount");
    ASSERT_NE(start, std::string::npos) << log;
    EXPECT_EQ(log.substr(start), "    <REBODisassembler.GetModeCount call_num=\"1\"\n"
                                 "     call_time=\"0.000000 s\"\n"
                                 "     threadId=\"3212678912\" disassembler_address=\"" +
                                     pointerText(&rig.disassembler) +
                                     "\">\n"
                                     "        <return_time>0.000000 s</return_time>\n"
                                     "        <return>3</return>\n"
                                     "    </REBODisassembler.GetModeCount>\n"
                                     "</REBOlog-cpu-4242>\n");
}

// Every operation once, with input logging on: the in-parameter block (as passed in) and the values
// after the call; the answers and results reach the caller unchanged.
TEST(RebologDisassembler, EveryOperationWritesItsValues) {
    Rig rig;
    rig.logger->setLogInParams(true);
    vltest::FakeDisassembler& fake = rig.disassembler;
    REBODisassemblerLogger& w = *rig.wrapper;
    Collector debugger;
    const std::string cb = pointerText(&debugger);
    const std::string unknown = "/unknown memSpaceInfo/";
    fake.obtained = &fake;
    fake.type = 7;
    fake.results = 1;
    uint32_t revision = 5;
    uint32_t insnType = 1;
    REBOAddr_t at{2, 0x1000};
    REBOAddr_t next{0, 0};
    REBOAddr_t found{9, 9};
    EXPECT_EQ(w.ObtainInterface("ruravi.Other", 2, nullptr), &fake);
    EXPECT_EQ(static_cast<ruravi::REBODisassemblerCB&>(w).ObtainInterface(nullptr, 0, &revision), &fake);
    EXPECT_EQ(uint32_t(w.GetType()), 7u);
    EXPECT_EQ(w.GetCurrentMode(), 0u);
    fake.status = ruravi::REBODisassemblerStatus(4);
    EXPECT_EQ(uint32_t(w.GetSourceReferenceForAddress(&debugger, at)), 4u);
    fake.status = ruravi::REBODisassemblerStatus(-1);
    EXPECT_EQ(uint32_t(w.GetAddressForSourceReference(nullptr, 3, &found)), 0xffffffffu);
    fake.status = ruravi::REBO_DISASSEMBLER_STATUS_OK;
    EXPECT_EQ(w.GetDisassembly(&debugger, &at, &next, 1, 2), ruravi::REBO_DISASSEMBLER_STATUS_OK);
    fake.instructionType = 2;
    EXPECT_EQ(w.GetInstructionType(&at, &insnType), ruravi::REBO_DISASSEMBLER_STATUS_OK);
    EXPECT_EQ(insnType, 2u);
    EXPECT_EQ(next.addr, 0x1004u);
    EXPECT_EQ(found.addr, 12u);
    EXPECT_EQ(debugger.got, (std::vector<std::string>{"4096:file0.c:1", "4096:d503201f:nop ; 0"}));

    const std::vector<std::string> expected = {
        "REBO.CAInterface.ObtainInterface#1 in(ifName minRev actualRev) ifName=ruravi.Other minRev=2 "
        "actualRev=NULL",
        "REBO.CAInterface.ObtainInterface#2 in(ifName minRev actualRev) ifName=NULL minRev=0 actualRev=5",
        "REBODisassembler.GetType#3 return=Invalid disassembler type: 0x7\\x0a",
        "REBODisassembler.GetCurrentMode#4 return=0",
        "REBODisassembler.GetSourceReferenceForAddress#5 in(callback address)",
        "REBODisassemblerCB.ReceiveSourceReference#6 in(addr sourceFile sourceLine) addr_in_=2" + unknown +
            "0x0000000000001000 sourceFile_out_=file0.c sourceLine_in_=1",
        "REBODisassembler.GetSourceReferenceForAddress#5 callback_in_=" + cb + " address_out_=2" + unknown +
            "0x0000000000001000 return=Invalid disassembler status value: 0x4\\x0a",
        "REBODisassembler.GetAddressForSourceReference#7 in(sourceFile sourceLine address) "
        "sourceFile_in_=NULL "
        "sourceLine_in_=3 address_out_=0" +
            unknown + "0x000000000000000c return=Invalid disassembler status value: 0xffffffff\\x0a",
        "REBODisassembler.GetDisassembly#8 in(callback address nextAddr mode desiredCount)",
        "REBODisassemblerCB.ReceiveDisassembly#9 in(addr opcodes disassembly) addr_in_=2" + unknown +
            "0x0000000000001000 opcodes_out_=d503201f disassembly_out_=nop ; 0",
        "REBODisassembler.GetDisassembly#8 callback_in_=" + cb + " address_in_=2" + unknown +
            "0x0000000000001000 nextAddr_out_=2" + unknown +
            "0x0000000000001004 mode_in_=1 desiredCount_in_=2 return=REBO_DISASSEMBLER_STATUS_OK",
        "REBODisassembler.GetInstructionType#10 in(address insn_type) address_in_=2" + unknown +
            "0x0000000000001000 insn_type_out_=Invalid disassembler instruction type: 0x2 "
            "return=REBO_DISASSEMBLER_STATUS_OK",
    };
    EXPECT_EQ(rig.lintRefuses(), "");
    EXPECT_EQ(rig.calls(), expected);
}

// The in-parameter block shows the values before the call: the address records and the instruction
// type that the target fills, as they were.
TEST(RebologDisassembler, InParametersShowValuesBeforeTheCall) {
    Rig rig;
    rig.logger->setLogInParams(true);
    uint32_t insnType = 1;
    REBOAddr_t found{9, 9};
    rig.wrapper->GetInstructionType(nullptr, &insnType);
    rig.wrapper->GetAddressForSourceReference("a<b>.c", 3, &found);
    rig.close();
    EXPECT_EQ(rig.lintRefuses(), "");
    EXPECT_EQ(elementTree(rig.dir.file(kLog),
                          {"['/'.join(g.text for g in c) if len(c) else c.text for e in root for c in "
                           "e.find('in_params')]"}),
              std::vector<std::string>{"['NULL', 'REBO_DISASSEMBLER_INSTRUCTION_TYPE_CALL', 'a<b>.c', '3', "
                                       "'9/unknown memSpaceInfo/0x0000000000000009']"});
}

// Mode names arrive while GetModeNames runs: elements of their own after its start, which continues
// after them; a listing of three lines likewise.  Both readers take the file.
TEST(RebologDisassembler, ResultsInterleaveWithTheirCall) {
    Rig rig;
    rig.disassembler.results = 3;
    Collector debugger;
    rig.wrapper->GetModeNames(&debugger);
    REBOAddr_t at{0, 0x8000};
    rig.wrapper->GetDisassembly(&debugger, &at, nullptr, 0, 3);
    EXPECT_EQ(debugger.got,
              (std::vector<std::string>{"0:mode0", "1:mode1", "2:mode2", "32768:d503201f:nop ; 0",
                                        "32772:d503201f:nop ; 1", "32776:d503201f:nop ; 2"}));
    const std::vector<std::string> calls = rig.calls();
    EXPECT_EQ(rig.lintRefuses(), "");
    const std::string line = " opcodes_out_=d503201f disassembly_out_=nop ; ";
    const std::string space = "addr_in_=0/unknown memSpaceInfo/0x000000000000800";
    EXPECT_EQ(calls,
              (std::vector<std::string>{
                  "REBODisassembler.GetModeNames#1",
                  "REBODisassemblerCB.ReceiveModeName#2 mode_in_=0 modename_out_=mode0",
                  "REBODisassemblerCB.ReceiveModeName#3 mode_in_=1 modename_out_=mode1",
                  "REBODisassemblerCB.ReceiveModeName#4 mode_in_=2 modename_out_=mode2",
                  "REBODisassembler.GetModeNames#1 callback_out_=" + pointerText(&debugger),
                  "REBODisassembler.GetDisassembly#5",
                  "REBODisassemblerCB.ReceiveDisassembly#6 " + space + "0" + line + "0",
                  "REBODisassemblerCB.ReceiveDisassembly#7 " + space + "4" + line + "1",
                  "REBODisassemblerCB.ReceiveDisassembly#8 " + space + "8" + line + "2",
                  "REBODisassembler.GetDisassembly#5 callback_in_=" + pointerText(&debugger) +
                      " address_in_=0/unknown memSpaceInfo/0x0000000000008000 nextAddr_out_=NULL mode_in_=0 "
                      "desiredCount_in_=3 return=REBO_DISASSEMBLER_STATUS_OK",
              }));
}

// Named in the filter file: an always-written operation keeps its element and number without values;
// a gated one leaves nothing and takes no number, while its results still reach the debugger.
TEST(RebologDisassembler, FilterFileSwitchesOperationsOff) {
    struct Case {
        const char* filter;
        std::vector<std::string> calls;
    };
    const std::string line = " addr_in_=0/unknown memSpaceInfo/0x0000000000000000 opcodes_out_=d503201f "
                             "disassembly_out_=nop ; 0";
    const std::vector<Case> cases = {
        {"GetModeCount\nGetDisassembly\n",
         {"REBODisassembler.GetModeCount#1", "REBODisassemblerCB.ReceiveDisassembly#2" + line,
          "REBODisassembler.GetModeCount#3"}},
        {"GetDisassembly\nRecieveDisassembly\n",
         {"REBODisassembler.GetModeCount#1 return=1", "REBODisassembler.GetModeCount#2 return=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        Rig rig(c.filter);
        rig.disassembler.results = 1;
        Collector debugger;
        rig.wrapper->GetModeCount();
        EXPECT_EQ(rig.wrapper->GetDisassembly(&debugger, nullptr, nullptr, 0, 1),
                  ruravi::REBO_DISASSEMBLER_STATUS_OK);
        rig.wrapper->GetModeCount();
        EXPECT_EQ(debugger.got, std::vector<std::string>{"0:d503201f:nop ; 0"});
        EXPECT_EQ(rig.calls(), c.calls);
    }
}

// The flags can be set through the wrapper too.
TEST(RebologDisassembler, MethodFlagsThroughTheWrapper) {
    Rig rig;
    rig.wrapper->setAllMethodsLogging(false);
    rig.wrapper->setMethodLogging(kDisGetCurrentMode, true);
    rig.wrapper->setMethodLogging(kDisassemblerIdentifiers, false); // out of range: ignored
    EXPECT_FALSE(rig.logger->disassemblerFlag(kDisGetType));
    rig.wrapper->GetType();
    rig.wrapper->GetCurrentMode();
    rig.wrapper->GetDisassembly(nullptr, nullptr, nullptr, 0, 1);
    EXPECT_EQ(rig.calls(), (std::vector<std::string>{"REBODisassembler.GetType#1",
                                                     "REBODisassembler.GetCurrentMode#2 return=0"}));
}

// The window is asked once per call, for the number the call takes: calls made while a listing runs
// (here by the debugger, on each line) move the counter out of the window, and the listing still
// closes the element it opened.
TEST(RebologDisassembler, WindowDecidedOncePerCall) {
    Rig rig("fromCallNo=0\ntoCallNo=1\n");
    rig.disassembler.results = 2;
    Collector debugger;
    debugger.then = [&] { rig.wrapper->GetType(); };
    rig.wrapper->GetDisassembly(&debugger, nullptr, nullptr, 0, 2);
    EXPECT_EQ(debugger.got.size(), 2u);
    const std::vector<std::string> calls = rig.calls();
    EXPECT_EQ(rig.lintRefuses(), "");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "REBODisassembler.GetDisassembly#1");
    EXPECT_EQ(calls[1], "REBODisassembler.GetType#2");
    EXPECT_EQ(calls[2], "REBODisassembler.GetType#3");
    EXPECT_EQ(calls[3].rfind("REBODisassembler.GetDisassembly#1 callback_in_=0x", 0), 0u) << calls[3];
    EXPECT_NE(calls[3].find("return=REBO_DISASSEMBLER_STATUS_OK"), std::string::npos) << calls[3];
}

// A disassembler with one mode whose name it gives as null.
class NamelessMode : public vltest::FakeDisassembler {
public:
    void GetModeNames(ruravi::REBODisassemblerCB* callback) override {
        callback->ReceiveModeName(4, nullptr);
    }
};

// A null text is written as "NULL" and passed on as the null pointer.
TEST(RebologDisassembler, NullModeNameIsPassedOn) {
    NamelessMode nameless;
    Rig rig("", &nameless);
    Collector debugger;
    rig.wrapper->GetModeNames(&debugger);
    EXPECT_EQ(debugger.got, std::vector<std::string>{"4:NULL"});
    const std::vector<std::string> calls = rig.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1], "REBODisassemblerCB.ReceiveModeName#2 mode_in_=4 modename_out_=NULL");
}

// A fake whose listings wait until `callers` calls are inside, so that they overlap for sure.
class OverlappingDisassembler : public vltest::FakeDisassembler {
public:
    ruravi::REBODisassemblerStatus GetDisassembly(ruravi::REBODisassemblerCB* callback,
                                                  const REBOAddr_t* address, REBOAddr_t* nextAddr,
                                                  uint32_t mode, uint32_t count) override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++inside_;
            changed_.notify_all();
            if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return inside_ >= callers; }))
                timedOut = true;
        }
        return FakeDisassembler::GetDisassembly(callback, address, nextAddr, mode, count);
    }
    int callers = 2;
    bool timedOut = false;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int inside_ = 0;
};

// Two callers list at once through one wrapper (the remote server and the simulation thread): each
// receives its own lines only.
TEST(RebologDisassembler, OverlappingCallersReceiveTheirOwnResults) {
    InLogDirectory dir;
    vltest::ScriptedREBOTarget target;
    OverlappingDisassembler fake;
    fake.results = 3;
    Collector first, second;
    {
        REBOLogger logger(&target, "REBOlog-cpu", "", std::make_shared<FixedEnvironment>());
        REBODisassemblerLogger wrapper(&fake, &logger);
        auto list = [&](Collector& to, uint64_t from) {
            const REBOAddr_t at{0, from};
            wrapper.GetDisassembly(&to, &at, nullptr, 0, 3);
        };
        std::thread other(list, std::ref(second), 0x2000);
        list(first, 0x1000);
        other.join();
    }
    EXPECT_FALSE(fake.timedOut);
    EXPECT_EQ(first.got, (std::vector<std::string>{"4096:d503201f:nop ; 0", "4100:d503201f:nop ; 1",
                                                   "4104:d503201f:nop ; 2"}));
    EXPECT_EQ(second.got, (std::vector<std::string>{"8192:d503201f:nop ; 0", "8196:d503201f:nop ; 1",
                                                    "8200:d503201f:nop ; 2"}));
    EXPECT_EQ(xmlReadersRefuse({dir.file(kLog)}), "");
}

// Results for a null callback, or arriving at the wrapper's own callback face, are logged with a note
// and go nowhere.
TEST(RebologDisassembler, ResultWithoutCallbackIsLoggedAndDropped) {
    Rig rig;
    rig.disassembler.results = 2;
    rig.wrapper->GetModeNames(nullptr);
    rig.wrapper->ReceiveDisassembly(REBOAddr_t{0, 4}, nullptr, nullptr);
    const std::vector<std::string> calls = rig.calls();
    EXPECT_EQ(rig.lintRefuses(), "");
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "REBODisassembler.GetModeNames#1",
                         "REBODisassemblerCB.ReceiveModeName#2 mode_in_=0 modename_out_=mode0",
                         "REBODisassemblerCB.ReceiveModeName#3 mode_in_=1 modename_out_=mode1",
                         "REBODisassembler.GetModeNames#1 callback_out_=NULL",
                         "REBODisassemblerCB.ReceiveDisassembly#4 addr_in_=0/unknown memSpaceInfo/"
                         "0x0000000000000004 opcodes_out_=NULL disassembly_out_=NULL",
                     }));
    const std::string log = rig.dir.read(kLog);
    size_t notes = 0;
    for (size_t at = log.find("<!-- no debugger callback: result dropped -->"); at != std::string::npos;
         at = log.find("<!-- no debugger callback: result dropped -->", at + 1))
        ++notes;
    EXPECT_EQ(notes, 3u);
}

// The proxy hands out one wrapper per target disassembler, logging the target's pointer as "return";
// a target without one gives none; with its flag off the hand-out leaves nothing and takes no number.
TEST(RebologDisassembler, ProxyHandsOutOneWrapperPerDisassembler) {
    struct Case {
        bool offered;
        const char* filter;
        std::vector<std::string> calls; // "@" stands for the target's disassembler
    };
    const std::vector<Case> cases = {
        {true,
         "",
         {"REBOGetDisassembler#1 return=@", "REBOGetDisassembler#2 return=@",
          "REBODisassembler.GetCurrentMode#3 return=0"}},
        {false, "", {"REBOGetDisassembler#1 return=NULL", "REBOGetDisassembler#2 return=NULL"}},
        {true, "REBOGetDisassembler\n", {"REBODisassembler.GetCurrentMode#1 return=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        Rig rig(c.filter);
        rig.wrapTargetsOwn();
        rig.target.offersDisassembler = c.offered;
        ruravi::REBODisassembler* first = rig.logger->REBOGetDisassembler();
        EXPECT_EQ(rig.logger->REBOGetDisassembler(), first);
        EXPECT_EQ(rig.target.script.count("REBOGetDisassembler"), 2u);
        if (c.offered) {
            ASSERT_NE(first, nullptr);
            EXPECT_NE(first, &rig.target.disassembler);
            first->GetCurrentMode();
        } else {
            EXPECT_EQ(first, nullptr);
        }
        std::vector<std::string> expected = c.calls;
        for (std::string& call : expected)
            if (size_t at = call.find('@'); at != std::string::npos)
                call.replace(at, 1, pointerText(&rig.target.disassembler));
        EXPECT_EQ(rig.calls(), expected);
    }
}

} // namespace rebo_disassembler_logger_test
