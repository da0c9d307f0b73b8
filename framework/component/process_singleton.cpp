#include "framework/component/process_singleton.h"

#include "framework/component/page_memory.h"
#include "framework/util/environment.h"
#include "framework/util/os.h"
#include "framework/util/string_conversions.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <sstream>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <time.h>
#include <unistd.h>

namespace ProcessSingleton {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the shared tables are little-endian");

constexpr uint64_t kMagic = 0x7c1d36e97c1d36e9ULL;
constexpr uint64_t kDirectorySize = 16368;
constexpr uint64_t kTableSize = 32696;
constexpr uint64_t kMaxObjects = 680;
constexpr uint64_t kMaxProcesses = 679;
constexpr size_t kNameField = 24;
// How long a process waits for a running holder of the directory lock before it gives up, and
// after how long it says what it is waiting for.
constexpr unsigned kLockWaitLimit = 60;
constexpr unsigned kLockWaitNotice = 5;

// One object table per process, shared by every copy of the code in it (and by the registry
// library, which hands out a table of the same layout).
struct ObjectEntry {
    char name[kNameField]; // at most 23 bytes, NUL-terminated, zero-padded
    uint64_t size;
    uint64_t references;
    uint64_t address;
};

struct ObjectTable {
    pthread_mutex_t mutex; // all-zero bytes: initialised and unlocked
    uint8_t retired;
    uint8_t unused[7];
    uint64_t count;
    ObjectEntry entries[kMaxObjects];
};

static_assert(sizeof(pthread_mutex_t) == 40, "the object table holds a 40-byte mutex");
static_assert(offsetof(ObjectTable, retired) == 40 && offsetof(ObjectTable, count) == 48 &&
                  offsetof(ObjectTable, entries) == 56 && sizeof(ObjectEntry) == 48,
              "object table layout");
static_assert(sizeof(ObjectTable) == kTableSize, "object table size");

// One directory per user in POSIX shared memory: which process keeps its object table where.
struct ProcessEntry {
    uint64_t pid;
    uint64_t startTime; // 22nd field of /proc/<pid>/stat
    uint64_t table;     // address in that process
};

struct Directory {
    uint64_t magic;
    uint64_t complement;
    uint64_t directorySize;
    uint64_t tableSize;
    uint64_t lockHolder; // the holder's semaphore handle while the lock is held
    uint64_t processCount;
    ProcessEntry processes[kMaxProcesses];
    // Who holds the lock (process id and start time), so that a waiter can tell a slow holder
    // from a dead one.  Other writers of the format leave these bytes zero.
    uint64_t holderPid;
    uint64_t holderStartTime;
    uint64_t handle; // always 0
};

static_assert(offsetof(Directory, processes) == 48 && sizeof(ProcessEntry) == 24 &&
                  offsetof(Directory, holderPid) == 16344 && offsetof(Directory, handle) == 16360,
              "directory layout");
static_assert(sizeof(Directory) == kDirectorySize, "directory size");

// ---- static state of this copy of the code ------------------------------------------------------
// Only constant-initialised objects: handles may be destroyed at exit after this file's statics.

ObjectTable* g_table = nullptr; // cached object table (directory mode)
std::mutex g_copyMutex;         // serialises this copy's acquires and releases in directory mode
std::mutex g_libraryMutex;
bool g_noLibrary = false;    // loading the registry library failed once; never try again
char g_testName[128] = {};  // directory name set by tests; empty for the per-user name
unsigned g_lockWaitLimit = 0; // seconds; 0 for kLockWaitLimit

// The directory lock this thread holds, so that a fatal error can hand it back before the
// process ends instead of leaving other processes to time out on it.
thread_local sem_t* t_heldSemaphore = nullptr;
thread_local Directory* t_heldDirectory = nullptr;

void dropHeldLock() {
    if (Directory* d = t_heldDirectory) {
        d->lockHolder = 0;
        d->holderPid = 0;
        d->holderStartTime = 0;
        t_heldDirectory = nullptr;
    }
    if (sem_t* sem = t_heldSemaphore) {
        t_heldSemaphore = nullptr;
        sem_post(sem);
        munmap(sem, sizeof(sem_t));
    }
}

[[noreturn]] void registryFatal(const char* reason) {
    dropHeldLock();
    std::fprintf(stderr, "FATAL ERROR: VELORA - ObjectRegistry \"%s\"\n", reason);
    std::abort();
}

[[noreturn]] void directoryFatal(const char* reason) {
    dropHeldLock();
    std::fprintf(stderr, "FATAL ERROR: VELORA - GlobalPointer \"%s\"\n", reason);
    std::abort();
}

void directoryWarning(const std::string& text) {
    std::fprintf(stderr, "WARNING: VELORA - GlobalPointer \"%s\"\n", text.c_str());
}

// The failing thread may hold this copy's mutex and a table mutex, which exit handlers and
// destructors of other handles would wait for: leave without running them.
[[noreturn]] void callFatal(const char* call) {
    int error = errno;
    dropHeldLock();
    std::fprintf(stderr, "FATAL ERROR: call to %s() failed ", call);
    std::fprintf(stderr, "[%d - %s]\n", error, std::strerror(error));
    std::fflush(nullptr);
    _exit(1);
}

const char kStartTimeCall[] = "fopen(\"/proc/<pid>/stat\"...)";

// Both variables are read without the environment lock: handles are built while that lock's own
// singleton may be in the making.
bool readEnvironment(const char* name, std::string& value) {
    return VLEnvironmentVariables::try_get_env(name, value, false);
}

// ---- process facts --------------------------------------------------------------------------------

struct ProcStat {
    char state = 0;
    unsigned long long startTime = 0;
};

enum class StatRead { Ok, NoFile, BadFormat };

// Fields 3 to 22 of /proc/<pid>/stat, read after the last ')' so that a command name with blanks
// or parentheses cannot shift them.
StatRead readProcStat(uint64_t pid, ProcStat& out) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%llu/stat", static_cast<unsigned long long>(pid));
    FILE* f = std::fopen(path, "r");
    if (!f)
        return StatRead::NoFile;
    char line[4096];
    size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = 0;
    const char* p = std::strrchr(line, ')');
    if (!p || std::sscanf(p + 1,
                          " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                          &out.state, &out.startTime) != 2)
        return StatRead::BadFormat;
    return StatRead::Ok;
}

uint64_t selfStartTime() {
    ProcStat st;
    switch (readProcStat(uint64_t(getpid()), st)) {
    case StatRead::NoFile:
        callFatal(kStartTimeCall);
    case StatRead::BadFormat:
        callFatal("fscanf");
    case StatRead::Ok:
        break;
    }
    return st.startTime;
}

bool processGone(uint64_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%llu", static_cast<unsigned long long>(pid));
    struct stat st;
    return stat(path, &st) != 0 && errno == ENOENT;
}

bool processAlive(uint64_t pid, uint64_t startTime) {
    ProcStat st;
    return readProcStat(pid, st) == StatRead::Ok && st.state != 'Z' && st.state != 'X' &&
           st.startTime == startTime;
}

// ---- object tables --------------------------------------------------------------------------------

class TableLock {
public:
    explicit TableLock(ObjectTable* table) : table_(table) {
        if (int rc = pthread_mutex_lock(&table_->mutex))
            throw std::system_error(rc, std::generic_category(), "pthread_mutex_lock");
    }
    ~TableLock() { pthread_mutex_unlock(&table_->mutex); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    ObjectTable* table_;
};

uint64_t entryCount(const ObjectTable* t) { return t->count < kMaxObjects ? t->count : kMaxObjects; }

ObjectEntry* findByName(ObjectTable* t, const char* name) {
    for (uint64_t i = 0, n = entryCount(t); i < n; ++i)
        if (std::strncmp(t->entries[i].name, name, kNameField) == 0)
            return &t->entries[i];
    return nullptr;
}

void removeObject(ObjectTable* t, uint64_t index) {
    uint64_t last = entryCount(t) - 1;
    if (index != last)
        t->entries[index] = t->entries[last];
    std::memset(&t->entries[last], 0, sizeof(ObjectEntry));
    t->count = last;
}

// ---- the directory --------------------------------------------------------------------------------

std::string baseName() {
    if (g_testName[0])
        return g_testName;
    return "VL_GLB_ObjectRegistry" + std::to_string(getuid());
}

size_t directoryMapSize() {
    size_t page = vk::pageSize();
    return (kDirectorySize + page - 1) / page * page;
}

// The lock holder the directory names when that process is still running, else 0.
uint64_t liveLockHolder(const std::string& name) {
    int fd = shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || st.st_size < off_t(sizeof(Directory))) {
        ::close(fd);
        return 0;
    }
    void* p = mmap(nullptr, sizeof(Directory), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return 0;
    const auto* d = static_cast<const Directory*>(p);
    bool ours = d->magic == kMagic && d->complement == ~kMagic;
    uint64_t pid = d->holderPid;
    uint64_t start = d->holderStartTime;
    munmap(p, sizeof(Directory));
    return ours && pid != 0 && processAlive(pid, start) ? pid : 0;
}

// ---- the directory lock ---------------------------------------------------------------------------
// The lock is a named POSIX semaphore, a file of its own in /dev/shm.  It is opened and mapped here
// rather than through sem_open, so that the file can be checked before it is used (an emptied file
// would fault on first access, garbage would reach the futex calls) and so that its identity is
// known: a waiter that wakes on a semaphore meanwhile removed or replaced starts again.

std::string lockPath(const std::string& name) {
    return "/dev/shm/sem." + name + "_lk";
}

// The bytes of a semaphore nobody holds, as sem_open creates it.
void freshSemaphore(sem_t& sem) {
    std::memset(&sem, 0, sizeof sem);
    if (sem_init(&sem, 1, 1) != 0) callFatal("sem_init");
}

// Why the lock file cannot be used as a semaphore, or null.  The glibc layout on 64-bit systems:
// a 64-bit word with the value in its low half (0 or 1 for a lock) and the waiter count in its high
// half, then fields that never change.
const char* lockFileDamage(int fd, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_size != off_t(sizeof(sem_t))) return "wrong size";
    unsigned char bytes[sizeof(sem_t)];
    if (pread(fd, bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) return "unreadable";
#if __SIZEOF_POINTER__ == 8
    sem_t fresh;
    freshSemaphore(fresh);
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    if (value > 1 ||
        std::memcmp(bytes + 8, reinterpret_cast<const unsigned char*>(&fresh) + 8, sizeof bytes - 8) != 0)
        return "not a lock semaphore";
#endif
    return nullptr;
}

// Removes the file at `path` if it is still the one described by `st`.
void unlinkIfSame(const std::string& path, const struct stat& st) {
    struct stat now;
    if (lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
        unlink(path.c_str());
}

// Creates the lock file fully initialised: written under a temporary name, then linked into place,
// so that nobody ever opens a half-written one.  Losing the race to another creator is fine.
void createLockFile(const std::string& path) {
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) callFatal("sem_open");
    sem_t fresh;
    freshSemaphore(fresh);
    const bool written = fchmod(fd, 0600) == 0 && write(fd, &fresh, sizeof fresh) == ssize_t(sizeof fresh);
    const int error = errno;
    ::close(fd);
    const bool linked = written && (link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
    const int linkError = errno;
    unlink(temp.c_str());
    if (!linked) {
        errno = written ? linkError : error;
        callFatal("sem_open");
    }
}

struct LockFile {
    sem_t* sem;
    struct stat st;
};

// Maps the lock file, creating it when missing and replacing it (with a warning) when damaged.
LockFile openLockFile(const std::string& path) {
    for (;;) {
        int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT) callFatal("sem_open");
            createLockFile(path);
            continue;
        }
        LockFile lock;
        if (fstat(fd, &lock.st) != 0) {
            int error = errno;
            ::close(fd);
            errno = error;
            callFatal("fstat");
        }
        if (lock.st.st_uid != geteuid()) {
            ::close(fd);
            directoryFatal("lock owned by another user");
        }
        if (const char* damage = lockFileDamage(fd, lock.st)) {
            ::close(fd);
            directoryWarning(std::string("damaged lock ") + path + " (" + damage + ") replaced");
            unlinkIfSame(path, lock.st);
            continue;
        }
        void* p = mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        int error = errno;
        ::close(fd);
        if (p == MAP_FAILED) {
            errno = error;
            callFatal("mmap");
        }
        lock.sem = static_cast<sem_t*>(p);
        return lock;
    }
}

void closeLockFile(sem_t* sem) {
    if (munmap(sem, sizeof(sem_t)) != 0) callFatal("munmap");
}

// Takes the directory lock.  A holder that died with it is replaced; a running one is waited for,
// with a word after kLockWaitNotice seconds and a fatal error after the wait limit, naming it.
LockFile lockSemaphore(const std::string& name) {
    const std::string path = lockPath(name);
    const unsigned limit = g_lockWaitLimit ? g_lockWaitLimit : kLockWaitLimit;
    const auto started = std::chrono::steady_clock::now();
    bool noticed = false;
    for (;;) {
        LockFile lock = openLockFile(path);
        timespec deadline;
        if (clock_gettime(CLOCK_REALTIME, &deadline) != 0)
            callFatal("clock_gettime");
        deadline.tv_sec += 1;
        bool taken = false;
        for (;;) {
            if (sem_timedwait(lock.sem, &deadline) == 0) {
                taken = true;
                break;
            }
            if (errno == EINTR) // a signal handler ran; the deadline still holds
                continue;
            if (errno != ETIMEDOUT)
                callFatal("sem_timedwait");
            // Taking over from a holder that is still running would let two processes edit the
            // directory at once: wait for it, for a while.
            const uint64_t holder = liveLockHolder(name);
            if (!holder) break;
            const auto waited = std::chrono::steady_clock::now() - started;
            if (waited >= std::chrono::seconds(limit)) {
                char reason[160];
                std::snprintf(reason, sizeof reason, "lock held by process %llu for more than %u s",
                              static_cast<unsigned long long>(holder), limit);
                closeLockFile(lock.sem);
                directoryFatal(reason);
            }
            if (!noticed && waited >= std::chrono::seconds(std::min(kLockWaitNotice, limit))) {
                noticed = true;
                directoryWarning("waiting for process " + std::to_string(holder) +
                                 ", which holds the lock of " + name + " (at most " + std::to_string(limit) +
                                 " s)");
            }
            deadline.tv_sec += 1;
        }
        if (taken) {
            // Still the lock everybody else opens?  It is removed with the directory.
            struct stat now;
            if (lstat(path.c_str(), &now) == 0 && now.st_dev == lock.st.st_dev &&
                now.st_ino == lock.st.st_ino)
                return lock;
            if (sem_post(lock.sem) != 0) callFatal("sem_post");
            closeLockFile(lock.sem);
            continue;
        }
        // The holder died with the lock: start again on a fresh semaphore.
        if (sem_post(lock.sem) != 0) callFatal("sem_post");
        closeLockFile(lock.sem);
        unlinkIfSame(path, lock.st);
    }
}

// Why a directory of this format cannot be right, or null.
const char* directoryDamage(const Directory* d) {
    if (d->directorySize != kDirectorySize) return "table type mismatch";
    if (d->tableSize != kTableSize) return "pointer type mismatch";
    if (d->handle != 0) return "unexpected handle in memory";
    if (d->processCount > kMaxProcesses) return "process count out of range";
    for (uint64_t i = 0; i < d->processCount; ++i) {
        const ProcessEntry& e = d->processes[i];
        if (e.pid == 0 || e.pid > uint64_t(INT32_MAX) || e.table == 0) return "bad process entry";
        for (uint64_t j = 0; j < i; ++j)
            if (d->processes[j].pid == e.pid) return "process listed twice";
    }
    return nullptr;
}

class OpenDirectory {
public:
    // Locks and maps the directory, initialising it when it is new or not of this format.
    explicit OpenDirectory(uint64_t startTime) : name_(baseName()), mapSize_(directoryMapSize()) {
        const LockFile lock = lockSemaphore(name_);
        sem_ = lock.sem;
        semFile_ = lock.st;
        t_heldSemaphore = sem_;
        int fd = shm_open(name_.c_str(), O_CREAT | O_RDWR, 0600);
        if (fd < 0)
            callFatal("shm_open");
        struct stat st;
        if (fstat(fd, &st) != 0) {
            int error = errno;
            ::close(fd);
            errno = error;
            callFatal("fstat");
        }
        if (st.st_uid != geteuid()) {
            // Its process entries hold addresses this process writes through.
            ::close(fd);
            directoryFatal("directory owned by another user");
        }
        if (st.st_size != off_t(mapSize_) && ftruncate(fd, off_t(mapSize_)) != 0)
            failAndUnlink(fd, "ftruncate");
        void* p = mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED)
            failAndUnlink(fd, "mmap");
        ::close(fd);
        dir_ = static_cast<Directory*>(p);

        // A directory of another format, or one of ours with a field no writer leaves, is rebuilt:
        // refusing it would stop every later run until someone removed it by hand.
        const bool ours = dir_->magic == kMagic && dir_->complement == ~kMagic;
        const char* damage = ours ? directoryDamage(dir_) : nullptr;
        if (damage) directoryWarning(std::string("directory /dev/shm/") + name_ + " rebuilt: " + damage);
        if (!ours || damage) {
            std::memset(p, 0, mapSize_);
            dir_->magic = kMagic;
            dir_->complement = ~kMagic;
            dir_->directorySize = kDirectorySize;
            dir_->tableSize = kTableSize;
        }
        dir_->lockHolder = reinterpret_cast<uintptr_t>(sem_);
        dir_->handle = 0;
        dir_->holderPid = uint64_t(getpid());
        dir_->holderStartTime = startTime;
        t_heldDirectory = dir_;
    }

    OpenDirectory(const OpenDirectory&) = delete;
    OpenDirectory& operator=(const OpenDirectory&) = delete;

    Directory* operator->() const { return dir_; }

    // Removes entries of processes that have ended, including those whose id now belongs to a
    // later process (another start time).
    void purge(uint64_t self, uint64_t startTime) {
        for (uint64_t i = 0; i < dir_->processCount;) {
            const ProcessEntry& e = dir_->processes[i];
            ProcStat st;
            bool stale = e.pid == self ? e.startTime != startTime
                                       : processGone(e.pid) || (readProcStat(e.pid, st) == StatRead::Ok &&
                                                                st.startTime != e.startTime);
            if (stale)
                removeProcess(i); // index i now holds the former last entry
            else
                ++i;
        }
    }

    ProcessEntry* find(uint64_t pid) {
        for (uint64_t i = 0; i < dir_->processCount; ++i)
            if (dir_->processes[i].pid == pid)
                return &dir_->processes[i];
        return nullptr;
    }

    void removeFirst(uint64_t pid) {
        for (uint64_t i = 0; i < dir_->processCount; ++i)
            if (dir_->processes[i].pid == pid) {
                removeProcess(i);
                return;
            }
    }

    void append(uint64_t pid, uint64_t startTime, void* table) {
        if (dir_->processCount >= kMaxProcesses)
            directoryFatal("directory full");
        dir_->processes[dir_->processCount] = ProcessEntry{pid, startTime, reinterpret_cast<uintptr_t>(table)};
        ++dir_->processCount;
    }

    // Unlocks and unmaps.  With `removeWhenEmpty`, also removes the directory's name once no process
    // entry is left: a process still listed would otherwise build a second table at its next look-up.
    void close(bool removeWhenEmpty) {
        dir_->lockHolder = 0;
        dir_->handle = 0;
        dir_->holderPid = 0;
        dir_->holderStartTime = 0;
        bool empty = dir_->processCount == 0;
        t_heldDirectory = nullptr;
        if (munmap(dir_, mapSize_) != 0)
            callFatal("munmap");
        dir_ = nullptr;
        if (removeWhenEmpty && empty) {
            if (shm_unlink(name_.c_str()) != 0 && errno != ENOENT) callFatal("shm_unlink");
            // The lock goes with the directory.  Waiters on it notice and start again.
            unlinkIfSame(lockPath(name_), semFile_);
        }
        t_heldSemaphore = nullptr;
        if (sem_post(sem_) != 0)
            callFatal("sem_post");
        closeLockFile(sem_);
        sem_ = nullptr;
    }

private:
    void removeProcess(uint64_t index) {
        uint64_t last = dir_->processCount - 1;
        if (index != last)
            dir_->processes[index] = dir_->processes[last];
        dir_->processes[last] = ProcessEntry{};
        dir_->processCount = last;
    }

    [[noreturn]] void failAndUnlink(int fd, const char* call) {
        int error = errno;
        ::close(fd);
        shm_unlink(name_.c_str());
        errno = error;
        callFatal(call);
    }

    std::string name_;
    size_t mapSize_;
    sem_t* sem_ = nullptr;
    struct stat semFile_ = {};
    Directory* dir_ = nullptr;
};

// Registered by every copy that creates a table: at exit this process leaves the directory.
void leaveDirectoryAtExit() {
    uint64_t self = uint64_t(getpid());
    uint64_t start = selfStartTime();
    OpenDirectory dir(start);
    dir.purge(self, start);
    dir.removeFirst(self);
    dir.close(true);
}

// This process's object table from the directory, created (with its process entry) when the
// directory has none.
ObjectTable* locateTable() {
    uint64_t self = uint64_t(getpid());
    uint64_t start = selfStartTime();
    OpenDirectory dir(start);
    dir.purge(self, start);
    ObjectTable* table = nullptr;
    if (ProcessEntry* e = dir.find(self)) {
        table = reinterpret_cast<ObjectTable*>(uintptr_t(e->table));
    } else {
        if (dir->processCount >= kMaxProcesses)
            directoryFatal("directory full");
        void* p = vk::mapMemory(kTableSize, 2);
        if (!p)
            callFatal("mmap");
        std::memset(p, 0, kTableSize);
        table = static_cast<ObjectTable*>(p);
        dir.append(self, start, table);
        std::atexit(leaveDirectoryAtExit);
    }
    dir.close(false);
    return table;
}

} // namespace

// ---- the registry library -------------------------------------------------------------------------

struct PointerBase::RegistryLibrary {
    void* (*lookup)();
    void* handle;
};

namespace {

const char kNotFoundWarning[] =
    "The kor_singleton_registry dynamic library was not found.\n"
    "For improved robustness, either copy the library in the executable folder\n"
    "or set the env. variable VELORA_SINGLETON_REGISTRY to the full library path.\n"
    "WARNING: Continuing without the shared object registry library.\n";

const char kSymbolWarning[] =
    "Symbols are missing from the kor_singleton_registry library\n"
    "Are you using the most updated library? Did you set the correct library path?\n"
    "If yes, please contact Velora support.\n"
    "WARNING: Continuing without the shared object registry library.\n";

bool libraryWanted() {
    std::string value;
    if (!readEnvironment("VELORA_USE_SINGLETON_REGISTRY", value))
        return true;
    bool unknown = false;
    bool on = vk::stringToBool(value, &unknown);
    return on && !unknown;
}

} // namespace

PointerBase::PointerBase() {
    if (!libraryWanted())
        return;
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    if (g_noLibrary)
        return;
    std::string file = "kor_singleton_registry.so";
    std::string configured;
    if (readEnvironment("VELORA_SINGLETON_REGISTRY", configured))
        file = configured;
    // Into the base namespace, so that every copy of the code gets the same library; the
    // executable's directory first.
    std::ostringstream errors;
    void* handle = fs::loadLibraryNear(nullptr, file, errors, true);
    if (!handle) {
        std::fprintf(stderr, "%s\n%s", errors.str().c_str(), kNotFoundWarning);
        g_noLibrary = true;
        return;
    }
    fs::dlError(); // forget older errors
    void* lookup = fs::dlSym(handle, "kor_getSingletonRegistry");
    if (!lookup) {
        std::fprintf(stderr, "%s\n%s", fs::dlError().c_str(), kSymbolWarning);
        g_noLibrary = true;
        return;
    }
    library_ = new RegistryLibrary{reinterpret_cast<void* (*)()>(lookup), handle};
}

PointerBase::~PointerBase() { delete library_; }

void PointerBase::acquireIn(void* tablePtr, const char* name, size_t size) {
    auto* table = static_cast<ObjectTable*>(tablePtr);
    if (ObjectEntry* e = findByName(table, name)) {
        if (e->size != size)
            registryFatal("type mismatch");
        ++e->references;
        object_ = reinterpret_cast<void*>(uintptr_t(e->address));
        return;
    }
    if (table->count >= kMaxObjects)
        registryFatal("registry full");
    void* p = vk::mapMemory(size, 2);
    if (!p)
        callFatal("mmap");
    object_ = p;
    try {
        construct();
    } catch (...) {
        vk::unmapMemory(p, size);
        object_ = nullptr;
        throw;
    }
    ObjectEntry& e = table->entries[table->count];
    std::memset(&e, 0, sizeof e);
    std::strncpy(e.name, name, kNameField - 1);
    e.size = size;
    e.references = 1;
    e.address = reinterpret_cast<uintptr_t>(p);
    ++table->count;
}

bool PointerBase::releaseIn(void* tablePtr, size_t size) {
    auto* table = static_cast<ObjectTable*>(tablePtr);
    uint64_t address = reinterpret_cast<uintptr_t>(object_);
    for (uint64_t i = 0, n = entryCount(table); i < n; ++i) {
        ObjectEntry& e = table->entries[i];
        if (e.address != address)
            continue;
        object_ = nullptr; // this handle's reference is gone, whatever follows
        if (--e.references != 0)
            return false;
        removeObject(table, i);
        void* p = reinterpret_cast<void*>(uintptr_t(address));
        object_ = p;
        destroy();
        object_ = nullptr;
        if (!vk::unmapMemory(p, size))
            callFatal("munmap");
        return table->count == 0;
    }
    return false;
}

void PointerBase::acquire(const char* name, size_t size) {
    if (!name)
        registryFatal("no name");
    if (strnlen(name, kNameField) >= kNameField)
        registryFatal("name too long"); // it could never be found again
    if (library_) {
        auto* table = static_cast<ObjectTable*>(library_->lookup());
        if (!table)
            registryFatal("no object table");
        TableLock lock(table);
        acquireIn(table, name, size);
        return;
    }
    std::lock_guard<std::mutex> copyLock(g_copyMutex);
    for (;;) {
        if (ObjectTable* table = g_table) {
            TableLock lock(table);
            if (!table->retired) {
                acquireIn(table, name, size);
                return;
            }
            g_table = nullptr;
        }
        g_table = locateTable();
    }
}

void PointerBase::release(const char* /*name*/, size_t size) {
    if (!object_)
        return;
    if (library_) {
        auto* table = static_cast<ObjectTable*>(library_->lookup());
        if (!table)
            return;
        TableLock lock(table);
        releaseIn(table, size);
        return;
    }
    std::lock_guard<std::mutex> copyLock(g_copyMutex);
    ObjectTable* table = g_table;
    if (!table)
        return;
    TableLock lock(table);
    if (!releaseIn(table, size))
        return;
    // The process holds nothing any more: leave the directory and retire the table.  Copies that
    // cached it build a new one at their next acquire.
    uint64_t self = uint64_t(getpid());
    uint64_t start = selfStartTime();
    OpenDirectory dir(start);
    dir.purge(self, start);
    dir.removeFirst(self);
    dir.close(true);
    table->retired = 1;
}

std::string directoryName() { return baseName(); }

void setDirectoryNameForTesting(const std::string& name) {
    if (name.size() >= sizeof g_testName || name.find('/') != std::string::npos)
        throw std::invalid_argument("unusable directory name: " + name);
    std::lock_guard<std::mutex> copyLock(g_copyMutex);
    std::memcpy(g_testName, name.c_str(), name.size() + 1);
}

void setLockWaitLimitForTesting(unsigned seconds) {
    std::lock_guard<std::mutex> copyLock(g_copyMutex);
    g_lockWaitLimit = seconds;
}

} // namespace ProcessSingleton
