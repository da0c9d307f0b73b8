// The named singleton registry.  Several tests change the process's registry state (exit hooks,
// clean-up, loaded modules); ctest runs every test case in its own process.

#include "framework/util/singleton_registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <sstream>
#include <string>
#include <typeinfo>

#include "framework/util/environment.h"
#include "framework/util/os.h"
#include "tests/support/temp_dir.h"

namespace {

using Registry = fs::ProcessSingletonRegistry;

std::string binDir() {
    std::string dir;
    EXPECT_EQ(fs::getExecutableDirectory(dir), 0);
    return dir;
}

std::string published() {
    std::string value = "<absent>";
    VLEnvironmentVariables::try_get_env(Registry::variableName().c_str(), value, true);
    return value;
}

// The way a standard stream prints a pointer.
std::string streamed(const void* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

// "key=value" lines of the probe's output.
std::map<std::string, std::string> parseLines(const std::string& output) {
    std::map<std::string, std::string> fields;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// One registry test module opened with RTLD_LOCAL: its framework copy is its own.
class Module {
public:
    explicit Module(const std::string& letter) {
        std::string path = binDir() + "/libvltest_registry_module_" + letter + ".so";
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle_, nullptr) << dlerror();
    }
    template <class F>
    F* fn(const char* name) const {
        void* p = handle_ ? dlsym(handle_, name) : nullptr;
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F*>(p);
    }
    void* envMutex() const { return fn<void*()>("vltest_env_mutex")(); }
    void* registry() const { return fn<void*()>("vltest_registry")(); }
    const void* tag() const { return fn<const void*()>("vltest_module_tag")(); }
    std::string key() const { return fn<const char*()>("vltest_env_mutex_key")(); }
    std::string value() const { return fn<const char*()>("vltest_registry_value")(); }
    void* get(const char* name, bool addRef) const { return fn<void*(const char*, int)>("vltest_get")(name, addRef); }
    void set(const char* name, void* object) const { fn<void(const char*, void*)>("vltest_set")(name, object); }
    bool release(const char* name) const { return fn<int(const char*)>("vltest_release")(name) != 0; }
    void shutdown() const { fn<void()>("vltest_shutdown")(); }

private:
    void* handle_ = nullptr; // kept loaded: its exit hooks run at process exit
};

TEST(SingletonRegistry, PublishesTheRecordUnderTheProcessId) {
    EXPECT_EQ(Registry::variableName(), "VL_SINGLETON_REGISTRY_" + std::to_string(getpid()));
    void* record = Registry::instance();
    EXPECT_EQ(published(), streamed(record));
    // The first module's static initialisers created it and registered the environment lock.
    EXPECT_EQ(Registry::get(typeid(EnvMutex).name(), false), static_cast<void*>(VLEnvironmentVariables::env_mutex()));

    // A fresh process: the first attach creates, publishes, and a get of an unknown name is null.
    auto run = vltest::runCommand(vltest::shellQuote(binDir() + "/vltest_util_probe") + " registry");
    ASSERT_EQ(run.status, 0) << run.output;
    auto fields = parseLines(run.output);
    EXPECT_EQ(fields["record"], fields["value"]);
    EXPECT_EQ(Registry::get("vltest.never.set", true), nullptr);
}

TEST(SingletonRegistry, ModulesLoadedLocallyShareOneRecordAndTheEnvironmentLock) {
    Module a("a"), b("b");
    void* record = Registry::instance();
    EXPECT_EQ(a.registry(), record);
    EXPECT_EQ(b.registry(), record);
    // Each module reads the same published value through its own environment operations.
    EXPECT_EQ(a.value(), streamed(record));
    EXPECT_EQ(b.value(), streamed(record));

    // Keys are the compiler's type-information names, the same in every module.
    EXPECT_STREQ(typeid(EnvMutex).name(), "8EnvMutex");
    EXPECT_EQ(a.key(), "8EnvMutex");
    EXPECT_EQ(b.key(), "8EnvMutex");

    void* lock = VLEnvironmentVariables::env_mutex();
    EXPECT_EQ(a.envMutex(), lock);
    EXPECT_EQ(b.envMutex(), lock);
    EXPECT_EQ(Registry::refCount("8EnvMutex"), 3u); // one reference per module

    // Really one lock: held through module a, this module cannot take it.
    auto* shared = static_cast<fs::Mutex*>(a.envMutex());
    shared->lock();
    EXPECT_EQ(static_cast<fs::Mutex*>(lock)->tryLock(), EBUSY);
    shared->unlock();

    // The modules are distinct copies of the framework.
    EXPECT_NE(a.tag(), b.tag());
    EXPECT_NE(a.tag(), Registry::moduleTag());

    // What one module registers, the others find.
    int object = 7;
    a.set("vltest.shared", &object);
    EXPECT_EQ(b.get("vltest.shared", false), &object);
    EXPECT_EQ(Registry::get("vltest.shared", false), &object);
}

TEST(SingletonRegistry, AModuleLoadedIntoAFreshProcessAttaches) {
    std::string bin = binDir();
    auto run = vltest::runCommand(vltest::shellQuote(bin + "/vltest_util_probe") + " load-module " +
                                  vltest::shellQuote(bin + "/libvltest_registry_module_a.so"));
    ASSERT_EQ(run.status, 0) << run.output;
    auto fields = parseLines(run.output);
    EXPECT_EQ(fields["own"], fields["module"]);
    EXPECT_EQ(fields["value"], fields["own"]);
}

TEST(SingletonRegistry, ARecordOfAnotherLayoutIsIgnoredAndTheVariableOverwritten) {
    std::string bin = binDir();
    auto run = vltest::runCommand(vltest::shellQuote(bin + "/vltest_util_probe") + " fake-layout " +
                                  vltest::shellQuote(bin + "/libvltest_registry_module_a.so"));
    ASSERT_EQ(run.status, 0) << run.output;
    auto fields = parseLines(run.output);
    ASSERT_FALSE(fields["fake"].empty()) << run.output;
    EXPECT_NE(fields["module"], fields["fake"]);
    EXPECT_NE(fields["module"], fields["own"]);
    EXPECT_EQ(fields["value"], fields["module"]);
}

class InvalidPublishedValue : public testing::TestWithParam<std::string> {};

TEST_P(InvalidPublishedValue, EndsTheProcessWithStatusOne) {
    // The shell's pid is the program's: exec keeps it.
    std::string variable = "VL_SINGLETON_REGISTRY_$$=" + vltest::shellQuote(GetParam());
    auto run = vltest::runCommand("echo $$; exec env " + variable + " " +
                                  vltest::shellQuote(binDir() + "/vltest_util_probe") + " registry");
    EXPECT_EQ(run.status, 1);
    size_t eol = run.output.find('\n');
    ASSERT_NE(eol, std::string::npos) << run.output;
    std::string pid = run.output.substr(0, eol);
    EXPECT_EQ(run.output.substr(eol + 1),
              "ERROR: Invalid environment var VL_SINGLETON_REGISTRY_" + pid + " value: " + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Values, InvalidPublishedValue,
                         testing::Values("0x0", "0x1234\n", "0x1234 ", "no number", "0x12zz", ""));

TEST(SingletonRegistry, SetGetAndReleaseCountReferencesAndUses) {
    Module other("a");
    uint64_t uses = Registry::useCount();
    int first = 1, second = 2;

    Registry::set("vltest.obj", &first);
    EXPECT_EQ(Registry::useCount(), uses + 1); // a live entry keeps a use
    Registry::set("vltest.obj", &second);      // replaces; refCount back to 1
    EXPECT_EQ(Registry::get("vltest.obj", false), &second);
    EXPECT_EQ(Registry::refCount("vltest.obj"), 1u);
    EXPECT_EQ(Registry::useCount(), uses + 1);

    // addRef false leaves the count; addRef true followed by release keeps the entry.
    Registry::get("vltest.obj", false);
    EXPECT_EQ(Registry::refCount("vltest.obj"), 1u);
    Registry::get("vltest.obj", true);
    EXPECT_EQ(Registry::refCount("vltest.obj"), 2u);
    EXPECT_FALSE(Registry::release("vltest.obj"));
    EXPECT_EQ(Registry::get("vltest.obj", false), &second);

    // Removed by another module: false, though the entry is gone.
    EXPECT_FALSE(other.release("vltest.obj"));
    EXPECT_EQ(Registry::get("vltest.obj", false), nullptr);
    EXPECT_EQ(Registry::useCount(), uses);

    // Removed by the module that set it: true, the caller may delete the object.
    other.set("vltest.theirs", &first);
    EXPECT_TRUE(other.release("vltest.theirs"));
    Registry::set("vltest.ours", &first);
    EXPECT_TRUE(Registry::release("vltest.ours"));

    // Unknown names: no effect.
    EXPECT_FALSE(Registry::release("vltest.unknown"));
    EXPECT_EQ(Registry::useCount(), uses);
}

TEST(SingletonRegistry, OnlyTheFirstExitHookGivesUpAUse) {
    Module a("a"), b("b");
    uint64_t uses = Registry::useCount();
    EXPECT_FALSE(Registry::isClosing());
    a.shutdown();
    EXPECT_TRUE(Registry::isClosing());
    EXPECT_EQ(Registry::useCount(), uses - 1);
    b.shutdown();
    Registry::shutdown();
    EXPECT_EQ(Registry::useCount(), uses - 1);
    // The registry still works for everyone.
    int object = 0;
    b.set("vltest.late", &object);
    EXPECT_EQ(Registry::get("vltest.late", false), &object);
}

TEST(SingletonRegistry, LastUseWithoutCleanupKeepsTheRecordPublished) {
    void* record = Registry::instance();
    std::string value = published();
    // This process's only uses: the attached module and the environment lock's entry.
    ASSERT_EQ(Registry::useCount(), 2u);
    EXPECT_TRUE(Registry::release("8EnvMutex"));
    Registry::shutdown(); // the last use goes
    EXPECT_EQ(published(), value);
    // Attaching again finds the same record.
    EXPECT_EQ(Registry::instance(), record);
    EXPECT_EQ(Registry::useCount(), 1u);
}

TEST(SingletonRegistry, LastUseWithCleanupFreesAndUnpublishesTheRecord) {
    Registry::enableCleanup();
    ASSERT_EQ(Registry::useCount(), 2u);
    EXPECT_TRUE(Registry::release("8EnvMutex"));
    Registry::shutdown();
    EXPECT_FALSE(VLEnvironmentVariables::is_env_present(Registry::variableName().c_str()));
    // A later attach creates and publishes a new record (reading the old one would be a use
    // after free, which the sanitizer build catches).
    int object = 0;
    Registry::set("vltest.after", &object);
    EXPECT_EQ(published(), streamed(Registry::instance()));
    EXPECT_EQ(Registry::get("vltest.after", false), &object);
    EXPECT_TRUE(Registry::release("vltest.after"));
}

TEST(SingletonRegistry, UnpublishRemovesTheVariableOnly) {
    void* record = Registry::instance();
    Registry::unpublish();
    EXPECT_EQ(published(), "<absent>");
    EXPECT_EQ(Registry::instance(), record);
    int object = 0;
    Registry::set("vltest.x", &object);
    EXPECT_EQ(Registry::get("vltest.x", false), &object);
}

TEST(SingletonRegistry, NamedMutexIsCreatedOnceAndShared) {
    Module a("a");
    fs::Mutex* mine = fs::getOrCreateNamedMutex("17BusDiscoveryMutex");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(a.get("17BusDiscoveryMutex", false), mine);
    EXPECT_EQ(fs::getOrCreateNamedMutex("17BusDiscoveryMutex"), mine);
    EXPECT_EQ(Registry::refCount("17BusDiscoveryMutex"), 2u);
    EXPECT_EQ(mine->tryLock(), 0);
    mine->unlock();
}

} // namespace
