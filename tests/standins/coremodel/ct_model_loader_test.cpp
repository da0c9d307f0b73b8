// The core-model loader against libraries that fail in one way each.  Each run copies the probe
// program into a fresh directory together with the library under test, so that the library is
// the one the loader finds first (next to the module that holds the loader).

#include "framework/util/os.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

std::string binDirectory() {
    std::string directory;
    fs::getExecutableDirectory(directory);
    return directory;
}

std::string fakeLibrary(const std::string& variant) {
    return binDirectory() + "/ctmodel_fakes/" + variant + "/libkorctmodel.so";
}

// A directory holding a copy of the probe and, unless `variant` is empty, the fake library.
class ProbeDirectory {
public:
    explicit ProbeDirectory(const std::string& variant) {
        path_ = fs::realPath(dir_.path());
        copy(binDirectory() + "/vltest_ct_model_probe", path_ + "/probe");
        if (!variant.empty())
            copy(fakeLibrary(variant), path_ + "/libkorctmodel.so");
    }

    const std::string& path() const { return path_; }

    // Runs the probe with the given arguments; `environment` is put before it on the command
    // line (env syntax).  The dynamic loader's search path is cleared so that no other library is
    // found by plain name.
    vltest::CommandResult run(const std::string& arguments, const std::string& environment = "") const {
        return vltest::runCommand("env -u LD_LIBRARY_PATH -u VELORA_DISABLE_VERSIONCHECK " + environment + " " +
                                  vltest::shellQuote(path_ + "/probe") + " " + arguments);
    }

private:
    static void copy(const std::string& from, const std::string& to) {
        vltest::CommandResult copied =
            vltest::runCommand("cp " + vltest::shellQuote(from) + " " + vltest::shellQuote(to));
        ASSERT_EQ(copied.status, 0) << copied.output;
    }

    vltest::TempDir dir_;
    std::string path_;
};

std::string notFoundLines(const std::string& directory) {
    const std::string noFile = ": cannot open shared object file: No such file or directory\n";
    return directory + "/libkorctmodel.so" + noFile + // the loader's module directory
           directory + "/libkorctmodel.so" + noFile + // the executable's directory
           "libkorctmodel.so" + noFile;               // the search path
}

const std::string kMade = "makeCpuFactory(KOR_Pexa-A_MP)\n";
const std::string kMismatch = "Version mismatch between model and core. Expected: 11.19.14 found: ";

struct LoaderCase {
    const char* name;
    const char* variant;     // fake library next to the probe; "" for none
    const char* environment; // VAR=value assignments for env
    int status;
    std::string output;      // what the probe prints: the exception text, or the groups made
};

void PrintTo(const LoaderCase& c, std::ostream* out) { *out << c.name; }

class CoreModelLoaderFailures : public ::testing::TestWithParam<LoaderCase> {};

TEST_P(CoreModelLoaderFailures, ReportsExactly) {
    const LoaderCase& c = GetParam();
    ProbeDirectory dir(c.variant);
    vltest::CommandResult result = dir.run("make KOR_Pexa-A_MP", c.environment);
    EXPECT_EQ(result.status, c.status);
    std::string expected = c.output;
    if (std::string(c.variant).empty())
        expected = notFoundLines(dir.path());
    EXPECT_EQ(result.output, expected);
}

const LoaderCase kLoaderCases[] = {
    {"NotFoundOnAnyPath", "", "", 2, ""},
    {"CorrectLibrary", "good", "", 0, kMade + "groups 0\n"},
    {"NoVersionFunction", "no_version_function", "", 2, "Couldn't find CTModel version function in DLL.\n"},
    // A mismatch stops before makeCpuFactory is called.
    {"OlderVersion", "version_11_19_13", "", 2, kMismatch + "11.19.13\n"},
    {"NewerVersion", "version_11_20_0", "", 2, kMismatch + "11.20.0\n"},
    {"VersionWithoutPatch", "version_11_19_unpatched", "", 2, kMismatch + "11.19.0\n"},
    {"CheckOffWithYes", "version_11_19_13", "VELORA_DISABLE_VERSIONCHECK=Yes", 0, kMade + "groups 0\n"},
    {"CheckOffWithOn", "version_11_20_0", "VELORA_DISABLE_VERSIONCHECK=on", 0, kMade + "groups 0\n"},
    {"CheckOnWithTwo", "version_11_19_13", "VELORA_DISABLE_VERSIONCHECK=2", 2, kMismatch + "11.19.13\n"},
    {"CheckOnWithEmptyValue", "version_11_19_13", "VELORA_DISABLE_VERSIONCHECK=", 2, kMismatch + "11.19.13\n"},
    {"CheckOnWithPaddedValue", "version_11_19_13", "'VELORA_DISABLE_VERSIONCHECK= yes'", 2,
     kMismatch + "11.19.13\n"},
    {"CheckOffIrrelevantForExactVersion", "good", "VELORA_DISABLE_VERSIONCHECK=false", 0, kMade + "groups 0\n"},
    {"NoFactoryFunction", "no_factory_function", "", 2, "Couldn't find CTModel core factory function in DLL.\n"},
    {"FactoryFunctionFails", "make_fails", "", 2, kMade + "fake: no model named 'KOR_Pexa-A_MP'\n"},
    {"FactoryFunctionGivesNoFactory", "null_factory", "", 2, kMade + "Couldn't instantiate factory from DLL.\n"},
};

INSTANTIATE_TEST_SUITE_P(Libraries, CoreModelLoaderFailures, ::testing::ValuesIn(kLoaderCases),
                         [](const ::testing::TestParamInfo<LoaderCase>& info) { return info.param.name; });

TEST(CoreModelLoader, FailedLoadIsTriedAgain) {
    ProbeDirectory dir("");
    vltest::CommandResult result = dir.run("retry " + vltest::shellQuote(fakeLibrary("good")));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, notFoundLines(dir.path()) + "loaded once\n");
}

} // namespace
