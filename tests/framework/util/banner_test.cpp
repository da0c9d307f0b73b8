#include "framework/util/banner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "framework/util/environment.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using vltest::runCommand;
using vltest::shellQuote;

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    for (size_t nl; (nl = text.find('\n', begin)) != std::string::npos; begin = nl + 1)
        lines.push_back(text.substr(begin, nl - begin));
    lines.push_back(text.substr(begin)); // what follows the last newline
    return lines;
}

TEST(Banner, ThreeLinesNamingTheVersion) {
    std::string banner = vk::buildBanner();
    auto lines = splitLines(banner);
    ASSERT_EQ(lines.size(), 4u) << banner;
    EXPECT_EQ(lines[0], "Velora [11.19.14 (Sep  8 2022)]");
    EXPECT_EQ(lines[3], ""); // every line ends in a newline
    EXPECT_EQ(lines[1] + "\n" + lines[2], vk::buildCopyrightText());
    EXPECT_NE(lines[1].find(vk::buildYear()), std::string::npos);
    EXPECT_EQ(vk::buildYear(), "2022");
    EXPECT_EQ(splitLines(vk::buildCopyrightText()).size(), 2u);
}

TEST(Banner, VersionLines) {
    struct Case {
        const char* name;
        const char* version;
        bool platform;
        const char* tag;
        const char* expected;
    } cases[] = {
        {"Model", "1.2", false, "", "Velora\n\nModel 1.2"},
        {"Model", "1.2", true, "", "Velora\n\nModel 1.2 - Linux"},
        {"Model", "1.2", false, "default", "Velora\n\nModel 1.2  (Sep  8 2022)"},
        {"Model", "1.2", true, "nightly 7", "Velora\n\nModel 1.2 - Linux  (nightly 7)"},
        {"", "", false, "", "Velora\n\n "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(vk::buildVersionLine(c.name, c.version, c.platform, c.tag), c.expected);
        EXPECT_EQ(vk::buildVersionText(c.name, c.version, c.platform, c.tag),
                  std::string(c.expected) + "\n" + vk::buildCopyrightText() + "\n\n");
    }
    // The validation platform's text, line by line.
    auto lines = splitLines(vk::buildVersionText("ZUV Target Model", "11.19.14", true, "Sep  8 2022"));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Velora");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "ZUV Target Model 11.19.14 - Linux  (Sep  8 2022)");
    EXPECT_EQ(lines[3] + "\n" + lines[4], vk::buildCopyrightText());
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "");
}

// The installation reports read SYSTEMC_HOME, DEZIR_HOME and TLM_HOME: each test starts without
// them and works in a directory of its own.
class Installation : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"SYSTEMC_HOME", "DEZIR_HOME", "TLM_HOME"})
            env_.set(name, nullptr);
    }
    void setHome(const char* variable, const std::string& value) { env_.set(variable, value.c_str()); }
    // Writes home/relative (creating its directories) and returns the full path.
    std::string put(const std::string& relative, const std::string& text) {
        std::string path = dir_.file(relative);
        EXPECT_EQ(runCommand("mkdir -p \"$(dirname " + shellQuote(path) + ")\"").status, 0);
        return dir_.write(relative, text);
    }
    // Links home/relative to an installed file.
    void link(const std::string& relative, const std::string& target) {
        std::string path = dir_.file(relative);
        ASSERT_EQ(runCommand("mkdir -p \"$(dirname " + shellQuote(path) + ")\" && ln -s " + shellQuote(target) + " " +
                             shellQuote(path))
                      .status,
                  0);
    }
    // What the preprocessor makes of `expression` after including `header` (the installed truth).
    static std::string preprocessed(const std::string& header, const std::string& expression) {
        vltest::TempDir tmp;
        std::string src = tmp.write("probe.cpp", "#include <" + header + ">\nVLTEST_VALUE: " + expression + "\n");
        auto run = runCommand("g++ -std=c++17 -E -P " + shellQuote(src) + " | grep '^VLTEST_VALUE:'");
        EXPECT_EQ(run.status, 0) << run.output;
        std::string value = run.output.substr(std::string("VLTEST_VALUE:").size());
        std::string compact;
        for (char c : value)
            if (c != ' ' && c != '\n' && c != '"')
                compact += c;
        return compact;
    }

    vltest::TempDir dir_;
    vltest::ScopedEnvList env_;
};

TEST_F(Installation, SystemCReportShowsTheInstalledHeaders) {
    link("include/sysc/kernel/sc_ver.h", "/usr/include/sysc/kernel/sc_ver.h");
    setHome("SYSTEMC_HOME", dir_.path());
    std::string version = preprocessed("sysc/kernel/sc_ver.h", "SC_VERSION_MAJOR.SC_VERSION_MINOR.SC_VERSION_PATCH");
    std::string originator = preprocessed("sysc/kernel/sc_ver.h", "SC_VERSION_ORIGINATOR");
    ASSERT_FALSE(version.empty());
    int32_t major = -1, minor = -1;
    EXPECT_EQ(vk::reportSystemCHome(&major, &minor),
              "$SYSTEMC_HOME = " + dir_.path() + " (Version = " + version + " <" + originator + ">)");
    EXPECT_EQ(std::to_string(major) + "." + std::to_string(minor), version.substr(0, version.rfind('.')));
    EXPECT_EQ(vk::reportSystemCHome(nullptr, nullptr),
              "$SYSTEMC_HOME = " + dir_.path() + " (Version = " + version + " <" + originator + ">)");
}

TEST_F(Installation, SystemCReportCases) {
    const std::string header = dir_.file("include/sysc/kernel/sc_ver.h");
    struct Case {
        const char* description;
        const char* text; // null: no header
        std::string versionPart;
        int32_t major, minor; // expected; -1 unchanged
    } cases[] = {
        {"no header", nullptr, "<file " + header + " not found>", -1, -1},
        {"2011 standard fills minor and patch",
         "#define SC_VERSION_ORIGINATOR \"Some_Org1\"\n#define SC_VERSION_MAJOR 2\n#define IEEE_1666_SYSTEMC 201101L\n",
         "2.3.0 <Some_Org1>", 2, 3},
        {"2011 standard fills all", "#define IEEE_1666_SYSTEMC 201101L\n", "2.3.0", 2, 3},
        {"older standard fills nothing", "#define SC_VERSION_MAJOR 2\n#define IEEE_1666_SYSTEMC 200500L\n",
         "<SC_VERSION_MINOR not found in " + header + ">", -1, -1},
        {"no standard line", "#define SC_VERSION_MAJOR 2\n",
         "<SC_VERSION_MINOR not found in " + header + ">", -1, -1},
        {"no major", "#define SC_VERSION_MINOR 3\n#define SC_VERSION_PATCH 1\n",
         "<SC_VERSION_MAJOR not found in " + header + ">", -1, -1},
        {"no patch", "#define SC_VERSION_MAJOR 2\n#define SC_VERSION_MINOR 3\n",
         "<SC_VERSION_PATCH not found in " + header + ">", -1, -1},
        {"lines accumulate",
         "#define SC_VERSION_MAJOR 1\n#define SC_VERSION_MAJOR 0\n#define SC_VERSION_MINOR 4\n"
         "#define SC_VERSION_PATCH 7 // patch 9\n",
         "10.4.79", 10, 4},
        {"one line feeds several keys", "SC_VERSION_MAJOR 3 SC_VERSION_MINOR 1 SC_VERSION_PATCH 2\n", "312.12.2", 312,
         12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        std::remove(header.c_str());
        if (c.text)
            put("include/sysc/kernel/sc_ver.h", c.text);
        setHome("SYSTEMC_HOME", dir_.path());
        int32_t major = -1, minor = -1;
        EXPECT_EQ(vk::reportSystemCHome(&major, &minor),
                  "$SYSTEMC_HOME = " + dir_.path() + " (Version = " + c.versionPart + ")");
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
    }
}

TEST_F(Installation, MissingHomesAreReportedInTheText) {
    int32_t major = -1, minor = -1;
    EXPECT_EQ(vk::reportSystemCHome(&major, &minor), "$SYSTEMC_HOME = <not set>");
    EXPECT_EQ(vk::reportDEZirHome(&major, &minor), "$DEZIR_HOME = <not set>");
    EXPECT_EQ(vk::reportTLMHome(&major, &minor), "$TLM_HOME = <TLM_HOME not set;SYSTEMC_HOME not set>");

    std::string gone = dir_.file("gone");
    setHome("SYSTEMC_HOME", gone);
    setHome("DEZIR_HOME", gone);
    setHome("TLM_HOME", gone);
    EXPECT_EQ(vk::reportSystemCHome(&major, &minor), "$SYSTEMC_HOME = " + gone + " <directory does not exist>");
    EXPECT_EQ(vk::reportDEZirHome(&major, &minor), "$DEZIR_HOME = " + gone + " (directory does not exist)");
    EXPECT_EQ(vk::reportTLMHome(&major, &minor),
              "$TLM_HOME = <$TLM_HOME=" + gone + " does not exist;$SYSTEMC_HOME=" + gone + " does not exist>");
    EXPECT_EQ(major, -1);
    EXPECT_EQ(minor, -1);

    // Existing is enough: the home need not be a directory.
    std::string file = dir_.write("plain", "");
    EXPECT_TRUE(vk::pathExists(file.c_str()));
    EXPECT_TRUE(vk::pathExists(dir_.path().c_str()));
    EXPECT_FALSE(vk::pathExists(gone.c_str()));
    EXPECT_FALSE(vk::pathExists(nullptr));
    setHome("SYSTEMC_HOME", file);
    EXPECT_EQ(vk::reportSystemCHome(nullptr, nullptr),
              "$SYSTEMC_HOME = " + file + " (Version = <file " + file + "/include/sysc/kernel/sc_ver.h not found>)");
}

TEST_F(Installation, BusLibraryReportCases) {
    struct Case {
        const char* description;
        const char* text; // null: no header
        const char* versionPart;
        int32_t major, minor;
    } cases[] = {
        {"no header", nullptr, "", -1, -1},
        {"complete",
         "#define VORTAK_PVMODELLIB_VER_STR \"11.19\"\n#define VORTAK_PVMODELLIB_MAJOR_STR \"11\"\n"
         "#define VORTAK_PVMODELLIB_MINOR_STR \"19\"\n#define VORTAK_PVMODELLIB_BUILD_STR \"14\"\n",
         "11.19.14", 11, 19},
        {"build only", "#define VORTAK_PVMODELLIB_BUILD_STR \"14\"\n", ".14", -1, -1},
        {"lone quote, later lines win",
         "#define VORTAK_PVMODELLIB_VER_STR \"1.0\"\n#define VORTAK_PVMODELLIB_VER_STR \"2.5 beta\n"
         "#define VORTAK_PVMODELLIB_MAJOR_STR 7\n",
         "2.5 beta", -1, -1},
        {"first case wins", "VORTAK_PVMODELLIB_VER_STR VORTAK_PVMODELLIB_BUILD_STR \"3.1\"\n", "3.1", -1, -1},
        {"quotes span", "#define VORTAK_PVMODELLIB_VER_STR \"4\" \"2\"\n", "4\" \"2", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        std::string header = dir_.file("include/pv/PVVersion.h");
        std::remove(header.c_str());
        if (c.text)
            put("include/pv/PVVersion.h", c.text);
        setHome("DEZIR_HOME", dir_.path());
        int32_t major = -1, minor = -1;
        EXPECT_EQ(vk::reportDEZirHome(&major, &minor),
                  "$DEZIR_HOME = " + dir_.path() + " (Version = " + c.versionPart + ")");
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
    }
}

TEST_F(Installation, TlmReportShowsTheInstalledHeaderUnderSystemCHome) {
    link("include/tlm_core/tlm_2/tlm_version.h", "/usr/include/tlm_core/tlm_2/tlm_version.h");
    setHome("SYSTEMC_HOME", dir_.path());
    std::string version =
        preprocessed("tlm_core/tlm_2/tlm_version.h", "TLM_VERSION_MAJOR.TLM_VERSION_MINOR.TLM_VERSION_PATCH");
    ASSERT_FALSE(version.empty());
    int32_t major = -1, minor = -1;
    EXPECT_EQ(vk::reportTLMHome(&major, &minor), "$TLM_HOME = " + dir_.path() + " (Version = " + version + ")");
    EXPECT_EQ(std::to_string(major) + "." + std::to_string(minor), version.substr(0, version.rfind('.')));
}

TEST_F(Installation, TlmReportCases) {
    const std::string first = dir_.file("tlmhome/include/tlm/tlm_h/tlm_version.h");
    const std::string second = dir_.file("tlmhome/include/tlm_core/tlm_2/tlm_version.h");
    const std::string scFirst = dir_.file("schome/include/tlm/tlm_h/tlm_version.h");
    const std::string scSecond = dir_.file("schome/include/tlm_core/tlm_2/tlm_version.h");
    ASSERT_EQ(runCommand("mkdir -p " + shellQuote(dir_.file("tlmhome")) + " " + shellQuote(dir_.file("schome"))).status, 0);

    // Neither home holds a header: every attempt is noted.
    setHome("SYSTEMC_HOME", dir_.file("schome"));
    EXPECT_EQ(vk::reportTLMHome(nullptr, nullptr),
              "$TLM_HOME = <TLM_HOME not set;file " + scFirst + " not found;file " + scSecond + " not found>");

    setHome("TLM_HOME", dir_.file("tlmhome"));
    put("tlmhome/include/tlm/tlm_h/tlm_version.h",
        "#define TLM_VERSION_MAJOR 2\n#define TLM_VERSION_MINOR 0 // no major above: it lacks the comment\n");
    put("tlmhome/include/tlm_core/tlm_2/tlm_version.h",
        "   preprocessor: TLM_VERSION_MAJOR numeric\n"
        "#define TLM_VERSION_MAJOR\t\t 3  \t// major\n"
        "#define TLM_VERSION_MINOR 1 /* x */ // minor\n"
        "#define TLM_VERSION_PATCH    // empty\n"
        "#define TLM_VERSION_MAJOR 9 // read no further: three values taken\n");
    int32_t major = -1, minor = -1;
    EXPECT_EQ(vk::reportTLMHome(&major, &minor),
              "$TLM_HOME = " + dir_.file("tlmhome") + " (Version = 3.1 /* x */.    )");
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 1);

    // Both TLM_HOME headers fail; the SystemC home's second header wins, labelled $TLM_HOME.
    std::remove(second.c_str());
    put("schome/include/tlm_core/tlm_2/tlm_version.h",
        "// #define TLM_VERSION_MAJOR 5\n#define TLM_VERSION_MINOR 6 //\n#define TLM_VERSION_PATCH 7 //\n");
    EXPECT_EQ(vk::reportTLMHome(&major, &minor),
              "$TLM_HOME = " + dir_.file("schome") + " (Version = 5.6.7)");
    EXPECT_EQ(major, 5);
    EXPECT_EQ(minor, 6);

    std::remove(scSecond.c_str());
    EXPECT_EQ(vk::reportTLMHome(nullptr, nullptr),
              "$TLM_HOME = <TLM_VERSION_MAJOR not found in " + first + ";file " + second + " not found;file " + scFirst +
                  " not found;file " + scSecond + " not found>");
}

} // namespace
