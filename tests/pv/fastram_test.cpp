// The FastRAM store: its configuration (glibc's sscanf reads the same lines as the oracle), the
// ranges, aliases, master ids and trace, slabs and the page protocol.

#include "framework/component/process_singleton.h"
#include "pv/bus_master.h"
#include "pv/fastram.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>

namespace {

using FastRAM::BusMaster;

// A store configured from `text`, with what it printed.
struct Configured {
    std::unique_ptr<BusMaster> store;
    std::string out;
    std::string err;
};

// What a configuration that fails printed on standard error, then the error's text; "no error"
// when the store was built.
std::string configureAndFail(const std::string& text, const std::string& name = "FastRAM.cfg") {
    vltest::TempDir dir;
    const std::string file = text.empty() ? name : dir.write(name, text);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string error = "no error";
    try {
        BusMaster store(file.c_str());
    } catch (const FastRAM::ConfigurationError& e) {
        error = e.what();
    }
    testing::internal::GetCapturedStdout();
    return testing::internal::GetCapturedStderr() + error;
}

bool found(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern));
}

Configured configure(const std::string& text) {
    vltest::TempDir dir;
    const std::string file = dir.write("FastRAM.cfg", text);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Configured c;
    c.store = std::make_unique<BusMaster>(file.c_str());
    c.out = testing::internal::GetCapturedStdout();
    c.err = testing::internal::GetCapturedStderr();
    return c;
}

// What the store's parser makes of a line's numbers, in sscanf's terms: count converted and values.
int scanLikeStore(const char* text, int count, uint64_t* values) {
    const char* p = text;
    for (int i = 0; i < count; ++i) {
        p = FastRAM::scanHex(p, &values[i]);
        if (!p) return i;
    }
    return count;
}

TEST(FastRAMConfig, NumbersReadAsGlibcScanfReadsThem) {
    const char* lines[] = {
        " 80000000 40000000",
        "0x80000000 0X40000000",
        "\t0xAbC\t0x4000000\n",
        "80000000",
        "",
        "   ",
        "zz 10",
        "0x 10",
        "0xg 5",
        "-1 2",
        "+4000000 -0x10",
        "ffffffffffffffffff 1",
        "+F -2DDDDDDFbDDDDDDDDbDDDDDDDDDDDDDDDDD0",
        "10000000000 4000000",
        "0x0x10 5",
        "  -  5",
        "4000000,8000000",
        "FFFC000000 8000000",
    };
    for (const char* line : lines) {
        unsigned long a = 0xdead, b = 0xbeef;
        const int expected = std::sscanf(line, " %lx %lx", &a, &b);
        uint64_t v[2] = {0xdead, 0xbeef};
        const int got = scanLikeStore(line, 2, v);
        EXPECT_EQ(got, expected < 0 ? 0 : expected) << '"' << line << '"';
        if (expected >= 1) {
            EXPECT_EQ(v[0], a) << '"' << line << '"';
        }
        if (expected >= 2) {
            EXPECT_EQ(v[1], b) << '"' << line << '"';
        }
    }
}

TEST(FastRAMConfig, EnvironmentWords) {
    struct Case {
        const char* value;
        bool enabled;
        const char* file;
    };
    const Case cases[] = {{"TRUE", true, "FastRAM.cfg"},
                          {"yes", true, "FastRAM.cfg"},
                          {"1", true, "FastRAM.cfg"},
                          {"off", false, ""},
                          {"", false, ""},
                          {"my.cfg", true, "my.cfg"}};
    auto config = std::make_unique<FastRAM::FastRAMConfig>();
    for (const Case& c : cases) {
        config->configureFrom(c.value);
        EXPECT_EQ(config->enabled != 0, c.enabled) << c.value;
        EXPECT_STREQ(config->fileName, c.file) << c.value;
    }
    const std::string longName(5000, 'x');
    config->configureFrom(longName);
    EXPECT_EQ(std::strlen(config->fileName), 4096u);
}

TEST(FastRAMConfig, RecordLayoutsAreThoseOtherLibrariesShare) {
    EXPECT_EQ(sizeof(FastRAM::FastRAMConfig), 4098u);
    EXPECT_EQ(sizeof(BusMaster), 151520u);
    EXPECT_EQ(sizeof(FastRAM::Slab), 133184u);
    EXPECT_EQ(sizeof(FastRAM::GlobalMonitorConfig), 24u);
}

TEST(FastRAMConfig, RangesEnableAndDisableSlabs) {
    Configured c = configure("T\n+ 80000000 40000000\n- 80000000 4000000\n- 80000000 4000000\n");
    for (uint64_t i = 32; i < 48; ++i)
        EXPECT_EQ(c.store->slabEnabled(i), i != 32) << i;
    EXPECT_FALSE(c.store->slabEnabled(31));
    EXPECT_FALSE(c.store->slabEnabled(48));
    EXPECT_NE(c.out.find("FastRAM: Add range 0x00_80000000...00_bfffffff\n"), std::string::npos) << c.out;
    const size_t removed = c.out.find("FastRAM: Remove range 0x00_80000000...00_83ffffff\n");
    EXPECT_NE(removed, std::string::npos) << c.out;
    // The repeated line changes nothing and prints nothing.
    EXPECT_EQ(c.out.find("Remove", removed + 20), std::string::npos);
    EXPECT_TRUE(c.store->parsed());
    EXPECT_EQ(c.err, "");
}

TEST(FastRAMConfig, RangeAndAliasErrors) {
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"+ 80001000 4000000", "range base must be aligned to slab size"},
        {"+ 80000000 1000", "range size must be aligned to slab size"},
        {"+ 80000000 0", "range cannot be empty"},
        {"+ 10000000000 4000000", "range base outside of address space size"},
        {"+ FFFC000000 8000000", "range size outside of address space size"},
        {"= 1000 8000000 4000000", "aliased range bases must be aligned to slab size"},
        {"= 0 8000000 1000", "aliased range size must be aligned to slab size"},
        {"= 0 FFFC000000 8000000", "aliased range overflows address space size"},
        {"= 0 4000000 8000000", "aliased ranges cannot be empty, equal or overlapping"},
        {"= 4000000 4000000 4000000", "aliased ranges cannot be empty, equal or overlapping"},
    };
    for (const Case& c : cases) {
        const std::string printed = configureAndFail(std::string(c.line) + "\n");
        EXPECT_TRUE(found(printed, std::string("FastRAM: ERROR in Storage - ") + c.message +
                                       "\n(.|\n)*FastRAM: ERROR - configuration failure in"))
            << c.line << "\n" << printed;
    }
}

// The errors leave as exceptions after the whole file was read: the store is built under the
// process singletons' lock, which an exit from inside would wait for at exit, for good.
TEST(FastRAMConfig, ErrorsAreThrownAfterTheWholeFile) {
    // An empty line is a line break as its code; the line after it is still read.
    std::string printed = configureAndFail("+ 0 4000000\n\nQ\n? x\nT\n", "bad.cfg");
    EXPECT_TRUE(found(printed, "Line 2, Unrecognised code '\n'\n(.|\n)*Line 4, Unrecognised code '\\?'\n(.|\n)*"
                               "configuration failure in '.*bad.cfg'$"))
        << printed;
    printed = configureAndFail("", "/nonexistent/missing.cfg");
    EXPECT_EQ(printed, "FastRAM: ERROR - Could not open '/nonexistent/missing.cfg': No such file or directory");
    EXPECT_EQ(configureAndFail("", ""), "FastRAM: ERROR - Configuration file name should not be empty.");
    // A range line without its numbers fails instead of acting on values nobody gave.
    EXPECT_TRUE(found(configureAndFail("+ 80000000\n"), "Line 1, Expected 2 hexadecimal numbers after '\\+'"));
    EXPECT_TRUE(found(configureAndFail("M \n"), "Line 1, Expected a master id"));
}

// A device never ends and a FIFO that nobody writes would block the open: refused before a read.
TEST(FastRAMConfig, OnlyRegularFilesAreRead) {
    vltest::TempDir dir;
    ASSERT_EQ(0, ::mkfifo(dir.file("fifo").c_str(), 0600));
    EXPECT_EQ(configureAndFail("", "/dev/zero"),
              "FastRAM: ERROR - Could not open '/dev/zero': not a regular file (a character device)");
    EXPECT_EQ(configureAndFail("", dir.file("fifo")),
              "FastRAM: ERROR - Could not open '" + dir.file("fifo") + "': not a regular file (a FIFO)");
    EXPECT_EQ(configureAndFail("", dir.path()),
              "FastRAM: ERROR - Could not open '" + dir.path() + "': not a regular file (a directory)");
}

// A binary file fails on nearly every line: the reading stops at the bound's failing line.
TEST(FastRAMConfig, ReadingStopsAfterTheBoundOfFailingLines) {
    const unsigned bound = BusMaster::kMaxFailedLines;
    for (const unsigned lines : {bound - 1, bound, bound + 5}) {
        SCOPED_TRACE(lines);
        std::string text;
        for (unsigned i = 0; i < lines; ++i)
            text += "?\n";
        const std::string printed = configureAndFail(text);
        size_t reported = 0;
        for (size_t at = printed.find("Unrecognised code"); at != std::string::npos;
             at = printed.find("Unrecognised code", at + 1))
            ++reported;
        EXPECT_EQ(reported, std::min(lines, bound)) << printed;
        EXPECT_EQ(printed.find(std::to_string(bound) + " lines failed, the rest is not read") != std::string::npos,
                  lines >= bound)
            << printed;
        EXPECT_TRUE(found(printed, "configuration failure in '.*FastRAM.cfg'$")) << printed;
    }
}

TEST(FastRAMConfig, LongLinesArePiecesOfTheirOwn) {
    // 255 characters of comment, then the rest of the line as a piece of its own: "+ ..." is a range.
    const std::string text = "#" + std::string(254, 'c') + "+ 4000000 4000000\n";
    Configured c = configure(text);
    EXPECT_TRUE(c.store->slabEnabled(1));
}

TEST(FastRAMConfig, Aliases) {
    Configured c = configure("T\n= 0 8000000 4000000\n= 0 8000000 4000000\n");
    EXPECT_TRUE(c.store->slabEnabled(0));
    EXPECT_TRUE(c.store->slabEnabled(2));
    EXPECT_EQ(c.store->alias(0).lower, 0u);
    EXPECT_EQ(c.store->alias(0).higher, 2u);
    EXPECT_EQ(c.store->alias(0).count, 1u);
    EXPECT_EQ(c.store->alias(1).count, 0u) << "the same alias twice uses one entry";
    EXPECT_NE(
        c.out.find("FastRAM: Alias range 0x00_00000000...00_03ffffff <=> 0x00_08000000...00_0bffffff\n"),
        std::string::npos)
        << c.out;

    // Nine different aliases of one slab each.
    std::string nine;
    char line[64];
    for (int i = 0; i < 9; ++i) {
        std::snprintf(line, sizeof line, "= %llx %llx 4000000\n", (unsigned long long)(2 * i) << 26,
                      (unsigned long long)(2 * i + 1) << 26);
        nine += line;
    }
    EXPECT_TRUE(found(configureAndFail(nine), "FastRAM: ERROR in Storage - alias range table full"));
}

TEST(FastRAMConfig, MasterIds) {
    const std::string longId(70, 'm');
    Configured c = configure("T\nM ALL\nM cpu\tignored\nM " + longId + "\n");
    ASSERT_EQ(c.store->masterIdCount(), 3u);
    EXPECT_STREQ(c.store->masterId(1), "cpu");
    EXPECT_EQ(std::string(c.store->masterId(2)), longId.substr(0, 63));
    EXPECT_NE(c.out.find("FastRAM: Enable ALL masters\n"), std::string::npos);
    EXPECT_NE(c.out.find("FastRAM: Enable masters with an id containing 'cpu'\n"), std::string::npos);

    // The one matcher masters use: "ALL", or an id found anywhere in the master's name.
    struct Case {
        const char* lines; // the "M" lines of the configuration
        const char* name;
        bool uses;
    };
    const Case cases[] = {
        {"M ALL\n", "anything", true},         {"M cpu0\n", "cpu0.busmaster", true},
        {"M cpu0\n", "cpu01.busmaster", true}, {"M AL\n", "cpu0.busmaster", false},
        {"", "cpu0.busmaster", false},         {"M gpu\nM cpu0\n", "top.cpu0", true},
        {"M cpu\n", "top.gpu.bm", false},      {"M ALL\n", "", true},
    };
    for (const Case& k : cases) {
        Configured one = configure(std::string("T\n") + k.lines);
        EXPECT_EQ(one.store->selectsMaster(k.name), k.uses) << k.lines << k.name;
    }

    std::string seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen += "M id" + std::to_string(i) + "\n";
    EXPECT_TRUE(found(configureAndFail(seventeen), "FastRAM: ERROR - too many master ids\n"));
}

TEST(FastRAMConfig, TraceBannerOnceAndMonitorSettings) {
    Configured c = configure("T\nQ\nT\nT\nQ\nQ\nA\nD\nS\ng\n");
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t p = c.out.find(what); p != std::string::npos; p = c.out.find(what, p + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("FastRAM: CONSTRUCTED\n"), 1u);
    EXPECT_EQ(count("FastRAM: Address space size = 40 bits\n"), 1u);
    EXPECT_EQ(count("FastRAM: Slab size          = 64 Mb\n"), 1u);
    EXPECT_EQ(count("FastRAM: Page size          = 4 kb\n"), 1u);
    EXPECT_EQ(count("FastRAM: Singleton size     = 147 kb\n"), 2u);
    EXPECT_EQ(count("FastRAM: Trace disabled\n"), 2u);
    EXPECT_EQ(count("FastRAM:   GlobalMonitor.match_secure_state" + std::string(47 - 18, ' ') + "= true\n"),
              2u);
    EXPECT_EQ(count("FastRAM:   GlobalMonitor.match_access_width" + std::string(47 - 18, ' ') + "= false\n"),
              2u);
    EXPECT_EQ(count("FastRAM:   GlobalMonitor.number_of_monitors" + std::string(47 - 18, ' ') + "= 16\n"),
              2u);
    // Trace is off for A, D and S; the g warning prints regardless.
    EXPECT_EQ(count("Allocate RAM"), 0u);
    EXPECT_EQ(count("FastRAM: WARNING: Global monitor configuration may not match IP being modelled.\n"), 1u);
    EXPECT_FALSE(c.store->threadSafe());
    EXPECT_TRUE(c.store->globalMonitorOverride());
    EXPECT_FALSE(c.store->allocateRAM());
}

// A direct user that counts what the store tells it and may offer platform memory.
struct CountingUser : FastRAM::DMI::Master {
    uint8_t* memory = nullptr;
    int claims = 0;
    int revokes = 0;
    uint64_t lastBase = 0;
    uint8_t* getHostPointer(uint64_t, uint64_t) override { return memory; }
    void revokeRange(uint64_t base, uint64_t) override {
        ++revokes;
        lastBase = base;
    }
    void claimNotify(uint64_t base, uint64_t) override {
        ++claims;
        lastBase = base;
    }
};

TEST(FastRAMStore, AllocatedSlabsAliasesAndThePageProtocol) {
    Configured c = configure("A\n+ 0 8000000\n= 0 8000000 4000000\n");
    CountingUser a, b;
    FastRAM::Slab* s0 = c.store->getSlab(0x1234, &a);
    ASSERT_NE(s0, nullptr);
    EXPECT_EQ(c.store->getSlab(0x3FFFFFF, &a), s0);
    EXPECT_EQ(c.store->getSlab(0x8000000, &a), s0) << "aliased slabs share one record";
    s0->memory()[0x1234] = 0x5A; // allocated memory is writable
    EXPECT_TRUE(c.store->servesRange(0x3FFFFF0, 0x10));
    EXPECT_FALSE(c.store->servesRange(0x3FFFFF0, 0x11)) << "crosses into the next slab";
    EXPECT_FALSE(c.store->servesRange(0x10000000, 4));

    s0->claimPage(0x1000, 0x1000, &a);
    EXPECT_EQ(a.claims, 0);
    s0->claimPage(0x1000, 0x1000, &b); // the page was claimed already: nobody is told
    EXPECT_EQ(a.claims, 0);
    s0->writePage(0x1008, 0x1000, false, &b);
    EXPECT_EQ(a.revokes, 1);
    EXPECT_EQ(b.revokes, 1);
    s0->writePage(0x1008, 0x1000, false, &b); // unclaimed now: no second notice
    EXPECT_EQ(a.revokes, 1);
    s0->claimPage(0x1000, 0x1000, &a); // a is on the list already, and hears of the new claim
    EXPECT_EQ(a.claims, 1);
    EXPECT_EQ(b.claims, 1);
    EXPECT_TRUE(a.onList());
    s0->remove(&a);
    EXPECT_FALSE(a.onList());
    EXPECT_EQ(s0->pageList(1), &b);
}

TEST(FastRAMStore, PlatformMemoryAndRefusal) {
    Configured c = configure("+ 0 4000000\n+ 4000000 4000000\n");
    CountingUser refusing;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.store->getSlab(0x10, &refusing), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "FastRAM: ERROR in Storage - failed to gain DMI\n");
    // Asked again later, and granted.
    std::unique_ptr<uint8_t[]> platform(new uint8_t[FastRAM::kSlabSize]);
    CountingUser giving;
    giving.memory = platform.get();
    FastRAM::Slab* s = c.store->getSlab(0x10, &giving);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->memory(), platform.get());
    // The store releases its slab records but never the platform's memory.
    c.store.reset();
}

TEST(FastRAMStore, MonitorsClearedByOverlappingWrites) {
    Configured c = configure("+ 0 4000000\n");
    ASSERT_TRUE(c.store->setMonitor(0x1000, 0x1007, nullptr, 1, false));
    ASSERT_TRUE(c.store->setMonitor(0x2000, 0x2007, nullptr, 2, false));
    EXPECT_EQ(c.store->monitorCount(), 2u);
    EXPECT_TRUE(c.store->clearMonitors(0x1030, 0x1033)) << "same 64-byte granule";
    EXPECT_FALSE(c.store->clearMonitors(0x1040, 0x1fff));
    EXPECT_EQ(c.store->monitorCount(), 1u);
}

// A process's object registry of its own, removed when the test ends.
struct OwnRegistry {
    std::string name = "vltest_fastram_" + std::to_string(getpid());
    vltest::ScopedEnv ownRegistry{"VELORA_USE_SINGLETON_REGISTRY", "0"};
    OwnRegistry() { ProcessSingleton::setDirectoryNameForTesting(name); }
    ~OwnRegistry() {
        shm_unlink(name.c_str());
        sem_unlink((name + "_lk").c_str());
    }
};

TEST(FastRAMStore, BusMastersAttachFromTheEnvironment) {
    // The environment is read once per process: the child starts afresh whatever ran before it here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    OwnRegistry registry;
    vltest::TempDir dir;
    const std::string file = dir.write("fr.cfg", "T\nM cpu\n+ 0 4000000\n");
    EXPECT_EXIT(
        {
            setenv("VELORA_FASTRAM", file.c_str(), 1);
            ProcessSingleton::setDirectoryNameForTesting(registry.name + "c");
            EXPECT_TRUE(pv::isFastRAMEnabled());
            auto* cpu = new pv::BusMasterImpl("top.cpu0.bm", nullptr);
            auto* gpu = new pv::BusMasterImpl("top.gpu.bm", nullptr);
            const bool ok = cpu->channelEnd().fastRAMEnabled && !gpu->channelEnd().fastRAMEnabled &&
                            cpu->channelEnd().fastRAMStore == gpu->channelEnd().fastRAMStore &&
                            cpu->channelEnd().fastRAMStore->slabEnabled(0);
            delete gpu;
            delete cpu;
            shm_unlink((registry.name + "c").c_str());
            sem_unlink((registry.name + "c_lk").c_str());
            std::fflush(stdout);
            std::exit(ok ? 3 : 4);
        },
        testing::ExitedWithCode(3), "");
}

// A bad file named by the environment fails the bus master's construction with the error; the
// process singletons' lock is free again, so the exit (whose destructors take it) ends.
TEST(FastRAMStore, ABadConfigurationFailsTheBusMasterAndTheExitEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    OwnRegistry registry;
    vltest::TempDir dir;
    const std::string file = dir.write("fr.cfg", "T\nZ\n");
    EXPECT_EXIT(
        {
            setenv("VELORA_FASTRAM", file.c_str(), 1);
            ProcessSingleton::setDirectoryNameForTesting(registry.name + "c");
            ProcessSingleton::setLockWaitLimitForTesting(5);
            bool thrown = false;
            try {
                pv::BusMasterImpl master("top.cpu0.bm", nullptr);
            } catch (const FastRAM::ConfigurationError& error) {
                std::fprintf(stderr, "%s\n", error.what());
                thrown = true;
            }
            shm_unlink((registry.name + "c").c_str());
            sem_unlink((registry.name + "c_lk").c_str());
            std::exit(thrown ? 3 : 4);
        },
        testing::ExitedWithCode(3), "Line 2, Unrecognised code 'Z'\n(.|\n)*configuration failure in '.*fr.cfg'");
}

} // namespace
