#pragma once
// Bounded waits for tests: a condition another thread brings about is awaited against a wall-clock
// deadline, so a lost wake-up fails the test instead of hanging it.

#include <chrono>
#include <thread>

namespace vltest {

// Long enough for a loaded two-core machine, short enough to fail well inside the ctest time limit.
constexpr std::chrono::milliseconds kWaitLimit{20000};

// Polls `done` until it holds or `limit` has passed; returns its last answer.
template <class Condition> bool waitUntil(Condition&& done, std::chrono::milliseconds limit = kWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace vltest
