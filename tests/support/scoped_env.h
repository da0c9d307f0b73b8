#pragma once
// An environment variable set (or unset) for a scope, and given back its earlier state after: a case
// leaves the environment as it found it for the cases after it in the same process.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace vltest {

class ScopedEnv {
public:
    // value null: unset for the scope.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (old) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// Changes made one by one over a case (a fixture's SetUp and its helpers), all given back when it
// ends, the last first, so that a variable changed twice gets its state from before the first.
class ScopedEnvList {
public:
    ScopedEnvList() = default;
    ~ScopedEnvList() {
        while (!changes_.empty())
            changes_.pop_back();
    }
    ScopedEnvList(const ScopedEnvList&) = delete;
    ScopedEnvList& operator=(const ScopedEnvList&) = delete;

    // value null: unset.
    void set(const char* name, const char* value) { changes_.emplace_back(new ScopedEnv(name, value)); }

private:
    std::vector<std::unique_ptr<ScopedEnv>> changes_;
};

} // namespace vltest
