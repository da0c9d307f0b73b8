/*
 * Tests the process-wide access to environment variables and the one mutex that guards it. Values
 * are read back through the same interface and also by a shell started as a child, which shows
 * that they reach the real environment. Further tests hold the mutex to see a writer block, and
 * run four threads on shared and private variables. The environment outlives a single test, so the
 * tests work on different names.
 */
#include "framework/util/environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "framework/util/singleton_registry.h"
#include "tests/support/temp_dir.h"

namespace {

using Env = VLEnvironmentVariables;

// What a child process sees of a variable (a real reader we did not write).
std::string childSees(const std::string& name) {
    // The shell form ${name+set} is non-empty for a variable set to the empty text, so "[]" and
    // "absent" stay distinct. The name is pasted into the command unquoted and must be a plain
    // identifier.
    auto run = vltest::runCommand("if [ -n \"${" + name + "+set}\" ]; then printf '[%s]' \"$" + name +
                                  "\"; else printf absent; fi");
    return run.output;
}

TEST(Environment, SetReadAndUnsetAgreeWithAChildProcess) {
    const char* name = "VLTEST_ENV_VALUE";
    ASSERT_TRUE(Env::unset_env(name));
    EXPECT_TRUE(Env::unset_env(name)); // not set: still true
    EXPECT_EQ(childSees(name), "absent");
    EXPECT_FALSE(Env::is_env_present(name));

    // An unset variable leaves the caller's value alone.
    std::string value = "previous";
    EXPECT_FALSE(Env::try_get_env(name, value, true));
    EXPECT_FALSE(Env::try_get_env(name, value, false));
    EXPECT_EQ(value, "previous");

    struct Case {
        const char* text;
    } cases[] = {{"plain"}, {""}, {"with spaces and = sign"}, {"ünïcode\tand tab"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(Env::set_env_nonempty(name, c.text));
        EXPECT_EQ(childSees(name), std::string("[") + c.text + "]");
        // Reset before each read, so that the empty text in the result can only come from the call
        // and not from an earlier round.
        value = "x";
        EXPECT_TRUE(Env::try_get_env(name, value, true));
        EXPECT_EQ(value, c.text);
        value = "x";
        EXPECT_TRUE(Env::try_get_env(name, value, false));
        EXPECT_EQ(value, c.text);
        EXPECT_EQ(Env::get_env(name), c.text);
        EXPECT_TRUE(Env::is_env_present(name)); // the empty text counts as set
        EXPECT_TRUE(Env::is_env_present_nothrow(name));
    }
    ASSERT_TRUE(Env::unset_env(name));
    EXPECT_EQ(childSees(name), "absent");
    EXPECT_FALSE(Env::is_env_present_nothrow(name));
}

TEST(Environment, RefusedNamesGiveFalse) {
    // An environment entry is stored as name=value, so a name that holds '=' or is empty cannot be
    // represented.
    for (const char* bad : {"A=B", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Env::set_env_nonempty(bad, "1"));
        EXPECT_FALSE(Env::unset_env(bad));
    }
    std::string value = "kept";
    EXPECT_FALSE(Env::try_get_env(nullptr, value, true));
    EXPECT_FALSE(Env::set_env_nonempty(nullptr, "1"));
    EXPECT_FALSE(Env::set_env_nonempty("VLTEST_ENV_NULL", nullptr));
    EXPECT_FALSE(Env::is_env_present(nullptr));
    EXPECT_EQ(value, "kept");
}

TEST(Environment, MissingVariableThrowsAndLeavesTheLockFree) {
    Env::unset_env("VLTEST_ENV_MISSING");
    try {
        Env::get_env("VLTEST_ENV_MISSING");
        FAIL() << "no exception";
    } catch (const vk::EnVarNotPresent& e) {
        EXPECT_STREQ(e.what(), "environment variable not present");
    }
    EXPECT_THROW(Env::get_env(nullptr), vk::EnVarNotPresent);
    fs::Mutex* lock = Env::env_mutex();
    // tryLock gives 0 when it takes the mutex, so the throwing paths above have released it. It is
    // now held here and must be unlocked for the tests that follow.
    ASSERT_EQ(lock->tryLock(), 0);
    lock->unlock();
}

TEST(Environment, TheLockIsTheRegisteredEnvMutex) {
    // The registry key is the mangled type name: the length 8 followed by EnvMutex. Renaming the
    // type or moving it into a namespace would change the key.
    EXPECT_STREQ(typeid(EnvMutex).name(), "8EnvMutex");
    EXPECT_EQ(fs::ProcessSingletonRegistry::get("8EnvMutex", false), static_cast<void*>(Env::env_mutex()));
}

TEST(Environment, WritersWaitForTheLock) {
    fs::Mutex* lock = Env::env_mutex();
    std::atomic<bool> done{false};
    lock->lock();
    std::thread writer([&] {
        Env::set_env_nonempty("VLTEST_ENV_WAIT", "written");
        done = true;
    });
    // Gives the writer time to reach the mutex. A slow start of the thread cannot make the check
    // fail, since done stays false either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    // Must come before the join: the writer needs the mutex to finish, so joining first would wait
    // forever.
    lock->unlock();
    writer.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(Env::get_env("VLTEST_ENV_WAIT"), "written");
}

TEST(Environment, ConcurrentReadersAndWritersStaySound) {
    // Unserialised setenv/getenv may read freed environment strings; under the lock every reader
    // sees one of the values written.
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &bad] {
            // A variable only this thread writes must read back exactly, while the shared one may
            // hold either word.
            std::string mine = "VLTEST_ENV_T" + std::to_string(t);
            for (int i = 0; i < 2000; ++i) {
                Env::set_env_nonempty(mine.c_str(), std::to_string(i).c_str());
                Env::set_env_nonempty("VLTEST_ENV_SHARED", (i % 2) ? "odd" : "even");
                std::string value;
                if (Env::try_get_env("VLTEST_ENV_SHARED", value, true) && value != "odd" && value != "even")
                    ++bad;
                if (Env::get_env(mine.c_str()) != std::to_string(i))
                    ++bad;
                // Removal comes last in the round, and the next round sets the variable before
                // reading it, so get_env finds it. An exception leaving the thread would end the
                // process.
                if (i % 7 == 0)
                    Env::unset_env(mine.c_str());
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
