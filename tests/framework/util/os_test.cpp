#include "framework/util/os.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <csignal>
#include <functional>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

using vltest::runCommand;
using vltest::shellQuote;

std::string trimEnd(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

std::string exeDir() {
    std::string dir;
    EXPECT_EQ(fs::getExecutableDirectory(dir), 0);
    return dir;
}

// Builds a shared library from C source with gcc.
std::string buildLibrary(const vltest::TempDir& dir, const std::string& file, const std::string& source,
                         const std::string& compiler = "gcc") {
    std::string src = dir.write(file + (compiler == "gcc" ? ".c" : ".cpp"), source);
    std::string out = dir.file(file);
    auto run = runCommand(compiler + " -shared -fPIC -o " + shellQuote(out) + " " + shellQuote(src));
    EXPECT_EQ(run.status, 0) << run.output;
    return out;
}

// ---- Times -------------------------------------------------------------------------------------

TEST(Times, WallClockInMicroseconds) {
    EXPECT_EQ(fs::toMicroseconds(12, 345), 12000345u);
    uint64_t us = 0;
    ASSERT_EQ(fs::getTimeOfDayMicroseconds(us), 0);
    auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    EXPECT_LT(std::llabs(static_cast<long long>(us) - static_cast<long long>(now)), 2000000LL);
}

TEST(Times, ProcessTimesFollowCpuUse) {
    fs::ProcessTimes before, after;
    ASSERT_EQ(fs::getProcessTimes(before), 0);
    std::clock_t start = std::clock();
    volatile uint64_t sink = 0;
    while (std::clock() - start < CLOCKS_PER_SEC / 5) // 200 ms of CPU
        for (int i = 0; i < 10000; ++i)
            sink = sink + uint64_t(i);
    ASSERT_EQ(fs::getProcessTimes(after), 0);
    uint64_t used = (after.user + after.system) - (before.user + before.system);
    EXPECT_GE(used, 150000u);
    EXPECT_LE(used, 5000000u);
    EXPECT_GE(after.user, before.user);
}

TEST(Times, BrokenDownTimesMatchPython) {
    struct Case {
        std::time_t when;
        const char* zone;
    } cases[] = {{0, "UTC0"}, {1000000000, "UTC0"}, {1000000000, "EST5"}, {1700000000, "JST-9"}, {951782400, "EST5"}};
    // The zone is read again once TZ is given back.
    struct ZoneAfter {
        ~ZoneAfter() { tzset(); }
    } zoneAfter;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.when) + " " + c.zone);
        auto oracle = runCommand("TZ=" + std::string(c.zone) + " " + vltest::python() + " -c \"import time; "
                                 "f='%Y-%m-%d %H:%M:%S %j %w'; t=" + std::to_string(c.when) +
                                 "; print(time.strftime(f, time.gmtime(t))); print(time.strftime(f, time.localtime(t)))\"");
        ASSERT_EQ(oracle.status, 0) << oracle.output;
        vltest::ScopedEnv zone("TZ", c.zone);
        tzset();
        std::tm utc{}, local{};
        ASSERT_TRUE(fs::gmTime(c.when, utc));
        ASSERT_TRUE(fs::localTime(c.when, local));
        char a[64], b[64];
        std::strftime(a, sizeof a, "%Y-%m-%d %H:%M:%S %j %w", &utc);
        std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S %j %w", &local);
        EXPECT_EQ(std::string(a) + "\n" + b + "\n", oracle.output);
    }
}

// ---- Dynamic libraries -------------------------------------------------------------------------

class Libraries : public testing::Test {
protected:
    void SetUp() override {
        near_ = buildLibrary(dir_, "libvltest_near.so",
                             "const char* vltest_near_origin(void) { return \"module directory\"; }\n");
        anchor_ = buildLibrary(dir_, "libanchor.so", "int vltest_anchor(int x) { return x + 1; }\n");
        anchorHandle_ = fs::dlOpen(anchor_, false);
        ASSERT_NE(anchorHandle_, nullptr) << fs::dlError();
        anchorAddress_ = fs::dlSym(anchorHandle_, "vltest_anchor");
        ASSERT_NE(anchorAddress_, nullptr);
    }

    static std::string origin(void* handle) {
        auto fn = reinterpret_cast<const char* (*)()>(fs::dlSym(handle, "vltest_near_origin"));
        return fn ? fn() : "<no symbol>";
    }

    vltest::TempDir dir_;
    std::string near_, anchor_;
    void* anchorHandle_ = nullptr;
    void* anchorAddress_ = nullptr;
};

TEST_F(Libraries, OpenLookUpAndClose) {
    EXPECT_EQ(fs::dlOpen("", false), nullptr);
    EXPECT_EQ(fs::dlOpen(dir_.file("missing.so"), false), nullptr);
    std::string error = fs::dlError();
    EXPECT_NE(error.find("missing.so"), std::string::npos) << error;
    EXPECT_EQ(fs::dlError(), ""); // reading clears it

    for (bool base : {false, true}) {
        void* handle = fs::dlOpen(near_, base);
        ASSERT_NE(handle, nullptr) << fs::dlError();
        EXPECT_EQ(origin(handle), "module directory");
        EXPECT_EQ(fs::dlSym(handle, "no_such_symbol"), nullptr);
        EXPECT_TRUE(fs::dlClose(handle));
    }
    EXPECT_FALSE(fs::dlClose(nullptr));
    EXPECT_EQ(fs::dlSymDefault("getpid"), reinterpret_cast<void*>(&getpid));
    EXPECT_EQ(fs::dlSymDefault("vltest_no_such_symbol"), nullptr);
}

TEST_F(Libraries, LocatorTriesModuleThenExecutableDirectory) {
    struct Case {
        bool withAddress;
        bool base;
        const char* expected;
    } cases[] = {
        {true, false, "module directory"},
        {false, false, "executable directory"}, // no address: the module step is skipped
        {true, true, "executable directory"},   // the base namespace skips the module step
        {false, true, "executable directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.withAddress) + std::to_string(c.base));
        std::ostringstream errors;
        void* handle = fs::loadLibraryNear(c.withAddress ? anchorAddress_ : nullptr, "libvltest_near.so", errors, c.base);
        ASSERT_NE(handle, nullptr) << errors.str();
        EXPECT_EQ(origin(handle), c.expected);
        EXPECT_EQ(errors.str(), "");
    }
}

TEST_F(Libraries, LocatorFallsBackToTheLoaderSearchPath) {
    std::ostringstream errors;
    void* handle = fs::loadLibraryNear(anchorAddress_, "libz.so.1", errors, false);
    ASSERT_NE(handle, nullptr) << errors.str();
    EXPECT_NE(fs::dlSym(handle, "zlibVersion"), nullptr);
    EXPECT_EQ(errors.str(), "");
}

TEST_F(Libraries, LocatorFailureWritesThreeLines) {
    std::string bin = exeDir();
    for (bool base : {false, true}) {
        SCOPED_TRACE(base);
        std::ostringstream errors;
        EXPECT_EQ(fs::loadLibraryNear(anchorAddress_, "libvltest_nowhere.so", errors, base), nullptr);
        auto got = vltest::splitLines(errors.str());
        ASSERT_EQ(got.size(), 3u) << errors.str();
        EXPECT_EQ(errors.str().back(), '\n');
        if (base)
            EXPECT_EQ(got[0], "");
        else
            EXPECT_NE(got[0].find(fs::realPath(dir_.path()) + "/libvltest_nowhere.so"), std::string::npos) << got[0];
        EXPECT_NE(got[1].find(bin + "/libvltest_nowhere.so"), std::string::npos) << got[1];
        EXPECT_EQ(got[2].find('/'), std::string::npos) << got[2]; // the plain name
        EXPECT_NE(got[2].find("libvltest_nowhere.so"), std::string::npos) << got[2];
    }
}

TEST_F(Libraries, SymbolForAddressDemanglesLikeCxxFilt) {
    std::string lib = buildLibrary(dir_, "libcxx.so",
                                   "namespace ns { int f(int x) { return x * 3; } }\n"
                                   "extern \"C\" int vltest_plain(int x) { return x - 1; }\n",
                                   "g++");
    void* handle = fs::dlOpen(lib, false);
    ASSERT_NE(handle, nullptr) << fs::dlError();
    auto demangled = runCommand("c++filt _ZN2ns1fEi");
    ASSERT_EQ(demangled.status, 0);

    struct Case {
        const char* symbol;
        std::string name;
        uint64_t offset;
    } cases[] = {{"_ZN2ns1fEi", trimEnd(demangled.output), 0}, {"_ZN2ns1fEi", trimEnd(demangled.output), 3},
                 {"vltest_plain", "vltest_plain", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        auto* at = static_cast<char*>(fs::dlSym(handle, c.symbol));
        ASSERT_NE(at, nullptr);
        std::string name;
        uint64_t offset = 99;
        ASSERT_TRUE(fs::symbolForAddress(at + c.offset, name, offset));
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(offset, c.offset);
    }
    int onStack = 0;
    std::string name = "kept";
    uint64_t offset = 5;
    EXPECT_FALSE(fs::symbolForAddress(&onStack, name, offset));
    EXPECT_FALSE(fs::symbolForAddress(nullptr, name, offset));
    EXPECT_EQ(name, "kept");
}

// ---- Paths -------------------------------------------------------------------------------------

TEST(Paths, ExecutableDirectoryMatchesReadlink) {
    auto oracle = runCommand("dirname \"$(readlink -f /proc/" + std::to_string(getpid()) + "/exe)\"");
    ASSERT_EQ(oracle.status, 0);
    std::string dir;
    ASSERT_EQ(fs::getExecutableDirectory(dir), 0);
    EXPECT_EQ(dir, trimEnd(oracle.output));
}

TEST(Paths, LongExecutablePathIsReadWhole) {
    vltest::TempDir tmp;
    std::string deep = tmp.path();
    for (int i = 0; i < 4; ++i)
        deep += "/" + std::string(90, char('a' + i));
    ASSERT_EQ(runCommand("mkdir -p " + shellQuote(deep)).status, 0);
    std::string probe = deep + "/probe";
    ASSERT_EQ(runCommand("cp " + shellQuote(exeDir() + "/vltest_util_probe") + " " + shellQuote(probe)).status, 0);
    ASSERT_GT(fs::realPath(probe).size(), 256u + 100u);
    auto run = runCommand(shellQuote(probe) + " exe-dir");
    EXPECT_EQ(run.output, "rc=0\ndir=" + fs::realPath(deep) + "\n");
}

TEST(Paths, ModuleDirectory) {
    vltest::TempDir tmp;
    std::string lib = buildLibrary(tmp, "libm1.so", "int vltest_m1(void) { return 1; }\n");
    void* handle = fs::dlOpen(lib, false);
    ASSERT_NE(handle, nullptr);
    std::string dir = "unchanged";
    ASSERT_EQ(fs::getModuleDirectory(fs::dlSym(handle, "vltest_m1"), dir), 0);
    EXPECT_EQ(dir, fs::realPath(tmp.path()));
    ASSERT_EQ(fs::getModuleDirectory(reinterpret_cast<const void*>(&exeDir), dir), 0);
    EXPECT_EQ(dir, exeDir());

    dir = "unchanged";
    int onStack = 0;
    EXPECT_EQ(fs::getModuleDirectory(nullptr, dir), EINVAL);
    EXPECT_EQ(fs::getModuleDirectory(&onStack, dir), EINVAL);
    EXPECT_EQ(dir, "unchanged");
}

TEST(Paths, CurrentDirectoryLongerThanFourKilobytes) {
    vltest::TempDir tmp;
    std::string saved = fs::getCurrentDirectory();
    ASSERT_FALSE(saved.empty());
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    std::string component(200, 'd');
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(mkdir(component.c_str(), 0700), 0);
        ASSERT_EQ(chdir(component.c_str()), 0);
    }
    std::string cwd = fs::getCurrentDirectory();
    auto oracle = runCommand("/bin/pwd -P");
    ASSERT_EQ(chdir(saved.c_str()), 0);
    EXPECT_GT(cwd.size(), 5000u);
    EXPECT_EQ(cwd + "\n", oracle.output);
    EXPECT_EQ(fs::getCurrentDirectory(), saved);
}

TEST(Paths, KindsAndCanonicalPaths) {
    vltest::TempDir tmp;
    std::string root = fs::realPath(tmp.path());
    tmp.write("file", "x");
    ASSERT_EQ(mkdir(tmp.file("dir").c_str(), 0700), 0);
    ASSERT_EQ(symlink("file", tmp.file("to-file").c_str()), 0);
    ASSERT_EQ(symlink("dir", tmp.file("to-dir").c_str()), 0);
    ASSERT_EQ(symlink("nothing", tmp.file("dangling").c_str()), 0);

    struct Case {
        std::string path;
        bool dir, file;
        std::string real, realOfFile;
    } cases[] = {
        {tmp.file("file"), false, true, root + "/file", root + "/file"},
        {tmp.file("dir"), true, false, root + "/dir", ""},
        {tmp.file("to-file"), false, true, root + "/file", root + "/file"},
        {tmp.file("to-dir"), true, false, root + "/dir", ""},
        {tmp.file("dangling"), false, false, "", ""},
        {tmp.file("missing"), false, false, "", ""},
        {tmp.file("dir/../file"), false, true, root + "/file", root + "/file"},
        {"", false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fs::isDirectory(c.path), c.dir);
        EXPECT_EQ(fs::isRegularFile(c.path), c.file);
        EXPECT_EQ(fs::realPath(c.path), c.real);
        EXPECT_EQ(fs::realPathOfFile(c.path), c.realOfFile);
        if (!c.real.empty()) { // python's view of the same path
            auto oracle = runCommand(vltest::python() + " -c 'import os, sys; sys.stdout.write(os.path.realpath(sys.argv[1]))' " +
                                     shellQuote(c.path));
            EXPECT_EQ(c.real, oracle.output);
        }
    }
    EXPECT_TRUE(fs::isAbsolutePath("/x"));
    EXPECT_FALSE(fs::isAbsolutePath("x/y"));
    EXPECT_FALSE(fs::isAbsolutePath(""));

    EXPECT_EQ(fs::resolveFileInDirectory(tmp.path(), "to-file"), root + "/file");
    EXPECT_EQ(fs::resolveFileInDirectory(tmp.path(), "dir"), "");
    EXPECT_EQ(fs::resolveFileInDirectory(tmp.path(), "missing"), "");
    EXPECT_EQ(fs::resolveFileInDirectory("", "file"), "");
    EXPECT_EQ(fs::resolveFileInDirectory(tmp.path(), ""), "");
}

TEST(Paths, WalkPathResolvesComponentsAndCallsTheCreator) {
    vltest::TempDir tmp;
    std::string t = fs::realPath(tmp.path());
    ASSERT_EQ(mkdir((t + "/exists").c_str(), 0700), 0);
    struct Case {
        std::string path;
        std::vector<std::string> calls;
        std::string result;
    } cases[] = {
        {"relative/dir", {}, ""},
        {"", {}, ""},
        {"/", {}, ""},
        {"/a/../..", {}, ""}, // one ".." too many
        {"/a/..", {}, ""},    // nothing left
        {t + "/a/./b", {t + "/a", t + "/a/b"}, t + "/a/b/"},
        {t + "/x/../y//", {t + "/y"}, t + "/y/"},
        {t + "/exists/c", {t + "/exists/c"}, t + "/exists/c/"},
        {t + "/exists", {}, t + "/exists/"}, // an existing final directory counts as success
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> calls;
        std::string result = fs::walkPath(c.path, [&](const std::string& p) {
            calls.push_back(p);
            return true;
        });
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(result, c.result);
    }
    // "//" stays the root it is.
    std::vector<std::string> calls;
    EXPECT_EQ(fs::walkPath("//vltest_nonexistent_top", [&](const std::string& p) {
                  calls.push_back(p);
                  return true;
              }),
              "//vltest_nonexistent_top/");
    EXPECT_EQ(calls, std::vector<std::string>{"//vltest_nonexistent_top"});
    // A refusing creator stops the walk.
    EXPECT_EQ(fs::walkPath(t + "/p/q", [](const std::string&) { return false; }), "");
}

TEST(Paths, MakeDirectoriesLikeMkdirP) {
    vltest::TempDir tmp;
    std::string t = fs::realPath(tmp.path());
    EXPECT_EQ(fs::makeDirectories(t + "/one/two/../three"), t + "/one/three");
    EXPECT_TRUE(fs::isDirectory(t + "/one/three"));
    EXPECT_FALSE(fs::isDirectory(t + "/one/two"));
    auto mode = runCommand("stat -c %a " + shellQuote(t + "/one"));
    EXPECT_EQ(trimEnd(mode.output), "700"); // 0700 under any usual umask
    EXPECT_EQ(fs::makeDirectories(t + "/one/three"), t + "/one/three");
    tmp.write("plain", "x");
    EXPECT_EQ(fs::makeDirectories(t + "/plain/sub"), "");
    EXPECT_EQ(fs::makeDirectories("relative"), "");
    EXPECT_TRUE(fs::makeDirectory(t + "/single"));
    EXPECT_FALSE(fs::makeDirectory(t + "/single"));
}

TEST(Paths, CanCreateFileKeepsExistingContent) {
    vltest::TempDir tmp;
    EXPECT_TRUE(fs::canCreateFile(tmp.file("new")));
    EXPECT_TRUE(fs::isRegularFile(tmp.file("new")));
    std::string existing = tmp.write("existing", "precious");
    EXPECT_TRUE(fs::canCreateFile(existing));
    EXPECT_EQ(vltest::readFile(existing), "precious");
    EXPECT_FALSE(fs::canCreateFile(tmp.file("no/such/dir/file")));
    EXPECT_FALSE(fs::canCreateFile(tmp.path())); // a directory cannot be written
}

// ---- Formatting --------------------------------------------------------------------------------

bool guardsIntact(const fs::FsPrintfHelper& h) {
    const auto* guard = reinterpret_cast<const unsigned char*>(h.text()) + h.capacity();
    for (size_t i = 0; i < fs::FsPrintfHelper::kGuardBytes; ++i)
        if (guard[i] != fs::FsPrintfHelper::kGuardValue)
            return false;
    return true;
}

TEST(PrintfHelper, GrowsByFourTimesTheNeed) {
    fs::FsPrintfHelper h;
    EXPECT_EQ(h.capacity(), 256u);
    EXPECT_EQ(h.room(), 256u);
    EXPECT_STREQ(h.text(), "");
    EXPECT_TRUE(guardsIntact(h));

    std::string long300(300, 'q');
    char* returned = h.appendf("%s", long300.c_str());
    EXPECT_EQ(returned, h.text());
    EXPECT_EQ(h.capacity(), 256u + 4 * 300);
    EXPECT_EQ(std::string(h.text()), long300);
    EXPECT_TRUE(guardsIntact(h));

    // 255 characters fit; an empty append then needs no growth.
    fs::FsPrintfHelper g;
    g.appendf("%s", std::string(255, 'x').c_str());
    EXPECT_EQ(g.capacity(), 256u);
    g.appendf("%s", "");
    EXPECT_EQ(g.capacity(), 256u);
    EXPECT_EQ(g.length(), 255u);
    EXPECT_TRUE(guardsIntact(g));
}

TEST(PrintfHelper, ManyAppendsMatchAPrintfProgram) {
    // The same sequence of formats printed by a gcc-built C program.
    vltest::TempDir tmp;
    std::string src = tmp.write("p.c",
                                "#include <stdio.h>\n"
                                "int main(void) { for (int i = 0; i < 3000; ++i)\n"
                                "  printf(\"%d:%-*s|%x|%5.2f;\", i, i % 40, \"pad\", i * 7u, i / 3.0);\n"
                                "  return 0; }\n");
    ASSERT_EQ(runCommand("gcc -o " + shellQuote(tmp.file("p")) + " " + shellQuote(src)).status, 0);
    auto oracle = runCommand(shellQuote(tmp.file("p")));
    ASSERT_EQ(oracle.status, 0);

    fs::FsPrintfHelper h;
    for (int i = 0; i < 3000; ++i)
        h.appendf("%d:%-*s|%x|%5.2f;", i, i % 40, "pad", i * 7u, i / 3.0);
    EXPECT_EQ(std::string(h.text(), h.length()), oracle.output);
    EXPECT_EQ(std::strlen(h.text()), h.length());
    EXPECT_TRUE(guardsIntact(h));

    // Cleared, the buffer is kept: the same messages no longer allocate.
    size_t capacity = h.capacity();
    EXPECT_EQ(h.clear(), h.text());
    EXPECT_STREQ(h.text(), "");
    EXPECT_EQ(h.room(), capacity);
    h.appendf("%s", oracle.output.c_str());
    EXPECT_EQ(h.capacity(), capacity);
}

TEST(PrintfHelper, LargeTextsAreAppendedWhole) {
    // Well beyond 0x43FFFF bytes: nothing is dropped.
    std::string big(5 * 1024 * 1024, 'z');
    fs::FsPrintfHelper h;
    h.appendf("head;");
    h.appendf("%s", big.c_str());
    h.appendf(";tail");
    EXPECT_EQ(h.length(), 5 + big.size() + 5);
    EXPECT_EQ(std::string(h.text(), 5), "head;");
    EXPECT_EQ(std::string(h.text() + h.length() - 5), ";tail");
    EXPECT_TRUE(guardsIntact(h));
    EXPECT_EQ(fs::stringPrintf("%s", big.c_str()).size(), big.size());
}

TEST(PrintfHelper, DirectWritesResetReserveAndFormatErrors) {
    fs::FsPrintfHelper h;
    h.appendf("ab");
    std::strcpy(h.cursor(), "cd"); // written in place, taken in by the next append
    h.appendf("%c", 'e');
    EXPECT_STREQ(h.text(), "abcde");
    EXPECT_EQ(h.length(), 5u);

    // A direct write that fills the whole room still ends up NUL-terminated.
    fs::FsPrintfHelper full;
    std::memset(full.cursor(), 'w', full.room());
    full.appendf("!");
    EXPECT_EQ(std::string(full.text()), std::string(256, 'w') + "!");
    EXPECT_TRUE(guardsIntact(full));

    h.reset();
    EXPECT_EQ(h.capacity(), 2u);
    EXPECT_STREQ(h.text(), "");
    EXPECT_TRUE(guardsIntact(h));
    h.appendf("xyz");
    EXPECT_STREQ(h.text(), "xyz");

    size_t before = h.capacity();
    h.reserve(h.room() - 1); // below room: nothing
    EXPECT_EQ(h.capacity(), before);
    h.reserve(100);
    EXPECT_EQ(h.capacity(), before + 200);
    EXPECT_STREQ(h.text(), "xyz");
    EXPECT_TRUE(guardsIntact(h));

    // A wide character that the C locale cannot encode: an error, the text stays as it was.
    std::setlocale(LC_ALL, "C");
    const wchar_t bad[] = {wchar_t(0x20AC), 0};
    EXPECT_THROW(h.appendf("%ls", bad), std::runtime_error);
    EXPECT_STREQ(h.text(), "xyz");
    h.appendf("!");
    EXPECT_STREQ(h.text(), "xyz!");
}

TEST(FormattedText, InlineUpTo253CharactersThenHeap) {
    struct Case {
        size_t length;
        bool inlined;
    } cases[] = {{0, true}, {10, true}, {253, true}, {254, false}, {255, false}, {256, false}, {5000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        fs::FormattedText t;
        std::string body(c.length, 'k');
        EXPECT_EQ(t.format("%s", body.c_str()), c.length);
        EXPECT_EQ(t.isInline(), c.inlined);
        EXPECT_EQ(std::string(t.text()), body);
        // Formatting again replaces the text (and frees a heap copy).
        EXPECT_EQ(t.format("%d-%s", 42, "x"), 4u);
        EXPECT_STREQ(t.text(), "42-x");
        EXPECT_TRUE(t.isInline());
    }
}

// ---- Hex dump ----------------------------------------------------------------------------------

std::string odDump(const vltest::TempDir& tmp, const std::vector<unsigned char>& bytes) {
    std::string path = tmp.write("bytes", std::string(bytes.begin(), bytes.end()));
    return runCommand("od -An -tx1 -v " + shellQuote(path)).output;
}

TEST(HexDump, MatchesOdSixteenBytesALine) {
    vltest::TempDir tmp;
    std::mt19937 rng(1234);
    for (size_t count : {1u, 3u, 15u, 16u, 17u, 32u, 33u, 100u}) {
        std::vector<unsigned char> bytes(count);
        for (auto& b : bytes)
            b = static_cast<unsigned char>(rng());
        for (bool reverse : {false, true}) {
            SCOPED_TRACE(std::to_string(count) + (reverse ? " reversed" : ""));
            std::ostringstream out;
            vk::hexDump(out, bytes.data(), bytes.size(), "", reverse, true);
            std::vector<unsigned char> order = bytes;
            if (reverse)
                order.assign(bytes.rbegin(), bytes.rend());
            EXPECT_EQ(out.str(), odDump(tmp, order));
        }
    }
}

TEST(HexDump, PrefixNewlineAndStreamState) {
    const unsigned char three[] = {0x01, 0xAB, 0x7F};
    std::ostringstream out;
    vk::hexDump(out, three, 3, ">", false, false);
    EXPECT_EQ(out.str(), " 01 ab 7f");

    std::vector<unsigned char> sixteen(16, 0x5a), twenty(20);
    for (size_t i = 0; i < twenty.size(); ++i)
        twenty[i] = static_cast<unsigned char>(i);
    std::ostringstream one;
    vk::hexDump(one, sixteen.data(), 16, "PFX", false, false);
    EXPECT_EQ(one.str().find('\n'), std::string::npos);
    EXPECT_EQ(one.str().find("PFX"), std::string::npos);

    std::ostringstream two;
    vk::hexDump(two, twenty.data(), 20, "  >", false, true);
    EXPECT_EQ(two.str(), " 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n  > 10 11 12 13\n");

    // The caller's formatting survives, and upper-case or octal settings do not leak in.
    std::ostringstream s;
    s << std::uppercase << std::oct << std::setfill('*');
    vk::hexDump(s, three, 3, "", false, false);
    s << std::setw(4) << 8;
    EXPECT_EQ(s.str(), " 01 ab 7f**10");

    std::ostringstream empty;
    vk::hexDump(empty, nullptr, 0, "", false, true);
    EXPECT_EQ(empty.str(), "\n");
}

} // namespace

namespace {

// Files as users name them: what is no regular file is told apart without opening it, the opens
// never wait for a FIFO's other end.
TEST(OpenWithoutWaiting, RegularFilesOnlyForReading) {
    vltest::TempDir tmp;
    const std::string file = tmp.write("file", "text");
    ASSERT_EQ(0, ::mkfifo(tmp.file("fifo").c_str(), 0600));
    ASSERT_EQ(0, ::symlink("fifo", tmp.file("to-fifo").c_str()));
    const struct {
        std::string path;
        std::string problem, notRegular;
    } cases[] = {
        {file, "", ""},
        {tmp.file("fifo"), "not a regular file (a FIFO)", "not a regular file (a FIFO)"},
        {tmp.file("to-fifo"), "not a regular file (a FIFO)", "not a regular file (a FIFO)"},
        {tmp.path(), "not a regular file (a directory)", "not a regular file (a directory)"},
        {"/dev/zero", "not a regular file (a character device)", "not a regular file (a character device)"},
        {tmp.file("missing"), "No such file or directory", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fs::notRegularFile(c.path), c.notRegular);
        std::string why;
        std::FILE* stream = fs::openRegularFile(c.path, why);
        EXPECT_EQ(stream != nullptr, c.problem.empty());
        if (stream) {
            char text[8] = {};
            EXPECT_EQ(std::fread(text, 1, sizeof text, stream), 4u);
            EXPECT_STREQ(text, "text");
            std::fclose(stream);
        } else {
            EXPECT_EQ(why, c.problem);
        }
    }
}

TEST(OpenWithoutWaiting, OutputsRefuseOnlyAFifoThatNobodyReads) {
    vltest::TempDir tmp;
    ASSERT_EQ(0, ::mkfifo(tmp.file("fifo").c_str(), 0600));
    std::string why;
    EXPECT_EQ(fs::openOutputFile(tmp.file("fifo"), false, why), nullptr);
    EXPECT_EQ(why, "a FIFO that no process reads");
    EXPECT_EQ(fs::openOutputFile(tmp.file("no/such"), false, why), nullptr);
    EXPECT_EQ(why, "No such file or directory");

    // A FIFO with a reader is written, in blocking mode.
    const int reader = ::open(tmp.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::FILE* out = fs::openOutputFile(tmp.file("fifo"), false, why);
    ASSERT_NE(out, nullptr) << why;
    EXPECT_EQ(::fcntl(fileno(out), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(std::fputs("piped", out), 1);
    EXPECT_EQ(std::fclose(out), 0);
    char text[8] = {};
    EXPECT_EQ(::read(reader, text, sizeof text), 5);
    EXPECT_STREQ(text, "piped");
    ::close(reader);

    // A file is truncated, or appended to; /dev/null takes what comes.
    const std::string file = tmp.write("out", "old text");
    for (const bool append : {false, true}) {
        out = fs::openOutputFile(file, append, why);
        ASSERT_NE(out, nullptr) << why;
        std::fputs("new", out);
        EXPECT_EQ(std::fclose(out), 0);
    }
    EXPECT_EQ(vltest::readFile(file), "newnew");
    out = fs::openOutputFile("/dev/null", false, why);
    ASSERT_NE(out, nullptr) << why;
    EXPECT_EQ(std::fclose(out), 0);
}

// A file replaced whole: the new file beside it takes its place on commit with the older file's
// mode, and leaves it as it was (and no part of itself) when discarded or not committed.
TEST(ReplacementFile, TakesThePlaceWholeOrNotAtAll) {
    vltest::TempDir tmp;
    const std::string file = tmp.write("out", "older");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    std::string why;
    {
        fs::ReplacementFile replacement;
        ASSERT_TRUE(replacement.create(file, why)) << why;
        std::fputs("new", replacement.stream());
        EXPECT_EQ(vltest::readFile(file), "older");
    }
    EXPECT_EQ(vltest::readFile(file), "older");
    {
        fs::ReplacementFile replacement;
        ASSERT_TRUE(replacement.create(file, why)) << why;
        std::fputs("new", replacement.stream());
        replacement.discard();
        EXPECT_EQ(vltest::readFile(file), "older");
        ASSERT_TRUE(replacement.create(file, why)) << why;
        std::fputs("newer", replacement.stream());
        EXPECT_TRUE(replacement.commit(why)) << why;
    }
    EXPECT_EQ(vltest::readFile(file), "newer");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(tmp.path().c_str())) {
        while (const dirent* entry = ::readdir(listing))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        ::closedir(listing);
    }
    EXPECT_EQ(names, std::vector<std::string>{"out"});

    // Nothing can be made where there is no directory.
    fs::ReplacementFile nowhere;
    EXPECT_FALSE(nowhere.create(tmp.file("no/such"), why));
    EXPECT_EQ(why, "No such file or directory");
}

ino_t inodeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The new file takes the place of a file of one link that is the user's; a file with a second link
// (or, for a user other than root, in a directory that takes no new file) is written into, once
// whole, and keeps its inode; a name of the system's limit works (the new file's name is cut to it).
TEST(ReplacementFile, ReplacesOnlyWhereThatKeepsTheFile) {
    vltest::TempDir tmp;
    const auto commit = [](const std::string& path, const std::string& text) {
        fs::ReplacementFile replacement;
        std::string why;
        if (!replacement.create(path, why)) return why;
        std::fputs(text.c_str(), replacement.stream());
        return replacement.commit(why) ? std::string("committed") : why;
    };
    const std::string own = tmp.write("own", "older");
    const ino_t before = inodeOf(own);
    EXPECT_EQ(commit(own, "new"), "committed");
    EXPECT_EQ(vltest::readFile(own), "new");
    EXPECT_NE(inodeOf(own), before) << "replaced";

    const std::string linked = tmp.write("linked", "older and longer");
    ASSERT_EQ(::link(linked.c_str(), tmp.file("second").c_str()), 0);
    const ino_t linkedInode = inodeOf(linked);
    EXPECT_EQ(commit(linked, "new"), "committed");
    EXPECT_EQ(inodeOf(linked), linkedInode) << "written into";
    EXPECT_EQ(vltest::readFile(tmp.file("second")), "new") << "cut to the new length";

    const std::string longest = tmp.file(std::string(255, 'n'));
    EXPECT_EQ(commit(longest, "new"), "committed");
    EXPECT_EQ(vltest::readFile(longest), "new");

    if (::geteuid() != 0) {
        ASSERT_EQ(::mkdir(tmp.file("closed").c_str(), 0755), 0);
        const std::string inside = tmp.write("closed/file", "older");
        ASSERT_EQ(::chmod(tmp.file("closed").c_str(), 0555), 0);
        const ino_t insideInode = inodeOf(inside);
        EXPECT_EQ(commit(inside, "new"), "committed");
        EXPECT_EQ(inodeOf(inside), insideInode);
        EXPECT_EQ(vltest::readFile(inside), "new");
        std::string subject;
        EXPECT_EQ(fs::outputNotWritable(tmp.file("closed/other"), subject), "Permission denied");
        EXPECT_EQ(subject, tmp.file("closed"));
        ASSERT_EQ(::chmod(tmp.file("closed").c_str(), 0755), 0);
    }
    std::string subject;
    EXPECT_EQ(fs::outputNotWritable(tmp.file("no/such"), subject), "No such file or directory");
    EXPECT_EQ(subject, tmp.file("no")) << "a new file's directory is at fault";
    EXPECT_EQ(fs::outputNotWritable(tmp.file("own"), subject), "");
    std::vector<std::string> parts;
    if (DIR* listing = ::opendir(tmp.path().c_str())) {
        while (const dirent* entry = ::readdir(listing))
            if (std::strstr(entry->d_name, ".part-")) parts.push_back(entry->d_name);
        ::closedir(listing);
    }
    EXPECT_TRUE(parts.empty()) << parts.front();
}

// The process's own descriptors by each of their names, also through a link; other paths are none.
TEST(OwnDescriptors, AreKnownByEachOfTheirNames) {
    vltest::TempDir tmp;
    ASSERT_EQ(::symlink("/dev/stdout", tmp.file("out").c_str()), 0);
    const std::string pid = std::to_string(::getpid());
    const struct {
        std::string path;
        int descriptor;
    } cases[] = {
        {"/dev/stdin", 0},
        {"/dev/stdout", 1},
        {"/dev/stderr", 2},
        {"/dev/fd/12", 12},
        {"/proc/self/fd/7", 7},
        {"/proc/thread-self/fd/3", 3},
        {"/proc/" + pid + "/fd/4", 4},
        {tmp.file("out"), 1},
        {"/dev/fd/x", -1},
        {"/dev/fd/", -1},
        {"/proc/" + pid + "1/fd/4", -1},
        {tmp.file("plain"), -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fs::ownDescriptorOf(c.path), c.descriptor) << c.path;
    std::string why;
    EXPECT_EQ(fs::openOwnDescriptor(1000, why), nullptr);
    EXPECT_EQ(why, "Bad file descriptor");
}

} // namespace

// Two paths are one file when they lead to one: an existing file by device and inode (however the
// path is written, through a symbolic or a hard link), a file not there yet by its directory and
// name.  Distinct files of one directory share its device and are two, as are new names in two
// directories or an existing file and a new one.
TEST(FilePlaces, PathsAreOneFileExactlyWhenTheyLeadToOne) {
    vltest::TempDir dir;
    const std::string a = dir.write("a", "first\n");
    dir.write("b", "second\n");
    ASSERT_EQ(::mkdir(dir.file("d1").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("d2").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(a.c_str(), dir.file("to_a").c_str()), 0);
    ASSERT_EQ(::link(a.c_str(), dir.file("hard_a").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("new").c_str(), dir.file("to_new").c_str()), 0);
    const struct {
        const char* first;
        const char* second;
        bool same;
    } cases[] = {
        {"a", "b", false},          {"a", "./a", true},        {"a", "d1/../a", true},
        {"a", "to_a", true},        {"a", "hard_a", true},     {"b", "hard_a", false},
        {"new", "./new", true},     {"new", "to_new", true},   {"new", "other", false},
        {"d1/x", "d2/x", false},    {"d1/x", "d2/../d1/x", true}, {"a", "new", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " and " + c.second);
        const fs::FilePlace first = fs::placeOf(dir.file(c.first));
        const fs::FilePlace second = fs::placeOf(dir.file(c.second));
        EXPECT_EQ(fs::samePlace(first, second), c.same);
        EXPECT_EQ(fs::samePlace(second, first), c.same);
    }
    // Both existing, on one device, as the distinct files compared above are.
    const fs::FilePlace first = fs::placeOf(a), second = fs::placeOf(dir.file("b"));
    EXPECT_TRUE(first.exists && second.exists);
    EXPECT_EQ(first.device, second.device);
}

namespace {

struct ChildEnd {
    int status = -1;  // as waitpid gives it
    std::string told; // what the body told through `tell`, and then answered
};

// Runs `body` in a forked child, which tells the parent (through a pipe, at once) what `tell` is given
// and what the body answers, and then exits with 0, unless the body ended it; killed after 20 s.
ChildEnd inChild(const std::function<std::string(const std::function<void(const std::string&)>& tell)>& body) {
    ChildEnd end;
    int pipe[2];
    if (::pipe(pipe) != 0) return end;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        const auto tell = [&](const std::string& text) {
            if (::write(pipe[1], text.data(), text.size()) != ssize_t(text.size())) ::_exit(3);
        };
        tell(body(tell));
        ::_exit(0);
    }
    ::close(pipe[1]);
    const bool ended = vltest::waitUntil([&] { return ::waitpid(pid, &end.status, WNOHANG) == pid; });
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &end.status, 0);
    }
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipe[0], buffer, sizeof buffer)) > 0)
        end.told.append(buffer, size_t(got));
    ::close(pipe[0]);
    return end;
}

size_t partFilesIn(const std::string& directory) {
    size_t parts = 0;
    if (DIR* listing = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(listing))
            if (std::strstr(entry->d_name, ".part-")) ++parts;
        ::closedir(listing);
    }
    return parts;
}

} // namespace

// A signal that would end the process, sent while a file is written in place, waits until the
// writing is done, also when another thread takes it, and then ends the process by that signal with
// the new files removed.  A fault's signal never waits.  Before, the copy into a file ran outside the
// signals held (which only its own thread held): the handler removed the one whole copy, the file torn.
TEST(EndingSignals, WaitUntilTheFileIsWrittenAndThenEndTheProcess) {
    for (const int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2}) {
        for (const bool otherThread : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + (otherThread ? ", taken by another thread" : ""));
            vltest::TempDir dir;
            const ChildEnd end = inChild([&](const std::function<void(const std::string&)>& tell) -> std::string {
                std::string target, why;
                const std::string part = fs::makeReplacementFile(dir.file("out"), target, why);
                if (part.empty()) return "no new file: " + why;
                {
                    fs::EndingSignalsDeferred writing;
                    if (!otherThread) {
                        ::kill(::getpid(), sig); // taken by this thread before kill returns
                    } else {
                        sigset_t one, before;
                        sigemptyset(&one);
                        sigaddset(&one, sig);
                        ::pthread_sigmask(SIG_BLOCK, &one, &before);
                        std::thread other([&] {
                            ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr); // a new thread starts with its maker's mask
                            ::kill(::getpid(), sig);
                            // Taken (by this thread, the only one that does not block it) once no longer pending.
                            sigset_t pending;
                            vltest::waitUntil(
                                [&] { return ::sigpending(&pending) == 0 && !sigismember(&pending, sig); });
                        });
                        other.join();
                        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
                    }
                    tell(::access(part.c_str(), F_OK) == 0 ? "lived on, the new file kept; " : "lived on; ");
                }
                return "outlived the writing";
            });
            EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == sig) << end.status << ": " << end.told;
            EXPECT_EQ(end.told, "lived on, the new file kept; ");
            EXPECT_EQ(partFilesIn(dir.path()), 0u);
        }
    }
    {
        fs::EndingSignalsDeferred writing;
        EXPECT_FALSE(fs::deferEndingSignal(SIGSEGV));
        EXPECT_FALSE(fs::deferEndingSignal(SIGBUS));
    }
    EXPECT_FALSE(fs::deferEndingSignal(SIGHUP)) << "nothing defers it";
}

// Standard output sent to a file is that descriptor also by the file's own name, a hard link or a
// symbolic link to it: an output there follows the log.  Another file is none.  Before, only the
// descriptor's names counted, and a dump by the log's path replaced it.
TEST(OwnDescriptors, AreKnownByTheLogTheyWriteTo) {
    vltest::TempDir dir;
    const std::string log = dir.write("run.log", "an older line\n");
    ASSERT_EQ(::link(log.c_str(), dir.file("hard.log").c_str()), 0);
    ASSERT_EQ(::symlink("run.log", dir.file("soft.log").c_str()), 0);
    dir.write("other.log", "");
    const ChildEnd end = inChild([&](const std::function<void(const std::string&)>&) -> std::string {
        const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) return "no log";
        std::string answers;
        for (const char* name : {"run.log", "hard.log", "soft.log", "other.log", "missing.log"})
            answers += std::to_string(fs::ownDescriptorOf(dir.file(name))) + " ";
        return answers;
    });
    EXPECT_EQ(end.told, "1 1 1 -1 -1 ");
}

// Names no output can have are refused as such: an empty one (an unset shell variable) and one that
// ends in '/' (a directory, there or not).  Before, the first made a hidden file in the working
// directory and the second wrote the file without the '/'.
TEST(ReplacementFile, RefusesNamesNoFileHas) {
    vltest::TempDir dir;
    for (const std::string& path : {std::string(), dir.file("out/"), dir.path() + "/"}) {
        SCOPED_TRACE(path);
        const std::string expected = path.empty() ? "no file name is given" : "a name ending in '/' names a directory";
        std::string subject, why;
        EXPECT_EQ(fs::outputNotWritable(path, subject), expected);
        EXPECT_EQ(subject, path);
        fs::ReplacementFile replacement;
        EXPECT_FALSE(replacement.create(path, why));
        EXPECT_EQ(why, expected);
    }
    EXPECT_NE(::access(dir.file("out").c_str(), F_OK), 0);
    EXPECT_EQ(partFilesIn(dir.path()), 0u);
}

// A file in a directory that takes no new file is written from a new file in the temporary
// directory; when that takes none either, the reason names both directories.  Before, it named the
// file's own directory with the temporary directory's reason ("its directory ... cannot be written:
// No such file or directory").  As root, the user is nobody, who may write the file but not the
// directory.
TEST(ReplacementFile, AMissingTemporaryDirectoryIsNamed) {
    vltest::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("closed").c_str(), 0755), 0);
    const std::string file = dir.write("closed/file", "older");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    } else {
        ASSERT_EQ(::chmod(dir.file("closed").c_str(), 0555), 0);
    }
    const ChildEnd end = inChild([&](const std::function<void(const std::string&)>&) -> std::string {
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return "cannot become nobody";
        if (::access(file.c_str(), W_OK) != 0) return "out of reach";
        ::setenv("TMPDIR", (dir.path() + "/no-such-directory").c_str(), 1);
        std::string subject;
        const std::string why = fs::outputNotWritable(file, subject);
        return (subject == file ? "" : "subject " + subject + ": ") + why;
    });
    ::chmod(dir.file("closed").c_str(), 0755);
    if (end.told == "out of reach" || end.told == "cannot become nobody") GTEST_SKIP() << end.told;
    EXPECT_EQ(end.told, "its directory '" + dir.file("closed") + "' takes no new file (Permission denied), nor does "
                        "the temporary directory '" + dir.path() + "/no-such-directory/' (TMPDIR): No such file or "
                        "directory");
    EXPECT_EQ(vltest::readFile(file), "older");
}

// /dev/tty without a terminal is no FIFO: its open gives the system's reason.  A standard descriptor
// closed at the start is held by a read-only /dev/null, so that a write to it still fails and the
// next file opened does not take its number.
TEST(OpenWithoutWaiting, ATerminalThatIsNotThereAndClosedStandardDescriptors) {
    vltest::TempDir dir;
    if (::access("/dev/tty", F_OK) == 0) {
        const ChildEnd end = inChild([](const std::function<void(const std::string&)>&) -> std::string {
            if (::setsid() < 0) return "no new session";
            std::string why;
            std::FILE* tty = fs::openOutputFile("/dev/tty", false, why);
            if (tty) std::fclose(tty);
            return why;
        });
        EXPECT_EQ(end.told, "No such device or address");
    }
    const ChildEnd end = inChild([&](const std::function<void(const std::string&)>&) -> std::string {
        ::close(STDOUT_FILENO);
        fs::holdClosedStandardDescriptors();
        const int opened = ::open(dir.file("dump.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        errno = 0;
        const bool refused = ::write(STDOUT_FILENO, "x", 1) < 0 && errno == EBADF;
        return std::to_string(opened != STDOUT_FILENO) + std::to_string(refused);
    });
    EXPECT_EQ(end.told, "11");
    EXPECT_EQ(vltest::readFile(dir.file("dump.bin")), "");
}
