// The engine's work on its debug targets, without the kernel: listings, memory dumps, breakpoints and
// start addresses, checkpoints and the debug set-up.  The engine is a process singleton; ctest runs
// each case in its own process (run by hand, filter to one case).  Fake targets live as long as the
// process, as the engine does.

#include "framework/component/component_registry.h"
#include "model/base/base_checkpoint.h"
#include "scx/engine/rebo_callback_obj.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/scx/test_platform/fake_target.h"
#include "tests/scx/test_platform/test_platform.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vltest::FakeTarget;
using vltest::readFile;
using vltest::TempDir;

// The engine's rule for a core is the software flag, not the type text: describe("periph", false)
// still gets the type "Core", yet the NoCore request case below expects "platform has no core".
// The struct is allocated here and passed on; with false as the last argument of registerTarget it
// becomes the engine's, with true it stays with the caller.
ruravi::REBOTargetInfo_t* describe(const char* instance, bool software, const char* targetName = "FakeCore",
                                   const char* type = "Core", const char* version = "1.0",
                                   const char* description = "A core") {
    auto* info = new ruravi::REBOTargetInfo_t();
    ruravi::REBOCopyText(info->instanceName, instance);
    ruravi::REBOCopyText(info->targetName, targetName);
    ruravi::REBOCopyText(info->componentType, type);
    ruravi::REBOCopyText(info->version, version);
    ruravi::REBOCopyText(info->description, description);
    info->executesSoftware = software ? 1 : 0;
    return info;
}

// Kept reachable for the life of the process: the engine may still reach them at exit.
std::vector<FakeTarget*>& keep() {
    // A plain static vector would be destroyed during exit and its pointers lost with it. This one
    // is held through a pointer that is not deleted, so the list and the targets in it outlast the
    // static destructors.
    static auto* targets = new std::vector<FakeTarget*>();
    return *targets;
}

// Fixture that gives the cases an engine on the shared process controller. The controller's
// scheduler and stop counter belong to the process, so cases read them through
// vltest::processController() and compare stop counts with a value taken beforehand.
class DebugTargets : public testing::Test {
protected:
    void SetUp() override {
        engine = vltest::createEngine("Validation_Pexacore", &vltest::processController());
    }

    // A target owned by the engine's table (the description is the engine's).
    FakeTarget* add(const char* instance, bool software, const char* targetName = "FakeCore",
                    const char* type = "Core", const char* version = "1.0",
                    const char* description = "A core") {
        // The target is registered while still empty. Cases add spaces, registers, features or a
        // checkpoint through the returned pointer afterwards, which relies on the engine asking
        // the target when a request is carried out and not keeping answers from registration.
        auto* target = new FakeTarget();
        keep().push_back(target);
        engine->registerTarget(describe(instance, software, targetName, type, version, description), target,
                               false);
        return target;
    }

    // Set in SetUp and not deleted by the fixture, as the engine stays until the process ends.
    scx::SimulationEngine* engine = nullptr;
};

// cpu: registers with a compound register whose parts come before and after it in the all-groups map,
// a name longer than its column, two memory spaces; the top without a debug interface; a timer.
void buildPlatform(scx::SimulationEngine* engine, FakeTarget*& cpu, FakeTarget*& timer) {
    // The two reference parameters are outputs, filled with new targets. The contents here must
    // stay in step with the description in listings.py: a register, group or space changed on one
    // side alone makes the exact listing comparisons fail.
    cpu = new FakeTarget();
    timer = new FakeTarget();
    keep().push_back(cpu);
    keep().push_back(timer);
    cpu->addRegister("R0", 1, 32, ruravi::REBO_REG_READ_WRITE, 0, "General 0");
    cpu->addRegister("N", 11, 1, ruravi::REBO_REG_READ_WRITE, 31, "Negative");
    cpu->addRegister("PSTATE", 10, 64, ruravi::REBO_REG_READ_WRITE, 0, "Processor state");
    cpu->addRegister("Z", 12, 1, ruravi::REBO_REG_READ_ONLY, 30, "Zero");
    cpu->addRegister("PC", 15, 64, ruravi::REBO_REG_READ_ONLY_RESTRICTED, 0, "Program counter");
    cpu->addRegister("A_REGISTER_NAME_OF_35_CHARACTERS_X", 20, 8, ruravi::REBO_REG_WRITE_ONLY, 0, "Long");
    cpu->addCompound(10, {11, 12});
    // Group 0 leaves out registers 11 and 12 (N and Z). They are reached as parts of the compound
    // register 10 (PSTATE) and through group 1, so the listing has to show them nested under
    // PSTATE and also in a group of their own.
    cpu->addGroup(0, "Core", "Core registers", false, {1, 10, 15, 20});
    cpu->addGroup(1, "Flags", "Flag bits", true, {11, 12});
    ruravi::REBOCopyText(cpu->features.canonicalMemoryDescription, "core");
    ruravi::REBOMemSpaceInfo_t& memory = cpu->addSpace("Memory", 0, "Normal memory");
    memory.isProgramMemory = 1;
    memory.endianness = 1;
    // This space sets nearly every field, with values that differ from those given to "Memory", so
    // that a field printed from the wrong space or left out of the listing shows up in the text
    // comparison.
    ruravi::REBOMemSpaceInfo_t& secure = cpu->addSpace("Secure", 2, "Secure memory");
    secure.minAddress = 0x100;
    secure.maxAddress = 0xFFFF;
    secure.isVirtualMemory = 1;
    secure.isProgramMemory = 1;
    secure.isCache = 1;
    secure.endianness = 2;
    secure.invariance = 4;
    secure.dwarfMemSpaceId = 5;
    secure.canonicalMemoryNumber = 3;
    ruravi::REBOMemSpaceInfo_t& regs = timer->addSpace("Regs", 0, "Registers");
    regs.minAddress = 0x1000;
    regs.maxAddress = 0x1FFF;
    regs.bitsPerMau = 32;

    engine->registerTarget(describe("cpu", true), cpu, false);
    // The top is registered under an empty instance name, which is why later cases remove it with
    // unregisterTarget(""). Its null target stands for an instance without a debug interface: the
    // listings must cope with the null and still name the instance.
    engine->registerTarget(describe("", false, "TestTop", "Top", "2.1", "The top"), nullptr, false);
    engine->registerTarget(describe("periph", false, "Timer", "Peripheral", "0.3", "A timer"), timer, false);
}

// The expected listings are files that listings.py writes from the listing formats and a description
// of the platform above (never from our output); the last test here checks that they still agree.
std::string expectedListing(const std::string& kind) {
    // The kind becomes part of the file name, so "registers" reads
    // tests/scx/engine/listing_registers.txt. The same words are passed to the generator script in
    // the last test, so a new kind needs both a file and support in the script.
    return readFile(vltest::sourceDir() + "/tests/scx/engine/listing_" + kind + ".txt");
}

// Whole texts are compared, so a single space or a changed column width fails the case. The empty
// error reports add that the listings were completed without a complaint about a target.
TEST_F(DebugTargets, ListingsOfInstancesRegistersAndMemoryAreExact) {
    FakeTarget* cpu = nullptr;
    FakeTarget* timer = nullptr;
    buildPlatform(engine, cpu, timer);
    std::ostringstream instances, registers, memory;
    engine->listInstances(instances);
    engine->listRegisters(registers);
    engine->listMemory(memory);
    EXPECT_EQ(instances.str(), expectedListing("instances"));
    EXPECT_EQ(registers.str(), expectedListing("registers"));
    EXPECT_EQ(memory.str(), expectedListing("memory"));
    EXPECT_TRUE(vltest::reportsOfType("list register error").empty());
    EXPECT_TRUE(vltest::reportsOfType("list memory error").empty());
}

TEST_F(DebugTargets, ACompoundRegisterThatContainsItselfIsListedSixteenLevelsDeep) {
    FakeTarget* cpu = add("cpu", true);
    cpu->addRegister("LOOP", 7, 32, ruravi::REBO_REG_READ_WRITE, 0, "Contains itself");
    // Register 7 is its own part, so a listing that followed parts without a depth limit would
    // never end.
    cpu->addCompound(7, {7});
    cpu->addGroup(0, "Core", "Core registers", false, {7});
    std::ostringstream registers;
    engine->listRegisters(registers);
    // The register itself and 16 levels of parts below it, each four spaces further in.
    std::vector<std::string> lines;
    std::istringstream in(registers.str());
    for (std::string line; std::getline(in, line);)
        if (line.find("Register LOOP") != std::string::npos) lines.push_back(line);
    ASSERT_EQ(lines.size(), 17u) << registers.str();
    // A find result of 0 means that the line starts with this text: "## ", then 16 * 4 = 64
    // spaces, then the register. A limit of 15 or 17 levels would already fail the count of 17
    // lines above.
    EXPECT_EQ(lines.back().find("## " + std::string(16 * 4, ' ') + "Register LOOP"), 0u) << lines.back();
}

// Answers one-by-one register queries differently from the bulk answer for one index.
class InconsistentTarget : public FakeTarget {
public:
    // The base class answers first and the result is then altered, so the status and count stay
    // plausible. Queries for one register are the ones changed: index 1 of group 0 gets another
    // description, which the check must report, while index 0 gets differences that it must
    // ignore. Bulk queries for more than one register pass through unchanged.
    ruravi::REBOReturn_t REBORegGetMap(uint32_t groupId, uint32_t start, uint32_t wanted, uint32_t* actual,
                                       ruravi::REBORegInfo_t* regs) override {
        const ruravi::REBOReturn_t status = FakeTarget::REBORegGetMap(groupId, start, wanted, actual, regs);
        if (wanted == 1 && start == 1 && groupId == 0) {
            ruravi::REBOCopyText(regs[0].description, "changed");
        } else if (wanted == 1 && start == 0) {
            // Neither fpFormat nor the symbol list's address takes part in the comparison.
            ruravi::REBOCopyText(regs[0].fpFormat, "%g");
            // Static because the caller keeps the pointer after this call returns; a local array
            // would leave it dangling.
            static const char* symbols[1] = {"x"};
            regs[0].symbols.symbols = symbols;
        }
        return status;
    }
    ruravi::REBOReturn_t REBORegGetGroups(uint32_t start, uint32_t wanted, uint32_t* actual,
                                          ruravi::REBORegGroup_t* groups) override {
        // Fails the single query for the second group while the bulk query still succeeds. The
        // check has to report this and go on to the registers, as the second expected message
        // shows.
        if (wanted == 1 && start == 1) return ruravi::REBO_STATUS_GeneralError;
        return FakeTarget::REBORegGetGroups(start, wanted, actual, groups);
    }
};

TEST_F(DebugTargets, TheRegisterCheckPrintsTheSameListingAndReportsInconsistentAnswers) {
    FakeTarget* cpu = nullptr;
    FakeTarget* timer = nullptr;
    buildPlatform(engine, cpu, timer);
    std::ostringstream listed;
    // The check is requested once and stays in force for both listings below. The first one, on
    // consistent targets, must print the same text as a listing without the check.
    engine->requestRegisterCheck("");
    engine->listRegisters(listed);
    EXPECT_EQ(listed.str(), expectedListing("registers"));
    EXPECT_TRUE(vltest::reportsOfType("list register error").empty());

    auto* odd = new InconsistentTarget();
    keep().push_back(odd);
    odd->addRegister("A", 1, 32, 0, 0, "a");
    odd->addRegister("B", 2, 32, 0, 0, "b");
    odd->addGroup(0, "G", "g", false, {1, 2});
    // The empty second group is needed so that there is a group with index 1, whose single query
    // then fails. Without it the engine would have no reason to ask for that index.
    odd->addGroup(1, "H", "h", false, {});
    // The platform's three instances are taken out, so that errors reported from here on come from
    // the odd target alone.
    engine->unregisterTarget("cpu");
    engine->unregisterTarget("periph");
    engine->unregisterTarget("");
    engine->registerTarget(describe("odd", true), odd, false);
    std::ostringstream checked;
    engine->listRegisters(checked);
    // Reports come in the order of the queries: groups first, then the registers of group 0.
    // Nothing is reported for index 0, although its fpFormat and symbol pointer differ between the
    // two answers.
    EXPECT_EQ(
        vltest::reportsOfType("list register error"),
        (std::vector<std::string>{"REBORegGetGroups(index=1, 1) failed status 1\n",
                                  "REBORegGetMap(groupID=0, index=1, 1) is inconsistent with getting all reg "
                                  "infos at once\n"}));
}

// Answers the feature query with a fixed status, as a plug-in's debug face does.
class FeaturelessTarget : public FakeTarget {
public:
    explicit FeaturelessTarget(ruravi::REBOReturn_t answer) : answer_(answer) {}
    ruravi::REBOReturn_t REBOXfaceGetFeatures(ruravi::REBOTargetFeatures_t*) override { return answer_; }

private:
    ruravi::REBOReturn_t answer_;
};

// A target that does not offer the feature query has no registers to list; the others are listed in
// full.  Any other failure of the query still ends the listing with its error.
TEST_F(DebugTargets, ATargetWithoutTheFeatureQueryHasNoRegistersToList) {
    // One answer to the feature query and what should follow from it. The field listed says
    // whether the targets registered after the face still appear; the face's own header line is
    // expected in both cases.
    struct Case {
        ruravi::REBOReturn_t answer;
        bool listed;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {ruravi::REBO_STATUS_CmdNotSupported, true, {}},
        {ruravi::REBO_STATUS_GeneralError,
         false,
         {"Failed to get register info from instance 'TRACE.face'\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Both rounds use the same engine, so the instances of the round before are removed first.
        // In the first round none of them exists, and unregistering an unknown name has no effect.
        engine->unregisterTarget("TRACE.face");
        engine->unregisterTarget("cpu");
        engine->unregisterTarget("periph");
        engine->unregisterTarget("");
        {
            // The captured reports are shared state guarded by this mutex. They are cleared so
            // that the second round does not also see reports of the first.
            std::lock_guard<std::mutex> lock(vltest::reportMutex());
            vltest::capturedReports().clear();
        }
        auto* face = new FeaturelessTarget(c.answer);
        keep().push_back(face);
        // The face is registered before the platform and so comes first in the listing. Only in
        // this order does a failed query show that the listing ends there, as the other targets
        // would otherwise have been printed already.
        engine->registerTarget(describe("TRACE.face", false, "TRACE.face", "Plugin", ""), face, false);
        FakeTarget* cpu = nullptr;
        FakeTarget* timer = nullptr;
        buildPlatform(engine, cpu, timer);
        std::ostringstream listed;
        engine->listRegisters(listed);
        const std::string full = expectedListing("registers");
        // The first line of the expected file with its newline (hence the + 1). The listing must
        // be this line, the face's header and then the rest of the file; after a general error it
        // stops behind the header.
        const std::string separator = full.substr(0, full.find('\n') + 1);
        EXPECT_EQ(listed.str(), separator + "# Instance TRACE.face (TRACE.face)\n" +
                                    (c.listed ? full.substr(separator.size()) : std::string()));
        EXPECT_EQ(vltest::reportsOfType("list register error"), c.errors);
    }
}

// Call logs that lose writes, two files on a full device: the first loss is reported with the
// system's reason and counted as the run's error; the second adds nothing.
TEST_F(DebugTargets, TheFirstLostCallLogWriteFailsTheRun) {
    for (int i = 0; i < 2; ++i) {
        REBO2Logger::XmlLogFile log;
        // Opening /dev/full succeeds and writing to it fails with "No space left on device", so
        // the error must come from the write path. The flush below matters because a text this
        // short may sit in a buffer until then.
        ASSERT_TRUE(log.open("/dev/full"));
        log.write("<log/>\n");
        log.flush();
    }
    EXPECT_EQ(vltest::reportsOfType("call log error"),
              std::vector<std::string>{"Failed to write call log '/dev/full': No space left on device\n"});
    // Two logs lost data, yet the count is 1: further losses neither repeat the message nor raise
    // the count.
    EXPECT_EQ(engine->getErrorCount(), 1u);
}

TEST_F(DebugTargets, ListingsGoToTheirFilesAndEndTheRun) {
    FakeTarget* cpu = nullptr;
    FakeTarget* timer = nullptr;
    buildPlatform(engine, cpu, timer);
    TempDir dir;
    const std::string file = dir.path() + "/listing.txt";
    engine->requestInstanceListing(file);
    engine->requestMemoryListing(dir.path() + "/missing/memory.txt");
    // Both requests name a file, so standard output must stay empty, also for the listing whose
    // file cannot be opened.
    testing::internal::CaptureStdout();
    engine->printListings();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(readFile(file), expectedListing("instances"));
    EXPECT_EQ(vltest::reportsOfType("list memory error"),
              std::vector<std::string>{"Fatal Error: Failed to open output stream " + dir.path() +
                                       "/missing/memory.txt: No such file or directory"});
    // A request for listings ends the run even though one of the two failed, and the failure did
    // not keep the other from being written.
    EXPECT_TRUE(engine->isShutdown());
}

// A listing that could not be written is an error (and so a failed run), to a file or to standard output.
TEST_F(DebugTargets, ListingsThatCannotBeWrittenAreErrors) {
    FakeTarget* cpu = nullptr;
    FakeTarget* timer = nullptr;
    buildPlatform(engine, cpu, timer);
    engine->requestInstanceListing("/dev/full");
    // An empty file name sends the listing to standard output, which is redirected below to make
    // that write fail too.
    engine->requestMemoryListing("");
    // Text already buffered has to leave before descriptor 1 is redirected, or it would be lost in
    // /dev/full and its failure mixed up with the one under test. The saved duplicate brings the
    // real output back afterwards.
    fflush(stdout);
    const int saved = dup(1);
    dup2(open("/dev/full", O_WRONLY), 1);
    engine->printListings();
    // This flush comes while descriptor 1 still points at /dev/full, so leftover listing text
    // cannot reach the real output. The stream's error flag is then cleared, as it would otherwise
    // stay set after the descriptor is restored and make later checks of stdout fail.
    fflush(stdout);
    clearerr(stdout);
    dup2(saved, 1);
    std::vector<std::string> errors;
    // Filters by severity and not by report type, because the point is that these problems are
    // raised as errors; reportsOfType would return the texts without showing that.
    for (const auto& report : vltest::capturedReports())
        if (report.severity == sc_core::SC_ERROR) errors.push_back(report.type + ": " + report.text);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "list instance error: Fatal Error: Failed to write output stream /dev/full: No space left "
                          "on device",
                          "list memory error: Fatal Error: Failed to write output stream standard output: No space "
                          "left on device"}));
}

TEST_F(DebugTargets, ADumpThatCannotBeWrittenIsAnError) {
    FakeTarget* a = add("a", true);
    a->addSpace("Memory", 0, "");
    scx::SimulationEngine::MemoryDumpRequest r;
    r.instance = "a";
    // The file can be opened, so the failure appears only when the 16 bytes are written out. The
    // expected message therefore speaks of writing and not of opening.
    r.file = "/dev/full";
    r.address = 0;
    r.size = 0x10;
    engine->addMemoryDumpRequest(r);
    engine->dumpMemory();
    std::vector<std::string> errors;
    for (const auto& report : vltest::capturedReports())
        if (report.severity == sc_core::SC_ERROR) errors.push_back(report.type + ": " + report.text);
    EXPECT_EQ(errors, std::vector<std::string>{
                          "memory dump error: Failed to write memory dump to file '/dev/full': No space left on device\n"});
}

// One way to name a memory space in a dump request. The field space is the text as the user gives
// it and expectedSpace the number that the target must see in its reads; name also becomes the
// suffix of the test's name, so it must be unique and alphanumeric.
struct DumpCase {
    const char* name;
    const char* space;
    uint32_t expectedSpace;
};

class Dump : public DebugTargets, public testing::WithParamInterface<DumpCase> {};

TEST_P(Dump, ReadsInChunksAtConsecutiveAddressesAndWritesWhatTheTargetHolds) {
    FakeTarget* core = add("cpu", true);
    core->addSpace("Memory", 0, "");
    // A space whose name looks like a number. Read as a number, "0x1" would select space 1
    // ("Other"); the NameBeforeNumber case expects space 7, so names must be tried first.
    core->addSpace("0x1", 7, "");
    core->addSpace("Other", 1, "");
    core->addSpace("Secure", 2, "");
    // A second instance that runs no software. The request names no instance, so the engine has to
    // pick the single core and not complain about a choice of two.
    add("periph", false);
    TempDir dir;
    const std::string file = dir.path() + "/dump.bin";
    scx::SimulationEngine::MemoryDumpRequest request;
    request.file = file;
    request.memorySpace = GetParam().space;
    request.address = 0x2000;
    // Two full chunks of 1 MiB and a rest: 2097152 + 1808 = 2098960 bytes. The reads must start at
    // 0x2000, 0x102000 and 0x202000 and ask for 1048576, 1048576 and 1808 units.
    request.size = (2u << 20) + 1808;
    engine->addMemoryDumpRequest(request);
    engine->dumpMemory();
    EXPECT_TRUE(vltest::reportsOfType("memory dump error").empty());
    ASSERT_EQ(core->reads.size(), 3u);
    const uint32_t sizes[] = {1u << 20, 1u << 20, 1808};
    uint64_t address = 0x2000;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(core->reads[i].space, GetParam().expectedSpace);
        EXPECT_EQ(core->reads[i].address, address);
        EXPECT_EQ(core->reads[i].units, sizes[i]);
        address += sizes[i];
    }
    const std::string bytes = readFile(file);
    ASSERT_EQ(bytes.size(), (2u << 20) + 1808);
    // byteAt derives the expected byte from the space and the address, so data from a wrong space
    // or a wrongly placed chunk is noticed. ASSERT ends the loop at the first mismatch; EXPECT
    // could print about two million failures.
    for (size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(static_cast<uint8_t>(bytes[i]), FakeTarget::byteAt(GetParam().expectedSpace, 0x2000 + i))
            << i;
}

INSTANTIATE_TEST_SUITE_P(Spaces, Dump,
                         testing::Values(DumpCase{"Default", "", 0}, DumpCase{"ByName", "Secure", 2},
                                         DumpCase{"ByNumber", "2", 2}, DumpCase{"NameBeforeNumber", "0x1", 7},
                                         DumpCase{"OctalNumber", "02", 2}),
                         [](const testing::TestParamInfo<DumpCase>& info) { return info.param.name; });

TEST_F(DebugTargets, DumpProblemsEndTheirRequestOnlyAndAReadOfNothingEndsTheDump) {
    FakeTarget* a = add("a", true);
    FakeTarget* b = add("b", true);
    a->addSpace("Memory", 0, "");
    // The target delivers at most 100 units per read, so the 300 bytes take three reads, at 0, 100
    // and 200. Target b, with a limit of 0, delivers nothing, and a dump loop that simply retried
    // would never end.
    a->readLimit = 100;
    b->addSpace("Memory", 0, "");
    b->readLimit = 0;
    TempDir dir;
    auto request = [&](const char* instance, const char* space, const std::string& file) {
        scx::SimulationEngine::MemoryDumpRequest r;
        r.instance = instance;
        r.memorySpace = space;
        r.file = file;
        r.address = 0;
        r.size = 300;
        engine->addMemoryDumpRequest(r);
    };
    // With two cores and no instance named, the engine cannot choose and must say so. The requests
    // after this one mix good and bad ones, so that a problem which stopped the whole dump would
    // lose the later messages or the contents of short.bin.
    request("", "", dir.path() + "/none.bin");
    request("c", "", dir.path() + "/c.bin");
    request("a", "Nowhere", dir.path() + "/space.bin");
    request("a", "", dir.path() + "/short.bin");
    request("b", "", dir.path() + "/nothing.bin");
    request("a", "", dir.path() + "/missing/a.bin");
    engine->dumpMemory();
    // The messages come in the order of the requests. The request for short.bin is missing here
    // because it succeeds, and the one into the missing directory gives two: one for the file and
    // one for the dump that it belongs to.
    EXPECT_EQ(vltest::reportsOfType("memory dump error"),
              (std::vector<std::string>{
                  "--dump: '" + dir.path() + "/none.bin': model has multiple cores. Specify exact instance "
                  "INST=SPEC to dump memory\n",
                  "target instance 'c' not found (the cores: a, b; '-- --list-memory' lists every instance with "
                  "memory)",
                  "Failed to dump memory from instance 'a': memory space 'Nowhere' is not found\n",
                  "Failed to dump memory from instance 'b' to file '" + dir.path() +
                      "/nothing.bin': the memory at 0x0 cannot be read: the target read no byte\n",
                  "file '" + dir.path() + "/missing/a.bin' cannot be opened for writing: No such file or directory\n",
                  "Cannot open file '" + dir.path() + "/missing/a.bin' to dump memory from instance 'a'\n"}));
    // A target that delivers less than asked is read on from where it stopped.
    ASSERT_EQ(a->reads.size(), 3u);
    // After 100 bytes the next read starts at 100, and the third asks for the remaining 300 - 200
    // = 100. The count of exactly three also shows that the requests with an unknown space or a
    // file that cannot be opened did not read from a.
    EXPECT_EQ(a->reads[1].address, 100u);
    EXPECT_EQ(a->reads[2].units, 100u);
    EXPECT_EQ(readFile(dir.path() + "/short.bin").size(), 300u);
    // The reads after the first look for the address that cannot be read, within the range.
    ASSERT_GE(b->reads.size(), 1u);
    for (const auto& read : b->reads)
        EXPECT_LT(read.address, 300u);
    EXPECT_NE(0, ::access((dir.path() + "/nothing.bin").c_str(), F_OK)) << "no part of a failed dump is left";
}

// A range past the space's last address is refused before anything is read or written, and every
// dump problem counts as an error.
TEST_F(DebugTargets, ADumpBeyondTheMemorySpaceIsAnErrorBeforeAnyRead) {
    FakeTarget* core = add("cpu", true);
    core->addSpace("Memory", 0, "");
    TempDir dir;
    // The space ends at 0xffffffff. The first range starts inside it and its last byte would be at
    // 0xFFFFFFF0 + 0x1F = 0x10000000F; the second starts one past the end. Both must be refused,
    // so checking the start address alone is not enough, and the sum needs more than 32 bits.
    for (uint64_t address : {0xFFFFFFF0ull, 0x100000000ull}) {
        scx::SimulationEngine::MemoryDumpRequest request;
        request.file = dir.path() + "/beyond.bin";
        request.address = address;
        request.size = 0x20;
        engine->addMemoryDumpRequest(request);
    }
    engine->dumpMemory();
    std::vector<std::string> errors;
    for (const auto& report : vltest::capturedReports())
        if (report.severity == sc_core::SC_ERROR) errors.push_back(report.text);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "Failed to dump memory from instance 'cpu': 0x20 bytes at 0xfffffff0 go past the last "
                          "address 0xffffffff of memory space 'Memory'\n",
                          "Failed to dump memory from instance 'cpu': 0x20 bytes at 0x100000000 go past the last "
                          "address 0xffffffff of memory space 'Memory'\n"}));
    EXPECT_TRUE(core->reads.empty());
}

TEST_F(DebugTargets, ADumpReadClaimingMoreThanAskedIsCappedToWhatWasAsked) {
    FakeTarget* core = add("cpu", true);
    core->addSpace("Memory", 0, "");
    core->readOverclaim = 10000; // beyond the chunk buffer too
    TempDir dir;
    scx::SimulationEngine::MemoryDumpRequest request;
    request.file = dir.path() + "/dump.bin";
    request.address = 0x40;
    request.size = 300;
    engine->addMemoryDumpRequest(request);
    engine->dumpMemory();
    EXPECT_TRUE(vltest::reportsOfType("memory dump error").empty());
    // One read and a file of exactly 300 bytes show that the claimed count was cut to the request.
    // Taken as given, it would make the engine write bytes from beyond its buffer.
    ASSERT_EQ(core->reads.size(), 1u);
    const std::string bytes = readFile(request.file);
    ASSERT_EQ(bytes.size(), 300u);
    for (size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(static_cast<uint8_t>(bytes[i]), FakeTarget::byteAt(0, 0x40 + i)) << i;
}

// A platform, a request and its outcome. The field instance is the name given in the request, and
// receiver the one target that must get both the breakpoint and the start address. An empty
// receiver matches no target, since the cases give every target a name.
struct RequestCase {
    const char* name;
    std::vector<std::pair<const char*, bool>> targets; // instance, executes software
    const char* instance;
    const char* breakpointWarning; // empty: set on the target named below
    const char* startWarning;
    const char* receiver;
};

class Requests : public DebugTargets, public testing::WithParamInterface<RequestCase> {};

TEST_P(Requests, ChooseTheirCoreOrWarn) {
    const RequestCase& c = GetParam();
    std::map<std::string, FakeTarget*> targets;
    for (const auto& t : c.targets) {
        FakeTarget* target = add(t.first, t.second);
        target->features.handledBreakpoints = ruravi::REBO_TARGET_FEATURE_BPT_PROGRAM;
        target->features.nPCRegNum = 31;
        // The program space is added second and has number 4, so a breakpoint that simply took the
        // first space would land in space 0 and fail the check below.
        target->addSpace("Data", 0, "");
        target->addSpace("Program", 4, "").isProgramMemory = 1;
        targets[t.first] = target;
    }
    engine->addBreakpoint(c.instance, 0x1000, true, 3);
    engine->addStartAddress(c.instance, 0x8000);
    engine->setBreakpoints();
    engine->setStartAddresses();
    // Turns the warning text of a case into the list that reportsOfType returns: an empty text
    // means no report at all, and not one empty report.
    const auto expected = [](const char* text) {
        return *text ? std::vector<std::string>{text} : std::vector<std::string>{};
    };
    EXPECT_EQ(vltest::reportsOfType("breakpoint error"), expected(c.breakpointWarning));
    EXPECT_EQ(vltest::reportsOfType("set start PC error"), expected(c.startWarning));
    for (const auto& entry : targets) {
        const bool receives = entry.first == c.receiver;
        // Targets that were not chosen are checked too, so a request sent to several cores, or to
        // the wrong one, fails here. The ASSERT also guards the accesses to element 0 further
        // down.
        ASSERT_EQ(entry.second->breakpoints.size(), receives ? 1u : 0u) << entry.first;
        ASSERT_EQ(entry.second->regWrites.size(), receives ? 1u : 0u) << entry.first;
        if (!receives) continue;
        const ruravi::REBOBptRequest_t& bpt = entry.second->breakpoints[0];
        EXPECT_EQ(bpt.address.location.space, 4u);
        EXPECT_EQ(bpt.address.location.addr, 0x1000u);
        EXPECT_EQ(bpt.formalCondition.conditionOperator, 0x80000000u);
        EXPECT_EQ(bpt.formalCondition.threadID, 3u);
        const ruravi::REBOReg_t& pc = entry.second->regWrites[0];
        EXPECT_EQ(pc.regNumber, 31u);
        uint64_t value = 0;
        // The register's bytes are stored with the lowest first, so the value is put together from
        // byte 7 down. For 0x8000, bytes[1] is 0x80 and the others are 0.
        for (int i = 7; i >= 0; --i)
            value = (value << 8) | pc.bytes[i];
        EXPECT_EQ(value, 0x8000u);
    }
}

// The Unknown case puts a quote and a newline into the instance name, which must appear escaped in
// the messages. Both cores are equally close to that name, and the first, cpu0, is suggested; the
// message for the start address carries no suggestion.
INSTANTIATE_TEST_SUITE_P(
    Cores, Requests,
    testing::Values(
        RequestCase{"OneCore", {{"cpu", true}, {"periph", false}}, "", "", "", "cpu"},
        RequestCase{
            "TwoCores",
            {{"cpu0", true}, {"cpu1", true}},
            "",
            "platform has multiple cores, to set a breakpoint into a specific core instance use option '-b "
            "INST=ADDRESS'",
            "platform has multiple cores, to set PC for a specific core instance, use option '--start "
            "INST=ADDRESS'",
            ""},
        RequestCase{"NoCore",
                    {{"periph", false}},
                    "",
                    "platform has no core to set breakpoint",
                    "platform has no core to set PC",
                    ""},
        RequestCase{"Named", {{"cpu0", true}, {"cpu1", true}}, "cpu1", "", "", "cpu1"},
        RequestCase{"Unknown",
                    {{"cpu0", true}, {"cpu1", true}},
                    "cpu\"2\n",
                    "target instance \"cpu\\\"2\\n\" not found, did you mean cpu0?",
                    "target instance \"cpu\\\"2\\n\" not found",
                    ""}),
    [](const testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

TEST_F(DebugTargets, RefusedRequestsReportTheTargetsErrorText) {
    FakeTarget* core = add("cpu", true);
    core->addSpace("Data", 0, "");
    core->features.handledBreakpoints = ruravi::REBO_TARGET_FEATURE_BPT_PROGRAM;
    core->features.nPCRegNum = 31;
    // Makes the target refuse the register write. This is the request whose message must end with
    // the target's own error text, while the breakpoint never gets as far as the target and ends
    // with "unknown error".
    core->regStatus = ruravi::REBO_STATUS_IllegalArgument;
    core->errorText = "PC is locked";
    engine->addBreakpoint("cpu", 0x40, false, 0);
    engine->addStartAddress("cpu", 0x80);
    engine->setBreakpoints();
    engine->setStartAddresses();
    // No program memory: the breakpoint fails without a target status.
    EXPECT_EQ(vltest::reportsOfType("breakpoint error"),
              std::vector<std::string>{
                  "failed to set breakpoint at 0x40 on target instance \"cpu\": unknown error"});
    EXPECT_EQ(vltest::reportsOfType("set start PC error"),
              std::vector<std::string>{"failed to set PC at 0x80 on target instance \"cpu\": PC is locked"});
}

// A target checkpoint that writes one stream, or refuses.
class TargetCheckpoint : public cp::CheckpointInterface {
public:
    // Cases attach this object directly to a fake target, so it is not looked up by interface
    // name. PublishedCheckpoint overrides this for the registry, where the lookup is needed.
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    // The stream is written even when the save is to be refused. A failing save thus leaves data
    // behind that the engine must drop, and not just an empty result. The two bytes end up in the
    // file "<instance>-root", which the cases read back as "ok".
    bool save(cp::StreamInterface* streams) override {
        ++saves;
        const int handle = streams->open("root", cp::StreamInterface::Write);
        const uint8_t data[] = {'o', 'k'};
        const bool written = streams->write(handle, data, 2) == 2;
        streams->close(handle);
        return ok && written;
    }
    bool restore(cp::StreamInterface*) override {
        ++restores;
        // The text ends with a newline, as such messages may. The engine has to take it off before
        // adding where the files are, which the expected report "...data stream (files ..." shows.
        if (throws) throw std::runtime_error("Couldn't read from data stream\n");
        return ok;
    }
    bool ok = true;
    bool throws = false;
    int saves = 0;
    int restores = 0;
};

TEST_F(DebugTargets, TheEnginesOwnCheckpointSavesAndRestoresTheSchedulerSettings) {
    vltest::FakeScheduler& scheduler = vltest::processController().scheduler;
    scheduler.setGlobalQuantum(1000);
    scheduler.setMinSyncLatency(250);
    TempDir dir;
    EXPECT_EQ(engine->saveEngineCheckpoint(dir.path()), 0u);
    EXPECT_NE(readFile(dir.path() + "/SIMULATIONENGINE-root"), "");
    // Both settings are overwritten between save and restore; without this the values checked
    // below could be left over from the start instead of coming from the file.
    scheduler.setGlobalQuantum(1);
    scheduler.setMinSyncLatency(2);
    EXPECT_EQ(engine->restoreEngineCheckpoint(dir.path()), 0u);
    EXPECT_EQ(scheduler.getGlobalQuantum(), 1000u);
    EXPECT_EQ(scheduler.getMinSyncLatency(), 250u);

    // A missing directory gives the error code and two reports: first the reason with the files
    // concerned, then the general failure. The save below follows the same pattern and adds the
    // system's reason.
    EXPECT_EQ(engine->restoreEngineCheckpoint(dir.path() + "/missing"),
              scx::SimulationEngine::kTolviErrorRestoringCheckpoint);
    // The reason names the files (a failed write: the file and the system's reason).
    EXPECT_EQ(vltest::reportsOfType("restore command failed"),
              (std::vector<std::string>{"Simulation engine: Stream \"root\" could not be read (files " + dir.path() +
                                            "/missing/SIMULATIONENGINE-*)\n",
                                        "Simulation engine checkpoint did not restore correctly.\n"}));
    EXPECT_EQ(engine->saveEngineCheckpoint(dir.path() + "/missing"),
              scx::SimulationEngine::kTolviErrorSavingCheckpoint);
    EXPECT_EQ(vltest::reportsOfType("save command failed"),
              (std::vector<std::string>{"Simulation engine: Stream \"root\" could not be written: '" + dir.path() +
                                            "/missing/SIMULATIONENGINE-root': No such file or directory (files " +
                                            dir.path() + "/missing/SIMULATIONENGINE-*)\n",
                                        "Simulation engine checkpoint did not save correctly.\n"}));

    // The engine publishes the object for the debug services.
    auto* registry = static_cast<vk::ComponentRegistry*>(
        engine->getSimulationContext()->getGlobalInterface()->ObtainInterface("vk.ComponentRegistry", 0,
                                                                              nullptr));
    ruravi::CAInterface* simulation = registry->getComponent("reboSimulation");
    ASSERT_NE(simulation, nullptr);
    EXPECT_NE(simulation->ObtainInterface("CheckpointInterface0", 0, nullptr), nullptr);
}

TEST_F(DebugTargets, EveryTargetCheckpointIsSavedAndRestoredAndAFailureDoesNotStopTheOthers) {
    // Allocated once and not deleted, because the engine outlives the test body and may still
    // reach the checkpoints through its targets.
    static TargetCheckpoint* checkpoints = new TargetCheckpoint[2];
    TargetCheckpoint& good = checkpoints[0];
    TargetCheckpoint& bad = checkpoints[1];
    bad.ok = false;
    // The failing target is registered before the good one, so good.saves and good.restores reach
    // 1 only if the engine goes on after a failure. Target c has no checkpoint and must be passed
    // over without a report.
    add("a", true)->checkpoint = &bad;
    add("b", false)->checkpoint = &good;
    add("c", false);
    TempDir dir;
    engine->setCheckpointSaveDir(dir.path());
    engine->saveCheckpoint();
    // The others are saved all the same, but a checkpoint with a target missing is no checkpoint:
    // none of its files is written.
    EXPECT_EQ(good.saves, 1);
    EXPECT_NE(0, ::access((dir.path() + "/b-root").c_str(), F_OK));
    EXPECT_EQ(vltest::reportsOfType("save command failed"),
              (std::vector<std::string>{"Target a checkpoint did not save correctly.\n",
                                        "no file of the checkpoint in '" + dir.path() + "' was written.\n"}));
    EXPECT_FALSE(engine->isShutdown()) << "a failed save leaves the run as it is";
    // The same save succeeds once the target agrees, so the failed attempt left nothing behind
    // that blocks a retry. It also writes the engine's own files, which is why the restore below
    // reports target a alone.
    bad.ok = true;
    engine->saveCheckpoint();
    EXPECT_EQ(readFile(dir.path() + "/b-root"), "ok");
    bad.ok = false;
    // Taken after the failed save, so that the comparison below counts the restore alone. That
    // adds exactly one error, although two reports are made.
    const uint64_t errors = engine->getErrorCount();
    engine->setCheckpointRestoreDir(dir.path());
    engine->restoreCheckpoint();
    EXPECT_EQ(good.restores, 1);
    EXPECT_EQ(bad.restores, 1);
    EXPECT_EQ(vltest::reportsOfType("restore command failed"),
              std::vector<std::string>{"Target a checkpoint did not restore correctly.\n"});
    // A run that cannot restore what it was asked to stops and fails.
    EXPECT_EQ(vltest::reportsOfType("Simulation is stopping. Reason"),
              std::vector<std::string>{"the checkpoint in '" + dir.path() + "' could not be restored.\n"});
    EXPECT_EQ(engine->getErrorCount(), errors + 1);
    EXPECT_TRUE(engine->isShutdown());
}

// A checkpoint published in the component registry, as components without a debug target publish
// theirs: it answers the checkpoint interface itself.
class PublishedCheckpoint : public TargetCheckpoint {
public:
    // Answers with itself for the checkpoint interface name and null for others. The registry
    // hands out plain CAInterface pointers, so this lookup is how the engine gets from an entry to
    // its checkpoint.
    ruravi::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::string(name) == cp::CheckpointInterface::kInterfaceName ? this : nullptr;
    }
};

// Checkpoints published in the registry under the prefix are saved and restored with the targets,
// in the files of the name after the prefix; other registry entries are not asked.
TEST_F(DebugTargets, CheckpointsPublishedInTheRegistryAreSavedAndRestoredWithTheTargets) {
    static PublishedCheckpoint* checkpoints = new PublishedCheckpoint[3];
    PublishedCheckpoint& published = checkpoints[0];
    PublishedCheckpoint& failing = checkpoints[1];
    PublishedCheckpoint& unprefixed = checkpoints[2];
    failing.ok = false;
    auto* registry = static_cast<vk::ComponentRegistry*>(
        engine->getSimulationContext()->getGlobalInterface()->ObtainInterface("vk.ComponentRegistry", 0,
                                                                              nullptr));
    const std::string prefix = cp::CheckpointInterface::kRegistryPrefix;
    // The prefix is cut off for the file name and the reports: the entry for "top.gic" is saved as
    // top.gic-root. The entry without the prefix below offers the same interface, so only its name
    // can keep it from being saved.
    registry->registerComponent((prefix + "top.gic").c_str(), &published);
    registry->registerComponent((prefix + "top.bad").c_str(), &failing);
    registry->registerComponent("top.plain", &unprefixed);
    TempDir dir;
    engine->setCheckpointSaveDir(dir.path());
    engine->saveCheckpoint();
    EXPECT_EQ(published.saves, 1);
    EXPECT_NE(0, ::access((dir.path() + "/top.gic-root").c_str(), F_OK));
    // Registry checkpoints follow the same rule as targets: one refusal keeps the files of the
    // others from being written too, and the report says "Component" instead of "Target".
    EXPECT_EQ(vltest::reportsOfType("save command failed"),
              (std::vector<std::string>{"Component top.bad checkpoint did not save correctly.\n",
                                        "no file of the checkpoint in '" + dir.path() + "' was written.\n"}));
    failing.ok = true;
    engine->saveCheckpoint();
    EXPECT_EQ(readFile(dir.path() + "/top.gic-root"), "ok");
    failing.ok = false;
    engine->setCheckpointRestoreDir(dir.path());
    engine->restoreCheckpoint();
    EXPECT_EQ(published.restores, 1);
    EXPECT_EQ(failing.restores, 1);
    EXPECT_EQ(unprefixed.saves + unprefixed.restores, 0);
    EXPECT_EQ(vltest::reportsOfType("restore command failed"),
              std::vector<std::string>{"Component top.bad checkpoint did not restore correctly.\n"});
    EXPECT_TRUE(engine->isShutdown());
    // The registry holds plain pointers to these objects, so the entries are removed under the
    // same full names as they were registered, prefix included.
    for (const std::string& name : {prefix + "top.gic", prefix + "top.bad", std::string("top.plain")})
        registry->unregisterComponent(name.c_str());
    // With an empty directory no checkpoint is saved when the engine ends; the temporary directory
    // is gone by then.
    engine->setCheckpointSaveDir("");
}

// A checkpoint whose restore throws (a damaged file) fails its target with the reason and where its
// files are; the others are still restored.
TEST_F(DebugTargets, ARestoreThatThrowsFailsItsTargetOnly) {
    static TargetCheckpoint* checkpoints = new TargetCheckpoint[2];
    TargetCheckpoint& good = checkpoints[0];
    TargetCheckpoint& damaged = checkpoints[1];
    // The damaged target comes first, so the good one is restored only if the exception is caught
    // for each target and does not end the whole restore.
    damaged.throws = true;
    add("a", true)->checkpoint = &damaged;
    add("b", false)->checkpoint = &good;
    TempDir dir;
    engine->setCheckpointRestoreDir(dir.path());
    engine->restoreCheckpoint();
    EXPECT_EQ(good.restores, 1);
    EXPECT_EQ(vltest::reportsOfType("restore command failed"),
              (std::vector<std::string>{"Target a: Couldn't read from data stream (files " + dir.path() + "/a-*)\n",
                                        "Target a checkpoint did not restore correctly.\n",
                                        // (nothing was saved in the directory)
                                        "Simulation engine: Stream \"root\" could not be read (files " + dir.path() +
                                            "/SIMULATIONENGINE-*)\n",
                                        "Simulation engine checkpoint did not restore correctly.\n"}));
    EXPECT_TRUE(engine->isShutdown());
    // Nothing more to save when the engine ends with the process.
    engine->setCheckpointSaveDir("");
}

// The text a target sends is printed; its mode changes tell the engine of a breakpoint hit.
TEST_F(DebugTargets, DebugSetUpAttachesOneCallbackObjectPerTargetForTextAndModeChanges) {
    FakeTarget* a = add("a", true);
    FakeTarget* b = add("b", false);
    // A target that does not support callbacks is no failure: set-up goes on, an object is still
    // kept for it and nothing is reported. A general error from the same call ends the set-up, as
    // the refusal cases below show.
    b->addCallbackStatus = ruravi::REBO_STATUS_CmdNotSupported;
    engine->initDebug();
    ASSERT_EQ(engine->callbackObjects().size(), 2u);
    // One byte for each kind of callback, with entries 4 and 5 the only ones switched on. The
    // whole array is compared, so enabling a further callback fails the case.
    std::vector<uint8_t> enable(16, 0);
    enable[4] = enable[5] = 1;
    for (FakeTarget* target : {a, b}) {
        ASSERT_EQ(target->callbacks.size(), 1u);
        EXPECT_EQ(target->callbackEnables[0], enable);
    }
    EXPECT_EQ(engine->callbackObjects()[0]->instanceName(), "a");
    EXPECT_TRUE(vltest::reportsOfType("add callback failed").empty());
}

// A control target that records the stop requests it gets.
class StopRecorder : public scx::ControlTarget {
public:
    bool run() override { return true; }
    bool step(uint32_t) override { return true; }
    // Counts the request and returns false. The cases look at the count and at the state the
    // engine keeps for the target.
    bool debug_stop() override {
        ++stops;
        return false;
    }
    bool is_debuggable() override { return true; }
    int stops = 0;
};

TEST_F(DebugTargets, DebugSetUpEndsByStoppingEveryTargetUntilTheFirstRun) {
    static StopRecorder* core = new StopRecorder();
    // The control target and the debug target share the name "a" but are registered separately:
    // initDebug attaches its callbacks to the debug target and sends the stop to the control
    // target.
    engine->registerControlTarget(core, "a");
    add("a", true);
    const int stopsBefore = vltest::processController().stops;
    engine->initDebug();
    EXPECT_EQ(core->stops, 1);
    EXPECT_EQ(engine->controlTargetState(core), scx::CONTROL_TARGET_AT_DEBUG);
    EXPECT_EQ(vltest::processController().stops, stopsBefore + 1);
}

// One way to make a target refuse the debug set-up. A plain function pointer is enough, since the
// lambdas given below capture nothing.
struct RefusedSetUp {
    const char* name;
    void (*spoil)(FakeTarget&);
};

// gtest finds this function through the parameter's namespace. Without it the struct would be
// printed as raw bytes, including pointer values that can change from run to run.
void PrintTo(const RefusedSetUp& c, std::ostream* os) { *os << c.name; }

class DebugSetUpRefusal : public DebugTargets, public testing::WithParamInterface<RefusedSetUp> {};

TEST_P(DebugSetUpRefusal, StopsAtTheFirstRefusedTargetWithoutStopping) {
    static StopRecorder* core = new StopRecorder();
    engine->registerControlTarget(core, "a");
    FakeTarget* a = add("a", true);
    FakeTarget* b = add("b", false);
    FakeTarget* c = add("c", false);
    // The target in the middle is spoiled: a, before it, already has its callback, and c, after
    // it, must get none. The stop at the end of the set-up must not happen either, neither for the
    // core nor for the controller.
    GetParam().spoil(*b);
    const int stopsBefore = vltest::processController().stops;
    engine->initDebug();
    EXPECT_EQ(vltest::reportsOfType("add callback failed"), std::vector<std::string>{"'b'"});
    EXPECT_EQ(a->callbacks.size(), 1u);
    EXPECT_TRUE(c->callbacks.empty());
    EXPECT_EQ(core->stops, 0);
    EXPECT_EQ(vltest::processController().stops, stopsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, DebugSetUpRefusal,
    testing::Values(RefusedSetUp{"CallbackRefused",
                                 [](FakeTarget& t) { t.addCallbackStatus = ruravi::REBO_STATUS_GeneralError; }},
                    RefusedSetUp{"NoDebugInterface", [](FakeTarget& t) { t.answersREBO = false; }}),
    [](const testing::TestParamInfo<RefusedSetUp>& info) { return std::string(info.param.name); });

TEST_F(DebugTargets, RegistrationKeepsTheFirstDescriptionAndUnregisteringLeavesOtherIds) {
    static ruravi::REBOTargetInfo_t* external = describe("ext", false);
    // Registered below with the external description and true, so that removing it must leave the
    // description alone.
    auto* target = new FakeTarget();
    keep().push_back(target);
    add("a", true);
    ruravi::REBOTargetInfo_t* first = engine->targetInfos().front();
    add("a", false);
    // The instance name itself is the type of this report. Registering the name again changes
    // nothing: the list still has one entry, with the same pointer as before.
    EXPECT_EQ(vltest::reportsOfType("a"), std::vector<std::string>{"target already registered"});
    ASSERT_EQ(engine->targetInfos().size(), 1u);
    EXPECT_EQ(engine->targetInfos().front(), first);
    engine->registerTarget(external, target, true);
    add("c", false);
    engine->unregisterTarget("ext");
    engine->unregisterTarget("never");
    ASSERT_EQ(engine->targetInfos().size(), 2u);
    // Target c keeps its id 2 although it is now second in the list, so an id must not be used as
    // an index into targetInfos().
    EXPECT_EQ(engine->targetInfos().back()->id, 2u);
    EXPECT_EQ(engine->targets().count("ext"), 0u);
    // The external description is still the registrant's.
    EXPECT_STREQ(external->instanceName, "ext");

    ruravi::REBOTargetInfo_t update;
    ruravi::REBOCopyText(update.targetName, "Renamed");
    ruravi::REBOCopyText(update.description, "New text");
    engine->updateTargetInfo("c", update);
    EXPECT_STREQ(engine->targetInfos().back()->targetName, "Renamed");
    EXPECT_STREQ(engine->targetInfos().back()->description, "New text");
    // The second registration of "a" said that it runs no software. That "a" still counts as a
    // core confirms that the later description was dropped.
    EXPECT_EQ(engine->firstCoreName(), "a");
}

// Runs the script once for each kind and compares its output with the stored file. After a change
// to the formats or to the platform in listings.py the files have to be written anew, or this test
// fails. It needs no engine and so does not use the fixture.
TEST(ListingFiles, AreWhatTheGeneratorWrites) {
    for (const char* kind : {"instances", "registers", "memory"}) {
        const vltest::CommandResult generated = vltest::runCommand(
            vltest::python() + " " + vltest::shellQuote(vltest::sourceDir() + "/tests/scx/engine/listings.py") + " " +
            kind);
        ASSERT_EQ(generated.status, 0) << generated.output;
        EXPECT_EQ(generated.output, expectedListing(kind)) << kind;
    }
}

} // namespace
