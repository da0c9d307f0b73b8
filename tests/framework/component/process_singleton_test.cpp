/*
 * Checks that copies of the framework in one process agree on one object per name, and that the
 * shared-memory directory which lists processes survives what other processes leave in it. A
 * directory entry pairs a process ID and start time with the address of that process's object
 * table, and the table counts references to objects. Tests acquire objects in this process,
 * through libraries opened with dlopen or in forked children, then read directory and table by
 * byte offset, so the layout itself is tested too. The fixture gives the test process its own
 * directory name.
 */
#include "framework/component/process_singleton.h"

#include "tests/support/line_child.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using ::testing::HasSubstr;

constexpr uint64_t kMagic = 0x7c1d36e97c1d36e9ULL;

// readlink writes no terminating zero, so the string is built from the returned length. When the
// call fails the result is empty and callers get paths that start with '/'.
std::string exeDir() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe(path, n > 0 ? size_t(n) : 0);
    return exe.substr(0, exe.rfind('/'));
}

// Field 22 of /proc/<pid>/stat, read independently of the code under test.
uint64_t startTimeOf(pid_t pid) {
    std::string text = vltest::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The process name in field 2 stands in brackets and may itself hold blanks and brackets, so
    // counting starts behind the last one: + 2 skips ") " and lands on field 3. Twenty reads then
    // cover fields 3 to 22, and the last one stays in `field`.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 20; ++i)
        fields >> field;
    return std::stoull(field);
}

uint64_t word(const void* base, size_t offset) {
    uint64_t w;
    std::memcpy(&w, static_cast<const char*>(base) + offset, sizeof w);
    return w;
}

// ---- the shared formats, read by offset ----------------------------------------------------------

struct TableEntry {
    std::string name;
    uint64_t size, references, address;
};

// An object table has its entry count at offset 48 and entries from offset 56 on, 48 bytes apiece:
// a 24-byte name, then size, references and address. Entry 1 thus starts at 104. The count is
// capped at 680, where 56 + 48 * 680 = 32696 ends the table, so a wild count cannot lead the reads
// beyond it. The pointer must be valid in this process.
std::vector<TableEntry> readTable(const void* table) {
    std::vector<TableEntry> entries;
    for (uint64_t i = 0, n = word(table, 48); i < n && i < 680; ++i) {
        const char* e = static_cast<const char*>(table) + 56 + 48 * i;
        // strnlen stops at 24 bytes, so a name field without a terminating zero does not run into
        // the size behind it.
        entries.push_back({std::string(e, strnlen(e, 24)), word(e, 24), word(e, 32), word(e, 40)});
    }
    return entries;
}

std::optional<TableEntry> findEntry(const std::vector<TableEntry>& entries, const std::string& name) {
    for (const TableEntry& e : entries)
        if (e.name == name)
            return e;
    return std::nullopt;
}

// The table address means something in the address space of process pid alone; for other processes
// it may be compared but not read.
struct ProcessRecord {
    uint64_t pid, start, table;
};

struct DirectorySnapshot {
    bool exists = false;
    std::vector<ProcessRecord> processes;
    std::optional<ProcessRecord> find(uint64_t pid) const {
        for (const ProcessRecord& p : processes)
            if (p.pid == pid)
                return p;
        return std::nullopt;
    }
};

// Reads the directory as a file, without taking its lock. The count is at offset 40 and 24-byte
// entries follow from offset 48; 48 + 24 * 679 = 16344 is where they end. The 24 bytes from there
// to 16368 hold the lock holder's ID, its start time and one more word.
DirectorySnapshot readDirectory(const std::string& name) {
    DirectorySnapshot snap;
    std::string bytes = vltest::readFile("/dev/shm/" + name);
    if (bytes.size() < 16368)
        return snap;
    snap.exists = true;
    for (uint64_t i = 0, n = word(bytes.data(), 40); i < n && i < 679; ++i) {
        const char* e = bytes.data() + 48 + 24 * i;
        snap.processes.push_back({word(e, 0), word(e, 8), word(e, 16)});
    }
    return snap;
}

// Also finds named semaphores, which glibc keeps in the same place: sem_open of "X_lk" makes
// "sem.X_lk".
bool nameExists(const std::string& shmName) {
    struct stat st;
    return stat(("/dev/shm/" + shmName).c_str(), &st) == 0;
}

// A directory written by hand, to set up the states other processes may leave behind.
class RawDirectory {
public:
    // Opens the object or makes it. Without O_TRUNC an existing one of the same size keeps its
    // contents, which lets a child map the directory its parent prepared; new memory is zero, so
    // the process count starts at 0. The default of 16384 is the 16368 bytes of a directory
    // rounded up to 4096-byte pages.
    explicit RawDirectory(const std::string& name, size_t size = 16384) : size_(size) {
        int fd = shm_open(name.c_str(), O_CREAT | O_RDWR, 0600);
        if (fd < 0 || ftruncate(fd, off_t(size)) != 0)
            throw std::runtime_error("cannot create " + name);
        // mmap refuses a length of 0, so an empty object is left unmapped and set() must not be
        // used on it.
        base_ = size ? static_cast<char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) : nullptr;
        close(fd);
    }
    ~RawDirectory() {
        if (base_)
            munmap(base_, size_);
    }
    void set(size_t offset, uint64_t value) { std::memcpy(base_ + offset, &value, sizeof value); }
    // Makes the header one that is accepted: the two magic words, then the directory size 16368
    // and the table size 32696 that this layout gives. Tests spoil a single field afterwards, so
    // that the warning can be tied to it.
    void writeHeader() {
        set(0, kMagic);
        set(8, ~kMagic);
        set(16, 16368);
        set(24, 32696);
    }
    // Appends behind the entries present: with n = 1 the record goes to offsets 72, 80 and 88. The
    // count is raised last. No limit is checked; 679 records fill the space up to the lock
    // holder's fields at 16344.
    void addProcess(uint64_t pid, uint64_t start, uint64_t table) {
        uint64_t n = word(base_, 40);
        set(48 + 24 * n, pid);
        set(56 + 24 * n, start);
        set(64 + 24 * n, table);
        set(40, n + 1);
    }

private:
    size_t size_;
    char* base_ = nullptr;
};

// ---- other copies of the framework -----------------------------------------------------------------

struct Copy {
    explicit Copy(const std::string& file) {
        // RTLD_LOCAL keeps the copy's symbols out of the way of the other copies, so that each
        // works with its own statics. Two copies need two files, because dlopen of a file already
        // loaded returns the same library again.
        handle = dlopen((exeDir() + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            throw std::runtime_error(dlerror());
        setName = sym<void (*)(const char*)>("copySetDirectoryName");
        acquire = sym<void* (*)(const char*)>("copyAcquire");
        address = sym<void* (*)(void*)>("copyAddress");
        release = sym<void (*)(void*)>("copyRelease");
        objectSize = sym<size_t (*)()>("copyObjectSize");
        constructions = sym<int (*)()>("copyConstructions");
        destructions = sym<int (*)()>("copyDestructions");
    }
    // Never unloaded: the copy may have registered an exit handler.
    template <typename F>
    F sym(const char* name) {
        void* p = dlsym(handle, name);
        if (!p)
            throw std::runtime_error(std::string("missing ") + name);
        return reinterpret_cast<F>(p);
    }
    void* handle;
    void (*setName)(const char*);
    void* (*acquire)(const char*);
    void* (*address)(void*);
    void (*release)(void*);
    size_t (*objectSize)();
    int (*constructions)();
    int (*destructions)();
};

// The registry library's table, as every copy in this process sees it.
void* registryLibraryTable() {
    // Opens the library if nothing has done so yet and otherwise gets the loaded one, so the table
    // is the one the copies use. Null means that the lookup symbol is absent.
    void* h = dlopen((exeDir() + "/kor_singleton_registry.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h)
        throw std::runtime_error(dlerror());
    auto lookup = reinterpret_cast<void* (*)()>(dlsym(h, "kor_getSingletonRegistry"));
    return lookup ? lookup() : nullptr;
}

// ---- child processes -----------------------------------------------------------------------------

// A forked child running `body`; the two talk over pipes.  The child leaves with _exit, so it runs
// no exit handler of the parent's.
class Child {
public:
    // fork happens after both pipes exist, so parent and child hold the same ends; closing the
    // unused ones on each side is what lets a read return 0 once the partner has gone. In the
    // child the constructor does not return: body runs here, its locals and the objects they hold
    // are released when it returns, and _exit skips destructors and exit handlers taken over from
    // the parent.
    explicit Child(const std::function<int(Child&)>& body) {
        if (pipe(up_) != 0 || pipe(down_) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(up_[0]);
            close(down_[1]);
            int code = 99;
            try {
                code = body(*this);
            } catch (...) {
            }
            _exit(code);
        }
        close(up_[1]);
        close(down_[0]);
    }
    ~Child() {
        // Cleans up after a test that left early. The test for pid_ > 0 matters, since kill with
        // -1 would address all processes the user may signal.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(up_[0]);
        close(down_[1]);
    }
    pid_t pid() const { return pid_; }
    // In the child.
    void tellParent() {
        char c = 'r';
        (void)!write(up_[1], &c, 1);
    }
    void waitForParent() {
        char c;
        (void)!read(down_[0], &c, 1);
    }
    // In the parent.
    bool waitUntilReady() {
        char c;
        // False when the child ended before it called tellParent: the pipe then gives end of file
        // instead of a byte.
        return read(up_[0], &c, 1) == 1;
    }
    void go() {
        char c = 'g';
        (void)!write(down_[1], &c, 1);
    }
    // Gives the exit code, or 128 plus the signal number for a killed child, so SIGKILL (9) shows
    // as 137. Setting reaped_ keeps the destructor from signalling an ID that the system may have
    // given to another process by then.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void killAndReap() {
        kill(pid_, SIGKILL);
        wait();
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int up_[2] = {-1, -1};
    int down_[2] = {-1, -1};
};

// ---- fixture -------------------------------------------------------------------------------------

std::string g_testName;

void removeTestNames() {
    shm_unlink(g_testName.c_str());
    sem_unlink((g_testName + "_lk").c_str());
}

enum class Mode { Directory, Library };

void PrintTo(Mode mode, std::ostream* os) { *os << (mode == Mode::Directory ? "directory" : "library"); }

std::string modeName(const ::testing::TestParamInfo<Mode>& info) {
    return info.param == Mode::Directory ? "Directory" : "Library";
}

struct Counted {
    Counted() { ++constructed; }
    ~Counted() { ++destroyed; }
    static int constructed, destroyed;
    uint64_t value[8]; // as large as the other copies' object, so that they can share one
};
int Counted::constructed = 0;
int Counted::destroyed = 0;

// Each test process gets a directory of its own; the per-user one is left to real simulations.
class ObjectRegistry : public ::testing::Test {
protected:
    // Sets up directory mode: the library is switched off and no path to one is set. The process
    // ID in the name keeps test processes running side by side apart; names that a crashed process
    // with the same ID may have left are removed before the test begins.
    void SetUp() override {
        env_.set("VELORA_SINGLETON_REGISTRY", nullptr);
        env_.set("VELORA_USE_SINGLETON_REGISTRY", "0");
        name_ = "vltest_objreg_" + std::to_string(getpid());
        ProcessSingleton::setDirectoryNameForTesting(name_);
        // Done once per process, as exit handlers cannot be withdrawn. They run in reverse order
        // of registration, and g_testName, built before main, still exists then.
        if (g_testName.empty()) {
            g_testName = name_;
            // Registered before any table exists, so it runs after the registry's exit handlers.
            std::atexit(removeTestNames);
        }
        removeTestNames();
        // Cases of one process share the counts.
        Counted::constructed = Counted::destroyed = 0;
    }
    void TearDown() override { removeTestNames(); }

    // This process's object table, found through the directory.
    const void* ownTable() const {
        std::optional<ProcessRecord> p = readDirectory(name_).find(uint64_t(getpid()));
        // The address comes from our own entry and so can be read here. Null means this process is
        // not listed, as in library mode or after its last release.
        return p ? reinterpret_cast<const void*>(uintptr_t(p->table)) : nullptr;
    }

    vltest::CommandResult runReader(const std::vector<pid_t>& pids) const {
        std::string cmd = vltest::python() + " " +
                          vltest::shellQuote(vltest::sourceDir() +
                                             "/tests/framework/component/process_directory_reader.py") +
                          " " + vltest::shellQuote(name_);
        for (pid_t p : pids)
            cmd += " " + std::to_string(p);
        return vltest::runCommand(cmd);
    }

    std::string name_;
    vltest::ScopedEnvList env_;
};

class ObjectRegistryModes : public ObjectRegistry, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        ObjectRegistry::SetUp();
        // Must follow the base SetUp, which sets the variable to "0"; unset, it lets the library
        // be used.
        if (GetParam() == Mode::Library)
            env_.set("VELORA_USE_SINGLETON_REGISTRY", nullptr); // the stand-in lies beside the test binary
    }
    const void* table() const { return GetParam() == Mode::Library ? registryLibraryTable() : ownTable(); }
};

// ---- sharing between copies ----------------------------------------------------------------------

TEST_P(ObjectRegistryModes, TwoCopiesShareOneObjectUntilBothRelease) {
    Copy a("process_singleton_copy_a.so");
    Copy b("process_singleton_copy_b.so");
    a.setName(name_.c_str());
    b.setName(name_.c_str());
    ASSERT_NE(a.handle, b.handle);
    // A copy stays loaded for the rest of the process: count from here.
    const int aBuilt = a.constructions(), bBuilt = b.constructions();
    const int destroyedBefore = a.destructions() + b.destructions(), bDestroyed = b.destructions();

    void* ha = a.acquire("GlobalData");
    void* hb = b.acquire("GlobalData");
    void* object = a.address(ha);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(b.address(hb), object);
    EXPECT_EQ(a.constructions() - aBuilt, 1);
    EXPECT_EQ(b.constructions() - bBuilt, 0);
    EXPECT_EQ(static_cast<uint64_t*>(object)[0], 0x5eedu);

    const void* t = table();
    ASSERT_NE(t, nullptr);
    std::vector<TableEntry> entries = readTable(t);
    std::optional<TableEntry> e = findEntry(entries, "GlobalData");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->references, 2u);
    EXPECT_EQ(e->size, a.objectSize());
    EXPECT_EQ(e->address, reinterpret_cast<uintptr_t>(object));
    // Objects are page mappings of their own.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(object) % uintptr_t(sysconf(_SC_PAGESIZE)), 0u);

    a.release(ha);
    EXPECT_EQ(a.destructions() + b.destructions() - destroyedBefore, 0);
    entries = readTable(t);
    ASSERT_TRUE(findEntry(entries, "GlobalData"));
    EXPECT_EQ(findEntry(entries, "GlobalData")->references, 1u);

    b.release(hb);
    // The last holder destroys the object with its own copy's destructor, though the other copy
    // constructed it.
    EXPECT_EQ(b.destructions() - bDestroyed, 1);
    EXPECT_FALSE(findEntry(readTable(t), "GlobalData"));
    unsigned char residency;
    // mincore fails with ENOMEM for an address that is not mapped, so it tells that the pages were
    // given back without touching them. It needs a page-aligned address, which was checked above.
    EXPECT_EQ(mincore(object, 1, &residency), -1);
    EXPECT_EQ(errno, ENOMEM) << "the object is still mapped";
}

// Three copies racing, round after round: each round builds the object (and, in directory mode,
// a new table) once, and the last release of the round destroys it.
TEST_P(ObjectRegistryModes, CopiesRacingOnThreadsAgreeOnOneObject) {
    Copy a("process_singleton_copy_a.so");
    Copy b("process_singleton_copy_b.so");
    a.setName(name_.c_str());
    b.setName(name_.c_str());
    constexpr int kRounds = 40;
    auto built = [&] { return a.constructions() + b.constructions() + Counted::constructed; };
    auto destroyed = [&] { return a.destructions() + b.destructions() + Counted::destroyed; };
    const int builtBefore = built(), destroyedBefore = destroyed();
    for (int round = 0; round < kRounds; ++round) {
        void* seen[3] = {};
        // One counter serves two barriers: it reaches 3 when all threads are about to acquire and
        // 6 when all have noted the address. Without the second, a fast thread might release
        // before the others acquire, and a round could rightly build the object twice.
        std::atomic<int> ready{0};
        auto waitFor = [&](int count) {
            EXPECT_TRUE(vltest::waitUntil([&] { return ready.load() >= count; }));
        };
        // All three acquire at once, and release only after all have looked.
        auto run = [&](int i) {
            ready.fetch_add(1);
            waitFor(3);
            if (i == 2) {
                ProcessSingleton::Pointer<Counted> own;
                own.acquire("GlobalData", sizeof(Counted));
                seen[i] = own.get();
                ready.fetch_add(1);
                waitFor(6);
                return;
            }
            Copy& c = i == 0 ? a : b;
            void* h = c.acquire("GlobalData");
            seen[i] = c.address(h);
            ready.fetch_add(1);
            waitFor(6);
            c.release(h);
        };
        std::thread t0(run, 0), t1(run, 1), t2(run, 2);
        t0.join();
        t1.join();
        t2.join();
        ASSERT_NE(seen[0], nullptr);
        ASSERT_EQ(seen[0], seen[1]) << "round " << round;
        ASSERT_EQ(seen[0], seen[2]) << "round " << round;
    }
    EXPECT_EQ(built() - builtBefore, kRounds);
    EXPECT_EQ(destroyed() - destroyedBefore, kRounds);
    if (GetParam() == Mode::Library)
        EXPECT_EQ(readTable(registryLibraryTable()).size(), 0u);
    else
        EXPECT_FALSE(nameExists(name_)) << "nobody is listed any more";
}

// A name field has 24 bytes, 23 for text and one for the terminating zero. `other` shares the
// first 22 characters and differs in the last one possible, so a comparison that stopped short
// would merge it with `longest`; two constructions for three handles show that it does not.
TEST_P(ObjectRegistryModes, NamesAreMatchedOverTwentyThreeBytes) {
    const std::string longest(23, 'n');
    ProcessSingleton::Pointer<Counted> p, q, other;
    p.acquire(longest.c_str(), sizeof(Counted));
    q.acquire(longest.c_str(), sizeof(Counted));
    other.acquire((longest.substr(0, 22) + "m").c_str(), sizeof(Counted));
    EXPECT_EQ(p.get(), q.get());
    EXPECT_NE(p.get(), other.get());
    EXPECT_EQ(Counted::constructed, 2);
    std::optional<TableEntry> e = findEntry(readTable(table()), longest);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->references, 2u);
}

struct Small {
    uint64_t v;
};
struct Large {
    uint64_t v[2];
};

TEST_P(ObjectRegistryModes, BadRequestsStopTheProcess) {
    // The statements run in child processes, so each starts from an empty registry and the parent
    // carries on. Here one name is asked for first with 8 bytes and then with 16.
    EXPECT_DEATH(
        {
            ProcessSingleton::Pointer<Small> s;
            s.acquire("GlobalData", sizeof(Small));
            ProcessSingleton::Pointer<Large> l;
            l.acquire("GlobalData", sizeof(Large));
        },
        "^FATAL ERROR: VELORA - ObjectRegistry \"type mismatch\"\n");
    // 24 characters leave no room for the terminating zero.
    EXPECT_DEATH(
        {
            ProcessSingleton::Pointer<Small> s;
            s.acquire(std::string(24, 'n').c_str(), sizeof(Small));
        },
        "^FATAL ERROR: VELORA - ObjectRegistry \"name too long\"\n");
    // A table takes 680 objects. The handles are kept so that no entry is freed; i = 679 is the
    // 680th acquire, and the line printed after it shows that the failure comes with the 681st and
    // not earlier.
    EXPECT_DEATH(
        {
            std::vector<std::unique_ptr<ProcessSingleton::Pointer<Small>>> held;
            for (int i = 0; i < 681; ++i) {
                held.push_back(std::make_unique<ProcessSingleton::Pointer<Small>>());
                held.back()->acquire(("object" + std::to_string(i)).c_str(), sizeof(Small));
                if (i == 679)
                    std::fprintf(stderr, "680 held\n");
            }
        },
        "^680 held\nFATAL ERROR: VELORA - ObjectRegistry \"registry full\"\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, ObjectRegistryModes, ::testing::Values(Mode::Directory, Mode::Library), modeName);

// ---- the directory -------------------------------------------------------------------------------

TEST_F(ObjectRegistry, PythonReaderAgreesWithProc) {
    // A second process holding objects, so that the directory has two entries. It keeps them until
    // go(), since leaving body would release them.
    Child child([&](Child& self) {
        ProcessSingleton::Pointer<Counted> p, q;
        p.acquire("GlobalData", sizeof(Counted));
        q.acquire("FastRAM", sizeof(Counted));
        self.tellParent();
        self.waitForParent();
        return 0;
    });
    ASSERT_TRUE(child.waitUntilReady());
    ProcessSingleton::Pointer<Counted> p;
    p.acquire("GlobalData", sizeof(Counted));

    vltest::CommandResult r = runReader({});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("entry " + std::to_string(getpid()) + " "));
    EXPECT_THAT(r.output, HasSubstr("entry " + std::to_string(child.pid()) + " "));

    // The table our entry points to lists the object we hold (each process its own).
    const void* t = ownTable();
    ASSERT_NE(t, nullptr);
    std::vector<TableEntry> entries = readTable(t);
    // One object although the child holds two, one of them under the same name: objects are shared
    // between copies within a process and not between processes.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "GlobalData");
    EXPECT_EQ(entries[0].references, 1u);
    EXPECT_EQ(entries[0].size, sizeof(Counted));
    EXPECT_EQ(entries[0].address, reinterpret_cast<uintptr_t>(p.get()));
    child.go();
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(ObjectRegistry, EntryOfAKilledProcessIsPurged) {
    Child child([&](Child& self) {
        ProcessSingleton::Pointer<Counted> p;
        p.acquire("GlobalData", sizeof(Counted));
        self.tellParent();
        // Waits to be killed. SIGKILL leaves no chance to release anything, so the entry stays in
        // the directory.
        pause();
        return 0;
    });
    ASSERT_TRUE(child.waitUntilReady());
    ASSERT_TRUE(readDirectory(name_).find(uint64_t(child.pid())));
    // Reaped as well as killed: until then the process would linger as a zombie with its ID and
    // /proc entry.
    child.killAndReap();

    ProcessSingleton::Pointer<Counted> p;
    p.acquire("GlobalData", sizeof(Counted));
    DirectorySnapshot dir = readDirectory(name_);
    ASSERT_EQ(dir.processes.size(), 1u);
    EXPECT_EQ(dir.processes[0].pid, uint64_t(getpid()));
    EXPECT_EQ(dir.processes[0].start, startTimeOf(getpid()));
}

TEST_F(ObjectRegistry, EntryOfAnEarlierProcessWithOurIdIsReplaced) {
    {
        // A start time one tick too early marks an entry with our ID as that of an earlier
        // process. Its table address 0x1000 belongs to no table here, so it must be replaced and
        // not followed.
        RawDirectory raw(name_);
        raw.writeHeader();
        raw.addProcess(uint64_t(getpid()), startTimeOf(getpid()) - 1, 0x1000);
        // Our parent runs for as long as we do, so its entry, with its real start time, is kept.
        raw.addProcess(uint64_t(getppid()), startTimeOf(getppid()), 0x2000);
    }
    ProcessSingleton::Pointer<Counted> p;
    p.acquire("GlobalData", sizeof(Counted));
    DirectorySnapshot dir = readDirectory(name_);
    ASSERT_EQ(dir.processes.size(), 2u);
    std::optional<ProcessRecord> own = dir.find(uint64_t(getpid()));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->start, startTimeOf(getpid()));
    EXPECT_NE(own->table, 0x1000u);
    EXPECT_TRUE(findEntry(readTable(reinterpret_cast<void*>(uintptr_t(own->table))), "GlobalData"));
    EXPECT_TRUE(dir.find(uint64_t(getppid())));
}

TEST_F(ObjectRegistry, LastReleaseRetiresTableAndNextAcquireBuildsANewOne) {
    auto first = std::make_unique<ProcessSingleton::Pointer<Counted>>();
    first->acquire("GlobalData", sizeof(Counted));
    const void* oldTable = ownTable();
    ASSERT_NE(oldTable, nullptr);
    first.reset();
    EXPECT_EQ(Counted::destroyed, 1);
    // Nobody is listed any more: the directory's name is gone, and its lock with it.
    EXPECT_FALSE(nameExists(name_));
    EXPECT_FALSE(nameExists("sem." + name_ + "_lk"));
    // The old table stays readable after its last object: the byte at offset 40 marks it and its
    // count is 0.
    EXPECT_EQ(static_cast<const unsigned char*>(oldTable)[40], 1) << "retired flag";
    EXPECT_EQ(word(oldTable, 48), 0u);

    ProcessSingleton::Pointer<Counted> second;
    second.acquire("FastRAMConfig", sizeof(Counted));
    const void* newTable = ownTable();
    ASSERT_NE(newTable, nullptr);
    // The old mapping still occupies its address, so a new table cannot have the same one and the
    // comparison is reliable.
    EXPECT_NE(newTable, oldTable);
    EXPECT_TRUE(findEntry(readTable(newTable), "FastRAMConfig"));
    EXPECT_EQ(readDirectory(name_).processes.size(), 1u);
}

// A process still listed keeps the directory: a framework copy it loads later must find its table.
TEST_F(ObjectRegistry, DirectoryOutlivesOurLastReleaseWhileOthersAreListed) {
    // Between tellParent and go() the parent comes and goes. The child then loads a second copy,
    // which finds the object through the child's entry without building one. Had the parent's last
    // release removed the directory, b would have made a table and an object of its own.
    Child child([&](Child& self) {
        Copy a("process_singleton_copy_a.so");
        a.setName(name_.c_str());
        void* first = a.acquire("GlobalData");
        self.tellParent();
        self.waitForParent();
        Copy b("process_singleton_copy_b.so");
        b.setName(name_.c_str());
        // The copy stays loaded in the process: cases before this one may have built with it.
        const int bBuilt = b.constructions();
        void* second = b.acquire("GlobalData");
        return b.address(second) == a.address(first) && b.constructions() == bBuilt ? 0 : 3;
    });
    ASSERT_TRUE(child.waitUntilReady());
    {
        ProcessSingleton::Pointer<Counted> p;
        p.acquire("Other", sizeof(Counted));
    }
    DirectorySnapshot dir = readDirectory(name_);
    ASSERT_TRUE(dir.exists);
    EXPECT_FALSE(dir.find(uint64_t(getpid())));
    EXPECT_TRUE(dir.find(uint64_t(child.pid())));
    child.go();
    EXPECT_EQ(child.wait(), 0);
}

// Run by ExitLeavesTheDirectory as a process of its own: holds an object through a function-local
// static handle, as simulations do, and ends normally.
TEST(ObjectRegistryHelper, DISABLED_HoldUntilExit) {
    const char* name = std::getenv("VLTEST_OBJREG_NAME");
    ASSERT_NE(name, nullptr);
    ProcessSingleton::setDirectoryNameForTesting(name);
    // Destroyed during exit, after main has returned, so the release happens among the exit
    // handlers.
    static ProcessSingleton::Pointer<Counted> held;
    held.acquire("GlobalData", sizeof(Counted));
    ASSERT_TRUE(readDirectory(name).find(uint64_t(getpid())));
    std::printf("helper %d\n", int(getpid()));
}

class ExitLeavesTheDirectory : public ObjectRegistry, public ::testing::WithParamInterface<bool> {};

// With true this process keeps an object throughout, so the helper's exit must take out its own
// entry and nothing else. With false the helper is alone and its exit has to remove directory and
// lock.
TEST_P(ExitLeavesTheDirectory, AndRemovesItOnlyWhenNobodyIsListed) {
    const bool parentHolds = GetParam();
    ProcessSingleton::Pointer<Counted> p;
    if (parentHolds)
        p.acquire("GlobalData", sizeof(Counted));
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    // A new process started through the shell, because a Child leaves with _exit and would not
    // release a static handle. The library is switched off, so the helper uses the directory.
    vltest::CommandResult r = vltest::runCommand(
        "VLTEST_OBJREG_NAME=" + vltest::shellQuote(name_) + " VELORA_USE_SINGLETON_REGISTRY=0 " +
        vltest::shellQuote(std::string(exe, size_t(n))) +
        " --gtest_also_run_disabled_tests --gtest_filter=ObjectRegistryHelper.DISABLED_HoldUntilExit");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_THAT(r.output, HasSubstr("helper "));
    uint64_t helper = std::stoull(r.output.substr(r.output.find("helper ") + 7));
    DirectorySnapshot dir = readDirectory(name_);
    if (!parentHolds) {
        EXPECT_FALSE(dir.exists);
        EXPECT_FALSE(nameExists("sem." + name_ + "_lk")) << "a clean run leaves no lock behind";
        return;
    }
    ASSERT_TRUE(dir.exists);
    EXPECT_FALSE(dir.find(helper));
    ASSERT_EQ(dir.processes.size(), 1u);
    EXPECT_EQ(dir.processes[0].pid, uint64_t(getpid()));
    EXPECT_EQ(runReader({getpid()}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Others, ExitLeavesTheDirectory, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "WhileWeHoldAnObject" : "WhenAlone";
                         });

// Runs `body` in a child whose standard error goes to a file; returns the child's status and what
// it wrote there.
std::pair<int, std::string> runWithStderr(const std::function<int()>& body) {
    vltest::TempDir dir;
    const std::string file = dir.file("stderr.txt");
    // The redirection takes place in the child, so this process keeps its standard error. Reading
    // after wait() sees everything the child wrote.
    Child child([&](Child&) {
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        return body();
    });
    const int status = child.wait();
    return {status, vltest::readFile(file)};
}

struct DirectoryState {
    const char* label;
    std::function<void(const std::string& name)> write;
    const char* warning; // null: taken (initialised when not of this format) without a word
};

// Whatever another process left in the directory, a new process gets on with it: a directory of
// this format with an impossible field is rebuilt with a warning instead of stopping every run.
TEST_F(ObjectRegistry, DirectoryStatesLeftByOthers) {
    const DirectoryState states[] = {
        {"new, empty object", [](const std::string& n) { RawDirectory(n, 0); }, nullptr},
        {"foreign contents",
         [](const std::string& n) {
             // Larger than a directory and without the magic words: such contents are taken as not
             // initialised and written over silently, which sets this state apart from the damaged
             // headers below.
             RawDirectory raw(n, 20000);
             for (size_t off = 0; off < 16368; off += 8)
                 raw.set(off, 0x0123456789abcdefULL);
         },
         nullptr},
        {"other directory size",
         [](const std::string& n) {
             RawDirectory raw(n);
             raw.writeHeader();
             raw.set(16, 16000);
         },
         "table type mismatch"},
        {"directory size 1",
         [](const std::string& n) {
             RawDirectory raw(n);
             raw.writeHeader();
             raw.set(16, 1);
         },
         "table type mismatch"},
        {"other table size",
         [](const std::string& n) {
             RawDirectory raw(n);
             raw.writeHeader();
             raw.set(24, 1000);
         },
         "pointer type mismatch"},
        {"handle set",
         [](const std::string& n) {
             RawDirectory raw(n);
             raw.writeHeader();
             raw.set(16360, 5);
         },
         "unexpected handle in memory"},
        {"process count beyond the table",
         [](const std::string& n) {
             RawDirectory raw(n);
             raw.writeHeader();
             raw.set(40, ~uint64_t(0));
         },
         "process count out of range"},
        {"679 entries of one running process",
         [](const std::string& n) {
             RawDirectory raw(n);
             raw.writeHeader();
             // All 679 places are taken, by one process ID over and over; a process can have one
             // entry, so the directory is rebuilt.
             for (int i = 0; i < 679; ++i)
                 raw.addProcess(1, 7, 0x1000);
         },
         "process listed twice"},
        {"entry without a table",
         [](const std::string& n) {
             RawDirectory raw(n);
             raw.writeHeader();
             raw.addProcess(1, 7, 0);
         },
         "bad process entry"},
        {"entry of a running process with another start time",
         [](const std::string& n) {
             RawDirectory raw(n);
             raw.writeHeader();
             // Process 1 runs, but the start time is one tick off, so the entry belongs to a
             // process that has ended. It is purged like any stale entry, without a warning.
             raw.addProcess(1, startTimeOf(1) + 1, 0x1000);
         },
         nullptr},
    };
    // One reader serves every state: the children ask it while they hold their entry.
    vltest::LineChild reader(
        {vltest::pythonPath(), vltest::sourceDir() + "/tests/framework/component/process_directory_reader.py", "--serve"});
    for (const DirectoryState& s : states) {
        SCOPED_TRACE(s.label);
        removeTestNames();
        s.write(name_);
        // In a child, so that each state meets a copy that has no table yet.
        auto [status, errors] = runWithStderr([&] {
            ProcessSingleton::Pointer<Counted> p;
            p.acquire("GlobalData", sizeof(Counted));
            DirectorySnapshot dir = readDirectory(name_);
            // 5 for a directory that lists anyone but us, 6 below for a reader that objects.
            if (dir.processes.size() != 1 || dir.processes[0].pid != uint64_t(getpid())) return 5;
            // The child uses the pipes it inherited from the parent, one question at a time as the
            // parent waits for it.
            reader.writeLine(name_ + " " + std::to_string(getpid()));
            std::string line;
            // Skips the reader's other output up to its "exit N" line. An empty line ends the loop
            // as well and counts as a failure, status 6.
            do
                line = reader.readLine();
            while (!line.empty() && line.rfind("exit ", 0) != 0);
            return line == "exit 0" ? 0 : 6;
        });
        EXPECT_EQ(status, 0) << errors;
        if (s.warning)
            EXPECT_EQ(errors, std::string("WARNING: VELORA - GlobalPointer \"directory /dev/shm/") + name_ +
                                  " rebuilt: " + s.warning + "\"\n");
        else
            EXPECT_EQ(errors, "");
    }
}

// Nor does a damaged lock file stop anybody: it is replaced.
TEST_F(ObjectRegistry, LockFilesLeftByOthers) {
    const std::string path = "/dev/shm/sem." + name_ + "_lk";
    // Two kinds of damage: a size other than sizeof(sem_t), tried as 0, 8 and 4096 bytes, and the
    // right size with contents that are no semaphore.
    const struct {
        const char* label;
        std::string contents;
        const char* damage;
    } states[] = {
        {"emptied", "", "wrong size"},
        {"zero-filled", std::string(sizeof(sem_t), '\0'), "not a lock semaphore"},
        {"garbage", std::string(sizeof(sem_t), '\xff'), "not a lock semaphore"},
        {"short", std::string(8, '\0'), "wrong size"},
        {"a page of zeros", std::string(4096, '\0'), "wrong size"},
    };
    for (const auto& s : states) {
        SCOPED_TRACE(s.label);
        removeTestNames();
        {
            std::ofstream out(path, std::ios::binary);
            out << s.contents;
        }
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        auto [status, errors] = runWithStderr([&] {
            ProcessSingleton::Pointer<Counted> p;
            p.acquire("GlobalData", sizeof(Counted));
            return p.get() ? 0 : 5;
        });
        EXPECT_EQ(status, 0) << errors;
        EXPECT_EQ(errors, "WARNING: VELORA - GlobalPointer \"damaged lock " + path + " (" + s.damage +
                              ") replaced\"\n");
        // The child left nobody listed: directory and lock are gone.
        EXPECT_FALSE(nameExists(name_));
        EXPECT_FALSE(nameExists("sem." + name_ + "_lk"));
    }
    // A lock that sem_open made is accepted as it is.
    sem_t* sem = sem_open((name_ + "_lk").c_str(), O_CREAT | O_RDWR, 0600, 1);
    ASSERT_NE(sem, SEM_FAILED);
    sem_close(sem);
    auto [status, errors] = runWithStderr([&] {
        ProcessSingleton::Pointer<Counted> p;
        p.acquire("GlobalData", sizeof(Counted));
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors, "");
}

// A system call that fails ends the process with status 1 and hands the directory lock back.
TEST_F(ObjectRegistry, FailedSystemCallsEndTheProcess) {
    struct Case {
        const char* call;
        std::string blocked; // made a directory, so that opening it fails
    };
    const Case cases[] = {{"sem_open", "/dev/shm/sem." + name_ + "_lk"}, {"shm_open", "/dev/shm/" + name_}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        removeTestNames();
        // Opening a directory for writing fails whoever runs the test, where file permissions
        // would not stop root.
        ASSERT_EQ(mkdir(c.blocked.c_str(), 0700), 0);
        EXPECT_EXIT(
            {
                ProcessSingleton::Pointer<Counted> p;
                p.acquire("GlobalData", sizeof(Counted));
            },
            ::testing::ExitedWithCode(1),
            std::string("^FATAL ERROR: call to ") + c.call + "\\(\\) failed \\[[0-9]+ - [^]]+\\]\n$");
        rmdir(c.blocked.c_str());
    }
    // The second case failed while holding the lock; it is free again.
    sem_t* sem = sem_open((name_ + "_lk").c_str(), O_RDWR);
    // Opened without O_CREAT, so success also shows that the lock existed before. sem_trywait
    // takes it without blocking and gives 0 if it was free.
    ASSERT_NE(sem, SEM_FAILED);
    EXPECT_EQ(sem_trywait(sem), 0);
    sem_post(sem);
    sem_close(sem);
}

// A holder of the directory lock that is still running is waited for; one that died is replaced.
class LockHolder : public ObjectRegistry, public ::testing::WithParamInterface<bool> {};

TEST_P(LockHolder, WaitsForALiveHolderAndTakesOverFromADeadOne) {
    const bool holderAlive = GetParam();
    const std::string semName = name_ + "_lk";
    {
        RawDirectory raw(name_);
        raw.writeHeader();
    }
    // Shared between parent and child: ordinary memory is copied at the fork and the child's write
    // would not be seen.
    auto* released = static_cast<volatile int*>(
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(released, MAP_FAILED);
    *released = 0;

    // Plays a framework process inside the locked section: it takes the semaphore and enters its
    // ID and start time at 16344 and 16352, by which a waiter can tell whether the holder still
    // runs.
    Child child([&](Child& self) {
        sem_t* sem = sem_open(semName.c_str(), O_CREAT | O_RDWR, 0600, 1);
        if (sem == SEM_FAILED || sem_wait(sem) != 0)
            return 2;
        RawDirectory raw(name_);
        raw.set(16344, uint64_t(getpid()));
        raw.set(16352, startTimeOf(getpid()));
        self.tellParent();
        if (!holderAlive)
            pause();
        // Longer than the one-second wait of the next opener.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        // The holder's fields are cleared and *released is set while the lock is held. After
        // sem_post a waiter may run at once, and must then find no holder named and the flag at 1.
        raw.set(16344, 0);
        raw.set(16352, 0);
        *released = 1;
        sem_post(sem);
        return 0;
    });
    ASSERT_TRUE(child.waitUntilReady());
    struct stat before;
    // The inode identifies the semaphore file: the same number afterwards means it was kept,
    // another one that it was replaced.
    ASSERT_EQ(stat(("/dev/shm/sem." + semName).c_str(), &before), 0);
    if (!holderAlive)
        child.killAndReap();

    ProcessSingleton::Pointer<Counted> p;
    // Blocks for the rest of the child's 2.5 seconds in one case; in the other it has to notice
    // the death and put a new semaphore in place.
    p.acquire("GlobalData", sizeof(Counted));
    ASSERT_NE(p.get(), nullptr);
    struct stat after;
    ASSERT_EQ(stat(("/dev/shm/sem." + semName).c_str(), &after), 0);
    if (holderAlive) {
        EXPECT_EQ(*released, 1) << "took the lock from a running holder";
        EXPECT_EQ(child.wait(), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
    } else {
        EXPECT_NE(after.st_ino, before.st_ino) << "the dead holder's semaphore is still in use";
    }
    vltest::CommandResult r = runReader({getpid()});
    EXPECT_EQ(r.status, 0) << r.output;
    munmap(const_cast<int*>(released), sizeof(int));
}

// A holder that never lets go (stopped, or a running process the directory wrongly names) is waited
// for a bounded time; then the waiter gives up, naming it.
TEST_F(ObjectRegistry, GivesUpOnAHolderThatNeverReleases) {
    const std::string semName = name_ + "_lk";
    // First the named process is the true holder but stopped; then process 1 is named, which runs
    // and has nothing to do with the lock. In both cases the recorded holder counts as alive, so
    // the lock may not be taken over.
    for (const bool namesItself : {true, false}) {
        SCOPED_TRACE(namesItself ? "stopped holder" : "unrelated process named");
        removeTestNames();
        {
            RawDirectory raw(name_);
            raw.writeHeader();
        }
        Child child([&](Child& self) {
            // A process group of its own, whose parent stays in another group to the end: the kernel
            // hangs up a stopped process whose group becomes orphaned (say when the shell that started
            // the run exits), and a holder that dies is rightly replaced without a word.
            if (setpgid(0, 0) != 0) return 3;
            sem_t* sem = sem_open(semName.c_str(), O_CREAT | O_RDWR, 0600, 1);
            if (sem == SEM_FAILED || sem_wait(sem) != 0) return 2;
            RawDirectory raw(name_);
            const pid_t named = namesItself ? getpid() : 1;
            raw.set(16344, uint64_t(named));
            raw.set(16352, startTimeOf(named));
            self.tellParent();
            pause();
            return 0;
        });
        ASSERT_TRUE(child.waitUntilReady());
        // Sent after the child is ready, or it might stop before taking the lock. A stopped
        // process still exists with its start time, and the destructor's SIGKILL ends it even so.
        if (namesItself) kill(child.pid(), SIGSTOP);
        // Set ahead of EXPECT_DEATH so that its child works with it; the wait is shortened to 2
        // seconds, the number quoted in the message.
        ProcessSingleton::setLockWaitLimitForTesting(2);
        const std::string holder = std::to_string(namesItself ? child.pid() : 1);
        EXPECT_DEATH(
            {
                ProcessSingleton::Pointer<Counted> p;
                p.acquire("GlobalData", sizeof(Counted));
            },
            "FATAL ERROR: VELORA - GlobalPointer \"lock held by process " + holder +
                " for more than 2 s\"\n");
        ProcessSingleton::setLockWaitLimitForTesting(0);
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, LockHolder, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Alive" : "Dead"; });

TEST(ObjectRegistryNames, PerUserDirectoryByDefault) {
    const vltest::ScopedEnv noLibrary("VELORA_USE_SINGLETON_REGISTRY", "0");
    // Cases before this one in the process may have named a directory of their own: the empty name
    // restores the default, and theirs comes back after.
    struct Restore {
        // Read when `restore` is built, ahead of the change below. `p` is declared later and so
        // destroyed earlier: it releases its object while the per-user name is still in force, and
        // the old name returns after that, also when an ASSERT leaves early.
        const std::string before = ProcessSingleton::directoryName();
        ~Restore() { ProcessSingleton::setDirectoryNameForTesting(before); }
    } restore;
    ProcessSingleton::setDirectoryNameForTesting("");
    std::string name = "VL_GLB_ObjectRegistry" + std::to_string(getuid());
    EXPECT_EQ(ProcessSingleton::directoryName(), name);
    EXPECT_THROW(ProcessSingleton::setDirectoryNameForTesting("a/b"), std::invalid_argument);

    // Other processes of this user may share it: look at our own entry only.
    ProcessSingleton::Pointer<Counted> p;
    p.acquire("GlobalData", sizeof(Counted));
    std::optional<ProcessRecord> own = readDirectory(name).find(uint64_t(getpid()));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->start, startTimeOf(getpid()));
    EXPECT_TRUE(nameExists("sem." + name + "_lk"));
    vltest::CommandResult r = vltest::runCommand(
        vltest::python() + " " +
        vltest::shellQuote(vltest::sourceDir() + "/tests/framework/component/process_directory_reader.py") + " " +
        name + " " + std::to_string(getpid()));
    EXPECT_EQ(r.status, 0) << r.output;
}

// ---- choosing the mode ---------------------------------------------------------------------------

struct ModeChoice {
    const char* label;
    const char* use;      // VELORA_USE_SINGLETON_REGISTRY, null: unset
    const char* registry; // VELORA_SINGLETON_REGISTRY, null: unset; "@" prefix: a file beside the binary
    bool library;
    const char* warning; // the warning printed once, null: nothing printed
};

void PrintTo(const ModeChoice& c, std::ostream* os) { *os << c.label; }

class RegistryChoice : public ObjectRegistry, public ::testing::WithParamInterface<ModeChoice> {};

TEST_P(RegistryChoice, ModeAndWarnings) {
    const ModeChoice& c = GetParam();
    env_.set("VELORA_USE_SINGLETON_REGISTRY", c.use);
    if (c.registry)
        env_.set("VELORA_SINGLETON_REGISTRY",
                 c.registry[0] == '@' ? (exeDir() + "/" + (c.registry + 1)).c_str() : c.registry);

    ::testing::internal::CaptureStderr();
    {
        // Two handles, so that the warning has a second chance to be printed and the check below
        // for a single one means something.
        ProcessSingleton::Pointer<Counted> p, q;
        p.acquire("GlobalData", sizeof(Counted));
        q.acquire("GlobalData", sizeof(Counted));
        EXPECT_EQ(p.get(), q.get());
        const void* t = c.library ? registryLibraryTable() : ownTable();
        ASSERT_NE(t, nullptr);
        std::optional<TableEntry> e = findEntry(readTable(t), "GlobalData");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->references, 2u);
        EXPECT_EQ(e->address, reinterpret_cast<uintptr_t>(p.get()));
        EXPECT_EQ(nameExists(name_), !c.library);
        // The object must be in one table and not in both. The other table can be absent: in
        // library mode this process has no directory entry, hence the check for null.
        const void* other = c.library ? ownTable() : registryLibraryTable();
        if (other) {
            EXPECT_FALSE(findEntry(readTable(other), "GlobalData"));
        }
    }
    // Both handles were released in the block above, inside the capture, so anything printed on
    // release is caught as well.
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Counted::destroyed, 1);
    if (!c.warning) {
        EXPECT_EQ(err, "");
        return;
    }
    // The loader's own text, a newline, then the warning: once for this copy of the code.
    size_t at = err.find(c.warning);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(c.warning, at + 1), std::string::npos) << err;
    EXPECT_EQ(at + std::strlen(c.warning), err.size());
    ASSERT_GT(at, 1u);
    EXPECT_EQ(err[at - 1], '\n');
}

const char kNotFound[] =
    "The kor_singleton_registry dynamic library was not found.\n"
    "For improved robustness, either copy the library in the executable folder\n"
    "or set the env. variable VELORA_SINGLETON_REGISTRY to the full library path.\n"
    "WARNING: Continuing without the shared object registry library.\n";
const char kNoSymbol[] =
    "Symbols are missing from the kor_singleton_registry library\n"
    "Are you using the most updated library? Did you set the correct library path?\n"
    "If yes, please contact Velora support.\n"
    "WARNING: Continuing without the shared object registry library.\n";

// Labels become test names, so they are unique and alphanumeric. "maybe" falls back to directory
// mode without a word. NoSymbol names a library that loads but has no kor_getSingletonRegistry, so
// it fails at the lookup and not at opening; MissingButOff shows that a bad path is not reported
// when the library is switched off.
INSTANTIATE_TEST_SUITE_P(
    Settings, RegistryChoice,
    ::testing::Values(ModeChoice{"Default", nullptr, nullptr, true, nullptr},
                      ModeChoice{"Yes", "yes", nullptr, true, nullptr},
                      ModeChoice{"FullPath", "1", "@kor_singleton_registry.so", true, nullptr},
                      ModeChoice{"Off", "0", nullptr, false, nullptr},
                      ModeChoice{"Unknown", "maybe", nullptr, false, nullptr},
                      ModeChoice{"Missing", nullptr, "/nonexistent/kor_singleton_registry.so", false, kNotFound},
                      ModeChoice{"NoSymbol", "on", "@process_singleton_copy_a.so", false, kNoSymbol},
                      ModeChoice{"MissingButOff", "false", "/nonexistent/kor_singleton_registry.so", false,
                                 nullptr}),
    [](const ::testing::TestParamInfo<ModeChoice>& i) { return std::string(i.param.label); });

} // namespace
