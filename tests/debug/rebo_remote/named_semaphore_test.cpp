// Named semaphores and the 5-unit lock, checked against glibc's own semaphore calls.
#include "debug/rebo_remote/named_semaphore.h"
#include "debug/rebo_remote/rebo_comm_log.h"
#include "tests/debug/rebo_remote/rebo_remote_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using rebotest::LevelGuard;

// A fresh name of this test run.
std::string freshName(const char* base) {
    // makeUniqueName separates processes by their id, and this counter separates calls within one
    // process, so two tests that pass the same base never share a semaphore. In process 1234 the
    // first name made ends in "_1234_0" and the next in "_1234_1".
    static std::atomic<int> serial{0};
    return makeUniqueName(base) + "_" + std::to_string(serial++);
}

// Gives up the whole process: a thread stuck in a semaphore cannot be joined.
void abortIf(bool stuck, const char* what) {
    // _Exit ends every thread at once and runs no destructors. Returning from the test instead
    // would destroy a std::thread that is still joinable, which calls std::terminate and hides the
    // message.
    if (stuck) {
        std::fprintf(stderr, "stuck: %s\n", what);
        std::_Exit(1);
    }
}

// The state letter of a thread of this process ('S' while it sleeps in a wait).
char threadState(long tid) {
    // The thread's name stands in parentheses before the state and may itself hold blanks or ')',
    // so the search runs from the end: in "77 (a) b) S 1" the last ')' is followed by a blank and
    // then 'S'. The npos test has to come first, because npos + 2 wraps round to 1 and could pass
    // the size check.
    const std::string stat = vltest::readFile("/proc/self/task/" + std::to_string(tid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// The directories under /proc/self/task are named by kernel thread ids, which pthread_self does
// not give.
long currentTid() {
    return long(::syscall(SYS_gettid));
}

TEST(NamedSemaphore, NamesEndInTheProcessIdAndAreGoneAfterCreate) {
    const std::string name = makeUniqueName("SD_SemaphoreConnect");
    const std::string tail = "_" + std::to_string(::getpid());
    // Needed before the next line: with a shorter name the unsigned subtraction would wrap and
    // compare would throw.
    ASSERT_GT(name.size(), tail.size());
    EXPECT_EQ(name.compare(name.size() - tail.size(), tail.size(), tail), 0);
    EXPECT_EQ(name.rfind("SD_SemaphoreConnect", 0), 0u);

    NamedSemaphore s;
    ASSERT_TRUE(s.create(name.c_str(), true, 0, 1));
    // Cleared so that ENOENT can only come from the sem_open below. Flags of 0 open an existing
    // name and create nothing, and s is still open here, so its name goes while the semaphore
    // itself lives on.
    errno = 0;
    EXPECT_EQ(::sem_open(name.c_str(), 0), SEM_FAILED);
    EXPECT_EQ(errno, ENOENT);
    // So an exclusive create of the same name succeeds again.
    NamedSemaphore again;
    EXPECT_TRUE(again.create(name.c_str(), true, 0, 1));
}

TEST(NamedSemaphore, FailedOpenIsSilentAtLevelZeroAndNamedFromLevelOne) {
    for (int level : {0, 1}) {
        LevelGuard guard(level);
        NamedSemaphore s;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(s.create("bad/name", true, 0, 1)); // glibc refuses a '/' inside the name
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(s.isOpen());
        if (level == 0) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find("server:REBOComm: Failed to open semaphore: bad/name, errno = "), std::string::npos)
                << err;
        }
        // Asking for zero units succeeds even though nothing is open, and so does giving back
        // zero.
        EXPECT_EQ(s.acquire(-1, 0), 1);
        EXPECT_TRUE(s.release(0));
    }
}

TEST(NamedSemaphore, FiveTokensThenASixthBlocksUntilReleased) {
    NamedSemaphore s;
    ASSERT_TRUE(s.create(freshName("SD_RWLockChannels").c_str(), true, 5, 5));
    // The zero-unit acquire must leave the count alone, or the request for all five below could
    // not be met.
    EXPECT_EQ(s.acquire(-1, 0), 1);
    EXPECT_TRUE(s.release(0));
    EXPECT_EQ(s.acquire(-1, 5), 1);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        EXPECT_EQ(s.acquire(-1, 1), 1);
        done = true;
    });
    // The count is 0 now, so the waiter has to stay blocked for the whole 50 ms.
    EXPECT_FALSE(vltest::waitUntil([&] { return done.load(); }, std::chrono::milliseconds(50)));
    EXPECT_TRUE(s.release(1));
    abortIf(!vltest::waitUntil([&] { return done.load(); }), "released token not taken");
    waiter.join();
}

TEST(NamedSemaphore, TimedAcquireOnZeroFailsSilentlyAndGivesBackWhatItTook) {
    LevelGuard guard(3);
    NamedSemaphore s;
    ASSERT_TRUE(s.create(freshName("SD_SemaphoreConnect").c_str(), true, 0, 1));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    // A timeout gives -1, where a successful acquire gives 1.
    EXPECT_EQ(s.acquire(250, 1), -1);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Only the lower bound is checked, since a busy machine may wake the thread later than asked.
    EXPECT_GE(waited, std::chrono::milliseconds(250));

    // Two tokens there, three asked for: the two come back.
    ASSERT_TRUE(s.release(2));
    // With a count of 2 this takes two, waits 30 ms for a third and puts both back. The next call
    // then finds 2 without waiting, and the last one finds 0 and fails.
    EXPECT_EQ(s.acquire(30, 3), -1);
    EXPECT_EQ(s.acquire(0, 2), 1);
    EXPECT_EQ(s.acquire(0, 1), -1);
}

volatile sig_atomic_t gAlarms = 0;
// A handler must be installed, because the default action of SIGALRM ends the process.
void onAlarm(int) {
    gAlarms = gAlarms + 1;
}

TEST(NamedSemaphore, SignalWithoutRestartDoesNotEndAnUntimedAcquire) {
    struct sigaction action = {};
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: glibc's sem_wait returns EINTR
    struct sigaction saved = {};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &saved), 0);

    NamedSemaphore s;
    ASSERT_TRUE(s.create(freshName("SD_SemaphoreConnect").c_str(), true, 0, 1));
    std::atomic<long> tid{0};
    std::atomic<int> result{0};
    std::atomic<int> rawErrno{0};
    // A second semaphore with count 0, used through glibc alone, proves that this signal setup
    // really interrupts a wait before our acquire is judged by it.
    sem_t* raw = ::sem_open(freshName("SD_Raw").c_str(), O_CREAT | O_EXCL, 0644, 0);
    ASSERT_NE(raw, SEM_FAILED);
    std::thread waiter([&] {
        tid = currentTid();
        // glibc first: a bare sem_wait is ended by the signal.
        rawErrno = ::sem_wait(raw) == 0 ? 0 : errno;
        result = s.acquire(-1, 1);
    });
    abortIf(!vltest::waitUntil([&] { return tid.load() != 0 && threadState(tid) == 'S'; }), "waiter never slept");
    // pthread_kill aims at the waiter. A signal sent to the process could be handled by any thread
    // and leave the wait undisturbed.
    pthread_kill(waiter.native_handle(), SIGALRM);
    abortIf(!vltest::waitUntil([&] { return rawErrno.load() != 0; }), "sem_wait not interrupted");
    EXPECT_EQ(rawErrno.load(), EINTR);

    // Now in our acquire: interrupt it too, then let it have its token.
    const int before = gAlarms;
    abortIf(!vltest::waitUntil([&] { return threadState(tid) == 'S'; }), "waiter never slept again");
    pthread_kill(waiter.native_handle(), SIGALRM);
    abortIf(!vltest::waitUntil([&] { return gAlarms > before; }), "second alarm lost");
    // After the handler has run, the waiter has either left acquire with 1 or -1 or gone back to
    // sleep. A result still at 0 means that it waits on.
    abortIf(!vltest::waitUntil([&] { return result.load() != 0 || threadState(tid) == 'S'; }), "no wait after alarm");
    EXPECT_EQ(result.load(), 0) << "the acquire ended on the signal";
    EXPECT_TRUE(s.release(1));
    abortIf(!vltest::waitUntil([&] { return result.load() != 0; }), "token not taken");
    waiter.join();
    EXPECT_EQ(result.load(), 1);
    ::sem_close(raw);
    ::sigaction(SIGALRM, &saved, nullptr);
}

TEST(NamedRWLock, AReaderThatHoldsTheLockTakesNoSecondUnitWhileAWriterCollects) {
    NamedRWLock lock;
    ASSERT_TRUE(lock.create(freshName("SD_RWLockChannels").c_str(), true));
    ASSERT_TRUE(lock.lock(false));
    std::atomic<bool> written{false};
    std::thread writer([&] {
        EXPECT_TRUE(lock.lock(true));
        written = true;
        EXPECT_TRUE(lock.unlock(true));
    });
    // The writer takes the four free units and waits for ours.
    EXPECT_FALSE(vltest::waitUntil([&] { return written.load(); }, std::chrono::milliseconds(50)));
    // A second shared hold on this thread, as the receiver's callback takes when it sends.
    std::atomic<bool> nested{false};
    // A deferred task runs inside get(), on the thread that calls it. It must be this thread, the
    // one that already holds the shared unit.
    auto second = std::async(std::launch::deferred, [&] {
        const bool ok = lock.lock(false);
        nested = ok;
        return ok && lock.unlock(false);
    });
    // If the nested hold blocked, this thread would hang in get() and could not time itself out,
    // so another one watches.
    std::thread guard([&] { abortIf(!vltest::waitUntil([&] { return nested.load(); }), "nested shared hold blocked"); });
    EXPECT_TRUE(second.get());
    guard.join();
    // The nested unlock must not give up the outer hold, so the writer still lacks its fifth unit.
    EXPECT_FALSE(written.load());
    EXPECT_TRUE(lock.unlock(false));
    abortIf(!vltest::waitUntil([&] { return written.load(); }), "writer never got the lock");
    writer.join();

    // Unlocking what is not held fails and frees nothing.
    EXPECT_FALSE(lock.unlock(false));
    // An exclusive holder may also take it shared.
    ASSERT_TRUE(lock.lock(true));
    // The exclusive hold has all five units, so taking a sixth from the semaphore would block
    // forever.
    ASSERT_TRUE(lock.lock(false));
    EXPECT_TRUE(lock.unlock(false));
    EXPECT_TRUE(lock.unlock(true));
    EXPECT_TRUE(lock.lock(true)); // all five units are back
    EXPECT_TRUE(lock.unlock(true));
}

TEST(NamedRWLock, ConcurrentWritersAndReadersNeverDeadlockAndExcludeEachOther) {
    NamedRWLock lock;
    ASSERT_TRUE(lock.create(freshName("SD_RWLockChannels").c_str(), true));
    constexpr int kRounds = 2000;
    constexpr int kThreads = 6;
    std::atomic<int> finished{0};
    std::atomic<int> writers{0};
    std::atomic<int> readers{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        const bool exclusive = t % 2 == 0;
        // exclusive is copied because it dies with this pass of the loop. The rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, exclusive] {
            for (int i = 0; i < kRounds; ++i) {
                if (!lock.lock(exclusive)) break;
                std::atomic<int>& mine = exclusive ? writers : readers;
                mine.fetch_add(1);
                // Each thread counts itself first, so of two overlapping holders the later one
                // sees both. Three readers give writers 0 and pass, while one writer beside one
                // reader gives 1 and 1 and is flagged.
                if (writers.load() > 1 || (writers.load() == 1 && readers.load() > 0)) overlap = true;
                // The count must drop before the unlock, or the next holder could still see this
                // one and report a false overlap.
                mine.fetch_sub(1);
                lock.unlock(exclusive);
            }
            ++finished;
        });
    }
    abortIf(!vltest::waitUntil([&] { return finished.load() == kThreads; }, std::chrono::milliseconds(40000)),
            "writers and readers deadlocked");
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(overlap.load());
}

} // namespace
